/*
 * Checks the colour ramps, noise, template shifts, blurs and mesh pictures used for backdrops,
 * largely by reading back pixels whose values can be worked out by hand. Ramps are tables of 256
 * packed words, unpacked into QColor so that they compare directly with the input colours. The
 * shift tests use flat templates, so one known byte gives one known shift. The mesh tests run a
 * whole picture from colours, stops and seed, and compare runs. Refused input shows up as an empty
 * result, a transparent map or the unchanged picture, and the shift functions also leave a report
 * that oopsed looks up.
 */
#include "backdrop/BgHelper.h"

#include "backdrop/PerlinNoise.h"
#include "core/ColorFormats.h"

#include "BackdropFixture.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;
using glimra::test::oopsed;

namespace {

QColor rgb(int r, int g, int b) {
    return QColor(r, g, b);
}

// Red sits in the lowest byte of the word and alpha in the highest, so 0xff0000ff reads as opaque
// red. Alpha is carried over too, so a transparent entry does not compare equal to an opaque
// colour.
QColor entry(const ColorMap& m, int i) {
    const std::uint32_t w = m[std::size_t(i)];
    return QColor(int(w & 0xff), int((w >> 8) & 0xff), int((w >> 16) & 0xff), int(w >> 24));
}

} // namespace

TEST(BgHelper, GradientMapCompletesStopsAndRefusesAMismatch) {
    // Three colours and one stop: the stops become 0, 0.57, 1; the middle colour sits at 0.57.
    const ColorMap three = BgHelper::gradientMap({rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)}, {0.57});
    EXPECT_EQ(entry(three, 0), rgb(255, 0, 0));
    EXPECT_EQ(entry(three, 255), rgb(0, 0, 255));
    // This entry lies just past the stop: (0.5725 - 0.57) / 0.43 is 0.6 % of the way to blue,
    // which leaves green near 253. Hence bounds here and not equality.
    const QColor atStop = entry(three, 146); // 146 / 255 = 0.5725
    EXPECT_GT(atStop.green(), 250);
    EXPECT_LT(atStop.red(), 5);
    EXPECT_GT(entry(three, 73).red(), 120); // halfway to the stop: red and green mixed
    EXPECT_GT(entry(three, 73).green(), 120);

    // Two colours and no stops: a plain ramp 0 to 1.
    const ColorMap two = BgHelper::gradientMap({rgb(0, 0, 0), rgb(200, 100, 50)}, {});
    EXPECT_EQ(entry(two, 0), rgb(0, 0, 0));
    // 128 / 255 * 200 = 100.4, so the tolerance of 1 covers either way of rounding.
    EXPECT_NEAR(entry(two, 128).red(), 100, 1);
    EXPECT_NEAR(entry(two, 255).red(), 200, 1);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(entry(two, i).alpha(), 255) << i;

    // Two colours, three stops: nothing lines up, the map is all transparent black.
    const ColorMap bad = BgHelper::gradientMap({rgb(255, 0, 0), rgb(0, 255, 0)}, {0.2, 0.5, 0.9});
    // Even a refused map has its full 256 entries, so code that indexes it with a byte stays in
    // bounds.
    ASSERT_EQ(bad.size(), 256u);
    for (std::uint32_t w : bad)
        ASSERT_EQ(w, 0u);
    // A stop repeated (a zero-wide segment) must not divide by zero into garbage.
    const ColorMap repeated =
        BgHelper::gradientMap({rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)}, {0, 0, 1});
    // Red and green both claim position 0, so the test leaves open which of them entry 0 shows and
    // asks only that it is opaque.
    EXPECT_EQ(entry(repeated, 0).alpha(), 255);
    EXPECT_EQ(entry(repeated, 255), rgb(0, 0, 255));
}

TEST(BgHelper, NoiseIsRepeatableSpansItsRangeAndTiles) {
    // The seed alone decides the picture: equal arguments must match pixel for pixel, and the next
    // seed must differ.
    const auto a = BgHelper::noiseImage(77, false, nullptr, 64, 64, 8, 8, 0.5, 0, 255);
    const auto again = BgHelper::noiseImage(77, false, nullptr, 64, 64, 8, 8, 0.5, 0, 255);
    const auto other = BgHelper::noiseImage(78, false, nullptr, 64, 64, 8, 8, 0.5, 0, 255);
    ASSERT_TRUE(a && again && other);
    EXPECT_EQ(*a, *again);
    EXPECT_NE(*a, *other);
    int lo = 255, hi = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const QColor c = a->pixelColor(x, y);
            ASSERT_EQ(c.red(), c.green());
            ASSERT_EQ(c.alpha(), 255);
            lo = std::min(lo, c.red());
            hi = std::max(hi, c.red());
        }
    // Both limits must be reached exactly; noise that merely stays inside the range would not
    // pass.
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 255);
    // Seamless: across the wrap the step is no larger than between ordinary neighbours.
    double wrap = 0, inner = 0;
    for (int y = 0; y < 64; ++y) {
        wrap += std::abs(a->pixelColor(63, y).red() - a->pixelColor(0, y).red());
        inner += std::abs(a->pixelColor(31, y).red() - a->pixelColor(32, y).red());
    }
    // Both sums run over 64 rows, so the extra 64 allows one grey level per row should the two
    // inner columns happen to be almost equal.
    EXPECT_LT(wrap, 3 * inner + 64);

    // With alpha: white at opacity n, premultiplied, inside the given range.
    const auto mask = BgHelper::noiseImage(5, true, nullptr, 32, 32, 0.8, 0.8, 0.1, 200, 255);
    ASSERT_TRUE(mask);
    // A row is 32 * 4 = 128 bytes with no padding, so one pointer can walk the whole image without
    // going through scan lines.
    const uchar* p = mask->constBits();
    for (int i = 0; i < 32 * 32; ++i, p += 4) {
        // White premultiplied by opacity n holds n in its colour bytes as well, so the first byte
        // must equal the alpha byte.
        ASSERT_EQ(p[0], p[3]);
        ASSERT_GE(p[3], 200);
    }
    EXPECT_FALSE(BgHelper::noiseImage(1, false, nullptr, 0, 10, 1, 1, 0.5, 0, 255));
}

TEST(BgHelper, ShiftGradientMovesRowsUpTheRamp) {
    QImage black(80, 80, QImage::Format_RGBA8888_Premultiplied);
    black.fill(Qt::black);
    const ColorMap& ramp = BgHelper::blackToWhite();
    const auto out = shiftGradient(ramp, black, 53);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), QSize(80, 80));
    // A template byte of 0 moves every row 26 rows up the ramp: rows 0 to 26 all get entry 0.
    for (int y = 0; y <= 26; ++y)
        EXPECT_EQ(out->pixelColor(40, y), entry(ramp, 0)) << y;
    // Half the maximum shift is 53 / 2 = 26 in whole numbers. Row 27 therefore reads entry 255 /
    // 80 = 3 and row 50 reads entry 24 * 255 / 80 = 76, both rounded down.
    for (int y : {27, 50, 79})
        EXPECT_EQ(out->pixelColor(10, y), entry(ramp, (y - 26) * 255 / 80)) << y;
    EXPECT_FALSE(shiftGradient(ramp, QImage(), 53));
    EXPECT_TRUE(oopsed(QStringLiteral("shiftGradient(cmap:tpl:maxShift:)"),
                       QStringLiteral("Unable to get image data")));
}

TEST(BgHelper, ShiftPixelsTakesNeighboursAndRefusesOtherSizes) {
    QImage img(10, 10, QImage::Format_RGBA8888_Premultiplied);
    // Red encodes the column as x * 20, so a result pixel tells which column it came from. The
    // last column gives 180, still within a byte.
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y)
            img.setPixelColor(x, y, QColor(x * 20, 0, 0));
    QImage tpl(10, 10, QImage::Format_RGBA8888_Premultiplied);
    tpl.fill(QColor(255, 255, 255)); // shift = 6 - 3 = +3 columns
    const QImage out = shiftPixels(img, tpl, 6);
    // Column 0 takes column 3, hence 3 * 20 = 60. Column 8 would take column 11, which does not
    // exist, and gets column 9.
    EXPECT_EQ(out.pixelColor(0, 5).red(), 60);
    EXPECT_EQ(out.pixelColor(8, 5).red(), 180); // clamped to the last column
    QImage tall(10, 11, QImage::Format_RGBA8888_Premultiplied);
    tall.fill(Qt::white);
    // On a size mismatch the input comes back unchanged, so the caller still has a picture to
    // show.
    EXPECT_EQ(shiftPixels(img, tall, 6), img);
    EXPECT_TRUE(oopsed(QStringLiteral("shiftPixels(img:tpl:maxShift:)"),
                       QStringLiteral("Image and Template size mismatch")));
}

TEST(BgHelper, BlursCropOrKeepTheSize) {
    QImage img(80, 80, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(10, 200, 30));
    const auto cropped = BgHelper::blurCrop(img, 3);
    ASSERT_TRUE(cropped);
    // Twice the radius goes from each side: 80 - 4 * 3 = 68.
    EXPECT_EQ(cropped->size(), QSize(68, 68));
    // The faded rim is cut away: even the corner keeps the colour.
    EXPECT_GE(cropped->pixelColor(0, 0).alpha(), 200);
    EXPECT_NEAR(cropped->pixelColor(34, 34).green(), 200, 1);

    // A half black, half white picture: the blur softens the middle, the edges show the original.
    QImage split(100, 40, QImage::Format_ARGB32_Premultiplied);
    split.fill(Qt::black);
    // The painter is a temporary that ends with this statement, so painting is finished before the
    // image is blurred.
    QPainter(&split).fillRect(50, 0, 50, 40, Qt::white);
    const auto soft = BgHelper::blurImage(split, 4);
    ASSERT_TRUE(soft);
    EXPECT_EQ(soft->size(), split.size());
    EXPECT_EQ(soft->pixelColor(0, 0).alpha(), 255);
    // Columns 48 and 51 lie on either side of the edge at 50, so white must have bled into the
    // black half and black into the white one. Column 5 is too far away to change.
    EXPECT_GT(soft->pixelColor(48, 20).red(), 20);
    EXPECT_LT(soft->pixelColor(51, 20).red(), 235);
    EXPECT_EQ(soft->pixelColor(5, 20), QColor(Qt::black));

    // Cropping would leave 8 - 12 = -4 pixels, so there is no image to return.
    EXPECT_FALSE(BgHelper::blurCrop(QImage(8, 8, QImage::Format_ARGB32), 3)); // nothing left
    const auto resized = BgHelper::resizeImage(img, 625.7, 625.2);
    ASSERT_TRUE(resized);
    // 625.7 would round to 626; getting 625 shows that the fraction is dropped.
    EXPECT_EQ(resized->size(), QSize(625, 625));
    EXPECT_EQ(resized->format(), img.format());
}

TEST(BgHelper, MeshesAreRepeatableAndSixtyEightSquare) {
    const std::vector<QColor> colours =
        Backdrop::colorList(QStringLiteral("091022,0D2162,144CA0,2B91E2,56C3FF,9AEBFF"));
    // Four stops for six colours: the ends 0 and 1 are left out and have to be filled in.
    const std::vector<double> stops = Backdrop::stopList(QStringLiteral("0.15,0.3,0.6,0.8"));
    for (bool byGradient : {false, true}) {
        auto make = [&](std::int32_t seed) {
            return byGradient ? BgHelper::meshByGradientShift(80, colours, stops, seed)
                              : BgHelper::meshByPixelShift(80, colours, stops, seed);
        };
        const auto a = make(1234), b = make(1234), c = make(99);
        ASSERT_TRUE(a && b && c);
        // The 80 pixel picture loses 12 pixels each way, as much as blurCrop takes at radius 3.
        EXPECT_EQ(a->size(), QSize(68, 68));
        EXPECT_EQ(*a, *b) << byGradient;
        EXPECT_NE(*a, *c) << byGradient;
        // Only the ramp's blue family appears: blue dominates every pixel.
        const QColor mid = a->pixelColor(34, 34);
        // In all six source colours blue exceeds red, so a mix of them must keep that order.
        EXPECT_GE(mid.blue(), mid.red()) << byGradient;
    }
}

TEST(BgHelper, MiddleDarkestAndLightness) {
    EXPECT_EQ(BgHelper::middleColor({rgb(12, 34, 56)}, {}), rgb(12, 34, 56));
    EXPECT_EQ(BgHelper::middleColor({}, {}), QColor::fromRgbF(0.5, 0.5, 0.5));
    EXPECT_NEAR(BgHelper::middleColor({rgb(0, 0, 0), rgb(255, 255, 255)}, {}).red(), 128, 1);
    const struct {
        std::vector<QColor> list;
        QColor darkest;
    } cases[] = {
        {{rgb(255, 255, 255), rgb(128, 128, 128), rgb(0, 0, 0), rgb(0, 0, 0)}, rgb(0, 0, 0)},
        {{rgb(255, 255, 255)}, rgb(0, 0, 0)}, // nothing below brightness 1
        {{rgb(255, 0, 0)}, rgb(0, 0, 0)},
        {{rgb(200, 10, 10), rgb(20, 200, 20), rgb(10, 10, 100)}, rgb(10, 10, 100)},
        {{}, rgb(0, 0, 0)},
    };
    // Brightness follows the largest channel: pure red counts as 1, just like white, and falls
    // back to black. In the mixed list the largest channels are 200, 200 and 100, so the last
    // colour wins.
    for (const auto& c : cases)
        EXPECT_EQ(BgHelper::darkestColor(c.list), c.darkest) << c.list.size();
    EXPECT_NEAR(BgHelper::oklab(rgb(255, 255, 255))[0], 1.0, 1e-3);
    EXPECT_NEAR(BgHelper::oklab(rgb(0, 0, 0))[0], 0.0, 1e-6);
    // Index 0 holds the lightness and index 3 the chroma.
    const auto red = BgHelper::oklab(rgb(255, 0, 0)); // published: L 0.628, C 0.258
    EXPECT_NEAR(red[0], 0.628, 2e-3);
    EXPECT_NEAR(red[3], 0.258, 2e-3);
}
