#include "core/SmartAdjust.h"

#include <gtest/gtest.h>

using namespace glimra;

namespace {

void fillRect(QImage& img, int x0, int y0, int w, int h, QColor c) {
    for (int x = x0; x < x0 + w; ++x)
        for (int y = y0; y < y0 + h; ++y)
            img.setPixelColor(x, img.height() - 1 - y, c);
}

QImage plain(int w, int h, QColor c = Qt::white) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

} // namespace

TEST(SmartAdjust, MarginsWalkInwardToAButton) {
    QImage img = plain(400, 300);
    fillRect(img, 100, 50, 80, 40, QColor(40, 40, 40));
    const PixelCopy copy = PixelCopy::fromImage(img);
    EXPECT_EQ(SmartAdjust(copy).smartAdjust(QRectF(80, 30, 130, 80)), QRectF(100, 50, 80, 40));
    // Dragged leftwards and downwards: the same result.
    EXPECT_EQ(SmartAdjust(copy).smartAdjust(QRectF(210, 110, -130, -80)), QRectF(100, 50, 80, 40));
}

TEST(SmartAdjust, MarginsWalkInwardInsideACrop) {
    QImage img = plain(400, 300);
    fillRect(img, 100, 50, 80, 40, QColor(40, 40, 40));
    PixelCopy copy = PixelCopy::fromImage(img);
    // 20 columns cut off at the left, 30 rows at the top: the button moves by (-20, 0) in crop coordinates.
    copy.crop = QRectF(20, 30, 300, 270);
    EXPECT_EQ(SmartAdjust(copy).smartAdjust(QRectF(60, 30, 130, 80)), QRectF(80, 50, 80, 40));
}

TEST(SmartAdjust, PlainAreaLeavesItToTheScout) {
    const PixelCopy copy = PixelCopy::fromImage(plain(1000, 200, QColor(90, 120, 200)));
    const SmartAdjust adjust(copy);
    EXPECT_EQ(adjust.scout(100, 100, false, 0), std::make_pair(0.0, 1000.0));
    const QRectF left = adjust.adjustMinXSide(QRectF(100, 50, 200, 100));
    EXPECT_EQ(left.x(), 0);
    EXPECT_EQ(left.width(), 300);
    // The right side's choice (0) is not beyond the new left side, so it stays at 300.
    const QRectF right = adjust.adjustMaxXSide(left);
    EXPECT_EQ(right.x() + right.width(), 300);
}

TEST(SmartAdjust, SideInContentJumpsToTheNearerEdge) {
    // Content with horizontal stripes from column `low` up to (not including) `high`, on white; the
    // selection's left side is at x = 100, inside it.
    const struct {
        int low, high;
        double expected;
    } cases[] = {
        {98, 105, 105}, // |x - high| = 5 < 3 x 2: the inward edge
        {98, 107, 98},  // 7 is not below 6: the outward edge
        {90, 150, 90},  // 50 is not below 3 x 10
    };
    for (const auto& c : cases) {
        QImage img = plain(300, 120);
        for (int y = 0; y < 120; ++y)
            fillRect(img, c.low, y, c.high - c.low, 1, y % 2 ? Qt::black : QColor(200, 0, 0));
        const PixelCopy copy = PixelCopy::fromImage(img);
        const QRectF r = SmartAdjust(copy).adjustMinXSide(QRectF(100, 20, 100, 60));
        EXPECT_EQ(r.x(), c.expected) << c.low << "-" << c.high;
        EXPECT_EQ(r.x() + r.width(), 200);
    }
}

TEST(Scout, EdgesOnARow) {
    // White, a one-pixel black line at column 40, a soft edge at 60 (one pixel of step 30, then a step of
    // 80).
    QImage img = plain(100, 10);
    fillRect(img, 40, 0, 1, 10, Qt::black);
    fillRect(img, 60, 0, 1, 10, QColor(245, 245, 245));
    fillRect(img, 61, 0, 39, 10, QColor(218, 218, 219));
    const PixelCopy copy = PixelCopy::fromImage(img);
    const SmartAdjust adjust(copy);
    // From 50: the line at 40 ends the run on the left, the run goes on through the soft pixel at 60.
    EXPECT_EQ(adjust.scout(50, 5, false, 0), std::make_pair(41.0, 61.0));
    // Skipping one confirmed edge on each side: the line's far side is the next edge on the left, and
    // nothing follows 61 on the right.
    EXPECT_EQ(adjust.scout(50, 5, false, 1), std::make_pair(40.0, 100.0));
    // Outside the image.
    EXPECT_EQ(adjust.scout(-1, 5, false, 0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(adjust.scout(-1, 5, true, 0), std::make_pair(5.0, 5.0));
}

TEST(Scout, ColumnResultsCountFromTheBottom) {
    QImage img = plain(20, 100);
    fillRect(img, 0, 30, 20, 1, Qt::black); // a line at y = 30
    fillRect(img, 0, 70, 20, 1, Qt::black); // and at y = 70
    const PixelCopy copy = PixelCopy::fromImage(img);
    EXPECT_EQ(SmartAdjust(copy).scout(10, 50.5, true, 0), std::make_pair(31.0, 70.0));
    // The bottom edge of the image (y = 0) is still a row of it.
    EXPECT_EQ(SmartAdjust(copy).scout(10, 0, true, 0), std::make_pair(0.0, 30.0));
}

TEST(CheckHomogeneitySide, NarrowSelectionsAndDrift) {
    QImage img = plain(50, 50);
    // Columns 10-19 drift slowly from white: each within 20 of column 10, neighbours may differ by 4.
    for (int x = 10; x < 20; ++x)
        fillRect(img, x, 0, 1, 50, QColor(255 - 2 * (x - 10), 255, 255));
    fillRect(img, 25, 0, 5, 50, Qt::black);
    const PixelCopy copy = PixelCopy::fromImage(img);
    const SmartAdjust adjust(copy);
    EXPECT_EQ(adjust.checkHomogeneitySide(QSizeF(1.5, 40), 10, 40, 1, true, 0, 40), std::make_pair(0, true));
    EXPECT_EQ(adjust.checkHomogeneitySide(QSizeF(30, 40), 10, 40, 1, true, 0, 40), std::make_pair(25, false));
    EXPECT_EQ(adjust.checkHomogeneitySide(QSizeF(30, 40), 45, 10, -1, true, 0, 40),
              std::make_pair(30, false));
    EXPECT_EQ(SmartAdjust(PixelCopy{}).checkHomogeneitySide(QSizeF(30, 40), 10, 40, 1, true, 0, 40),
              std::make_pair(0, true));
}
