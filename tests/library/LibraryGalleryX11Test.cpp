// The gallery's cells and the library window's indexing states on a real X server.
#include "app/AppLogic.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "library/GalleryDelegate.h"
#include "library/GalleryItemView.h"
#include "library/GalleryView.h"
#include "library/IndexMachine.h"
#include "library/LibPopover.h"
#include "library/LibViewController.h"
#include "library/ScreenLib.h"
#include "library/ThumbnailCache.h"
#include "ui/CtrlToolbar.h"

#include "library/LibraryFixture.h"
#include "support/TestUtil.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;
using glimra::test::sandbox;
using glimra::test::spin;
using glimra::test::waitFor;

namespace {

// The folder is created when missing but never emptied, so each test passes a name of its own. Two
// tests sharing a name would see each other's files, and counts such as "2 pre-existing
// screenshots" would no longer hold.
QString freshFolder(const char* name) {
    const QString folder = QDir(sandbox()).filePath(QLatin1String(name));
    QDir().mkpath(folder);
    return folder;
}

// The gallery of a library window that has no library; the tests show its gallery alone.
struct Cells {
    // The three references are bound to parts of the controller, so the controller has to be
    // declared before them: members are initialised in the order of declaration, not in the order
    // written here.
    Cells() : gallery(*controller.gallery), cells(controller.cellView), view(*controller.cvGallery) {}
    // The message holder is hidden and the gallery shown after the controller's own show(), so
    // that these two calls have the last word on what is visible.
    void show() {
        controller.show();
        controller.vMessageHolder->hide();
        view.show();
    }
    // The records go in first, then relayout() works out the sizes for the new rows, then reload()
    // shows them. No event loop runs in between, which lets a test look at the view in the state
    // it has directly after a result arrives. The items are taken by value, so a caller can pass
    // the same vector again.
    void set(std::vector<LibObject> items) {
        gallery.records = std::move(items);
        gallery.relayout();
        gallery.reload();
    }
    LibViewController controller;
    GalleryDelegate& gallery;
    GalleryItemView* cells;
    QAbstractItemView& view;
};

// Screenshots that are not on disk (their cells show the base colour), of assorted shapes.
std::vector<LibObject> manyItems(int n) {
    // The fixed seed gives the same sequence of shapes in every run, so a failing row can be
    // reproduced. Widths run from 300 to 3299 and heights from 200 to 2199, since bounded(n) stops
    // at n - 1.
    QRandomGenerator rng(11);
    std::vector<LibObject> items;
    items.reserve(size_t(n));
    // The hue steps by 37 degrees, so neighbouring cells differ clearly in colour: rows 9, 10 and
    // 11 get 333, 10 and 47. The number in the path is padded to five digits, which makes each
    // path distinct.
    for (int i = 0; i < n; ++i)
        items.push_back({QStringLiteral("/none/SCR-%1.png").arg(i, 5, 10, QLatin1Char('0')),
                         300 + int(rng.bounded(3000)), 200 + int(rng.bounded(2000)),
                         QColor::fromHsv(i * 37 % 360, 160, 220)});
    return items;
}

// xdotool runs beside the event loop, so each press is taken in as it is made.
void xdotool(const QStringList& args) {
    // Waiting with waitFor() rather than blocking on the process keeps Qt's events flowing while
    // xdotool works. The function returns void because the ASSERT macros need that, and a failed
    // assertion here leaves only this helper, not the calling test.
    QProcess run;
    run.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(waitFor([&] { return run.state() == QProcess::NotRunning; }, 10000));
}

// The cell has to be scrolled into view before the call. visualRect() is given in viewport
// coordinates and also exists for rows outside the viewport, where the mapped point would hit
// something else on the screen.
void clickAt(QAbstractItemView& view, int row) {
    const QPoint p = view.viewport()->mapToGlobal(view.visualRect(view.model()->index(row, 0)).center());
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
             QStringLiteral("click"), QStringLiteral("1")});
}

// The colour the user sees at the middle of a cell.
QColor seenAt(QAbstractItemView& view, int row) {
    // The grabbed image is measured in device pixels while visualRect() uses logical ones, hence
    // the scaling: at a ratio of 2 the centre (40, 30) is read at (80, 60). The row must be in
    // sight, or the point lies outside the image.
    const QImage shot = view.viewport()->grab().toImage();
    const QPoint p = view.visualRect(view.model()->index(row, 0)).center() * shot.devicePixelRatio();
    return shot.pixelColor(p);
}

// Both settings are stored before applyPopoverSize(), which takes the new size from them.
void setLayout(Cells& c, const char* layout, const char* size) {
    Settings::shared().setLibLayout(QLatin1String(layout));
    Settings::shared().setLibPopoveerSize(QLatin1String(size));
    c.controller.applyPopoverSize();
    // Only the width of the returned size is used, so 0 does for the second argument. The
    // gallery's rows depend on the viewport's width, which is why the function waits for the
    // window to reach it and then gives the view a moment before the caller sets records.
    const int width =
        LibViewController::popoverSize(QLatin1String(size) == QLatin1String("small"), 0).width();
    ASSERT_TRUE(waitFor([&] { return c.controller.width() == width && c.view.viewport()->width() > 0; }));
    spin(50);
}

} // namespace

// Counts thumbnail requests for 1500 files, first for the top of the list and then after a jump to
// its end. Cells that were skipped over must not add to the count.
TEST(LibraryGallery, OnlyCellsOnScreenLoadTheirThumbnails) {
    // Small squares in the tall window: more cells on screen than the cache counts images.
    Settings::shared().setLibLayout(QStringLiteral("square80"));
    Settings::shared().setLibPopoveerSize(QStringLiteral("medium"));
    const QString folder = freshFolder("many");
    // Each cell has a file of its own, so no two cells can share a request. The files are 400 by
    // 250, the same 1.6 ratio as the 80 by 50 size looked up in the cache below.
    std::vector<LibObject> items;
    for (int i = 0; i < 1500; ++i) {
        const QString path =
            QDir(folder).filePath(QStringLiteral("SCR-%1.png").arg(i, 4, 10, QLatin1Char('0')));
        ASSERT_TRUE(test::plainImage(400, 250, QColor::fromHsv(i % 360, 200, 200)).save(path));
        items.push_back({path, 400, 250, QColor(Qt::gray)});
    }
    Cells c;
    c.controller.applyPopoverSize();
    c.show();
    ASSERT_TRUE(waitFor([&] { return c.view.isVisible(); }));
    // The cache is shared by the whole process and may have served other tests already, so the
    // test works with the difference from this starting count and not with the count itself.
    ThumbnailCache& cache = ThumbnailCache::shared();
    const int before = cache.requestsMade();
    c.set(items);
    // Both halves of the condition are needed: before the first paint nothing is pending either,
    // so an empty queue alone would end the wait too early.
    ASSERT_TRUE(waitFor([&] { return cache.requestsMade() > before && cache.pendingCount() == 0; }));
    spin(300);
    const int firstScreen = cache.requestsMade() - before;
    // The lower bound shows that the view really fills up: this layout puts six cells in a row at
    // this window size, so more than 50 cells take at least nine rows. The upper bound is a tenth
    // of the 1500 files.
    EXPECT_GT(firstScreen, 50);
    EXPECT_LT(firstScreen, 150);
    // Every cell on screen keeps its thumbnail: repaints ask for nothing more.
    c.view.viewport()->repaint();
    spin(300);
    EXPECT_EQ(cache.requestsMade() - before, firstScreen);
    EXPECT_TRUE(cache.cached(items[0].fileURL, QSize(80, 50)).has_value());

    // A jump to the end loads the cells there, not the ones in between.
    c.view.verticalScrollBar()->setValue(c.view.verticalScrollBar()->maximum());
    // First wait for new requests to appear, then for the queue to drain. Checked the other way
    // round, the still empty queue from before the jump would pass at once.
    ASSERT_TRUE(waitFor([&] { return cache.requestsMade() - before > firstScreen; }));
    ASSERT_TRUE(waitFor([&] { return cache.pendingCount() == 0; }));
    spin(300);
    // Two screens' worth of requests are expected, and the factor of 3 leaves room for cells at
    // the edges. Loading everything on the way would take 1500 requests, at least ten times the
    // first screen.
    EXPECT_LT(cache.requestsMade() - before, 3 * firstScreen);
    EXPECT_TRUE(cache.cached(items.back().fileURL, QSize(80, 50)).has_value());
}

// Goes from reading a single file, through the rule for reusing a thumbnail, to the cache's
// requests and its ready signal. The files made at the start are used again in the later steps.
TEST(LibraryGallery, ThumbnailReuseAndScaledReading) {
    const QString folder = freshFolder("thumbs");
    // Asked for 300 by 100, the 3000 by 2000 picture is scaled by the larger of 300/3000 and
    // 100/2000, that is 0.1, and comes out as 300 by 200. It covers the wanted size in both
    // directions and keeps its shape.
    const QString big = QDir(folder).filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(test::plainImage(3000, 2000, Qt::darkCyan).save(big));
    // Read at the cover size, never the file's own size.
    EXPECT_EQ(ThumbnailCache::readScaled(big, QSize(300, 100)).size(), QSize(300, 200));
    const QString small = QDir(folder).filePath(QStringLiteral("small.png"));
    ASSERT_TRUE(test::plainImage(50, 40, Qt::darkCyan).save(small));
    // The 50 by 40 file is not enlarged to the 300 by 200 asked for. The flag tells the caller
    // that the result is the whole picture, so asking again for a larger size could bring nothing
    // better.
    bool whole = false;
    EXPECT_EQ(ThumbnailCache::readScaled(small, QSize(300, 200), &whole).size(), QSize(50, 40));
    EXPECT_TRUE(whole);
    // A file smaller than its cell serves every size: it is not asked for again and again.
    ThumbnailCache& cache = ThumbnailCache::shared();
    cache.request(small, QSize(300, 200));
    ASSERT_TRUE(waitFor([&] { return cache.pendingCount() == 0 && cache.cached(small, QSize(1, 1)); }));
    EXPECT_TRUE(cache.cached(small, QSize(900, 600)).has_value());
    // The name ends in .png but the content is no image. Reading it must give a null image, and
    // further down a request for it must end without a ready signal and without a cache entry.
    QFile junk(QDir(folder).filePath(QStringLiteral("junk.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    EXPECT_TRUE(ThumbnailCache::readScaled(junk.fileName(), QSize(30, 30)).isNull());

    // A thumbnail may be stretched a little before it is read again, and the side that needs more
    // stretching decides. From 300 by 200 to 480 by 320 is 1.6 times both ways and passes; 520 by
    // 320 needs 1.73 in width and fails; 300 by 400 needs 2 in height and fails although the width
    // fits.
    const struct {
        QSize have, wanted;
        bool reused;
    } cases[] = {
        {{300, 200}, {480, 320}, true}, {{300, 200}, {520, 320}, false}, {{300, 200}, {300, 400}, false}};
    for (const auto& k : cases)
        EXPECT_EQ(ThumbnailCache::goodEnough(k.have, k.wanted), k.reused) << k.wanted.width();

    // An unreadable file never arrives; a readable one does, once.
    QStringList arrived;
    // The handler writes to a local list while the cache outlives the test, so the connection has
    // to be cut before the list goes out of scope.
    auto conn = QObject::connect(&cache, &ThumbnailCache::ready, [&](const QString& p) { arrived << p; });
    cache.request(junk.fileName(), QSize(30, 30));
    cache.request(big, QSize(300, 200));
    cache.request(big, QSize(300, 200));
    // An empty queue does not prove that each signal has been delivered, so the event loop runs a
    // little longer before disconnecting. A second, unwanted ready signal for the same file would
    // then show up in the list as well.
    ASSERT_TRUE(waitFor([&] { return cache.pendingCount() == 0; }));
    spin(50);
    QObject::disconnect(conn);
    EXPECT_EQ(arrived, QStringList{big});
    // The cache holds this picture at about 300 by 200. By the reuse rule above that serves 480 by
    // 320, but not 1000 by 1000, which would need stretching by more than 3.
    EXPECT_TRUE(cache.cached(big, QSize(480, 320)).has_value());
    EXPECT_FALSE(cache.cached(big, QSize(1000, 1000)).has_value());
    EXPECT_FALSE(cache.cached(junk.fileName(), QSize(1, 1)).has_value());
}

// Reads single pixels to tell picture from background. The pictures are plain red and plain blue
// over a green base colour, so each pixel shows whether the picture reaches that spot.
TEST(LibraryGallery, VeryWidePicturesAreShownWholeOthersFillTheirCell) {
    Settings::shared().setLibLayout(QStringLiteral("medium"));
    Settings::shared().setLibPopoveerSize(QStringLiteral("small"));
    const QString folder = freshFolder("shapes");
    const QString wide = QDir(folder).filePath(QStringLiteral("wide.png"));
    const QString normal = QDir(folder).filePath(QStringLiteral("normal.png"));
    // The first picture is 8:1, its height 0.125 of its width, and the second has a height of 0.6
    // of its width. They lie on either side of the 0.33 that sets the row's height here.
    ASSERT_TRUE(test::plainImage(4000, 500, Qt::red).save(wide));
    ASSERT_TRUE(test::plainImage(1000, 600, Qt::blue).save(normal));
    const QColor base(0, 200, 0);
    Cells c;
    c.show();
    ASSERT_TRUE(waitFor([&] { return c.view.isVisible(); }));
    c.set({{wide, 4000, 500, base}, {normal, 1000, 600, base}});
    // QSize(1, 1) is met by a thumbnail of whatever size, so this waits only for the two files to
    // have arrived. The pause after it lets the view repaint with them.
    ASSERT_TRUE(waitFor([&] {
        return ThumbnailCache::shared().cached(wide, QSize(1, 1)) &&
               ThumbnailCache::shared().cached(normal, QSize(1, 1));
    }));
    spin(100);
    const QImage shot = c.view.viewport()->grab().toImage();
    // The view's rectangle for a row includes the spacing around the cell. Half the gap and half
    // the line spacing are skipped to reach the corner of the painted area, whose own size is in
    // the gallery's sizes.
    const auto cellRect = [&](int row) {
        const QRect r = c.view.visualRect(c.view.model()->index(row, 0));
        const QSize s = c.gallery.sizes[size_t(row)];
        return QRect(r.x() + GalleryDelegate::gap / 2, r.y() + c.gallery.lineSpacing / 2, s.width(),
                     s.height());
    };
    const double dpr = shot.devicePixelRatio();
    const auto at = [&](QPoint p) { return shot.pixelColor(int(p.x() * dpr), int(p.y() * dpr)); };
    // For a cell 150 wide the row would be about 50 high. The 8:1 picture shown whole takes about
    // 19 of that, which leaves some 15 above it, so a point 6 below the top shows the base colour.
    // The second picture covers its cell, so the same point, and one 6 in from the left, are blue.
    const QRect w = cellRect(0);
    const QRect n = cellRect(1);
    // The row is as high as a ratio of 0.33 asks: the 8:1 picture leaves its base colour above it.
    EXPECT_EQ(at(w.center()), QColor(Qt::red));
    EXPECT_EQ(at(QPoint(w.center().x(), w.top() + 6)), base);
    EXPECT_EQ(at(QPoint(n.center().x(), n.top() + 6)), QColor(Qt::blue));
    EXPECT_EQ(at(QPoint(n.left() + 6, n.center().y())), QColor(Qt::blue));
}

// Calls the cells' menu and press handling directly, without showing the window, so that the
// timing of the presses is under the test's control.
TEST(LibraryGallery, CellMenuAndQuickClicks) {
    const QString folder = freshFolder("clicks");
    std::vector<LibObject> items;
    for (int i = 0; i < 5; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("shot%1.png").arg(i));
        ASSERT_TRUE(test::plainImage(80, 50, Qt::gray).save(path));
        items.push_back({path, 80, 50, QColor(Qt::gray)});
    }
    Cells c;
    c.set(items);
    // Building the menu also changes the selection, so every call of this helper is a step of the
    // test and not just a query. The number in the title is the size of the selection after that
    // change.
    const auto deleteTitle = [&](int row) {
        const auto menu = c.cells->buildMenu(row);
        for (QAction* a : menu->actions())
            if (a->objectName() == QLatin1String("menuDelete")) return a->text();
        return QString();
    };
    // With one other item selected the menu's cell becomes the selection; with three it joins them.
    c.gallery.selectOnly(0);
    EXPECT_EQ(deleteTitle(2), QStringLiteral("Delete (1)"));
    EXPECT_EQ(c.gallery.selectedRows(), (std::vector<int>{2}));
    // Rows 0, 1 and 2 are selected here. The menu opened on row 4 keeps them and adds its own row,
    // hence the 4 in the title; with a single row selected before, the menu's row replaced it.
    c.gallery.selectRange(0, 2, true);
    EXPECT_EQ(deleteTitle(4), QStringLiteral("Delete (4)"));

    AppLogic::shared(); // its start-up events come before the clicks'
    // Three presses, each within 0.5 s of the one before, run the default action twice.
    // Stored before the first read of the setting in this process.
    Settings::shared().defaults().setString(QStringLiteral("libAction"), QStringLiteral("info"));
    // Stops the test if the setting was read earlier in this process with another value. Without
    // the "info" action the presses below would log a different event, and the checks would fail
    // for a misleading reason.
    ASSERT_EQ(Settings::shared().libAction(), QStringLiteral("info"));
    QStyleOptionViewItem option;
    const QModelIndex index = c.view.model()->index(1, 0);
    // The event goes straight to editorEvent() for row 1, so neither the X server nor the view
    // takes part and the position in the event does not have to match the cell on the screen.
    const auto press = [&] {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        c.cells->editorEvent(&event, c.view.model(), option, index);
    };
    // The cells' own clock starts with them, as at the app's start: one press is a single click.
    press();
    EXPECT_TRUE(lastEvent(QStringLiteral("lib:action-info")).isEmpty());
    // A fresh clock again, now stepped by hand from zero.
    c.cells = new GalleryItemView(c.gallery, c.controller);
    double now = 0;
    c.cells->clock = [&] { return now; };
    // The press at 0.0 is a single click. Those at 0.3 and 0.6 each follow the one before by 0.3 s
    // and run the action, the second of them although the first already did. The press at 1.5
    // comes 0.9 s later and counts as single again, so the action has run twice.
    for (double t : {0.0, 0.3, 0.6, 1.5}) {
        now = t;
        press();
    }
    const QVariantMap action = lastEvent(QStringLiteral("lib:action-info"));
    EXPECT_EQ(action.value(QStringLiteral("method")).toString(), QStringLiteral("dblClick"));
    EXPECT_EQ(action.value(QStringLiteral("rep")).toInt(), 2);

    // A drag hands out the file itself.
    QMimeData* mime = c.view.model()->mimeData({c.view.model()->index(3, 0)});
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->urls(), QList<QUrl>{QUrl::fromLocalFile(items[3].fileURL)});
    delete mime;
    EXPECT_FALSE(lastEvent(QStringLiteral("lib:dragout")).isEmpty());
}

// Real presses through the X server, 0.3 s apart: only two on the same cell open it.
TEST(LibraryGallery, QuickPressesOnTwoCellsSelectOnlyTwoOnOneCellOpen) {
    const QString folder = freshFolder("presses");
    std::vector<LibObject> items;
    for (int i = 0; i < 4; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("shot%1.png").arg(i));
        ASSERT_TRUE(test::plainImage(160, 100, QColor::fromHsv(i * 80, 200, 200)).save(path));
        items.push_back({path, 160, 100, QColor(Qt::gray)});
    }
    // AppLogic is created early so that events from its start cannot come after the ones the test
    // looks for with lastEvent().
    AppLogic::shared(); // its start-up events come before the presses'
    // Stored before the first read of the setting in this process.
    Settings::shared().defaults().setString(QStringLiteral("libAction"), QStringLiteral("info"));
    ASSERT_EQ(Settings::shared().libAction(), QStringLiteral("info"));
    Cells c;
    c.controller.move(200, 150);
    c.show();
    c.set(items);
    ASSERT_TRUE(waitFor(
        [&] { return c.view.isVisible() && c.view.visualRect(c.view.model()->index(1, 0)).isValid(); }));
    spin(200);
    // Returns only the arguments that move the pointer, so moves, clicks and pauses can be joined
    // into one xdotool command. The 0.3 s between presses is then kept by xdotool itself and does
    // not depend on how long new processes take to start.
    const auto at = [&](int row) {
        const QPoint p =
            c.view.viewport()->mapToGlobal(c.view.visualRect(c.view.model()->index(row, 0)).center());
        return QStringList{QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
    };
    const QStringList click{QStringLiteral("click"), QStringLiteral("1")};
    const QStringList pause{QStringLiteral("sleep"), QStringLiteral("0.3")};
    // Ctrl goes down and up within the same command, so the key cannot stay held for the next
    // case.
    const QStringList ctrlClick{QStringLiteral("keydown"), QStringLiteral("ctrl"),  QStringLiteral("click"),
                                QStringLiteral("1"),       QStringLiteral("keyup"), QStringLiteral("ctrl")};
    // xdotool runs beside the event loop, so each press is taken in as it is made.
    const auto run = [&](const QStringList& args) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), args);
        ASSERT_TRUE(waitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 10000));
        spin(200);
    };
    const QString opened = QStringLiteral("lib:action-info");

    // All three cases press twice within the 0.5 s that make a double click. On two cells the
    // second press only selects, with Ctrl it adds to the selection, and only the pair on row 2
    // opens. The positions are worked out once, when the table is built, so the view must not
    // scroll while the cases run.
    const struct {
        QStringList presses;
        std::vector<int> selected;
        bool opens;
    } cases[] = {
        {at(0) + click + pause + at(1) + click, {1}, false},
        {at(0) + click + pause + at(1) + ctrlClick, {0, 1}, false},
        {at(2) + click + pause + click, {2}, true},
    };
    for (const auto& k : cases) {
        // The case number comes from the element's address, which works because the loop variable
        // is a reference into the array; a copy would give a meaningless number.
        const int row = int(&k - cases);
        // Far apart from the presses of the case before.
        spin(700);
        // The repeat count goes on from case to case and from earlier tests, so only its growth is
        // checked. When the event has not been logged yet, the missing value reads as 0.
        const int before = lastEvent(opened).value(QStringLiteral("rep")).toInt();
        run(k.presses);
        EXPECT_EQ(c.gallery.selectedRows(), k.selected) << row;
        const QVariantMap action = lastEvent(opened);
        EXPECT_EQ(action.value(QStringLiteral("rep")).toInt() - before, k.opens ? 1 : 0) << row;
        if (k.opens) EXPECT_EQ(action.value(QStringLiteral("method")).toString(), QStringLiteral("dblClick"));
    }
}

// Follows the whole path through the popover: the files found in the folder are offered in the
// large message, indexed on a click and shown in the gallery. A file added afterwards is offered
// again, this time beside the existing pictures.
TEST(LibraryGallery, PreexistingScreenshotsAreOfferedAndIndexed) {
    const QString folder = freshFolder("preexisting");
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setDefaultFolderURL(folder);
    const char* names[] = {"SCR-20240301-aaaa.png", "SCR-20240302-bbbb.png"};
    for (const char* name : names)
        ASSERT_TRUE(test::textImage({QStringLiteral("Quarterly report")})
                        .save(QDir(folder).filePath(QLatin1String(name))));
    // An earlier test in the same process may have created the shared library already. It is then
    // pointed at this folder; otherwise a new one is made for it.
    if (ScreenLib* lib = ScreenLib::shared())
        lib->setFolder(folder);
    else
        ScreenLib::makeShared(folder);
    LibPopover::install();
    LibPopover& popover = LibPopover::shared();
    LibViewController& c = *popover.libController;
    popover.showLibraryPopover(QRect(1800, 0, 24, 24));

    // The texts printed on failure show how far the popover got, as a timeout alone would not tell
    // whether the window, the scan or the message was missing.
    ASSERT_TRUE(waitFor([&] { return c.isBigMsgOn && c.btnMessageAction->isVisible(); }, 10000))
        << "popover shown " << popover.isVisible() << ", message " << c.isBigMsgOn << " "
        << c.txMessageLabel->text().toStdString();
    EXPECT_EQ(c.txMessageLabel->text(),
              QStringLiteral("2 pre-existing screenshots found.\nDo you want to add them to the library?"));
    EXPECT_EQ(c.btnMessageAction->text(), QStringLiteral("Add Screenshots"));
    EXPECT_FALSE(c.cvGallery->isVisible());

    // The search field and the button change within the click itself, so they are checked without
    // waiting. A later check could find the run already finished.
    c.btnMessageAction->click();
    EXPECT_FALSE(c.tbSearch->isEnabled());
    EXPECT_EQ(c.btnMessageAction->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(waitFor([&] { return c.gallery->records.size() == 2 && c.cvGallery->isVisible(); }, 60000))
        << c.gallery->records.size() << " items, popover shown " << popover.isVisible() << ", message "
        << c.isBigMsgOn << " " << c.txMessageLabel->text().toStdString() << ", search '"
        << c.tbSearch->text().toStdString() << "'";
    EXPECT_TRUE(c.tbSearch->isEnabled());
    EXPECT_FALSE(c.isBigMsgOn);
    EXPECT_EQ(c.txStatus->text(), QStringLiteral("2 images"));
    const QVariantMap end = lastEvent(QStringLiteral("lib:indexEnd"));
    EXPECT_EQ(end.value(QStringLiteral("queuedFiles")).toInt(), 2);
    EXPECT_FALSE(end.value(QStringLiteral("canceled")).toBool());

    // A later screenshot found by a rescan is offered in the progress row.
    ASSERT_TRUE(waitFor([&] {
        // The run and the scan both have to be over before the third file is written. Otherwise a
        // scan still under way might pick the file up, and the rescan below would not be what
        // finds it.
        ScreenLib* lib = ScreenLib::shared();
        return !lib->indexMachine->indexInProgress && !lib->indexMachine->scanInProgress;
    }));
    ASSERT_TRUE(test::plainImage(300, 200, Qt::yellow)
                    .save(QDir(folder).filePath(QStringLiteral("SCR-20240303-cccc.png"))));
    c.rescan();
    // The gallery has pictures now, so the offer appears in the narrow progress row and leaves
    // them in view, unlike the large message for the empty library above.
    ASSERT_TRUE(waitFor([&] { return c.vProgressHolder->isVisible(); }, 10000));
    EXPECT_EQ(c.txProgressLabel->text(),
              QStringLiteral("1 new image found. Do you want\nto add it to the library?"));
    EXPECT_EQ(c.btnProgressAction->text(), QStringLiteral("Add Files"));
    c.btnProgressAction->click();
    ASSERT_TRUE(waitFor([&] { return c.gallery->records.size() == 3 && c.cvGallery->isVisible(); }, 60000));
    popover.closePopover();
}

// Checks which areas of the window show for given combinations of state, then the texts during an
// indexing run. The state is written directly into the objects, so no real run is needed for the
// combinations.
TEST(LibraryGallery, AreasFollowTheLibraryState) {
    const QString folder = freshFolder("states");
    Settings& settings = Settings::shared();
    settings.setLibEnabled(true);
    settings.setDefaultFolderURL(folder);
    ASSERT_TRUE(
        test::plainImage(300, 200, Qt::cyan).save(QDir(folder).filePath(QStringLiteral("SCR-1.png"))));
    ScreenLib& lib = ScreenLib::makeShared(folder);
    lib.load();
    ASSERT_TRUE(waitFor([&] { return lib.loaded.load(); }));
    // The file is in the library when this call returns, which is why the count can be checked on
    // the next line without a wait.
    lib.indexMachine->indexFile(QDir(folder).filePath(QStringLiteral("SCR-1.png")), {});
    ASSERT_EQ(LibViewController::libraryCount(), 1);
    LibViewController c;
    c.show();
    ASSERT_TRUE(waitFor([&] { return !c.isLoading && c.gallery->records.size() == 1; }));
    // The loop below sets the index machine's fields by hand. A scan that is still running could
    // change them between the assignment and the check.
    ASSERT_TRUE(waitFor([&] { return !lib.indexMachine->scanInProgress; }));

    // The rows follow these rules. The gallery needs the library enabled, not loading and without
    // a large message. The search needs it enabled, not loading and not indexing. The spinner
    // shows while an enabled library loads. The message follows its flag even when the library is
    // off. The progress row needs an enabled library with queued files and no run going on: three
    // queued files show it, but not once indexing has begun.
    const struct {
        bool enabled, loading, bigMessage, indexing;
        int queued;
        bool gallery, search, spinner, message, progress;
    } cases[] = {
        {false, false, false, false, 0, false, false, false, false, false},
        {false, false, true, false, 0, false, false, false, true, false},
        {true, false, false, false, 0, true, true, false, false, false},
        {true, false, false, false, 3, true, true, false, false, true},
        {true, false, false, true, 3, true, false, false, false, false},
        {true, true, false, false, 3, false, false, true, false, true},
        {true, true, false, true, 0, false, false, true, false, false},
        {true, false, true, false, 2, false, true, false, true, true},
        {true, true, true, false, 0, false, false, true, true, false},
        {true, false, true, true, 2, false, false, false, true, false},
    };
    for (const auto& k : cases) {
        settings.setLibEnabled(k.enabled);
        c.isLoading = k.loading;
        c.isBigMsgOn = k.bigMessage;
        lib.indexMachine->indexInitiated = k.indexing;
        lib.indexMachine->queuedFiles = k.queued;
        c.updateVisibility();
        const int row = int(&k - cases);
        EXPECT_EQ(c.cvGallery->isVisible(), k.gallery) << row;
        EXPECT_EQ(c.vSearchHolder->isVisible(), k.search) << row;
        EXPECT_EQ(c.vSpinnerHolder->isVisible(), k.spinner) << row;
        EXPECT_EQ(c.vMessageHolder->isVisible(), k.message) << row;
        EXPECT_EQ(c.vProgressHolder->isVisible(), k.progress) << row;
    }
    // The index machine belongs to the shared library, which outlives this test, so its fields go
    // back to rest. The texts below are also checked from this idle state.
    lib.indexMachine->indexInitiated = false;
    lib.indexMachine->queuedFiles = 0;
    settings.setLibEnabled(true);
    c.isLoading = false;

    // Progress of a run: after Stop nothing moves until the run reports its end.
    c.updateIndexing(1, 4, QStringLiteral("20s"), false);
    EXPECT_EQ(c.txProgressLabel->text(), QStringLiteral("Indexing: 1 of 4"));
    EXPECT_EQ(c.txMessageLabel->text(), QStringLiteral("\n\nIndexing: 1 of 4\n20s left"));
    // After this call the progress texts are frozen: the report of 2 of 4 that follows is ignored.
    // Only the report with a total of 0 ends the state and brings the search back.
    c.showIndexingFinishing();
    EXPECT_EQ(c.txProgressLabel->text(), QStringLiteral("Finishing indexing"));
    c.updateIndexing(2, 4, QStringLiteral("10s"), true);
    EXPECT_EQ(c.txProgressLabel->text(), QStringLiteral("Finishing indexing"));
    // The records are emptied by hand so that the one record found afterwards can only have come
    // from the library, reloaded by the final report.
    c.gallery->records.clear();
    c.updateIndexing(2, 0, QString(), true);
    EXPECT_EQ(c.gallery->records.size(), 1u);
    EXPECT_TRUE(c.tbSearch->isEnabled());
    EXPECT_EQ(c.txStatus->text(), QStringLiteral("1 image"));
    // With no selection to describe, the status line falls back to the number of images.
    c.updateSelectionStatus(std::nullopt);
    EXPECT_EQ(c.txStatus->text(), QStringLiteral("1 image"));
}

// Moves the real pointer over the toolbar, since the tooltip depends on enter and leave events
// from the X server.
TEST(LibraryGallery, ToolbarTooltipWaitsOnceThenFollowsThePointer) {
    LibViewController c;
    c.move(100, 100);
    c.show();
    ASSERT_TRUE(waitFor([&] { return c.isVisible() && c.toolbarActions->isVisible(); }));
    spin(100);
    const auto& buttons = c.toolbarActions->buttons();
    ASSERT_GE(buttons.size(), 3u);
    // execute() blocks until xdotool has finished. That is enough here, because only the pointer's
    // final position matters and the resulting events are handled in the waitFor() that follows
    // each call.
    const auto pointAt = [](QWidget* w) {
        const QPoint p = w->mapToGlobal(w->rect().center());
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
    };
    pointAt(buttons[1]);
    ASSERT_TRUE(waitFor([&] { return c.boxTooltip->isVisible(); }, 2000));
    EXPECT_EQ(c.txTooltip->text(), QStringLiteral("Capture Screen"));
    // The next item's tooltip comes at once.
    pointAt(buttons[2]);
    ASSERT_TRUE(waitFor([&] { return c.txTooltip->text() == QLatin1String("Area Capture"); }, 2000));
    EXPECT_TRUE(c.boxTooltip->isVisible());
    // Leaving the toolbar hides it.
    const QPoint below = c.mapToGlobal(QPoint(c.width() / 2, c.height() - 20));
    // The target is still inside the window, 20 above its lower edge, so the tooltip has to go
    // because the pointer left the toolbar and not because it left the window.
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(below.x()), QString::number(below.y())});
    EXPECT_TRUE(waitFor([&] { return !c.boxTooltip->isVisible(); }, 2000));
    // Titles without a global hotkey never show one.
    c.showTooltip(QStringLiteral("Load From Clipboard "));
    EXPECT_EQ(c.txTooltipHotkey->text(), QString());
}

// Starts small with two cells per row, switches the size and the layout, and ends small again. The
// settings are stored before the window is made, so its first size already follows them.
TEST(LibraryGallery, LargerWindowAndLayoutPicker) {
    Settings& settings = Settings::shared();
    settings.setLibLayout(QStringLiteral("medium"));
    settings.setLibPopoveerSize(QStringLiteral("small"));
    Cells c;
    c.set({{QStringLiteral("/none/a.png"), 100, 100, Qt::gray},
           {QStringLiteral("/none/b.png"), 100, 100, Qt::gray},
           {QStringLiteral("/none/c.png"), 100, 100, Qt::gray}});
    c.show();
    ASSERT_TRUE(waitFor([&] { return c.controller.isVisible(); }));
    EXPECT_EQ(c.controller.size(), QSize(380, 580));
    EXPECT_EQ(c.gallery.itemsPerRow, 2);

    // The size toggle: wide, as tall as the screen allows, and three per row.
    c.controller.btnPopoverSize->click();
    EXPECT_EQ(settings.libPopoveerSize(), QStringLiteral("medium"));
    // The height leaves 100 of the available screen free but never drops below the small window's
    // 580: 1000 available gives 900, while 600 would give 500 and so stays at 580.
    const int available = c.controller.screen()->availableGeometry().height() - 100;
    EXPECT_EQ(c.controller.size(), QSize(560, std::max(available, 580)));
    EXPECT_TRUE(waitFor([&] { return c.gallery.itemsPerRow == 3; }));

    // A window opened small while the setting says "medium" grows as it appears.
    c.controller.hide();
    // The window is forced to the small size while hidden, so the check after show() proves that
    // appearing alone applies the stored size. No wait is allowed for, as the width has to be
    // right at once.
    c.controller.setFixedSize(380, 580);
    c.controller.show();
    EXPECT_EQ(c.controller.width(), 560);
    EXPECT_TRUE(c.controller.btnPopoverSize->isChecked());

    // The layout picker: by the first letter of the item's title.
    const struct {
        int index;
        const char* layout;
        int perRow;
    } cases[] = {{0, "list", 1}, {1, "square80", 6}, {3, "large", 2}, {2, "medium", 3}};
    // At the width of 560 the four layouts give 1, 6, 2 and 3 cells per row. "medium" comes last
    // in the table, so it is the layout left in the settings.
    for (const auto& k : cases) {
        c.controller.selectLayout(k.index);
        EXPECT_EQ(settings.libLayout(), QLatin1String(k.layout));
        EXPECT_EQ(c.gallery.itemsPerRow, k.perRow) << k.layout;
    }
    c.controller.btnPopoverSize->click();
    EXPECT_EQ(settings.libPopoveerSize(), QStringLiteral("small"));
    EXPECT_EQ(c.controller.size(), QSize(380, 580));
}

// A result of 10,000 shots, in every layout and size the settings offer: the scroll bar has its
// final length as soon as the gallery takes the result, and every cell, the last ones included,
// sits where a list view placing them one by one would put it.
TEST(LibraryGallery, LongResultIsPlacedWholeAtOnce) {
    const std::vector<LibObject> items = manyItems(10000);
    Cells c;
    c.show();
    ASSERT_TRUE(waitFor([&] { return c.view.isVisible(); }));
    const struct {
        const char* layout;
        const char* size;
    } cases[] = {{"medium", "small"}, {"medium", "medium"},  {"large", "small"},
                 {"large", "medium"}, {"square80", "small"}, {"list", "medium"}};
    for (const auto& k : cases) {
        const std::string name = std::string(k.layout) + "/" + k.size;
        setLayout(c, k.layout, k.size);
        // Each case begins with an empty gallery, so the length and position left by the case
        // before cannot be mistaken for a correct layout of the new result.
        c.gallery.records.clear();
        c.gallery.relayout();
        c.gallery.reload();
        spin(50);
        c.set(items);
        QScrollBar* bar = c.view.verticalScrollBar();
        // These two values are read before the event loop runs again. If the view placed its cells
        // in batches, the bar's range would still grow during the pause below and the comparison
        // would fail.
        const int atOnce = bar->maximum();
        const QRect lastAtOnce = c.view.visualRect(c.view.model()->index(9999, 0));
        spin(300);
        EXPECT_EQ(bar->maximum(), atOnce) << name;
        EXPECT_EQ(c.view.visualRect(c.view.model()->index(9999, 0)), lastAtOnce) << name;

        // The same cells in a plain list view, laid out in one pass.
        QListView list;
        // The comparison view shares the model but gets no gallery delegate, so the cell sizes
        // reach it through the model. Flow, wrapping, scroll bars and frame are set by hand
        // because each of them affects where a row breaks.
        list.setModel(c.view.model());
        list.setFlow(QListView::LeftToRight);
        list.setWrapping(true);
        list.setFrameShape(QFrame::NoFrame);
        list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // It has the same size as the gallery and stands 600 to its right, so that the two do not
        // overlap. Rows break according to the viewport's width, hence the wait for equal widths
        // before the layout is forced.
        list.setGeometry(QRect(c.view.mapToGlobal(QPoint(0, 0)) + QPoint(600, 0), c.view.size()));
        list.show();
        ASSERT_TRUE(waitFor([&] { return list.viewport()->width() == c.view.viewport()->width(); })) << name;
        list.doItemsLayout();
        EXPECT_EQ(bar->maximum(), list.verticalScrollBar()->maximum()) << name;
        // Every differing row is counted, but only the first three are reported one by one, so a
        // general shift does not produce 10,000 messages.
        int differ = 0;
        for (int row = 0; row < 10000; ++row) {
            const QModelIndex index = c.view.model()->index(row, 0);
            if (c.view.visualRect(index) != list.visualRect(index) && ++differ < 4)
                ADD_FAILURE() << name << " row " << row;
        }
        EXPECT_EQ(differ, 0) << name;
        // The model belongs to the gallery and is used again by the next case, so the temporary
        // view lets go of it first.
        list.setModel(nullptr);
    }
}

// End in a long result that has just arrived shows its last cells; clicks there pick them.
TEST(LibraryGallery, EndOfAFreshLongResultThroughTheWindow) {
    // Row 9998 gets a colour outside the usual series, so the pixel check further down proves that
    // this very row is drawn there and not a neighbour.
    std::vector<LibObject> items = manyItems(10000);
    items[9998].baseColor = QColor(250, 0, 250);
    Cells c;
    c.controller.move(200, 60);
    c.show();
    ASSERT_TRUE(waitFor([&] { return c.view.isVisible(); }));
    setLayout(c, "medium", "small");
    // Keys from xdotool go to the window that has the focus, so the test waits until this one is
    // active before sending any.
    c.controller.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &c.controller; }));
    // End is pressed without letting the view settle after the new result. The last row has to be
    // selected and scrolled into sight even so.
    c.set(items);
    c.view.setFocus();
    xdotool({QStringLiteral("key"), QStringLiteral("End")});
    ASSERT_TRUE(waitFor([&] { return c.gallery.selectedRows() == std::vector<int>{9999}; }));
    const QModelIndex last = c.view.model()->index(9999, 0);
    EXPECT_TRUE(waitFor([&] { return c.view.viewport()->rect().contains(c.view.visualRect(last)); }, 3000))
        << "scrolled to " << c.view.verticalScrollBar()->value() << " of "
        << c.view.verticalScrollBar()->maximum();
    spin(100);
    EXPECT_EQ(seenAt(c.view, 9998).rgb(), QColor(250, 0, 250).rgb());
    clickAt(c.view, 9998);
    EXPECT_TRUE(waitFor([&] { return c.gallery.selectedRows() == std::vector<int>{9998}; }));
    clickAt(c.view, 9999);
    EXPECT_TRUE(waitFor([&] { return c.gallery.selectedRows() == std::vector<int>{9999}; }));
    EXPECT_EQ(c.controller.txStatus->text(), QStringLiteral("1 image selected"));

    // The menu of a cell there is about that cell.
    const QPoint p =
        c.view.viewport()->mapToGlobal(c.view.visualRect(c.view.model()->index(9997, 0)).center());
    // Button 3 opens the context menu on row 9997 while row 9999 is selected. As only one other
    // row was selected, the menu's row takes its place and the title counts 1.
    xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
             QStringLiteral("click"), QStringLiteral("3")});
    ASSERT_TRUE(waitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    QStringList titles;
    for (QAction* a : qobject_cast<QMenu*>(QApplication::activePopupWidget())->actions())
        titles << a->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("Delete (1)"))) << titles.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(c.gallery.selectedRows(), std::vector<int>{9997});
    // The menu holds the keyboard while it is open, so it has to be gone before Page Up can reach
    // the gallery.
    xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));

    // Page Up moves a screenful up, to a cell in sight.
    c.view.setFocus();
    // Adding the scroll value turns a position in the viewport into one in the whole list, so
    // positions from before and after scrolling can be compared: 300 in the viewport at a scroll
    // value of 50000 is 50300 in the list.
    const int before =
        c.view.visualRect(c.view.model()->index(9997, 0)).center().y() + c.view.verticalScrollBar()->value();
    xdotool({QStringLiteral("key"), QStringLiteral("Page_Up")});
    ASSERT_TRUE(waitFor([&] {
        const auto rows = c.gallery.selectedRows();
        return rows.size() == 1 && rows[0] < 9990;
    }));
    const QModelIndex up = c.view.model()->index(c.gallery.selectedRows()[0], 0);
    EXPECT_TRUE(waitFor([&] { return c.view.viewport()->rect().contains(c.view.visualRect(up)); }));
    // Rows differ in height, so the distance moved is only bounded: more than half a viewport, and
    // at most one viewport plus 400 for tall cells.
    const int moved = before - (c.view.visualRect(up).center().y() + c.view.verticalScrollBar()->value());
    EXPECT_GT(moved, c.view.viewport()->height() / 2);
    EXPECT_LT(moved, c.view.viewport()->height() + 400);
    // Shift with Page Down takes every cell from there to a screenful further, in order.
    const int from = up.row();
    xdotool({QStringLiteral("key"), QStringLiteral("shift+Page_Down")});
    ASSERT_TRUE(waitFor([&] { return c.gallery.selectedRows().size() > 2; }));
    // The rows come in ascending order, and a range without holes has as many members as its ends
    // span: from 9980 to 9991 that is 12.
    const std::vector<int> range = c.gallery.selectedRows();
    EXPECT_EQ(range.front(), from);
    EXPECT_EQ(range.back() - range.front() + 1, int(range.size()));
}

// A band drawn from the empty space beside the last row takes the cells it touches.
TEST(LibraryGallery, ABandDrawnFromTheEmptySpaceSelectsTheCellsItTouches) {
    Cells c;
    c.controller.move(200, 60);
    c.show();
    ASSERT_TRUE(waitFor([&] { return c.view.isVisible(); }));
    setLayout(c, "square80", "small");
    // At four per row the ten cells form rows 0 to 3, 4 to 7, and 8 and 9. The band starts to the
    // right of cell 9 and ends in the middle of cell 5, so it touches 9 in the last row and 5, 6
    // and 7 in the one above, but neither 8 nor 4.
    c.set(manyItems(10));
    ASSERT_EQ(c.gallery.itemsPerRow, 4);
    c.controller.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &c.controller; }));
    spin(100);
    const QRect row2 = c.view.visualRect(c.view.model()->index(9, 0));
    const QPoint from =
        c.view.viewport()->mapToGlobal(QPoint(c.view.viewport()->width() - 20, row2.center().y()));
    // The press must not fall on a cell, as it would then start with that cell instead of opening
    // a band.
    ASSERT_FALSE(c.view.indexAt(c.view.viewport()->mapFromGlobal(from)).isValid());
    const QPoint to = c.view.viewport()->mapToGlobal(c.view.visualRect(c.view.model()->index(5, 0)).center());
    QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                     QStringLiteral("mousedown"), QStringLiteral("1")};
    // The pointer goes in eight steps with pauses, so the view sees a continuous drag. The last
    // step, 8/8, lands exactly on the target.
    for (int i = 1; i <= 8; ++i) {
        const QPoint p = from + (to - from) * i / 8;
        args << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
             << QString::number(p.x()) << QString::number(p.y());
    }
    args << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mouseup")
         << QStringLiteral("1");
    xdotool(args);
    EXPECT_TRUE(waitFor([&] {
        return c.gallery.selectedRows() == std::vector<int>{5, 6, 7, 9};
    })) << c.gallery.selectedRows().size();
}

// A cell dragged from the end of a long result into another application hands it the file.
TEST(LibraryGallery, DragOutFromTheEndOfALongResult) {
    Cells c;
    c.controller.move(200, 60);
    c.show();
    ASSERT_TRUE(waitFor([&] { return c.view.isVisible(); }));
    setLayout(c, "medium", "small");
    const std::vector<LibObject> items = manyItems(10000);
    c.set(items);
    c.view.verticalScrollBar()->setValue(c.view.verticalScrollBar()->maximum());
    c.controller.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &c.controller; }));
    spin(200);
    // The drop target is a process of its own, so the drag really crosses from one application to
    // another.
    QProcess target;
    target.start(
        QStringLiteral(GLIMRA_BINARY_DIR "/tests/glimra-test-drop-target"),
        {QStringLiteral("1100"), QStringLiteral("300"), QStringLiteral("400"), QStringLiteral("300")});
    QString out;
    // The pointer must not start before the target reports that it is ready. Output may arrive in
    // pieces, so it is collected in one string and searched as a whole.
    ASSERT_TRUE(waitFor([&] {
        out += QString::fromLocal8Bit(target.readAllStandardOutput());
        return out.contains(QLatin1String("ready"));
    }));
    const QPoint from =
        c.view.viewport()->mapToGlobal(c.view.visualRect(c.view.model()->index(9999, 0)).center());
    // This is the middle of a 400 by 300 rectangle at (1100, 300), the numbers passed to the
    // target.
    const QPoint to(1300, 450);
    QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                     QStringLiteral("sleep"),     QStringLiteral("0.3"),     QStringLiteral("mousedown"),
                     QStringLiteral("1")};
    for (int i = 1; i <= 12; ++i) {
        const QPoint p = from + (to - from) * i / 12;
        args << QStringLiteral("sleep") << QStringLiteral("0.08") << QStringLiteral("mousemove")
             << QString::number(p.x()) << QString::number(p.y());
    }
    // After the path there is a rest, one more small move and another rest before the button is
    // released, which gives the target time to take in the drag before the drop.
    args << QStringLiteral("sleep") << QStringLiteral("0.4") << QStringLiteral("mousemove")
         << QString::number(to.x() + 3) << QString::number(to.y() + 3) << QStringLiteral("sleep")
         << QStringLiteral("0.4") << QStringLiteral("mouseup") << QStringLiteral("1");
    QProcess pointer;
    // xdotool is only started here and not waited for. The end of the test is the target's "done",
    // and this process has to keep handling events during the drag to serve the data.
    pointer.start(QStringLiteral("xdotool"), args);
    ASSERT_TRUE(waitFor(
        [&] {
            out += QString::fromLocal8Bit(target.readAllStandardOutput());
            return out.contains(QLatin1String("done"));
        },
        15000))
        << out.toStdString();
    // Both processes get a chance to end by themselves, since destroying a QProcess that is still
    // running kills it.
    pointer.waitForFinished(3000);
    target.waitForFinished(3000);
    EXPECT_TRUE(out.contains(QStringLiteral("url ") + items.back().fileURL)) << out.toStdString();
    EXPECT_FALSE(lastEvent(QStringLiteral("lib:dragout")).isEmpty());
}

// A new result of the same shots keeps the place the user scrolled to, deep in the list; a short
// result under a view scrolled far down is shown from its start and takes clicks.
TEST(LibraryGallery, ScrolledViewKeepsItsPlaceAndAShortResultShows) {
    const std::vector<LibObject> items = manyItems(10000);
    Cells c;
    c.controller.move(200, 60);
    c.show();
    ASSERT_TRUE(waitFor([&] { return c.view.isVisible(); }));
    setLayout(c, "medium", "small");
    c.set(items);
    QScrollBar* bar = c.view.verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return c.view.visualRect(c.view.model()->index(9999, 0)).isValid(); }));
    spin(100);
    // Three quarters down is far from both ends, so a view that jumped to the start or was held at
    // the end would be noticed.
    bar->setValue(bar->maximum() * 3 / 4);
    spin(50);
    const int deep = bar->value();
    // A point a third of the way across and 4 below the top edge lies in the first column. The
    // assertion on the row also covers a miss, for which indexAt() gives row -1.
    const QPoint top(c.view.viewport()->width() / 3, 4);
    const int topRow = c.view.indexAt(top).row();
    ASSERT_GT(topRow, 5000);
    c.set(items);
    spin(300);
    EXPECT_EQ(bar->value(), deep);
    EXPECT_EQ(c.view.indexAt(top).row(), topRow);

    // The view is left at the very end of 10,000 rows, so the old scroll value lies far beyond the
    // three cells that replace them. Both the range and the value have to return to 0.
    bar->setValue(bar->maximum());
    spin(50);
    std::vector<LibObject> few;
    for (int i = 0; i < 3; ++i)
        few.push_back(
            {QStringLiteral("/none/few-%1.png").arg(i), 1600, 1000, QColor::fromHsv(i * 120, 255, 230)});
    c.set(few);
    ASSERT_TRUE(waitFor([&] { return bar->maximum() == 0 && bar->value() == 0; }))
        << bar->value() << " of " << bar->maximum();
    spin(100);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(c.view.viewport()->rect().contains(c.view.visualRect(c.view.model()->index(i, 0)))) << i;
        // The colours are compared through rgb() because the base colour was made from HSV.
        // QColor's own comparison also looks at the colour model and would call equal colours
        // different.
        EXPECT_EQ(seenAt(c.view, i).rgb(), few[size_t(i)].baseColor.rgb()) << i;
    }
    c.controller.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &c.controller; }));
    clickAt(c.view, 2);
    EXPECT_TRUE(waitFor([&] { return c.gallery.selectedRows() == std::vector<int>{2}; }));
}
