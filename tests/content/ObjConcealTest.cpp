/*
 * Checks how an ObjConceal hides a box of the screenshot, either as coarse uniform cells or by
 * carrying the surrounding background through it. useSource paints an artificial screenshot and
 * installs it behind ObjConceal::sourceHook. An object is then either drawn on a Canvas with a
 * simulated drag or built directly and given its state through restore or setProperty, and the
 * outcome is read from the pixels of lbitmap. The hook and the Framer's dpr are shared by the
 * whole process, so a SourceReset opens each test, and the source must be in place before an
 * object computes its bitmap.
 */
#include "annotations/CanvasFixture.h"

#include "content/ObjConceal.h"

#include <gtest/gtest.h>

#include <set>

using namespace glimra;
using namespace glimra::test;

namespace {
constexpr int W = 400, H = 300;

// The screenshot the objects conceal; `colorAt` takes image points (y up from the bottom).
template <class F> void useSource(F colorAt) {
    // QImage counts rows from the top, so row 0 is handed to colorAt as y = 299 and the last row
    // as y = 0.
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < H; ++row)
        for (int x = 0; x < W; ++x) img.setPixelColor(x, row, colorAt(x, H - 1 - row));
    // The lambda holds its own copy of the image, so the hook stays usable after this function
    // returns. colorAt itself runs only in the loop above, so callers may capture locals by
    // reference.
    ObjConceal::sourceHook = [img]() -> std::optional<ObjConceal::Source> { return ObjConceal::Source{img, {}}; };
}

// Declared first in a test, it is destroyed last, after the canvas and its objects, and it also
// runs when a failed ASSERT returns early. Without it the next test would inherit this one's
// screenshot or dpr.
struct SourceReset {
    ~SourceReset() {
        ObjConceal::sourceHook = nullptr;
        Framer::shared().dpr.set(1);
    }
};

// Arms the canvas to create an ObjConceal at the press, drags, then disarms it so that later
// clicks in the test create nothing. The result is null when no object remains or the last one has
// another type; otherwise it points into the canvas's own list and must not outlive it.
ObjConceal* drawConceal(Canvas& c, double x0, double y0, double x1, double y1) {
    c.oh.createOnClick = QStringLiteral("ObjConceal");
    c.dragFromTo(x0, y0, x1, y1);
    c.oh.createOnClick.clear();
    return c.oh.objects.empty() ? nullptr : dynamic_cast<ObjConceal*>(c.oh.objects.back().get());
}

// The bitmap's pixel at context point (x, y), y up from the bitmap's bottom.
QColor bitmapAt(const ObjConceal& o, int x, int y) {
    const QImage& b = o.lbitmap->contents();
    return b.pixelColor(x, b.height() - 1 - y);
}
} // namespace

TEST(ObjConceal, DragCreatesAPixelatedBoxOverTheScreenshot) {
    SourceReset reset;
    useSource([](int x, int y) { return (x + y) % 2 ? QColor(Qt::black) : QColor(Qt::white); });
    Canvas c;
    ObjConceal* o = drawConceal(c, 170, 130, 50, 50);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->state, "selected");
    // The drag ran from the top right corner to the bottom left, yet the rect holds the lower
    // corner and a positive size: 170 - 50 = 120 and 130 - 50 = 80.
    EXPECT_EQ(o->rect, Rect(50, 50, 120, 80));
    EXPECT_EQ(o->fillMode, "pixelate");
    EXPECT_FALSE(o->lbitmap->isHidden());
    EXPECT_EQ(o->lbitmap->contents().size(), QSize(120, 80));
    EXPECT_EQ(o->layer->borderWidth(), 0);
    EXPECT_EQ(o->layer->zPosition(), -50);
    // A 1-pixel checker averages to grey in every cell, whatever cell lends its colour.
    const QImage& b = o->lbitmap->contents();
    // The tolerance is needed because an odd cell cannot hold equal shares: 13 white pixels of 25
    // average to about 133, not 128.
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const QColor p = b.pixelColor(x, y);
            ASSERT_EQ(p.alpha(), 255);
            ASSERT_NEAR(p.red(), 128, 30) << x << "," << y;
        }
}

TEST(ObjConceal, ClickWithoutDragLeavesNothing) {
    SourceReset reset;
    useSource([](int, int) { return QColor(Qt::white); });
    Canvas c;
    drawConceal(c, 100, 100, 100, 100);
    EXPECT_TRUE(c.oh.objects.empty());
}

TEST(ObjConceal, PixelateFillsUniformCellsOfTheArea) {
    SourceReset reset;
    // A ramp along x: any cell that is not uniform shows up as more colours per row.
    useSource([](int x, int) { return QColor(x % 256, 0, 255 - x % 256); });
    Canvas c;
    ObjConceal o(&c.oh, c.oh.layer, c.oh.lcontrol);
    o.size = 0;
    o.restore(QStringLiteral(R"({"fillMode":"pixelate","rect":{"height":100,"width":200,"x1":20,"y1":30},"size":0})"));
    const double s = o.cellSize(200, 100);
    EXPECT_EQ(s, 5);
    const QImage& b = o.lbitmap->contents();
    ASSERT_EQ(b.size(), QSize(200, 100));
    // Counts the colour changes along each row. At most 200 / 5 = 40 runs may appear; the lower
    // bound 200 / 15 = 13 leaves room for neighbouring cells that share a colour, but fails if the
    // row is smeared into a few wide blocks.
    for (int y = 0; y < b.height(); ++y) {
        std::set<QRgb> colors;
        int runs = 1;
        for (int x = 0; x < b.width(); ++x) {
            colors.insert(b.pixel(x, y));
            if (x > 0 && b.pixel(x, y) != b.pixel(x - 1, y)) ++runs;
        }
        ASSERT_LE(runs, int(std::ceil(200 / s))) << "row " << y;
        ASSERT_GE(runs, 200 / (3 * int(s)));
    }
    // Small cells keep their own colour: the left edge is blue, the right edge red.
    EXPECT_GT(bitmapAt(o, 2, 50).blue(), 200);
    // The area spans image x 20 to 219, so the ramp does not wrap at 256 here: x = 197 lies over
    // image x 217, where red is 217.
    EXPECT_GT(bitmapAt(o, 197, 50).red(), 200);
}

TEST(ObjConceal, CellSizeFollowsAreaDprAndSize) {
    SourceReset reset;
    Canvas c;
    ObjConceal o(&c.oh, c.oh.layer, c.oh.lcontrol);
    struct Case {
        double dpr, w, h;
        int size;
        double cell;
    } cases[] = {{2, 600, 300, 0, 10}, {2, 60, 40, 0, 7}, {2, 600, 300, 1, 14}, {1, 600, 300, 7, 41},
                 {1, 3, 3, 3, 2},
                 // A sliver still gets cells of one pixel rather than staying readable.
                 {1, 2, 40, 0, 1}};
    // The dpr and the size are not arguments of cellSize, so both have to be set before the call.
    // The expected cells are whole numbers, hence the exact comparison.
    for (const Case& k : cases) {
        Framer::shared().dpr.set(k.dpr);
        o.size = k.size;
        EXPECT_EQ(o.cellSize(k.w, k.h), k.cell) << k.w << "x" << k.h << " size " << k.size;
    }
}

TEST(ObjConceal, EraseJoinsTheEdgesThatAgree) {
    SourceReset reset;
    Canvas c;
    // A black secret in the middle of a background that changes along one axis only.
    const auto secret = [](int x, int y) { return x >= 80 && x < 120 && y >= 80 && y < 110; };
    struct Case {
        const char* name;
        bool rowsConstant;
    } cases[] = {{"rows", true}, {"columns", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The area covers x 60 to 139 and y 60 to 119, so the secret touches none of its edges.
        // With constant rows the left and right edges match, while the bottom has red 160 and the
        // top 119; blending those two would miss the jump from 199 to 100 at y = 100.
        useSource([&](int x, int y) {
            if (secret(x, y)) return QColor(Qt::black);
            return k.rowsConstant ? QColor(100 + y % 100, 50, 50) : QColor(50, 100 + x % 100, 50);
        });
        ObjConceal o(&c.oh, c.oh.layer, c.oh.lcontrol);
        o.restore(QStringLiteral(R"({"fillMode":"erase","rect":{"height":60,"width":80,"x1":60,"y1":60},"size":1})"));
        ASSERT_EQ(o.lbitmap->contents().size(), QSize(80, 60));
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) {
                const QColor p = bitmapAt(o, x, y);
                ASSERT_EQ(p.alpha(), 255);
                // The background goes on through the area; the secret is gone.
                if (k.rowsConstant)
                    ASSERT_NEAR(p.red(), 100 + (60 + y) % 100, 2) << x << "," << y;
                else
                    ASSERT_NEAR(p.green(), 100 + (60 + x) % 100, 2) << x << "," << y;
            }
    }
}

TEST(ObjConceal, DumpRestoresByteIdenticalAndBadTextChangesNothing) {
    SourceReset reset;
    useSource([](int, int) { return QColor(Qt::gray); });
    Canvas c;
    ObjConceal a(&c.oh, c.oh.layer, c.oh.lcontrol);
    a.rect = Rect(10.5, 20, 30, 40);
    a.size = 4;
    a.setProperty(QStringLiteral("concealType"), QStringLiteral("erase"));
    const QString text = a.dump();
    EXPECT_EQ(text, R"({"fillMode":"erase","rect":{"height":40,"width":30,"x1":10.5,"y1":20},"size":4})");
    ObjConceal b(&c.oh, c.oh.layer, c.oh.lcontrol);
    ASSERT_TRUE(b.restore(text));
    EXPECT_EQ(b.dump(), text);
    EXPECT_EQ(b.getProperty(QStringLiteral("concealType")), "erase");
    EXPECT_EQ(b.getProperty(QStringLiteral("size")), "4");
    EXPECT_FALSE(b.getProperty(QStringLiteral("fill")).has_value());
    // Broken JSON, an object without fillMode, and an array. The second carries a valid rect and
    // size 1, so a restore that applied fields before checking them all would show up in the dump
    // below.
    for (const char* bad : {"{", R"({"rect":{"height":1,"width":1,"x1":0,"y1":0},"size":1})", "[]"})
        EXPECT_FALSE(b.restore(QLatin1String(bad))) << bad;
    EXPECT_EQ(b.dump(), text);
}

TEST(ObjConceal, ClampsToTheImagesLeftAndBottomEdgesAndSizeRange) {
    SourceReset reset;
    useSource([](int, int) { return QColor(Qt::gray); });
    Canvas c;
    ObjConceal o(&c.oh, c.oh.layer, c.oh.lcontrol);
    ASSERT_TRUE(o.restore(QStringLiteral(R"({"fillMode":"pixelate","rect":{"height":80,"width":100,"x1":-30,"y1":-20},"size":99})")));
    // The part beyond the edge is cut off rather than the box being shifted: 100 - 30 = 70 wide
    // and 80 - 20 = 60 high.
    EXPECT_EQ(o.rect, Rect(0, 0, 70, 60));
    EXPECT_EQ(o.size, 7);
    // Past the right and top edges the box stays as drawn.
    ASSERT_TRUE(o.restore(QStringLiteral(R"({"fillMode":"pixelate","rect":{"height":80,"width":100,"x1":350,"y1":250},"size":-3})")));
    // 350 + 100 and 250 + 80 exceed the 400 by 300 image, and the rect is still kept whole.
    EXPECT_EQ(o.rect, Rect(350, 250, 100, 80));
    EXPECT_EQ(o.size, 0);
}

TEST(ObjConceal, UnknownModeAndTextModeWithoutTextGiveATransparentBitmap) {
    SourceReset reset;
    useSource([](int, int) { return QColor(Qt::white); });
    Canvas c;
    for (const char* mode : {"smudge", "pixelate-text", "erase-text"}) {
        SCOPED_TRACE(mode);
        ObjConceal o(&c.oh, c.oh.layer, c.oh.lcontrol);
        o.rect = Rect(40, 40, 120, 60);
        // Writing rect directly is a plain assignment; it is this setProperty that produces the
        // bitmap checked below, so the rect has to come first.
        o.setProperty(QStringLiteral("concealType"), QLatin1String(mode));
        EXPECT_FALSE(o.lbitmap->isHidden());
        EXPECT_EQ(o.layer->borderWidth(), 0);
        const QImage& b = o.lbitmap->contents();
        ASSERT_EQ(b.size(), QSize(120, 60));
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x) ASSERT_EQ(qAlpha(b.pixel(x, y)), 0);
    }
}

TEST(ObjConceal, KeyboardMoveRecomputesAndAClickDoesNot) {
    SourceReset reset;
    useSource([](int x, int) { return x < 100 ? QColor(Qt::red) : QColor(Qt::blue); });
    Canvas c;
    ObjConceal* o = drawConceal(c, 60, 60, 98, 90);
    ASSERT_NE(o, nullptr);
    EXPECT_GT(bitmapAt(*o, 1, 1).red(), 200);
    // cacheKey changes whenever a QImage is replaced or modified, so an equal key after the click
    // shows that the bitmap was not computed again, which equal pixels could not prove.
    const qint64 before = o->lbitmap->contents().cacheKey();
    c.press(80, 75);
    c.release(80, 75);
    EXPECT_EQ(o->lbitmap->contents().cacheKey(), before);
    EXPECT_EQ(o->rect, Rect(60, 60, 38, 30));
    // Moves the box from x 60–98, wholly over red, to x 160–198, wholly over blue, so a stale
    // bitmap would still be red.
    o->moveBy(100, 0);
    EXPECT_NE(o->lbitmap->contents().cacheKey(), before);
    EXPECT_GT(bitmapAt(*o, 1, 1).blue(), 200);
}

TEST(ObjConceal, ArrowKeyNudgeRecomputesAndHitTestCoversTheBox) {
    SourceReset reset;
    useSource([](int x, int) { return x < 100 ? QColor(Qt::red) : QColor(Qt::blue); });
    Canvas c;
    ObjConceal* o = drawConceal(c, 60, 60, 98, 90);
    ASSERT_NE(o, nullptr);
    const qint64 before = o->lbitmap->contents().cacheKey();
    c.key(Qt::Key_Right);
    EXPECT_EQ(o->rect.x1, 61);
    // After the nudge the box ends at x = 99, still entirely over red. The colour cannot reveal
    // the recomputation here, only the key can.
    EXPECT_NE(o->lbitmap->contents().cacheKey(), before);
    // hitTest takes view coordinates, so the image points are converted first.
    const QPointF inside = Framer::shared().imageToView(80, 75);
    const QPointF outside = Framer::shared().imageToView(200, 200);
    EXPECT_EQ(o->hitTest(inside.x(), inside.y()), "move");
    EXPECT_EQ(o->hitTest(outside.x(), outside.y()), "default");
}
