#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace glimra {

// Dominant colours of an image or of a list of colours, and the library's hex colour pair.
// Coarse on purpose: a fifth-size working copy, no transparent, near-black, near-white or grey
// pixels, shades merged by a greedy nearest-cluster pass.
class ColorMagic {
public:
    struct RGB {
        uint8_t R = 0, G = 0, B = 0;
        bool operator==(const RGB&) const = default;
    };
    struct RGBHash {
        size_t operator()(const RGB& c) const { return (size_t(c.R) << 16) | (size_t(c.G) << 8) | c.B; }
    };
    using ColorCounts = std::unordered_map<RGB, int, RGBHash>;

    // Most frequent first; the library asks for 8 colours with the threshold 400.
    static std::vector<QColor> dominantColors(const QImage& image, int wanted, int threshold);
    static std::vector<QColor> dominantColorsOfList(const QStringList& hexColors, int wanted);
    static std::vector<QColor> clusterColors(const ColorCounts& counts, int wanted, qint64 total,
                                             int threshold);

    // "#" and six upper-case hex digits; "#000000" for an invalid colour.
    static QString cg2hex(const QColor& color);
    // An sRGB colour from "#RRGGBB" (the "#" optional, any case); opaque black for other text.
    static QColor hex2cg(const QString& text, double alpha);

    // Redrawn at round(width × factor) by round(height × factor), premultiplied RGBA bytes; nothing
    // for an empty result.
    static std::optional<QImage> scaleImage(const QImage& image, double factor);
    static std::optional<QImage> resizeImage(const QImage& image, int width, int height);

    static constexpr double workingScale = 0.2;
    static constexpr double clusterRadius = 0.2;
    static constexpr int clusterCandidates = 500;
};

} // namespace glimra
