#pragma once

#include <QByteArray>
#include <QString>

#include <array>

namespace glimra {

// Colour contrast formulas: WCAG 2.0 relative luminance and ratio, and APCA-W3 (0.0.98G-4g
// constants) lightness contrast.
class Contrast {
public:
    using Rgb = std::array<int, 3>;

    // Relative luminance 0...1 of sRGB bytes.
    static double wcagLuminance(int r, int g, int b);
    // (lighter + 0.05) / (darker + 0.05), two decimals below 1.5, one from there up.
    static double wcagRatio(const Rgb& lightest, const Rgb& darkest);
    // Lc x 100 with one decimal, from the two screen luminances.
    static double apcaLc(double textY, double backgroundY);
    static double apcaContrast(int tr, int tg, int tb, int br, int bg, int bb);
    // The shortest decimal that reads back to `v`, always with a fraction: 21.0, 4.5, 1.25.
    static QString number(double v);
    // Sampling step on both axes so that at most about 640,000 positions are read.
    static double samplingStep(double width, double height);

    struct Extremes {
        Rgb lightest{0, 0, 0};
        Rgb darkest{255, 255, 255};
    };
    // The lightest and darkest colours of a BGRA pixel copy (rows from the top, `bytesPerRow`
    // apart) inside `x, y, w, h` of the shown part, whose y runs up from its bottom. The shown
    // part starts at `offsetX, offsetY` of the copy and is `shownHeight` rows high. Positions
    // outside the copy are skipped.
    static Extremes scan(const QByteArray& pixels, int bytesPerRow, double offsetX, double offsetY,
                         double shownHeight, double x, double y, double w, double h);
};

} // namespace glimra
