/*
 * Lays cells of differing sizes out in wrapped rows and serves Qt's item view machinery from that
 * layout. place() turns the sizes into cell lefts, row tops, row starts and a total height; hit
 * tests, scrolling, cursor moves, selection and painting then search those arrays. The arrays are
 * in content coordinates, and the vertical scroll bar's value is the offset between them and the
 * viewport. They must be rebuilt whenever the sizes or the viewport width change, which setCells()
 * and updateGeometries() see to.
 */
#include "library/GalleryView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace glimra {

GalleryView::GalleryView(QWidget* parent) : QAbstractItemView(parent) {
    // The bar's value is used directly as a pixel offset into the content, so scrolling has to
    // count in pixels, not items.
    setVerticalScrollMode(ScrollPerPixel);
}

// Placing comes first because updateGeometries() takes the scroll range from the new height. Since
// place() has recorded the current width, it is not run a second time there.
void GalleryView::setCells(std::vector<QSize> cellSizes) {
    sizes = std::move(cellSizes);
    place();
    updateGeometries();
    viewport()->update();
}

// Walks the cells once, left to right, opening a row when needed. rowTops and rowStarts get one
// entry per row together and grow in step, which the binary searches below depend on. Without
// cells both stay empty and the height is 0.
void GalleryView::place() {
    const int width = viewport()->width();
    placedWidth = width;
    const int n = int(sizes.size());
    lefts.assign(size_t(n), 0);
    rowTops.clear();
    rowStarts.clear();
    int x = 0, top = 0, rowHeight = 0;
    for (int i = 0; i < n; ++i) {
        // Reaching the edge exactly also wraps: in a width of 600, a third cell of 200 moves down,
        // while three cells of 199 share a row. The x > 0 test lets a cell wider than the viewport
        // keep a row to itself instead of wrapping again.
        const QSize s = sizes[size_t(i)];
        // A cell that would reach the right edge starts the next row.
        if (i == 0 || (x > 0 && x + s.width() >= width)) {
            top += rowHeight;
            rowTops.push_back(top);
            rowStarts.push_back(i);
            x = 0;
            rowHeight = 0;
        }
        lefts[size_t(i)] = x;
        x += s.width();
        // The tallest cell sets the row's height, so shorter cells leave empty space below them.
        rowHeight = std::max(rowHeight, s.height());
    }
    height = top + rowHeight;
}

// Sizes and model rows are set separately and may differ in number. The smaller count keeps
// indexes valid on both sides: 10 sizes with 8 model rows give 8 usable cells, and no model gives
// 0.
int GalleryView::cellCount() const {
    if (!model()) return 0;
    return std::min(int(sizes.size()), model()->rowCount(rootIndex()));
}

// Finds the last row starting at or before the cell: with starts 0, 3 and 5, cell 4 finds 5 at
// position 2, so its row is 1. The cell must have been placed.
int GalleryView::rowOf(int cell) const {
    return int(std::upper_bound(rowStarts.begin(), rowStarts.end(), cell) - rowStarts.begin()) - 1;
}

// The end is exclusive. It can fall at or below the row's start when the model has fewer rows than
// there are sizes; loops over the row then do nothing.
int GalleryView::rowEnd(int row) const {
    const int end = row + 1 < int(rowStarts.size()) ? rowStarts[size_t(row + 1)] : int(sizes.size());
    return std::min(end, cellCount());
}

// Gives rows as a half-open range for an inclusive span of content y. With tops 0, 100 and 200, a
// span from 50 to 150 gives {0, 2}, rows 0 and 1. A span wholly outside the content gives the
// empty range {0, 0}.
std::pair<int, int> GalleryView::rowsBetween(int top, int bottom) const {
    const int rows = int(rowTops.size());
    if (rows == 0 || bottom < 0 || top >= height) return {0, 0};
    const int first =
        std::max(0, int(std::upper_bound(rowTops.begin(), rowTops.end(), top) - rowTops.begin()) - 1);
    const int last = int(std::upper_bound(rowTops.begin(), rowTops.end(), bottom) - rowTops.begin());
    return {first, std::min(last, rows)};
}

// The result is in content coordinates; callers subtract the scroll offset for the viewport. The
// index is not checked here, so it must be a placed cell.
QRect GalleryView::cellRect(int cell) const {
    return {lefts[size_t(cell)], rowTops[size_t(rowOf(cell))], sizes[size_t(cell)].width(),
            sizes[size_t(cell)].height()};
}

// Takes content coordinates and returns ascending cell numbers. Vertically only the row is tested,
// so a point below a short cell but within its row still finds that cell; a caller that needs an
// exact hit has to check cellRect() as well.
std::vector<int> GalleryView::cellsIn(const QRect& area) const {
    std::vector<int> cells;
    const auto [first, last] = rowsBetween(area.top(), area.bottom());
    for (int row = first; row < last; ++row) {
        const int end = rowEnd(row);
        for (int i = rowStarts[size_t(row)]; i < end; ++i) {
            const int right =
                i + 1 < end ? lefts[size_t(i + 1)] : lefts[size_t(i)] + sizes[size_t(i)].width();
            if (lefts[size_t(i)] <= area.right() && right > area.left()) cells.push_back(i);
        }
    }
    return cells;
}

int GalleryView::nearestIn(int row, int x) const {
    const int end = rowEnd(row);
    int best = rowStarts[size_t(row)], distance = INT_MAX;
    for (int i = best; i < end; ++i) {
        const int d = std::abs(lefts[size_t(i)] + sizes[size_t(i)].width() / 2 - x);
        // The strict comparison gives a tie to the left cell: centres at 50 and 150 are equally
        // far from 100, and the first is kept.
        if (d < distance) {
            best = i;
            distance = d;
        }
    }
    return best;
}

// Needs a model. Callers get their cell numbers from functions bounded by cellCount(), which is 0
// without one.
QModelIndex GalleryView::indexOf(int cell) const {
    return model()->index(cell, 0, rootIndex());
}

QRect GalleryView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex() || index.row() >= cellCount()) return {};
    return cellRect(index.row()).translated(0, -verticalOffset());
}

QModelIndex GalleryView::indexAt(const QPoint& point) const {
    const QPoint p = point + QPoint(0, verticalOffset());
    const std::vector<int> cells = cellsIn(QRect(p, QSize(1, 1)));
    // The row's empty space below a short cell counts as no cell here.
    if (cells.empty() || !cellRect(cells.back()).contains(p)) return {};
    return indexOf(cells.back());
}

void GalleryView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const QRect rect = visualRect(index);
    if (!rect.isValid()) return;
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible && area.contains(rect)) {
        viewport()->update(rect);
        return;
    }
    const bool above = hint == EnsureVisible && rect.top() < area.top();
    const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
    int value = verticalScrollBar()->value();
    // The rectangle is relative to the viewport, so adding its top to the scroll value brings that
    // edge to the top of the view.
    if (hint == PositionAtTop || above)
        value += rect.top();
    else if (hint == PositionAtBottom || below)
        value += std::min(rect.top(), rect.bottom() - area.height() + 1);
    else if (hint == PositionAtCenter)
        value += rect.top() - (area.height() - rect.height()) / 2;
    verticalScrollBar()->setValue(value);
}

QModelIndex GalleryView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int n = cellCount();
    if (n == 0) return {};
    const QModelIndex current = currentIndex();
    // Without a usable current cell, the first key press lands on the first cell, whatever the
    // key.
    if (!current.isValid() || current.row() >= n) return indexOf(0);
    const int cell = current.row();
    const int row = rowOf(cell);
    const int lastRow = rowOf(n - 1);
    const QRect rect = cellRect(cell);
    const int middle = rect.center().x();
    // Rows and pages move to the cell above or below the middle of this one, as a grid does.
    const auto pageRow = [&](int dy) {
        const int y = std::clamp(rect.center().y() + dy, 0, std::max(0, height - 1));
        int target = rowsBetween(y, y).first;
        // When rows are taller than the viewport, a page may end in the same row; this step makes
        // sure the cursor still moves. The clamp then stops it at the first and last rows.
        if (target == row) target = dy < 0 ? row - 1 : row + 1;
        return std::clamp(target, 0, lastRow);
    };
    switch (action) {
    case MoveLeft:
        // Left and right stop at the ends of the row and do not continue on the next one.
        return indexOf(cell > rowStarts[size_t(row)] ? cell - 1 : cell);
    case MoveRight:
        return indexOf(cell + 1 < rowEnd(row) ? cell + 1 : cell);
    case MoveUp:
    case MovePrevious:
        return indexOf(row > 0 ? nearestIn(row - 1, middle) : cell);
    case MoveDown:
    case MoveNext:
        return indexOf(row < lastRow ? nearestIn(row + 1, middle) : cell);
    case MovePageUp:
        return indexOf(nearestIn(pageRow(-viewport()->height()), middle));
    case MovePageDown:
        return indexOf(nearestIn(pageRow(viewport()->height()), middle));
    case MoveHome:
        return indexOf(0);
    case MoveEnd:
        return indexOf(n - 1);
    }
    return current;
}

int GalleryView::horizontalOffset() const {
    // Rows wrap at the viewport's width, so there is no sideways scrolling.
    return 0;
}

int GalleryView::verticalOffset() const {
    return verticalScrollBar()->value();
}

bool GalleryView::isIndexHidden(const QModelIndex&) const {
    return false;
}

// The rectangle comes in viewport coordinates and is read in three ways: one pixel is a single
// cell, a drawn band takes the cells it touches, and otherwise its two corners name the ends of a
// range.
void GalleryView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel() || cellCount() == 0) return;
    const QPoint offset(0, verticalOffset());
    const auto cellAt = [&](QPoint p) {
        const std::vector<int> cells = cellsIn(QRect(p + offset, QSize(1, 1)));
        return cells.empty() ? -1 : cells.back();
    };
    QItemSelection selection;
    const auto add = [&](int from, int to) { selection.select(indexOf(from), indexOf(to)); };
    if (rect.width() == 1 && rect.height() == 1) {
        if (const int cell = cellAt(rect.topLeft()); cell >= 0) add(cell, cell);
    } else if (state() == DragSelectingState) {
        // A drawn band takes the cells it touches.
        const std::vector<int> cells = cellsIn(rect.normalized().translated(offset));
        // Neighbouring cell numbers are joined into one range, so 3, 4 and 7 become 3 to 4 and 7
        // alone.
        for (size_t i = 0; i < cells.size();) {
            size_t j = i;
            while (j + 1 < cells.size() && cells[j + 1] == cells[j] + 1)
                ++j;
            add(cells[i], cells[j]);
            i = j + 1;
        }
    } else {
        // Shift with a click or a key: every cell from one corner's to the other's, in order.
        const int from = cellAt(rect.topLeft());
        const int to = cellAt(rect.bottomRight());
        // The second corner may lie before the first, so the ends are put in order: from 9 to 4
        // selects 4 to 9. If either corner hits no cell, nothing is added.
        if (from >= 0 && to >= 0) add(std::min(from, to), std::max(from, to));
    }
    // This runs even when no cell was hit, so a command that clears first still empties the
    // selection.
    selectionModel()->select(selection, command);
}

// Only rows now in view are walked, so selecting thousands of cells costs no more than the visible
// ones. The result is in viewport coordinates.
QRegion GalleryView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int offset = verticalOffset();
    const auto [first, last] = rowsBetween(offset, offset + viewport()->height() - 1);
    if (first >= last) return region;
    const int from = rowStarts[size_t(first)];
    const int to = rowEnd(last - 1) - 1;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex()) continue;
        for (int cell = std::max(range.top(), from); cell <= std::min(range.bottom(), to); ++cell)
            region += cellRect(cell).translated(0, -offset);
    }
    return region;
}

void GalleryView::paintEvent(QPaintEvent* event) {
    if (!model() || !itemDelegate()) return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State base = option.state;
    const int offset = verticalOffset();
    const QModelIndex current = currentIndex();
    const bool focused = hasFocus();
    const QItemSelectionModel* selected = selectionModel();
    for (int cell : cellsIn(event->rect().translated(0, offset))) {
        const QModelIndex index = indexOf(cell);
        option.rect = cellRect(cell).translated(0, -offset);
        // One option object serves all the cells, so its state is reset first; otherwise a
        // selected cell would pass its look on to the next.
        option.state = base;
        if (selected && selected->isSelected(index)) option.state |= QStyle::State_Selected;
        if (focused && index == current) option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void GalleryView::updateGeometries() {
    // A new width changes where rows break, so cells are placed again before the range below is
    // worked out from the height.
    if (placedWidth != viewport()->width()) {
        place();
        viewport()->update();
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // A wheel step as high as the first cell, as a list view of these cells has.
    bar->setSingleStep(sizes.empty() ? 20 : std::max(1, sizes.front().height()));
    // Content 1300 high in a view of 500 scrolls from 0 to 800; shorter content gives an empty
    // range.
    bar->setRange(0, std::max(0, height - viewport()->height()));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

QItemSelectionModel::SelectionFlags GalleryView::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const {
    // The right button leaves the selection to the cell's menu, which adds its cell to a
    // selection of several instead of replacing it.
    if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) &&
        static_cast<const QMouseEvent*>(event)->button() == Qt::RightButton)
        return QItemSelectionModel::NoUpdate;
    return QAbstractItemView::selectionCommand(index, event);
}

bool GalleryView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::MouseButtonDblClick) return QAbstractItemView::viewportEvent(event);
    // The cells pair quick presses themselves, cell by cell: what Qt calls the second press of a
    // double click is a press like the first, for the selection and for the cells alike. It goes
    // the way of a press, past the viewport's filters, with the time the window system gave it.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The copy differs in type, so when it comes back through this function it takes the first
    // return and does not loop. sendEvent() finishes before returning, which lets the event live
    // on the stack.
    QMouseEvent press(QEvent::MouseButtonPress, mouse->position(), mouse->scenePosition(),
                      mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                      mouse->pointingDevice());
    // Without the stamp, the cell's editorEvent() would fall back to its own clock, whose times do
    // not compare with the stamped first press.
    press.setTimestamp(mouse->timestamp());
    QCoreApplication::sendEvent(viewport(), &press);
    event->setAccepted(press.isAccepted());
    return true;
}

} // namespace glimra
