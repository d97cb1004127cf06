#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QToolButton;

namespace glimra {

// A row of joined segment buttons. Its segments' tooltips never show as platform tooltips:
// the hovered segment's text and position go to a callback, so the owner can show its own
// tooltip panel.
class CtrlTooltippedSegments : public QWidget {
    Q_OBJECT
public:
    // selectOne: the clicked segment stays selected; momentary: it is selected only for the
    // click's action.
    enum class Tracking { selectOne, momentary };
    explicit CtrlTooltippedSegments(Tracking tracking = Tracking::selectOne, QWidget* parent = nullptr);

    QStringList tooltipsCache;
    std::function<void(const QString& text, int x)> tooltipCallback;
    std::function<void()> tooltipCallbackHide;

    int addSegment(const QString& label, const QIcon& icon = {}, const QString& tooltip = {});
    int segmentCount() const { return int(segments.size()); }
    QToolButton* segment(int i) const;
    // -1 when no segment is selected.
    int selectedSegment() const { return selected; }
    void setSelectedSegment(int i);
    Tracking tracking() const { return mode; }

Q_SIGNALS:
    // After a click has selected segment `index`.
    void clicked(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void mouseMoved(const QPoint& pointInControl);
    Tracking mode;
    std::vector<QToolButton*> segments;
    int selected = -1;
    // The segment last pressed: its tooltip stays away until the pointer leaves it.
    QToolButton* pressed = nullptr;
};

} // namespace glimra
