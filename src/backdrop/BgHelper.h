#pragma once

#include <QColor>
#include <QImage>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace glimra {

// 256 colour words along a ramp: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31, so that
// in memory each word reads R, G, B, A.
using ColorMap = std::vector<std::uint32_t>;

// The backdrop's stateless picture and colour functions: noise textures, colour ramps, the two
// mesh pictures, the blurs and the base and darkest colours of a colour list. Safe on any
// thread; each returns a new image or colour, or nothing.
class BgHelper {
public:
    // width x height pixels of Perlin noise, R, G, B, A bytes, alpha premultiplied: grey, grey
    // with alpha (white at opacity n / 255) or looked up in `palette`. Nothing for an empty size.
    static std::optional<QImage> noiseImage(std::int32_t seed, bool alpha, const ColorMap* palette, int width,
                                            int height, double scale, double secondScale, double persistence,
                                            double low, double high);
    static ColorMap gradientMap(const std::vector<QColor>& colors, std::vector<double> stops);
    static const ColorMap& blackToWhite();
    // Blurred at the radius and cut by 2 x radius on every side, so the faded edges are gone.
    static std::optional<QImage> blurCrop(const QImage& image, double radius);
    // Blurred at the radius over the image itself: same size, the edges show the original.
    static std::optional<QImage> blurImage(const QImage& image, double radius);
    // Redrawn at width x height (fractions cut off) in the source's pixel format.
    static std::optional<QImage> resizeImage(const QImage& image, double width, double height);
    static std::optional<QImage> meshByGradientShift(int size, const std::vector<QColor>& colors,
                                                     const std::vector<double>& stops, std::int32_t seed);
    static std::optional<QImage> meshByPixelShift(int size, const std::vector<QColor>& colors,
                                                  const std::vector<double>& stops, std::int32_t seed);
    static QColor middleColor(const std::vector<QColor>& colors, const std::vector<double>& stops);
    static QColor darkestColor(const std::vector<QColor>& colors);
    // L, a, b and the chroma C.
    static std::array<double, 4> oklab(const QColor& color);
    // The average of all pixels (alpha ignored), opaque.
    static QColor averageColor(const QImage& image);
};

// A vertical ramp of `cmap`, each pixel's place on it moved by the template's first byte.
std::optional<QImage> shiftGradient(const ColorMap& cmap, const QImage& tpl, int maxShift);
// Each pixel taken from a neighbour in its row, chosen by the template's first byte; the image
// itself when the two differ in size or cannot be read.
QImage shiftPixels(const QImage& img, const QImage& tpl, int maxShift);

} // namespace glimra
