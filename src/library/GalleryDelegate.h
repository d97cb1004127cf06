#pragma once

#include "core/KeyEvt.h"
#include "library/GrabData.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QModelIndex;

namespace glimra {

class GalleryModel;
class GalleryView;

// Drives the library's gallery: the items shown, the size of every cell in the chosen layout,
// the keyboard's selection moves and the files handed out by a drag.
class GalleryDelegate : public QObject {
    Q_OBJECT
public:
    explicit GalleryDelegate(GalleryView* collection);
    ~GalleryDelegate() override;

    GalleryView* collection;
    std::vector<QSize> sizes;
    std::vector<QSize> uncropped;
    std::vector<LibObject> records;
    qint64 lastSelectedItem = -1;
    qint64 itemsPerRow = 2;
    int lineSpacing = 12;
    bool listLayout = false;

    // Between cells of a row; the view places cells with this gap included in their sizes.
    static constexpr int gap = 12;

    // True when the gallery used the key.
    bool handleKey(const KeyEvt& event);
    std::optional<QString> url(qint64 index) const;
    // Sizes for the view's width and the layout settings; the caller reloads afterwards.
    void relayout();
    // Tells the view that `records` changed (after relayout): it places every cell at once.
    void reload();
    // The width the layouts get for the view's current width.
    int availableWidth() const;

    // The layouts, over `records`; W is the available width.
    void layoutPairs(int width);
    void layoutColumns(int n, int width);
    void layoutSquares(int width, int side);
    void layoutLarge(int width);
    void layoutList(int width);
    // Chooses and runs one of the layouts for the two settings' values.
    void layoutFor(const QString& layout, const QString& popoverSize, int width);

    // The proposed selection of a click, with Shift's range from the last single selection.
    std::vector<int> shouldSelect(const std::vector<int>& proposed, bool shiftDown);

    // The cover size of a w × h picture for a cw × ch cell.
    static QSize coverSize(int w, int h, int cw, int ch);
    static int nearest(double x);

    // Row indices of the selection, ascending.
    std::vector<int> selectedRows() const;
    void selectOnly(int row);
    void selectRange(int from, int to, bool select);

    // The library window's status update after every selection change, and the drag-out.
    std::function<void()> onSelectionChanged;
    std::function<void()> onDragOut;

private:
    void appendCover(int i, int cw, int ch);
    void scrollTo(int row);
    std::unique_ptr<GalleryModel> model;
};

} // namespace glimra
