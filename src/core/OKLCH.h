#pragma once

#include <array>
#include <vector>

namespace glimra {

// 8-bit sRGB to OKLCH, in the steps of the CSS Color 4 sample code.
class OKLCH {
public:
    using Vec = std::vector<double>;
    // [L (0-1), C, h (degrees, 0 <= h < 360)]
    static Vec fromRGB(int r, int g, int b);
    static Vec srgbToLinear(const Vec& rgb);
    // A 3x3 matrix (nine values, row by row) times a three-value vector.
    static Vec multiply(const std::array<double, 9>& m, const Vec& v);
    static Vec xyzToOklab(const Vec& xyz);
    static Vec oklabToOklch(const Vec& lab);
};

} // namespace glimra
