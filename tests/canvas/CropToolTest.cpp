#include "canvas/CropTool.h"

#include "annotations/CanvasFixture.h"
#include "app/AppLogic.h"
#include "canvas/FrameHandlers.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <limits>

using namespace glimra;
using glimra::test::Canvas;

namespace {

// A canvas with the crop tool wired as the editor wires it, and a clock the test moves.
struct CropCanvas : Canvas {
    CropTool& tool = CropTool::shared();
    double now = 100;
    QStringList statuses;
    std::function<std::optional<QImage>(const QImage&)> outputPreCrop;
    std::function<void()> outputReset;

    explicit CropCanvas(double dpr = 1, int width = 400, int height = 300) : Canvas(dpr, width, height) {
        tool.installInto(Handlers::shared(), EditorLayers::shared(), EditorKeys::shared(), FrameHandlers::shared(),
                         Undo::shared(), outputPreCrop, outputReset);
        tool.clock = [this] { return now; };
        tool.hub.selectionStatusChanged = [this](const QString& m) { statuses << m; };
        tool.setSelection(std::nullopt);
        tool.mmode = QStringLiteral("default");
        tool.mousePressed = false;
        EditorLayers::shared().flushPendingRedraw();
    }
    ~CropCanvas() { tool.hub.selectionStatusChanged = nullptr; }

    // A drag whose press and release lie `seconds` apart on the tool's clock.
    void timedDrag(double x0, double y0, double x1, double y1, double seconds, Qt::KeyboardModifiers mods = {}) {
        press(x0, y0, mods);
        now += seconds / 2;
        drag((x0 + x1) / 2, (y0 + y1) / 2, mods);
        drag(x1, y1, mods);
        now += seconds / 2;
        release(x1, y1, mods);
    }
    void select(const Rect& r) {
        tool.setSelection(r);
        EditorLayers::shared().flushPendingRedraw();
    }
};

} // namespace

TEST(CropTool, DrawingASelectionTurnsItOnAndTakesASnapshot) {
    CropCanvas c;
    c.timedDrag(20, 20, 121, 91, 0.5);
    ASSERT_TRUE(c.tool.on());
    // Points mode keeps the sizes even; the far (right, top) edges absorb the rounding.
    EXPECT_EQ(c.tool.selection, Rect(20, 20, 100, 70));
    EXPECT_EQ(c.statuses.last(), QStringLiteral("selection"));
    EXPECT_EQ(Handlers::shared().mmode, QStringLiteral("default"));
    ASSERT_FALSE(Undo::shared().states.empty());
    const Undo& u = Undo::shared();
    EXPECT_TRUE(u.fullText(u.position).contains(QStringLiteral("\"selectionRect\":{")));
    EXPECT_EQ(FrameHandlers::shared().selectionOrActive(), Rect(20, 20, 100, 70));
    EXPECT_FALSE(c.tool.layer->isHidden());
    EXPECT_EQ(c.tool.ltext->string(), QStringLiteral("100\u00D770\u200Apt"));
    // The shade dims outside the selection only (even-odd), the white border is the selection.
    const QRectF sel = c.tool.lwhite->frame();
    EXPECT_TRUE(c.tool.lshade->path().contains(QPointF(5, 5)));
    EXPECT_FALSE(c.tool.lshade->path().contains(sel.center()));
    EXPECT_EQ(c.tool.lblack->frame(), sel.adjusted(-1, -1, 1, 1));
    // The size label sits 8 points under the selection (y up), centred on it.
    EXPECT_DOUBLE_EQ(c.tool.ltext->frame().center().x(), sel.center().x());
    EXPECT_DOUBLE_EQ(c.tool.ltext->frame().bottom(), sel.top() - 8);
    EXPECT_EQ(c.tool.ltcrop->string(), QStringLiteral("Hit Enter to crop"));
}

TEST(CropTool, UndoPutsAnEarlierSelectionBack) {
    CropCanvas c;
    Undo::shared().saveState(QString());
    c.timedDrag(20, 20, 120, 90, 0.5);
    c.timedDrag(60, 50, 80, 60, 0.5); // moves it by (20, 10)
    EXPECT_EQ(c.tool.selection, Rect(40, 30, 100, 70));
    Undo::shared().undo();
    EXPECT_EQ(c.tool.selection, Rect(20, 20, 100, 70));
    Undo::shared().undo();
    EXPECT_FALSE(c.tool.on());
}

TEST(CropTool, ResizingMovesOnlyTheDraggedEdgeAndKeepsSizesEven) {
    struct Case { double fromX, toX; bool realPixels; Rect expected; };
    const Case cases[] = {
        {10, 13.4, false, Rect(14, 10, 96, 100)},  // left edge: the right edge stays at 110
        {110, 113.4, false, Rect(10, 10, 102, 100)},
        {110, 111, true, Rect(10, 10, 101, 100)}, // pixels mode keeps odd sizes
    };
    for (const Case& k : cases) {
        CropCanvas c;
        Settings::shared().setRealPixels(k.realPixels);
        c.select(Rect(10, 10, 100, 100));
        c.timedDrag(k.fromX, 60, k.toX, 60, 0.5);
        EXPECT_EQ(c.tool.selection, k.expected) << k.fromX << " -> " << k.toX;
    }
}

TEST(CropTool, LabelReadsPixelsOrPointsAndClickingItSwitches) {
    CropCanvas c(2);
    c.select(Rect(0, 0, 202, 100));
    EXPECT_EQ(c.tool.ltext->string(), QStringLiteral("101\u00D750\u200Apt"));
    // Click the label's centre: it lies under the selection's bottom edge, in view points.
    const QPointF label = c.tool.ltextbg->frame().center();
    const Framer& f = Framer::shared();
    const QPointF img = f.viewToImage(label.x() * 2, label.y() * 2);
    c.timedDrag(img.x(), img.y(), img.x(), img.y(), 0.05);
    EXPECT_TRUE(Settings::shared().realPixels());
    EXPECT_TRUE(c.tool.on());
    EXPECT_EQ(c.tool.ltext->string(), QStringLiteral("202\u00D7100\u200Apx"));
}

TEST(CropTool, HitTestZones) {
    CropCanvas c;
    struct Case { Rect sel; double x, y; const char* mode; };
    const Case cases[] = {
        {Rect(50, 0, 400, 300), 25, 150, "l-resize"}, // 25 outside
        {Rect(50, 0, 400, 300), 19, 150, "default"},  // 31 outside
        {Rect(50, 0, 400, 300), 20, 150, "l-resize"}, // exactly 30 outside still grabs
        {Rect(50, 0, 400, 300), 79, 150, "l-resize"}, // 29 inside
        {Rect(50, 0, 400, 300), 80, 150, "move"},     // 30 inside
        {Rect(50, 0, 400, 300), 440, 295, "tr-resize"},
        {Rect(50, 0, 400, 300), 60, 5, "bl-resize"},
        {Rect(100, 100, 100, 100), 119, 150, "l-resize"}, // grab depth 20
        {Rect(100, 100, 100, 100), 121, 150, "move"},
        {Rect(100, 100, 30, 30), 101, 115, "move"}, // narrow: no grab inside
        {Rect(100, 100, 30, 30), 95, 115, "l-resize"},
        {Rect(100, 100, 0, 0), 90, 100, "r-resize"}, // ties go right and up
        {Rect(100, 100, 0, 0), 100, 90, "t-resize"},
    };
    for (const Case& k : cases) {
        c.tool.isOn = true;
        c.tool.selection = k.sel;
        EXPECT_EQ(c.tool.hitTest(k.x, k.y), QString::fromLatin1(k.mode)) << k.x << ", " << k.y;
    }
    c.tool.isOn = false;
    EXPECT_EQ(c.tool.hitTest(100, 100), QStringLiteral("default"));
}

TEST(CropTool, ClicksOnTheEmptyCanvasRemoveTheSelection) {
    for (const bool quick : {true, false}) {
        CropCanvas c;
        c.select(Rect(20, 20, 100, 100));
        Undo::shared().saveState(QString());
        const size_t before = Undo::shared().states.size();
        c.timedDrag(300, 250, 300, 250, quick ? 0.05 : 0.5);
        EXPECT_FALSE(c.tool.on()) << quick;
        EXPECT_TRUE(c.tool.layer->isHidden());
        EXPECT_EQ(c.statuses.last(), QStringLiteral("default"));
        // Only the slow click leaves an undo snapshot behind.
        EXPECT_EQ(Undo::shared().states.size(), before + (quick ? 0 : 1)) << quick;
    }
}

TEST(CropTool, KeysMoveGrowAndShrinkWithinTheImage) {
    struct Case { Rect start; int key; Qt::KeyboardModifiers mods; Rect expected; };
    // dpr 2, points mode: the step is 2 image pixels, 20 with Shift. The image is 800 x 600.
    const Case cases[] = {
        {Rect(0, 0, 100, 100), Qt::Key_9, {}, Rect(0, 0, 104, 104)},           // grows, shifted not cut
        {Rect(10, 10, 4, 4), Qt::Key_8, Qt::ShiftModifier, Rect(10, 10, 4, 4)}, // would empty it: refused
        {Rect(10, 10, 100, 100), Qt::Key_Left, Qt::ShiftModifier, Rect(0, 10, 100, 100)}, // stops at border
        {Rect(10, 10, 100, 100), Qt::Key_Up, {}, Rect(10, 12, 100, 100)},
        {Rect(700, 10, 100, 100), Qt::Key_Right, {}, Rect(700, 10, 100, 100)},
        {Rect(700, 10, 90, 100), Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, Rect(700, 10, 100, 100)},
        {Rect(10, 10, 100, 100), Qt::Key_Down, Qt::ControlModifier, Rect(10, 8, 100, 102)},
    };
    for (const Case& k : cases) {
        CropCanvas c(2);
        c.select(k.start);
        c.key(k.key, k.mods);
        EXPECT_EQ(c.tool.selection, k.expected) << k.key;
    }
}

TEST(CropTool, ShrinkingASelectionTwiceTheStepWideIsRefused) {
    CropCanvas c(2);
    c.select(Rect(10, 10, 4, 100));
    c.key(Qt::Key_8);
    EXPECT_EQ(c.tool.selection, Rect(10, 10, 4, 100));
}

TEST(CropTool, EscapeRemovesAndEnterAsksTheHubToCrop) {
    CropCanvas c;
    int crops = 0;
    c.tool.hub.cropToSelection = [&](bool dontRepaint) { crops += !dontRepaint; };
    c.select(Rect(10, 10, 50, 50));
    c.key(Qt::Key_Return);
    EXPECT_EQ(crops, 1);
    c.key(Qt::Key_Escape);
    EXPECT_FALSE(c.tool.on());
    EXPECT_EQ(glimra::test::countEvents(QStringLiteral("resetCutter")), 1);
    c.tool.hub.cropToSelection = nullptr;
}

TEST(CropTool, ShiftDrawsAnEvenSquareAndSpaceMovesTheNewSelection) {
    CropCanvas c;
    c.timedDrag(10, 10, 71, 41, 0.5, Qt::ShiftModifier);
    EXPECT_EQ(c.tool.selection, Rect(10, 10, 60, 60));

    c.press(200, 150);
    c.now += 0.2;
    c.drag(240, 180);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&c.view, &space);
    c.drag(300, 250);
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(&c.view, &spaceUp);
    c.release(300, 250);
    EXPECT_EQ(c.tool.selection, Rect(260, 220, 40, 30));
}

namespace {
// A white image with a dark block at image pixels x 100..199, y (from the bottom) 80..139.
void paintBlock(Canvas& c) {
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(QRect(100, 300 - 140, 100, 60), QColor(20, 40, 200));
    p.end();
    c.view.showImage(img, 1);
    Framer::shared().setZoom(1);
    Framer::shared().bx.set(0);
    Framer::shared().by.set(0);
}
} // namespace

TEST(CropTool, FloodFillAndSmartAdjustFindTheBlock) {
    CropCanvas c;
    paintBlock(c);
    c.timedDrag(150, 110, 150, 110, 0.05, Qt::ControlModifier); // Command-click: flood fill
    ASSERT_TRUE(c.tool.on());
    EXPECT_EQ(c.tool.selection, Rect(100, 80, 100, 60));

    c.key(Qt::Key_Escape);
    // A rough selection released with Option held snaps to the block.
    c.timedDrag(90, 70, 211, 151, 0.5, Qt::AltModifier);
    ASSERT_TRUE(c.tool.on());
    EXPECT_EQ(c.tool.selection, Rect(100, 80, 100, 60));
    EXPECT_EQ(glimra::test::countEvents(QStringLiteral("adjust")), 1);

    // Flood fill outside the image leaves the selection alone.
    const Rect before = c.tool.selection;
    c.tool.floodFillSelect(-50, -50);
    EXPECT_EQ(c.tool.selection, before);
}

TEST(CropTool, QuickClickOnASideAdjustsThatSideOnly) {
    CropCanvas c;
    paintBlock(c);
    c.select(Rect(90, 70, 120, 80));
    c.timedDrag(90, 110, 91, 110, 0.1); // left handle
    EXPECT_EQ(c.tool.selection.x1, 100);
    EXPECT_EQ(c.tool.selection.maxX(), 210);
    // The same on a corner is a plain (tiny) resize.
    c.timedDrag(210, 150, 210, 150, 0.1);
    EXPECT_EQ(c.tool.selection.maxX(), 210);
    EXPECT_EQ(c.tool.selection.maxY(), 150);
}

TEST(CropTool, NonFiniteSelectionIsRefused) {
    CropCanvas c;
    c.select(Rect(10, 10, 50, 50));
    c.tool.setSelection(Rect(std::numeric_limits<double>::quiet_NaN(), 0, 10, 10));
    EXPECT_FALSE(c.tool.on());
    EXPECT_TRUE(glimra::test::oopsed(QStringLiteral("setSelection(_:)"), QStringLiteral("selection is not finite")));
    c.tool.setSelection(Rect(10, 10, 0.2, 40)); // rounds to no width
    EXPECT_FALSE(c.tool.on());
}

TEST(CropTool, CopyingTheSelectionCutsTheRenderedImageAndEndsTheSelection) {
    CropCanvas c(2);
    // 400 x 300 points at scale 2: a red pixel block at image pixels x 100..119, y (up) 40..59.
    QImage rendered(800, 600, QImage::Format_ARGB32);
    rendered.fill(Qt::white);
    QPainter p(&rendered);
    p.fillRect(QRect(100, 600 - 60, 20, 20), Qt::red);
    p.end();
    rendered.setDevicePixelRatio(2);
    const QImage whole = *c.outputPreCrop(rendered);
    EXPECT_EQ(whole.size(), rendered.size()); // no selection: the whole image

    c.select(Rect(100, 40, 20, 20));
    const std::optional<QImage> cut = c.outputPreCrop(rendered);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), QSize(20, 20));
    EXPECT_EQ(cut->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(cut->pixelColor(19, 19), QColor(Qt::red));

    c.outputReset();
    EXPECT_FALSE(c.tool.on());
    EXPECT_TRUE(c.tool.layer->isHidden());
}

TEST(CropTool, EnterCropsTheScreenshotAndUndoBringsItBack) {
    CropCanvas c;
    paintBlock(c);
    AppLogic& app = AppLogic::shared();
    app.imgSource = EditorLayers::shared().image;
    c.tool.hub.cropToSelection = [&](bool dontRepaint) { app.cropToSelection(dontRepaint); };
    Undo::shared().hooks.cropAbsolute = [&](const Rect& r) { app.cropAbsolute(r); };
    ObjRectangle* box = c.drawRect(150, 100, 180, 120);
    ASSERT_TRUE(box);
    const Rect boxBefore = box->rect.normalized();
    Undo::shared().saveState(QString());

    c.select(Rect(100, 80, 100, 60));
    c.key(Qt::Key_Return);
    const Framer& f = Framer::shared();
    EXPECT_EQ(f.crop, Rect(100, 160, 100, 60)); // rows from the top of the loaded image
    EXPECT_EQ(f.source, Rect(0, 0, 100, 60));
    EXPECT_EQ(EditorLayers::shared().image.size(), QSize(100, 60));
    EXPECT_EQ(EditorLayers::shared().image.pixelColor(50, 30), QColor(20, 40, 200));
    EXPECT_FALSE(c.tool.on());
    // The rectangle stays on the same pixels of the screenshot.
    EXPECT_EQ(box->rect.normalized(),
              Rect(boxBefore.x1 - 100, boxBefore.y1 - 80, boxBefore.width, boxBefore.height));

    Undo::shared().undo();
    EXPECT_EQ(f.crop, Rect(0, 0, 400, 300));
    EXPECT_EQ(EditorLayers::shared().image.size(), QSize(400, 300));
    ASSERT_EQ(c.oh.objects.size(), 1u);
    EXPECT_EQ(c.oh.objects.front()->rect.normalized(), boxBefore);

    // A rectangle that holds no pixel of the image is refused and reported.
    EXPECT_FALSE(app.cropAbsolute(Rect(1000, 1000, 10, 10)));
    EXPECT_TRUE(glimra::test::oopsed(QStringLiteral("cropAbsolute(absolute:)"), QStringLiteral("Crop failed")));
    EXPECT_EQ(f.crop, Rect(0, 0, 400, 300));
    c.tool.hub.cropToSelection = nullptr;
}

TEST(CropTool, SmartAdjustGlidesTheShadeWhileDragsFollowAtOnce) {
    CropCanvas c;
    paintBlock(c);
    c.timedDrag(90, 70, 211, 151, 0.5);
    EXPECT_FALSE(c.tool.lshade->hasAnimation(QStringLiteral("path"))); // plain redraw
    c.key(Qt::Key_A); // Smart Adjust: an animated redraw
    EXPECT_EQ(c.tool.selection, Rect(100, 80, 100, 60));
    EXPECT_TRUE(c.tool.lshade->hasAnimation(QStringLiteral("path")));
    EXPECT_FALSE(c.tool.lshade->path().contains(c.tool.lwhite->frame().center()));
}
