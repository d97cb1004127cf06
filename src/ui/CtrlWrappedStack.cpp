/*
 * Places child widgets in a grid of equal cells without a QLayout. columns() turns a width into a
 * cell count, from which both intrinsicHeight() and arrange() work, so the height asked for
 * matches the rows placed. Resizes and changes among the children place the cells again.
 */
#include "ui/CtrlWrappedStack.h"

#include <QEvent>

#include <cmath>

namespace glimra {

CtrlWrappedStack::CtrlWrappedStack(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

std::vector<QWidget*> CtrlWrappedStack::subviews() const {
    std::vector<QWidget*> out;
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) out.push_back(w);
    return out;
}

int CtrlWrappedStack::columns(double width) const {
    // Written as a negated comparison so that NaN cell sizes are turned away too, along with a
    // step of zero or less.
    if (!(subWidth + gap > 0) || !std::isfinite(width)) return 0;
    // The estimate may be one too high, since the last cell needs no gap. With cells of 40 and a
    // gap of 10, a width of 140 gives 3, which fits exactly; 139 also gives 3, needs 140 and drops
    // to 2.
    int n = int(std::floor(width / (subWidth + gap))) + 1;
    if (n * subWidth + (n - 1) * gap > width) n -= 1;
    return std::max(n, 0);
}

double CtrlWrappedStack::intrinsicHeight(double width) const {
    const int count = int(subviews().size());
    if (count == 0) return 0;
    // Narrower than one cell: everything sits in one row.
    const int n = std::max(columns(width), 1);
    // Division rounded up: 7 children in 3 columns give (7 + 2) / 3 = 3 rows.
    const int rows = (count + n - 1) / n;
    return rows * subHeight + (rows - 1) * gap;
}

void CtrlWrappedStack::arrange() {
    const int n = columns(width());
    double x = 0, y = 0;
    int inRow = 0;
    for (QWidget* w : subviews()) {
        w->setGeometry(int(std::lround(x)), int(std::lround(y)), int(std::lround(subWidth)),
                       int(std::lround(subHeight)));
        ++inRow;
        // With n at 0 the row never wraps, which matches the single row intrinsicHeight() counts.
        if (n > 0 && inRow == n) {
            inRow = 0;
            x = 0;
            y += subHeight + gap;
        } else {
            x += subWidth + gap;
        }
    }
}

void CtrlWrappedStack::invalidateIntrinsicContentSize() {
    keepRowsVisible();
    updateGeometry();
    arrange();
}

void CtrlWrappedStack::keepRowsVisible() {
    // Nested layouts may hand out less than the height asked for; the rows must not be cut.
    if (width() <= 0) return;
    const int h = heightForWidth(width());
    if (minimumHeight() != h) setMinimumHeight(h);
}

int CtrlWrappedStack::heightForWidth(int width) const {
    return int(std::ceil(intrinsicHeight(width)));
}

QSize CtrlWrappedStack::sizeHint() const {
    // Before there is a width the hint assumes three columns, 140 with the default sizes.
    const int w = width() > 0 ? width() : int(std::lround(3 * subWidth + 2 * gap));
    return QSize(w, heightForWidth(w));
}

QSize CtrlWrappedStack::minimumSizeHint() const {
    return QSize(int(std::lround(subWidth)), 0);
}

void CtrlWrappedStack::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    keepRowsVisible();
    arrange();
}

bool CtrlWrappedStack::event(QEvent* event) {
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::ChildPolished || event->type() == QEvent::ChildRemoved ||
        event->type() == QEvent::LayoutRequest)
        arrange();
    return result;
}

} // namespace glimra
