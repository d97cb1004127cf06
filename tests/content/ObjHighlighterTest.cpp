#include "annotations/CanvasFixture.h"

#include "content/ObjHighlighter.h"
#include "core/ColorFormats.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;
using namespace glimra::test;

namespace {
const QString sizeKey = QStringLiteral("Glimra.ObjHighlighter: size");
const QString capKey = QStringLiteral("Glimra.ObjHighlighter: capStyle");
const QString colorKey = QStringLiteral("Glimra.ObjHighlighter: color");

// The screenshot under the canvas, as the editor hands its pixel copy to the highlighter.
struct Screenshot {
    explicit Screenshot(const QImage& image) {
        const PixelCopy copy = PixelCopy::fromImage(image);
        ObjHighlighter::pixelsHook = [copy]() -> std::optional<PixelCopy> { return copy; };
    }
    ~Screenshot() { ObjHighlighter::pixelsHook = nullptr; }
};

QImage filled(QColor c, int w = 400, int h = 300) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

void redrawCanvas() {
    EditorLayers::shared().pendingRedraw = 1;
    EditorLayers::shared().flushPendingRedraw();
}

void freshDefaults() {
    for (const QString& k : {sizeKey, capKey, colorKey})
        UserDefaults::standard().remove(k);
}

ObjHighlighter* mark(Canvas& c, double x0, double y0, double x1, double y1, int n = 30) {
    c.oh.createOnClick = QStringLiteral("ObjHighlighter");
    c.press(x0, y0);
    for (int i = 1; i <= n; ++i)
        c.drag(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n);
    c.release(x1, y1);
    c.oh.createOnClick.clear();
    return c.oh.objects.empty() ? nullptr : dynamic_cast<ObjHighlighter*>(c.oh.objects.back().get());
}
} // namespace

TEST(ObjHighlighter, StartsWithItsOwnDefaults) {
    freshDefaults();
    Canvas c;
    ObjHighlighter o(&c.oh, nullptr, nullptr);
    EXPECT_EQ(o.className(), "ObjHighlighter");
    EXPECT_EQ(o.widths, (std::vector<double>{14, 20, 28, 38, 54, 76, 108, 154}));
    EXPECT_DOUBLE_EQ(o.variability, 0.05);
    EXPECT_DOUBLE_EQ(o.smoothing, 0.9);
    EXPECT_TRUE(o.realtimeShape);
    EXPECT_EQ(o.capStyle, 3);
    EXPECT_EQ(o.getProperty(QStringLiteral("correction")), "h");
    EXPECT_EQ(o.getProperty(QStringLiteral("color")), "#FFF68D");
    EXPECT_EQ(o.color, o.baseColor);
    EXPECT_EQ(o.layer->blendMode(), BlendMode::Multiply);
    ASSERT_TRUE(o.preferredPalette);
    EXPECT_EQ(o.preferredPalette->size(), 8);
    EXPECT_EQ(o.getCursor(0, 0), "crosshair");

    // Its size, cap and colour defaults are its own, apart from the pen's.
    UserDefaults::standard().setString(sizeKey, QStringLiteral("4"));
    UserDefaults::standard().setString(capKey, QStringLiteral("1"));
    UserDefaults::standard().setString(colorKey, QStringLiteral("#ADF6FF"));
    UserDefaults::standard().setString(QStringLiteral("Glimra.ObjFreehand: size"), QStringLiteral("0"));
    ObjHighlighter next(&c.oh, nullptr, nullptr);
    EXPECT_EQ(next.size, 4);
    EXPECT_EQ(next.capStyle, 1);
    EXPECT_EQ(next.getProperty(QStringLiteral("color")), "#ADF6FF");
    for (const char* stored : {"", "round"}) {
        UserDefaults::standard().setString(capKey, QLatin1String(stored));
        EXPECT_EQ(ObjHighlighter(&c.oh, nullptr, nullptr).capStyle, 3) << stored;
    }
    UserDefaults::standard().remove(QStringLiteral("Glimra.ObjFreehand: size"));
    freshDefaults();
}

TEST(ObjHighlighter, LookFollowsTheBrightnessUnderneath) {
    freshDefaults();
    const struct {
        int grey; // luminance grey / 255
        double opacity;
        BlendMode blend;
        bool saturated;
    } cases[] = {
        {255, 1.0, BlendMode::Multiply, false}, {0, 0.33, BlendMode::Screen, true},
        {128, 0.25, BlendMode::Normal, true},   {84, 0.33, BlendMode::Screen, true},
        {85, 0.25, BlendMode::Normal, true},    {168, 0.25, BlendMode::Normal, true},
        {169, 1.0, BlendMode::Multiply, false},
    };
    for (const auto& k : cases) {
        Canvas c;
        Screenshot shot(filled(QColor(k.grey, k.grey, k.grey)));
        ObjHighlighter* o = mark(c, 80, 150, 300, 160);
        ASSERT_NE(o, nullptr);
        EXPECT_NEAR(o->layer->opacity(), k.opacity, 1e-12) << k.grey;
        EXPECT_EQ(o->layer->blendMode(), k.blend) << k.grey;
        EXPECT_EQ(o->color, k.saturated ? maxSaturatedColor(o->baseColor) : o->baseColor) << k.grey;
        EXPECT_EQ(o->baseColor, colorFromHex(QStringLiteral("FFF68D")));
        // The outline is filled with the drawn colour.
        redrawCanvas();
        EXPECT_EQ(o->shapeLayer()->fillColor(), o->color) << k.grey;
    }
}

TEST(ObjHighlighter, TheOutlineAndLookAreLiveWhileDrawing) {
    Canvas c;
    Screenshot shot(filled(Qt::black));
    c.key(Qt::Key_H, {}, QStringLiteral("h")); // the highlighter's tool key
    ASSERT_EQ(c.oh.createOnClick, "ObjHighlighter");
    // A gentle climb of 1 in 20 (under 3°), drawn from left to right.
    c.press(60, 100);
    for (int i = 1; i <= 20; ++i)
        c.drag(60 + 10 * i, 100 + i / 2);
    ASSERT_EQ(c.oh.objects.size(), 1u);
    auto* o = dynamic_cast<ObjHighlighter*>(c.oh.objects.back().get());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, "creating");
    EXPECT_GE(o->shape.size(), 3u);
    EXPECT_EQ(o->layer->blendMode(), BlendMode::Screen);
    c.release(260, 110);
    c.oh.createOnClick.clear();
    ASSERT_EQ(o->rawPoints.back().y, 110);
    // The start is pulled towards the horizontal through the first sample: the stroke ends
    // well below where the pointer was.
    EXPECT_LT(o->segmentizedPoints.back().y, 104);
    EXPECT_NEAR(o->segmentizedPoints.front().y, 100, 1e-9);
    // The shape recognition never runs: the correction stays "h".
    spin(ObjFreehand::correctionDelayMs + 100);
    EXPECT_EQ(o->shapeCorrection, "h");
}

TEST(ObjHighlighter, MiddleHalfIgnoresAFewBrightPixels) {
    freshDefaults();
    Canvas c;
    QImage dark = filled(Qt::black);
    {
        QPainter p(&dark);
        p.fillRect(QRect(150, 0, 12, 300), Qt::white); // a bright column the stroke crosses
    }
    Screenshot shot(dark);
    ObjHighlighter* o = mark(c, 60, 150, 340, 150);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->layer->blendMode(), BlendMode::Screen);
    EXPECT_NEAR(o->layer->opacity(), 0.33, 1e-12);
}

TEST(ObjHighlighter, KeepsItsLookWhenNothingLiesUnderIt) {
    Canvas c;
    ObjHighlighter* o = nullptr;
    {
        Screenshot shot(filled(Qt::white));
        o = mark(c, 60, 150, 340, 150);
    }
    ASSERT_NE(o, nullptr);
    // No pixel copy: nothing changes, nothing is reported.
    o->recolor();
    EXPECT_EQ(o->layer->blendMode(), BlendMode::Multiply);
    EXPECT_FALSE(oopsed(QStringLiteral("recolor()"), QStringLiteral("No lum data points")));

    // A copy too small to hold the outline (outline outside it): reported, look kept.
    Screenshot tiny(filled(Qt::black, 2, 2));
    o->recolor();
    EXPECT_TRUE(oopsed(QStringLiteral("recolor()"), QStringLiteral("No lum data points")));
    EXPECT_EQ(o->layer->blendMode(), BlendMode::Multiply);
    EXPECT_DOUBLE_EQ(o->layer->opacity(), 1.0);
}

TEST(ObjHighlighter, OutlinePartlyOffTheScreenshotReadsOnlyPixelsUnderIt) {
    Canvas c;
    // Dark on the left half, white on the right; the copy is narrower than the canvas view.
    QImage img = filled(Qt::white, 200, 300);
    {
        QPainter p(&img);
        p.fillRect(QRect(0, 0, 100, 300), Qt::black);
    }
    Screenshot shot(img);
    // Mostly over the missing right part: those samples must not wrap into the next row's dark
    // left pixels.
    ObjHighlighter* o = mark(c, 120, 150, 390, 150);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->layer->blendMode(), BlendMode::Multiply);
}

TEST(ObjHighlighter, AStraightStrokeMovedOntoOtherContentChangesItsLook) {
    Canvas c;
    QImage img = filled(Qt::white);
    {
        QPainter p(&img);
        p.fillRect(QRect(0, 0, 400, 150), Qt::black); // the upper half: image y above 150 (y up)
    }
    Screenshot shot(img);
    // Held horizontal with Shift: its box has no height.
    c.oh.createOnClick = QStringLiteral("ObjHighlighter");
    c.press(60, 60);
    for (int x = 70; x <= 300; x += 10)
        c.drag(x, 60 + (x % 20 ? 1 : -1), Qt::ShiftModifier);
    c.release(300, 60, Qt::ShiftModifier);
    c.oh.createOnClick.clear();
    auto* o = dynamic_cast<ObjHighlighter*>(c.oh.objects.back().get());
    ASSERT_NE(o, nullptr);
    ASSERT_DOUBLE_EQ(o->rawRect.height, 0);
    EXPECT_EQ(o->layer->blendMode(), BlendMode::Multiply);
    redrawCanvas();
    // Dragged by its body from the white lower half into the black upper half, and back.
    c.dragFromTo(180, 60, 180, 200);
    EXPECT_DOUBLE_EQ(o->rect.y1, 200);
    EXPECT_EQ(o->layer->blendMode(), BlendMode::Screen); // image y 200 is in the black top
    c.dragFromTo(180, 200, 180, 60);
    EXPECT_EQ(o->layer->blendMode(), BlendMode::Multiply);
}

TEST(ObjHighlighter, DoubleClickCyclesTheCapAndRemembersIt) {
    freshDefaults();
    Canvas c;
    Screenshot shot(filled(Qt::white));
    ObjHighlighter* o = mark(c, 60, 150, 340, 150);
    ASSERT_NE(o, nullptr);
    const double variability = o->variability;
    for (int want : {0, 1, 2, 3, 0}) {
        const auto outline = o->shape;
        o->dblClick(MouseEvt{}, {}, 0);
        EXPECT_EQ(o->capStyle, want);
        EXPECT_EQ(UserDefaults::standard().string(capKey), QString::number(want));
        EXPECT_NE(o->shape, outline);
    }
    EXPECT_DOUBLE_EQ(o->variability, variability);
    ObjHighlighter* next = mark(c, 60, 50, 340, 50);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->capStyle, 0);
    freshDefaults();
}

TEST(ObjHighlighter, StoresTheChosenColourNotTheDrawnOne) {
    freshDefaults();
    Canvas c;
    Screenshot shot(filled(Qt::black));
    ObjHighlighter* o = mark(c, 60, 150, 340, 150);
    ASSERT_NE(o, nullptr);
    o->setProperty(QStringLiteral("color"), QStringLiteral("#ADF6FF"));
    EXPECT_EQ(o->baseColor, colorFromHex(QStringLiteral("#ADF6FF")));
    EXPECT_EQ(o->color, maxSaturatedColor(o->baseColor)); // over black: the saturated colour
    EXPECT_EQ(o->getProperty(QStringLiteral("color")), "#ADF6FF");
    EXPECT_EQ(UserDefaults::standard().string(colorKey), "#ADF6FF");

    const QString text = o->dump();
    EXPECT_TRUE(text.contains(QStringLiteral(R"("color":"#ADF6FF")"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(R"("shapeCorrection":"h")")));
    EXPECT_EQ(o->color, maxSaturatedColor(o->baseColor)); // dumping changes nothing

    ObjHighlighter back(&c.oh, nullptr, nullptr);
    ASSERT_TRUE(back.restore(text));
    EXPECT_EQ(back.dump(), text);
    EXPECT_EQ(back.baseColor, o->baseColor);
    EXPECT_EQ(back.color, o->color);
    EXPECT_EQ(back.layer->blendMode(), BlendMode::Screen);
    EXPECT_EQ(back.shape, o->shape);

    // Copy and paste through the manager gives a highlighter with the same stroke.
    c.key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(c.oh.copiedType, "ObjHighlighter");
    c.key(Qt::Key_V, Qt::ControlModifier);
    auto* pasted = dynamic_cast<ObjHighlighter*>(c.oh.objects.back().get());
    ASSERT_NE(pasted, nullptr);
    EXPECT_NE(pasted, o);
    EXPECT_EQ(pasted->rawPoints, o->rawPoints);
    EXPECT_EQ(pasted->getProperty(QStringLiteral("color")), "#ADF6FF");
    freshDefaults();
}

TEST(ObjHighlighter, TipPreviewIsAPillOfTheNextHighlightersSize) {
    freshDefaults();
    Canvas c;
    const struct {
        const char* stored; // nullptr: none stored
        double width;
    } cases[] = {{nullptr, 20}, {"0", 14},   {"3", 38},   {"7", 154},
                 {"", 20},      {"big", 20}, {"12", 154}, {"-2", 14}};
    for (double zoom : {1.0, 2.0}) {
        Framer::shared().setZoom(zoom);
        for (const auto& k : cases) {
            if (k.stored)
                UserDefaults::standard().setString(sizeKey, QLatin1String(k.stored));
            else
                UserDefaults::standard().remove(sizeKey);
            auto pill = ShapeLayer::make();
            auto halo = ShapeLayer::make();
            ObjHighlighter::drawCursorPreview(*pill, halo.get(), 100, 80);
            const double w = k.width * zoom;
            EXPECT_EQ(pill->path().boundingRect(), QRectF(100 - w / 4, 80 - w / 2, w / 2, w))
                << (k.stored ? k.stored : "none") << " zoom " << zoom;
            EXPECT_EQ(halo->path().boundingRect(), QRectF(100 - w / 4 - 1, 80 - w / 2 - 1, w / 2 + 2, w + 2));
            // Rounded: the corner of the box is outside the pill.
            EXPECT_FALSE(pill->path().contains(QPointF(100 - w / 4 + 0.5, 80 - w / 2 + 0.5)));
        }
        ObjHighlighter::drawCursorPreview(*ShapeLayer::make(), nullptr, 0, 0); // no halo: fine
    }
    Framer::shared().setZoom(1);

    // While the tool is armed the canvas shows the pill at the pointer.
    UserDefaults::standard().setString(sizeKey, QStringLiteral("2"));
    c.oh.hub.drawCursorPreview = &ObjHighlighter::drawCursorPreview;
    c.oh.createOnClick = QStringLiteral("ObjHighlighter");
    c.hover(150, 120);
    redrawCanvas();
    EXPECT_FALSE(c.oh.lplaceholder->isHidden());
    const QRectF r = c.oh.lplaceholder->path().boundingRect();
    EXPECT_NEAR(r.center().x(), 150, 1.01);
    EXPECT_NEAR(r.center().y(), 120, 1.01);
    EXPECT_DOUBLE_EQ(r.height(), 28);
    c.oh.createOnClick.clear();
    c.oh.hub.drawCursorPreview = nullptr;
    freshDefaults();
}
