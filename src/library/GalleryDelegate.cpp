/*
 * Feeds the gallery view with the library's records, works out the size of each thumbnail cell and
 * turns keys and clicks into selections. A layout method fills `sizes` (the cell) and `uncropped`
 * (the whole picture scaled to cover it) with one entry per record, and sets the row length and
 * line spacing. reload() then hands the cells to the view and resets the model, so a layout has to
 * run before it when records or width change. The model reads the delegate's vectors directly and
 * keeps no copy. `lastSelectedItem` is shared by mouse and keyboard handling as the start of a
 * shift range.
 */
#include "library/GalleryDelegate.h"

#include "core/Settings.h"
#include "library/GalleryView.h"
#include "library/ThumbnailCache.h"

#include <QAbstractListModel>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace glimra {

// The gallery's items as the view sees them: one row per record, sized by the layout.
class GalleryModel : public QAbstractListModel {
public:
    explicit GalleryModel(GalleryDelegate& owner) : owner(owner) {}

    // The list is flat: a valid parent is an item, and items have no children.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(owner.records.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const int row = index.row();
        if (row < 0 || row >= int(owner.records.size())) return {};
        // Must give the same cell as reload(): the thumbnail plus `gap` and `lineSpacing`, or a
        // single point for a record that has no size yet. An 80 x 80 thumbnail with a line spacing
        // of 12 asks for a height of 92.
        if (role == Qt::SizeHintRole) {
            if (row >= int(owner.sizes.size())) return QSize(1, 1);
            const QSize s = owner.sizes[size_t(row)];
            return QSize(s.width() + GalleryDelegate::gap, s.height() + owner.lineSpacing);
        }
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return owner.records[size_t(row)].fileURL;
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }

    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }

    // Rows without a file path are left out. If none remain, null is returned, Qt starts no drag
    // and onDragOut is not called. Otherwise the caller owns the returned object.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        QList<QUrl> urls;
        for (const QModelIndex& index : indexes)
            if (const auto path = owner.url(index.row())) urls << QUrl::fromLocalFile(*path);
        if (urls.isEmpty()) return nullptr;
        auto* mime = new QMimeData();
        mime->setUrls(urls);
        if (owner.onDragOut) owner.onDragOut();
        return mime;
    }

    // Makes the protected begin and end calls available to the delegate. The reset makes the view
    // drop its selection and current item, as row numbers may now mean other records.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    GalleryDelegate& owner;
};

namespace {

// Limits how extreme a shape can get in a shared row, so that one panorama does not squeeze its
// neighbours to slivers. A ratio of 10 counts as 3; the picture is then cropped to its cell.
double clampRatio(double r) {
    return std::clamp(r, 0.33, 3.0);
}

// A record without a known size counts as square, so no layout divides by zero.
double heightToWidth(const LibObject& o) {
    if (o.width <= 0 || o.height <= 0) return 1.0;
    return double(o.height) / o.width;
}

} // namespace

// Sets up the view and the thumbnail cache. The cache holds at most 50 pictures however long the
// library may get: a limit of 200 gives 50, a limit of 20 gives 20.
GalleryDelegate::GalleryDelegate(GalleryView* collection)
    : collection(collection), model(std::make_unique<GalleryModel>(*this)) {
    Settings& settings = Settings::shared();
    ThumbnailCache::shared().setCountLimit(std::min(settings.libLimit(), 50));
    settings.galleryCacheLimitHook = [](int count) { ThumbnailCache::shared().setCountLimit(count); };
    // Gives the view a new selection model, so the connection to selectionChanged further down has
    // to come after this line.
    collection->setModel(model.get());
    collection->setSelectionMode(QAbstractItemView::ExtendedSelection);
    collection->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The scroller stays: the layouts are computed for a width that does not change with it.
    collection->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    collection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    collection->setDragEnabled(true);
    collection->setDragDropMode(QAbstractItemView::DragOnly);
    collection->setDefaultDropAction(Qt::CopyAction);
    collection->setFrameShape(QFrame::NoFrame);
    QPalette pal = collection->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    collection->setPalette(pal);
    connect(collection->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // With nothing selected there is no row left for a shift range to start from.
        if (this->collection->selectionModel()->selectedIndexes().isEmpty()) lastSelectedItem = -1;
        if (onSelectionChanged) onSelectionChanged();
    });
}

GalleryDelegate::~GalleryDelegate() {
    // The model is destroyed with this object while the view may live on, so the view has to let
    // go of it first.
    if (collection) collection->setModel(nullptr);
}

// Gives nothing for a row out of range or a record with an empty path, so callers can pass a row
// without checking it.
std::optional<QString> GalleryDelegate::url(qint64 index) const {
    if (index < 0 || index >= qint64(records.size())) return std::nullopt;
    const QString& path = records[size_t(index)].fileURL;
    if (path.isEmpty()) return std::nullopt;
    return path;
}

int GalleryDelegate::nearest(double x) {
    return int(std::lround(x));
}

// The larger of the two scales fills the cell in both directions, and what sticks out is cropped.
// A 1600 x 900 picture in an 80 x 80 cell has the scales 0.05 and 0.089, so it becomes 142 x 80.
// An unknown size takes the cell's own.
QSize GalleryDelegate::coverSize(int w, int h, int cw, int ch) {
    if (w <= 0 || h <= 0) return {cw, ch};
    const double s = std::max(double(cw) / w, double(ch) / h);
    return {nearest(s * w), nearest(s * h)};
}

// Adds to both vectors at once, which keeps them the same length. Entries are found by row number,
// so the layouts must call this in row order.
void GalleryDelegate::appendCover(int i, int cw, int ch) {
    const LibObject& o = records[size_t(i)];
    sizes.emplace_back(cw, ch);
    uncropped.push_back(coverSize(o.width, o.height, cw, ch));
}

int GalleryDelegate::availableWidth() const {
    // One pixel to spare: the view wraps a row that reaches its edge exactly.
    return collection->viewport()->width() - gap - 1;
}

void GalleryDelegate::relayout() {
    Settings& settings = Settings::shared();
    layoutFor(settings.libLayout(), settings.libPopoveerSize(), availableWidth());
}

// The popover size matters only for "large" and for the default layout: medium makes "large" show
// pairs instead of single pictures, and the default show three columns instead of pairs.
// "square80" and "list" ignore it.
void GalleryDelegate::layoutFor(const QString& layout, const QString& popoverSize, int width) {
    const bool medium = popoverSize == QLatin1String("medium");
    listLayout = layout == QLatin1String("list");
    if (layout == QLatin1String("square80"))
        layoutSquares(width, 80);
    else if (listLayout)
        layoutList(width);
    else if (layout == QLatin1String("large"))
        medium ? layoutPairs(width) : layoutLarge(width);
    else
        medium ? layoutColumns(3, width) : layoutPairs(width);
}

// Puts two pictures side by side at one height, with the second one's width snapped to sixths of
// the row. A last picture without a partner gets a row of its own.
void GalleryDelegate::layoutPairs(int W) {
    sizes.clear();
    uncropped.clear();
    itemsPerRow = 2;
    lineSpacing = 12;
    const double usable = W - 12;
    const int unit = std::max(1, nearest(usable / 6));
    const int count = int(records.size());
    for (int i = 0; i + 1 < count; i += 2) {
        const double ra = clampRatio(heightToWidth(records[size_t(i)]));
        const double rb = clampRatio(heightToWidth(records[size_t(i + 1)]));
        // Equal heights mean ra * wa = rb * wb with wa + wb = usable, which gives this width for
        // the second picture. With W = 312, ra = 1 and rb = 0.5, usable is 300 and the unit 50;
        // the ideal is 200, so k is 4, the widths are 100 and 200 and the height is 100.
        const int ideal = nearest(usable / (rb / ra + 1));
        int k = std::max(1, nearest(double(ideal) / unit));
        // At most five of the six units, so the first picture keeps about one.
        if (k >= 5) k = 5;
        const int wb = unit * k;
        // Takes what is left instead of a multiple of the unit, so rounding the unit does not
        // change the row's total width.
        const int wa = nearest(usable - wb);
        const int h = nearest(ra * wa);
        appendCover(i, wa, h);
        appendCover(i + 1, wb, h);
    }
    if (count % 2 == 1) {
        const double r = heightToWidth(records[size_t(count - 1)]);
        // Fills the width up to a height of 180 and uses the true ratio, so nothing is cropped.
        // With W = 312, a ratio of 0.5 gives 312 x 156, and a ratio of 2 gives 90 x 180.
        const int h = nearest(std::min(r * W, 180.0));
        const int w = nearest(h / r);
        sizes.emplace_back(w, h);
        uncropped.emplace_back(w, h);
    }
}

// Fills rows of `n` pictures, sharing the width in proportion to their shapes and snapping all but
// the last to a grid of 6 * n units. `ratio` is width to height here, the inverse of the one in
// layoutPairs().
void GalleryDelegate::layoutColumns(int n, int W) {
    sizes.clear();
    uncropped.clear();
    itemsPerRow = n;
    lineSpacing = 12;
    const double usable = W - 12.0 * (n - 1);
    const int units = 6 * n;
    const int unit = std::max(1, nearest(usable / units));
    std::vector<double> ratio(size_t(n), 0.0);
    const auto makeRow = [&](int first, int cells, double rowUsable) {
        double sum = 0;
        for (int j = 0; j < cells; ++j)
            sum += ratio[size_t(j)];
        int acc = 0;
        for (int j = 0; j < cells; ++j) {
            const double ideal = rowUsable * ratio[size_t(j)] / sum;
            // The cap leaves a unit for each of the other cells. With n = 3, W = 324 and ratios 1,
            // 1 and 2, usable is 300 and the unit 17; the ideals 75, 75 and 150 become 68, 68 and,
            // as the rest of the row, 164.
            const int k = std::min(nearest(ideal / unit), units - (n - 1));
            int width = k >= 1 ? unit * k : unit;
            if (j == cells - 1) width = std::max(nearest(rowUsable - acc), unit);
            // Uses the ideal width and not the snapped one: ideal / ratio is rowUsable / sum for
            // each cell, so the whole row gets one height, 75 in the example above.
            const int height = nearest(ideal / ratio[size_t(j)]);
            appendCover(first + j, width, height);
            acc += width;
        }
    };
    const int count = int(records.size());
    for (int i = 0; i < count; ++i) {
        const int c = i % n;
        ratio[size_t(c)] = clampRatio(1.0 / heightToWidth(records[size_t(i)]));
        if (c == n - 1) makeRow(i - n + 1, n, usable);
    }
    const int rem = count % n;
    // A short last row gets only its share of the width, so one picture left over from three is a
    // third of the row wide instead of stretched across it.
    if (rem != 0) makeRow(count - rem, rem, usable * rem / n);
}

// `side` is a target, not the result. The nearest number of columns is chosen and the squares then
// fill the width: for a side of 80, W = 320 gives 3 columns of 98 and W = 330 gives 4 of 73.
// Rounding down keeps the row within W.
void GalleryDelegate::layoutSquares(int W, int side) {
    sizes.clear();
    uncropped.clear();
    // A very narrow gallery still gets one column.
    const int n = std::max(1, nearest(double(W) / (side + 12)));
    itemsPerRow = n;
    lineSpacing = 12;
    const int c = std::max(1, int(std::floor(double(W - (n - 1) * 12) / n)));
    for (int i = 0; i < int(records.size()); ++i)
        appendCover(i, c, c);
}

void GalleryDelegate::layoutLarge(int W) {
    sizes.clear();
    uncropped.clear();
    itemsPerRow = 1;
    lineSpacing = 12;
    for (int i = 0; i < int(records.size()); ++i) {
        // Caps tall pictures at 1.2 times the width. At W = 300 a 600 x 1200 picture gets a 300 x
        // 360 cell, while its uncropped size stays 300 x 600.
        const int h = std::min(nearest(heightToWidth(records[size_t(i)]) * W), nearest(1.2 * W));
        appendCover(i, W, h);
    }
}

void GalleryDelegate::layoutList(int W) {
    sizes.clear();
    uncropped.clear();
    itemsPerRow = 1;
    lineSpacing = 2;
    for (size_t i = 0; i < records.size(); ++i) {
        sizes.emplace_back(W, 22);
        uncropped.emplace_back(W, 22);
    }
}

// Uses the sizes the last layout left and computes none itself. The cells go in before the model
// is reset, so they are in place when the view starts over with the new rows.
void GalleryDelegate::reload() {
    std::vector<QSize> cells;
    cells.reserve(records.size());
    for (const QSize& s : sizes)
        cells.emplace_back(s.width() + gap, s.height() + lineSpacing);
    // Records the layout has not sized yet take a point each.
    cells.resize(records.size(), QSize(1, 1));
    collection->setCells(std::move(cells));
    model->reset();
}

// Extends a shift-click to a range. With row 3 selected last and row 7 proposed, rows 3 to 6 are
// added to the 7 already there. The start moves only when exactly one row is proposed, and only
// after the range has been worked out from the old one.
std::vector<int> GalleryDelegate::shouldSelect(const std::vector<int>& proposed, bool shiftDown) {
    std::vector<int> result = proposed;
    if (!proposed.empty()) {
        const int p = proposed.front();
        if (p >= 0 && lastSelectedItem >= 0 && shiftDown) {
            const int lo = int(std::min<qint64>(p, lastSelectedItem));
            const int hi = int(std::max<qint64>(p, lastSelectedItem));
            for (int i = lo; i < hi; ++i)
                if (std::find(result.begin(), result.end(), i) == result.end()) result.push_back(i);
        }
    }
    if (proposed.size() == 1) lastSelectedItem = proposed.front();
    return result;
}

// Sorted and without repeats, which handleKey() needs: it takes the last entry as the highest
// selected row.
std::vector<int> GalleryDelegate::selectedRows() const {
    std::vector<int> rows;
    if (!collection->selectionModel()) return rows;
    for (const QModelIndex& index : collection->selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void GalleryDelegate::scrollTo(int row) {
    collection->scrollTo(model->index(row), QAbstractItemView::EnsureVisible);
}

// The current index is moved separately with NoUpdate, so that moving it does not change the
// selection just made.
void GalleryDelegate::selectOnly(int row) {
    QItemSelectionModel* sel = collection->selectionModel();
    const QModelIndex index = model->index(row);
    sel->select(index, QItemSelectionModel::ClearAndSelect);
    sel->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(row);
}

// The ends may come in either order and are both included. Rows outside the range keep their
// state.
void GalleryDelegate::selectRange(int from, int to, bool select) {
    const int lo = std::min(from, to);
    const int hi = std::max(from, to);
    QItemSelection range(model->index(lo), model->index(hi));
    collection->selectionModel()->select(range, select ? QItemSelectionModel::Select
                                                       : QItemSelectionModel::Deselect);
}

// Returns true when the key has been dealt with, even if nothing moved, and false to let it go on
// elsewhere. Arrows start from the highest selected row; up and down move by a whole row of the
// current layout.
bool GalleryDelegate::handleKey(const KeyEvt& event) {
    constexpr int left = 123, right = 124, down = 125, up = 126, home = 115, end = 119, keyA = 0;
    const bool command = event.modifierFlags.testFlag(KeyModifier::Command);
    const bool shift = event.modifierFlags.testFlag(KeyModifier::Shift);
    const int count = int(records.size());
    const std::vector<int> selected = selectedRows();
    const int anchor = selected.empty() ? -1 : selected.back();
    const int code = event.keyCode;
    const bool arrow = code == left || code == right || code == down || code == up;

    if (arrow && !command) {
        // An arrow with nothing to move from, or one that would leave the list, is swallowed
        // without a change.
        if (count == 0 || selected.empty()) return true;
        const int step = code == left    ? -1
                         : code == right ? 1
                         : code == down  ? int(itemsPerRow)
                                         : -int(itemsPerRow);
        int target = anchor + step;
        if (target < 0 || target >= count) return true;
        if (!shift) {
            selectOnly(target);
        } else if (step > 0) {
            selectRange(anchor, target, true);
            scrollTo(target);
        } else {
            // Shift with left or up shrinks the selection from its high end. With rows 2 to 7
            // selected and three to a row, up clears 5 to 7 and leaves 2 to 4. If no more rows are
            // selected than would be cleared, nothing happens, so the selection does not become
            // empty this way.
            if (int(selected.size()) <= -step) return true;
            target = anchor + step + 1;
            if (target < 0 || target >= count) return true;
            selectRange(target, anchor, false);
            scrollTo(target);
        }
        lastSelectedItem = target;
        collection->setFocus();
        if (onSelectionChanged) onSelectionChanged();
        return true;
    }
    if (code == home || code == end || (command && (code == down || code == up))) {
        if (count == 0) return false;
        const bool toStart = code == home || (command && code == up);
        const int target = toStart ? 0 : count - 1;
        lastSelectedItem = target;
        // With shift, everything between the highest selected row and the end of the list is added
        // to the selection; without it, or with nothing selected, only the target stays selected.
        if (shift && anchor >= 0)
            selectRange(anchor, target, true);
        else
            collection->selectionModel()->select(model->index(target), QItemSelectionModel::ClearAndSelect);
        collection->selectionModel()->setCurrentIndex(model->index(target), QItemSelectionModel::NoUpdate);
        if (toStart)
            collection->verticalScrollBar()->setValue(collection->verticalScrollBar()->minimum());
        else
            collection->verticalScrollBar()->setValue(collection->verticalScrollBar()->maximum());
        collection->setFocus();
        if (onSelectionChanged) onSelectionChanged();
        return true;
    }
    // Shift or Option turns "select all" into "select none". onSelectionChanged is not called
    // here, because the connection made in the constructor passes the change on.
    if (command && code == keyA) {
        if (shift || event.modifierFlags.testFlag(KeyModifier::Option))
            collection->clearSelection();
        else
            collection->selectAll();
        collection->setFocus();
        return true;
    }
    return false;
}

} // namespace glimra
