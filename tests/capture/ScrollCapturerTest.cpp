// The stitching of automatic scrolling capture on generated content: a long picture cut into
// the frames and stripes a capture of it would see, put back together pixel for pixel.
#include "capture/ScrollCapturer.h"

#include <QImage>
#include <QRandomGenerator>

#include <cstring>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// Every row different and full of detail, as text and pictures are.
QImage longContent(int width, int height, quint32 seed = 7) {
    QImage img(width, height, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xff000000u | (rng.generate() & 0xffffffu);
    }
    return img;
}

// Rows of one flat colour each, all with the same channel sum: every row has the same
// profile, so only the pixel comparison can tell positions apart.
QImage flatRows(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const int a = y % 200;
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = qRgb(a, 200 - a, 100);
    }
    return img;
}

QImage rows(const QImage& img, int top, int count) {
    return img.copy(0, top, img.width(), count);
}

// The same pixels whatever the formats.
bool samePixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    for (int r = 0; r < x.height(); ++r)
        if (std::memcmp(x.constScanLine(r), y.constScanLine(r), size_t(x.width()) * 4) != 0) return false;
    return true;
}

// What a capture sees of `content` through a window of height `h`: the whole view before the
// first scroll, then at each tick the stripe at the edge that new rows come in at, the final
// whole view, for a list of view tops (the content's row at the view's top edge).
struct Capture {
    QList<QImage> shots;
    QImage last;
};
Capture simulate(const QImage& content, int h, const QList<int>& tops, int stripe, int direction) {
    Capture c;
    c.shots.append(rows(content, tops.first(), h));
    for (qsizetype i = 1; i < tops.size(); ++i) {
        const QImage view = rows(content, tops.at(i), h);
        c.shots.append(direction < 0 ? rows(view, h - stripe, stripe) : rows(view, 0, stripe));
        c.last = view;
    }
    return c;
}

} // namespace

TEST(ScrollCapturer, StripeGeometry) {
    const struct {
        double height;
        int tableStep, step, rectOffset;
    } cases[] = {
        {299, 300, 99, 100}, // stripes 199 high
        {1000, 100, 100, 450},
        {2, 100, 0, 1}, // nothing can scroll
        {400.6, 300, 133, 133},
    };
    for (const auto& c : cases) {
        const auto s = ScrollCapturer::stripes(QRectF(10, 20, 300, c.height), c.tableStep);
        EXPECT_EQ(s.step, c.step) << c.height;
        EXPECT_EQ(s.rectOffset, c.rectOffset) << c.height;
    }
    EXPECT_DOUBLE_EQ(ScrollCapturer::speed(0).interval, 0.8);
    EXPECT_EQ(ScrollCapturer::speed(3).step, 300);
    EXPECT_DOUBLE_EQ(ScrollCapturer::speed(9).interval, 0.1); // outside the table: its end
    EXPECT_DOUBLE_EQ(ScrollCapturer::speed(-1).interval, 0.8);
}

TEST(ScrollCapturer, CombineRebuildsFullStepsBothWays) {
    const int h = 300, step = 60, offset = (h - step) / 2, stripe = step + offset;
    const QImage content = longContent(160, 1200);
    for (int n : {1, 2, 9}) {
        QList<int> down, up;
        for (int i = 0; i < n; ++i) {
            down.append(i * step);
            up.append(900 - i * step);
        }
        const Capture d = simulate(content, h, down, stripe, -1);
        EXPECT_TRUE(samePixels(ScrollCapturer::combine(d.shots, {}, -1, step, offset, 1.0),
                               rows(content, 0, h + (n - 1) * step)))
            << "down " << n;
        const Capture u = simulate(content, h, up, stripe, 1);
        const int top = 900 - (n - 1) * step;
        EXPECT_TRUE(samePixels(ScrollCapturer::combine(u.shots, {}, 1, step, offset, 1.0),
                               rows(content, top, 900 + h - top)))
            << "up " << n;
    }
    EXPECT_TRUE(ScrollCapturer::combine({}, {}, -1, step, offset, 1.0).isNull());
}

TEST(ScrollCapturer, CombineAtDensityTwo) {
    // Points on a 2x screen: the step and the overlap are doubled in pixels.
    const int hPts = 150, step = 30, offset = (hPts - step) / 2;
    const QImage content = longContent(120, 1000);
    QList<int> tops;
    for (int i = 0; i < 5; ++i)
        tops.append(i * step * 2);
    const Capture c = simulate(content, hPts * 2, tops, (step + offset) * 2, -1);
    EXPECT_TRUE(samePixels(ScrollCapturer::combine(c.shots, {}, -1, step, offset, 2.0),
                           rows(content, 0, hPts * 2 + 4 * step * 2)));
}

// Full steps, then a last scroll of r rows, then a tick that saw no movement: the join must
// give the content from the first view to the end, without a repeated or missing row.
TEST(ScrollCapturer, FinalJoinAfterPartialLastScroll) {
    const int h = 300, step = 60, offset = (h - step) / 2, stripe = step + offset;
    struct Case {
        int fullSteps, r, direction;
        QImage content;
    };
    const QImage noisy = longContent(160, 1200, 3), flat = flatRows(160, 1200);
    const Case cases[] = {
        {5, 1, -1, noisy}, {5, 17, -1, noisy}, {5, 59, -1, noisy}, {5, 60, -1, noisy},
        {3, 23, 1, noisy}, {4, 60, 1, noisy},  {0, 40, -1, noisy}, {0, 40, 1, noisy},
        {5, 17, -1, flat}, {3, 23, 1, flat},   {5, 60, -1, flat},  {2, 60, 1, flat},
    };
    for (const Case& c : cases) {
        const int span = c.fullSteps * step + c.r; // rows moved in all
        QList<int> tops;
        if (c.direction < 0) {
            for (int i = 0; i <= c.fullSteps; ++i)
                tops.append(i * step);
            tops.append(span);
            tops.append(span); // the tick that found the end
        } else {
            const int start = 800;
            for (int i = 0; i <= c.fullSteps; ++i)
                tops.append(start - i * step);
            tops.append(start - span);
            tops.append(start - span);
        }
        const Capture cap = simulate(c.content, h, tops, stripe, c.direction);
        const auto joined = ScrollCapturer::joinFinal(cap.shots, cap.last, step, offset, 1.0, c.direction);
        ASSERT_TRUE(joined) << c.fullSteps << " " << c.r;
        const int top = c.direction < 0 ? 0 : 800 - span;
        EXPECT_TRUE(samePixels(joined->image, rows(c.content, top, h + span)))
            << "steps " << c.fullSteps << " r " << c.r << " dir " << c.direction << " algo "
            << joined->algo.toStdString() << " height " << joined->image.height();
        // Flat rows give the profiles nothing to go on: the pixel comparison decides.
        if (c.content.cacheKey() == flat.cacheKey()) {
            EXPECT_EQ(joined->algo.toStdString(), "fallback");
        }
    }
}

TEST(ScrollCapturer, FinalJoinNeedsTwoShots) {
    const QImage content = longContent(100, 400);
    EXPECT_FALSE(ScrollCapturer::joinFinal({rows(content, 0, 300)}, {}, 60, 120, 1.0, -1));
    EXPECT_FALSE(ScrollCapturer::joinFinal({}, {}, 60, 120, 1.0, -1));
}

TEST(ScrollCapturer, StampSearchDeclinesWithoutAClearWinner) {
    const QImage content = longContent(160, 800);
    const QImage a = rows(content, 0, 300), b = rows(content, 40, 300);
    // Fewer than six candidates: no answer, the segment search decides.
    EXPECT_FALSE(ScrollCapturer::overlayShiftStamp(a, b, 5, -1));
    EXPECT_FALSE(ScrollCapturer::overlayShiftStamp(a, b, 0, -1));
    // Flat rows all have the same profile.
    const QImage flat = flatRows(160, 800);
    EXPECT_FALSE(ScrollCapturer::overlayShiftStamp(rows(flat, 0, 300), rows(flat, 40, 300), 60, -1));
    // A stamp longer than half the image reads nothing past its rows.
    EXPECT_FALSE(ScrollCapturer::overlayShiftStamp(a, b, 200, -1));
    // And with detail it finds the overlap: 300 - 40 rows of b lie over a.
    EXPECT_EQ(ScrollCapturer::overlayShiftStamp(a, b, 60, -1), 260);
    EXPECT_EQ(ScrollCapturer::overlayShiftStamp(b, a, 60, 1), 260);
}

TEST(ScrollCapturer, SegmentSearch) {
    const QImage content = longContent(160, 800);
    const struct {
        int moved, travel, direction;
    } cases[] = {{40, 60, -1}, {1, 60, -1}, {59, 60, -1}, {0, 60, -1}, {33, 60, 1}, {1, 10, 1}};
    for (const auto& c : cases) {
        const QImage a = rows(content, 300, 300);
        const QImage b = rows(content, 300 + (c.direction < 0 ? c.moved : -c.moved), 300);
        EXPECT_EQ(ScrollCapturer::overlaySegmentSearch(a, b, c.travel, c.direction), 300 - c.moved)
            << c.moved << " " << c.direction;
    }
    // Equal scores keep the first candidate, and a perfect score ends the search there.
    QImage plain(100, 300, QImage::Format_RGB32);
    plain.fill(Qt::darkCyan);
    EXPECT_EQ(ScrollCapturer::overlaySegmentSearch(plain, plain, 60, -1), 300 - 60 + 1);
    EXPECT_EQ(ScrollCapturer::overlaySegmentSearch(plain, plain, 0, -1), 0);
}

TEST(ScrollCapturer, CompareSegmentRefusesWindowsOutsideTheImages) {
    const QImage content = longContent(100, 600);
    const QImage a = rows(content, 0, 200), small = rows(content, 0, 50);
    // The overlap must cover the compared rows.
    EXPECT_EQ(ScrollCapturer::overlayCompareSegment(a, a, 30, 60, -1, ~0ull), 99999999u);
    // An overlap beyond the first image's height would read above its first row.
    EXPECT_EQ(ScrollCapturer::overlayCompareSegment(small, a, 180, 60, -1, ~0ull), 99999999u);
    EXPECT_EQ(ScrollCapturer::overlayCompareSegment(a, small, 180, 60, 1, ~0ull), 99999999u);
    // Equal rows score 0; the threshold stops the sum as soon as it is passed.
    EXPECT_EQ(ScrollCapturer::overlayCompareSegment(a, a, 200, 60, -1, ~0ull), 0u);
    const QImage b = rows(content, 7, 200);
    const quint64 full = ScrollCapturer::overlayCompareSegment(a, b, 200, 60, -1, ~0ull);
    EXPECT_GT(full, 1000u);
    EXPECT_LT(ScrollCapturer::overlayCompareSegment(a, b, 200, 60, -1, 1000), full);
}

TEST(ScrollCapturer, RectangleFromToolOutput) {
    const QRectF file(1, 2, 3, 4);
    const struct {
        const char* output;
        std::optional<QRectF> expected;
    } cases[] = {
        {"glimra-screencapture: captured area (10, 20.5, 300, 400)\n", QRectF(10, 20.5, 300, 400)},
        {"nothing here", file},
        {"(1, 2, 3)", file},
        {"(1-2, 3, 4, 5)", file}, // a piece that is no number
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScrollCapturer::rectFromToolOutput(QString::fromLatin1(c.output), file), c.expected)
            << c.output;
    EXPECT_EQ(ScrollCapturer::rectFromToolOutput(QStringLiteral("none"), std::nullopt), std::nullopt);
}
