/*
 * Turns an image into a palette and one index per pixel, in up to two attempts. The first collects
 * the distinct opaque colours and returns if they fit the palette. Otherwise the pixels are summed
 * into a histogram, boxes of bins are split until there are enough, each box's mean becomes a
 * palette colour, and a table with one entry per bin turns pixels into indices. Each pass draws
 * the line for transparency at alpha 128, and the transparent entry goes in after the colours, so
 * colour indices start at 0.
 */
#include "output/ColorQuantizer.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace glimra {

namespace {

constexpr int bits = 6;
constexpr int side = 1 << bits;
constexpr int shift = 8 - bits;

// Packs the top 6 bits of each channel, red highest: (255, 128, 0) becomes 63, 32 and 0, so bin 63
// * 4096 + 32 * 64 = 260096 of 262144.
inline int binOf(QRgb c) {
    return ((qRed(c) >> shift) << (2 * bits)) | ((qGreen(c) >> shift) << bits) | (qBlue(c) >> shift);
}

// Sums and sums of squares of the full 8-bit values. Adding them up gives the mean and squared
// error of a group of bins without going back to the pixels.
struct Bin {
    quint64 count = 0;
    quint64 r = 0, g = 0, b = 0;
    quint64 rr = 0, gg = 0, bb = 0;
};

struct Box {
    std::vector<int> bins; // indices of non-empty bins
    double error = 0;      // summed squared distance to the mean
    int axis = 0;          // axis of the largest spread
};

void measure(Box& box, const std::vector<Bin>& hist) {
    double n = 0, s[3] = {0, 0, 0}, ss[3] = {0, 0, 0};
    for (int i : box.bins) {
        const Bin& h = hist[size_t(i)];
        n += double(h.count);
        s[0] += double(h.r), s[1] += double(h.g), s[2] += double(h.b);
        ss[0] += double(h.rr), ss[1] += double(h.gg), ss[2] += double(h.bb);
    }
    box.error = 0;
    double best = -1;
    for (int a = 0; a < 3; ++a) {
        // The squared distance to the mean, from sums alone: the values 10 and 20 have ss 500, s
        // 30 and n 2, so 500 - 900 / 2 = 50, which is 5 * 5 twice.
        const double var = n > 0 ? ss[a] - s[a] * s[a] / n : 0;
        box.error += var;
        if (var > best) best = var, box.axis = a;
    }
}

// Undoes binOf for one channel: axis 0 (red) shifts by 12, 1 (green) by 6 and 2 (blue) by 0.
int channel(int bin, int axis) {
    return (bin >> (bits * (2 - axis))) & (side - 1);
}

} // namespace

IndexedFrame ColorQuantizer::quantize(const QImage& source, int maxColors) {
    IndexedFrame frame;
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    frame.width = image.width();
    frame.height = image.height();
    frame.indices.resize(size_t(frame.width) * size_t(frame.height));
    // A null image gives a 0 x 0 frame with no indices and an empty palette.
    if (image.isNull()) return frame;

    bool transparent = false;
    for (int y = 0; y < image.height() && !transparent; ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(p[x]) < 128) {
                transparent = true;
                break;
            }
    }
    // The transparent entry uses up one place: with the default 256, 255 are left for colours and
    // the last index is 255, which still fits a byte.
    const int colors = std::clamp(maxColors - (transparent ? 1 : 0), 1, 256);

    // Exact palette when the image has few colours.
    QHash<QRgb, int> exact;
    bool fits = true;
    for (int y = 0; y < image.height() && fits; ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(p[x]) < 128) continue;
            const QRgb c = p[x] | 0xff000000u;
            if (!exact.contains(c)) {
                // The attempt fails when a new colour meets a full palette, so an image with
                // exactly `colors` colours still fits.
                if (exact.size() >= colors) {
                    fits = false;
                    break;
                }
                const int index = int(exact.size());
                exact.insert(c, index);
                frame.palette.append(c);
            }
        }
    }
    if (fits) {
        // An image with no opaque pixel gets black at 0 and the transparent entry at 1.
        if (frame.palette.isEmpty()) frame.palette.append(qRgb(0, 0, 0));
        if (transparent) {
            frame.transparentIndex = int(frame.palette.size());
            frame.palette.append(qRgb(0, 0, 0));
        }
        for (int y = 0; y < image.height(); ++y) {
            const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            uint8_t* out = frame.indices.data() + size_t(y) * size_t(frame.width);
            for (int x = 0; x < image.width(); ++x)
                out[x] = qAlpha(p[x]) < 128 ? uint8_t(frame.transparentIndex)
                                            : uint8_t(exact.value(p[x] | 0xff000000u));
        }
        return frame;
    }
    // The exact attempt has already appended colours, and they would shift the indices of the box
    // means.
    frame.palette.clear();

    std::vector<Bin> hist(size_t(side) * side * side);
    for (int y = 0; y < image.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(p[x]) < 128) continue;
            Bin& h = hist[size_t(binOf(p[x]))];
            const quint64 r = quint64(qRed(p[x])), g = quint64(qGreen(p[x])), b = quint64(qBlue(p[x]));
            ++h.count;
            h.r += r, h.g += g, h.b += b;
            h.rr += r * r, h.gg += g * g, h.bb += b * b;
        }
    }
    std::vector<Box> boxes(1);
    for (int i = 0; i < int(hist.size()); ++i)
        if (hist[size_t(i)].count) boxes[0].bins.push_back(i);
    measure(boxes[0], hist);
    while (int(boxes.size()) < colors) {
        // Split the box that holds the most error, at the weighted median of its widest axis.
        auto worst = std::max_element(boxes.begin(), boxes.end(),
                                      [](const Box& a, const Box& b) { return a.error < b.error; });
        // A single bin can't be split and a box without error gains nothing, so the palette may
        // end up shorter than `colors`.
        if (worst->bins.size() < 2 || worst->error <= 0) break;
        Box& box = *worst;
        const int axis = box.axis;
        std::sort(box.bins.begin(), box.bins.end(),
                  [axis](int a, int b) { return channel(a, axis) < channel(b, axis); });
        quint64 total = 0;
        for (int i : box.bins)
            total += hist[size_t(i)].count;
        quint64 run = 0;
        size_t cut = 1;
        // The cut stays between 1 and size - 1, so neither half is empty. Counts 5, 1, 1 cut after
        // the first bin (10 >= 7); counts 1, 1, 5 never reach half and cut after the second.
        for (size_t i = 0; i + 1 < box.bins.size(); ++i) {
            run += hist[size_t(box.bins[i])].count;
            cut = i + 1;
            if (run * 2 >= total) break;
        }
        Box other;
        other.bins.assign(box.bins.begin() + std::ptrdiff_t(cut), box.bins.end());
        box.bins.resize(cut);
        measure(box, hist);
        measure(other, hist);
        // `box` refers into `boxes`, and push_back may move the elements, so both halves are
        // finished before it.
        boxes.push_back(std::move(other));
    }

    for (const Box& box : boxes) {
        quint64 n = 0, r = 0, g = 0, b = 0;
        for (int i : box.bins) {
            const Bin& h = hist[size_t(i)];
            n += h.count, r += h.r, g += h.g, b += h.b;
        }
        n = std::max<quint64>(n, 1);
        // Adding n / 2 rounds to the nearest value: a sum of 5 over 2 pixels gives (5 + 1) / 2 =
        // 3.
        frame.palette.append(qRgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n)));
    }
    if (transparent) {
        frame.transparentIndex = int(frame.palette.size());
        frame.palette.append(qRgb(0, 0, 0));
    }
    // Leaves out the transparent entry at the end, or dark opaque pixels could match its black.
    const int usable = int(frame.palette.size()) - (transparent ? 1 : 0);
    // Each non-empty bin maps to the palette colour nearest to the bin's own mean.
    std::vector<uint8_t> lookup(hist.size(), 0);
    for (const Box& box : boxes)
        for (int i : box.bins) {
            const Bin& h = hist[size_t(i)];
            const int r = int(h.r / h.count), g = int(h.g / h.count), b = int(h.b / h.count);
            int best = 0;
            long bestD = std::numeric_limits<long>::max();
            for (int k = 0; k < usable; ++k) {
                const QRgb c = frame.palette[k];
                const long dr = r - qRed(c), dg = g - qGreen(c), db = b - qBlue(c);
                // Green differences weigh most and blue least: a difference of 2 costs 16 in
                // green, 12 in red and 8 in blue. On a tie the earlier palette entry stays.
                const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
                if (d < bestD) bestD = d, best = k;
            }
            lookup[size_t(i)] = uint8_t(best);
        }
    for (int y = 0; y < image.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uint8_t* out = frame.indices.data() + size_t(y) * size_t(frame.width);
        for (int x = 0; x < image.width(); ++x)
            out[x] = qAlpha(p[x]) < 128 ? uint8_t(frame.transparentIndex) : lookup[size_t(binOf(p[x]))];
    }
    return frame;
}

} // namespace glimra
