/*
 * Turns a colour into readout and copy texts, and converts screenshot pixels and hex strings to
 * sRGB colours. Formatting is driven by a table: an id picks a row, and the placeholders in its
 * two templates are replaced by values computed from the byte channels. An id without a row falls
 * back to the first one, so a lookup yields a usable index. The screenshot is reached through one
 * process-wide hook, asked again at each conversion that is not handed an image.
 */
#include "core/ColorFormats.h"

#include "core/OKLCH.h"
#include "core/Settings.h"
#include "core/Telemetry.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QImage>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>
#include <limits>

namespace glimra {

namespace {

// The format must consume exactly one double. Output longer than 63 characters is cut to fit the
// buffer.
QString printf1(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

// Pads to two digits, so 5 becomes "05". Nothing is clamped here: 256 would give three digits,
// "100".
QString hex2(int byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// Rounded to the nearest integer, halves away from zero; 0 when it does not fit 64 bits.
QString roundedText(double value) {
    const double r = std::round(value);
    // 2^63 is exact as a double but one too large for qint64, hence >= above; -2^63 still fits,
    // hence < below. Casting a value outside this range would be undefined.
    if (!std::isfinite(r) || r >= 9.2233720368547758e18 || r < -9.2233720368547758e18)
        return QStringLiteral("0");
    return QString::number(qint64(r));
}

int toByte(double component) {
    const double v = std::round(component * 255.0);
    // Written as a negation so that NaN also ends up as 0; `v < 0` would let it through to the int
    // cast.
    if (!(v >= 0)) return 0;
    return v > 255 ? 255 : int(v);
}

} // namespace

// The order matters: row 0 is the fallback for unknown ids, so another row placed first would
// change what they produce.
const std::vector<ColorFormatRow>& colorFormatTable() {
    // Function-local static: built once, safely, on first use.
    static const std::vector<ColorFormatRow> table = {
        {"HEX", "HEX #FFC200", "#%rh%gh%bh", "#%rh%gh%bh", "102"},
        {"HEXno", "HEX FFC200", "%rh%gh%bh", "%rh%gh%bh", "102"},
        {"RGBA", "CSS rgba(255, 194, 0, 1)", "%rd, %gd, %bd", "rgba(%rd, %gd, %bd, 1)", "112"},
        {"RGB1", "RGB (1.00, 0.76, 0.00)", "%rf, %gf, %bf", "(%rf, %gf, %bf)", "120"},
        {"Android", "Android 0xFFFFC200", "0xFF%rh%gh%bh", "0xFF%rh%gh%bh", "112"},
        {"UIColor", "UIColor (red: 1.00, gre...", "%rf, %gf, %bf",
         "UIColor(red: %rf, green: %gf, blue: %bf, alpha: 1.00)", "120"},
        {"CSharp", "C# Color.fromArgb()", "%rd, %gd, %bd", "Color.fromArgb(%rd, %gd, %bd);", "112"},
        {"OKLCH", "OKLCH", "L%ld C%cd H%hd", "oklch(%lf% %cf %hf)", "112"},
    };
    return table;
}

int colorFormatRowIndex(const QString& id) {
    const auto& table = colorFormatTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i][0] == id) return int(i);
    return 0;
}

int colorReadoutWidth(const QString& id) {
    bool ok = false;
    const int width = colorFormatTable()[size_t(colorFormatRowIndex(id))][4].toInt(&ok);
    return ok ? width : 102;
}

std::pair<QString, QString> formatColor(int r, int g, int b) {
    return formatColor(r, g, b, Settings::shared().colorFormat());
}

std::pair<QString, QString> formatColor(int r, int g, int b, const QString& formatId) {
    // The channels are expected in 0...255 and are not clamped. With "RGB1", (255, 194, 0) gives
    // 194 / 255 = 0.7608, so the short text is "1.00, 0.76, 0.00" and the full text has the same
    // numbers in parentheses.
    std::vector<std::pair<QString, QString>> values = {
        {"%rh", hex2(r)},
        {"%gh", hex2(g)},
        {"%bh", hex2(b)},
        {"%rd", QString::number(r)},
        {"%gd", QString::number(g)},
        {"%bd", QString::number(b)},
        {"%rf", printf1("%0.2F", r / 255.0)},
        {"%gf", printf1("%0.2F", g / 255.0)},
        {"%bf", printf1("%0.2F", b / 255.0)},
    };
    const ColorFormatRow& row = colorFormatTable()[size_t(colorFormatRowIndex(formatId))];
    if (row[0].contains(QLatin1String("OKLCH"))) {
        OKLCH::Vec lch = OKLCH::fromRGB(r, g, b);
        // The code below indexes three components, so a shorter result is replaced by zeros first.
        if (lch.size() < 3) lch = {0, 0, 0};
        // Lightness is shown as a percentage in both texts, while chroma is scaled by 100 only in
        // the short one. Lightness 0.628 gives "63" and "62.80"; chroma 0.258 gives "26" and
        // "0.26".
        values.insert(values.end(), {
                                        {"%ld", roundedText(lch[0] * 100)},
                                        {"%cd", roundedText(lch[1] * 100)},
                                        {"%hd", roundedText(lch[2])},
                                        {"%lf", printf1("%0.2F", lch[0] * 100)},
                                        {"%cf", printf1("%0.2F", lch[1])},
                                        {"%hf", printf1("%0.2F", lch[2])},
                                    });
    }
    QString shortText = row[2];
    QString fullText = row[3];
    // The replacement order does not matter: no placeholder is the start of another, and no
    // inserted value contains a percent sign. In the OKLCH full template, the percent sign after
    // %lf is literal and stays in the text.
    for (const auto& [placeholder, text] : values) {
        shortText.replace(placeholder, text);
        fullText.replace(placeholder, text);
    }
    return {shortText, fullText};
}

std::function<const QImage*()>& colorSourceImageHook() {
    // Being function-local, the hook exists whenever it is first asked for, whatever the order of
    // static initialisation. Callers assign through the returned reference.
    static std::function<const QImage*()> hook;
    return hook;
}

ConvertedColor convertColorSpaces(int r, int g, int b) {
    auto& hook = colorSourceImageHook();
    // Calling an empty std::function throws, so a hook that is not set is turned into a null image
    // here.
    return convertColorSpaces(hook ? hook() : nullptr, r, g, b);
}

ConvertedColor convertColorSpaces(const QImage* source, int r, int g, int b) {
    ConvertedColor result;
    // Without an image the result keeps its defaults. Its colour has alpha 0, which tells this
    // case from a real black pixel, whose alpha is 1.
    if (!source || source->isNull()) return result;
    QColor color = QColor::fromRgbF(float(r / 255.0), float(g / 255.0), float(b / 255.0), 1.0f);
    // Qt images without colour-space data are sRGB by convention; only a real profile converts.
    const QColorSpace space = source->colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
        const QColorTransform transform = space.transformationToColorSpace(QColorSpace::SRgb);
        // The spaces were just found to differ, so an identity transform counts as a failed
        // conversion: it is reported and the components pass through unchanged.
        if (transform.isIdentity())
            Telemetry::shared().oops(QStringLiteral("convertColorSpaces(r:g:b:)"),
                                     QStringLiteral("Color conversion failed"));
        else
            color = transform.map(color);
    }
    const QColor rgb = color.toRgb();
    result.r = toByte(rgb.redF());
    result.g = toByte(rgb.greenF());
    result.b = toByte(rgb.blueF());
    // This colour is built from the components before byte rounding, so it can be finer than r, g
    // and b.
    result.color = QColor::fromRgbF(rgb.redF(), rgb.greenF(), rgb.blueF(), 1.0f);
    return result;
}

QColor colorFromHex(const QString& hex, double alpha) {
    QString text = hex;
    // Every "#" goes, not just a leading one, so "FF#C200" is read as "FFC200".
    text.remove(QLatin1Char('#'));
    text = text.toUpper();
    // Trim white space other than line breaks.
    auto trimmable = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && trimmable(text[from]))
        ++from;
    while (to > from && trimmable(text[to - 1]))
        --to;
    text = text.mid(from, to - from);
    static const QRegularExpression sixDigits(QStringLiteral("^[A-F0-9]{6}$"));
    // The fallback ignores `alpha`: unreadable text gives opaque black even when a transparent
    // colour was asked for.
    if (!sixDigits.match(text).hasMatch()) return QColor::fromRgbF(0, 0, 0, 1);
    const uint n = text.toUInt(nullptr, 16);
    // std::clamp would hand NaN straight back, so a non-finite alpha is replaced by 1 before
    // clamping can see it.
    const double a = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    // Red is the top byte: FFC200 splits into 255, 194 and 0.
    return QColor::fromRgbF(float(((n >> 16) & 255) / 255.0), float(((n >> 8) & 255) / 255.0),
                            float((n & 255) / 255.0), float(a));
}

// Alpha is dropped, so a translucent colour and its opaque twin give the same text.
QString hexString(const QColor& color) {
    if (!color.isValid()) return QStringLiteral("#000000");
    const QColor rgb = color.toRgb();
    return QLatin1Char('#') + hex2(toByte(rgb.redF())) + hex2(toByte(rgb.greenF())) +
           hex2(toByte(rgb.blueF()));
}

QColor maxSaturatedColor(const QColor& color) {
    if (!color.isValid()) return color;
    const QColor rgb = color.toRgb();
    const double c[3] = {rgb.redF(), rgb.greenF(), rgb.blueF()};
    const double lo = std::min({c[0], c[1], c[2]});
    const double hi = std::max({c[0], c[1], c[2]});
    // A grey has no hue to saturate; stretching it would divide zero by zero.
    if (hi - lo < 1e-9) return color;
    // Maps the smallest channel to 0 and the largest to 1, keeping the middle one in proportion:
    // (0.5, 0.4, 0.3) becomes (1, 0.5, 0). The result is opaque, whereas the early returns above
    // keep the input's alpha.
    auto stretch = [&](double v) { return float((v - lo) / (hi - lo)); };
    return QColor::fromRgbF(stretch(c[0]), stretch(c[1]), stretch(c[2]), 1.0f);
}

} // namespace glimra
