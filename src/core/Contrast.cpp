/*
 * Measures how far two colours stand apart, by two separate formulas, and finds the extreme
 * colours of a pixel area. wcagLuminance serves both wcagRatio and scan, so the pair that scan
 * returns fits wcagRatio directly. apcaContrast goes another way: screenY turns bytes into
 * luminance, and apcaLc compares the two with a sign. No state is kept between calls.
 */
#include "core/Contrast.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
double linear(int byte) {
    const double c = byte / 255.0;
    return c < 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double screenY(int r, int g, int b) {
    return 0.2126729 * std::pow(r / 255.0, 2.4) + 0.7151522 * std::pow(g / 255.0, 2.4) +
           0.072175 * std::pow(b / 255.0, 2.4);
}
// Lifts very dark values a little, so black (0) becomes about 0.0045; values above 0.022 pass
// unchanged.
double softClamp(double y) { return y <= 0.022 ? y + std::pow(0.022 - y, 1.414) : y; }
} // namespace

double Contrast::wcagLuminance(int r, int g, int b) {
    const double L = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    return std::max(std::min(L, 1.0), 0.0);
}

double Contrast::wcagRatio(const Rgb& lightest, const Rgb& darkest) {
    const double ratio = (wcagLuminance(lightest[0], lightest[1], lightest[2]) + 0.05) /
                         (wcagLuminance(darkest[0], darkest[1], darkest[2]) + 0.05);
    // The unrounded ratio picks the precision: 1.496 is rounded to hundredths and gives 1.5, 4.46
    // to tenths and gives 4.5.
    const double f = ratio < 1.5 ? 100 : 10;
    return std::round(ratio * f) / f; // std::round takes halves away from zero
}

// The sign tells the polarity, so the arguments can't be swapped: black on white gives 106.0,
// white on black -107.9.
double Contrast::apcaLc(double textY, double backgroundY) {
    const double t = softClamp(textY), bg = softClamp(backgroundY);
    if (std::abs(bg - t) < 0.0005) return 0;
    double lc;
    if (t < bg) {
        lc = (std::pow(bg, 0.56) - std::pow(t, 0.57)) * 1.14;
        // Weak contrast is cut to 0 before the offset is taken off, so the smallest positive
        // result is 7.3 (0.1 - 0.027, times 100).
        lc = lc < 0.1 ? 0 : lc - 0.027;
    } else {
        lc = (std::pow(bg, 0.65) - std::pow(t, 0.62)) * 1.14;
        lc = lc > -0.1 ? 0 : lc + 0.027;
    }
    return std::round(lc * 100 * 10) / 10;
}

double Contrast::apcaContrast(int tr, int tg, int tb, int br, int bg, int bb) {
    return apcaLc(screenY(tr, tg, tb), screenY(br, bg, bb));
}

QString Contrast::number(double v) {
    if (!std::isfinite(v)) return QStringLiteral("0.0");
    QString s = QString::number(v, 'g', QLocale::FloatingPointShortest);
    // Whole numbers lack a point, so 21 becomes "21.0"; a text with an exponent is left as it is.
    if (!s.contains(u'.') && !s.contains(u'e')) s += QStringLiteral(".0");
    return s;
}

double Contrast::samplingStep(double width, double height) {
    const double area = std::abs(width * height);
    if (!std::isfinite(area)) return 1;
    return std::max(1.0, std::sqrt(area / 640000.0));
}

Contrast::Extremes Contrast::scan(const QByteArray& pixels, int bytesPerRow, double offsetX, double offsetY,
                                  double shownHeight, double x, double y, double w, double h) {
    Extremes out;
    if (bytesPerRow < 4 || pixels.isEmpty()) return out;
    // The caller cuts the selection to the shown part; positions outside the copy are skipped
    // all the same, so a stale crop cannot read past the buffer.
    if (w < 0) { x += w; w = -w; }
    if (h < 0) { y += h; h = -h; }
    // With an infinite width or height the loops below would not end.
    if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h))) return out;
    const qsizetype perRow = bytesPerRow / 4;
    const qsizetype rows = pixels.size() / bytesPerRow;
    const auto* data = reinterpret_cast<const unsigned char*>(pixels.constData());
    const double step = samplingStep(w, h);
    // These start values match the defaults in Extremes, so an all-white or all-black area is
    // still reported correctly. If no position can be read, the defaults come back: lightest
    // black, darkest white.
    double smallest = 1.0, largest = 0.0;
    // The n-th position is x + n * step: no drift from adding the step up.
    for (qsizetype n = 0; x + n * step < x + w; ++n) {
        const double px = x + n * step;
        const qsizetype column = qsizetype(offsetX) + qsizetype(px);
        if (column < 0 || column >= perRow) continue;
        for (qsizetype m = 0; y + m * step < y + h; ++m) {
            const double py = y + m * step;
            // Flips y, since the rows run down: with shownHeight 100 and no offset, py 0 reads row
            // 99.
            const qsizetype row = qsizetype(offsetY) + (qsizetype(shownHeight) - 1 - qsizetype(py));
            if (row < 0 || row >= rows) continue;
            const qsizetype i = 4 * (column + row * perRow);
            const int blue = data[i], green = data[i + 1], red = data[i + 2];
            const double L = wcagLuminance(red, green, blue);
            if (L < smallest) {
                smallest = L;
                out.darkest = {red, green, blue};
            }
            if (L > largest) {
                largest = L;
                out.lightest = {red, green, blue};
            }
        }
    }
    return out;
}

} // namespace glimra
