#include "core/OKLCH.h"

#include <cmath>

namespace glimra {

namespace {

constexpr std::array<double, 9> linearSrgbToXyz = {
    506752.0 / 1228815.0, 87881.0 / 245763.0, 12673.0 / 70218.0,  87098.0 / 409605.0,    175762.0 / 245763.0,
    12673.0 / 175545.0,   7918.0 / 409605.0,  87881.0 / 737289.0, 1001167.0 / 1053270.0,
};

constexpr std::array<double, 9> xyzToLms = {
    0.8190224379967030, 0.3619062600528904, -0.1288737815209879, 0.0329836539323885, 0.9292868615863434,
    0.0361446663506424, 0.0481771893596242, 0.2642395317527308,  0.6335478284694309,
};

constexpr std::array<double, 9> lmsToOklab = {
    0.2104542683093140, 0.7936177747023054, -0.0040720430116193, 1.9779985324311684,  -2.4285922420485799,
    0.4505937096174110, 0.0259040424655478, 0.7827717124575296,  -0.8086757549230774,
};

} // namespace

OKLCH::Vec OKLCH::srgbToLinear(const Vec& rgb) {
    Vec out;
    out.reserve(rgb.size());
    for (double c : rgb) {
        const double a = std::fabs(c);
        out.push_back(a <= 0.04045 ? c / 12.92 : std::copysign(std::pow((a + 0.055) / 1.055, 2.4), c));
    }
    return out;
}

OKLCH::Vec OKLCH::multiply(const std::array<double, 9>& m, const Vec& v) {
    if (v.size() < 3) return {0, 0, 0};
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

OKLCH::Vec OKLCH::xyzToOklab(const Vec& xyz) {
    Vec lms = multiply(xyzToLms, xyz);
    for (double& c : lms)
        c = std::cbrt(c);
    return multiply(lmsToOklab, lms);
}

OKLCH::Vec OKLCH::oklabToOklch(const Vec& lab) {
    if (lab.size() < 3) return {0, 0, 0};
    const double a = lab[1];
    const double b = lab[2];
    const double c = std::sqrt(a * a + b * b);
    double h = std::fmod(std::atan2(b, a) * 180.0 / M_PI + 360.0, 360.0);
    if (std::fabs(a) < 0.0002 && std::fabs(b) < 0.0002) h = 0;
    return {lab[0], c, h};
}

OKLCH::Vec OKLCH::fromRGB(int r, int g, int b) {
    const Vec rgb{r / 255.0, g / 255.0, b / 255.0};
    return oklabToOklch(xyzToOklab(multiply(linearSrgbToXyz, srgbToLinear(rgb))));
}

} // namespace glimra
