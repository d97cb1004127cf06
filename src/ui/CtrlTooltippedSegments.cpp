/*
 * Builds a row of tool buttons and reports clicks by index and hovers by text and position. An
 * event filter on the buttons turns pointer moves into calls of mouseMoved(), which takes the text
 * from tooltipsCache and passes it to tooltipCallback. A press hides the tooltip and marks the
 * segment, which keeps its text back until the pointer leaves it.
 */
#include "ui/CtrlTooltippedSegments.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QToolButton>

#include <cmath>

namespace glimra {

CtrlTooltippedSegments::CtrlTooltippedSegments(Tracking tracking, QWidget* parent)
    : QWidget(parent), mode(tracking) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    setMouseTracking(true);
}

QToolButton* CtrlTooltippedSegments::segment(int i) const {
    return i >= 0 && i < segmentCount() ? segments[std::size_t(i)] : nullptr;
}

int CtrlTooltippedSegments::addSegment(const QString& label, const QIcon& icon, const QString& tooltip) {
    auto* b = new QToolButton(this);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCheckable(mode == Tracking::selectOne);
    b->setAutoRaise(false);
    b->setText(label);
    if (!icon.isNull()) {
        b->setIcon(icon);
        b->setIconSize(QSize(18, 18));
        b->setToolButtonStyle(label.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    }
    b->setToolTip(tooltip);
    b->setMouseTracking(true);
    b->installEventFilter(this);
    // The index is taken before the button is appended, so it equals the button's place in
    // `segments`. The lambda may keep it because segments are never removed or reordered here.
    const int index = segmentCount();
    connect(b, &QToolButton::clicked, this, [this, index] {
        // Selected before the signal goes out, so a listener can already read selectedSegment().
        setSelectedSegment(index);
        Q_EMIT clicked(index);
    });
    segments.push_back(b);
    layout()->addWidget(b);
    return index;
}

void CtrlTooltippedSegments::setSelectedSegment(int i) {
    // An index out of range clears the selection: 5 in a row of 3 gives -1, and in selectOne mode
    // all buttons are unchecked.
    selected = i >= 0 && i < segmentCount() ? i : -1;
    if (mode == Tracking::selectOne)
        for (int k = 0; k < segmentCount(); ++k)
            segments[std::size_t(k)]->setChecked(k == selected);
}

void CtrlTooltippedSegments::mouseMoved(const QPoint& point) {
    if (tooltipsCache.isEmpty()) {
        for (QToolButton* b : segments) {
            tooltipsCache << b->toolTip();
            // The text moves from the button to the cache, which leaves the platform tooltip
            // nothing to show.
            b->setToolTip(QString());
        }
    }
    if (!tooltipCallback) return;
    for (int i = 0; i < segmentCount(); ++i) {
        QToolButton* b = segments[std::size_t(i)];
        if (!b->geometry().contains(point) || i >= tooltipsCache.size() || b == pressed) continue;
        // The x handed over is the segment's middle in window coordinates: a left edge at 100 and
        // a width of 30 give 115.
        const double mid = b->mapTo(window(), QPointF(b->width() / 2.0, 0)).x();
        tooltipCallback(tooltipsCache[i], int(std::lround(mid)));
    }
}

bool CtrlTooltippedSegments::eventFilter(QObject* watched, QEvent* event) {
    auto* b = qobject_cast<QToolButton*>(watched);
    if (b && (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)) {
        mouseMoved(b->mapTo(this, static_cast<QSinglePointEvent*>(event)->position().toPoint()));
    } else if (b && event->type() == QEvent::MouseButtonPress) {
        // What the click starts should not show under its tooltip.
        pressed = b;
        if (tooltipCallbackHide) tooltipCallbackHide();
    } else if (b && event->type() == QEvent::Leave) {
        if (b == pressed) pressed = nullptr;
    } else if (b && event->type() == QEvent::ToolTip) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CtrlTooltippedSegments::leaveEvent(QEvent* event) {
    // Moving between segments stays inside the control: only leaving it arrives here.
    QWidget::leaveEvent(event);
    if (tooltipCallbackHide) tooltipCallbackHide();
}

} // namespace glimra
