/*
 * Exercises an image overlay from insertion through dragging, opacity, border, GIF export, dump
 * and restore, undo and clipboard to the final rendering. Pictures are two flat colours side by
 * side, so a test can tell from a few pixels which part of a picture ended up where. The narrower
 * tests drive a Canvas fixture and its object manager with simulated presses and keys in image
 * pixels, where y points up while bitmap rows count down. The last two build the real window and
 * read back the files it writes. Framer, the GIF hook, the clipboard and the hub are shared by the
 * whole process, so a hook that a test replaces has to be put back before the test ends.
 */
#include "annotations/CanvasFixture.h"

#include "app/AppLogic.h"
#include "content/ObjImage.h"
#include "ui/MainWindowController.h"
#include "ui/ViewController.h"

#include <gtest/gtest.h>

#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImageReader>
#include <QScopeGuard>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

using namespace glimra;
using namespace glimra::test;

namespace {

// Marks a redraw as pending and flushes it in the same call, so the next statement can read what
// the redraw leaves behind, such as handle positions, without waiting for the event loop.
void redrawCanvas() {
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
}

// A picture whose left half is red and right half blue, so that a cut shows which part it took.
QImage halves(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h, Qt::red);
    // The blue part takes the rest of the width, not another w / 2, so an odd width is covered
    // too: for w = 5 red gets 2 columns and blue 3. QImage starts with uninitialised pixels, so
    // the two fills together must cover the whole bitmap.
    p.fillRect(w / 2, 0, w - w / 2, h, Qt::blue);
    return img;
}

// Creates the object through the manager, which owns it: the returned pointer is good only while
// c.oh.objects still holds the picture, and it is null if creation yields no ObjImage.
ObjImage* addPicture(Canvas& c, const QImage& img) {
    c.oh.deactivate();
    auto* o = dynamic_cast<ObjImage*>(c.oh.createObject(QStringLiteral("ObjImage")));
    if (!o) return nullptr;
    // Relies on the manager appending new objects at the end. Making the picture active is what
    // lets later key presses and setActiveProperty calls reach it.
    c.oh.active = int(c.oh.objects.size()) - 1;
    o->setImage(img);
    redrawCanvas();
    return o;
}

// Compares colours without their alpha, since rgb() on a QColor reports it as opaque. A null image
// has no pixels to fail on, so the final check makes it false; otherwise a frame that never
// arrived would pass as any colour.
bool allOf(const QImage& img, QColor colour) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y).rgb() != colour.rgb()) return false;
    return !img.isNull();
}

// Closes the next message box and keeps its texts.
struct AlertCatcher {
    QString title, message;
    QTimer poll;
    // A modal box can run its own event loop and hold up the code that opened it, so a repeating
    // timer does the work from inside that loop. The catcher must exist before the action that
    // opens the box. Its timer is not stopped after a hit: while the catcher lives, a later box is
    // closed as well and its texts replace the earlier ones.
    AlertCatcher() {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->text();
            message = box->informativeText();
            // Clicking closes the box, so both texts are copied before this.
            box->buttons().first()->click();
        });
        poll.start(20);
    }
};

struct Frames {
    QImage first, second;
    double delay = 0;
    int calls = 0;
};

// Replaces the GIF writer with one that records its arguments. The hook keeps a reference to the
// caller's Frames and sits on the shared hub, so it has to be cleared before that object goes out
// of scope.
void catchFrames(Frames& frames) {
    ObjImage::hub().saveGIF = [&frames](const QImage& a, const QImage& b, double delay,
                                        const std::optional<QString>&) {
        frames.first = a;
        frames.second = b;
        frames.delay = delay;
        ++frames.calls;
    };
}

} // namespace

TEST(ObjImage, NewPictureIsPlacedOnePixelPerPixelInTheView) {
    const struct {
        int shotW, shotH, picW, picH;
        // In these rows x1 equals half the difference between screenshot and picture width,
        // without its sign: (1000 - 300) / 2 = 350, while 1000 - 1200 and 150 - 300 give 100 and
        // 75. The height never varies, so y1 stays (800 - 200) / 2 = 300.
        Rect expected;
    } cases[] = {
        {1000, 800, 300, 200, Rect(350, 300, 300, 200)}, // centred on the view's centre
        {1000, 800, 1200, 200, Rect(100, 300, 1200, 200)},
        {150, 800, 300, 200, Rect(75, 300, 300, 200)},
    };
    for (const auto& k : cases) {
        Canvas c(1, k.shotW, k.shotH);
        // Has to be set before addPicture, because the picture receives its rect in there.
        Framer::shared().area = Rect(0, 0, 1000, 800); // the view shows image pixels 0..1000, 0..800
        ObjImage* o = addPicture(c, halves(k.picW, k.picH));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->rect, k.expected) << k.shotW << " " << k.picW;
        EXPECT_EQ(o->state, "selected");
        EXPECT_EQ(c.oh.selectedIndex, c.oh.active);
    }
}

TEST(ObjImage, HashIsTwentyFourDigitsOrCapitals) {
    Canvas c;
    ObjImage* a = addPicture(c, halves(20, 10));
    ObjImage* b = addPicture(c, halves(20, 10));
    for (const ObjImage* o : {a, b}) {
        ASSERT_EQ(o->imageHash.size(), 24);
        for (QChar ch : o->imageHash)
            EXPECT_TRUE((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) ||
                        (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')))
                << o->imageHash.toStdString();
    }
    // Equal pixels still get different hashes: the hash names one inserted picture, not its
    // content.
    EXPECT_NE(a->imageHash, b->imageHash);
}

TEST(ObjImage, CornerHandlesKeepTheAspectRatioAndEdgesStretch) {
    // For a corner the dragged box is enlarged to the 2:1 ratio, so the side that asks for the
    // larger scale wins. The first row drags to 500 x 200, a scale of 1.25 in width, which gives
    // 500 x 250. The second drags to 300 x 200, where the height still asks for scale 1, so the
    // width returns to 400. In the third both sides ask for 0.5, and the fixed top edge at 250
    // puts y1 at 150.
    const struct {
        const char* knob; // the handle dragged
        double dx, dy;    // image pixels
        Rect expected;
    } cases[] = {
        // 400 x 200 at (100, 50): the top-right corner out by 100 makes it taller, the bottom stays.
        {"tr-resize", 100, 0, Rect(100, 50, 500, 250)},
        // The bottom-left corner in by 100: the short side grows back, the right edge stays.
        {"bl-resize", 100, 0, Rect(100, 50, 400, 200)},
        // The bottom-right corner up and in: the top edge stays.
        {"br-resize", -200, 100, Rect(100, 150, 200, 100)},
        {"r-resize", -100, 0, Rect(100, 50, 300, 200)},
        {"t-resize", 0, 50, Rect(100, 50, 400, 250)},
    };
    for (const auto& k : cases) {
        Canvas c(1, 800, 600);
        ObjImage* o = addPicture(c, halves(400, 200));
        ASSERT_NE(o, nullptr);
        o->rect = Rect(100, 50, 400, 200);
        // The handles still sit around the rect from addPicture; they must be laid out again
        // before their positions are read below.
        redrawCanvas();
        const Knob* knob = nullptr;
        for (const auto& kn : o->knobs)
            if (kn->cursor == QLatin1String(k.knob)) knob = kn.get();
        ASSERT_NE(knob, nullptr) << k.knob;
        // Handle positions are in view coordinates, whereas the fixture's press and drag take
        // image pixels.
        const QPointF at = Framer::shared().viewToImage(knob->dx, knob->dy);
        c.press(at.x(), at.y());
        EXPECT_EQ(o->state, k.knob);
        // Stopping half-way shows that the drag is measured from the press. If the offsets of both
        // steps were added up, the first row would grow by 50 + 100 = 150 instead of 100.
        c.drag(at.x() + k.dx / 2, at.y() + k.dy / 2);
        c.drag(at.x() + k.dx, at.y() + k.dy);
        c.release(at.x() + k.dx, at.y() + k.dy);
        EXPECT_EQ(o->rect, k.expected) << k.knob;
    }
}

TEST(ObjImage, TheWholePictureGrabsAMove) {
    Canvas c;
    ObjImage* o = addPicture(c, halves(100, 50));
    o->rect = Rect(100, 100, 100, 50);
    redrawCanvas();
    ASSERT_EQ(o->state, "selected");
    // Inside, even within reach of the bottom-left handle, the press moves the picture.
    c.press(102, 102);
    EXPECT_EQ(o->state, "move");
    c.drag(112, 97);
    c.release(112, 97);
    // The offset is (112 - 102, 97 - 102) = (10, -5), applied to the origin only; the size stays
    // as it was.
    EXPECT_EQ(o->rect, Rect(110, 95, 100, 50));
}

TEST(ObjImage, TransparencyAndDigitKeysSetThePicturesOpacity) {
    Canvas c;
    ObjImage* o = addPicture(c, halves(100, 50));
    EXPECT_EQ(*o->getProperty(QStringLiteral("transparency")), "false");
    c.oh.setActiveProperty(QStringLiteral("transparency"), QStringLiteral("true"));
    EXPECT_EQ(*o->getProperty(QStringLiteral("transparency")), "true");
    EXPECT_DOUBLE_EQ(o->layer->opacity(), 0.5);
    // Only "true" of the values tried here turns transparency on; "yes" counts as off and brings
    // back full opacity, even though the picture was half transparent just before.
    c.oh.setActiveProperty(QStringLiteral("transparency"), QStringLiteral("yes"));
    EXPECT_EQ(*o->getProperty(QStringLiteral("transparency")), "false");
    EXPECT_DOUBLE_EQ(o->layer->opacity(), 1.0);

    c.key(Qt::Key_7, {}, QStringLiteral("7"));
    EXPECT_DOUBLE_EQ(o->backgroundAlpha, 0.7);
    EXPECT_DOUBLE_EQ(o->layer->opacity(), 0.7);
    // The property was last set to off, yet it reads "true" after the key: it follows the current
    // opacity and does not mean exactly 0.5.
    EXPECT_EQ(*o->getProperty(QStringLiteral("transparency")), "true");
    // Digit 0 departs from the pattern of 7 giving 0.7: the property then reads "false", as it
    // does at full opacity.
    c.key(Qt::Key_0, {}, QStringLiteral("0"));
    EXPECT_EQ(*o->getProperty(QStringLiteral("transparency")), "false");
}

TEST(ObjImage, BorderAndCornersFollowTheSize) {
    const struct {
        double dpr;
        int size;
        double border, radius;
    } cases[] = {
        {1, 0, 0, 0},   // no border, square corners
        {2, 7, 22, 44}, // 11 points at dpr 2; radius limited by 2 x border
        {2, 1, 2, 4},
    };
    for (const auto& k : cases) {
        Canvas c(k.dpr);
        ObjImage* o = addPicture(c, halves(400, 300));
        o->size = k.size;
        o->rect = Rect(0, 0, 400, 300);
        // addPicture leaves the picture selected, and draw() picks the outline by state, so the
        // plain border can only be measured after leaving that state.
        o->state = QStringLiteral("unselected");
        o->draw();
        EXPECT_DOUBLE_EQ(o->layer->borderWidth(), k.border) << k.size;
        EXPECT_DOUBLE_EQ(o->layer->cornerRadius(), k.radius) << k.size;
        // The frame keeps the rect's own numbers at dpr 2 as well; of the values checked here,
        // border and radius are the ones scaled by dpr.
        EXPECT_EQ(o->layer->frame(), QRectF(0, 0, 400, 300)) << k.size;
        EXPECT_TRUE(o->layer->masksToBounds());
        EXPECT_EQ(o->layer->zPosition(), -30);
        // Hovered: the blue outline is at least 2 points wide even without a border.
        o->state = QStringLiteral("highlighted");
        o->draw();
        // A lower bound, because a thick border may stay as it is: at dpr 2 the floor is 4, which
        // lifts the size 1 border from 2 but is already met by the 22 of size 7.
        EXPECT_GE(o->layer->borderWidth(), 2 * k.dpr) << k.size;
        EXPECT_EQ(o->layer->borderColor(), QColor::fromRgbF(0, 0.495f, 0.85f, 1));
    }
}

TEST(ObjImage, GifFramesAreTheOverlappingPartOfBothImages) {
    Canvas c; // a 400 x 300 screenshot
    QImage shot(400, 300, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::white);
    c.view.showImage(shot, 1);
    Frames frames;
    catchFrames(frames);
    const struct {
        Rect box;
        // Sizes of the two frames, each cut in its own image's pixels with no scaling to match. In
        // the second row the overlap is 100 x 200 screenshot pixels, and at double size that is 50
        // x 100 picture pixels.
        QSize first, second;
        QColor firstColour;
    } cases[] = {
        // Half off the right edge: the picture's left half over the screenshot's last 100 columns.
        {Rect(300, 50, 200, 100), {100, 100}, {100, 100}, Qt::red},
        // Shown twice its size: 50 picture columns cover the 100 screenshot columns.
        {Rect(300, 50, 400, 200), {50, 100}, {100, 200}, Qt::red},
        // Off the bottom-left corner: the picture's right half, its top 50 rows.
        {Rect(-100, -50, 200, 100), {100, 50}, {100, 50}, Qt::blue},
    };
    for (const auto& k : cases) {
        ObjImage* o = addPicture(c, halves(200, 100));
        o->rect = k.box;
        // Frames is shared by all rounds, so a call is recognised by the count going up by one.
        const int before = frames.calls;
        c.key(Qt::Key_G, {}, QStringLiteral("g"));
        ASSERT_EQ(frames.calls, before + 1) << k.box.x1;
        EXPECT_EQ(frames.first.size(), k.first) << k.box.x1;
        EXPECT_EQ(frames.second.size(), k.second) << k.box.x1;
        EXPECT_TRUE(allOf(frames.first, k.firstColour)) << k.box.x1;
        // The picture of the first round is still on the canvas and lies in the overlap of the
        // second. The frame is white all the same, so it comes from the bare screenshot and not
        // from the rendered canvas.
        EXPECT_TRUE(allOf(frames.second, Qt::white)) << k.box.x1;
        EXPECT_DOUBLE_EQ(frames.delay, 0.4);
    }
    ObjImage::hub().saveGIF = nullptr;
}

TEST(ObjImage, GifFrameOfTheScreenshotIsTheRegionUnderThePicture) {
    Canvas c;
    QImage shot(400, 300, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::white);
    // Image pixels (300...400, 50...150) counted y up are rows 150...250 from the top.
    QPainter(&shot).fillRect(300, 150, 100, 100, Qt::green);
    c.view.showImage(shot, 1);
    Frames frames;
    catchFrames(frames);
    ObjImage* o = addPicture(c, halves(200, 100));
    o->rect = Rect(300, 50, 200, 100);
    // Setting this property acts as a command equal to the G key; its value is ignored.
    c.oh.setActiveProperty(QStringLiteral("saveGIF"), QStringLiteral("anything"));
    ASSERT_EQ(frames.calls, 1);
    // Fails if y is not flipped: rows 50 to 150 from the top would bring in white rows above the
    // green patch.
    EXPECT_TRUE(allOf(frames.second, Qt::green));
    ObjImage::hub().saveGIF = nullptr;
}

TEST(ObjImage, GifNeedsAnOverlapAndAnArea) {
    Canvas c;
    Frames frames;
    catchFrames(frames);
    ObjImage* o = addPicture(c, halves(200, 100));
    o->rect = Rect(500, 50, 200, 100); // wholly right of the screenshot
    AlertCatcher alert;
    c.key(Qt::Key_G);
    ASSERT_TRUE(waitFor([&] { return !alert.title.isEmpty(); }, 3000));
    EXPECT_EQ(alert.title, "The images should overlap");
    EXPECT_EQ(alert.message,
              "To create GIF with two frames, position overlay image on top of the original screenshot.");
    EXPECT_EQ(frames.calls, 0);

    // Here the rect starts on the screenshot but has no width. That is reported through the log
    // rather than by the overlap message, and again no frames reach the hook.
    o->rect = Rect(10, 10, 0, 50);
    o->saveGIF();
    EXPECT_TRUE(
        oopsed(QStringLiteral("saveGIF()"),
               QStringLiteral("Zero pixels selected: Rect(x1: 10.0, y1: 10.0, width: 0.0, height: 50.0)")));
    EXPECT_EQ(frames.calls, 0);
    ObjImage::hub().saveGIF = nullptr;
}

TEST(ObjImage, DumpRestoresByteIdenticallyWithThePicture) {
    Canvas c;
    const QImage picture = halves(30, 20);
    ObjImage* o = addPicture(c, picture);
    o->rect = Rect(10, 20, 60, 40);
    o->size = 3;
    o->backgroundAlpha = 0.5;
    const QString text = o->dump();
    // The record has its keys in alphabetical order and whole numbers without a fraction. It
    // carries the hash but no pixels, so restoring depends on the picture still being found under
    // that hash.
    EXPECT_EQ(text, QStringLiteral(R"({"backgroundAlpha":0.5,"color":"#F44723","imageHash":")") +
                        o->imageHash +
                        QStringLiteral(R"(","rect":{"height":40,"width":60,"x1":10,"y1":20},)"
                                       R"("showBackground":false,"showBorder":true,"size":3})"));

    ObjImage back(&c.oh, nullptr, nullptr);
    ASSERT_TRUE(back.restore(text));
    EXPECT_EQ(back.dump(), text);
    ASSERT_TRUE(back.image.has_value());
    EXPECT_EQ(*back.image, picture);

    // Without its hash the record is not an image record; with an unknown one no picture comes.
    QString noHash = text;
    // Takes out the key together with its comma, so the text remains valid JSON and the refusal
    // can only come from the absent hash.
    noHash.replace(QStringLiteral(R"("imageHash":")") + o->imageHash + QStringLiteral(R"(",)"), QString());
    EXPECT_FALSE(back.restore(noHash));
    // A refused restore leaves the object as it was.
    EXPECT_EQ(back.dump(), text);
    QString unknown = text;
    // Well formed, with 24 capitals, but no picture is stored under it. Restoring then succeeds
    // and drops the earlier picture, so code that uses a restored object must cope with an empty
    // image.
    unknown.replace(o->imageHash, QStringLiteral("ZZZZZZZZZZZZZZZZZZZZZZZZ"));
    ASSERT_TRUE(back.restore(unknown));
    EXPECT_FALSE(back.image.has_value());
}

TEST(ObjImage, UndoAndDuplicateFindThePictureByItsHash) {
    Canvas c;
    const QImage picture = halves(40, 20);
    ObjImage* o = addPicture(c, picture);
    Undo::shared().saveState(QStringLiteral("with picture"));
    // The manager no longer holds the object after this, so o must not be dereferenced again. Undo
    // builds a new one, which is fetched from the list as back.
    c.key(Qt::Key_Backspace);
    ASSERT_TRUE(c.oh.objects.empty());
    Undo::shared().undo();
    ASSERT_EQ(c.oh.objects.size(), 1u);
    auto* back = dynamic_cast<ObjImage*>(c.oh.objects[0].get());
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->image.has_value());
    EXPECT_EQ(*back->image, picture);

    c.oh.select(0);
    c.key(Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(c.oh.objects.size(), 2u);
    auto* copy = dynamic_cast<ObjImage*>(c.oh.objects[1].get());
    ASSERT_NE(copy, nullptr);
    // A duplicate keeps the hash, unlike a second insertion of the same pixels, which gets a new
    // one.
    EXPECT_EQ(copy->imageHash, back->imageHash);
    ASSERT_TRUE(copy->image.has_value());
    EXPECT_EQ(copy->image->cacheKey(), back->image->cacheKey()); // one bitmap, shared
    (void)o;
}

TEST(ObjImage, PastedImageBecomesAnOverlayAndCopyPutsItBack) {
    Canvas c;
    const QImage picture = halves(60, 30);
    QGuiApplication::clipboard()->setImage(picture);
    c.key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(c.oh.objects.size(), 1u);
    auto* o = dynamic_cast<ObjImage*>(c.oh.objects[0].get());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, "selected");
    EXPECT_EQ(o->rect.width, 60);
    EXPECT_EQ(o->rect.height, 30);
    EXPECT_EQ(lastEvent(QStringLiteral("draw")).value(QStringLiteral("object")).toString(), "ObjImage");

    // Emptied first, so that the image read below can only come from the copy and not from what
    // was pasted.
    QGuiApplication::clipboard()->clear();
    c.key(Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    // The clipboard may return another pixel format, and QImage comparison takes the format into
    // account.
    EXPECT_EQ(copied.convertToFormat(QImage::Format_ARGB32_Premultiplied), picture);
}

TEST(ObjImage, PictureShowsInTheRenderedCanvasBeneathOtherObjects) {
    Canvas c;
    ObjImage* o = addPicture(c, halves(100, 50));
    // Without a border, the sampled points show nothing but picture or screenshot.
    o->size = 0;
    o->rect = Rect(100, 100, 100, 50);
    // A rectangle drawn after the picture: its border stays visible over the picture.
    c.oh.deactivate();
    c.drawRect(140, 110, 160, 140);
    // Deselects the rectangle, so that its handles are not drawn into the grabbed image.
    c.oh.deactivate();
    redrawCanvas();
    const QImage shot = c.view.grab().toImage();
    auto pixel = [&](double ix, double iy) { return shot.pixelColor(QPoint(int(ix), int(300 - iy))); };
    EXPECT_EQ(pixel(120, 125), QColor(Qt::red));
    EXPECT_EQ(pixel(180, 125), QColor(Qt::blue));
    EXPECT_EQ(pixel(90, 125), QColor(Qt::white));
    EXPECT_GT(pixel(140, 125).red(), 200); // the rectangle's border lies over the picture
    // The picture is pure red at this point, with green at 0, so a green part above 40 can only
    // come from the rectangle's border.
    EXPECT_GT(pixel(140, 125).green(), 40);

    // Half transparent, the screenshot shows through.
    auto* picture = dynamic_cast<ObjImage*>(c.oh.objects[0].get());
    ASSERT_NE(picture, nullptr);
    picture->setProperty(QStringLiteral("transparency"), QStringLiteral("true"));
    redrawCanvas();
    const QColor faded = c.view.grab().toImage().pixelColor(QPoint(120, 300 - 125));
    EXPECT_NEAR(faded.red(), 255, 2);
    // Half of the picture's green 0 and half of the white screenshot's 255 make about 128, while
    // red is 255 in both and does not change.
    EXPECT_NEAR(faded.green(), 128, 3);
}

TEST(ObjImage, GKeyInTheEditorWritesATwoFrameGif) {
    MainWindowController window;
    auto* controller = new ViewController(window);
    AppLogic& hub = AppLogic::shared();
    hub.winMain = &window;
    window.resize(800, 600);
    window.show();
    QImage shot(400, 300, QImage::Format_RGB32);
    shot.fill(Qt::white);
    ASSERT_TRUE(hub.loadImage(shot, false));
    const QString folder = sandbox() + QStringLiteral("/gifs");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Sends the GIF to a fresh folder in the sandbox, where the wait below takes the first file
    // that turns up as the result.
    Settings::shared().setDefaultFolderURL(folder);
    AlertCatcher firstUseExplanation;

    // A canvas that cannot grow keeps the overlay over the screenshot.
    const auto grow = std::exchange(ObjectHandlers::shared().hub.updateCanvasPaddings, nullptr);
    // The hub outlives the test, and a failed ASSERT returns early, so the hook is put back by a
    // guard rather than by a last statement.
    const auto restoreGrow =
        qScopeGuard([&] { ObjectHandlers::shared().hub.updateCanvasPaddings = grow; });
    hub.addImageObject(halves(80, 40));
    ASSERT_EQ(ObjectHandlers::shared().objects.size(), 1u);
    QKeyEvent g(QEvent::KeyPress, Qt::Key_G, Qt::NoModifier, QStringLiteral("g"));
    QCoreApplication::sendEvent(controller->shotView(), &g);

    QStringList gifs;
    ASSERT_TRUE(waitFor(
        [&] {
            gifs = QDir(folder).entryList({QStringLiteral("*.gif")}, QDir::Files);
            return !gifs.isEmpty();
        },
        5000));
    QImageReader reader(folder + QLatin1Char('/') + gifs.first());
    EXPECT_EQ(reader.imageCount(), 2);
    const QImage first = reader.read();
    // The full 80 x 40 shows that the picture lay wholly over the screenshot; an overhang would
    // have been cut off. Column 10 is left of the seam at 40, hence red.
    EXPECT_EQ(first.size(), QSize(80, 40));
    EXPECT_EQ(first.pixelColor(10, 20).rgb(), QColor(Qt::red).rgb());
    const QImage second = reader.read(); // the screenshot under the picture
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(second.pixelColor(10, 20).rgb(), QColor(Qt::white).rgb());
    // The first GIF explains itself; the explanation is answered here, not in a later test.
    EXPECT_TRUE(waitFor([&] { return !firstUseExplanation.title.isEmpty(); }, 3000));
    EXPECT_EQ(firstUseExplanation.title, QStringLiteral("\"Before/After\" Gif generation"));
}

TEST(ObjImage, OverlayIsInTheSavedImage) {
    MainWindowController window;
    new ViewController(window);
    AppLogic& hub = AppLogic::shared();
    hub.winMain = &window;
    window.resize(800, 600);
    window.show();
    QImage shot(400, 300, QImage::Format_RGB32);
    shot.fill(Qt::white);
    ASSERT_TRUE(hub.loadImage(shot, false));
    const QString folder = sandbox() + QStringLiteral("/saved");
    ASSERT_TRUE(QDir().mkpath(folder));
    Settings::shared().setDefaultFolderURL(folder);

    // A canvas that cannot grow keeps the overlay over the screenshot.
    const auto grow = std::exchange(ObjectHandlers::shared().hub.updateCanvasPaddings, nullptr);
    const auto restoreGrow =
        qScopeGuard([&] { ObjectHandlers::shared().hub.updateCanvasPaddings = grow; });
    hub.addImageObject(halves(80, 40));
    ASSERT_EQ(ObjectHandlers::shared().objects.size(), 1u);
    // Read from the object, not assumed, so the samples below follow wherever the picture was
    // placed.
    const Rect r = ObjectHandlers::shared().objects[0]->rect;
    ASSERT_TRUE(hub.saveImageHook);
    hub.saveImageHook(true, true);
    QStringList files;
    ASSERT_TRUE(waitFor(
        [&] {
            files = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
            return !files.isEmpty();
        },
        5000));
    const QImage saved =
        QImage(folder + QLatin1Char('/') + files.first()).convertToFormat(QImage::Format_RGB32);
    // Guards the samples below: if the file were scaled or the canvas had grown, image coordinates
    // would no longer match its pixels.
    ASSERT_EQ(saved.size(), QSize(400, 300));
    // Rows of the file count from the top; the object's y points up.
    auto pixel = [&](double ix, double iy) { return saved.pixelColor(int(ix), int(299 - iy)); };
    EXPECT_EQ(pixel(r.x1 + 20, r.y1 + 20), QColor(Qt::red));
    // Offsets 20 and 60 fall on either side of the colour seam at 40. The next two samples lie 5
    // pixels outside the 80 x 40 box, left of it and above it, so they show that the overlay was
    // neither shifted nor enlarged.
    EXPECT_EQ(pixel(r.x1 + 60, r.y1 + 20), QColor(Qt::blue));
    EXPECT_EQ(pixel(r.x1 - 5, r.y1 + 20), QColor(Qt::white));
    EXPECT_EQ(pixel(r.x1 + 20, r.y1 + 45), QColor(Qt::white));
}
