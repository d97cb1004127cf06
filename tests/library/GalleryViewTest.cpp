/*
 * Compares GalleryView with a plain QListView that shows the same cells. Both fills one model and
 * sets up the two views alike; the gallery gets its sizes through setCells(), while the list reads
 * them as size hints from the model. The first test compares scroll range, cell rectangles and
 * hits between the views, and the others check fixed numbers after a resize and with no cells. The
 * views are shown and events processed before the cells are set, so that the layout works with
 * real viewport sizes.
 */
#include "library/GalleryView.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <memory>

using namespace glimra;

namespace {

// The same cells in the gallery's view and in a list view placing them one by one from their
// size hints: the list view is the reference for where cells sit and what a point hits.
struct Both {
    explicit Both(const std::vector<QSize>& sizes) {
        for (const QSize& s : sizes) {
            auto* item = new QStandardItem();
            item->setSizeHint(s);
            model.appendRow(item);
        }
        // Frame, scroll bars and size decide the viewport width and so where rows wrap; a
        // difference here would show up later as misplaced cells. With the vertical bar kept on,
        // its appearing cannot narrow the viewport.
        for (QAbstractItemView* view :
             {static_cast<QAbstractItemView*>(&gallery), static_cast<QAbstractItemView*>(&list)}) {
            view->setModel(&model);
            view->setFrameShape(QFrame::NoFrame);
            view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            view->resize(400, 300);
            view->show();
        }
        list.setFlow(QListView::LeftToRight);
        list.setWrapping(true);
        QApplication::processEvents();
        gallery.setCells(sizes);
        list.doItemsLayout();
    }
    void scrollBoth(int value) {
        gallery.verticalScrollBar()->setValue(value);
        list.verticalScrollBar()->setValue(value);
    }
    QStandardItemModel model;
    GalleryView gallery;
    QListView list;
};

// The seed fixes the sequence, so a failure repeats on the next run. Widths run from 20 to 219 and
// heights from 10 to 129.
std::vector<QSize> assorted(int n, int seed) {
    QRandomGenerator rng{quint32(seed)};
    std::vector<QSize> sizes;
    for (int i = 0; i < n; ++i)
        sizes.emplace_back(20 + int(rng.bounded(200)), 10 + int(rng.bounded(120)));
    return sizes;
}

} // namespace

TEST(GalleryView, CellsSitAndPointsHitAsInAListView) {
    const struct {
        const char* name;
        std::vector<QSize> sizes;
    } cases[] = {
        {"assorted", assorted(600, 1)},
        {"a first cell wider than the view",
         [] {
             std::vector<QSize> s = assorted(40, 2);
             s.front() = QSize(900, 50);
             return s;
         }()},
        {"cells that fill a row exactly", std::vector<QSize>(30, QSize(100, 60))},
        {"rows of unequal cells",
         [] {
             std::vector<QSize> s;
             // Three cells take 360 pixels and a fourth would need 480, so each row holds a 140
             // high cell between two of 40, and points beneath the short ones are compared too.
             for (int i = 0; i < 90; ++i)
                 s.emplace_back(120, i % 3 == 1 ? 140 : 40);
             return s;
         }()},
        {"one cell", {QSize(50, 50)}},
    };
    for (const auto& k : cases) {
        Both b(k.sizes);
        ASSERT_EQ(b.gallery.viewport()->size(), b.list.viewport()->size()) << k.name;
        EXPECT_EQ(b.gallery.verticalScrollBar()->maximum(), b.list.verticalScrollBar()->maximum()) << k.name;
        const int max = b.gallery.verticalScrollBar()->maximum();
        for (int value : {0, max / 2, max}) {
            b.scrollBoth(value);
            int differ = 0;
            for (int row = 0; row < int(k.sizes.size()); ++row) {
                const QModelIndex index = b.model.index(row, 0);
                // Rectangles and points share this counter. Only the first two mismatches at a
                // scroll position are reported singly; the check after the loops gives the full
                // count.
                if (b.gallery.visualRect(index) != b.list.visualRect(index) && ++differ < 3)
                    ADD_FAILURE() << k.name << " at " << value << ": row " << row;
            }
            for (int y = 0; y < 300; y += 5)
                for (int x = 0; x < b.gallery.viewport()->width(); x += 7) {
                    const QPoint p(x, y);
                    if (b.gallery.indexAt(p) != b.list.indexAt(p) && ++differ < 3)
                        ADD_FAILURE() << k.name << " at " << value << ": point " << x << "," << y << " hits "
                                      << b.gallery.indexAt(p).row() << " not " << b.list.indexAt(p).row();
                }
            EXPECT_EQ(differ, 0) << k.name << " at " << value;
        }
    }
}

TEST(GalleryView, ANarrowerViewPlacesItsCellsAgain) {
    Both b(std::vector<QSize>(12, QSize(100, 50)));
    // The scroll bar takes some of the 400 pixels, so three cells fit and cell 3 starts the second
    // row. At 250 two fit: cell 3 is then second in its row, and 12 cells make 6 rows of 50, or
    // 300.
    EXPECT_EQ(b.gallery.visualRect(b.model.index(3, 0)).topLeft(), QPoint(0, 50));
    b.gallery.resize(250, 300);
    QApplication::processEvents();
    EXPECT_EQ(b.gallery.visualRect(b.model.index(3, 0)).topLeft(), QPoint(100, 50));
    EXPECT_EQ(b.gallery.contentsHeight(), 300);
}

TEST(GalleryView, NoCellsNoPlaces) {
    Both b({});
    EXPECT_EQ(b.gallery.verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(b.gallery.indexAt(QPoint(5, 5)).isValid());
    EXPECT_EQ(b.gallery.contentsHeight(), 0);
    b.gallery.selectAll();
    EXPECT_TRUE(b.gallery.selectionModel()->selectedIndexes().isEmpty());
}
