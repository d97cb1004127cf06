// The editor window as a user meets it: an image opened into the canvas, then Save and Copy
// from the main menu.
#include "ui/ViewController.h"

#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "canvas/Framer.h"
#include "canvas/Ruler.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "output/ImageSaver.h"
#include "platform/Xattr.h"
#include "ui/MainWindowController.h"

#include "support/TestUtil.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Looks one level below the menu bar, so each top-level entry must own a menu and items in
// submenus are not found. The whole text is compared: a title that carries its shortcut after a
// tab must be asked for with it, as in "Copy Image\tCtrl+C". Returns null when nothing matches.
QAction* menuAction(QMainWindow& window, const QString& title) {
    for (QAction* top : window.menuBar()->actions())
        for (QAction* action : top->menu()->actions())
            if (action->text() == title) return action;
    return nullptr;
}

// Blue with a yellow top-left quarter covering x 0 to 159 and y 0 to 99. The two colours meet at
// the exact centre (160, 100), and since only one quarter differs, a flipped, rotated or shifted
// picture fails the pixel checks.
QImage knownPicture() {
    QImage image(320, 200, QImage::Format_ARGB32);
    image.fill(QColor(20, 120, 220));
    QPainter p(&image);
    p.fillRect(0, 0, 160, 100, QColor(240, 200, 10));
    return image;
}

} // namespace

TEST(ViewController, OpenedImageShowsAndSaveAndCopyFromTheMenuWork) {
    MainWindowController window;
    auto* controller = new ViewController(window);
    AppLogic::shared().winMain = &window;
    window.resize(900, 700);

    const QString source = test::sandbox() + QStringLiteral("/picture.png");
    ASSERT_TRUE(knownPicture().save(source));
    ASSERT_TRUE(AppLogic::shared().openImage(source));
    AppLogic::shared().showMainWindow();
    // The window comes up asynchronously, so this polls until it is visible and the resize to 900
    // x 700 has reached the canvas. Pixel positions read earlier would belong to another layout.
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && controller->shotView()->width() > 400; }));
    test::spin(100);
    EXPECT_EQ(Framer::shared().crop.width, 320);
    EXPECT_EQ(Framer::shared().crop.height, 200);

    // The canvas shows the picture at one image pixel per pixel, centred, upright.
    const QImage shown = controller->shotView()->grab().toImage();
    // The picture's centre (160, 100) should land here. 40 pixels down and right is then picture
    // pixel (200, 140), which is blue, and 40 up and left is (120, 60), which is yellow; upside
    // down, the second would be blue.
    const QPoint centre(shown.width() / 2, shown.height() / 2);
    EXPECT_EQ(QColor(shown.pixel(centre + QPoint(40, 40))), QColor(20, 120, 220));
    EXPECT_EQ(QColor(shown.pixel(centre - QPoint(40, 40))), QColor(240, 200, 10));

    // A screenshot opened from a file saves back through Save As; a capture goes to the folder.
    ASSERT_TRUE(AppLogic::shared().loadImage(knownPicture(), false));
    // With no file behind the picture, the Save below takes the folder route instead of returning
    // to picture.png.
    EXPECT_TRUE(AppLogic::shared().openedURL.isEmpty());
    const QString folder = test::sandbox() + QStringLiteral("/shots");
    // Creates missing parents too, and succeeds when the folder is already there.
    QDir().mkpath(folder);
    Settings::shared().setDefaultFolderURL(folder);
    QAction* save = menuAction(window, QStringLiteral("Save"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    save->trigger();
    QStringList files;
    // Polls because the file may appear after trigger() returns. The first name listed is taken as
    // the saved file, which holds only if the folder had no files before the save.
    ASSERT_TRUE(test::waitFor([&] {
        files = QDir(folder).entryList(QDir::Files);
        return !files.isEmpty();
    }));
    const QString saved = folder + QLatin1Char('/') + files.first();
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("SCR-"))) << files.first().toStdString();
    // Only the presence of the mark is checked, not its value.
    EXPECT_TRUE(Xattr::get(saved, QString::fromLatin1(ImageSaver::markAttribute)).has_value());
    // QImage equality also compares the pixel format, and the reader picks its own, so the loaded
    // image is converted to the format of knownPicture() first. The match is exact, so any loss in
    // saving would fail here.
    EXPECT_EQ(QImage(saved).convertToFormat(QImage::Format_ARGB32), knownPicture());

    QAction* copy = menuAction(window, QStringLiteral("Copy Image\tCtrl+C"));
    ASSERT_NE(copy, nullptr);
    // An image an earlier test copied must not pass for this one.
    QGuiApplication::clipboard()->clear();
    ASSERT_TRUE(test::waitFor(
        [] { return !QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/png")); }));
    // The wait above has seen the clipboard without a PNG, so one that turns up from here on comes
    // from this action.
    copy->trigger();
    ASSERT_TRUE(test::waitFor([] {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        return mime && mime->hasFormat(QStringLiteral("image/png"));
    }));
    const QImage copied =
        QImage::fromData(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), "PNG");
    EXPECT_EQ(copied.convertToFormat(QImage::Format_ARGB32), knownPicture());
    // The window is a local while the shared AppLogic is used by the next tests too, so the
    // pointer is cleared before the window is destroyed.
    AppLogic::shared().winMain = nullptr;
}

// Draws with synthetic mouse events, saves, and reads the pixels back from the file, so the path
// from input through the object list to the written image is covered. Undo and Redo come after the
// save, which must therefore leave the undo history usable.
TEST(ViewController, ADrawnRectangleIsInTheSavedImageAndUndoRemovesIt) {
    MainWindowController window;
    auto* controller = new ViewController(window);
    AppLogic::shared().winMain = &window;
    window.resize(900, 700);
    QImage white(400, 300, QImage::Format_ARGB32);
    white.fill(Qt::white);
    ASSERT_TRUE(AppLogic::shared().loadImage(white, false));
    AppLogic::shared().showMainWindow();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && controller->shotView()->width() > 400; }));
    test::spin(100);
    ShotView* view = controller->shotView();

    // Image pixel (ix, iy), y down from the top, as a widget position at zoom 1.
    const Framer& f = Framer::shared();
    // The offsets and sample points below are worked out for one widget pixel per image pixel.
    ASSERT_EQ(f.zoom.get(), 1.0);
    // The framer counts y up from the bottom and widgets count it down from the top, so y is
    // flipped twice. For iy = 80 in this 300 pixel high image at zoom 1, py is 220 + by, and the
    // widget y is the view height minus that.
    auto at = [&](double ix, double iy) {
        const double py = (300 - iy) * f.zoom.get() + f.by.get();
        return QPointF(ix * f.zoom.get() + f.bx.get(), view->height() - py);
    };
    auto mouse = [&](QEvent::Type type, QPointF p, Qt::MouseButtons buttons) {
        // Qt separates the button that caused an event from the buttons held during it: a move is
        // caused by none but still reports the left one held, and a release names the left one but
        // holds none.
        QMouseEvent e(type, p, view->mapToGlobal(p),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        // sendEvent delivers before it returns, so the event can live on the stack and the object
        // list can be checked right after the release.
        QCoreApplication::sendEvent(view, &e);
    };
    // Set before the press, which reads it to decide what kind of object the drag creates.
    ObjectHandlers::shared().createOnClick = QStringLiteral("ObjRectangle");
    mouse(QEvent::MouseButtonPress, at(100, 80), Qt::LeftButton);
    // Steps of 20 across and 10 down: the tenth move reaches (300, 180), the same point as the
    // release.
    for (int i = 1; i <= 10; ++i)
        mouse(QEvent::MouseMove, at(100 + 20 * i, 80 + 10 * i), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at(300, 180), Qt::NoButton);
    // The count is absolute, so the list has to be empty when the drag starts.
    ASSERT_EQ(ObjectHandlers::shared().objects.size(), 1u);
    EXPECT_TRUE(Undo::shared().canUndo());

    const QString folder = test::sandbox() + QStringLiteral("/shots");
    QDir().mkpath(folder);
    Settings::shared().setDefaultFolderURL(folder);
    menuAction(window, QStringLiteral("Save"))->trigger();
    QStringList files;
    ASSERT_TRUE(test::waitFor([&] {
        files = QDir(folder).entryList(QDir::Files);
        return !files.isEmpty();
    }));
    const QImage saved =
        QImage(folder + QLatin1Char('/') + files.first()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(saved.size(), QSize(400, 300));
    // The stroke runs along the drawn rectangle's edges; inside and outside stay white.
    const QColor stroke = QColor::fromString(Settings::shared().defaultColor());
    // Each channel may differ by up to 39. White itself would pass if all three channels of the
    // default colour were above 215, so the edge checks mean something only for a colour with at
    // least one channel at 215 or below.
    auto near = [&](QColor c) {
        return std::abs(c.red() - stroke.red()) < 40 && std::abs(c.green() - stroke.green()) < 40 &&
               std::abs(c.blue() - stroke.blue()) < 40;
    };
    // Anti-aliasing blends the stroke's outer pixels: look a few pixels either side of each edge.
    auto strokeNear = [&](int x, int y, bool vertical) {
        // Samples seven pixels across the edge, not along it: for the vertical edge at x = 100 it
        // reads x 97 to 103 on one row, and for a horizontal edge it varies y instead.
        for (int d = -3; d <= 3; ++d)
            if (near(saved.pixelColor(vertical ? x + d : x, vertical ? y : y + d))) return true;
        return false;
    };
    // One sample at the middle of each edge: x = 200 is halfway from 100 to 300, and y = 130
    // halfway from 80 to 180.
    EXPECT_TRUE(strokeNear(200, 80, false));
    EXPECT_TRUE(strokeNear(200, 180, false));
    EXPECT_TRUE(strokeNear(100, 130, true));
    EXPECT_TRUE(strokeNear(300, 130, true));
    // The rectangle's centre: white here shows that it is outlined, not filled.
    EXPECT_EQ(saved.pixelColor(200, 130), QColor(Qt::white));
    EXPECT_EQ(saved.pixelColor(20, 20), QColor(Qt::white));

    menuAction(window, QStringLiteral("Undo"))->trigger();
    EXPECT_TRUE(ObjectHandlers::shared().objects.empty());
    menuAction(window, QStringLiteral("Redo"))->trigger();
    EXPECT_EQ(ObjectHandlers::shared().objects.size(), 1u);
    AppLogic::shared().winMain = nullptr;
}

namespace {

// Walks the whole list and keeps the last match, not the first. With no match it returns an empty
// map, whose values read as empty strings, so a caller's comparison fails without a crash.
QVariantMap lastEvent(const QString& type) {
    QVariantMap last;
    for (const QVariant& e : Telemetry::shared().events())
        if (e.toMap().value(QStringLiteral("type")).toString() == type) last = e.toMap();
    return last;
}

// Goes straight to the widget, so the result does not depend on which widget has the keyboard
// focus, and has been handled by the time this returns.
void sendKey(QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent e(type, key, mods, text);
    QCoreApplication::sendEvent(to, &e);
}

// button is the one that caused the event and held is the set still down after it: a drag passes
// NoButton and LeftButton for its moves, then LeftButton and NoButton for the release.
void sendMouse(QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(at), QPointF(to->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &e);
}

} // namespace

// Changes the zoom by three routes in turn and, after each, checks both the framer and the method
// named in the latest "zoom" event. The order matters: the menu goes from 1 to 2, the key returns
// to 1, and the marquee's coordinates rely on that 1.
TEST(ViewController, ZoomFromTheViewMenuTheZoomKeysAndTheMarquee) {
    MainWindowController window;
    auto* controller = new ViewController(window);
    AppLogic::shared().winMain = &window;
    window.resize(900, 700);
    ASSERT_TRUE(AppLogic::shared().loadImage(knownPicture(), false));
    AppLogic::shared().showMainWindow();
    ShotView* view = controller->shotView();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && view->width() > 400; }));
    test::spin(100);
    Framer& f = Framer::shared();
    ASSERT_DOUBLE_EQ(f.zoom.get(), 1);

    QAction* in = menuAction(window, QStringLiteral("Zoom In"));
    ASSERT_NE(in, nullptr);
    in->trigger();
    EXPECT_DOUBLE_EQ(f.zoom.get(), 2);
    EXPECT_EQ(lastEvent(QStringLiteral("zoom")).value(QStringLiteral("method")).toString(),
              QStringLiteral("menu:ZoomIn"));

    // Shift+0 (")" on this layout) is the 100 % key.
    sendKey(view, QEvent::KeyPress, Qt::Key_ParenRight, Qt::ShiftModifier, QStringLiteral(")"));
    sendKey(view, QEvent::KeyRelease, Qt::Key_ParenRight, Qt::ShiftModifier, QStringLiteral(")"));
    EXPECT_DOUBLE_EQ(f.zoom.get(), 1);
    EXPECT_EQ(lastEvent(QStringLiteral("zoom")).value(QStringLiteral("method")).toString(),
              QStringLiteral("hotkey:Shift+0"));

    // A marquee drawn with Z held over the yellow quarter shows black and white dashes.
    const QPoint c(view->width() / 2, view->height() / 2);
    // A 200 x 120 marquee around the view's centre. With the picture centred at zoom 1 it runs
    // from picture pixel (60, 40) to (260, 160), so the left half of its top edge lies on yellow.
    const QPoint from = c - QPoint(100, 60), to = c + QPoint(100, 60);
    auto edgeRow = [&] {
        const QImage shot = view->grab().toImage();
        bool dark = false, light = false;
        // Three rows around the top edge and 80 columns left of the centre, roughly picture x 70
        // to 149, which stay clear of the marquee's corner and of the blue half.
        for (int y = from.y() - 1; y <= from.y() + 1; ++y)
            for (int x = c.x() - 90; x < c.x() - 10; ++x) {
                const QColor px = shot.pixelColor(x, y);
                // The 1-pixel line straddles two rows: half strength each on yellow (240, 200, 10).
                dark = dark || px.red() < 200;
                // Half black over yellow gives red near 120, under 200; half white gives blue near
                // 132, over 60. Plain yellow, with red 240 and blue 10, sets neither flag.
                light = light || px.blue() > 60;
            }
        return std::pair(dark, light);
    };
    EXPECT_EQ(edgeRow(), std::pair(false, false)) << "plain yellow before";
    // Z goes down before the mouse button and up after it, so the whole drag happens with the key
    // held.
    sendKey(view, QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    sendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, c, Qt::NoButton, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    // Checked before the release, while the marquee is still being drawn.
    EXPECT_EQ(edgeRow(), std::pair(true, true));
    sendMouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    sendKey(view, QEvent::KeyRelease, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
    // 200 x 120 image pixels fitted by the ladder.
    EXPECT_GT(f.zoom.get(), 1);
    const QImage after = view->grab().toImage();
    // The marquee's centre, the corner of the yellow quarter, is now the view's centre.
    EXPECT_EQ(after.pixelColor(c - QPoint(10, 10)), QColor(240, 200, 10));
    // Ten pixels either side of the centre fall in different colours only if the picture's (160,
    // 100) is there, whichever zoom above 1 was chosen.
    EXPECT_EQ(after.pixelColor(c + QPoint(10, 10)), QColor(20, 120, 220));
    EXPECT_EQ(lastEvent(QStringLiteral("zoom")).value(QStringLiteral("method")).toString(),
              QStringLiteral("z+drag"));
    AppLogic::shared().winMain = nullptr;
}

TEST(ViewController, EnterCropsToADrawnSelectionAndSaveWritesTheCrop) {
    MainWindowController window;
    auto* controller = new ViewController(window);
    AppLogic::shared().winMain = &window;
    window.resize(900, 700);
    ASSERT_TRUE(AppLogic::shared().loadImage(knownPicture(), false));
    AppLogic::shared().showMainWindow();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && controller->shotView()->width() > 400; }));
    test::spin(100);
    ShotView* view = controller->shotView();
    const Framer& f = Framer::shared();
    ASSERT_EQ(f.zoom.get(), 1.0);
    // Image pixel (ix, iy), y down from the top, as a widget position.
    auto at = [&](double ix, double iy) {
        // Same double flip of y as in the rectangle test, with this picture's height of 200 and
        // the zoom left out because it was just asserted to be 1.
        const double py = (200 - iy) + f.by.get();
        return QPoint(int(ix + f.bx.get()), int(view->height() - py));
    };
    // Across the corner where the yellow quarter meets the blue: 60 x 40 pixels.
    sendMouse(view, QEvent::MouseButtonPress, at(130, 80), Qt::LeftButton, Qt::LeftButton);
    // The integer division gives y 86, 93, 100, 106, 113 and 120, so the sixth move ends exactly
    // on the release point (190, 120).
    for (int i = 1; i <= 6; ++i)
        sendMouse(view, QEvent::MouseMove, at(130 + 10 * i, 80 + 40 * i / 6), Qt::NoButton, Qt::LeftButton);
    test::spin(150); // longer than a flick
    sendMouse(view, QEvent::MouseButtonRelease, at(190, 120), Qt::LeftButton, Qt::NoButton);
    sendKey(view, QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    sendKey(view, QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    // f refers to the live shared framer, so it shows the crop made by the key press: 190 - 130 =
    // 60 wide and 120 - 80 = 40 high.
    ASSERT_EQ(f.source.width, 60);
    ASSERT_EQ(f.source.height, 40);

    const QString folder = test::sandbox() + QStringLiteral("/shots");
    QDir().mkpath(folder);
    Settings::shared().setDefaultFolderURL(folder);
    menuAction(window, QStringLiteral("Save"))->trigger();
    QStringList files;
    ASSERT_TRUE(test::waitFor([&] {
        files = QDir(folder).entryList(QDir::Files);
        return !files.isEmpty();
    }));
    const QImage saved =
        QImage(folder + QLatin1Char('/') + files.first()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(saved.size(), QSize(60, 40));
    // The crop starts at (130, 80), so this is picture pixel (135, 85), still in the yellow
    // quarter; the blue check below is (185, 115). A crop of the right size taken from the wrong
    // corner would miss one of them.
    EXPECT_EQ(saved.pixelColor(5, 5), QColor(240, 200, 10));   // yellow quarter
    EXPECT_EQ(saved.pixelColor(55, 35), QColor(20, 120, 220)); // blue
    AppLogic::shared().winMain = nullptr;
}

TEST(ViewController, TheRulerMeasuresTheLoadedPixels) {
    MainWindowController window;
    auto* controller = new ViewController(window);
    AppLogic::shared().winMain = &window;
    window.resize(900, 700);
    ASSERT_TRUE(AppLogic::shared().loadImage(knownPicture(), false));
    AppLogic::shared().showMainWindow();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible() && controller->shotView()->width() > 400; }));
    test::spin(100);
    ShotView* view = controller->shotView();
    const Framer& f = Framer::shared();
    ASSERT_EQ(f.zoom.get(), 1.0);
    auto at = [&](double ix, double iy) { // image pixel, y down from the top
        const double py = (200 - iy) + f.by.get();
        return QPoint(int(ix + f.bx.get()) + 1, int(view->height() - py));
    };
    const Ruler& ruler = Ruler::shared();
    // Key events carry no position, so the pointer is first moved, with no button held, to the
    // spot the ruler measures from.
    sendMouse(view, QEvent::MouseMove, at(50, 50), Qt::NoButton, Qt::NoButton);
    sendKey(view, QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString());
    ASSERT_TRUE(ruler.on());
    EXPECT_EQ(ruler.rect.x1, 0);
    // From (50, 50) the yellow runs from the left border to x = 159, so the measured span stops
    // where the colour changes.
    EXPECT_EQ(ruler.rect.width, 160); // the yellow quarter's width
    // Right has not been released: pressing Down turns the running measurement vertical.
    sendKey(view, QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString());
    EXPECT_TRUE(ruler.vertical);
    // The quarter ends 100 pixels below the top, which is 200 - 100 = 100 counted from the bottom.
    EXPECT_EQ(ruler.rect.y1, 100); // image y up: the yellow quarter is the top half
    EXPECT_EQ(ruler.rect.height, 100);
    // Releasing Down alone ends the measurement, though no release was sent for Right.
    sendKey(view, QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier, QString());
    EXPECT_FALSE(ruler.on());
    AppLogic::shared().winMain = nullptr;
}
