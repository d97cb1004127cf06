/*
 * Builds small layer trees, renders them to images and checks single pixels where a mistake in
 * placement, order or colour would show. Layers measure y upwards while images count rows
 * downwards, so a layer's y becomes the root's height minus y. The usual path is makeRoot, layers
 * added to it, renderToImage, then pixels read through at. The comparison in near takes in alpha,
 * so a transparent pixel does not pass as an opaque colour. The last tests check blurs and the
 * split of large frames against results made another way.
 */
#include "platform/layers/LayerRenderer.h"
#include "platform/layers/GradientLayer.h"
#include "platform/layers/Layer.h"
#include "platform/layers/LayerAnimation.h"
#include "platform/layers/ShapeLayer.h"
#include "platform/layers/TextLayer.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;

namespace {

// A root of w x h units whose frame starts at the origin, as a canvas view's layer does.
LayerPtr makeRoot(double w, double h) {
    auto root = Layer::make();
    root->setAnchorPoint(QPointF(0, 0));
    root->setFrame(QRectF(0, 0, w, h));
    return root;
}

// Pixel at (x, y) counted from the image's top-left corner.
QColor at(const QImage& img, int x, int y) {
    return img.pixelColor(x, y);
}

bool near(const QColor& a, const QColor& b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Sets no frame: the path's own numbers place the square, and the tests read them as root
// coordinates.
std::shared_ptr<ShapeLayer> square(double x, double y, double side, const QColor& color) {
    auto l = ShapeLayer::make();
    QPainterPath p;
    p.addRect(x, y, side, side);
    l->setPath(p);
    l->setFillColor(color);
    return l;
}

} // namespace

TEST(LayerRenderer, FrameIsPlacedWithYUp) {
    auto root = makeRoot(100, 100);
    auto l = Layer::make();
    l->setFrame(QRectF(10, 20, 30, 40));
    l->setBackgroundColor(Qt::red);
    root->addSublayer(l);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(100, 100));
    // y up: the layer's bottom edge at y 20 is row 80 from the top, its top edge row 40.
    EXPECT_TRUE(near(at(img, 25, 79), Qt::red));
    EXPECT_TRUE(near(at(img, 25, 41), Qt::red));
    // Red fills rows 40 to 79 and columns 10 to 39; these four samples lie just outside its
    // bottom, top, left and right edges.
    EXPECT_EQ(at(img, 25, 82).alpha(), 0);
    EXPECT_EQ(at(img, 25, 38).alpha(), 0);
    EXPECT_EQ(at(img, 8, 60).alpha(), 0);
    EXPECT_EQ(at(img, 42, 60).alpha(), 0);
}

TEST(LayerRenderer, DevicePixelRatioScalesTheTree) {
    auto root = makeRoot(50, 50);
    auto l = Layer::make();
    l->setFrame(QRectF(0, 0, 10, 10));
    l->setBackgroundColor(Qt::blue);
    root->addSublayer(l);
    // 100 pixels at ratio 2 show the root's 50 units. The 10-unit square covers columns 0 to 19
    // and rows 80 to 99, so (19, 81) is in its corner and (21, 78) just past it.
    const QImage img = LayerRenderer::renderToImage(*root, QSize(100, 100), 2.0);
    EXPECT_TRUE(near(at(img, 19, 81), Qt::blue));
    EXPECT_EQ(at(img, 21, 78).alpha(), 0);
}

TEST(LayerRenderer, ContentsImageStaysUpright) {
    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            picture.setPixelColor(x, y, Qt::red); // top half red
    auto root = makeRoot(40, 40);
    auto l = Layer::make();
    l->setFrame(QRectF(0, 0, 40, 40));
    l->setContents(picture);
    l->setMagnificationFilter(LayerFilter::Nearest);
    root->addSublayer(l);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(40, 40));
    EXPECT_TRUE(near(at(img, 20, 5), Qt::red));
    EXPECT_TRUE(near(at(img, 20, 35), Qt::blue));
}

TEST(LayerRenderer, ContentsDoNotCopyTheImage) {
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::green);
    // constBits does not detach the image, as bits could; finding the same address later means
    // that no pixels were copied.
    const uchar* bits = picture.constBits();
    auto root = makeRoot(32, 32);
    auto l = Layer::make();
    l->setFrame(QRectF(0, 0, 32, 32));
    l->setContents(picture);
    root->addSublayer(l);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(32, 32));
    EXPECT_EQ(l->contents().constBits(), bits);
    EXPECT_EQ(picture.constBits(), bits);
    EXPECT_TRUE(near(at(img, 16, 16), Qt::green));
}

TEST(LayerRenderer, FillRules) {
    const struct {
        FillRule rule;
        bool holeFilled;
    } cases[] = {{FillRule::EvenOdd, false}, {FillRule::NonZero, true}};
    for (const auto& c : cases) {
        auto root = makeRoot(100, 100);
        auto l = ShapeLayer::make();
        QPainterPath path;
        path.addRect(10, 10, 80, 80);
        path.addRect(30, 30, 40, 40); // same winding: only even-odd leaves a hole
        l->setPath(path);
        l->setFillRule(c.rule);
        l->setFillColor(Qt::red);
        root->addSublayer(l);
        const QImage img = LayerRenderer::renderToImage(*root, QSize(100, 100));
        EXPECT_TRUE(near(at(img, 20, 50), Qt::red)) << int(c.rule);
        // The centre lies inside both rectangles, so its winding number is 2: even, hence a hole
        // under even-odd, but not zero, hence filled under non-zero.
        EXPECT_EQ(at(img, 50, 50).alpha() > 0, c.holeFilled) << int(c.rule);
    }
}

TEST(LayerRenderer, StrokeWithDashPatternAndPhase) {
    const struct {
        double phase;
        bool firstDashInked;
    } cases[] = {{0, true}, {10, false}};
    for (const auto& c : cases) {
        auto root = makeRoot(100, 20);
        auto l = ShapeLayer::make();
        QPainterPath path;
        path.moveTo(0, 10);
        path.lineTo(100, 10);
        l->setPath(path);
        l->setFillColor(Qt::transparent);
        l->setStrokeColor(Qt::black);
        l->setLineWidth(4);
        // In layer units: ink from 0 to 10, gap to 20, ink to 30. QPen counts dashes in line
        // widths, so handing it these numbers unchanged with a width of 4 would give dashes of 40
        // and ink at x 15.
        l->setLineDashPattern({10, 10});
        // A phase of 10 starts the pattern one dash in, so the line begins with the gap and the
        // three samples swap.
        l->setLineDashPhase(c.phase);
        root->addSublayer(l);
        const QImage img = LayerRenderer::renderToImage(*root, QSize(100, 20));
        EXPECT_EQ(at(img, 5, 10).alpha() > 200, c.firstDashInked) << c.phase;
        EXPECT_EQ(at(img, 15, 10).alpha() > 200, !c.firstDashInked) << c.phase;
        EXPECT_EQ(at(img, 25, 10).alpha() > 200, c.firstDashInked) << c.phase;
        // The stroke reaches 2 units to each side of y 10, which is rows 8 to 11.
        EXPECT_EQ(at(img, 5, 3).alpha(), 0) << "stroke is 4 units wide";
    }
}

TEST(LayerRenderer, StrokeAndFillTogether) {
    auto root = makeRoot(60, 60);
    auto l = square(10, 10, 40, Qt::yellow);
    l->setStrokeColor(Qt::blue);
    l->setLineWidth(6);
    root->addSublayer(l);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(60, 60));
    EXPECT_TRUE(near(at(img, 30, 30), Qt::yellow));
    // The 6-unit stroke is centred on the path's edge at x 10 and covers 7 to 13, so it lies over
    // the fill on the inside and past it on the outside.
    EXPECT_TRUE(near(at(img, 10, 30), Qt::blue));
    EXPECT_TRUE(near(at(img, 8, 30), Qt::blue));
}

TEST(LayerRenderer, TextIsUprightAtTheTopOfItsBounds) {
    auto root = makeRoot(100, 200);
    auto t = TextLayer::make();
    t->setFrame(QRectF(0, 0, 100, 100)); // the lower half of the root
    t->setString(QStringLiteral("T"));
    t->setFontSize(60);
    t->setForegroundColor(Qt::black);
    root->addSublayer(t);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(100, 200));
    // Finds the first and last row with ink and the row with the most of it. A pixel counts when
    // its alpha is over 128, which leaves out faint antialiased edges.
    int top = -1, bottom = -1, widestRow = -1, widest = 0;
    for (int y = 0; y < img.height(); ++y) {
        int ink = 0;
        for (int x = 0; x < img.width(); ++x)
            ink += at(img, x, y).alpha() > 128;
        if (ink > 0) {
            if (top < 0) top = y;
            bottom = y;
        }
        // Strictly wider, so of equally wide rows the topmost is kept, which for an upright T lies
        // in its bar.
        if (ink > widest) {
            widest = ink;
            widestRow = y;
        }
    }
    ASSERT_GE(top, 0) << "no text drawn";
    // Inside the layer (rows 100..199), near its top edge.
    EXPECT_GE(top, 100);
    EXPECT_LT(top, 130);
    // The bar of the T is its widest row and sits at the top of the glyph.
    EXPECT_LT(widestRow - top, (bottom - top) / 4);
}

TEST(LayerRenderer, PreferredFrameSizeGrowsWithTheString) {
    auto t = TextLayer::make();
    t->setFontSize(20);
    t->setString(QStringLiteral("1"));
    const QSizeF one = t->preferredFrameSize();
    t->setString(QStringLiteral("1000"));
    const QSizeF four = t->preferredFrameSize();
    // Four characters have to be more than three times as wide as one; the slack leaves room for
    // glyphs of different widths.
    EXPECT_GT(four.width(), 3 * one.width());
    EXPECT_GE(one.height(), 20);
}

TEST(LayerRenderer, ShapeMaskCutsLayerAndSublayers) {
    auto root = makeRoot(100, 100);
    auto l = Layer::make();
    l->setFrame(QRectF(0, 0, 100, 100));
    l->setBackgroundColor(Qt::red);
    auto child = Layer::make();
    child->setFrame(QRectF(0, 0, 50, 100));
    child->setBackgroundColor(Qt::green);
    l->addSublayer(child);
    auto mask = ShapeLayer::make();
    QPainterPath circle;
    circle.addEllipse(QPointF(50, 50), 30, 30);
    mask->setPath(circle);
    // Black, yet red and green come through: what the mask lets pass depends on its opacity and
    // not on its colour.
    mask->setFillColor(Qt::black);
    mask->setFrame(QRectF(0, 0, 100, 100));
    l->setMask(mask);
    root->addSublayer(l);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(100, 100));
    EXPECT_TRUE(near(at(img, 60, 50), Qt::red));
    EXPECT_TRUE(near(at(img, 40, 50), Qt::green));
    EXPECT_EQ(at(img, 5, 5).alpha(), 0);
    EXPECT_EQ(at(img, 95, 95).alpha(), 0);
    EXPECT_EQ(at(img, 10, 50).alpha(), 0) << "the sublayer is masked too";
}

TEST(LayerRenderer, PlainMaskAndMasksToBoundsClip) {
    auto root = makeRoot(100, 100);
    auto l = Layer::make();
    l->setFrame(QRectF(0, 0, 100, 100));
    auto mask = Layer::make();
    mask->setBackgroundColor(Qt::black);
    mask->setFrame(QRectF(0, 0, 50, 50)); // bottom-left quarter
    l->setMask(mask);
    auto child = Layer::make();
    child->setFrame(QRectF(0, 0, 100, 100));
    child->setBackgroundColor(Qt::blue);
    l->addSublayer(child);
    root->addSublayer(l);
    auto rounded = Layer::make();
    rounded->setFrame(QRectF(60, 60, 40, 40));
    rounded->setCornerRadius(15);
    rounded->setMasksToBounds(true);
    auto inner = Layer::make();
    // Sticks out 10 units on each side of its parent, so the clip alone gives the visible part its
    // shape.
    inner->setFrame(QRectF(-10, -10, 60, 60));
    inner->setBackgroundColor(Qt::red);
    rounded->addSublayer(inner);
    root->addSublayer(rounded);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(100, 100));
    // With y up, the mask's quarter is rows 50 to 99 and columns 0 to 49 of the image.
    EXPECT_TRUE(near(at(img, 25, 75), Qt::blue));
    EXPECT_EQ(at(img, 75, 75).alpha(), 0) << "outside the plain mask";
    EXPECT_EQ(at(img, 25, 25).alpha(), 0) << "outside the plain mask";
    EXPECT_TRUE(near(at(img, 80, 20), Qt::red));
    // The corner's arc has its centre at (75, 15) in the image and a radius of 15; this pixel is
    // about 19 away from it.
    EXPECT_EQ(at(img, 61, 1).alpha(), 0) << "the rounded corner clips the sublayer";
}

TEST(LayerRenderer, ShadowFallsBelowRightOfTheLayer) {
    auto root = makeRoot(100, 100);
    auto l = Layer::make();
    l->setFrame(QRectF(30, 30, 40, 40));
    l->setBackgroundColor(Qt::white);
    l->setShadowColor(Qt::black);
    l->setShadowOpacity(1);
    l->setShadowRadius(0);
    l->setShadowOffset(QPointF(6, -6)); // y up: right and down
    root->addSublayer(l);
    QImage img = LayerRenderer::renderToImage(*root, QSize(100, 100));
    EXPECT_TRUE(near(at(img, 50, 50), Qt::white));
    // The layer covers 30 to 69 both ways and its shadow 36 to 75, so at 73 the shadow alone is
    // visible.
    EXPECT_TRUE(near(at(img, 73, 50), Qt::black)) << "right of the layer";
    EXPECT_TRUE(near(at(img, 50, 73), Qt::black)) << "below the layer";
    EXPECT_EQ(at(img, 27, 50).alpha(), 0);
    EXPECT_EQ(at(img, 50, 27).alpha(), 0);

    // The same tree is rendered again, so a shadow kept from the first pass would show up as a
    // hard edge.
    l->setShadowRadius(8);
    img = LayerRenderer::renderToImage(*root, QSize(100, 100));
    // Without blur the shadow would end at 76: column 72 is a little inside that edge and 82 a
    // little outside.
    const int nearEdge = at(img, 72, 50).alpha(), farOut = at(img, 82, 50).alpha();
    EXPECT_GT(nearEdge, farOut) << "a blurred shadow fades outwards";
    EXPECT_GT(farOut, 0);
    EXPECT_LT(nearEdge, 255);
}

TEST(LayerRenderer, EqualZPositionsKeepInsertionOrder) {
    auto root = makeRoot(20, 20);
    auto a = Layer::make(), b = Layer::make(), c = Layer::make();
    for (const auto& l : {a, b, c})
        l->setFrame(QRectF(0, 0, 20, 20));
    a->setBackgroundColor(Qt::red);
    b->setBackgroundColor(Qt::green);
    c->setBackgroundColor(Qt::blue);
    c->setZPosition(-1);
    root->addSublayer(a);
    root->addSublayer(b);
    root->addSublayer(c);
    const auto order = root->sortedSublayers();
    ASSERT_EQ(order.size(), 3u);
    // Back to front: -1 comes before the two layers at 0, which stay in the order they were added,
    // although c was added last.
    EXPECT_EQ(order[0], c.get());
    EXPECT_EQ(order[1], a.get());
    EXPECT_EQ(order[2], b.get());
    EXPECT_TRUE(near(at(LayerRenderer::renderToImage(*root, QSize(20, 20)), 10, 10), Qt::green));
    // The order is now b, c, a, so red ends up on top.
    b->setZPosition(-2);
    EXPECT_TRUE(near(at(LayerRenderer::renderToImage(*root, QSize(20, 20)), 10, 10), Qt::red));
}

TEST(LayerRenderer, GroupOpacityDoesNotShowOverlaps) {
    auto root = makeRoot(40, 20);
    auto group = Layer::make();
    group->setFrame(QRectF(0, 0, 40, 20));
    group->setOpacity(0.5);
    auto a = Layer::make(), b = Layer::make();
    a->setFrame(QRectF(0, 0, 30, 20));
    b->setFrame(QRectF(10, 0, 30, 20));
    a->setBackgroundColor(Qt::black);
    b->setBackgroundColor(Qt::black);
    group->addSublayer(a);
    group->addSublayer(b);
    root->addSublayer(group);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(40, 20));
    // Half of 255 is about 128. Fading a and b one by one would leave 1 - 0.5 × 0.5 = 0.75 where
    // they overlap, an alpha of about 191.
    EXPECT_NEAR(at(img, 5, 10).alpha(), 128, 2);
    EXPECT_NEAR(at(img, 20, 10).alpha(), 128, 2) << "the overlap is no darker";
}

TEST(LayerRenderer, BlendModes) {
    // Per channel, with base (128, 0, 0) and 128 on top: multiply gives 128 × 128 / 255 = 64 and
    // 0, screen gives 128 + 128 - 64 = 192 and 0 + 128 = 128.
    const struct {
        BlendMode mode;
        QColor expected;
    } cases[] = {
        {BlendMode::Normal, QColor(128, 128, 128)},
        {BlendMode::Multiply, QColor(64, 0, 0)},
        {BlendMode::Screen, QColor(192, 128, 128)},
    };
    for (const auto& c : cases) {
        auto root = makeRoot(10, 10);
        auto base = Layer::make();
        base->setFrame(QRectF(0, 0, 10, 10));
        base->setBackgroundColor(QColor(128, 0, 0));
        auto top = Layer::make();
        top->setFrame(QRectF(0, 0, 10, 10));
        top->setBackgroundColor(QColor(128, 128, 128));
        top->setBlendMode(c.mode);
        root->addSublayer(base);
        root->addSublayer(top);
        const QColor got = at(LayerRenderer::renderToImage(*root, QSize(10, 10)), 5, 5);
        EXPECT_TRUE(near(got, c.expected, 3)) << int(c.mode) << " got " << got.name().toStdString();
    }
}

TEST(LayerRenderer, GradientStartsAtTheBottom) {
    auto root = makeRoot(10, 100);
    auto g = GradientLayer::make();
    g->setFrame(QRectF(0, 0, 10, 100));
    // No direction is set, so this checks the default one: the first colour at y 0, the last at
    // the top. The middle of row 98 is 1.5 units up, where red is still about 251.
    g->setColors({Qt::red, Qt::blue});
    root->addSublayer(g);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(10, 100));
    EXPECT_GT(at(img, 5, 98).red(), 240);
    EXPECT_GT(at(img, 5, 1).blue(), 240);
}

TEST(LayerRenderer, HiddenAndTransparentLayersDrawNothing) {
    auto root = makeRoot(10, 10);
    auto l = Layer::make();
    l->setFrame(QRectF(0, 0, 10, 10));
    l->setBackgroundColor(Qt::red);
    root->addSublayer(l);
    l->setHidden(true);
    EXPECT_EQ(at(LayerRenderer::renderToImage(*root, QSize(10, 10)), 5, 5).alpha(), 0);
    // Shown again first, so that the second check depends on the opacity alone.
    l->setHidden(false);
    l->setOpacity(0);
    EXPECT_EQ(at(LayerRenderer::renderToImage(*root, QSize(10, 10)), 5, 5).alpha(), 0);
}

TEST(LayerRenderer, TransformTurnsAboutTheAnchorPoint) {
    auto root = makeRoot(100, 100);
    auto l = Layer::make();
    l->setFrame(QRectF(40, 10, 20, 80)); // a tall bar in the middle
    l->setBackgroundColor(Qt::red);
    // Turned about its centre at (50, 50), the 20 × 80 bar covers x 10 to 90 and y 40 to 60.
    // Turned about the root's origin instead, it would leave the image.
    l->setTransform(QTransform().rotate(90));
    root->addSublayer(l);
    const QImage img = LayerRenderer::renderToImage(*root, QSize(100, 100));
    EXPECT_TRUE(near(at(img, 15, 50), Qt::red)) << "now a wide bar through the centre";
    EXPECT_EQ(at(img, 50, 15).alpha(), 0);
}

TEST(LayerRenderer, RasterisedLayerFollowsChanges) {
    auto root = makeRoot(20, 20);
    auto l = Layer::make();
    l->setFrame(QRectF(0, 0, 20, 20));
    l->setShouldRasterize(true);
    auto child = Layer::make();
    child->setFrame(QRectF(0, 0, 20, 20));
    child->setBackgroundColor(Qt::red);
    l->addSublayer(child);
    root->addSublayer(l);
    EXPECT_TRUE(near(at(LayerRenderer::renderToImage(*root, QSize(20, 20)), 5, 5), Qt::red));
    // Only the child changes, not the layer that is rasterised, so a picture kept for the parent
    // has to be redone for the second image to be blue.
    child->setBackgroundColor(Qt::blue);
    EXPECT_TRUE(near(at(LayerRenderer::renderToImage(*root, QSize(20, 20)), 5, 5), Qt::blue));
}

TEST(LayerRenderer, BlurSpreadsAPoint) {
    QImage img(21, 21, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    img.setPixelColor(10, 10, Qt::black);
    LayerRenderer::blur(img, 2.0);
    EXPECT_GT(at(img, 12, 10).alpha(), 0);
    // The ink gets fainter with distance, and the corner, 10 pixels away both ways, stays clear.
    EXPECT_GT(at(img, 10, 10).alpha(), at(img, 13, 10).alpha());
    EXPECT_EQ(at(img, 0, 0).alpha(), 0);
}

TEST(LayerRenderer, ALargeBlurSpreadsAPointAsASmallOneDoes) {
    // The large one is split across threads; a blur looks the same wherever the point is.
    QImage small(41, 41, QImage::Format_ARGB32_Premultiplied), large(2000, 1500, small.format());
    small.fill(Qt::transparent);
    large.fill(Qt::transparent);
    small.setPixelColor(20, 20, QColor(200, 40, 10));
    large.setPixelColor(1300, 777, QColor(200, 40, 10));
    LayerRenderer::blur(small, 4.0);
    LayerRenderer::blur(large, 4.0);
    // The window starts at (1300 - 20, 777 - 20) = (1280, 757), which puts both points at its
    // centre. The pixels have to match exactly, so a seam between threads or rounding that depends
    // on position would fail.
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x)
            ASSERT_EQ(large.pixel(1280 + x, 757 + y), small.pixel(x, y)) << x << "," << y;
    EXPECT_EQ(qAlpha(large.pixel(0, 0)), 0);
}

TEST(LayerRenderer, LargeFramesRenderInBandsLikeSmallOnes) {
    // Large enough to be split across threads; every kind of layer crosses a band edge.
    auto build = [] {
        // Builds a new tree on each call, so the two renders share no layers and nothing one of
        // them keeps in a layer can affect the other.
        auto root = makeRoot(1000, 600);
        auto bg = Layer::make();
        bg->setFrame(QRectF(0, 0, 1000, 600));
        bg->setBackgroundColor(QColor(240, 240, 240));
        root->addSublayer(bg);
        auto shape = square(100, 100, 400, QColor(20, 120, 220));
        shape->setStrokeColor(Qt::black);
        shape->setLineWidth(5);
        root->addSublayer(shape);
        auto shadowed = Layer::make();
        shadowed->setFrame(QRectF(600, 200, 200, 200));
        shadowed->setBackgroundColor(Qt::white);
        shadowed->setShadowOpacity(0.5);
        shadowed->setShadowRadius(10);
        root->addSublayer(shadowed);
        auto text = TextLayer::make();
        text->setFrame(QRectF(100, 250, 800, 100));
        text->setString(QStringLiteral("Banded text"));
        text->setFontSize(60);
        text->setForegroundColor(Qt::red);
        root->addSublayer(text);
        return root;
    };
    auto root = build();
    const QImage banded = LayerRenderer::renderToImage(*root, QSize(1000, 600));
    // The same tree painted in one go through a plain painter.
    QImage single(1000, 600, QImage::Format_ARGB32_Premultiplied);
    single.fill(Qt::transparent);
    {
        auto again = build();
        // The block ends the painter before the pixels of single are read.
        QPainter p(&single);
        LayerRenderer::render(p, *again, 600, Transaction::now());
    }
    int differing = 0, redInk = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 1000; ++x) {
            const QColor a = banded.pixelColor(x, y), b = single.pixelColor(x, y);
            if (!near(a, b, 2)) ++differing;
            // Of the tree's colours just the red text passes: grey and white have too much green,
            // the blue too little red. Without this count, two images that both lacked the text
            // would match and pass.
            if (a.red() > 200 && a.green() < 80) ++redInk;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(redInk, 500) << "the text was drawn";
}
