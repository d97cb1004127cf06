#pragma once

#include "capture/RowMatcher.h"
#include "platform/PointerPressWatch.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace glimra {

class RegionSelector;

// Manual scrolling capture: while the user scrolls the content under a region by hand, the
// region is captured every 0.3 s, the vertical displacement between consecutive frames is
// measured by image registration, and the rows that came into view are appended. Main thread.
class VisionStitcher : public QObject {
    Q_OBJECT
public:
    // A null image means no image.
    using Callback = std::function<void(const QImage&)>;

    static VisionStitcher& shared();

    double screenshotInterval = 0.3;
    double noShiftTimeout = 3.0;
    double startTimeout = 10.0;
    QRectF captureRegion;
    Callback callback;
    std::unique_ptr<QTimer> timer;
    QImage lastScreenshot;
    QImage stitchedScreenshot;
    std::optional<double> lastShiftDetectedTime; // seconds since 1970
    bool capturing = false;
    int direction = 0;
    QList<int> shifts;
    int nilShifts = 0;
    bool cancelPlease = false;
    double lastWarning = 0;

    // Seams: where frames come from (default: the screen inside captureRegion) and the clock.
    std::function<QImage()> grabFrame;
    std::function<double()> now;

    void start();
    void stop();
    void captureAndProcess();
    // Rows the content moved up between the two frames; nothing when no displacement can be
    // measured.
    std::optional<int> detectShift(const QImage& last, const QImage& current);
    static QImage appendRows(const QImage& base, const QImage& frame, int shift);

    // What tells a repeat of regular content from the move itself: the wheel clicks no frame
    // has shown yet (positive: content moves up), the rows one click moved it before, the last
    // shift, and the shifts that could not be told apart.
    struct WheelClick {
        double at; // seconds, on `now`
        int notches;
    };
    std::vector<WheelClick> wheelClicks;
    // A click this recent may not be drawn yet in the frame just taken.
    double wheelDrawDelay = 0.06;
    bool wheelWatched = false;
    int pixelsPerNotch = 0;
    int lastStep = 0;
    int ambiguousShifts = 0;
    bool rowExact = false;  // the content has moved by whole rows so far
    bool lastExact = false; // and the last two frames matched exactly

    void regionSelected(const QRectF& region);
    void manualCaptureCompletionClosure(const QImage& image,
                                        const std::function<void(const QImage&)>& completion);

private:
    VisionStitcher();
    // The shift a row match stands for, told from the repeats of regular content by the wheel.
    // `notches`: the clicks old enough to be drawn; `clicks`: all that no frame showed yet.
    int rowShift(const RowMatcher::Match& match, int notches, int clicks);
    // The clicks old enough to show in a frame taken now.
    int drawnNotches();
    int allNotches() const;
    // Takes the clicks a shift that went into the image stands for.
    void consumeClicks(int shift);
    void setLabel(const QString& text);
    void pollEscape();
    QTimer escapeWatch;
    PointerPressWatch wheelWatch;
    int escapeKeycode = 0;
    bool escapeWasDown = false;
};

// The selector of the manual capture that is open, if any.
extern QPointer<RegionSelector> activeRegionSelector;
void openRegionSelector(std::function<void(const QRectF&)> onSelection);
void closeRegionSelector();

} // namespace glimra
