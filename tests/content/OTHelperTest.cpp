#include "content/OTHelper.h"
#include "canvas/Framer.h"
#include "canvas/ShotView.h"

#include <QTextDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace glimra;

namespace {

// The three points of a tail outline: base start, tip, base end.
std::vector<QPointF> corners(const QPainterPath& p) {
    std::vector<QPointF> out;
    for (int i = 0; i < p.elementCount(); ++i)
        out.emplace_back(p.elementAt(i).x, p.elementAt(i).y);
    return out;
}

double kOf(double fs) {
    return 0.4 * (fs / 14) + 0.6 * std::sqrt(fs / 14);
}

struct Viewport {
    explicit Viewport(double dpr, double zoom = 1, double bx = 0, double by = 0) {
        Framer& f = Framer::shared();
        f.setDpr(dpr);
        f.setZoom(zoom);
        f.bx.set(bx);
        f.by.set(by);
    }
};

} // namespace

TEST(OTHelper, BoxesNarrowerThan15PixelsHaveNoTail) {
    Viewport v(1);
    EXPECT_TRUE(OTHelper::pointerPath("b", 0, 0, 14.9, 50, 0.5, 30, 14).isEmpty());
    EXPECT_FALSE(OTHelper::pointerPath("b", 0, 0, 15, 50, 0.5, 30, 14).isEmpty());
}

TEST(OTHelper, ShortTailOnTheStraightPartIsASmallNotch) {
    const struct {
        double dpr;
        const char* side;
        double x1, y1, w, h, fraction, length, fs;
        double tipX, tipY;       // expected tip
        double baseFrom, baseTo; // expected base span along the side
    } cases[] = {
        // Bottom side, anchor at 0.5 of 200: a tail of 5 (< 12 k) becomes 6 k long, 12 k wide.
        {1, "b", 100, 50, 200, 40, 0.5, 5, 14, 200, 50 - 6, 200 - 6, 200 + 6},
        {2, "t", 100, 50, 200, 80, 0.5, 5, 14, 200, 130 + 12, 200 - 12, 200 + 12},
        // Left side of a box lower than 40 dpr: the notch sits at the middle of the side.
        {1, "l", 100, 50, 200, 30, 0.7, 5, 14, 100 - 6, 65, 65 - 6, 65 + 6},
        {2, "r", 100, 50, 200, 70, 0.2, 5, 14, 300 + 12, 85, 85 - 12, 85 + 12},
    };
    for (const auto& c : cases) {
        Viewport v(c.dpr);
        const double k = kOf(c.fs);
        ASSERT_NEAR(k, 1.0, 1e-12);
        const auto p =
            corners(OTHelper::pointerPath(c.side, c.x1, c.y1, c.w, c.h, c.fraction, c.length, c.fs));
        ASSERT_EQ(p.size(), 3u) << c.side;
        EXPECT_NEAR(p[1].x(), c.tipX, 1e-9) << c.side << c.dpr;
        EXPECT_NEAR(p[1].y(), c.tipY, 1e-9) << c.side << c.dpr;
        const bool vertical = QString(c.side) == "t" || QString(c.side) == "b";
        EXPECT_NEAR(vertical ? p[0].x() : p[0].y(), c.baseFrom, 1e-9) << c.side << c.dpr;
        EXPECT_NEAR(vertical ? p[2].x() : p[2].y(), c.baseTo, 1e-9) << c.side << c.dpr;
        // The base lies one pixel inside the box.
        const double base = QString(c.side) == "b"   ? c.y1 + 1
                            : QString(c.side) == "t" ? c.y1 + c.h - 1
                            : QString(c.side) == "l" ? c.x1 + 1
                                                     : c.x1 + c.w - 1;
        EXPECT_NEAR(vertical ? p[0].y() : p[0].x(), base, 1e-9) << c.side << c.dpr;
    }
}

TEST(OTHelper, LongTailsStayClearOfTheCornersAndTheAnchorIsHeldNearTheSide) {
    const double dprs[] = {1, 2};
    for (double dpr : dprs) {
        Viewport v(dpr);
        const double fs = 20, r = fs * dpr * 0.25;
        const double x1 = 100, y1 = 50, w = 300, h = 60;
        const double fractions[] = {-5, -0.2, 0, 0.38, 1, 1.3, 7};
        for (double P : fractions) {
            const auto p = corners(OTHelper::pointerPath("b", x1, y1, w, h, P, 40, fs));
            ASSERT_EQ(p.size(), 3u);
            // The tip follows the anchor, held at most 100 dpr beyond either end.
            const double m = 100 * dpr / w;
            EXPECT_NEAR(p[1].x(), x1 + std::clamp(P, -m, 1 + m) * w, 1e-9) << P;
            EXPECT_NEAR(p[1].y(), y1 - 40, 1e-9);
            EXPECT_GE(p[1].x(), x1 - 100 * dpr - 1e-9);
            EXPECT_LE(p[1].x(), x1 + w + 100 * dpr + 1e-9);
            // The base never reaches into the rounded corners and has some width.
            EXPECT_GE(p[0].x(), x1 + r - 1e-9) << P;
            EXPECT_LE(p[2].x(), x1 + w - r + 1e-9) << P;
            EXPECT_GT(p[2].x() - p[0].x(), 0) << P;
        }
        // Farther from the middle and longer tails get wider bases.
        auto width = [&](double P, double D) {
            const auto p = corners(OTHelper::pointerPath("b", x1, y1, w, h, P, D, fs));
            return p[2].x() - p[0].x();
        };
        EXPECT_GT(width(0.1, 40), width(0.5, 40));
        EXPECT_GT(width(0.5, 150), width(0.5, 40));
    }
}

TEST(OTHelper, ZeroLengthTailsEncloseNothing) {
    Viewport v(1);
    // On the straight part: a degenerate outline of base width 0.
    const auto p = corners(OTHelper::pointerPath("t", 0, 0, 200, 40, 0.5, 0, 14));
    ASSERT_EQ(p.size(), 3u);
    EXPECT_DOUBLE_EQ(p[0].x(), p[2].x());
    EXPECT_DOUBLE_EQ(p[1].y(), p[0].y() + 1);
    // Past the corners there is no outline at all, and no division by the zero length.
    EXPECT_TRUE(OTHelper::pointerPath("t", 0, 0, 200, 40, 1.2, 0, 14).isEmpty());
    // A box shorter than its two corners gets no inverted base.
    const auto q = corners(OTHelper::pointerPath("b", 0, 0, 40, 200, 0.5, 50, 150));
    ASSERT_EQ(q.size(), 3u);
    EXPECT_GE(q[2].x() - q[0].x(), 0);
}

TEST(OTHelper, HandlePositionGivesSideLengthAndFraction) {
    Viewport v(1);
    const double x1 = 100, y1 = 100, w = 200, h = 50; // top 150, right 300
    const struct {
        double px, py;
        double fraction, length;
        const char* side;
    } cases[] = {
        {200, 180, 0.5, 30, "t"}, // straight above
        {80, 180, -0.1, 30, "t"}, // to the side by less than the height above
        {60, 180, 1.6, 40, "l"},  // farther to the side than above: the left side
        {340, 120, 0.4, 40, "r"},    {150, 60, 0.25, 40, "b"},
        {200, 500, 0.5, 200, "t"},   // held at 200 pixels
        {2000, 2300, 2.0, 200, "t"}, // the fraction held at 1 + 200 / w
        {150, 120, 0.5, 0, "t"},     // inside: the tail goes
        {150, 150, 1.0, 0, "r"},     // on the top edge itself: no tail pointing inwards
    };
    for (const auto& c : cases) {
        const auto [fraction, length, side] = OTHelper::pointerFromPoint(x1, y1, w, h, c.px, c.py);
        EXPECT_EQ(side, QString(c.side)) << c.px << "," << c.py;
        EXPECT_NEAR(length, c.length, 1e-9) << c.px << "," << c.py;
        EXPECT_NEAR(fraction, c.fraction, 1e-9) << c.px << "," << c.py;
    }
}

TEST(OTHelper, HandleSitsAtTheTipInViewPoints) {
    // zoom 2 and origin (40, 10) device pixels at dpr 2: image (x, y) -> ((2x + 40) / 2, (2y + 10) / 2).
    Viewport v(2, 2, 40, 10);
    const struct {
        const char* side;
        double fraction, distance;
        double x, y;
    } cases[] = {
        {"t", 0.5, 10, 220, 165}, // (200, 160) in the image
        {"b", 0.25, 10, 170, 95}, // (150, 90)
        {"r", 0.5, 10, 330, 130}, // (310, 125)
        {"l", 1.5, 10, 110, 180}, // (90, 175): the fraction is not held here
        {"x", 0.5, 0, 120, 130},  // any other side counts as the left
    };
    for (const auto& c : cases) {
        const QPointF p = OTHelper::pointerTip(c.side, 100, 100, 200, 50, c.fraction, c.distance);
        EXPECT_NEAR(p.x(), c.x, 1e-9) << c.side;
        EXPECT_NEAR(p.y(), c.y, 1e-9) << c.side;
    }
}

TEST(OTHelper, RenderedBoxFitsItsTextAndWrapsAtTheWidth) {
    OTHelper::Look look;
    look.font.setPixelSize(14);
    look.background = Qt::red;
    look.text = Qt::white;
    look.insetX = 14.0 / 6;
    look.insetY = 3.5;
    look.cornerRadius = 3.5;
    look.maxWidth = 120;
    QSizeF one, two, empty;
    const QImage a = OTHelper::render("Hi", look, 1, &one);
    const QImage b = OTHelper::render("Hi there, this wraps onto more lines", look, 2, &two);
    const QImage c = OTHelper::render("", look, 1, &empty);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    // A short text takes the minimum width; a long one the full width and several lines.
    EXPECT_DOUBLE_EQ(one.width(), OTHelper::Editor::minWidth);
    EXPECT_GT(two.width(), 90);
    EXPECT_LE(two.width(), 120);
    EXPECT_GE(two.height(), 2 * one.height());
    EXPECT_DOUBLE_EQ(empty.height(), one.height());
    // The bitmap has the box's size in pixels: points times the pixel ratio.
    EXPECT_EQ(a.size(), QSize(int(one.width()), int(one.height())));
    EXPECT_EQ(b.size(), QSize(int(two.width() * 2), int(two.height() * 2)));
    // Filled with the background inside, transparent outside the rounded corner, text in white.
    EXPECT_EQ(a.pixelColor(a.width() - 2, a.height() / 2), QColor(Qt::red));
    EXPECT_EQ(a.pixelColor(0, 0).alpha(), 0);
    bool white = false;
    for (int x = 0; x < a.width() && !white; ++x)
        for (int y = 0; y < a.height() && !white; ++y)
            white = a.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
}

TEST(OTHelper, TheSharedEditorLivesInTheCanvasViewAndOutlivesNone) {
    OTHelper::Editor* first = nullptr;
    {
        ShotView view;
        first = OTHelper::makeEditor();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->parentWidget(), &view);
        EXPECT_EQ(OTHelper::makeEditor(), first); // one editor for every text
        EXPECT_FALSE(first->isVisible());
    }
    // Its view is gone and so is it; without a view the new one has no window to show in.
    OTHelper::Editor* alone = OTHelper::makeEditor();
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->parentWidget(), nullptr);
    EXPECT_FALSE(alone->isVisible());
    // A canvas view made later takes it in.
    ShotView later;
    EXPECT_EQ(OTHelper::makeEditor(), alone);
    EXPECT_EQ(alone->parentWidget(), &later);
}
