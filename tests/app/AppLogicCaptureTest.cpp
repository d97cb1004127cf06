// The hub's side of a capture: loading an image into the editor, the after-capture actions,
// the first area question, and sizing the editor to a screenshot.
#include "annotations/ObjectHandlers.h"
#include "app/AppLogic.h"
#include "app/StatusMenu.h"
#include "canvas/CropTool.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"
#include "content/ObjImage.h"
#include "content/ObjRuler.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/DispatchQueue.h"
#include "platform/TempFolder.h"
#include "ui/MainWindowController.h"
#include "ui/PinWindowController.h"
#include "ui/ViewController.h"

#include "support/TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace glimra;
using glimra::test::lastEvent;
using glimra::test::waitFor;

namespace {

// The window is declared before the controller because members are built in declaration order and
// ViewController takes the finished window. The constructor then makes this window the shared
// hub's main window, so a test creates its Editor before it loads or drops anything and keeps it
// to the end of its scope.
struct Editor {
    MainWindowController window;
    ViewController* controller;
    Editor() : controller(new ViewController(window)) { AppLogic::shared().winMain = &window; }
};

} // namespace

// A valid 30 by 20 image goes in first, so that each refusal can be checked against something that
// must survive it: the false result, the reported message, the source image and its pixel copy.
TEST(AppLogicCapture, LoadRefusesEmptyImagesAndKeepsTheCurrentOne) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    QImage first(30, 20, QImage::Format_RGB32);
    first.fill(Qt::red);
    ASSERT_TRUE(hub.loadImage(first, false));
    // Qt gives a null image for a zero width as well as for the default constructor, so a size
    // with one good dimension has to be refused just like no image at all.
    for (const QImage& bad : {QImage(0, 10, QImage::Format_ARGB32), QImage()}) {
        EXPECT_FALSE(hub.loadImage(bad, false));
        EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
                  QStringLiteral("Invalid screenshot was taken"));
        ASSERT_TRUE(hub.imgSource.has_value());
        EXPECT_EQ(hub.imgSource->size(), QSize(30, 20));
        // The raw pixel copy is kept apart from the source image. It must still hold 30 * 20 * 4 =
        // 2400 bytes, or the two would disagree after a refused load.
        EXPECT_EQ(hub.pixels.size(), 30 * 20 * 4);
    }
}

// Loads one colour in six source formats and expects the same four-byte layout in hub.pixels each
// time, so that code reading the copy needs no knowledge of the source format.
TEST(AppLogicCapture, PixelCopyIsBlueGreenRedAlphaForEveryFormat) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    const QColor colour(200, 100, 50, 255);
    for (QImage::Format format :
         {QImage::Format_ARGB32, QImage::Format_RGB32, QImage::Format_RGB888,
          QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888, QImage::Format_RGB16}) {
        // The odd width matters: QImage pads a 5 pixel RGB888 row from 15 to 16 bytes, and a 16
        // bit row from 10 to 12, so a plain copy of the source rows would not pass.
        QImage image(5, 3, format);
        image.fill(colour);
        ASSERT_TRUE(hub.loadImage(image, false)) << format;
        // Rows are packed without padding: 5 pixels * 4 bytes = 20 per row, and 3 rows make the 60
        // bytes checked next. That check is an ASSERT because the pointer below reads inside this
        // buffer.
        EXPECT_EQ(hub.bytesPerRow, 20) << format;
        ASSERT_EQ(hub.pixels.size(), 60) << format;
        // Pixel 7 is row 1, column 2 in a 5 pixel wide image (1 * 5 + 2), at byte 28. A wrong
        // stride would land on another pixel, though with a single fill colour it is the size
        // checks that reveal it.
        const auto* p = reinterpret_cast<const uchar*>(hub.pixels.constData()) + 4 * 7;
        // The expected colour is read back from the image, not taken from the fill colour, because
        // RGB16 has only 5 or 6 bits for a channel and rounds what was put in.
        const QColor expected = image.pixelColor(2, 1);
        EXPECT_EQ(QColor(p[2], p[1], p[0], p[3]), expected) << format;
    }
    // Translucent pixels keep their colour, not a premultiplied one.
    QImage half(2, 2, QImage::Format_ARGB32_Premultiplied);
    // At alpha 128 the premultiplied image stores red as about 200 * 128 / 255 = 100. A copy of
    // the stored bytes would therefore give 100 where the test wants 200.
    half.fill(QColor(200, 100, 50, 128));
    ASSERT_TRUE(hub.loadImage(half, false));
    const auto* p = reinterpret_cast<const uchar*>(hub.pixels.constData());
    EXPECT_EQ(p[3], 128);
    // The tolerance covers rounding on the way there and back: a stored 100 becomes 100 * 255 /
    // 128, about 199.
    EXPECT_NEAR(p[2], 200, 2);
}

// The second argument of loadImage chooses between the two kinds of load. With true the pixels
// change but the opened file and the mode stay; with false the file is forgotten, the metadata
// starts again and the undo history is back to a single state.
TEST(AppLogicCapture, FullLoadStartsAfreshAndSoftLoadKeepsTheFileAndMetadata) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    const QString file = test::sandbox() + QStringLiteral("/shot.png");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(file));
    ASSERT_TRUE(hub.openImage(file));
    // Comparing the whole key list also catches leftovers: opening a file must leave exactly the
    // mode and the timestamp, with nothing carried over from an earlier image.
    EXPECT_EQ(hub.metadata.keys(), QStringList({QStringLiteral("mode"), QStringLiteral("timestamp")}));
    EXPECT_EQ(Undo::shared().states.size(), 1u);
    EXPECT_EQ(Undo::shared().position, 0);

    QImage other(20, 10, QImage::Format_RGB32);
    other.fill(Qt::blue);
    // A soft load of a smaller image. The size changes to 20 by 10 while the path and the "file"
    // mode still describe the shot that was opened.
    ASSERT_TRUE(hub.loadImage(other, true));
    EXPECT_EQ(hub.openedURL, file);
    EXPECT_EQ(hub.metadata.value(QStringLiteral("mode")), QStringLiteral("file"));
    EXPECT_EQ(hub.imgSource->size(), QSize(20, 10));

    ASSERT_TRUE(hub.loadImage(other, false));
    EXPECT_TRUE(hub.openedURL.isEmpty());
    // The mode is gone because a plain load does not say where the image came from; only the new
    // timestamp is left.
    EXPECT_EQ(hub.metadata.keys(), QStringList{QStringLiteral("timestamp")});
    EXPECT_EQ(Undo::shared().states.size(), 1u);
}

// Replaces copying and saving with hooks that log their arguments, then checks three stages:
// nothing without an image, copy and pin done by the time performAfterGrab returns, and the save
// and the visible window some turns of the event loop later.
TEST(AppLogicCapture, AfterCaptureActionsRunInOrderWithTheSaveDeferred) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    QStringList calls;
    // The flags are logged as 0 or 1, so "copy 0 1" means no selection and dontHide set. One
    // string checks the order of the calls and their arguments together.
    hub.copyImageHook = [&](bool selection, bool dontHide) {
        calls << QStringLiteral("copy %1 %2").arg(selection).arg(dontHide);
    };
    hub.saveImageHook = [&](bool quiet, bool dontHide) {
        calls << QStringLiteral("save %1 %2").arg(quiet).arg(dontHide);
    };
    // The pins belong to the shared hub, so they are emptied first; otherwise the count of one
    // below could include a pin from elsewhere.
    hub.pins.clear();

    // Without an image nothing at all happens.
    hub.imgSource.reset();
    AppLogic::AfterGrab all{true, true, true, false, false, true};
    hub.performAfterGrab(all, QStringLiteral("url"));
    // The save is deferred, so an empty list straight after the call would prove little. Running
    // the event loop for 200 ms gives a wrongly queued save the time to show up.
    test::spin(200);
    EXPECT_TRUE(calls.isEmpty());

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(hub.loadImage(image, false));
    hub.performAfterGrab(all, QStringLiteral("url"));
    // Checked before the event loop runs again: the copy has already happened and the save has
    // not. A save done at once would add a second entry and fail here.
    EXPECT_EQ(calls, QStringList{QStringLiteral("copy 0 1")});
    ASSERT_EQ(hub.pins.size(), 1u);
    EXPECT_EQ(hub.pins.begin()->second->image->width(), 64);
    ASSERT_TRUE(waitFor([&] { return calls.size() == 2; }, 2000));
    EXPECT_EQ(calls.last(), QStringLiteral("save 1 1"));
    EXPECT_TRUE(waitFor([&] { return editor.window.isVisible(); }, 2000));
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString().contains("pin"),
              false);
    // The hooks hold a reference to the local list of calls, and the hub outlives this test. They
    // must be taken out before the list goes out of scope.
    hub.copyImageHook = nullptr;
    hub.saveImageHook = nullptr;
    hub.pins.clear();
}

TEST(AppLogicCapture, FirstAreaCaptureAsksOnceAndRemembersTheAnswer) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    // The question depends on no answer being stored yet. With a mode already chosen the second
    // half of this test would wait for a box that does not come.
    ASSERT_EQ(Settings::shared().areaCaptureMode(), QStringLiteral("none"));
    QImage image(50, 40, QImage::Format_RGB32);
    image.fill(Qt::cyan);

    // With a "then" list the question is not asked.
    hub.finishGrab(QStringLiteral("interactive"), QStringLiteral("url"), image, AppLogic::AfterGrab{});
    EXPECT_EQ(hub.metadata.value(QStringLiteral("mode")), QStringLiteral("interactive"));
    test::spin(100);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    QString asked;
    QTimer poll;
    // The box is modal, so the test answers it from a timer, which goes on firing while the box is
    // open. Each tick looks for an active message box, notes its text and clicks the button; ticks
    // before it appears do nothing.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        asked = box->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Open Editor")) b->click();
    });
    poll.start(20);
    // The first capture left an image in the hub. Clearing it makes a present image mean that the
    // answer has been given and the capture carried on.
    hub.imgSource.reset();
    hub.finishGrab(QStringLiteral("interactive"), QStringLiteral("hotkey:⇧⌘2"), image, std::nullopt);
    EXPECT_FALSE(hub.imgSource.has_value()); // waits for the answer
    ASSERT_TRUE(waitFor([&] { return hub.imgSource.has_value(); }, 3000));
    EXPECT_EQ(asked, QStringLiteral("Show small Preview or open the Editor?"));
    // The answer is stored as the mode, which is what keeps the next area capture from asking
    // again.
    EXPECT_EQ(Settings::shared().areaCaptureMode(), QStringLiteral("editor"));
    // The method passed to finishGrab has to survive the wait for the answer and arrive unchanged
    // in the event.
    EXPECT_EQ(lastEvent(QStringLiteral("grab:interactive")).value(QStringLiteral("method")).toString(),
              QStringLiteral("hotkey:⇧⌘2"));
    EXPECT_TRUE(waitFor([&] { return editor.window.isVisible(); }, 2000));
}

// Sends the drag events straight to the view and expects the file to become the screenshot, with
// its path remembered and the event naming drag and drop as the source. The counterpart with a
// shot already open, where the file becomes an overlay, comes further down.
TEST(AppLogicCapture, DroppedFileOpensAsTheNewScreenshot) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    editor.window.resize(900, 600);
    editor.window.show();
    const QString file = test::sandbox() + QStringLiteral("/dropped.png");
    QImage image(33, 22, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(file));
    ShotView* view = editor.controller->shotView();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    const QPointF centre(view->width() / 2.0, view->height() / 2.0);
    // A drop follows the drag's entry, as the platform delivers them.
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // Accepting the drop only says that the file was taken on. The image arrives later, which is
    // why its size is not checked until the wait below has ended.
    QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The file is read in the background.
    ASSERT_TRUE(waitFor([&] { return hub.imgSource.has_value(); }));
    EXPECT_EQ(hub.imgSource->size(), QSize(33, 22));
    EXPECT_EQ(hub.openedURL, file);
    EXPECT_EQ(lastEvent(QStringLiteral("openImage")).value(QStringLiteral("method")).toString(),
              QStringLiteral("DragNDrop"));
}

// A table for the pure size calculation, so no Editor is needed. The small images get 836 by 418,
// which acts as a lower limit; the big ones are held to a share of the screen, and the large flag
// raises that share.
TEST(AppLogicCapture, EditorSizeFollowsTheScreenAndTheImage) {
    const struct {
        QSizeF screen, image;
        double dpr;
        bool large;
        QSizeF expected;
    } cases[] = {
        {{1512, 982}, {400, 300}, 2, false, {836, 418}},
        {{1512, 982}, {400, 300}, 2, true, {836, 418}},
        {{1920, 1080}, {4000, 3000}, 1, false, {960, 540}},
        {{1920, 1080}, {4000, 3000}, 1, true, {1536, 864}},
        {{1200, 700}, {5000, 5000}, 1, false, {836, 418}},
        {{1920, 1080}, {1000, 200}, 1, false, {960, 480}},
    };
    // For 4000 by 3000 on a 1920 by 1080 screen the result is half the screen, 960 by 540, or with
    // the large flag 0.8 of it, 1536 by 864. On a 1200 by 700 screen half would be 600 by 350,
    // below the lower limit, so 836 by 418 is used. The flat 1000 by 200 image gets 960 by 480, a
    // height of half the width.
    for (const auto& c : cases)
        EXPECT_EQ(AppLogic::contentSizeFor(c.screen, c.image, c.dpr, c.large), c.expected)
            << c.image.width() << "x" << c.image.height() << " large " << c.large;
}

// The counters sit on both sides of the points where a digit is added: 35 is the last single
// digit, z, and 36 becomes 10; 1295 = 35 * 36 + 35 is zz, and 1296 = 36 * 36 becomes 100. Digits
// above nine are lower case letters.
TEST(StatusMenu, PageQueryCountsInBase36) {
    const struct {
        qint64 counter;
        const char* tail;
    } cases[] = {{0, "-0"}, {35, "-z"}, {36, "-10"}, {1295, "-zz"}, {1296, "-100"}};
    for (const auto& c : cases)
        EXPECT_EQ(StatusMenu::pageQuery(12345, c.counter),
                  QStringLiteral("?utm_source=App&v=12345") + c.tail);
}

TEST(AppLogicCapture, FirstHideHintShowsOnce) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    StatusMenu::shared().createStatusItem();
    hub.showFirstHideHint();
    // The setting is already written when the call returns, before the popover is seen to be
    // visible. It is what makes the second call below do nothing.
    EXPECT_TRUE(Settings::shared().everHidMainWindow());
    Notifier& notifier = Notifier::shared();
    // The popover is created on demand, so the pointer is tested before it is asked whether it is
    // visible.
    ASSERT_TRUE(waitFor([&] { return notifier.popoverHelper && notifier.popoverHelper->isVisible(); }, 2000));
    ASSERT_TRUE(notifier.popoverHelper->findChild<QLabel*>(QStringLiteral("popoverImage")));
    EXPECT_FALSE(
        notifier.popoverHelper->findChild<QLabel*>(QStringLiteral("popoverImage"))->pixmap().isNull());
    notifier.popoverHelper->close();
    hub.showFirstHideHint();
    // A popover that came back would do so a moment later, as the first one may. Waiting 300 ms
    // keeps the last check from passing merely because it ran too early.
    test::spin(300);
    EXPECT_FALSE(notifier.popoverHelper->isVisible());
}

// Follows a drop on a shot that is already open: the file is read in the background, placed as an
// ObjImage, made active and logged. At the end the hub's drop method is called directly with a
// missing file to check the refusal.
TEST(AppLogicCapture, DropOnTheOpenScreenshotAddsAnImageOverlay) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    editor.window.resize(900, 600);
    editor.window.show();
    QImage shot(400, 300, QImage::Format_RGB32);
    shot.fill(Qt::white);
    ASSERT_TRUE(hub.loadImage(shot, false));
    const QString file = test::sandbox() + QStringLiteral("/overlay.png");
    QImage picture(33, 22, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(file));

    ShotView* view = editor.controller->shotView();
    // The drop position is derived from the view's size, so the view has to be visible before its
    // centre is taken.
    ASSERT_TRUE(waitFor([&] { return view->isVisible(); }, 2000));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    const QPointF centre(view->width() / 2.0, view->height() / 2.0);
    QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &enter);
    QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ObjectHandlers& oh = ObjectHandlers::shared();
    ASSERT_TRUE(waitFor([&] { return oh.objects.size() == 1; })); // read in the background

    // The screenshot stays; the file became an overlay without a border, beside it (20 px to
    // the right, top edges level) on a canvas grown to hold it.
    ASSERT_TRUE(hub.imgSource.has_value());
    EXPECT_EQ(hub.imgSource->size(), QSize(400, 300));
    ASSERT_EQ(oh.objects.size(), 1u);
    auto* o = dynamic_cast<ObjImage*>(oh.objects[0].get());
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(o->image.has_value());
    EXPECT_EQ(o->image->size(), QSize(33, 22));
    // Reading a pixel as well as the size shows that the overlay holds the picture from the file
    // and not just a frame of the right dimensions.
    EXPECT_EQ(o->image->pixelColor(5, 5), QColor(Qt::darkGreen));
    EXPECT_EQ(o->size, 0);
    // The new object is selected: active is an index into the objects, here 0, the only one.
    EXPECT_EQ(oh.active, std::optional<int>(0));
    const Rect r = o->rect;
    EXPECT_EQ(QSizeF(r.width, r.height), QSizeF(33, 22));
    // Image coordinates count up from the bottom. The left edge is 400 + 20 = 420, and level tops
    // mean 300 - 22 = 278 for the lower edge.
    EXPECT_EQ(QPointF(r.x1, r.y1), QPointF(420, 300 - 22));
    const QVariantMap draw = lastEvent(QStringLiteral("draw"));
    EXPECT_EQ(draw.value(QStringLiteral("object")).toString(), QStringLiteral("ObjImage"));
    EXPECT_EQ(draw.value(QStringLiteral("method")).toString(), QStringLiteral("capture"));

    // A file that gives no image is refused and reported; nothing is added.
    EXPECT_FALSE(hub.droppedImageAt(test::sandbox() + QStringLiteral("/missing.png"), centre.x(),
                                    view->height() - centre.y()));
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")).toString(),
              QStringLiteral("Failed to open image file"));
    EXPECT_EQ(oh.objects.size(), 1u);
}

// Works at a device pixel ratio of 2 so that a gap given in points differs from one in pixels. It
// adds two captures in a row to see that the second is placed after the first and not on top of
// it.
TEST(AppLogicCapture, AddedCaptureGoesBesideTheImagesWhenTheCanvasGrows) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    QImage shot(400, 300, QImage::Format_RGB32);
    shot.fill(Qt::white);
    shot.setDevicePixelRatio(2);
    ASSERT_TRUE(hub.loadImage(shot, false));
    ObjectHandlers& oh = ObjectHandlers::shared();
    int grown = 0;
    // Counts the requests to refit the canvas. Each added capture lies outside the current canvas,
    // so at least one request is expected for each; more would do no harm.
    oh.hub.updateCanvasPaddings = [&] { ++grown; };
    QImage capture(100, 60, QImage::Format_RGB32);
    capture.fill(Qt::blue);
    hub.addImageObject(capture);
    ASSERT_EQ(oh.objects.size(), 1u);
    // 20 points (40 image pixels at dpr 2) right of the screenshot, top edges aligned.
    EXPECT_EQ(oh.objects[0]->rect, Rect(440, 240, 100, 60));
    // The next one goes right of that one.
    hub.addImageObject(capture);
    ASSERT_EQ(oh.objects.size(), 2u);
    // The left edge continues from the first capture: 440 + 100 + 40 = 580. The lower edge stays
    // at 300 - 60 = 240, so the tops of all three images line up.
    EXPECT_EQ(oh.objects[1]->rect, Rect(580, 240, 100, 60));
    EXPECT_GE(grown, 2);
    // The callback refers to the local counter, and the object handlers are shared, so it is
    // removed before the counter goes out of scope.
    oh.hub.updateCanvasPaddings = nullptr;
}

// Turns a 200 by 100 selection into a vertical and a horizontal ruler and checks their places and
// labels. The three cases separate the two influences on the text: the pixel ratio, and the
// setting that asks for real pixels instead of points.
TEST(AppLogicCrop, SelectionSizeBecomesTwoRulers) {
    const struct {
        double dpr;
        bool realPixels;
        const char *height, *width;
    } cases[] = {{1, false, "100px", "200px"}, {2, false, "50pt", "100pt"}, {2, true, "100px", "200px"}};
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    for (const auto& k : cases) {
        // The shot is scaled with the ratio so that it stays 400 by 300 points, while the
        // selection below is the same 200 by 100 image pixels in every case.
        QImage shot(int(400 * k.dpr), int(300 * k.dpr), QImage::Format_RGB32);
        shot.fill(Qt::white);
        shot.setDevicePixelRatio(k.dpr);
        ASSERT_TRUE(hub.loadImage(shot, false));
        Settings::shared().setRealPixels(k.realPixels);
        const double d = k.dpr;
        CropTool::shared().setSelection(Rect(100, 50, 200, 100));
        hub.imprintSelectionSize();
        ObjectHandlers& oh = ObjectHandlers::shared();
        // Two objects are expected on every round, so the full load at its start must have dropped
        // the rulers of the round before.
        ASSERT_EQ(oh.objects.size(), 2u) << d;
        auto* v = dynamic_cast<ObjRuler*>(oh.objects[0].get());
        auto* h = dynamic_cast<ObjRuler*>(oh.objects[1].get());
        ASSERT_TRUE(v && h);
        // The pending redraw is carried out first, so the labels and offsets checked below are
        // those of rulers that have been drawn.
        EditorLayers::shared().flushPendingRedraw();
        EXPECT_TRUE(v->vertical);
        // The vertical ruler stands outside the right edge, 100 + 200 = 300, by 3 points: x is 303
        // at ratio 1 and 306 at ratio 2. It has no width of its own, and its length is the
        // selection's height.
        EXPECT_EQ(v->rect, Rect(300 + 3 * d, 50, 0, 100)) << d;
        EXPECT_EQ(v->labelText(), k.height);
        EXPECT_FALSE(h->vertical);
        // With y counting up, subtracting puts the horizontal ruler below the selection: 50 - 4 =
        // 46 at ratio 1 and 50 - 8 = 42 at ratio 2.
        EXPECT_EQ(h->rect, Rect(100, 50 - 4 * d, 200, 0)) << d;
        EXPECT_EQ(h->labelText(), k.width);
        EXPECT_DOUBLE_EQ(h->tdist, -20);
        // The rulers take the place of the selection, and neither of them is left active, so the
        // imprint ends with nothing selected.
        EXPECT_FALSE(CropTool::shared().currentSelection().has_value());
        EXPECT_FALSE(oh.active.has_value());
        EXPECT_EQ(lastEvent(QStringLiteral("draw")).value(QStringLiteral("method")).toString(),
                  QStringLiteral("imprintSelectionSize"));
        // The selection started a contrast measurement in the background: let it finish before
        // the next image (and the end of the process) replaces the pixels it reads.
        test::spin(200);
    }
}

// Opens one very large image, then tries three sources that cannot be read: a text file with an
// image name, a missing file and damaged clipboard data. Each must show its own reason and leave
// the large image in the editor.
TEST(AppLogicCapture, LargeImagesOpenAndOnesThatCannotSayWhy) {
    Editor editor;
    Notifier::shared().winNotifier.reset(); // notices show in this editor
    AppLogic& hub = AppLogic::shared();
    const QString large = test::sandbox() + QStringLiteral("/large.png");
    {
        // At 4 bytes a pixel this is 5800 * 5800 * 4 = 134,560,000 bytes, a little over the 128
        // MiB that Qt 6's image reader accepts by default. The inner scope frees this copy before
        // the file is opened again.
        QImage image(5800, 5800, QImage::Format_RGB32);
        image.fill(Qt::darkBlue);
        ASSERT_TRUE(image.save(large, "png", 90));
    }
    ASSERT_TRUE(hub.openImage(large));
    EXPECT_EQ(hub.imgSource->size(), QSize(5800, 5800));

    const QString text = test::sandbox() + QStringLiteral("/notes.png");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The suffix says PNG and the contents do not, so the message has to come from trying to read
    // the file and not from its name.
    file.write("not an image");
    file.close();
    const struct {
        QString path;
        const char* message;
    } cases[] = {
        {text, "notes.png: It is not an image Glimra can read."},
        {test::sandbox() + QStringLiteral("/gone.png"), "gone.png: The file does not exist."},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(hub.openImage(c.path));
        ASSERT_TRUE(Notifier::shared().customHeader);
        EXPECT_EQ(Notifier::shared().customHeader->text(), QStringLiteral("Can't open the image"));
        EXPECT_EQ(Notifier::shared().customMessage->text(), QString::fromUtf8(c.message));
    }
    // A clipboard image that can't be read says why, too.
    auto* mime = new QMimeData;
    // A correct PNG signature followed by rubbish: the clipboard offers the data as a PNG, and the
    // failure comes only when it is decoded.
    mime->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n", 8) + "broken");
    // The clipboard takes ownership of the mime data, so the test does not delete it.
    QGuiApplication::clipboard()->setMimeData(mime);
    // The header still shows the file error from the loop above. It is emptied so that the wait
    // ends on the clipboard's own notice.
    Notifier::shared().customHeader->clear();
    hub.loadFromClipboard(QStringLiteral("test"));
    ASSERT_TRUE(waitFor([] { return !Notifier::shared().customHeader->text().isEmpty(); }, 10000));
    EXPECT_EQ(Notifier::shared().customHeader->text(), QStringLiteral("Can't load image from the clipboard"));
    EXPECT_TRUE(
        Notifier::shared().customMessage->text().startsWith(QStringLiteral("The image can't be read")))
        << Notifier::shared().customMessage->text().toStdString();
    // The editor keeps what it had.
    EXPECT_EQ(hub.imgSource->size(), QSize(5800, 5800));
}

TEST(AppLogicCapture, AnUnsafeTemporaryFolderIsToldAndNothingIsWrittenThroughIt) {
    Editor editor;
    Notifier::shared().winNotifier.reset(); // notices show in this editor
    AppLogic& hub = AppLogic::shared();
    const QString temp = TempFolder::path();
    const QString elsewhere = test::sandbox() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // QFile::link makes the second path point to the first, so the temporary folder's name leads
    // to the other folder. Anything written through it would appear there.
    const auto makeLink = [&] { return QFile::link(elsewhere, temp); };
    const auto makeFile = [&] {
        QFile file(temp);
        return file.open(QIODevice::WriteOnly);
    };
    // Giving a folder to another user takes root rights, so this case is marked needsRoot and left
    // out for ordinary users.
    const auto makeForeign = [&] {
        return QDir().mkpath(temp) && chown(QFile::encodeName(temp).constData(), 65534, 65534) == 0;
    };
    const struct {
        const char* label;
        std::function<bool()> make;
        bool needsRoot;
    } cases[] = {
        {"a link", makeLink, false}, {"a file", makeFile, false}, {"another user's", makeForeign, true}};
    for (const auto& c : cases) {
        if (c.needsRoot && getuid() != 0) continue;
        // Handles all three kinds of leftover. The file or link goes first, since QFile::remove
        // deletes the link itself; removing recursively through a link would reach into the folder
        // it points to. What is left for the second call is a real directory.
        QFile::remove(temp);
        QDir(temp).removeRecursively();
        ASSERT_TRUE(c.make()) << c.label;
        // The same notice is expected in each case, so the text from the previous round is
        // cleared; otherwise the wait would end at once on the old message.
        if (Notifier::shared().customHeader) Notifier::shared().customHeader->clear();
        hub.grabScreenshot(QStringLiteral("interactive"), QStringLiteral("test"), std::nullopt);
        ASSERT_TRUE(waitFor([] {
            return Notifier::shared().customHeader &&
                   Notifier::shared().customHeader->text() == QStringLiteral("Area capture failed");
        })) << c.label;
        EXPECT_EQ(Notifier::shared().customMessage->text(),
                  QStringLiteral("Failed to create temporary directory"));
        // The folder behind the link must still be empty, which shows that the capture stopped
        // before writing and did not merely report a failure afterwards.
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << c.label;
        EXPECT_FALSE(TempFolder::problem().isEmpty()) << c.label;
    }
    QFile::remove(temp);
    QDir(temp).removeRecursively();
    // With the obstacle gone the problem text is empty again, so the check looks at the folder's
    // present state and does not hold on to an earlier failure.
    EXPECT_EQ(TempFolder::problem(), QString());
}

// Files opened in the background: each shows when it is read, a failure says why, and a file
// asked for later wins over one still being read.
TEST(AppLogicCapture, FilesOpenedInTheBackgroundShowTheLatestRequest) {
    Editor editor;
    Notifier::shared().winNotifier.reset(); // notices show in this editor
    AppLogic& hub = AppLogic::shared();
    auto write = [](const QString& name, QSize size, QColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = test::sandbox() + QLatin1Char('/') + name;
        EXPECT_TRUE(image.save(path, "png", 90));
        return path;
    };
    // 1920 * 20000 pixels are 153,600,000 bytes once decoded, so reading this file takes far
    // longer than reading the small one. That leaves time for a later request to overtake it.
    const QString tall = write(QStringLiteral("tall.png"), {1920, 20000}, Qt::darkYellow);
    const QString small = write(QStringLiteral("small.png"), {300, 200}, Qt::darkCyan);
    std::vector<QString> done;
    auto request = [&](const QString& file) {
        // The callback runs after request has returned, so it holds its own copy of the path and
        // refers only to the list, which lives as long as the test.
        hub.openImageInBackground(file, [&done, file](bool ok) {
            done.push_back(QFileInfo(file).fileName() + (ok ? QString() : QStringLiteral(" failed")));
        });
    };
    // One alone opens.
    request(small);
    ASSERT_TRUE(waitFor([&] { return !done.empty(); }, 10000));
    EXPECT_EQ(hub.imgSource->size(), QSize(300, 200));
    EXPECT_EQ(hub.openedURL, small);
    // The tall one, then the small one before it is read: the small one stays.
    done.clear();
    request(tall);
    request(small);
    ASSERT_TRUE(waitFor([&] { return !done.empty(); }, 10000));
    // The wait above ends with the small file. The older read may still be running, and only when
    // it has finished too can the test tell that its result was dropped.
    ASSERT_TRUE(DispatchQueue::waitForBackgroundWork(20000));
    test::spin(100); // what the workers handed to the main thread
    // A request that was overtaken does not call back at all, neither with success nor with
    // failure; just the small file is in the list.
    EXPECT_EQ(done, std::vector<QString>{QStringLiteral("small.png")});
    EXPECT_EQ(hub.imgSource->size(), QSize(300, 200));
    // A screenshot that arrives while a file is read (a capture, a paste) wins over it too.
    done.clear();
    request(tall);
    QImage capture(640, 480, QImage::Format_RGB32);
    capture.fill(Qt::darkMagenta);
    // This load is direct and has taken effect when it returns, yet it counts as the latest
    // request as well: the read begun before it must not replace the image.
    ASSERT_TRUE(hub.loadImage(capture, false));
    ASSERT_TRUE(DispatchQueue::waitForBackgroundWork(20000));
    test::spin(100);
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(hub.imgSource->size(), QSize(640, 480));
    // A file that can't be read says why and leaves the image.
    done.clear();
    request(test::sandbox() + QStringLiteral("/gone.png"));
    ASSERT_TRUE(waitFor([&] { return !done.empty(); }, 10000));
    EXPECT_EQ(done, std::vector<QString>{QStringLiteral("gone.png failed")});
    EXPECT_EQ(Notifier::shared().customMessage->text(), QStringLiteral("gone.png: The file does not exist."));
    EXPECT_EQ(hub.imgSource->size(), QSize(640, 480));
    // The tall one alone: its pixel copy, made in the background, is the one the editor uses.
    done.clear();
    request(tall);
    ASSERT_TRUE(waitFor([&] { return !done.empty(); }, 20000));
    ASSERT_EQ(hub.imgSource->size(), QSize(1920, 20000));
    // Checks the copy at full size: 7680 bytes a row, with no padding, and 20000 rows. The product
    // starts as qsizetype so that it is worked out in the type the size is compared in.
    EXPECT_EQ(hub.bytesPerRow, 1920 * 4);
    ASSERT_EQ(hub.pixels.size(), qsizetype(1920) * 4 * 20000);
    // The last four bytes are the bottom right pixel, so a copy that stopped early would show
    // here. The bytes are blue, green, red, hence the reversed indexes.
    const auto* last = reinterpret_cast<const uchar*>(hub.pixels.constData()) + hub.pixels.size() - 4;
    EXPECT_EQ(QColor(last[2], last[1], last[0]), QColor(Qt::darkYellow));
}

// The Open Image panel's file is read in the background too: the call returns at once, before
// the file is read, and the image shows when it is.
TEST(AppLogicCapture, TheOpenImagePanelsFileIsReadInTheBackground) {
    Editor editor;
    AppLogic& hub = AppLogic::shared();
    QImage first(200, 100, QImage::Format_RGB32);
    first.fill(Qt::gray);
    ASSERT_TRUE(hub.loadImage(first, false));
    QImage tall(1920, 20000, QImage::Format_RGB32);
    tall.fill(Qt::darkYellow);
    const QString path = test::sandbox() + QStringLiteral("/tall.png");
    ASSERT_TRUE(tall.save(path, "png", 90));
    // Drops the test's own 150 MB copy before the editor decodes the file again.
    tall = QImage();
    // The hook answers with a path in place of the panel, so no dialog waits for a user. It holds
    // its own copy of the string.
    hub.openImagePanelHook = [path] { return path; };
    hub.showOpenImageDialog();
    // Nothing of the file can have reached the editor yet: that takes a turn of the event loop.
    EXPECT_EQ(hub.imgSource->size(), QSize(200, 100));
    EXPECT_TRUE(waitFor([&] { return hub.imgSource->size() == QSize(1920, 20000); }, 20000));
    EXPECT_EQ(hub.openedURL, path);
    EXPECT_EQ(lastEvent(QStringLiteral("openImage")).value(QStringLiteral("method")).toString(),
              QStringLiteral("OpenFileDialog"));
    hub.openImagePanelHook = nullptr;
}

// Files handed over, files dropped (as the screenshot or onto it) and the clipboard are all
// read in the background: whichever was asked for last wins, whichever finishes first.
TEST(AppLogicCapture, TheLatestOfFilesDropsAndTheClipboardWins) {
    Editor editor;
    editor.window.resize(900, 600);
    editor.window.show();
    AppLogic& hub = AppLogic::shared();
    ObjectHandlers& oh = ObjectHandlers::shared();
    auto write = [](const QString& name, QSize size, QColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = test::sandbox() + QLatin1Char('/') + name;
        EXPECT_TRUE(image.save(path, "png", 90));
        return path;
    };
    const QString tall = write(QStringLiteral("tall.png"), {1920, 20000}, Qt::darkYellow);
    const QString small = write(QStringLiteral("small.png"), {300, 200}, Qt::darkCyan);
    ShotView* view = editor.controller->shotView();
    ASSERT_TRUE(waitFor([&] { return view->isVisible(); }, 2000));
    // Onto the shown shot, and beside it (the window's corner), where a file opens as the shot.
    auto drop = [&](const QString& file, bool onto) {
        // The middle of the view lies on the shot, while a point 4 pixels in from the corner lies
        // beside it. The position alone decides between an overlay and a new screenshot.
        const QPoint at = onto ? QPoint(view->width() / 2, view->height() / 2) : QPoint(4, 4);
        const QPoint inWindow = view->mapTo(view->window(), at);
        // The hub expects y from the bottom of the window, so the point is first mapped from the
        // view to the window and then turned over with the window's height.
        return hub.droppedImageAt(file, inWindow.x(), view->window()->height() - inWindow.y());
    };
    auto paste = [&](const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        auto* mime = new QMimeData;
        // The file's bytes go in undecoded, so the hub has to decode them itself and a tall paste
        // is as slow as opening the tall file.
        mime->setData(QStringLiteral("image/png"), f.readAll());
        QGuiApplication::clipboard()->setMimeData(mime);
        hub.loadFromClipboard(QStringLiteral("test"));
    };
    auto open = [&](const QString& file) { hub.openImageInBackground(file, {}); };
    // Each case names two requests made one after the other, and the shot size and number of
    // overlays that must remain. The slow file comes first and the quick one second, so an older
    // result that was wrongly accepted would tend to arrive last and show.
    const struct {
        const char* name;
        std::function<void()> first, second;
        QSize shot;
        size_t objects;
    } cases[] = {
        {"file, then a drop", [&] { open(tall); }, [&] { EXPECT_TRUE(drop(small, false)); }, {300, 200}, 0},
        {"drop, then a file", [&] { EXPECT_TRUE(drop(tall, false)); }, [&] { open(small); }, {300, 200}, 0},
        {"clipboard, then a drop",
         [&] { paste(tall); },
         [&] { EXPECT_TRUE(drop(small, false)); },
         {300, 200},
         0},
        {"drop, then the clipboard",
         [&] { EXPECT_TRUE(drop(tall, false)); },
         [&] { paste(small); },
         {300, 200},
         0},
        // A file dropped onto the shot is added to it, and the older file is not shown over it.
        {"file, then a drop onto the shot",
         [&] { open(tall); },
         [&] { EXPECT_TRUE(drop(small, true)); },
         {200, 100},
         1},
        // What was dropped onto a shot is not added to the one that took its place.
        {"drop onto the shot, then a file",
         [&] { EXPECT_TRUE(drop(tall, true)); },
         [&] { open(small); },
         {300, 200},
         0},
    };
    for (const auto& c : cases) {
        QImage shot(200, 100, QImage::Format_RGB32);
        shot.fill(Qt::gray);
        // Every case starts from the same grey 200 by 100 shot. The full load also clears an
        // overlay left by the case before, so the object counts start at zero.
        ASSERT_TRUE(hub.loadImage(shot, false)) << c.name;
        // The event loop is not run between the two requests, so the first cannot have delivered
        // its image by the time the second is made.
        c.first();
        c.second();
        // The decodes share one budget, so the second may start only once the first is handed
        // over: wait for the outcome, then for anything still on its way that could undo it.
        waitFor([&] { return hub.imgSource && hub.imgSource->size() == c.shot && oh.objects.size() == c.objects; },
                30000);
        // Waiting twice is deliberate: running the event loop can hand over a result and let
        // further background work start, and that work has to end as well before the outcome
        // counts as final.
        ASSERT_TRUE(DispatchQueue::waitForBackgroundWork(30000)) << c.name;
        test::spin(300);
        ASSERT_TRUE(DispatchQueue::waitForBackgroundWork(30000)) << c.name;
        test::spin(100);
        ASSERT_TRUE(hub.imgSource.has_value()) << c.name;
        EXPECT_EQ(hub.imgSource->size(), c.shot) << c.name;
        EXPECT_EQ(oh.objects.size(), c.objects) << c.name;
    }
}
