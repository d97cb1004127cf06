#pragma once

#include <QAbstractItemView>
#include <QSize>

#include <vector>

namespace glimra {

// The library gallery's view. The gallery's layouts know every cell's size before it is shown, so
// the view places all cells at once in one pass of arithmetic: left to right in rows that wrap at
// the view's width, each row as high as its tallest cell. Painting, hit-testing and selection
// look only at the rows in sight.
class GalleryView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit GalleryView(QWidget* parent = nullptr);

    // The outer size of every cell (its gaps included), in item order. The view places them for
    // its width now, and again whenever its width changes.
    void setCells(std::vector<QSize> sizes);
    // The height of all rows together.
    int contentsHeight() const { return height; }

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    void place();
    // Cells that have a place and an item of the model.
    int cellCount() const;
    int rowOf(int cell) const;
    int rowEnd(int row) const;
    // Rows that meet the band from top to bottom (contents coordinates), as first and one past last.
    std::pair<int, int> rowsBetween(int top, int bottom) const;
    QRect cellRect(int cell) const;
    // Each cell reaches over its row's height and on to the next cell: the areas tile the rows.
    std::vector<int> cellsIn(const QRect& area) const;
    // The cell of `row` whose middle is nearest to x.
    int nearestIn(int row, int x) const;
    QModelIndex indexOf(int cell) const;

    std::vector<QSize> sizes;
    std::vector<int> lefts;
    std::vector<int> rowTops;
    std::vector<int> rowStarts;
    int height = 0;
    int placedWidth = -1;
};

} // namespace glimra
