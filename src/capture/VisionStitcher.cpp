#include "capture/VisionStitcher.h"

#include "capture/RegionSelector.h"
#include "capture/RowMatcher.h"
#include "capture/ScrollCapturer.h"
#include "core/Notifier.h"
#include "platform/ImageRegistration.h"
#include "platform/PointerPressWatch.h"
#include "platform/SyntheticInput.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <vector>

namespace glimra {

QPointer<RegionSelector> activeRegionSelector;

namespace {

constexpr int escapePollMs = 20;

// Mean difference per byte of the rows two frames share when the content moved up by `shift`
// rows, over the central columns; infinity when they share no rows.
double overlapDifference(const QImage& last, const QImage& current, int shift) {
    const int h = std::min(last.height(), current.height());
    const int from = std::max(0, -shift), to = std::min(h, h - shift);
    const int x0 = current.width() / 7, x1 = current.width() - x0;
    if (to - from < 4 || x1 <= x0) return std::numeric_limits<double>::infinity();
    const QImage a = last.convertToFormat(QImage::Format_RGB32),
                 b = current.convertToFormat(QImage::Format_RGB32);
    quint64 sum = 0;
    for (int y = from; y < to; ++y) {
        const uchar* ra = a.constScanLine(y + shift) + 4 * x0;
        const uchar* rb = b.constScanLine(y) + 4 * x0;
        for (int k = 0, n = 4 * (x1 - x0); k < n; ++k)
            sum += quint64(std::abs(int(ra[k]) - int(rb[k])));
    }
    return double(sum) / (double(to - from) * 4.0 * (x1 - x0));
}

} // namespace

void openRegionSelector(std::function<void(const QRectF&)> onSelection) {
    closeRegionSelector();
    auto* selector = new RegionSelector();
    selector->setAttribute(Qt::WA_DeleteOnClose);
    selector->onSelection = std::move(onSelection);
    activeRegionSelector = selector;
}

void closeRegionSelector() {
    if (activeRegionSelector) activeRegionSelector->close();
    activeRegionSelector = nullptr;
}

VisionStitcher& VisionStitcher::shared() {
    static VisionStitcher instance;
    return instance;
}

VisionStitcher::VisionStitcher() {
    grabFrame = [this] { return ScrollCapturer::grabRegion(captureRegion); };
    now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    connect(&escapeWatch, &QTimer::timeout, this, [this] { pollEscape(); });
    connect(&wheelWatch, &PointerPressWatch::wheeled, this, [this](int notches) {
        wheelClicks.push_back({now(), notches});
    });
}

void VisionStitcher::setLabel(const QString& text) {
    if (activeRegionSelector) activeRegionSelector->setLabel(text);
}

// Stands in for key-down monitors in this and other applications: Escape going down anywhere.
void VisionStitcher::pollEscape() {
    const auto state = SyntheticInput::shared().state();
    if (!state) return;
    const bool down = state->keyDown(escapeKeycode);
    if (down && !escapeWasDown) cancelPlease = true;
    escapeWasDown = down;
}

void VisionStitcher::regionSelected(const QRectF& region) {
    if (region.width() < 5 || region.height() < 5) {
        closeRegionSelector();
        return;
    }
    captureRegion = region;
    start();
}

void VisionStitcher::manualCaptureCompletionClosure(const QImage& image,
                                                    const std::function<void(const QImage&)>& completion) {
    closeRegionSelector();
    if (completion) completion(image);
    const double avg =
        shifts.isEmpty() ? std::nan("")
                         : double(std::accumulate(shifts.begin(), shifts.end(), 0LL)) / double(shifts.size());
    std::printf("Avg shift: %f\n", avg);
    std::printf("nilShifts: %d %lld\n", nilShifts, static_cast<long long>(shifts.size()));
}

void VisionStitcher::start() {
    if (capturing) return;
    timer.reset();
    lastScreenshot = QImage();
    stitchedScreenshot = QImage();
    lastShiftDetectedTime.reset();
    shifts.clear();
    nilShifts = 0;
    direction = 0;
    cancelPlease = false;
    wheelClicks.clear();
    pixelsPerNotch = 0;
    lastStep = 0;
    ambiguousShifts = 0;
    rowExact = false;
    lastExact = false;
    wheelWatched = wheelWatch.start();
    capturing = true;
    lastShiftDetectedTime = now();
    escapeKeycode = SyntheticInput::shared().escapeKeycode();
    const auto state = SyntheticInput::shared().state();
    escapeWasDown = state && state->keyDown(escapeKeycode);
    if (escapeKeycode > 0) escapeWatch.start(escapePollMs);
    setLabel(QStringLiteral("Start Scrolling (Up or Down)"));
    timer = std::make_unique<QTimer>();
    connect(timer.get(), &QTimer::timeout, this, &VisionStitcher::captureAndProcess);
    timer->start(int(std::lround(screenshotInterval * 1000)));
}

void VisionStitcher::stop() {
    if (timer) timer->stop();
    timer.reset();
    capturing = false;
    escapeWatch.stop();
    wheelWatch.stop();
    const QImage result = stitchedScreenshot;
    lastScreenshot = QImage();
    stitchedScreenshot = QImage();
    lastShiftDetectedTime.reset();
    std::printf("STOP CAPTURING\n");
    std::fflush(stdout);
    if (callback) callback(result);
    // Said after the image is shown, so the user knows what to look for in it.
    if (ambiguousShifts > 0 && !result.isNull())
        Notifier::shared().warn(
            QStringLiteral("Some lines may be missing"),
            QStringLiteral("The content repeats itself, and Glimra could not always tell how "
                           "far it moved. Check the image, or scroll with the mouse wheel, "
                           "a little slower, and try again."));
}

void VisionStitcher::captureAndProcess() {
    if (!capturing) return;
    if (cancelPlease) {
        stop();
        return;
    }
    const QImage frame = grabFrame ? grabFrame() : QImage();
    if (frame.isNull()) return;
    if (lastScreenshot.isNull()) {
        stitchedScreenshot = frame;
        lastScreenshot = frame;
        return;
    }
    if (lastShiftDetectedTime) {
        const double limit = std::abs(direction) <= 100 ? startTimeout : noShiftTimeout;
        if (now() - *lastShiftDetectedTime > limit) {
            stop();
            return;
        }
    }
    const int h = lastScreenshot.height() > int(captureRegion.height()) ? lastScreenshot.height()
                                                                        : int(captureRegion.height());
    const int ambiguousBefore = ambiguousShifts;
    const std::optional<int> measured = detectShift(lastScreenshot, frame);
    if (!capturing) return; // the registration failed and stopped the capture
    if (ambiguousShifts > ambiguousBefore) {
        setLabel(QStringLiteral("Scroll Slower: Lines May Be Missing"));
        lastWarning = now();
    }
    if (!measured) {
        nilShifts += 1;
        return;
    }
    const int shift = *measured;
    if (shift != 0) shifts.append(shift);
    if (std::abs(direction) <= 99 && shift != 0) direction += shift;
    if (std::abs(direction) >= 100 && now() - lastWarning > 1.2)
        setLabel(QStringLiteral("Keep Scrolling ") +
                 (direction > 0 ? QStringLiteral("DOWN") : QStringLiteral("UP")));
    if (std::abs(shift) > h / 3) {
        setLabel(QStringLiteral("You're Going Too Fast!"));
        lastWarning = now();
    }
    if (shift == 0) {
        lastScreenshot = frame;
        return;
    }
    if ((shift < 0 && direction >= 1) || (shift > 0 && direction < 0)) return;
    lastShiftDetectedTime = now();
    stitchedScreenshot =
        appendRows(stitchedScreenshot.isNull() ? lastScreenshot : stitchedScreenshot, frame, shift);
    lastScreenshot = frame;
    consumeClicks(shift);
}

int VisionStitcher::drawnNotches() {
    const double t = now();
    // A click the application has not acted on within a second and a half never moved it.
    wheelClicks.erase(std::remove_if(wheelClicks.begin(), wheelClicks.end(),
                                     [t](const WheelClick& c) { return c.at < t - 1.5; }),
                      wheelClicks.end());
    int notches = 0;
    for (const WheelClick& c : wheelClicks)
        if (c.at <= t - wheelDrawDelay) notches += c.notches;
    return notches;
}

int VisionStitcher::allNotches() const {
    int notches = 0;
    for (const WheelClick& c : wheelClicks)
        notches += c.notches;
    return notches;
}

void VisionStitcher::consumeClicks(int shift) {
    // The clicks a move stands for, the oldest first; all of them while their distance is not
    // known yet.
    int left = pixelsPerNotch > 0 ? int(std::lround(std::abs(double(shift)) / pixelsPerNotch))
                                  : std::numeric_limits<int>::max();
    while (left > 0 && !wheelClicks.empty()) {
        WheelClick& c = wheelClicks.front();
        const int taken = std::min(left, std::abs(c.notches));
        left -= taken;
        c.notches += c.notches > 0 ? -taken : taken;
        if (c.notches == 0) wheelClicks.erase(wheelClicks.begin());
    }
}

std::optional<int> VisionStitcher::detectShift(const QImage& last, const QImage& current) {
    const int notches = drawnNotches();
    const int clicks = allNotches();
    const bool clicksCertain = notches == clicks;
    // Content that scrolls by whole rows shows the same rows again: the shift at which both
    // frames' whole overlap agrees is the move. On regular text the registration below finds a
    // neighbouring repeat as readily as the move itself.
    if (last.size() == current.size() && !last.isNull()) {
        if (const std::optional<RowMatcher::Match> match = RowMatcher::match(last, current)) {
            // A frame grabbed while the application was still drawing the move matches only
            // in part; after frames that matched exactly, the next frame is waited for.
            if (match->mismatch > 0 && lastExact) {
                lastExact = false;
                std::printf("Frame still drawn, skipped\n");
                return std::nullopt;
            }
            lastExact = match->mismatch == 0;
            rowExact = true;
            // Repeating content needs the clicks to tell the move, and a click that came just
            // now may or may not be drawn yet: the next frame tells.
            if (!match->others.empty() && !clicksCertain && wheelWatched) {
                std::printf("Waiting for a wheel click to be drawn\n");
                return std::nullopt;
            }
            return rowShift(*match, notches, clicks);
        }
        // Content that matched row for row until now and no longer does moved further than two
        // frames share, or changed: rows may have passed that no frame showed.
        if (rowExact) {
            ambiguousShifts += 1;
            std::printf("No row match: lines may be missing\n");
        }
    }
    const int dx = current.width() / 7, dy = current.height() / 5;
    const QRect a(dx, dy, last.width() - 2 * dx, last.height() - 2 * dy);
    const QRect b(dx, dy, current.width() - 2 * dx, current.height() - 2 * dy);
    if (a.isEmpty() || b.isEmpty() || !last.rect().contains(a) || !current.rect().contains(b))
        return std::nullopt;
    QString error;
    const auto result = ImageRegistration::translation(last.copy(a), current.copy(b), &error);
    if (!result) {
        if (!error.isEmpty()) {
            stop();
            Notifier::shared().warn(QStringLiteral("Something went wrong"), QStringLiteral("Try again"));
            std::printf("Error computing image alignment: %s\n", error.toUtf8().constData());
        }
        return std::nullopt;
    }
    if (result->translation.x() >= 0.5) std::printf("TX: %f\n", result->translation.x());
    // Content that moved up lies at smaller rows in the newer frame. Rounded, not truncated:
    // a sub-pixel estimate of 59.9998 is a move of 60 rows.
    int shift = -int(std::lround(result->translation.y()));
    // Phase correlation is cyclic over the compared height: a move by more than half of it
    // reads as a move the other way. The frames themselves tell which one it was.
    // A row either side of each reading covers an estimate that rounds the wrong way.
    const int measured = shift;
    double best = std::numeric_limits<double>::infinity();
    for (int base : {measured, measured - a.height(), measured + a.height()})
        for (int candidate = base - 1; candidate <= base + 1; ++candidate) {
            const double d = overlapDifference(last, current, candidate);
            if (d < best || (d == best && candidate == measured)) {
                best = d;
                shift = candidate;
            }
        }
    return shift;
}

int VisionStitcher::rowShift(const RowMatcher::Match& match, int notches, int clicks) {
    int shift = match.shift;
    if (!match.others.empty()) {
        std::vector<int> close = match.others;
        close.push_back(match.shift);
        // Repeating content matches at several shifts. The wheel clicks seen since the last
        // frame, at the distance one click moved the content before, tell which one it was.
        std::optional<int> expected;
        if (notches == 0 && wheelWatched)
            expected = 0;
        else if (notches != 0 && pixelsPerNotch > 0)
            expected = notches * pixelsPerNotch;
        const int guess = expected ? *expected : lastStep;
        std::sort(close.begin(), close.end(),
                  [guess](int a, int b) { return std::abs(a - guess) < std::abs(b - guess); });
        shift = close.front();
        // Settled when the nearest reading is near what the clicks predict and clearly nearer
        // than the next one (a line pitch away on regular text).
        const int near = expected ? std::abs(close.front() - *expected) : 0;
        const bool settled = expected && near <= std::max(1, pixelsPerNotch / 4) &&
                             (close.size() < 2 || std::abs(close[1] - *expected) > 2 * near + 1);
        if (!settled) {
            ambiguousShifts += 1;
            std::printf("Ambiguous shift: %d of %d candidates\n", shift, int(close.size()));
        }
    } else if (std::abs(clicks) == 1 && shift != 0 && (shift > 0) == (clicks > 0)) {
        // One click seen, drawn or just now, and a move that only it can have made.
        pixelsPerNotch = shift * clicks;
    }
    if (shift != 0) lastStep = shift;
    return shift;
}

QImage VisionStitcher::appendRows(const QImage& base, const QImage& frame, int shift) {
    const int W = base.width(), Hb = base.height(), hf = frame.height();
    const int moved = std::abs(shift);
    QImage::Format format =
        base.format() == QImage::Format_RGB32 ? QImage::Format_ARGB32_Premultiplied : base.format();
    QImage canvas(W, Hb + moved, format);
    if (canvas.isNull()) return {};
    canvas.fill(Qt::transparent);
    // 70 % of the frame goes over the end of the image; never fewer rows than are new, or a
    // fast scroll would leave a gap.
    const int k = std::min(hf, std::max(int(hf * 0.7), moved));
    QPainter p(&canvas);
    QImage plainBase = base, plainFrame = frame;
    plainBase.setDevicePixelRatio(1);
    plainFrame.setDevicePixelRatio(1);
    if (shift > 0) {
        p.drawImage(QPoint(0, 0), plainBase);
        p.drawImage(QPoint(0, canvas.height() - k), plainFrame, QRect(0, hf - k, W, k));
    } else {
        p.drawImage(QPoint(0, moved), plainBase);
        p.drawImage(QPoint(0, 0), plainFrame, QRect(0, 0, W, k));
    }
    p.end();
    return canvas;
}

} // namespace glimra
