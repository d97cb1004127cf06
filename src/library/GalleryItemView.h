#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class QMenu;

namespace glimra {

class GalleryDelegate;
class LibViewController;

// Draws the gallery's cells (a thumbnail on the item's base colour, or a file row in the list
// layout) with their selection look, turns a quick second click into the default action and
// carries the item's context menu. Thumbnails are asked for only when a cell is painted, so only
// cells on screen load their files.
class GalleryItemView : public QStyledItemDelegate {
    Q_OBJECT
public:
    GalleryItemView(GalleryDelegate& gallery, LibViewController& controller);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The context menu of one cell; the caller pops it up. Opening it selects the cell first.
    std::unique_ptr<QMenu> buildMenu(int row);
    void onDoubleClick(int row);
    void runAction(int row, const QString& action);

    // Pictures wider or taller than this are shown whole instead of filling the cell.
    static bool fitWhole(double ratio) { return ratio > 5.0 || ratio < 0.2; }

    // Seconds since this view was made, so near zero at the first press, for presses the window
    // system did not stamp; tests install their own.
    std::function<double()> clock;
    static constexpr double doubleClickSeconds = 0.5;

private:
    GalleryDelegate& gallery;
    LibViewController& controller;
    // The time of each cell's last press, by the cell's file: a quick press on another cell is
    // a click of its own, never the second of a pair. A cell without a press has no entry.
    QHash<QString, double> lastClick;
};

} // namespace glimra
