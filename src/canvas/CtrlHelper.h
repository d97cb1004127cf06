#pragma once

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

namespace glimra {

// A floating hint panel over the canvas (option bar, help, tooltip, zoom, colour and pixel
// panels): a rounded translucent box that fades in after a short delay and fades out.
class CtrlHelper : public QWidget {
    Q_OBJECT
public:
    explicit CtrlHelper(QWidget* parent = nullptr);
    ~CtrlHelper() override;

    // Hides itself when the user clicks anywhere outside it.
    bool transient = true;
    double cornerRadius = 8.0;
    // The full opacity the panel fades to.
    double opacity = 1.0;
    // Set by the owner when it schedules a dimming; `unmute` stops and clears it.
    QPointer<QTimer> muteTimer;
    int showDelayMs = 0;
    int fadeMs = 150;

    enum class State { hidden, showing, visible, hiding };
    State state() const { return panelState; }
    // Visible to the user (showing or shown), as the editor's panel tests count it.
    bool isShown() const { return panelState == State::showing || panelState == State::visible; }

    void show();
    void hide();
    void hideNow();
    void mute();
    void unmute();
    // The opacity the panel rests at: `opacity`, or 0.35 while muted.
    double targetOpacity() const { return muted ? mutedOpacity : opacity; }
    double currentOpacity() const;

    static constexpr double mutedOpacity = 0.35;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fadeTo(double value);
    void fadeFinished();

    State panelState = State::hidden;
    bool muted = false;
    QGraphicsOpacityEffect* effect;
    QPropertyAnimation* fade;
    QTimer* delay;
};

} // namespace glimra
