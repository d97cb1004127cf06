#include "core/Ocr.h"

#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/ParallelFor.h"
#include "platform/QrDetector.h"
#include "platform/TextRecognizer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace glimra {

namespace {

struct LanguageRow {
    const char* code;
    const char* name;
};

constexpr std::array<LanguageRow, 14> languageRows{{
    {"en-US", "English+"},
    {"fr-FR", "French"},
    {"zh-Hans", "Chinese"},
    {"it-IT", "Italian"},
    {"es-ES", "Spanish"},
    {"de-DE", "German"},
    {"pt-BR", "Portuguese (Brazil)"},
    {"ko-KR", "Korean"},
    {"ja-JP", "Japanese"},
    {"uk-UA", "Ukrainian"},
    {"ru-RU", "Cyrillic"},
    {"yue-Hans", "Chinese (Cantonese)"},
    {"th-TH", "Thai"},
    {"vi-VT", "Vietnamese"},
}};

// Cantonese has no model of its own; written Cantonese is read with the Chinese ones.
constexpr std::array<LanguageRow, 16> traineddataRows{{
    {"en-US", "eng"},
    {"fr-FR", "fra"},
    {"zh-Hans", "chi_sim"},
    {"zh-Hant", "chi_tra"},
    {"it-IT", "ita"},
    {"es-ES", "spa"},
    {"de-DE", "deu"},
    {"pt-BR", "por"},
    {"ko-KR", "kor"},
    {"ja-JP", "jpn"},
    {"uk-UA", "ukr"},
    {"ru-RU", "rus"},
    {"th-TH", "tha"},
    {"vi-VT", "vie"},
    {"yue-Hans", "chi_sim"},
    {"yue-Hant", "chi_tra"},
}};

// Lines are scaled to about this height: small screen text is far below what the recogniser was
// trained on, and much larger only costs time.
constexpr double targetLineHeight = 24.0;
constexpr double maxUpscale = 4.0;
// Keeps a huge screenshot from being blown up past what recognition can handle in reasonable time.
constexpr double maxPreparedPixels = 40e6;
constexpr int minLinesPerBand = 1;
constexpr int linesPerTallBand = 8;

int otsuThreshold(const std::array<qint64, 256>& hist, qint64 total) {
    double sum = 0;
    for (int i = 0; i < 256; ++i)
        sum += double(i) * double(hist[i]);
    double sumB = 0, best = -1;
    qint64 wB = 0;
    int threshold = 128;
    for (int t = 0; t < 256; ++t) {
        wB += hist[t];
        if (wB == 0) continue;
        const qint64 wF = total - wB;
        if (wF == 0) break;
        sumB += double(t) * double(hist[t]);
        const double mB = sumB / double(wB), mF = (sum - sumB) / double(wF);
        const double between = double(wB) * double(wF) * (mB - mF) * (mB - mF);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

// A 3x3 neighbourhood of ground spans at most this many grey levels (gradients, noise); the edges
// of text span far more.
constexpr int flatTolerance = 10;
// Flat patches smaller than this are the insides of strokes or holes of letters, not ground.
constexpr int minGroundArea = 400;
// ... and a ground holds a flat pixel this far from any edge (chamfer units, 3 a pixel): strokes of
// text up to some 80 pixels tall are thinner.
constexpr int minGroundDepth = 3 * 8;
// ... unless it is longer than any letter.
constexpr int minThinGroundLength = 200;

// Grounds that differ by more than this meet in an edge, not in text.
constexpr int boundaryContrast = 24;

// Two passes of a chamfer propagation over a w x h grid (3 straight, 4 diagonal): `step(i, from,
// cost)` carries a neighbour's value to pixel i; pixels for which `fixed(i)` holds are left alone.
template <typename Fixed, typename Step> void chamfer(int w, int h, Fixed fixed, Step step) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (fixed(i)) continue;
            if (x > 0) step(i, i - 1, 3);
            if (y > 0) {
                step(i, i - size_t(w), 3);
                if (x > 0) step(i, i - size_t(w) - 1, 4);
                if (x + 1 < w) step(i, i - size_t(w) + 1, 4);
            }
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (fixed(i)) continue;
            if (x + 1 < w) step(i, i + 1, 3);
            if (y + 1 < h) {
                step(i, i + size_t(w), 3);
                if (x + 1 < w) step(i, i + size_t(w) + 1, 4);
                if (x > 0) step(i, i + size_t(w) - 1, 4);
            }
        }
}

struct Grounds {
    std::vector<uchar> value; // the ground each pixel lies on
    std::vector<bool> edge;   // where two different grounds meet
};

// The ground each pixel lies on: its own value inside a large flat area, else the value of the
// nearest pixel of one; without any flat area, the median grey everywhere. Where the nearest flat
// areas of neighbouring pixels differ in shade, the pixels are the soft edge between two grounds
// (a window's side, a rounded corner) and hold no text.
Grounds groundMap(const QImage& grey) {
    const int w = grey.width(), h = grey.height();
    const size_t n = size_t(w) * size_t(h);
    std::vector<uchar> lo(n), hi(n);
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        uchar* l = lo.data() + size_t(y) * size_t(w);
        uchar* u = hi.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const uchar a = row[std::max(0, x - 1)], b = row[x], c = row[std::min(w - 1, x + 1)];
            l[x] = std::min({a, b, c});
            u[x] = std::max({a, b, c});
        }
    }
    // Flat runs per row, joined across rows into connected patches.
    struct Run {
        int y, x0, x1; // x1 exclusive
        int parent;
    };
    std::vector<Run> runs;
    std::vector<int> rowStart(size_t(h) + 1, 0);
    const auto find = [&runs](int i) {
        while (runs[size_t(i)].parent != i) {
            runs[size_t(i)].parent = runs[size_t(runs[size_t(i)].parent)].parent;
            i = runs[size_t(i)].parent;
        }
        return i;
    };
    for (int y = 0; y < h; ++y) {
        rowStart[size_t(y)] = int(runs.size());
        const size_t above = size_t(std::max(0, y - 1)) * size_t(w), here = size_t(y) * size_t(w),
                     below = size_t(std::min(h - 1, y + 1)) * size_t(w);
        int x = 0;
        while (x < w) {
            const auto flat = [&](int i) {
                const int l = std::min({lo[above + size_t(i)], lo[here + size_t(i)], lo[below + size_t(i)]});
                const int u = std::max({hi[above + size_t(i)], hi[here + size_t(i)], hi[below + size_t(i)]});
                return u - l <= flatTolerance;
            };
            if (!flat(x)) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < w && flat(x))
                ++x;
            runs.push_back({y, x0, x, int(runs.size())});
        }
    }
    rowStart[size_t(h)] = int(runs.size());
    for (int y = 1; y < h; ++y) {
        int j = rowStart[size_t(y) - 1];
        const int jEnd = rowStart[size_t(y)];
        for (int i = rowStart[size_t(y)]; i < rowStart[size_t(y) + 1]; ++i) {
            while (j < jEnd && runs[size_t(j)].x1 <= runs[size_t(i)].x0)
                ++j;
            for (int k = j; k < jEnd && runs[size_t(k)].x0 < runs[size_t(i)].x1; ++k) {
                const int a = find(i), b = find(k);
                if (a != b) runs[size_t(std::max(a, b))].parent = std::min(a, b);
            }
        }
    }
    std::vector<qint64> area(runs.size(), 0);
    for (size_t i = 0; i < runs.size(); ++i)
        area[size_t(find(int(i)))] += runs[i].x1 - runs[i].x0;

    // The strokes of large bold text are flat inside and can cover as much as a small ground, but
    // no stroke is thick: a ground holds a flat pixel some way from anything that is not flat.
    // Chamfer depth into the flat pixels (3 straight, 4 diagonal); the image's border does not
    // bound it, as the ground goes on past a crop.
    std::vector<quint16> depth(n, 0);
    for (const Run& r : runs)
        std::fill(depth.begin() + std::ptrdiff_t(size_t(r.y) * size_t(w) + size_t(r.x0)),
                  depth.begin() + std::ptrdiff_t(size_t(r.y) * size_t(w) + size_t(r.x1)), quint16(0xffff));
    const auto deepen = [&](size_t i, size_t from, int step) {
        if (depth[from] + step < depth[i]) depth[i] = quint16(depth[from] + step);
    };
    chamfer(
        w, h, [&](size_t i) { return depth[i] == 0; }, deepen);
    // A long thin patch (a scroll bar's track, a rule) is ground too: no letter is that long.
    struct Extent {
        int thickness = 0, x0 = INT_MAX, x1 = 0, y0 = INT_MAX, y1 = 0;
        bool ground() const {
            return thickness >= minGroundDepth || x1 - x0 >= minThinGroundLength ||
                   y1 - y0 >= minThinGroundLength;
        }
    };
    std::vector<Extent> extent(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        Extent& e = extent[size_t(find(int(i)))];
        for (int x = r.x0; x < r.x1; ++x)
            e.thickness = std::max(e.thickness, int(depth[size_t(r.y) * size_t(w) + size_t(x)]));
        e.x0 = std::min(e.x0, r.x0);
        e.x1 = std::max(e.x1, r.x1);
        e.y0 = std::min(e.y0, r.y);
        e.y1 = std::max(e.y1, r.y + 1);
    }

    // Nearest ground by a two-pass chamfer distance (3 straight, 4 diagonal).
    constexpr quint16 far = 0xffff;
    std::vector<quint16> dist(n, far);
    std::vector<uchar> value(n, 0);
    std::vector<int> region(n, -1);
    bool any = false;
    for (size_t i = 0; i < runs.size(); ++i) {
        const int root = find(int(i));
        if (area[size_t(root)] < minGroundArea || !extent[size_t(root)].ground()) continue;
        any = true;
        const Run& r = runs[i];
        const uchar* row = grey.constScanLine(r.y);
        const size_t base = size_t(r.y) * size_t(w);
        for (int x = r.x0; x < r.x1; ++x) {
            dist[base + size_t(x)] = 0;
            value[base + size_t(x)] = row[x];
            region[base + size_t(x)] = root;
        }
    }
    if (!any) {
        std::array<qint64, 256> hist{};
        for (int y = 0; y < h; ++y) {
            const uchar* row = grey.constScanLine(y);
            for (int x = 0; x < w; ++x)
                ++hist[row[x]];
        }
        qint64 seen = 0;
        int median = 0;
        while (median < 255 && (seen += hist[size_t(median)]) < (qint64(n) + 1) / 2)
            ++median;
        std::fill(value.begin(), value.end(), uchar(median));
        return {value, std::vector<bool>(n, false)};
    }
    const auto relax = [&](size_t i, size_t from, int step) {
        const int d = dist[from] + step;
        if (d < dist[i]) {
            dist[i] = quint16(std::min(d, int(far) - 1));
            value[i] = value[from];
            region[i] = region[from];
        }
    };
    chamfer(
        w, h, [&](size_t i) { return dist[i] == 0; }, relax); // ground itself stays
    std::vector<bool> edge(n, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (dist[i] == 0) continue; // ground holds no edge
            bool meets = false;
            for (int dy = -1; dy <= 1 && !meets; ++dy) {
                if (y + dy < 0 || y + dy >= h) continue;
                for (int dx = -1; dx <= 1 && !meets; ++dx) {
                    if (x + dx < 0 || x + dx >= w) continue;
                    const size_t j = size_t(y + dy) * size_t(w) + size_t(x + dx);
                    meets =
                        region[j] != region[i] && std::abs(int(value[j]) - int(value[i])) > boundaryContrast;
                }
            }
            edge[i] = meets;
        }
    }
    return {std::move(value), std::move(edge)};
}

// Which rows hold ink (a pixel at or below the threshold). Long vertical rules (the sides of a
// window, a table's lines) do not count, so that the blank rows between lines of text beside them
// are still found.
std::vector<bool> inkRows(const QImage& grey, int threshold) {
    constexpr int ruleLength = 100;
    const int w = grey.width(), h = grey.height();
    std::vector<int> runStart(size_t(w), -1);
    std::vector<int> perRow(size_t(h) + 1, 0); // differences: +1 where a short run starts, -1 after it
    const auto close = [&](int x, int end) {
        const int start = runStart[size_t(x)];
        if (end - start <= ruleLength) {
            ++perRow[size_t(start)];
            --perRow[size_t(end)];
        }
        runStart[size_t(x)] = -1;
    };
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            if (row[x] <= threshold) {
                if (runStart[size_t(x)] < 0) runStart[size_t(x)] = y;
            } else if (runStart[size_t(x)] >= 0) {
                close(x, y);
            }
        }
    }
    for (int x = 0; x < w; ++x)
        if (runStart[size_t(x)] >= 0) close(x, h);
    std::vector<bool> ink(size_t(h), false);
    int count = 0;
    for (int y = 0; y < h; ++y) {
        count += perRow[size_t(y)];
        ink[size_t(y)] = count > 0;
    }
    return ink;
}

// Median height of the runs of inked rows; 0 when there is no ink.
double typicalLineHeight(const std::vector<bool>& ink) {
    std::vector<int> runs;
    int run = 0;
    for (bool row : ink) {
        if (row) {
            ++run;
        } else if (run) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run) runs.push_back(run);
    // Rules and specks of one or two rows are not text.
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](int r) { return r < 4; }), runs.end());
    if (runs.empty()) return 0;
    std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
    return runs[runs.size() / 2];
}

// Up to `count` bands of about equal ink, cut in the middle of blank gaps; rows in original pixels.
std::vector<std::pair<int, int>> bandRows(const std::vector<bool>& ink, int count) {
    const int h = int(ink.size());
    const int inked = int(std::count(ink.begin(), ink.end(), true));
    std::vector<std::pair<int, int>> bands;
    if (count <= 1 || inked == 0) return {{0, h}};
    const double share = double(inked) / count;
    int top = 0, seen = 0;
    for (int y = 0; y < h; ++y) {
        if (ink[size_t(y)]) {
            ++seen;
            continue;
        }
        if (seen < share * double(bands.size() + 1) || int(bands.size()) == count - 1) continue;
        int end = y;
        while (end < h && !ink[size_t(end)])
            ++end;
        if (end >= h) break;
        const int cut = (y + end) / 2;
        bands.emplace_back(top, cut);
        top = cut;
        y = end - 1;
    }
    bands.emplace_back(top, h);
    return bands;
}

} // namespace

const QStringList& Ocr::ocrLanguageCodes() {
    static const QStringList codes = [] {
        QStringList list;
        for (const auto& row : languageRows)
            list.append(QString::fromLatin1(row.code));
        return list;
    }();
    return codes;
}

const QMap<QString, QString>& Ocr::ocrLanguageTable() {
    static const QMap<QString, QString> table = [] {
        QMap<QString, QString> map;
        for (const auto& row : languageRows)
            map.insert(QString::fromLatin1(row.code), QString::fromUtf8(row.name));
        return map;
    }();
    return table;
}

QStringList Ocr::recognitionLanguages(const QString& primary) {
    if (primary == QLatin1String("en-US")) return {};
    if (primary.contains(QLatin1String("zh")))
        return {QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en-US")};
    if (primary.contains(QLatin1String("yue")))
        return {QStringLiteral("yue-Hans"), QStringLiteral("yue-Hant"), QStringLiteral("en-US")};
    return {primary, QStringLiteral("en-US")};
}

QString Ocr::traineddataFor(const QString& code) {
    for (const auto& row : traineddataRows)
        if (code == QLatin1String(row.code)) return QString::fromLatin1(row.name);
    return {};
}

QString Ocr::tesseractLanguages(const QString& primary) {
    const QStringList installed = TextRecognizer::installedLanguages();
    QStringList names;
    for (const QString& code : recognitionLanguages(primary)) {
        const QString name = traineddataFor(code);
        if (name.isEmpty() || name == QLatin1String("eng") || names.contains(name) ||
            !installed.contains(name))
            continue;
        names.append(name);
    }
    names.append(QStringLiteral("eng"));
    return names.join(QLatin1Char('+'));
}

std::vector<OcrLanguage> Ocr::availableLanguages() {
    const QStringList installed = TextRecognizer::installedLanguages();
    std::vector<OcrLanguage> out;
    for (const auto& row : languageRows) {
        const QString code = QString::fromLatin1(row.code);
        if (installed.contains(traineddataFor(code))) out.push_back({code, QString::fromUtf8(row.name)});
    }
    return out;
}

QString Ocr::codeForTitle(const QString& title) {
    for (const auto& row : languageRows)
        if (title == QString::fromUtf8(row.name)) return QString::fromLatin1(row.code);
    return title;
}

QString Ocr::tidyText(const QString& text) {
    static const std::array<std::pair<const char16_t*, const char*>, 9> replacements{{
        {u"\uFF0C", ", "},
        {u"\uFF08", " ("},
        {u"\uFF09", ") "},
        {u"\uFF0D", "-"},
        {u"\uFF0E", ". "},
        {u"\uFF01", "! "},
        {u"\uFF04", "$"},
        {u"\uFF05", "%"},
        {u"\uFF02", "\""},
    }};
    QString out = text;
    for (const auto& [from, to] : replacements)
        out.replace(QString::fromUtf16(from), QString::fromLatin1(to));
    out.replace(QStringLiteral("  "), QStringLiteral(" "));
    return out;
}

OcrPrepared Ocr::prepare(const QImage& image) {
    OcrPrepared prep;
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull()) return prep;
    // Each pixel is measured against the ground it lies on, so that text comes out dark on white
    // whether its own ground is light or dark: one screenshot often holds both (a light window on a
    // dark desktop, a terminal in a page, a backdrop's gradient around a shot).
    const Grounds ground = groundMap(grey);
    const int w = grey.width(), h = grey.height();
    const auto contrastAt = [&](const uchar* row, int y, int x) {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        return ground.edge[i] ? 0 : std::abs(int(row[x]) - int(ground.value[i]));
    };
    std::array<qint64, 256> contrastHist{};
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < w; ++x)
            ++contrastHist[size_t(contrastAt(row, y, x))];
    }
    // Levels stretched so that the strongest ink is black: faint ink on a white ground is read
    // less well than the same strokes in full contrast.
    const qint64 total = qint64(w) * h;
    int strongest = 255;
    for (qint64 n = 0; strongest > 0 && (n += contrastHist[size_t(strongest)]) <= total / 2000;)
        --strongest;
    const int span = strongest > 16 ? strongest : 255;
    std::array<qint64, 256> hist{};
    for (int y = 0; y < h; ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int contrast = contrastAt(row, y, x);
            row[x] = uchar(255 - std::min(255, contrast * 255 / span));
            ++hist[row[x]];
        }
    }
    const int threshold = otsuThreshold(hist, total);

    // Only the inked part is read: blank ground costs layout time and holds no text.
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            if (row[x] > threshold) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) {
        // Nothing but ground: an empty page still goes to the recogniser, which finds nothing.
        left = top = 0;
        right = grey.width() - 1;
        bottom = grey.height() - 1;
    }
    const QRect inked =
        QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-2, -2, 2, 2).intersected(grey.rect());
    grey = grey.copy(inked);

    const std::vector<bool> ink = inkRows(grey, threshold);
    const double line = typicalLineHeight(ink);
    double scale = line > 0 ? std::clamp(targetLineHeight / line, 1.0, maxUpscale) : 1.0;
    scale =
        std::min(scale, std::max(1.0, std::sqrt(maxPreparedPixels / double(grey.width()) / grey.height())));
    const int width = grey.width(), height = grey.height();
    const int scaledWidth = int(std::round(width * scale)), scaledHeight = int(std::round(height * scale));
    const double scaleY = double(scaledHeight) / double(height);
    // A blank border keeps text that touches the edge from being cut by the page layout.
    const int pad = int(std::round(targetLineHeight / 2));
    QImage framed(scaledWidth + 2 * pad, scaledHeight + 2 * pad, QImage::Format_Grayscale8);
    framed.fill(255);
    prep.scale = double(scaledWidth) / double(width);
    prep.offset = QPointF(inked.x() - pad / prep.scale, inked.y() - pad / prep.scale);
    // One band per line at most, as many as there are workers; a tall page gets more, of some
    // linesPerTallBand lines each, so that a worker that finishes early takes another instead of
    // waiting for the slowest.
    const int lines = line > 0 ? int(std::count(ink.begin(), ink.end(), true) / line) : 0;
    const int count = std::clamp(lines / minLinesPerBand, 1,
                                 std::max(TextRecognizer::parallelism(), lines / linesPerTallBand));
    const std::vector<std::pair<int, int>> rows = bandRows(ink, count);
    // Scaled band by band, side by side (a tall page takes long in one piece); bands end in
    // blank rows, so their seams show nothing.
    uchar* const bits = framed.bits();
    const qsizetype stride = framed.bytesPerLine();
    parallelFor(int(rows.size()), 0, [&](int i) {
        const auto [top, bottom] = rows[size_t(i)];
        const int y0 = int(std::round(top * scaleY)), y1 = int(std::round(bottom * scaleY));
        if (y1 <= y0) return;
        QImage part = grey.copy(0, top, width, bottom - top);
        if (scale > 1.0)
            part = part.scaled(scaledWidth, y1 - y0, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        for (int y = 0; y < part.height() && y0 + y < scaledHeight; ++y)
            std::memcpy(bits + (pad + y0 + y) * stride + pad, part.constScanLine(y), size_t(scaledWidth));
    });
    prep.image = framed;
    for (const auto& [bandTop, bandBottom] : rows) {
        const int y0 = bandTop == 0 ? 0 : pad + int(std::round(bandTop * scaleY));
        const int y1 = bandBottom == height ? framed.height() : pad + int(std::round(bandBottom * scaleY));
        prep.bands.emplace_back(0, y0, framed.width(), y1 - y0);
    }
    return prep;
}

std::optional<std::vector<TextLine>> Ocr::recognizeLines(const QImage& image, double dpr,
                                                         const QString& primary, const QString& function) {
    const OcrPrepared prep = prepare(image);
    QString error;
    const auto lines =
        TextRecognizer::recognizeBands(prep.image, prep.bands, tesseractLanguages(primary), &error);
    if (!lines) {
        Telemetry::shared().oops(function,
                                 QStringLiteral("Unable to perform the OCR requests: %1.").arg(error));
        return std::nullopt;
    }
    // Text less than six points high is noise for a screenshot (specks, icons' edges).
    const double minHeight = std::max(dpr, 0.5) * 6.0;
    std::vector<TextLine> out;
    for (const auto& line : *lines) {
        const QRectF box(prep.offset.x() + line.box.x() / prep.scale,
                         prep.offset.y() + line.box.y() / prep.scale, line.box.width() / prep.scale,
                         line.box.height() / prep.scale);
        if (box.height() < minHeight) continue;
        out.push_back({box.intersected(QRectF(0, 0, image.width(), image.height())), line.text});
    }
    return out;
}

std::optional<QString> Ocr::detectQRCode(const QImage& image) {
    QString error;
    const QStringList messages = QrDetector::detect(image, &error);
    if (!error.isEmpty())
        Telemetry::shared().oops(QStringLiteral("detectQRCode(_:)"),
                                 QStringLiteral("QR reader failed: %1").arg(error));
    QString text;
    for (const QString& message : messages)
        text += message + QLatin1Char('\n');
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

void Ocr::warmUp() {
    TextRecognizer::warmUp(tesseractLanguages(Settings::shared().primaryOCRLang()));
}

void Ocr::ocr(const QImage& image, double dpr, const std::function<void(const QString&)>& onReady) {
    if (image.width() < 4 || image.height() < 4) {
        onReady(QString());
        return;
    }
    if (const auto qr = detectQRCode(image)) {
        onReady(*qr);
        return;
    }
    const auto lines = recognizeLines(image, dpr, Settings::shared().primaryOCRLang(),
                                      QStringLiteral("ocr(cgImage:onReady:)"));
    QStringList texts;
    if (lines)
        for (const auto& line : *lines)
            texts.append(line.text);
    onReady(tidyText(texts.join(QLatin1Char('\n'))));
}

void Ocr::textRects(const QImage& image, double dpr,
                    const std::function<void(const std::vector<TextLine>&)>& onReady) {
    if (image.width() < 4 || image.height() < 4) {
        onReady({});
        return;
    }
    auto lines = recognizeLines(image, dpr, Settings::shared().primaryOCRLang(),
                                QStringLiteral("textRects(cgImage:onReady:)"));
    if (!lines) {
        onReady({});
        return;
    }
    for (auto& line : *lines)
        line.rect = QRectF(line.rect.x(), image.height() - line.rect.y() - line.rect.height(),
                           line.rect.width(), line.rect.height());
    onReady(*lines);
}

} // namespace glimra
