/*
 * Makes and measures the bitmaps behind a backdrop. A list of colours and stops becomes a
 * 256-entry colour table, and noise either picks entries from that table or says how far pixels
 * are displaced. The two mesh functions chain these steps and end with a blur whose border is cut
 * off. The remaining functions blur, resize or reduce colours and images to one representative
 * value. Apart from one shared black-to-white table nothing is kept between calls, so the same
 * seed and colours lead through the same steps.
 */
#include "backdrop/BgHelper.h"

#include "backdrop/PerlinNoise.h"
#include "core/ColorFormats.h"
#include "core/OKLCH.h"
#include "core/Telemetry.h"
#include "platform/layers/LayerRenderer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

// Noise images and shift outputs: 4 bytes per pixel in the order R, G, B, A, premultiplied.
constexpr QImage::Format byteFormat = QImage::Format_RGBA8888_Premultiplied;

// Writes the low byte first whatever the machine's byte order, so a table word built as R | G<<8 |
// B<<16 | A<<24 lands in memory as R, G, B, A.
void putWord(uchar* p, std::uint32_t word) {
    p[0] = uchar(word & 0xff);
    p[1] = uchar((word >> 8) & 0xff);
    p[2] = uchar((word >> 16) & 0xff);
    p[3] = uchar((word >> 24) & 0xff);
}

// A 32-bit image is read as it is; anything else is first brought into byte order.
QImage fourBytes(const QImage& img) {
    // The channel order of a 32-bit image is therefore not normalised. Callers may copy whole
    // pixels or read byte 0 of a grey template, but must not assume that byte 0 is red.
    if (img.depth() == 32) return img;
    return img.convertToFormat(byteFormat);
}

// Turns a colour value into a byte by dropping the fraction, so 127.5 gives 127.
int channel(double v) {
    // Segments that run backwards or are narrower than one entry push the factor out of 0...1.
    if (!std::isfinite(v)) return 0;
    return std::clamp(int(v), 0, 255);
}

} // namespace

std::optional<QImage> BgHelper::noiseImage(std::int32_t seed, bool alpha, const ColorMap* palette, int width,
                                           int height, double scale, double secondScale, double persistence,
                                           double low, double high) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative scales; both scales
    // are divisors below.
    if (width <= 0 || height <= 0 || !(scale > 0) || !(secondScale > 0)) return std::nullopt;
    PerlinNoise::Params params;
    params.frequency = 1 / scale;
    // Equal scales need only one layer of noise. Otherwise the second layer's frequency is 1/scale
    // times scale/secondScale, which is 1/secondScale.
    params.octaves = scale == secondScale ? 1 : 2;
    params.persistence = persistence;
    params.lacunarity = scale / secondScale;
    params.seed = seed;
    const std::vector<float> map = PerlinNoise(params).seamlessMap(width, height);

    // The extremes really present in the map are measured first, so that the output spans low to
    // high however narrow the raw noise is.
    double least = 1e9, greatest = -1e9;
    for (float v : map) {
        least = std::min(least, double(v));
        greatest = std::max(greatest, double(v));
    }
    // A flat map would divide by zero; with a range of 1 each pixel simply becomes low.
    const double range = greatest > least ? greatest - least : 1;

    QImage img(width, height, byteFormat);
    if (img.isNull()) return std::nullopt;
    for (int y = 0; y < height; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const float v = map[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            // The smallest noise value maps to low and the largest to high. With 0 and 255, a
            // value halfway between them gives 127.5, which is cut to 127.
            const float scaled = float(high - low) * (float(v) - float(least)) / float(range) + float(low);
            // Negative results are caught here because converting a negative float to unsigned is
            // undefined.
            const unsigned n = scaled > 0 ? unsigned(scaled) : 0u;
            std::uint32_t word;
            if (palette && !palette->empty()) {
                // Values past the end of a short palette use its last entry.
                word = (*palette)[std::min<std::size_t>(n, palette->size() - 1)];
            } else {
                const std::uint32_t g = std::min(n, 255u);
                // With alpha set, all four bytes are equal, which in premultiplied form is white
                // at opacity g; without it the pixel is an opaque grey.
                word = g | (g << 8) | (g << 16) | ((alpha ? g : 255u) << 24);
            }
            putWord(row + std::size_t(x) * 4, word);
        }
    }
    return img;
}

// Takes the stops by value because it may complete them. Only a missing 0 at the front and a
// missing 1 at the back are filled in: three colours with the single stop 0.5 become 0, 0.5, 1,
// and two colours without stops become 0, 1.
ColorMap BgHelper::gradientMap(const std::vector<QColor>& colors, std::vector<double> stops) {
    if (stops.size() < colors.size() && (stops.empty() || stops.front() != 0))
        stops.insert(stops.begin(), 0.0);
    if (stops.size() < colors.size() && (stops.empty() || stops.back() != 1)) stops.push_back(1.0);
    if (stops.size() != colors.size() || colors.empty()) {
        std::fputs("\nWRONG number of stops and colors\n\n", stdout);
        std::fflush(stdout);
        // Still 256 entries long, so callers can index the result without checking for failure.
        return ColorMap(256, 0);
    }
    struct C {
        double r, g, b;
    };
    std::vector<C> cs;
    cs.reserve(colors.size());
    for (const QColor& c : colors) {
        // An invalid colour counts as black, and the colours' own alpha is dropped: table entries
        // are opaque.
        const QColor rgb = c.isValid() ? c.toRgb() : QColor::fromRgbF(0, 0, 0, 1);
        cs.push_back({rgb.redF(), rgb.greenF(), rgb.blueF()});
    }
    ColorMap out(256, 0);
    double lowStop = 0, highStop = 1;
    // Both ends start at the first colour, so entries before a first stop above 0 are plain, and a
    // single colour fills the whole table.
    C lowC = cs[0], highC = cs[0];
    std::size_t k = 0;
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        // Moves on by at most one segment per entry. With stops 0, 0.5, 1, entry 0 opens the first
        // segment and entry 128 (t = 0.502) the second, whose factor then starts near 0. After the
        // last stop the final segment stays in use and channel() limits the overshoot.
        if (k + 1 < stops.size() && stops[k] <= t) {
            lowC = highC;
            highC = cs[k + 1];
            lowStop = stops[k];
            highStop = stops[k + 1];
            ++k;
        }
        // Two stops at one place would divide by zero: the segment is all its upper colour.
        const double f = highStop > lowStop ? (t - lowStop) / (highStop - lowStop) : 1.0;
        const int r = channel((lowC.r + f * (highC.r - lowC.r)) * 255);
        const int g = channel((lowC.g + f * (highC.g - lowC.g)) * 255);
        const int b = channel((lowC.b + f * (highC.b - lowC.b)) * 255);
        out[std::size_t(i)] =
            std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16) | (255u << 24);
    }
    return out;
}

const ColorMap& BgHelper::blackToWhite() {
    // Built on the first call and then shared; initialisation of a local static is thread-safe.
    static const ColorMap map = gradientMap(
        {colorFromHex(QStringLiteral("#000000"), 1), colorFromHex(QStringLiteral("#FFFFFF"), 1)}, {0.0, 1.0});
    return map;
}

// Paints a vertical gradient whose rows are pushed up or down, pixel by pixel, by the brightness
// of the template. The table needs 256 entries because the computed index reaches 255.
std::optional<QImage> shiftGradient(const ColorMap& cmap, const QImage& tplIn, int maxShift) {
    const QString fn = QStringLiteral("shiftGradient(cmap:tpl:maxShift:)");
    const QImage tpl = tplIn.isNull() ? QImage() : fourBytes(tplIn);
    if (tpl.isNull() || cmap.size() < 256) {
        Telemetry::shared().oops(fn, QStringLiteral("Unable to get image data"));
        return std::nullopt;
    }
    const int w = tpl.width(), h = tpl.height();
    // putWord writes R, G, B, A, so the output must have one of the two formats with that byte
    // order, even when the template has another.
    QImage out(w, h,
               tpl.format() == QImage::Format_RGBA8888 ||
                       tpl.format() == QImage::Format_RGBA8888_Premultiplied
                   ? tpl.format()
                   : byteFormat);
    if (out.isNull()) {
        Telemetry::shared().oops(fn, QStringLiteral("Unable to create output context"));
        return std::nullopt;
    }
    for (int y = 0; y < h; ++y) {
        const uchar* in = tpl.constScanLine(y);
        uchar* row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int t = in[std::size_t(x) * 4];
            // Centres the shift on zero: with maxShift 100, template value 0 gives -50, 128 gives
            // 0 and 255 about +50.
            const int shift = int(double(maxShift) / 255.0 * t) - maxShift / 2;
            // Scales the shifted row to a table index. In an image 200 high, row 100 shifted by 50
            // gives 150 * 255 / 200 = 191; rows pushed past an edge take the first or last colour.
            const int index = std::clamp(((y + shift) * 255) / h, 0, 255);
            const std::uint32_t word = cmap[std::size_t(index)];
            // Forces full opacity, so the all-zero table of a stop mismatch paints black rather
            // than nothing.
            putWord(row + std::size_t(x) * 4, (word & 0x00ffffffu) | (255u << 24));
        }
    }
    return out;
}

// Displaces pixels sideways by the template's brightness. On failure it hands back the input image
// instead of an empty result, so the caller always has something to go on with.
QImage shiftPixels(const QImage& imgIn, const QImage& tplIn, int maxShift) {
    const QString fn = QStringLiteral("shiftPixels(img:tpl:maxShift:)");
    // One x and y index both images, so their sizes must agree. Two null images pass this test and
    // are caught by the next one.
    if (imgIn.size() != tplIn.size()) {
        Telemetry::shared().oops(fn, QStringLiteral("Image and Template size mismatch"));
        return imgIn;
    }
    const QImage img = imgIn.isNull() ? QImage() : fourBytes(imgIn);
    const QImage tpl = tplIn.isNull() ? QImage() : fourBytes(tplIn);
    if (img.isNull() || tpl.isNull()) {
        Telemetry::shared().oops(fn, QStringLiteral("Unable to get image data"));
        return imgIn;
    }
    const int w = img.width(), h = img.height();
    QImage out(w, h, img.format());
    if (out.isNull()) {
        Telemetry::shared().oops(fn, QStringLiteral("Unable to create context"));
        return imgIn;
    }
    for (int y = 0; y < h; ++y) {
        const uchar* src = img.constScanLine(y);
        const uchar* t = tpl.constScanLine(y);
        uchar* row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int shift = int(double(maxShift) / 255.0 * t[std::size_t(x) * 4]) - maxShift / 2;
            // Pixels that would come from outside the row repeat its first or last pixel.
            const int from = std::clamp(x + shift, 0, w - 1);
            // Copies the four bytes as a unit, which keeps the colours right in any channel order
            // because the output has the source's format.
            std::copy_n(src + std::size_t(from) * 4, 4, row + std::size_t(x) * 4);
        }
    }
    return out;
}

// Blurs, then cuts twice the radius off each side, where the blur lacks neighbours to draw on. An
// 800-pixel square with radius 30 loses 60 per side and comes out 680 wide. Returns nothing when
// the cut leaves no pixels.
std::optional<QImage> BgHelper::blurCrop(const QImage& image, double radius) {
    if (image.isNull() || !std::isfinite(radius)) return std::nullopt;
    QImage blurred = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (blurred.isNull()) return std::nullopt;
    if (radius > 0) LayerRenderer::blur(blurred, radius);
    const double inset = 2 * std::max(0.0, radius);
    const QRect keep = QRectF(image.rect()).adjusted(inset, inset, -inset, -inset).toAlignedRect();
    if (keep.isEmpty() || !image.rect().contains(keep)) return std::nullopt;
    return blurred.copy(keep);
}

std::optional<QImage> BgHelper::blurImage(const QImage& image, double radius) {
    if (image.isNull() || !std::isfinite(radius)) return std::nullopt;
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage blurred = out;
    // The two images share pixels until here; the blur needs its own copy so that out stays sharp.
    blurred.detach();
    if (out.isNull() || blurred.isNull()) return std::nullopt;
    if (radius > 0) LayerRenderer::blur(blurred, radius);
    QPainter p(&out);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Laid over the sharp original, which shows through wherever the blurred copy is translucent,
    // and the size stays the same.
    p.drawImage(0, 0, blurred);
    p.end();
    return out;
}

std::optional<QImage> BgHelper::resizeImage(const QImage& image, double width, double height) {
    if (image.isNull() || !std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
    // Fractions are dropped, so 99.9 becomes 99 and anything below 1 is refused. The proportions
    // are not kept.
    const int w = int(width), h = int(height);
    if (w < 1 || h < 1) return std::nullopt;
    QImage out = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Smooth scaling may return another pixel format, so the caller's format is restored.
    if (!out.isNull() && out.format() != image.format()) out = out.convertToFormat(image.format());
    if (out.isNull()) return std::nullopt;
    return out;
}

std::optional<QImage> BgHelper::meshByGradientShift(int size, const std::vector<QColor>& colors,
                                                    const std::vector<double>& stops, std::int32_t seed) {
    const ColorMap cmap = gradientMap(colors, stops);
    // The sum is made in unsigned arithmetic so that a seed near the maximum wraps round instead
    // of overflowing.
    const auto tpl = noiseImage(std::int32_t(std::uint32_t(seed) + 1000u), false, &blackToWhite(), size, size,
                                size / 1.3, size / 1.3, 0.01, 0, 255);
    if (!tpl) return std::nullopt;
    // For size 800 this is 533, so colours move by up to about 266 rows either way.
    const auto shifted = shiftGradient(cmap, *tpl, 2 * size / 3);
    if (!shifted) return std::nullopt;
    // The crop takes four radii off the width and height, so the result measures about 85% of
    // size, not size itself.
    return blurCrop(*shifted, size * 0.0375);
}

std::optional<QImage> BgHelper::meshByPixelShift(int size, const std::vector<QColor>& colors,
                                                 const std::vector<double>& stops, std::int32_t seed) {
    const ColorMap cmap = gradientMap(colors, stops);
    // The noise itself chooses the colours here, as indices into the gradient table. Size 1 makes
    // the integer scale 0 and so gives no image.
    const auto base = noiseImage(seed, false, &cmap, size, size, size / 2, size / 2, 0.01, 0, 255);
    // A different seed from the base keeps the displacement from following the same pattern as the
    // colours.
    const auto tpl = noiseImage(std::int32_t(std::uint32_t(seed) + 1000u), false, &blackToWhite(), size, size,
                                size * 0.5, size * 0.5, 0.01, 0, 255);
    if (!base || !tpl) return std::nullopt;
    const QImage shifted = shiftPixels(*base, *tpl, size / 3);
    if (auto blurred = blurCrop(shifted, size * 0.0375)) return blurred;
    // The fallback is the base without shift, blur or crop, so it has the full size.
    return base;
}

QColor BgHelper::middleColor(const std::vector<QColor>& colors, const std::vector<double>& stops) {
    if (colors.size() == 1) return colors.front();
    if (colors.empty()) return QColor::fromRgbF(0.5, 0.5, 0.5, 1);
    // Entry 128 lies just past the middle of the table, so the stops count and not merely the
    // order of the colours.
    const std::uint32_t w = gradientMap(colors, stops)[128];
    return QColor::fromRgbF(float((w & 0xff) / 255.0), float(((w >> 8) & 0xff) / 255.0),
                            float(((w >> 16) & 0xff) / 255.0), 1);
}

QColor BgHelper::darkestColor(const std::vector<QColor>& colors) {
    double bound = 1.0;
    std::optional<QColor> best;
    for (const QColor& c : colors) {
        if (!c.isValid()) continue;
        // HSV value is the largest of the three channels, so pure blue rates as high as white. The
        // first of equally dark colours wins, and black is returned when no valid colour lies
        // below full value.
        const double v = c.toHsv().valueF();
        if (v < bound) {
            bound = v;
            best = c;
        }
    }
    return best.value_or(QColor::fromRgbF(0, 0, 0, 1));
}

// Returns lightness, the a and b axes, and chroma, the distance from the grey axis. Each row of
// the first matrix sums to 1, so white gives l = m = s = 1 and ends at lightness 1 with a and b
// practically 0. Alpha plays no part.
std::array<double, 4> BgHelper::oklab(const QColor& color) {
    if (!color.isValid()) return {0, 0, 0, 0};
    const QColor c = color.toRgb();
    const OKLCH::Vec lin = OKLCH::srgbToLinear({c.redF(), c.greenF(), c.blueF()});
    const double l = 0.4122214708 * lin[0] + 0.5363325363 * lin[1] + 0.0514459929 * lin[2];
    const double m = 0.2119034982 * lin[0] + 0.6806995451 * lin[1] + 0.1073969566 * lin[2];
    const double s = 0.0883024619 * lin[0] + 0.2817188376 * lin[1] + 0.6299787005 * lin[2];
    const double l_ = std::cbrt(float(l)), m_ = std::cbrt(float(m)), s_ = std::cbrt(float(s));
    const double L = 0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_;
    const double a = 1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_;
    const double b = 0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_;
    return {L, a, b, std::sqrt(a * a + b * b)};
}

QColor BgHelper::averageColor(const QImage& image) {
    if (image.isNull()) {
        Telemetry::shared().oops(QStringLiteral("getAvgColor(_:)"), QStringLiteral("Error Resizing Image"));
        return QColor::fromRgbF(0, 0, 0, 1);
    }
    // A copy of at most 512 pixels a side averages the same to within a step of a channel.
    QImage img = image;
    if (img.width() > 512 || img.height() > 512)
        img = img.scaled(512, 512, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Premultiplied channels weight each pixel by its opacity, so transparent areas pull the
    // average towards black: half opaque red and half transparent gives red 128.
    img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double r = 0, g = 0, b = 0;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            r += qRed(row[x]);
            g += qGreen(row[x]);
            b += qBlue(row[x]);
        }
    }
    // Not zero, since a null image has already returned.
    const double n = double(img.width()) * img.height();
    return QColor::fromRgbF(float(std::round(r / n) / 255.0), float(std::round(g / n) / 255.0),
                            float(std::round(b / n) / 255.0), 1);
}

} // namespace glimra
