#include "core/Ocr.h"

#include "core/GroundMap.h"

#include "platform/ParallelFor.h"
#include "platform/TextRecognizer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace glimra {

namespace {

// Lines are scaled to about this height: small screen text is far below what the recogniser was
// trained on, and much larger only costs time.
constexpr double targetLineHeight = 24.0;
constexpr double maxUpscale = 4.0;
// Keeps a huge screenshot from being blown up past what recognition can handle in reasonable time.
constexpr double maxPreparedPixels = 40e6;
constexpr int minLinesPerBand = 1;
constexpr int linesPerTallBand = 8;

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

// Text far taller than screen text is read again from copies reduced by `reduction`, once or
// twice: the strokes of such letters are as thick as a patch of ground and taken for one, and the
// recogniser reads lines best at some tens of pixels.
constexpr int reduction = 4;
constexpr int maxReductions = 2;
// A letter of a reduced copy is at least this high (its pixels); smaller ones are left to the
// finer readings, which read them well.
constexpr int minGlyphHeight = 16;
// ... and at most this high: past it the copy reduced once more reads it.
constexpr int maxGlyphHeight = 160;
// The pixels a pixel of the copy covers span at most this many grey levels inside a stroke.
constexpr int solidSpan = 20;
// Room kept around a letter, in the copy's pixels.
constexpr int glyphMargin = 3;
// A line read from a reduced copy counts when it is at least this high there, and the recogniser
// is this sure of it (0-100).
constexpr int minReducedLine = minGlyphHeight;
constexpr float minReducedConfidence = 60;
// A line this high in its copy is read well there: it stands in for finer readings of its place.
constexpr int wellReadLine = 28;

// A grey image reduced by `reduction` on each side: each pixel the mean of those it covers, and
// the darkest and lightest of them, so that the flat insides of thick strokes can be told from the
// blur of small text.
struct Reduced {
    QImage mean, lo, hi;
};

Reduced reduced(const QImage& mean, const QImage& lo, const QImage& hi) {
    const int w = mean.width() / reduction, h = mean.height() / reduction;
    Reduced out{QImage(w, h, QImage::Format_Grayscale8), QImage(w, h, QImage::Format_Grayscale8),
                QImage(w, h, QImage::Format_Grayscale8)};
    std::vector<int> sums(size_t(std::max(w, 0)));
    std::vector<uchar> low(sums.size()), high(sums.size());
    for (int y = 0; y < h; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(low.begin(), low.end(), uchar(255));
        std::fill(high.begin(), high.end(), uchar(0));
        for (int r = 0; r < reduction; ++r) {
            const uchar* m = mean.constScanLine(y * reduction + r);
            const uchar* l = lo.constScanLine(y * reduction + r);
            const uchar* u = hi.constScanLine(y * reduction + r);
            for (int x = 0; x < w; ++x)
                for (int c = x * reduction; c < (x + 1) * reduction; ++c) {
                    sums[size_t(x)] += m[c];
                    low[size_t(x)] = std::min(low[size_t(x)], l[c]);
                    high[size_t(x)] = std::max(high[size_t(x)], u[c]);
                }
        }
        uchar* m = out.mean.scanLine(y);
        uchar* l = out.lo.scanLine(y);
        uchar* u = out.hi.scanLine(y);
        for (int x = 0; x < w; ++x) {
            m[x] = uchar((sums[size_t(x)] + reduction * reduction / 2) / (reduction * reduction));
            l[x] = low[size_t(x)];
            u[x] = high[size_t(x)];
        }
    }
    return out;
}

// The letters of a reduced copy (dark on white, `threshold` its ink level): the copy with all
// other ink blanked, and the runs of rows that hold them. Nothing when it has none.
struct Letters {
    QImage image;
    std::vector<std::pair<int, int>> rows; // end exclusive
};

std::optional<Letters> largeLetters(const QImage& ink, int threshold, const Reduced& source) {
    const int w = ink.width(), h = ink.height();
    // Connected ink (eight neighbours), joined over runs of ink in each row.
    struct Run {
        int y, x0, x1, parent;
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
        const uchar* row = ink.constScanLine(y);
        for (int x = 0; x < w;) {
            if (row[x] > threshold) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < w && row[x] <= threshold)
                ++x;
            runs.push_back({y, x0, x, int(runs.size())});
        }
    }
    rowStart[size_t(h)] = int(runs.size());
    for (int y = 1; y < h; ++y) {
        int j = rowStart[size_t(y) - 1];
        const int jEnd = rowStart[size_t(y)];
        for (int i = rowStart[size_t(y)]; i < rowStart[size_t(y) + 1]; ++i) {
            while (j < jEnd && runs[size_t(j)].x1 < runs[size_t(i)].x0)
                ++j;
            for (int k = j; k < jEnd && runs[size_t(k)].x0 <= runs[size_t(i)].x1; ++k) {
                const int a = find(i), b = find(k);
                if (a != b) runs[size_t(std::max(a, b))].parent = std::min(a, b);
            }
        }
    }
    struct Shape {
        int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
        qint64 area = 0, solid = 0;
        // Drawn like a letter of large text: with thick strokes, so that much of it covers whole
        // pixels of the picture as it was (small text reduced is a blur of thin strokes and
        // ground); not a smudge far wider than high; not a filled block (an icon, a button)
        // unless thin like an I or an l.
        bool letterLike() const {
            const int bw = x1 - x0, bh = y1 - y0;
            if (bh > maxGlyphHeight || bw > 3 * bh || solid * 4 < area) return false;
            const double fill = double(area) / (double(bw) * bh);
            return fill < 0.8 || bw * 3 <= bh;
        }
        // Tall enough to say that a line of large text is here, and not a bar (a scroll bar's
        // thumb, a window's side) that any picture may hold.
        bool letter() const {
            const int bw = x1 - x0, bh = y1 - y0;
            return bh >= minGlyphHeight && bw * 3 > bh && letterLike();
        }
    };
    std::vector<Shape> shapes(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        Shape& s = shapes[size_t(find(int(i)))];
        s.x0 = std::min(s.x0, r.x0);
        s.x1 = std::max(s.x1, r.x1);
        s.y0 = std::min(s.y0, r.y);
        s.y1 = std::max(s.y1, r.y + 1);
        s.area += r.x1 - r.x0;
        const uchar* lo = source.lo.constScanLine(r.y);
        const uchar* hi = source.hi.constScanLine(r.y);
        for (int x = r.x0; x < r.x1; ++x)
            if (hi[x] - lo[x] <= solidSpan) ++s.solid;
    }
    const auto around = [&ink](const Shape& s) {
        return QRect(QPoint(s.x0, s.y0), QPoint(s.x1 - 1, s.y1 - 1))
            .adjusted(-glyphMargin, -glyphMargin, glyphMargin, glyphMargin)
            .intersected(ink.rect());
    };
    // Rows that hold a tall letter.
    Letters out;
    std::vector<std::pair<int, int>> spans;
    // Large text stands on a plain ground: around its letters the picture was flat. (Ground that
    // only looks flat once reduced, such as small text blurred to grey, was not.)
    const auto onPlainGround = [&](const QRect& room) {
        qint64 ground = 0, flat = 0;
        for (int y = room.top(); y <= room.bottom(); ++y) {
            const uchar* row = ink.constScanLine(y);
            const uchar* lo = source.lo.constScanLine(y);
            const uchar* hi = source.hi.constScanLine(y);
            for (int x = room.left(); x <= room.right(); ++x) {
                if (row[x] <= threshold) continue;
                ++ground;
                if (hi[x] - lo[x] <= solidSpan) ++flat;
            }
        }
        return 2 * flat >= ground;
    };
    for (size_t i = 0; i < runs.size(); ++i) {
        if (find(int(i)) != int(i) || !shapes[i].letter()) continue;
        const QRect room = around(shapes[i]);
        if (onPlainGround(room)) spans.emplace_back(room.top(), room.bottom() + 1);
    }
    if (spans.empty()) return std::nullopt;
    std::sort(spans.begin(), spans.end());
    for (const auto& span : spans) {
        if (!out.rows.empty() && span.first <= out.rows.back().second)
            out.rows.back().second = std::max(out.rows.back().second, span.second);
        else
            out.rows.push_back(span);
    }
    // In them, every shape drawn like a letter: the lower-case ones and the marks beside the
    // tall ones.
    std::vector<bool> kept(runs.size(), false);
    out.image = QImage(w, h, QImage::Format_Grayscale8);
    out.image.fill(255);
    for (size_t i = 0; i < runs.size(); ++i) {
        const Shape& s = shapes[i];
        if (find(int(i)) != int(i) || !s.letterLike()) continue;
        const bool inRow = std::any_of(out.rows.begin(), out.rows.end(), [&s](const auto& row) {
            return 2 * (std::min(s.y1, row.second) - std::max(s.y0, row.first)) >= s.y1 - s.y0;
        });
        if (!inRow) continue;
        kept[i] = true;
        const QRect room = around(s);
        for (int y = room.top(); y <= room.bottom(); ++y)
            std::memcpy(out.image.scanLine(y) + room.left(), ink.constScanLine(y) + room.left(),
                        size_t(room.width()));
    }
    // Ink of other shapes that reaches into a letter's room is blanked again.
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& r = runs[i];
        if (!kept[size_t(find(int(i)))])
            std::memset(out.image.scanLine(r.y) + r.x0, 255, size_t(r.x1 - r.x0));
    }
    return out;
}
} // namespace

OcrPrepared Ocr::prepare(const QImage& image) {
    OcrPrepared prep;
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull()) return prep;
    // The copies for large text start from the picture as it is.
    std::vector<std::pair<Letters, int>> large; // letters and their copy's reduction
    {
        Reduced copy{grey, grey, grey};
        int factor = 1;
        for (int level = 0; level < maxReductions; ++level) {
            if (copy.mean.width() / reduction < minGlyphHeight ||
                copy.mean.height() / reduction < minGlyphHeight)
                break;
            copy = reduced(copy.mean, copy.lo, copy.hi);
            factor *= reduction;
            QImage ink = copy.mean.copy();
            const int threshold = GroundMap::inkOnWhite(ink);
            if (auto letters = largeLetters(ink, threshold, copy))
                large.emplace_back(std::move(*letters), factor);
        }
    }
    const int threshold = GroundMap::inkOnWhite(grey);
    const int w = grey.width(), h = grey.height();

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
    for (const auto& [bandTop, bandBottom] : rows) {
        const int y0 = bandTop == 0 ? 0 : pad + int(std::round(bandTop * scaleY));
        const int y1 = bandBottom == height ? framed.height() : pad + int(std::round(bandBottom * scaleY));
        prep.bands.emplace_back(0, y0, framed.width(), y1 - y0);
        prep.places.push_back({prep.scale, prep.offset, false});
    }
    if (large.empty()) {
        prep.image = framed;
        return prep;
    }
    // The reduced copies' rows of letters below the page, coarsest first, each with room around it.
    int canvasWidth = framed.width(), canvasHeight = framed.height();
    for (const auto& [letters, factor] : large) {
        canvasWidth = std::max(canvasWidth, letters.image.width() + 2 * pad);
        for (const auto& [top, bottom] : letters.rows)
            canvasHeight += bottom - top + 2 * pad;
    }
    QImage canvas(canvasWidth, canvasHeight, QImage::Format_Grayscale8);
    canvas.fill(255);
    for (int y = 0; y < framed.height(); ++y)
        std::memcpy(canvas.scanLine(y), framed.constScanLine(y), size_t(framed.width()));
    int y = framed.height();
    for (auto it = large.rbegin(); it != large.rend(); ++it) {
        const auto& [letters, factor] = *it;
        for (const auto& [top, bottom] : letters.rows) {
            const int bandTop = y;
            for (int r = top; r < bottom; ++r)
                std::memcpy(canvas.scanLine(y + pad + r - top) + pad, letters.image.constScanLine(r),
                            size_t(letters.image.width()));
            y += bottom - top + 2 * pad;
            prep.bands.emplace_back(0, bandTop, canvasWidth, y - bandTop);
            const double f = double(factor);
            prep.places.push_back({1.0 / f, QPointF(-pad * f, (top - bandTop - pad) * f), true});
        }
    }
    prep.image = canvas;
    return prep;
}

std::vector<TextLine> Ocr::placeLines(const OcrPrepared& prep, const std::vector<RecognizedLine>& lines,
                                      double minHeight) {
    struct Placed {
        TextLine line;
        double scale;  // of the copy it was read from
        int ownHeight; // its height in that copy's pixels
        bool reduced;
    };
    const auto bandOf = [&prep](const QRect& box) {
        const int middle = box.center().y();
        size_t best = 0;
        int distance = INT_MAX;
        for (size_t i = 0; i < prep.bands.size(); ++i) {
            const QRect& band = prep.bands[i];
            const int d = middle < band.top() ? band.top() - middle : std::max(0, middle - band.bottom());
            if (d < distance) {
                distance = d;
                best = i;
            }
        }
        return best;
    };
    std::vector<Placed> read;
    for (const RecognizedLine& line : lines) {
        if (line.text.isEmpty()) continue;
        const OcrBandPlace place = prep.places.empty() ? OcrBandPlace{prep.scale, prep.offset, false}
                                                       : prep.places[bandOf(line.box)];
        const QRectF box(place.offset.x() + line.box.x() / place.scale,
                         place.offset.y() + line.box.y() / place.scale, line.box.width() / place.scale,
                         line.box.height() / place.scale);
        if (box.height() < minHeight) continue;
        // What a reduced copy made of a line that is small there is left to the finer readings,
        // as is a reading the recogniser itself doubts (what an icon or a photograph looks like).
        if (place.reduced && (line.box.height() < minReducedLine || line.confidence < minReducedConfidence))
            continue;
        read.push_back({{box, line.text}, place.scale, line.box.height(), place.reduced});
    }
    // Two readings of one place: the one from the coarser copy counts, unless its line is small
    // there and the finer one is the whole line read at a better size (not what is left of thick
    // strokes taken for ground).
    const auto same = [](const QRectF& a, const QRectF& b) {
        const QRectF both = a.intersected(b);
        return !both.isEmpty() && both.height() >= 0.5 * std::min(a.height(), b.height());
    };
    const auto finerWins = [](const Placed& coarse, const Placed& fine) {
        return coarse.ownHeight < wellReadLine && fine.line.rect.height() >= 0.8 * coarse.line.rect.height();
    };
    std::vector<size_t> order(read.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&read](size_t a, size_t b) { return read[a].scale < read[b].scale; });
    std::vector<bool> kept(read.size(), false);
    for (size_t i : order) {
        bool wins = true;
        std::vector<size_t> beaten;
        for (size_t k = 0; k < read.size() && wins; ++k) {
            if (!kept[k] || !same(read[k].line.rect, read[i].line.rect)) continue;
            if (read[k].scale < read[i].scale && finerWins(read[k], read[i]))
                beaten.push_back(k);
            else
                wins = false;
        }
        if (!wins) continue;
        for (size_t k : beaten)
            kept[k] = false;
        kept[i] = true;
    }
    // The page's lines keep their order; each line of a reduced copy goes before the first that
    // lies below it.
    std::vector<const Placed*> tall;
    for (size_t i = 0; i < read.size(); ++i)
        if (kept[i] && read[i].reduced) tall.push_back(&read[i]);
    std::stable_sort(tall.begin(), tall.end(), [](const Placed* a, const Placed* b) {
        return a->line.rect.center().y() < b->line.rect.center().y();
    });
    std::vector<TextLine> out;
    auto next = tall.begin();
    for (size_t i = 0; i < read.size(); ++i) {
        if (!kept[i] || read[i].reduced) continue;
        for (; next != tall.end() && (*next)->line.rect.center().y() <= read[i].line.rect.center().y();
             ++next)
            out.push_back((*next)->line);
        out.push_back(read[i].line);
    }
    for (; next != tall.end(); ++next)
        out.push_back((*next)->line);
    return out;
}

} // namespace glimra
