#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace glimra {

// Automatic scrolling capture: the content under a region is scrolled with wheel events, a
// stripe of it is captured after every scroll, and the stripes are stitched into one tall
// image. Rectangles are global points (origin top-left of the main display, y down); images
// are device pixels. Main thread only; one capture at a time.
class ScrollCapturer {
public:
    // A null image means no image.
    using Completion = std::function<void(const QImage&)>;

    // The pacing a capture takes from `scrollingSpeed`.
    struct Speed {
        double interval; // seconds between ticks
        int step;        // scroll step, points
    };
    static Speed speed(int index);
    // The stripe geometry of a region for a scroll step: the step (at most a third of the
    // region) and the rows of overlap kept above each stripe.
    struct Stripes {
        int step;
        int rectOffset;
    };
    static Stripes stripes(const QRectF& region, int tableStep);

    static bool permissionsGranted();
    // From the region selection to the end of the capture.
    static bool isRunning();
    static void start(int direction, std::optional<QRectF> region, Completion completion);
    // The user's rectangle from the screenshot tool: nothing when it can't be learned, a zero
    // rectangle when the user cancelled.
    static std::optional<QRectF> captureRect();
    // The rectangle in the tool's output, else `fromFile`.
    static std::optional<QRectF> rectFromToolOutput(const QString& output,
                                                    const std::optional<QRectF>& fromFile);
    static void scrollStep(int delta, double x, double y);
    static void parkCursor();
    static double regionScale(const QRectF& region);
    static void finish(const QImage& image, bool cursorRestored);
    // The pixels of the screen inside a region, at the screen's density.
    static QImage grabRegion(const QRectF& region);

    // ---- Stripe matching and stitching ----

    static quint32 regionChecksum(const QRectF& region);
    // The CRC-32 of an image's bytes, row padding included.
    static quint32 imageChecksum(const QImage& image);
    static QImage combine(const QList<QImage>& shots, const QRectF& region, int direction, int stripeHeight,
                          int rectOffset, double dpr);
    // The composed stripes joined with the final capture at the overlap the searches find.
    struct Joined {
        QImage image;
        QString algo; // "fast" or "fallback"
    };
    static std::optional<Joined> joinFinal(const QList<QImage>& shots, const QImage& lastCapture, int step,
                                           int rectOffset, double dpr, int direction);
    // Ends a capture with the joined image (restoring the cursor first).
    static void findShift(const QList<QImage>& shots, const QImage& lastCapture, int step, int rectOffset,
                          double dpr, int direction, const QRectF& region);
    static std::optional<int> overlayShiftStamp(const QImage& img1, const QImage& img2, int travel,
                                                int direction);
    static int overlaySegmentSearch(const QImage& img1, const QImage& img2, int travel, int direction);
    static quint64 overlayCompareSegment(const QImage& img1, const QImage& img2, int overlap, int area,
                                         int direction, quint64 threshold);

    // The cursor position when the running capture started (global points).
    static std::optional<QPointF> savedCursor;
    static int permissionAttempts;

private:
    static void warpCursor(const QPointF& global);
    static Completion completion;
};

} // namespace glimra
