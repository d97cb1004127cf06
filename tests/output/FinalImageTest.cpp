/*
 * Checks how the finished picture is put together from a screenshot, its crop, the paddings, a
 * backdrop or canvas colour and the drawn objects. Each test fills a request with flat colours and
 * painting callbacks, compiles it, and reads single pixels on both sides of an edge, so that a
 * shift by one pixel shows. Telemetry events sent during compiling are checked as well, and the
 * last two tests call the size and resize helpers directly.
 */
#include "output/FinalImage.h"

#include "core/Telemetry.h"

#include <QPainter>

#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;

namespace {

// Solid blue without an alpha channel, so red objects and any backdrop stand out in the pixel
// checks.
QImage shot(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 255));
    return img;
}

// A red 10 × 10 square at the given screenshot coordinates, drawn as the objects layer would.
std::function<void(QPainter&)> square(int x, int y) {
    // The position is captured by value, because the returned function runs after this one has
    // ended.
    return [x, y](QPainter& p) { p.fillRect(QRect(x, y, 10, 10), QColor(255, 0, 0)); };
}


} // namespace

// The timer event is sent on this early way out too, next to the error event, so timing covers
// failed attempts.
TEST(FinalImage, NoScreenshotGivesNothingButTheTimerEvent) {
    EXPECT_FALSE(FinalImage::compile(std::nullopt));
    EXPECT_EQ(lastEvent(QStringLiteral("oops")).value(QStringLiteral("message")),
              QStringLiteral("No image to compile"));
    EXPECT_EQ(lastEvent(QStringLiteral("timer")).value(QStringLiteral("timername")),
              QStringLiteral("compileImage"));
}

TEST(FinalImage, PlainCanvasKeepsSizeAndLayoutWithObjectsDrawnIn) {
    CompileRequest r;
    r.source = shot(300, 200);
    r.paintObjects = square(50, 60);
    // The map returned here is merged into the timer event, where objectsCount is looked up below.
    r.eventData = [] { return QVariantMap{{QStringLiteral("objectsCount"), 1}}; };
    bool prepared = false;
    r.prepareEditor = [&] { prepared = true; };
    const auto img = FinalImage::compile(r);
    ASSERT_TRUE(img);
    EXPECT_TRUE(prepared);
    EXPECT_EQ(img->size(), QSize(300, 200));
    // Without paddings nothing can be transparent, so the source's format is kept.
    EXPECT_EQ(img->format(), QImage::Format_RGB32);
    EXPECT_EQ(img->pixel(55, 65), qRgb(255, 0, 0));
    EXPECT_EQ(img->pixel(5, 5), qRgb(0, 0, 255));
    const QVariantMap timer = lastEvent(QStringLiteral("timer"));
    EXPECT_EQ(timer.value(QStringLiteral("objectsCount")), 1);
    EXPECT_TRUE(timer.contains(QStringLiteral("timer")));
}

// Objects are placed relative to the cropped picture. The green pixel at (100, 100) moves to (0,
// 0), while the square at (0, 30) is not moved by the crop and covers (5, 35).
TEST(FinalImage, CropAppliesBeforeObjects) {
    CompileRequest r;
    r.source = shot(300, 200);
    r.source.setPixel(100, 100, qRgb(0, 255, 0));
    r.crop = QRect(100, 100, 50, 40);
    r.paintObjects = square(0, 30);
    const auto img = FinalImage::compile(r);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(50, 40));
    EXPECT_EQ(img->pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(img->pixel(5, 35), qRgb(255, 0, 0));
}

// Padding on the left moves the screenshot and the objects together by 40. The square from x = -30
// to -21 thus lands on 10 to 19, in the added canvas, and must not be clipped at the screenshot's
// edge.
TEST(FinalImage, CanvasExpansionOnTheLeft) {
    CompileRequest r;
    r.source = shot(200, 100);
    r.pads.padCL = 40;
    r.canvasColor = QColor(255, 255, 255);
    r.paintObjects = square(-30, 10); // sticks out to the left
    const auto img = FinalImage::compile(r);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(240, 100));
    EXPECT_EQ(img->pixel(40, 50), qRgb(0, 0, 255));     // screenshot starts at x = 40
    EXPECT_EQ(img->pixel(39, 50), qRgb(255, 255, 255)); // canvas colour
    EXPECT_EQ(img->pixel(15, 15), qRgb(255, 0, 0));     // the protruding object
}

TEST(FinalImage, BackdropPaddingsAndPlacement) {
    CompileRequest r;
    r.source = shot(1000, 500);
    // The first four are top, bottom, left and right: 1000 + 120 + 80 = 1200 wide and 500 + 200 +
    // 240 = 940 high. All four differ, so a mix-up would move the edges checked below.
    r.pads = {200, 240, 120, 80, 0, 0, 0, 0};
    r.backdropIsOn = 1;
    QSize backdropSize;
    r.paintBackdrop = [&](QPainter& p, const QSize& size) {
        backdropSize = size;
        p.fillRect(QRect(QPoint(0, 0), size), QColor(0, 128, 0));
    };
    const auto img = FinalImage::compile(r);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), QSize(1200, 940));
    EXPECT_EQ(backdropSize, QSize(1200, 940));
    // Bottom-left corner (120, 240) from the bottom: top-left at (120, 200).
    EXPECT_EQ(img->pixel(120, 200), qRgb(0, 0, 255));
    EXPECT_EQ(img->pixel(119, 200), qRgb(0, 128, 0));
    // Row 699 is the screenshot's last, as 200 + 500 = 700 is the first row below it.
    EXPECT_EQ(img->pixel(120, 699), qRgb(0, 0, 255));
    EXPECT_EQ(img->pixel(120, 700), qRgb(0, 128, 0));

    r.backdropIsOn = 2; // only 1 counts as on
    const auto off = FinalImage::compile(r);
    ASSERT_TRUE(off);
    EXPECT_EQ(qAlpha(off->pixel(5, 5)), 0); // uncovered pixels stay transparent
}

// Both sums add 10.9 to 100, and the result is 110 where rounding would give 111. The second case
// also shows that the first, fifth and sixth paddings all add to the height.
TEST(FinalImage, FractionalPaddingsTruncate) {
    EXPECT_EQ(FinalImage::finalSize({100, 100}, {0, 0, 5.45, 5.45, 0, 0, 0, 0}), QSize(110, 100));
    EXPECT_EQ(FinalImage::finalSize({100, 100}, {4.5, 0, 0, 0, 3.4, 3, 0, 0}), QSize(100, 110));
}

// A height of 0 means that it follows from the width and the picture's proportions; with both
// given, the proportions are not kept. A side never shrinks to nothing: 1000 × 1 at width 1 would
// be 0.001 high and becomes 1.
TEST(FinalImage, Resize) {
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setPixel(0, 0, qRgb(0, 0, 0));
    EXPECT_EQ(FinalImage::resize(img, 100, 0).size(), QSize(100, 50));
    const QImage big = FinalImage::resize(img, 400, 0);
    EXPECT_EQ(big.size(), QSize(400, 200));
    // Whole-number enlargements keep hard edges: the black pixel becomes a black 2 × 2 block.
    EXPECT_EQ(big.pixel(1, 1), qRgb(0, 0, 0));
    EXPECT_EQ(big.pixel(2, 2), qRgb(255, 255, 255));
    // At one and a half times the size, pixels no longer map to whole blocks, so the black one
    // blends with its white neighbours.
    const QImage odd = FinalImage::resize(img, 300, 0);
    EXPECT_EQ(odd.size(), QSize(300, 150));
    EXPECT_NE(odd.pixel(1, 1), qRgb(0, 0, 0)); // smoothed
    QImage line(1000, 1, QImage::Format_RGB32);
    line.fill(Qt::red);
    EXPECT_EQ(FinalImage::resize(line, 1, 0).size(), QSize(1, 1));
    EXPECT_EQ(FinalImage::resize(img, 50, 80).size(), QSize(50, 80));
}
