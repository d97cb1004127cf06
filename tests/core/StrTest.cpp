/*
 * Checks the text helpers and the image rescaling against small tables of inputs and expected
 * results. The cases sit mostly at the edges: empty input, overflow, ranges outside the text, and
 * characters that take several UTF-16 units. The tests build their own inputs and need no
 * particular order.
 */
#include "core/Str.h"
#include "core/Util.h"

#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace glimra;

TEST(Str, DigestAndHex) {
    // The length is given explicitly because the data starts with a zero byte, which would end a
    // plain C string. Small bytes keep their leading zero.
    EXPECT_EQ(Str::hexString(QByteArray("\x00\xab\x10", 3)), QStringLiteral("00ab10"));
    EXPECT_EQ(Str::hexString({}), QString());
    // Hashing no data still gives a full 32-byte digest, unlike the hex of an empty array above.
    EXPECT_EQ(Str::hexString(Str::sha256({})),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(Str::hexString(Str::sha256("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(Str, NumberToLetters) {
    const struct {
        qint64 n;
        const char* text;
    } cases[] = {{0, ""}, {-5, ""}, {1, "b"}, {25, "z"}, {26, "ba"}, {27, "bb"}, {676, "baa"}};
    // Base 26 with a as zero: 26 is 1 x 26 + 0, hence "ba", and 676 is 26 x 26, hence "baa". Zero
    // and negative numbers give an empty text, not "a".
    for (const auto& c : cases)
        EXPECT_EQ(Str::numberToLetters(c.n), QString::fromLatin1(c.text)) << c.n;
}

TEST(Str, IntFromDigits) {
    const struct {
        const char* text;
        qint64 n;
    } cases[] = {{"", 0},
                 {"px", 0},
                 {"1 024", 1024},
                 {"-12.5 px", 125},
                 {"007", 7},
                 {"99999999999999999999", 0},
                 {"9223372036854775807", std::numeric_limits<qint64>::max()}};
    // Only digits count, so the sign and the point vanish and "-12.5 px" reads as 125. A number
    // too large for 64 bits gives 0, while the largest one that fits is kept.
    for (const auto& c : cases)
        EXPECT_EQ(Str::intFromDigits(QString::fromLatin1(c.text)), c.n) << c.text;
}

TEST(Str, SubstringByCharacters) {
    const QString five = QStringLiteral("abcde");
    EXPECT_EQ(Str::substring(five, 3, 2), QStringLiteral("de"));
    // A range that does not fit returns the whole text: 4 + 2 reaches past the five characters. A
    // negative start does the same.
    EXPECT_EQ(Str::substring(five, 4, 2), five);
    EXPECT_EQ(Str::substring(five, -1, 2), five);
    EXPECT_EQ(Str::substring(five, 0, 0), QString());
    // An emoji with a skin tone is one character.
    const QString emoji = QStringLiteral("a👍🏽b");
    EXPECT_EQ(Str::substring(emoji, 1, 1), QStringLiteral("👍🏽"));
    // Positions count visible characters: b is character 2 although it sits at UTF-16 index 5,
    // after the four units of the emoji.
    EXPECT_EQ(Str::substring(emoji, 2, 1), QStringLiteral("b"));
}

TEST(Str, ClippedKeepsTheStartAndNeverSplitsACharacter) {
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    const struct {
        QString text;
        qsizetype max;
        QString clipped;
    } cases[] = {
        {QStringLiteral("short"), 5, QStringLiteral("short")},
        {QStringLiteral("longer"), 5, QStringLiteral("long") + QChar(0x2026)},
        {QStringLiteral("abc") + face + QStringLiteral("def"), 5, QStringLiteral("abc") + QChar(0x2026)},
        {QStringLiteral("ab") + face + QStringLiteral("def"), 5, QStringLiteral("ab") + face + QChar(0x2026)},
        {QStringLiteral("abc"), 0, QString()},
    };
    // The limit is in UTF-16 units and includes the ellipsis. With 5, four units are left for
    // text: "abc" plus half a face would split the pair, so the face is dropped, while "ab" plus
    // the whole face fits exactly.
    for (const auto& c : cases) {
        EXPECT_EQ(Str::clipped(c.text, c.max), c.clipped) << c.text.toStdString();
        EXPECT_LE(Str::clipped(c.text, c.max).size(), std::max<qsizetype>(c.max, 0));
    }
}

TEST(Util, Rescale) {
    QImage source(100, 50, QImage::Format_ARGB32);
    source.fill(Qt::red);
    source.setColorSpace(QColorSpace::DisplayP3);
    // Fractional sizes are cut, not rounded: 50.9 becomes 50.
    const auto out = Util::rescaleImage(source, true, 50.9, 25.2);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), QSize(50, 25));
    EXPECT_EQ(out->colorSpace(), source.colorSpace());
    EXPECT_EQ(out->pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(Util::rescaleImage(source, false, 200, 100)->size(), QSize(200, 100));
    EXPECT_FALSE(Util::rescaleImage(source, true, std::numeric_limits<double>::infinity(), 10));
    // Half a pixel is cut to a width of zero, so there is no image to return.
    EXPECT_FALSE(Util::rescaleImage(source, true, 0.5, 10));
    EXPECT_FALSE(Util::rescaleImage(QImage(), true, 10, 10));
}
