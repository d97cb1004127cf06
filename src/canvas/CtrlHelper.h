#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QTimer;
class QVariantAnimation;

namespace glimra {

// The small floating panels over the editor canvas (help, zoom buttons, readouts, the option
// bar): a translucent rounded card behind whatever the window puts into it, with a spring-in
// show, a fade-out hide, an optional show delay, a muted mode, and, for transient panels,
// hiding on any click outside. `show` and `hide` here are the panel's animated requests; the
// widget itself is shown and hidden through `setVisible`.
class CtrlHelper : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double cornerRadius MEMBER cornerRadius)
    Q_PROPERTY(double opacity MEMBER opacity)
    Q_PROPERTY(double showDelay MEMBER showDelay)
    Q_PROPERTY(double animation MEMBER animation)
    Q_PROPERTY(bool transient MEMBER transient)
    Q_PROPERTY(double jump MEMBER jump)
public:
    explicit CtrlHelper(QWidget* parent = nullptr);
    ~CtrlHelper() override;

    // What the panels need of the hub: whether the canvas may change the cursor.
    struct Hub {
        std::function<void(bool on)> setCursorUpdating;
    };
    static Hub& hub();

    // A rounded card layer: the blurred backdrop (the effect view) or the tinted curtain.
    class Card : public QWidget {
    public:
        explicit Card(QWidget* parent) : QWidget(parent) {}
        QColor fill = Qt::transparent;
        QColor border = Qt::transparent;
        double borderWidth = 0;
        double radius = 0;
        bool darkMaterial = false;
        // What lies behind the panel, blurred; painted under the fill when set.
        QImage backdrop;

    protected:
        void paintEvent(QPaintEvent* event) override;
    };

    virtual void updateAppearance();
    virtual void setupViews();
    virtual void addMonitor();
    virtual void removeMonitor();
    virtual void mute(QTimer* timer);
    virtual void unmute();
    virtual void show();
    virtual void animateShow();
    virtual void hide();
    virtual void hideNow();

    std::unique_ptr<QObject> monitor;
    Card* vEffect = nullptr;
    Card* vCurtain = nullptr;
    std::unique_ptr<QTimer> tmrShow;
    double cornerRadius = 8;
    double opacity = 0.7;
    double showDelay = 0;
    double animation = 0.15;
    bool transient = true;
    double jump = 0.1;
    QString state = QStringLiteral("hidden");
    double targetOpacity = 1.0;
    // Armed by the editor's controller to mute the option bar during a drag; `unmute` ends it.
    QPointer<QTimer> muteTimer;
    // The panel's own border.
    QColor borderColor = QColor::fromRgbF(0, 0, 0, 0.08f);

    // The opacity of the whole panel, children included, as it is on screen.
    double layerOpacity() const;
    void setLayerOpacity(double value);
    // The running spring-in and fade animations (null when none runs).
    QVariantAnimation* springAnimation() const { return spring; }
    QVariantAnimation* fadeAnimation() const { return fade; }
    bool isDark() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // A click on a panel is its own: it never reaches the canvas below.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    class Effect;
    void removeAllAnimations();
    void startFade(double from, double to, double seconds);
    void captureBackdrop();
    void layoutCards();
    Effect* effect = nullptr;
    QVariantAnimation* spring = nullptr;
    QVariantAnimation* fade = nullptr;
};

} // namespace glimra
