// The image work of automatic scrolling capture: the change test, the composition of the
// stripes at the scroll step, and the exact join of the final screen.
#include "capture/ScrollCapturer.h"

#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/Crc32.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace glimra {

namespace {

// Labels passed to `oops` as the origin of a message. `joinFinal` reports under kFindShift too, so
// a message with that label comes from the join and not from `findShift` itself.
const QString kCombine = QStringLiteral("combine(shots:region:direction:stripeHeight:rectOffset:dpr:)");
const QString kFindShift =
    QStringLiteral("findShift(shots:lastCapture:step:rectOffset:dpr:direction:region:)");
const QString kStamp = QStringLiteral("overlayShiftStamp(img1:img2:travel:direction:)");
const QString kSegment = QStringLiteral("overlayCompareSegment(img1:img2:overlap:area:direction:threshold:)");

// Returned in place of a sum when two segments can't be compared. It lies below the starting best
// of `overlaySegmentSearch`, so the search treats it as an ordinary score: if every candidate
// fails, the first one is returned.
constexpr quint64 failedComparison = 99999999;

// 1 - 0.7 as the double arithmetic gives it; the band must match to the column.
constexpr double sideShare = 0.30000000000000004;

void oops(const QString& function, const QString& message) {
    Telemetry::shared().oops(function, message);
}

// Four bytes per pixel, rows from the top, the byte at offset 3 alpha.
QImage pixelData(const QImage& image) {
    // A null image stays null, and the four-byte formats come back as a shared copy, so calling
    // this again on its own result costs no pixel work.
    if (image.isNull()) return {};
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return image;
    default:
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
}

// The columns that take part in matching: xw of them, starting at x0.
struct Band {
    int x0, xw;
};
Band band(int width) {
    // The middle 70% of the width: 1000 columns give x0 = 150 and xw = 700, so columns 150 to 849
    // are compared and whatever changes near the side edges has no influence.
    return {int(width * sideShare * 0.5), int(width * 0.7)};
}

// A canvas in the first image's layout, cleared, so rows nothing covers stay transparent.
QImage canvasLike(const QImage& first, int width, int height) {
    QImage::Format f = first.format();
    // RGB32 has no alpha to clear, so uncovered rows could not stay transparent in it.
    if (f == QImage::Format_RGB32) f = QImage::Format_ARGB32_Premultiplied;
    QImage canvas(width, height, f);
    if (canvas.isNull()) return {};
    canvas.fill(Qt::transparent);
    return canvas;
}

// Draws at `y` counted from the canvas's bottom edge, with the image's own size.
void drawFromBottom(QPainter& p, int canvasHeight, const QImage& img, int y) {
    QImage plain = img;
    // With a ratio of 2 the painter would draw the image at half size; at 1, one image pixel fills
    // one canvas pixel. The change is made on a copy, so the caller's image keeps its ratio.
    plain.setDevicePixelRatio(1);
    p.drawImage(QPoint(0, canvasHeight - y - img.height()), plain);
}

// Reduces a row to one number: the mean absolute colour change from each band pixel to the next,
// alpha left out. The first pixel is measured against zero. Two pixels of (10,10,10) and
// (14,14,14) give (30 + 12) / 6 = 7.
double rowProfile(const QImage& img, int row, const Band& b) {
    const uchar* line = img.constScanLine(row);
    int prev[3] = {0, 0, 0};
    long long sum = 0;
    for (int x = b.x0; x < b.x0 + b.xw; ++x) {
        const uchar* px = line + 4 * x;
        for (int ch = 0; ch < 3; ++ch) {
            sum += std::abs(int(px[ch]) - prev[ch]);
            prev[ch] = px[ch];
        }
    }
    return double(sum) / (3.0 * b.xw);
}

} // namespace

quint32 ScrollCapturer::imageChecksum(const QImage& image) {
    if (image.isNull()) return 0;
    return crc32Of(image.constBits(), size_t(image.sizeInBytes()));
}

quint32 ScrollCapturer::regionChecksum(const QRectF& region) {
    // Only the middle of the region is tested, 70% in each dimension. A 1000 x 800 region at the
    // origin gives the rectangle 150, 120, 700 x 560, in whole points.
    const QRectF inner(std::round(region.x() + region.width() * sideShare * 0.5),
                       std::round(region.y() + region.height() * sideShare * 0.5),
                       std::round(region.width() * 0.7), std::round(region.height() * 0.7));
    return imageChecksum(grabRegion(inner));
}

QImage ScrollCapturer::combine(const QList<QImage>& shots, const QRectF&, int direction, int stripeHeight,
                               int rectOffset, double dpr) {
    if (shots.isEmpty()) {
        oops(kCombine, QStringLiteral("OOPS: Trying to combine zero images"));
        return {};
    }
    const int d = int(dpr);
    const int stepPx = stripeHeight * d, offsetPx = rectOffset * d;
    const QImage& first = shots.first();
    // The first shot counts in full and each later one adds one step. A first shot of 800 rows,
    // three shots and a step of 200 pixels make 1200 rows.
    const int H = first.height() + int(shots.size() - 1) * stepPx;
    QImage canvas = H > 0 ? canvasLike(first, first.width(), H) : QImage();
    if (canvas.isNull()) {
        oops(kCombine, QStringLiteral("Can't create context"));
        return {};
    }
    QPainter p(&canvas);
    // `y` is the distance from the canvas bottom to the bottom of the next image. A positive
    // direction builds upwards from the bottom edge, a negative one starts with the first shot at
    // the top and works down.
    int y = direction > 0 ? 0 : H;
    if (direction < 0) y -= first.height();
    drawFromBottom(p, H, first, y);
    if (direction > 0) y += first.height() - offsetPx;
    for (qsizetype i = 1; i < shots.size(); ++i) {
        const QImage& img = shots.at(i);
        if (direction < 0) y -= stepPx;
        drawFromBottom(p, H, img, y);
        // Each stripe lies over the last offsetPx rows of its neighbour. The top stripe meets the
        // canvas top only if stripes are stepPx + offsetPx high: with 200 + 100, the bottoms are
        // at 0, 700 and 900, and 900 + 300 is the full 1200.
        if (direction >= 1) y += img.height() - offsetPx;
    }
    p.end();
    return canvas;
}

std::optional<int> ScrollCapturer::overlayShiftStamp(const QImage& image1, const QImage& image2, int travel,
                                                     int direction) {
    const QImage img1 = pixelData(image1), img2 = pixelData(image2);
    if (img1.isNull() || img2.isNull()) return std::nullopt;
    const int h1 = img1.height(), h2 = img2.height();
    const int half2 = int(h2 * 0.5);
    // The stamp is `len` rows of the first image, slid over len + travel rows around the middle of
    // the second. With h2 = 800 and travel = 200, len is 200 and q is 200, so rows 200 to 599 of
    // the second image are searched.
    const int len = half2 - travel;
    const int q = (h2 - len - travel) / 2;
    // Must come before the vectors are sized and the candidates reserved from `travel`.
    if (travel <= 0) {
        oops(kStamp, QStringLiteral("Stamp overlay: no candidates"));
        return std::nullopt;
    }
    const int s1 = direction > 0 ? q : h1 - len - q;
    const int s2 = direction > 0 ? q : h2 - len - travel - q;
    const Band b = band(img1.width());
    // A search wider than half the image, or images too small or too narrow for the stamp,
    // give no answer rather than reading past their rows.
    if (len < 0 || s1 < 0 || s2 < 0 || s1 + len > h1 || s2 + len + travel > h2 || b.x0 + b.xw > img2.width())
        return std::nullopt;
    std::vector<double> A(static_cast<size_t>(len)), B(static_cast<size_t>(len + travel));
    for (int j = 0; j < len; ++j)
        A[size_t(j)] = rowProfile(img1, s1 + j, b);
    for (int j = 0; j < len + travel; ++j)
        B[size_t(j)] = rowProfile(img2, s2 + j, b);
    struct Candidate {
        double score;
        int position;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(size_t(travel));
    for (int s = 0; s < travel; ++s) {
        double score = 0;
        for (int j = 0; j < len; ++j)
            score += std::abs(A[size_t(j)] - B[size_t(j + s)]);
        // Turns the slide into an overlap in rows. With h2 = 800 and travel = 200, a negative
        // direction covers 600 to 799 and a positive one 800 down to 601.
        candidates.push_back({score, direction < 0 ? h2 - travel + s : h2 - s});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
    // The test below reads the sixth-best score.
    if (candidates.size() < 6) return std::nullopt;
    const double best = candidates[0].score;
    // The winner must stand out: a best score of 10 needs a second above 12 and a sixth above 14.
    // On blank or evenly repeating content several scores tie, even at zero, and the answer is
    // refused so that the caller can fall back.
    if (best * 1.2 < candidates[1].score && best * 1.4 < candidates[5].score) return candidates[0].position;
    QStringList scores;
    for (int i = 0; i < 6; ++i)
        scores << QString::number(candidates[size_t(i)].score, 'g', 17);
    oops(kStamp, QStringLiteral("Stamp based overlay failed, ") + scores.join(QStringLiteral(", ")));
    return std::nullopt;
}

int ScrollCapturer::overlaySegmentSearch(const QImage& image1, const QImage& image2, int travel,
                                         int direction) {
    // Converted once here, so the conversion inside each `overlayCompareSegment` call has nothing
    // left to do.
    const QImage img1 = pixelData(image1), img2 = pixelData(image2);
    quint64 best = 999999999999ull;
    int overlap = 0;
    const int h2 = img2.height();
    for (int i = 1; i <= travel; ++i) {
        // Overlaps run from h2 - travel + 1 up to h2, which means no movement. On equal scores the
        // smaller overlap stays.
        const int candidate = h2 - travel + i;
        const quint64 score = overlayCompareSegment(img1, img2, candidate, travel, direction, best);
        if (score < best) {
            best = score;
            overlap = candidate;
        }
        // No sum can be lower than zero.
        if (best == 0) break;
    }
    std::printf("MIN: %llu %d\n", static_cast<unsigned long long>(best), overlap);
    return overlap;
}

quint64 ScrollCapturer::overlayCompareSegment(const QImage& image1, const QImage& image2, int overlap,
                                              int area, int direction, quint64 threshold) {
    const QImage img1 = pixelData(image1), img2 = pixelData(image2);
    if (img1.isNull() || img2.isNull()) return failedComparison;
    if (overlap < area) {
        oops(kSegment, QStringLiteral("Scrolling capture overlay failed, area > overlap"));
        return failedComparison;
    }
    const int h1 = img1.height(), h2 = img2.height();
    // A fifth of the area is left out at one end, so every candidate of a search compares the same
    // number of rows, area - c, and their sums can be ranked directly.
    const int c = int(area * 0.2);
    int row1 = 0, row2 = 0; // image rows of r = 0
    int first = 0, end = 0;
    if (direction < 1) {
        // The bottom `overlap` rows of the first image lie on the top rows of the second. With
        // overlap 700 and area 201, r runs from 499 to 659.
        row1 = h1 - overlap;
        first = overlap - area;
        end = overlap - c;
    } else {
        // Here the first image's top rows lie on the second's bottom rows. The segment sits two
        // thirds of the way into the spare rows: overlap 700 and area 201 give t = 332 and r from
        // 372 to 532.
        row2 = h2 - overlap;
        const int t = (2 * (overlap - area)) / 3;
        first = t + c;
        end = t + area;
        if (t + area - 1 >= h1)
            oops(kSegment,
                 QStringLiteral("rangey is likely out of bound (1): %1, %2").arg(t + area - 1).arg(h1));
        if (row2 + t + area - 1 >= h2)
            oops(kSegment,
                 QStringLiteral("rangey is likely out of bound (2): %1, %2").arg(t + area - 1).arg(h2));
        if (row2 < 0)
            oops(
                kSegment,
                QStringLiteral("is st2 supposed to be negative? %1").arg(qint64(row2) * img2.bytesPerLine()));
    }
    // An area of zero leaves no rows to differ and counts as a perfect match.
    if (first == end) return 0;
    const Band b = band(img1.width());
    // Rows or columns outside either image fail the comparison instead of being read.
    if (first < end && (row1 + first < 0 || row1 + end > h1 || row2 + first < 0 || row2 + end > h2 ||
                        b.x0 + b.xw > img2.width()))
        return failedComparison;
    quint64 sum = 0;
    for (int r = first; r < end; ++r) {
        const uchar* a = img1.constScanLine(row1 + r) + 4 * b.x0;
        const uchar* bb = img2.constScanLine(row2 + r) + 4 * b.x0;
        for (int k = 0, n = 4 * b.xw; k < n; ++k)
            sum += quint64(std::abs(int(a[k]) - int(bb[k])));
        // The partial sum already exceeds the threshold, so the search's `score < best` test
        // rejects it without the remaining rows.
        if (sum > threshold) return sum;
    }
    return sum;
}

std::optional<ScrollCapturer::Joined> ScrollCapturer::joinFinal(const QList<QImage>& shots,
                                                                const QImage& lastCapture, int step,
                                                                int rectOffset, double dpr, int direction) {
    const qsizetype n = shots.size();
    if (n < 2) {
        oops(kFindShift, QStringLiteral("OOPS: findShift called, not enough shots taken"));
        return std::nullopt;
    }
    // The last stripe saw no movement; the one before may have moved less than a step.
    const QList<QImage> settled = shots.mid(0, n - 2);
    // With exactly two shots nothing is settled, and `combine` would report an empty list, so the
    // first shot stands in.
    QImage img1 = settled.isEmpty() ? QImage() : combine(settled, {}, direction, step, rectOffset, dpr);
    if (img1.isNull()) img1 = shots.first();
    QImage img2 = lastCapture.isNull() ? shots.last() : lastCapture;

    timerStart(QStringLiteral("Overlay"));
    // Since the settled image leaves out the last two stripes, the final screen is expected within
    // one step of it, and the searches look no further.
    const int travel = step * int(dpr);
    QString algo = QStringLiteral("fast");
    std::optional<int> found = overlayShiftStamp(img1, img2, travel, direction);
    int overlap = 0;
    if (found) {
        overlap = *found;
    } else {
        algo = QStringLiteral("fallback");
        // One candidate more than the step: the stamp search reaches a full last step, and so
        // must its fallback, or a last scroll of exactly one step would be joined a row off.
        overlap = overlaySegmentSearch(img1, img2, travel + 1, direction);
    }
    // The time covers both searches, so a fallback includes the failed stamp attempt.
    timerEnd(QStringLiteral("Overlay"));
    Telemetry::shared().event(QStringLiteral("timer"),
                              {{QStringLiteral("timername"), QStringLiteral("overlay")},
                               {QStringLiteral("timer"), timerValue(QStringLiteral("Overlay"))},
                               {QStringLiteral("algo"), algo}});

    const int h1 = img1.height(), h2 = img2.height();
    // Uses the full height of the final capture, so it must be computed before the crop below.
    // Heights of 1200 and 800 with an overlap of 650 give 1350.
    const int H = h1 + h2 - overlap;
    QImage canvas = H > 0 ? canvasLike(img1, img1.width(), H) : QImage();
    if (canvas.isNull()) {
        oops(kFindShift, QStringLiteral("Can't create context"));
        return std::nullopt;
    }
    // Only the outer part of the final capture is drawn, and the settled image shows through for
    // the rest of the overlap. With h2 = 800 and step = 100, 350 rows are kept; they still touch
    // the canvas edge, so the alignment holds.
    const int keep = std::min((h2 - step) / 2, h2);
    if (keep != h2 && keep > 0)
        img2 =
            direction < 0 ? img2.copy(0, h2 - keep, img2.width(), keep) : img2.copy(0, 0, img2.width(), keep);
    QPainter p(&canvas);
    if (direction < 0) {
        drawFromBottom(p, H, img1, H - h1);
        drawFromBottom(p, H, img2, 0);
    } else {
        drawFromBottom(p, H, img1, 0);
        // The height here is the cropped one, which puts the kept rows flush with the canvas top.
        drawFromBottom(p, H, img2, H - img2.height());
    }
    p.end();
    return Joined{canvas, algo};
}

void ScrollCapturer::findShift(const QList<QImage>& shots, const QImage& lastCapture, int step,
                               int rectOffset, double dpr, int direction, const QRectF&) {
    // The cursor goes back before the search: the user has waited long enough.
    if (shots.size() >= 2 && savedCursor) warpCursor(*savedCursor);
    const std::optional<Joined> joined = joinFinal(shots, lastCapture, step, rectOffset, dpr, direction);
    // Without a joined image the capture still ends, so its monitors go and the caller hears.
    finish(joined ? joined->image : QImage(), true);
}

} // namespace glimra
