/*
 * Checks how colours become text and back, and how they move between colour spaces. Formatting
 * takes a format name, or reads the stored one from the shared Settings when none is passed. Hex
 * text parses to a colour that prints back the same. The colour space conversion can take an image
 * directly or ask a global hook for one, so the test that sets the hook also has to clear it.
 */
#include "core/ColorFormats.h"
#include "core/OKLCH.h"
#include "core/Settings.h"

#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace glimra;

TEST(ColorFormats, TableOfFormats) {
    const struct {
        const char* format;
        int r, g, b;
        const char* display;
        const char* copy;
    } cases[] = {
        {"HEX", 255, 194, 0, "#FFC200", "#FFC200"},
        {"HEXno", 255, 194, 0, "FFC200", "FFC200"},
        {"Android", 255, 194, 0, "0xFFFFC200", "0xFFFFC200"},
        {"RGBA", 255, 194, 0, "255, 194, 0", "rgba(255, 194, 0, 1)"},
        {"RGB1", 255, 194, 0, "1.00, 0.76, 0.00", "(1.00, 0.76, 0.00)"},
        {"UIColor", 255, 194, 0, "1.00, 0.76, 0.00",
         "UIColor(red: 1.00, green: 0.76, blue: 0.00, alpha: 1.00)"},
        {"CSharp", 255, 194, 0, "255, 194, 0", "Color.fromArgb(255, 194, 0);"},
        {"OKLCH", 255, 194, 0, "L85 C17 H86", "oklch(84.60% 0.17 85.57)"},
        {"OKLCH", 255, 255, 255, "L100 C0 H0", "oklch(100.00% 0.00 0.00)"},
        {"OKLCH", 0, 0, 0, "L0 C0 H0", "oklch(0.00% 0.00 0.00)"},
        {"HEX", 10, 0, 171, "#0A00AB", "#0A00AB"},
        // A name that is no row formats as the first row.
        {"hex", 255, 194, 0, "#FFC200", "#FFC200"},
        {"", 1, 2, 3, "#010203", "#010203"},
    };
    for (const auto& c : cases) {
        // The first string is the short readout, the second the text to copy, and they may round
        // differently. For OKLCH, 84.60%, 0.17 and 85.57 are shown as L85 C17 H86, with chroma
        // times 100. In RGB1, 194 / 255 = 0.7608 prints as 0.76.
        const auto [display, copy] = formatColor(c.r, c.g, c.b, QString::fromLatin1(c.format));
        EXPECT_EQ(display, QString::fromUtf8(c.display)) << c.format;
        EXPECT_EQ(copy, QString::fromUtf8(c.copy)) << c.format;
    }
}

TEST(ColorFormats, UsesTheStoredFormatAndItsWidth) {
    // This stays in the shared Settings after the test, so tests that need another format should
    // name it.
    Settings::shared().setColorFormat(QStringLiteral("CSharp"));
    EXPECT_EQ(formatColor(1, 2, 3).second, QStringLiteral("Color.fromArgb(1, 2, 3);"));
    EXPECT_EQ(colorReadoutWidth(QStringLiteral("RGB1")), 120);
    // Format names are case-sensitive: "hex" matches no row and gets the width of the first.
    EXPECT_EQ(colorReadoutWidth(QStringLiteral("hex")), 102);
    EXPECT_EQ(colorFormatTable().size(), 8u);
    EXPECT_EQ(colorFormatTable()[7][0], QStringLiteral("OKLCH"));
}

TEST(OKLCH, GreyHasNoHueAndNothingIsNaN) {
    for (int v : {0, 1, 128, 254, 255}) {
        const auto lch = OKLCH::fromRGB(v, v, v);
        ASSERT_EQ(lch.size(), 3u);
        // Hue must be exactly 0, since the angle of a near-zero chroma would be only rounding
        // noise.
        EXPECT_EQ(lch[2], 0.0) << v;
        EXPECT_LT(lch[1], 0.005) << v;
        for (double x : lch)
            EXPECT_TRUE(std::isfinite(x)) << v;
    }
    const auto red = OKLCH::fromRGB(255, 0, 0);
    EXPECT_NEAR(red[0], 0.62796, 1e-4);
    EXPECT_NEAR(red[1], 0.25768, 1e-4);
    EXPECT_NEAR(red[2], 29.2339, 1e-3);
    // Only the last ten characters are compared, which hold chroma and hue; the lightness is left
    // out.
    EXPECT_EQ(formatColor(128, 128, 128, QStringLiteral("OKLCH")).second.right(10),
              QStringLiteral("0.00 0.00)"));
}

TEST(ColorFormats, HexParsing) {
    const struct {
        const char* text;
        bool black;
        int r, g, b;
    } cases[] = {
        {"##ffc200", false, 255, 194, 0}, {"  #FFC200 ", false, 255, 194, 0},
        {"0a0b0c", false, 10, 11, 12},    {"#FFC20", true, 0, 0, 0},
        {"#FFC2000", true, 0, 0, 0},      {"#FFG200", true, 0, 0, 0},
        {"FF C200", true, 0, 0, 0},       {"", true, 0, 0, 0},
        {"\n#FFC200", true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const QColor color = colorFromHex(QString::fromLatin1(c.text), 0.5);
        EXPECT_EQ(color.red(), c.r) << c.text;
        EXPECT_EQ(color.green(), c.g) << c.text;
        EXPECT_EQ(color.blue(), c.b) << c.text;
        // Rejected text gives opaque black and ignores the alpha passed in, so a caller can't tell
        // it from a valid black at alpha 1. Outer spaces and leading # signs are dropped, but an
        // inner space or a leading newline is refused.
        EXPECT_NEAR(color.alphaF(), c.black ? 1.0 : 0.5, 1e-4) << c.text;
    }
}

TEST(ColorFormats, HexPrinting) {
    // 0.5 * 255 = 127.5 rounds up to 128, which is 80 in hex.
    EXPECT_EQ(hexString(QColor::fromRgbF(1, 0.5f, 0, 1)), QStringLiteral("#FF8000"));
    EXPECT_EQ(hexString(QColor::fromRgbF(0, 0, 0, 0)), QStringLiteral("#000000"));
    EXPECT_EQ(hexString(QColor()), QStringLiteral("#000000"));
    for (const char* text : {"#F44723", "#000000", "#FFFFFF", "#6080A0"})
        EXPECT_EQ(hexString(colorFromHex(QString::fromLatin1(text))), QString::fromLatin1(text));
}

TEST(ColorFormats, MaxSaturatedColor) {
    const struct {
        float r, g, b;
        float er, eg, eb;
    } cases[] = {
        {0.2f, 0.4f, 0.6f, 0, 0.5f, 1},
        {0.8f, 0.8f, 0.2f, 1, 1, 0},
        {1, 0, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        // The channels are stretched so the smallest becomes 0 and the largest 1: for 0.2, 0.4,
        // 0.6 the middle one is (0.4 - 0.2) / (0.6 - 0.2) = 0.5. The input alpha of 0.3 is
        // replaced by 1.
        const QColor out = maxSaturatedColor(QColor::fromRgbF(c.r, c.g, c.b, 0.3f));
        EXPECT_NEAR(out.redF(), c.er, 0.002);
        EXPECT_NEAR(out.greenF(), c.eg, 0.002);
        EXPECT_NEAR(out.blueF(), c.eb, 0.002);
        EXPECT_DOUBLE_EQ(out.alphaF(), 1.0);
    }
    // A grey (the highlighter's colour may be one) stays itself instead of becoming NaN,
    // so the colour still prints and stores as JSON.
    const QColor grey = QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1);
    const QColor out = maxSaturatedColor(grey);
    EXPECT_EQ(out, grey);
    EXPECT_EQ(hexString(out), QStringLiteral("#808080"));
    for (double c : {out.redF(), out.greenF(), out.blueF()})
        EXPECT_TRUE(std::isfinite(c));
}

TEST(ColorFormats, ConvertColorSpaces) {
    // No screenshot: black and a transparent colour.
    colorSourceImageHook() = nullptr;
    const auto none = convertColorSpaces(10, 20, 30);
    EXPECT_EQ(none.r + none.g + none.b, 0);
    EXPECT_EQ(none.color.alpha(), 0);

    QImage srgb(4, 4, QImage::Format_ARGB32);
    srgb.setColorSpace(QColorSpace::SRgb);
    QImage untagged(4, 4, QImage::Format_ARGB32);
    // An image without a colour space counts as sRGB, so both leave the numbers alone. The pixels
    // are never filled, as only the colour space matters here.
    for (const QImage* image : {&srgb, &untagged}) {
        const auto same = convertColorSpaces(image, 255, 194, 7);
        EXPECT_EQ(same.r, 255);
        EXPECT_EQ(same.g, 194);
        EXPECT_EQ(same.b, 7);
        EXPECT_EQ(same.color.alpha(), 255);
    }

    // Display P3 pure red lies outside sRGB: its green and blue go below zero and clamp.
    QImage p3(4, 4, QImage::Format_ARGB32);
    p3.setColorSpace(QColorSpace::DisplayP3);
    // The hook returns a pointer to a local image, so it must be cleared before p3 goes out of
    // scope.
    colorSourceImageHook() = [&p3]() -> const QImage* { return &p3; };
    const auto red = convertColorSpaces(255, 0, 0);
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g, 0);
    // Red and green of the pure red come out as they went in, which would also pass without any
    // conversion. This colour has to change, so it shows that one took place.
    const auto mid = convertColorSpaces(100, 150, 200);
    EXPECT_NE(mid.b, 200);
    colorSourceImageHook() = nullptr;
}
