/*
 * Unit tests that pin down the screen capturer's helpers: temporary file names, tool arguments,
 * parsing of tool output, a rectangle stored as an extended attribute, and the measuring, trimming
 * and filling of transparent window margins. Regex group helpers and image format conversion are
 * covered too. Window pictures are painted in memory, and attribute tests write small files under
 * the sandbox. Capturer keeps results such as the last area in static members that outlive a test,
 * so tests set or reset those they depend on before checking them.
 */
#include "capture/Capturer.h"
#include "capture/RegexUtil.h"
#include "platform/Xattr.h"
#include "platform/PropertyList.h"
#include "support/TestUtil.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace glimra;

namespace {

// A window picture: an opaque body of `body` inside transparent margins.
QImage windowImage(QSize size, QMargins margins, QColor body = QColor(200, 30, 40)) {
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // The first body pixel has the same index as the margin is wide. A 200 by 150 image with
    // margins 10, 20, 30, 40 (left, top, right, bottom) is filled from x 10 to 169 and from y 20
    // to 109.
    p.fillRect(QRect(QPoint(0, 0), size).marginsRemoved(margins), body);
    return img;
}

// The single byte is not a picture, so what the attribute tests read can only come from the
// attribute. The file is flushed and closed when f goes out of scope on return.
QString writeFile(const QString& name) {
    const QString path = test::sandbox() + QStringLiteral("/tmp/") + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return path;
}

// Clears the static area, owner and title that an earlier test or loop pass may have left. The
// static edgeTransparent flag is not touched here.
void resetState() {
    Capturer::lastArea.reset();
    Capturer::windowOwner.clear();
    Capturer::windowTitle.clear();
}

} // namespace

TEST(Capturer, TempFileNames) {
    const QDateTime newYear(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
    // The name is the time in milliseconds minus 1576800000000, written in lower-case base 36. The
    // next check shows it in small: 1000 is 27 * 36 + 28, which gives the digits r and s.
    EXPECT_EQ(Capturer::tempFileName(newYear.toMSecsSinceEpoch()), QStringLiteral("SCR-1mgrls00.png"));
    EXPECT_EQ(Capturer::tempFileName(1576800000000LL + 1000), QStringLiteral("SCR-rs.png"));
}

TEST(Capturer, TempDirectoryIsPrivate) {
    const auto dir = Capturer::tempDirectory();
    ASSERT_TRUE(dir);
    EXPECT_TRUE(dir->startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
    EXPECT_EQ(QFileInfo(*dir).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
}

TEST(Capturer, ToolArguments) {
    using M = WindowBackgroundMode;
    const QString path = QStringLiteral("/t/SCR-x.png");
    // With no area, the second argument picks -w or -i. Order matters in the comparison: here -o
    // comes after the path.
    EXPECT_EQ(Capturer::toolArguments(M::trimmed, true, std::nullopt, path),
              (QStringList{"-x", "-w", path, "-o"}));
    EXPECT_EQ(Capturer::toolArguments(M::wallpaper, false, std::nullopt, path),
              (QStringList{"-x", "-i", path}));
    // A given area replaces -w and -i whatever the flag says, and -o is absent even for trimmed.
    // Fractions are cut off, so 640.9 becomes 640.
    for (M mode : {M::transparent, M::trimmed, M::solid})
        EXPECT_EQ(Capturer::toolArguments(mode, true, QRectF(100.7, 200.2, 640.9, 480.0), path),
                  (QStringList{"-x", "-R100,200,640,480", path}));
    // Cutting goes towards zero: -10.5 becomes -10, where rounding down would give -11.
    EXPECT_EQ(Capturer::toolArguments(M::transparent, false, QRectF(-10.5, 3, 20, 20), path),
              (QStringList{"-x", "-R-10,3,20,20", path}));
}

TEST(Capturer, ToolOutputRectangles) {
    // The first complete rectangle in the text wins, and signs and fractions are kept. A lone
    // minus is no number, so the third text yields no area.
    const struct {
        const char* output;
        std::optional<QRectF> area;
    } cases[] = {
        {"glimra-screencapture: captured area (12.5, -30, 800, 600)\n", QRectF(12.5, -30, 800, 600)},
        {"(1, 2, 3, 4) and then (5, 6, 7, 8)\n", QRectF(1, 2, 3, 4)},
        {"(1, -, 3, 4)\n", std::nullopt},
        {"nothing here\n", std::nullopt},
    };
    for (const auto& c : cases) {
        // Needed in each pass, because output without a rectangle keeps the old area: the third
        // case would otherwise still see (1, 2, 3, 4).
        resetState();
        Capturer::readToolOutput(c.output, false);
        EXPECT_EQ(Capturer::lastArea, c.area) << c.output;
    }
}

TEST(Capturer, ChunksWithoutRectangleKeepTheArea) {
    resetState();
    Capturer::readToolOutput("captured area (10, 20, 30, 40)\n", false);
    EXPECT_FALSE(Capturer::readToolOutput("glimra-screencapture: note: something\n", false));
    EXPECT_EQ(Capturer::lastArea, QRectF(10, 20, 30, 40));
}

TEST(Capturer, DontRememberAreaLeavesItAlone) {
    resetState();
    Capturer::lastArea = QRectF(1, 1, 5, 5);
    // The return value reports that a rectangle was found, even when the flag forbids storing it.
    EXPECT_TRUE(Capturer::readToolOutput("captured area (10, 20, 30, 40)\n", true));
    EXPECT_EQ(Capturer::lastArea, QRectF(1, 1, 5, 5));
}

TEST(Capturer, XattrRect) {
    const QString name = QString::fromLatin1(Capturer::xattrName);
    // A missing file gives an all-zero rectangle, while an existing file without the attribute
    // gives an empty optional. Callers can tell the two apart.
    EXPECT_EQ(Capturer::getXattrRect(test::sandbox() + QStringLiteral("/tmp/missing.png")),
              QRectF(0, 0, 0, 0));

    const QString bare = writeFile(QStringLiteral("bare.png"));
    EXPECT_FALSE(Capturer::getXattrRect(bare));

    const QString binary = writeFile(QStringLiteral("binary.png"));
    // Five numbers are accepted and the fifth is ignored; the three-number case at the end shows
    // that fewer than four are refused.
    ASSERT_TRUE(
        Xattr::set(binary, name, PropertyList::binaryArrayOfReals({10.5, 20, 300, 200, 9})));
    EXPECT_EQ(Capturer::getXattrRect(binary), QRectF(10.5, 20, 300, 200));

    const QString xml = writeFile(QStringLiteral("xml.png"));
    ASSERT_TRUE(Xattr::set(
        xml, name,
        "<plist><array><integer>1</integer><real>2</real><real>3</real><real>4</real></array></plist>"));
    EXPECT_EQ(Capturer::getXattrRect(xml), QRectF(1, 2, 3, 4));

    const QString garbage = writeFile(QStringLiteral("garbage.png"));
    ASSERT_TRUE(Xattr::set(garbage, name, "garbage"));
    EXPECT_FALSE(Capturer::getXattrRect(garbage));

    // A string element is not converted to a number, even if it reads as one, and one such element
    // rejects the whole array.
    const QString strings = writeFile(QStringLiteral("strings.png"));
    ASSERT_TRUE(Xattr::set(
        strings, name,
        "<plist><array><string>1</string><real>2</real><real>3</real><real>4</real></array></plist>"));
    EXPECT_FALSE(Capturer::getXattrRect(strings));
    const QString short3 = writeFile(QStringLiteral("short.png"));
    ASSERT_TRUE(Xattr::set(short3, name, PropertyList::binaryArrayOfReals({1, 2, 3})));
    EXPECT_FALSE(Capturer::getXattrRect(short3));
}

TEST(WindowBackgrounds, ModeFromRawValue) {
    EXPECT_EQ(windowBackgroundModeFromRawValue(QStringLiteral("wallpaper")), WindowBackgroundMode::wallpaper);
    EXPECT_EQ(windowBackgroundModeFromRawValue(QStringLiteral("solid")), WindowBackgroundMode::solid);
    // Matching is case-sensitive, and a null string maps to no mode.
    EXPECT_FALSE(windowBackgroundModeFromRawValue(QStringLiteral("Wallpaper")));
    EXPECT_FALSE(windowBackgroundModeFromRawValue(QString()));
}

TEST(WindowBackgrounds, EdgeTransparencyLooksAtTheMiddlePixel) {
    QImage img(5, 3, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    for (int y = 0; y < 3; ++y)
        img.setPixel(2, y, 0xff102030);
    EXPECT_FALSE(Capturer::isEdgeTransparent(img));
    // Clearing the bottom pixel of column 2 alone flips the answer, so the test looks at x = 5 / 2
    // in the last row and not at the corners, which were clear all along.
    img.setPixel(2, 2, 0x00000000);
    EXPECT_TRUE(Capturer::isEdgeTransparent(img));
    QImage opaque(4, 4, QImage::Format_RGB32);
    opaque.fill(Qt::black);
    EXPECT_FALSE(Capturer::isEdgeTransparent(opaque));
    EXPECT_FALSE(Capturer::isEdgeTransparent(QImage()));
}

TEST(WindowBackgrounds, LeftPaddingWalk) {
    // The walk stops at the first alpha above 150 and returns the index before it. In {0, 150,
    // 151} the stop is at index 2, giving 1. A stop at index 0 gives 0, not -1.
    const struct {
        std::vector<int> alphas;
        int left;
    } cases[] = {{{0, 0, 0, 151}, 2}, {{0, 150, 151}, 1}, {{151}, 0}, {{0, 0, 255}, 1}};
    for (const auto& c : cases) {
        QImage img(400, 1, QImage::Format_ARGB32);
        img.fill(0xff000000);
        for (size_t i = 0; i < c.alphas.size(); ++i)
            img.setPixel(int(i), 0, qRgba(0, 0, 0, c.alphas[i]));
        EXPECT_EQ(Capturer::shadowPaddings(img).left, c.left) << c.alphas.size();
    }
}

TEST(WindowBackgrounds, PaddingsOfAWindowWithShadow) {
    // Paddings are ordered top, right, bottom, left, unlike QMargins, which starts at the left.
    // Each value is one less than its margin, so the left margin of 10 appears last as 9.
    EXPECT_EQ(Capturer::shadowPaddings(windowImage({200, 150}, {10, 20, 30, 40})),
              (Capturer::Paddings{19, 29, 39, 9}));
    // A margin of 300 transparent pixels or more is out of reach.
    EXPECT_EQ(Capturer::shadowPaddings(windowImage({700, 100}, {300, 0, 0, 0})).left, 0);
    // Pixel 299 is the last one the walk examines. One step further it finds nothing and reports 0
    // rather than 299.
    EXPECT_EQ(Capturer::shadowPaddings(windowImage({700, 100}, {299, 0, 0, 0})).left, 298);
}

TEST(WindowBackgrounds, WalksStopAtTheRowsEnd) {
    // A narrow image whose middle row is clear: the walk must not go on into the next row.
    QImage img(100, 9, QImage::Format_ARGB32_Premultiplied);
    img.fill(0xff000000);
    // Row 4 is the middle one, 9 / 2. A walk running on in memory would meet the opaque start of
    // row 5 at offset 100 and report 99.
    for (int x = 0; x < 100; ++x)
        img.setPixel(x, 4, 0);
    const Capturer::Paddings p = Capturer::shadowPaddings(img);
    EXPECT_EQ(p.left, 0);
    EXPECT_EQ(p.right, 0);
}

TEST(WindowBackgrounds, TrimShadow) {
    const QImage trimmed = Capturer::trimShadow(windowImage({200, 150}, {10, 20, 30, 40}));
    // The result is 162 by 92 around a body of 160 by 90: since paddings are one short of the
    // margins, one clear pixel stays on each side.
    EXPECT_EQ(trimmed.size(), QSize(200 - 9 - 29, 150 - 19 - 39));
    // A fully transparent image measures paddings that cover it: unchanged.
    QImage clear(20, 20, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    EXPECT_EQ(Capturer::trimShadow(clear).size(), clear.size());
}

TEST(WindowBackgrounds, SolidColourCentresTheWindow) {
    const QColor fill(0x40, 0x44, 0x48);
    // The shift is half of bottom minus top, positive meaning down. For 20 and 61 it is 41 / 2,
    // cut to 20, so an odd difference leaves the extra pixel below.
    const struct { int top, bottom, shift; } cases[] = {{20, 60, 20}, {60, 20, -20}, {20, 61, 20}};
    for (const auto& c : cases) {
        // Paddings measure one less than the margin.
        const QImage img = windowImage({100, 200}, {10, c.top + 1, 10, c.bottom + 1});
        const QImage out = Capturer::addColor(img, fill);
        ASSERT_EQ(out.size(), img.size());
        const int bodyTop = c.top + 1 + c.shift;
        EXPECT_EQ(QColor(out.pixel(50, bodyTop)), QColor(200, 30, 40)) << c.top << "/" << c.bottom;
        // The row just above the body must already be fill; together with the check before it,
        // this fixes the body's top edge to the exact pixel.
        EXPECT_EQ(QColor(out.pixel(50, bodyTop - 1)), fill) << c.top << "/" << c.bottom;
        EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
    }
    EXPECT_TRUE(Capturer::addColor(QImage(), fill).isNull());
}

TEST(WindowBackgrounds, ApplyBackgroundByMode) {
    const QImage img = windowImage({120, 120}, {10, 10, 10, 10});
    // Preset to true so that the check below proves the transparent mode clears the flag, although
    // this picture does have a clear edge.
    Capturer::edgeTransparent = true;
    EXPECT_EQ(Capturer::applyBackground(img, WindowBackgroundMode::transparent), img);
    EXPECT_FALSE(Capturer::edgeTransparent);
    // Both 10-pixel margins measure 9, so 120 - 9 - 9 leaves 102.
    EXPECT_EQ(Capturer::applyBackground(img, WindowBackgroundMode::trimmed).size(), QSize(102, 102));
    const QImage solid = Capturer::applyBackground(img, WindowBackgroundMode::solid);
    EXPECT_TRUE(Capturer::edgeTransparent);
    EXPECT_EQ(QColor(solid.pixel(0, 0)), QColor(0x40, 0x44, 0x48));
    // An opaque area picture passes through unchanged.
    QImage area(50, 50, QImage::Format_RGB32);
    area.fill(QColor(1, 2, 3));
    EXPECT_EQ(Capturer::applyBackground(area, WindowBackgroundMode::wallpaper), area);
    EXPECT_FALSE(Capturer::edgeTransparent);
}

TEST(RegexUtil, Groups) {
    const QString text = QStringLiteral("capture window 7 at 0x1f");
    const QRegularExpression re(QStringLiteral("capture window.+0x([0-9a-f]+)"));
    const auto groups = RegexUtil::captureGroups(re.match(text), text);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups.at(0), text);
    EXPECT_EQ(groups.at(1), QStringLiteral("1f"));

    const QString b = QStringLiteral("b");
    const auto optional = RegexUtil::captureGroups(QRegularExpression(QStringLiteral("(a)?b")).match(b), b);
    // A group that took no part in the match keeps its place as an empty entry, so group numbers
    // stay valid as indexes.
    ASSERT_EQ(optional.size(), 2);
    EXPECT_EQ(optional.at(0), b);
    EXPECT_FALSE(optional.at(1));

    EXPECT_TRUE(RegexUtil::matchedStrings({}, text).isEmpty());
    // The x and f split the digits, so 0x1f contributes 0 and 1 as separate matches.
    EXPECT_EQ(
        RegexUtil::matchedStrings(RegexUtil::matches(QRegularExpression(QStringLiteral("\\d+")), text), text),
        (QStringList{"7", "0", "1"}));
}

TEST(ImageConversion, KeepsPixelsAndTakesTheEditorsLayout) {
    QImage big(2880, 1800, QImage::Format_RGB888);
    big.setDevicePixelRatio(2.0);
    big.fill(QColor(10, 20, 30));
    const QImage cg = imgNS2CG(big);
    // The size stays in device pixels: a ratio of 2 must not shrink the result to 1440 by 900.
    EXPECT_EQ(cg.size(), QSize(2880, 1800));
    EXPECT_EQ(cg.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(QColor(cg.pixel(100, 100)), QColor(10, 20, 30));
    setImgPrecompiledFormat(QImage::Format_RGB32);
    EXPECT_EQ(imgNS2CG(big).format(), QImage::Format_RGB32);
    // The chosen format is global state; dropping it here keeps it from reaching later
    // conversions.
    setImgPrecompiledFormat(std::nullopt);
    EXPECT_TRUE(imgNS2CG(QImage()).isNull());
}
