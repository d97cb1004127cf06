/*
 * Checks colour sampling, flood-fill selection and the splitting of a rectangle into pixelation
 * cells, using small images whose pixels are set by hand. An image is wrapped in a PixelCopy,
 * sometimes narrowed by a crop, and passed to the function under test. Two coordinate systems meet
 * here: the crop counts rows from the top of the image, while points and rectangles given to the
 * functions, and those they return, count from the bottom-left corner of the crop. Flood fill also
 * reports to telemetry, which two of the tests read back.
 */
#include "core/Pixels.h"
#include "core/Telemetry.h"

#include <QPainter>

#include "support/TestUtil.h"

#include <gtest/gtest.h>

using namespace glimra;
using glimra::test::lastEvent;

namespace {

// Sets the pixel at image coordinates (x, y up) of an image `h` pixels high.
void put(QImage& img, int x, int y, QColor c) {
    // QImage counts rows from the top, so in an image 20 pixels high y = 3 is row 16.
    img.setPixelColor(x, img.height() - 1 - y, c);
}


} // namespace

TEST(PixelColorAt, CropAndRowFlipAtRatioOneAndTwo) {
    for (const int ratio : {1, 2}) {
        // Each pixel tells where it is: red = column, green = row from the top.
        QImage img(8 * ratio, 6 * ratio, QImage::Format_ARGB32);
        for (int row = 0; row < img.height(); ++row)
            for (int col = 0; col < img.width(); ++col)
                img.setPixelColor(col, row, QColor(col, row, 7));
        img.setDevicePixelRatio(ratio);
        PixelCopy copy = PixelCopy::fromImage(img, ratio);
        // The crop is given in pixels of the copy, so it grows with the ratio.
        copy.crop = QRectF(2 * ratio, 1 * ratio, 5 * ratio, 3 * ratio);
        const int cx1 = 2 * ratio, cy1 = ratio, cw = 5 * ratio, ch = 3 * ratio;

        // Points are in crop pixels and are rounded down. At ratio 1 the crop starts at column 2,
        // row 1 and is 5 x 3, so (1.2, 1.7) is the second column and the second row from the
        // bottom: column 3, row 2. At ratio 2 the same point falls on column 5, row 6.
        const struct {
            double x, y;
            int r, g;
        } cases[] = {
            {0.5, 0.5, cx1, cy1 + ch - 1},           // bottom-left of the crop
            {cw - 0.5, ch - 0.5, cx1 + cw - 1, cy1}, // top-right
            {1.2, 1.7, cx1 + 1, cy1 + ch - 2},
        };
        for (const auto& c : cases) {
            const SampledColor got = pixelColorAt(copy, {c.x, c.y});
            EXPECT_EQ(got.r, c.r) << ratio << " " << c.x << "," << c.y;
            EXPECT_EQ(got.g, c.g) << ratio << " " << c.x << "," << c.y;
            EXPECT_EQ(got.b, 7);
            EXPECT_EQ(got.color, QColor(c.r, c.g, 7));
        }
        // The left edge belongs to the crop and the right edge does not, so x = cw is outside. The
        // value -0.1 matters because a plain cast to int would turn it into 0 and read the first
        // column.
        for (const QPointF outside :
             {QPointF(-0.1, 1), QPointF(cw, 1), QPointF(1, ch + 0.5), QPointF(1, -0.5)})
            EXPECT_EQ(pixelColorAt(copy, outside), SampledColor{}) << outside.x() << "," << outside.y();
    }
}

TEST(PixelColorAt, NoPixelCopyIsBlack) {
    // A copy without an image gives the same default colour as a point outside the crop.
    EXPECT_EQ(pixelColorAt(PixelCopy{}, {1, 1}), SampledColor{});
}

TEST(AvgColorFast, AverageAndDarkest) {
    QImage img(20, 20, QImage::Format_ARGB32);
    img.fill(Qt::white);
    // Two pixels of the same darkness: the one in the column further left wins.
    put(img, 12, 3, QColor(30, 20, 10));
    put(img, 6, 15, QColor(10, 20, 30));
    const PixelCopy copy = PixelCopy::fromImage(img);
    // Both dark pixels have channels that add up to 60, so the tie is decided by column: 6 comes
    // before 12, although its pixel lies higher up.
    const SampledColor dark = avgColorFast(copy, QRectF(0, 0, 20, 20), QStringLiteral("darkest"));
    EXPECT_EQ(dark.r, 10);
    EXPECT_EQ(dark.g, 20);
    EXPECT_EQ(dark.b, 30);

    QImage white(20, 20, QImage::Format_ARGB32);
    white.fill(Qt::white);
    // An all-white area must still report white, not the default colour that stands for no pixels.
    EXPECT_EQ(avgColorFast(PixelCopy::fromImage(white), QRectF(0, 0, 20, 20), QStringLiteral("darkest")),
              (SampledColor{255, 255, 255, QColor(255, 255, 255)}));

    // Left half (0, 0, 0), right half (255, 101, 3): the average truncates.
    QImage halves(10, 4, QImage::Format_ARGB32);
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 4; ++y)
            put(halves, x, y, x < 5 ? QColor(0, 0, 0) : QColor(255, 101, 3));
    const SampledColor avg =
        avgColorFast(PixelCopy::fromImage(halves), QRectF(0, 0, 10, 4), QStringLiteral("average"));
    // Half the pixels are black, so the exact means are 127.5, 50.5 and 1.5, and the fractions are
    // dropped.
    EXPECT_EQ(avg.r, 127);
    EXPECT_EQ(avg.g, 50);
    EXPECT_EQ(avg.b, 1);
}

TEST(AvgColorFast, ClipsToTheCroppedImage) {
    QImage img(30, 30, QImage::Format_ARGB32);
    img.fill(QColor(0, 0, 255));
    // The crop starts at column 10 and row 10 from the top; its bottom-left 5 x 5 pixels are red.
    for (int x = 10; x < 15; ++x)
        for (int row = 21; row < 26; ++row)
            img.setPixelColor(x, row, QColor(255, 0, 0));
    PixelCopy copy = PixelCopy::fromImage(img);
    copy.crop = QRectF(10, 10, 16, 16);
    // Clipped to the crop, this rectangle is (0, 0, 5, 5), exactly the red patch. If it were
    // clipped to the whole image instead, blue pixels would enter the average.
    const SampledColor corner = avgColorFast(copy, QRectF(-5, -5, 10, 10), QStringLiteral("average"));
    EXPECT_EQ(corner.r, 255);
    EXPECT_EQ(corner.b, 0);
    // A strip 0.4 wide holds no whole pixel and gives the default colour, as does an area beyond
    // the 16 x 16 crop or a copy without pixels.
    EXPECT_EQ(avgColorFast(copy, QRectF(3, 3, 0.4, 10), QStringLiteral("average")), SampledColor{});
    EXPECT_EQ(avgColorFast(copy, QRectF(20, 20, 10, 10), QStringLiteral("average")), SampledColor{});
    EXPECT_EQ(avgColorFast(PixelCopy{}, QRectF(0, 0, 5, 5), QStringLiteral("average")), SampledColor{});
}

TEST(FloodFill, FindsABorderedRectangle) {
    QImage img(200, 120, QImage::Format_ARGB32);
    img.fill(QColor(128, 128, 128));
    for (int x = 30; x < 130; ++x)
        for (int y = 20; y < 70; ++y)
            put(img, x, y, QColor(200, 50, 50));
    const PixelCopy copy = PixelCopy::fromImage(img);
    // The seed may lie anywhere inside a pixel; the result has whole-pixel edges, with y counted
    // from the bottom as in put.
    EXPECT_EQ(floodFill(copy, {77.5, 33.2}), QRectF(30, 20, 100, 50));
    const QVariantMap event = lastEvent(QStringLiteral("floodfill-select"));
    EXPECT_EQ(event.value(QStringLiteral("aborted")).toString(), QStringLiteral("false"));
    EXPECT_EQ(event.value(QStringLiteral("width")).toInt(), 100);
    EXPECT_EQ(event.value(QStringLiteral("height")).toInt(), 50);
}

TEST(FloodFill, CrossesAGentleGradient) {
    // Neighbouring columns differ by 6 (3 + 3), the ends by far more than the tolerance.
    QImage img(80, 10, QImage::Format_ARGB32);
    for (int x = 0; x < 80; ++x)
        for (int y = 0; y < 10; ++y)
            put(img, x, y, QColor(3 * x, 3 * x, 0));
    // The two ends differ by 237 + 237 = 474, so the fill can reach the far side just by comparing
    // neighbours with each other, not with the seed.
    EXPECT_EQ(floodFill(PixelCopy::fromImage(img), {1, 5}), QRectF(0, 0, 80, 10));
}

TEST(FloodFill, JoinsBelowTenButNotAtTen) {
    const struct {
        QColor right;
        int width;
    } cases[] = {
        {QColor(103, 103, 103), 2}, // distance 9
        {QColor(105, 105, 100), 1}, // distance exactly 10
        {QColor(110, 100, 100), 1},
    };
    // The distance is the sum of the channel differences: 3 + 3 + 3 = 9 joins, while 5 + 5 + 0 and
    // 10 + 0 + 0 are both 10 and do not.
    for (const auto& c : cases) {
        QImage img(2, 1, QImage::Format_ARGB32);
        put(img, 0, 0, QColor(100, 100, 100));
        put(img, 1, 0, c.right);
        EXPECT_EQ(floodFill(PixelCopy::fromImage(img), {0, 0}).width(), c.width)
            << c.right.name().toStdString();
    }
    // Rows join by the same rule: a row at distance 10 above the seed row stays out.
    QImage img(4, 2, QImage::Format_ARGB32);
    for (int x = 0; x < 4; ++x) {
        put(img, x, 0, QColor(100, 100, 100));
        put(img, x, 1, QColor(100, 100, 110));
    }
    // The whole seed row is taken, and a height of 1 shows that the row above was refused.
    EXPECT_EQ(floodFill(PixelCopy::fromImage(img), {2, 0}), QRectF(0, 0, 4, 1));
}

TEST(FloodFill, StopsAtTheCropNotTheWholeImage) {
    QImage img(100, 100, QImage::Format_ARGB32);
    img.fill(QColor(40, 90, 160));
    PixelCopy copy = PixelCopy::fromImage(img);
    copy.crop = QRectF(10, 20, 50, 40);
    // The seed is the crop's top-right pixel. The image has one colour throughout, so nothing but
    // the crop can stop the fill.
    EXPECT_EQ(floodFill(copy, {49, 39}), QRectF(0, 0, 50, 40));
    // Outside the crop nothing is selected, and no pixel beside the crop is read.
    EXPECT_EQ(floodFill(copy, {55, 10}).size(), QSizeF(0, 0));
    // Here x = -1 would be column 9 of the image, which has the same colour and would start a fill
    // if the crop were ignored.
    EXPECT_EQ(floodFill(copy, {-1, 10}).size(), QSizeF(0, 0));
}

TEST(FloodFill, AbortsOnAHugeUniformArea) {
    QImage img(3000, 2000, QImage::Format_ARGB32);
    img.fill(QColor(250, 250, 250));
    // The area has six million pixels. An aborted fill returns a rectangle of zero size at the
    // seed, with the seed's fractions kept, instead of a partial selection.
    EXPECT_EQ(floodFill(PixelCopy::fromImage(img), {1500.5, 1000.5}), QRectF(1500.5, 1000.5, 0, 0));
    // An abort is still reported, with a width of 0 and the time taken.
    const QVariantMap event = lastEvent(QStringLiteral("floodfill-select"));
    EXPECT_EQ(event.value(QStringLiteral("aborted")).toString(), QStringLiteral("true"));
    EXPECT_EQ(event.value(QStringLiteral("width")).toInt(), 0);
    EXPECT_FALSE(event.value(QStringLiteral("timer")).toString().isEmpty());
}

TEST(FloodFill, WithoutPixelsSelectsNothing) {
    EXPECT_EQ(floodFill(PixelCopy{}, {3, 4}), QRectF(3, 4, 0, 0));
}

TEST(PixelationCells, TileTheRectangleWithCellsOfOneToThreeBlocks) {
    const struct {
        QRectF rect;
        double size;
    } cases[] = {{QRectF(0, 0, 100, 40), 5}, {QRectF(10, 7, 333, 121), 8}, {QRectF(0, 0, 30, 30), 0}};
    for (const auto& c : cases) {
        const auto cells = pixelationCells(c.rect, c.size);
        // Block sizes below 2 count as 2, so the case with size 0 must give cells between 2 and 6
        // pixels on a side.
        const double s = std::max(c.size, 2.0);
        double area = 0;
        QImage cover(int(c.rect.right()) + 1, int(c.rect.bottom()) + 1, QImage::Format_Grayscale8);
        cover.fill(0);
        for (const QRectF& cell : cells) {
            area += cell.width() * cell.height();
            EXPECT_GE(cell.width(), s);
            EXPECT_LE(cell.width(), 3 * s);
            EXPECT_GE(cell.height(), s);
            EXPECT_LE(cell.height(), 3 * s);
            for (int x = int(cell.left()); x < int(cell.right()); ++x)
                for (int y = int(cell.top()); y < int(cell.bottom()); ++y) {
                    EXPECT_EQ(cover.pixelIndex(x, y), 0) << "overlap at " << x << "," << y;
                    cover.setPixel(x, y, 1);
                }
        }
        // The areas must add up to the whole rectangle, 4000 for the first case, so cells cannot
        // simply leave out a strip.
        EXPECT_DOUBLE_EQ(area, c.rect.width() * c.rect.height());
    }
    // The grid of (0, 0, 100, 40) at size 5 is 4 x 2 cells of 25 x 20; a fixed draw of 0.5 splits each the
    // same way.
    const auto fixed = pixelationCells(QRectF(0, 0, 100, 40), 5, [] { return 0.5; });
    ASSERT_FALSE(fixed.empty());
    // The first cell comes from the grid's last column and upper row, which starts at (75, 20).
    // Half of its 25 x 20 is 12.5 x 10, and the width comes out as 13.
    EXPECT_EQ(fixed.front(), QRectF(75, 20, 13, 10));
    // A rectangle without width has no cells, not cells of zero width.
    EXPECT_TRUE(pixelationCells(QRectF(0, 0, 0, 40), 5).empty());
}

TEST(PixelGrid, CropBeyondTheCopyIsClipped) {
    // A crop that reaches past the copy (a stale crop after a smaller image was loaded) reads only
    // what is there.
    QImage img(10, 10, QImage::Format_ARGB32);
    img.fill(QColor(10, 200, 10));
    PixelCopy copy = PixelCopy::fromImage(img);
    // The crop asks for columns and rows 5 to 24 of a 10 x 10 image, so 5 of each remain.
    copy.crop = QRectF(5, 5, 20, 20);
    const PixelGrid grid(copy);
    EXPECT_EQ(grid.cw, 5);
    EXPECT_EQ(grid.ch, 5);
    EXPECT_EQ(floodFill(copy, {1, 1}), QRectF(0, 0, 5, 5));
    // Still the full 200: the missing part of the crop must not count as black pixels in the
    // average.
    EXPECT_EQ(avgColorFast(copy, QRectF(0, 0, 20, 20), QStringLiteral("average")).g, 200);
    // This point is inside the crop as requested but outside the 5 x 5 that remains, so it counts
    // as outside.
    EXPECT_EQ(pixelColorAt(copy, {7.5, 7.5}), SampledColor{});
}
