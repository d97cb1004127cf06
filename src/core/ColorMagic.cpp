/*
 * Finds the main colours of an image or of a list of hex strings, and holds the resizing and hex
 * conversion this needs. Both entry points count exact colours, each with its own filter for
 * greys, and pass the counts to one clustering step. That step drops rare colours, merges close
 * ones and returns what remains, highest score first.
 */
#include "core/ColorMagic.h"

#include "core/Stopwatch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

// The colour is that of the shade that opened the cluster and does not move when others join. The
// frequency starts as that shade's count and is then used as a score.
struct ColorFrequency {
    QColor color;
    double frequency = 0;
};

// Ranges from 0 for equal colours to 3 between black and white.
double l1(const QColor& a, const QColor& b) {
    return std::abs(a.redF() - b.redF()) + std::abs(a.greenF() - b.greenF()) +
           std::abs(a.blueF() - b.blueF());
}

} // namespace

std::optional<QImage> ColorMagic::resizeImage(const QImage& image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0) return std::nullopt;
    // The fixed format puts the bytes of each pixel in the order R, G, B, A, which dominantColors
    // relies on when it indexes them.
    QImage out = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return std::nullopt;
    return out;
}

std::optional<QImage> ColorMagic::scaleImage(const QImage& image, double factor) {
    if (image.isNull()) return std::nullopt;
    // Rounding can bring a side of a tiny image to 0: 4 pixels at factor 0.1 give 0. resizeImage
    // then returns nothing.
    return resizeImage(image, int(std::round(image.width() * factor)),
                       int(std::round(image.height() * factor)));
}

std::vector<QColor> ColorMagic::dominantColors(const QImage& image, int wanted, int threshold) {
    const auto small = scaleImage(image, workingScale);
    if (!small) {
        std::puts("Error while resizing the image");
        return {};
    }
    if (small->constBits() == nullptr) {
        std::puts("Error Getting Image Data");
        return {};
    }
    const int w = small->width(), h = small->height();
    const qsizetype bpr = small->bytesPerLine();
    const uint8_t* data = small->constBits();
    ColorCounts counts;
    counts.reserve(size_t(w) * size_t(h));
    const QString watch = QStringLiteral("Color get");
    timerStart(watch);
    for (int y = 0; y < h; ++y) {
        // Rows are stepped by the image's own stride instead of assuming 4 * w bytes.
        const uint8_t* row = data + y * bpr;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = row + 4 * x;
            if (p[3] < 151) continue;
            const int sum = p[0] + p[1] + p[2];
            // Drops near-black and near-white pixels. The sum runs from 0 to 765, so (16, 16, 16)
            // with 48 is skipped.
            if (sum < 49 || sum > 749) continue;
            const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
            // Drops near-greys: (120, 125, 130) has a spread of 10 and is skipped, while a spread
            // of 11 counts.
            if (hi - lo <= 10) continue;
            ++counts[RGB{p[0], p[1], p[2]}];
        }
    }
    timerEnd(watch);
    // The total covers the skipped pixels too, so the rarity limit depends on the image size and
    // not on how colourful it is.
    return clusterColors(counts, wanted, qint64(w) * h, threshold);
}

std::vector<QColor> ColorMagic::clusterColors(const ColorCounts& counts, int wanted, qint64 total,
                                              int threshold) {
    // A colour must exceed 0.01% of the total, rounded down: 45,000 pixels give 4, so it needs at
    // least 5. Below 10,000 the limit is 0 and every counted colour passes.
    const qint64 minimum = qint64(double(total) * 0.0001);
    std::vector<std::pair<RGB, int>> frequent;
    frequent.reserve(counts.size());
    for (const auto& [key, count] : counts)
        if (count > minimum) frequent.emplace_back(key, count);
    // Ties are broken by the colour itself so that the same image always gives the same answer.
    auto packed = [](const RGB& c) { return (int(c.R) << 16) | (int(c.G) << 8) | c.B; };
    std::sort(frequent.begin(), frequent.end(), [&](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : packed(a.first) < packed(b.first);
    });
    // Each candidate is compared with all clusters so far, so this cap bounds the work. It must
    // follow the sort to keep the most frequent colours.
    if (frequent.size() > size_t(clusterCandidates)) frequent.resize(clusterCandidates);

    std::vector<ColorFrequency> clusters;
    for (const auto& [key, count] : frequent) {
        const ColorFrequency c{QColor(key.R, key.G, key.B), double(count)};
        // Points into `clusters`, so it must not be used after a push_back, which may move the
        // elements.
        ColorFrequency* nearest = nullptr;
        double best = 3.0;
        for (auto& cluster : clusters) {
            const double d = l1(cluster.color, c.color);
            if (!nearest || d < best) {
                nearest = &cluster;
                best = d;
            }
        }
        // A joined shade adds one to its cluster, not its own count.
        if (nearest && best < clusterRadius)
            nearest->frequency += 1;
        else
            clusters.push_back(c);
    }
    // Clusters were opened in descending order of count, so this cut keeps those with the most
    // frequent opening shades. A negative `wanted` gives an empty result.
    if (clusters.size() > size_t(std::max(wanted, 0))) clusters.resize(size_t(std::max(wanted, 0)));
    // Joined shades can change the order: a cluster opened with 99 and joined by three shades
    // scores 102 and passes one that stayed at 100. Equal scores keep their opening order.
    std::stable_sort(clusters.begin(), clusters.end(), [](const ColorFrequency& a, const ColorFrequency& b) {
        return a.frequency > b.frequency;
    });
    std::vector<QColor> out;
    for (const auto& cluster : clusters)
        if (cluster.frequency > threshold) out.push_back(cluster.color);
    return out;
}

std::vector<QColor> ColorMagic::dominantColorsOfList(const QStringList& hexColors, int wanted) {
    ColorCounts counts;
    counts.reserve(size_t(hexColors.size()));
    for (const QString& text : hexColors) {
        const QColor c = hex2cg(text, 1.0);
        const int hi = std::max({c.red(), c.green(), c.blue()}),
                  lo = std::min({c.red(), c.green(), c.blue()});
        // Black has to go before the division below, where hi + lo would be 0. Unreadable texts
        // leave here too, since hex2cg turns them into black.
        if (hi == 0 && lo == 0) continue;
        // The spread is measured relative to brightness, so dark colours need less of it: (12, 10,
        // 9) gives 3 / 21 = 0.14 and stays, (105, 100, 95) gives 10 / 200 = 0.05 and is dropped.
        if (double(hi - lo) / double(hi + lo) <= 0.1) continue;
        ++counts[RGB{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())}];
    }
    // With threshold 0 no cluster is lost at the end, as each scores at least 1.
    return clusterColors(counts, wanted, hexColors.size(), 0);
}

QString ColorMagic::cg2hex(const QColor& color) {
    if (!color.isValid()) return QStringLiteral("#000000");
    const QColor rgb = color.toRgb();
    auto byte = [](double c) { return std::clamp(int(std::round(c * 255.0)), 0, 255); };
    return QStringLiteral("#%1%2%3")
        .arg(byte(rgb.redF()), 2, 16, QLatin1Char('0'))
        .arg(byte(rgb.greenF()), 2, 16, QLatin1Char('0'))
        .arg(byte(rgb.blueF()), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QColor ColorMagic::hex2cg(const QString& text, double alpha) {
    const QColor fallback(0, 0, 0);
    QString hex = text;
    hex.remove(QLatin1Char('#'));
    hex = hex.toUpper();
    // Trim blanks but keep line breaks, which make the text invalid.
    auto blank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    qsizetype from = 0, to = hex.size();
    while (from < to && blank(hex[from]))
        ++from;
    while (to > from && blank(hex[to - 1]))
        --to;
    hex = hex.mid(from, to - from);
    if (hex.size() != 6) return fallback;
    // Used only for membership tests, so the order of the digits and the repeated 0 have no
    // effect.
    static const QString digits = QStringLiteral("ABCDEF01234567890");
    bool ok = true;
    for (QChar c : hex) {
        if (!digits.contains(c)) {
            std::printf("%s\n", qPrintable(text));
            ok = false;
        }
    }
    if (!ok) return fallback;
    const uint n = hex.toUInt(nullptr, 16);
    QColor out(int((n >> 16) & 255), int((n >> 8) & 255), int(n & 255));
    // Only readable text gets the requested alpha; the fallback returned above is opaque.
    out.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return out;
}

} // namespace glimra
