/*
 * Checks how the main colours of an image or a list are picked. Pixels are counted after
 * transparent, grey, black and white ones are dropped, close shades are merged into clusters, and
 * the clusters come back with the most frequent first. The tests compare the result as one string
 * of hex codes, so both the choice of colours and their order are pinned.
 */
#include "core/ColorMagic.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

QString hexes(const std::vector<QColor>& colors) {
    QStringList out;
    for (const QColor& c : colors)
        out.append(ColorMagic::cg2hex(c));
    return out.join(QLatin1Char(' '));
}

} // namespace

TEST(ColorMagic, ListKeepsPureRedAlone) {
    // #FE0101 is close enough to join #FF0000, while the grey and the black are dropped, so one
    // colour is left of five entries.
    const auto colors = ColorMagic::dominantColorsOfList(
        {QStringLiteral("#FF0000"), QStringLiteral("#FF0000"), QStringLiteral("#FE0101"),
         QStringLiteral("#808080"), QStringLiteral("#000000")},
        8);
    EXPECT_EQ(hexes(colors), QStringLiteral("#FF0000"));
}

TEST(ColorMagic, IgnoresTransparentGreyBlackAndWhitePixels) {
    QImage img(500, 500, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(0, 0, 100, 500, QColor(255, 0, 0, 100));  // mostly transparent
    p.fillRect(100, 0, 100, 500, QColor(120, 125, 122)); // grey: channels within 10
    p.fillRect(200, 0, 100, 500, Qt::black);
    p.fillRect(300, 0, 100, 500, Qt::white);
    p.fillRect(400, 0, 100, 500, QColor(20, 60, 220));
    p.end();
    // Only the last stripe counts: 20, 60, 220 is 14, 3C, DC in hex.
    EXPECT_EQ(hexes(ColorMagic::dominantColors(img, 8, 400)), QStringLiteral("#143CDC"));
}

TEST(ColorMagic, TwoFlatColoursMostFrequentFirst) {
    QImage img(500, 300, QImage::Format_ARGB32);
    QPainter p(&img);
    // The two rectangles cover the full 500 pixels of width, so no uninitialised pixel is counted.
    p.fillRect(0, 0, 300, 300, QColor(30, 80, 200));
    p.fillRect(300, 0, 200, 300, QColor(250, 150, 30));
    p.end();
    EXPECT_EQ(hexes(ColorMagic::dominantColors(img, 8, 400)), QStringLiteral("#1E50C8 #FA961E"));
    // Nothing to count.
    QImage white(500, 300, QImage::Format_ARGB32);
    white.fill(Qt::white);
    EXPECT_TRUE(ColorMagic::dominantColors(white, 8, 400).empty());
    // Too small for a working copy.
    EXPECT_TRUE(ColorMagic::dominantColors(QImage(2, 2, QImage::Format_ARGB32), 8, 400).empty());
}

TEST(ColorMagic, ShadesMergeIntoTheMostFrequentCluster) {
    ColorMagic::ColorCounts counts;
    counts[{200, 30, 30}] = 1000;
    // Reds from 199 down to 181, with counts of 101 to 119.
    for (int i = 1; i <= 19; ++i)
        counts[{uint8_t(200 - i), 30, 30}] = 100 + i;
    counts[{30, 30, 200}] = 1010;
    // The red cluster: its own 1000 plus one per joined shade; blue stays apart with 1010.
    EXPECT_EQ(hexes(ColorMagic::clusterColors(counts, 8, 100000, 1015)), QStringLiteral("#C81E1E"));
    // Red starts below blue, 1000 to 1010, but ends at 1000 + 19 = 1019 and so comes first. The
    // limit of 1015 above lies between the two totals and keeps red alone; adding the shades' full
    // counts instead would change these numbers.
    EXPECT_EQ(hexes(ColorMagic::clusterColors(counts, 8, 100000, 0)), QStringLiteral("#C81E1E #1E1EC8"));
}

TEST(ColorMagic, HexPair) {
    const struct {
        const char* text;
        const char* hex;
        double alpha;
    } cases[] = {
        {"12345", "#000000", 1},      {"12345G", "#000000", 1},    {"#0a0B0c", "#0A0B0C", 0.5},
        {" ff8000 ", "#FF8000", 0.5}, {"#ff\n8000", "#000000", 1},
    };
    for (const auto& c : cases) {
        // Text that is not six hex digits gives opaque black, whatever alpha was asked for.
        const QColor color = ColorMagic::hex2cg(QString::fromLatin1(c.text), 0.5);
        EXPECT_EQ(ColorMagic::cg2hex(color), QString::fromLatin1(c.hex)) << c.text;
        EXPECT_NEAR(color.alphaF(), c.alpha, 1e-4) << c.text;
    }
    const QColor parsed = ColorMagic::hex2cg(QStringLiteral("#0a0B0c"), 1);
    EXPECT_EQ(parsed.red(), 10);
    EXPECT_EQ(parsed.green(), 11);
    EXPECT_EQ(parsed.blue(), 12);
    EXPECT_EQ(ColorMagic::cg2hex(QColor()), QStringLiteral("#000000"));
    EXPECT_EQ(ColorMagic::cg2hex(QColor::fromRgbF(0.5f, 0.25f, 1.0f)), QStringLiteral("#8040FF"));
}

TEST(ColorMagic, ScaleRoundsTheSize) {
    const auto scaled = ColorMagic::scaleImage(QImage(13, 7, QImage::Format_ARGB32), 0.2);
    ASSERT_TRUE(scaled.has_value());
    // 13 * 0.2 = 2.6 rounds up to 3, and 7 * 0.2 = 1.4 rounds down to 1.
    EXPECT_EQ(scaled->size(), QSize(3, 1));
    EXPECT_EQ(scaled->format(), QImage::Format_RGBA8888_Premultiplied);
    // A zero width gives no image rather than an empty one.
    EXPECT_FALSE(ColorMagic::resizeImage(QImage(13, 7, QImage::Format_ARGB32), 0, 4).has_value());
}
