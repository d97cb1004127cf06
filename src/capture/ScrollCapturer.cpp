// Automatic scrolling capture: the region, the wheel, the ticks and the endings.
#include "capture/ScrollCapturer.h"

#include "capture/Capturer.h"
#include "capture/RegexUtil.h"
#include "capture/RowMatcher.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/ScreenGrabber.h"
#include "platform/SyntheticInput.h"
#include "platform/TempFolder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>

namespace glimra {

ScrollCapturer::Completion ScrollCapturer::completion;
std::optional<QPointF> ScrollCapturer::savedCursor;
int ScrollCapturer::permissionAttempts = 0;

namespace {

const QString kCaptureRect = QStringLiteral("captureRect()");

// How often the cancel watch looks at the pointer buttons and the keyboard.
constexpr int cancelPollMs = 20;
// The selection overlay has just gone: what was under it needs a moment to be drawn again.
constexpr int settleMs = 200;

void oops(const QString& function, const QString& message) {
    Telemetry::shared().oops(function, message);
}

double pointsToPixels() {
    return Capturer::dpr();
}

QPoint toRoot(const QPointF& global) {
    const double k = pointsToPixels();
    return QPoint(int(std::lround(global.x() * k)), int(std::lround(global.y() * k)));
}

// One running capture, shared by its timers and its cancel watch.
struct Run {
    QRectF region;
    int direction = -1;
    int step = 0;       // points the content moves per scroll; 0 until the first scroll shows it
    int maxStep = 0;    // a third of the region
    int rectOffset = 0; // rows of overlap above each stripe, points
    int notches = 1;    // wheel clicks per scroll
    double dpr = 1;
    double interval = 0.12;
    int heightLimit = 20000;
    QPointF centre;
    QList<QImage> shots;
    QImage lastCapture;
    int segments = 0;
    quint32 checksum = 0, previousChecksum = 0;
    bool cancelled = false;
};

// The capture's stand-in for event monitors: a new press of the left or right button or of any
// key, anywhere on the display, cancels. Keys already held at the start (the hotkey) do not.
class CancelWatch {
public:
    explicit CancelWatch(std::shared_ptr<Run> run) : run(std::move(run)) {
        previous = SyntheticInput::shared().state();
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(cancelPollMs);
    }

private:
    void poll() {
        const auto now = SyntheticInput::shared().state();
        if (!now) return;
        if (previous) {
            constexpr quint16 buttons = SyntheticInput::leftButtonMask | SyntheticInput::rightButtonMask;
            // Clicks in Glimra's own windows leave the capture running.
            bool pressed =
                (now->buttons & buttons & ~previous->buttons) != 0 && !QApplication::widgetAt(QCursor::pos());
            for (size_t i = 0; !pressed && i < now->keys.size(); ++i)
                pressed = (now->keys[i] & ~previous->keys[i]) != 0;
            if (pressed) run->cancelled = true;
        }
        previous = now;
    }
    std::shared_ptr<Run> run;
    std::optional<SyntheticInput::InputState> previous;
    QTimer timer;
};

std::unique_ptr<CancelWatch> cancelWatch;
// From the region selection to the end: a second capture would scroll the same content and
// take over the first one's completion.
bool running = false;

void scheduleScroll(const std::shared_ptr<Run>& run);
void tick(const std::shared_ptr<Run>& run);

void scheduleNext(const std::shared_ptr<Run>& run) {
    scheduleScroll(run);
    QTimer::singleShot(int(std::lround(run->interval * 1000)), [run] { tick(run); });
}

void scheduleScroll(const std::shared_ptr<Run>& run) {
    QTimer::singleShot(int(std::lround(run->interval * 250)), [run] {
        const int delta = run->maxStep > 0 ? run->direction * run->notches : 0;
        ScrollCapturer::scrollStep(delta, run->centre.x(), run->centre.y());
    });
}

// The rows the content moved between two captures of the whole region, the way the capture
// scrolls it. Content that moves by whole rows is matched row for row over the whole overlap,
// so regular text is not taken to have moved by one line pitch; other content by the overlap
// search that joins the last screen.
struct Moved {
    int rows = 0;
    bool repeats = false; // several distances fit: the content repeats itself
};

Moved measuredShift(const QImage& before, const QImage& after, int direction) {
    const int h = after.height();
    const int travel = h / 2;
    if (travel < 1 || before.size() != after.size()) return {};
    if (const auto m = RowMatcher::match(before, after)) {
        // Content moving up in the region is what a downward capture scrolls to.
        const int rows = direction < 1 ? m->shift : -m->shift;
        bool repeats = false;
        for (int other : m->others)
            repeats = repeats || (direction < 1 ? other : -other) > 0;
        return {std::max(0, rows), repeats};
    }
    return {h - ScrollCapturer::overlaySegmentSearch(before, after, travel, direction), false};
}

void compositionEnding(const std::shared_ptr<Run>& run, bool heightReached) {
    std::printf("Max img height reach or canceled\n");
    Telemetry::shared().setPreset(QStringLiteral("grab:scrolling"),
                                  {{QStringLiteral("stopped"), heightReached ? QStringLiteral("maxHeight")
                                                                             : QStringLiteral("interrupted")},
                                   {QStringLiteral("segments"), run->segments}});
    const QImage image = ScrollCapturer::combine(run->shots, run->region, run->direction, run->step,
                                                 run->rectOffset, run->dpr);
    ScrollCapturer::finish(image, false);
}

void endOfContent(const std::shared_ptr<Run>& run, quint32 c) {
    if (c != run->previousChecksum && run->step > 0) {
        std::printf("Scroll stopped, will do comparison pass\n");
        Telemetry::shared().setPreset(QStringLiteral("grab:scrolling"),
                                      {{QStringLiteral("stopped"), QStringLiteral("endReached")},
                                       {QStringLiteral("segments"), run->segments}});
        ScrollCapturer::findShift(run->shots, run->lastCapture, run->step, run->rectOffset, run->dpr,
                                  run->direction, run->region);
        return;
    }
    std::printf("Scroll stopped without starting\n");
    Notifier::alert(
        QStringLiteral("Glimra wasn't able to scroll"),
        QStringLiteral("The content under the area did not move. If a program or a desktop setting "
                       "changes how the mouse wheel scrolls, try turning on \"Reverse the scroll "
                       "direction\" in Settings (Advanced tab)."));
    Telemetry::shared().setPreset(QStringLiteral("grab:scrolling"),
                                  {{QStringLiteral("stopped"), QStringLiteral("withoutStarting")},
                                   {QStringLiteral("segments"), run->segments}});
    ScrollCapturer::finish(run->shots.first(), false);
}

void tick(const std::shared_ptr<Run>& run) {
    const QImage whole = ScrollCapturer::grabRegion(run->region);
    // How far one scroll moves the content is the application's own business under X: it is
    // measured at the first scroll that moved anything and taken as the step from then on.
    if (run->step == 0 && !whole.isNull() && !run->shots.isEmpty()) {
        const Moved moved = measuredShift(run->shots.first(), whole, run->direction);
        const int d = std::max(1, int(run->dpr));
        const int step = moved.rows / d;
        if (moved.repeats) {
            Notifier::shared().warn(
                QStringLiteral("Can't take a scrolling screenshot"),
                QStringLiteral("The content under the area repeats itself, so Glimra can't "
                               "tell how far one scroll moves it."));
            ScrollCapturer::finish(QImage(), false);
            return;
        }
        if (step > run->maxStep) {
            Notifier::shared().warn(
                QStringLiteral("Can't take a scrolling screenshot"),
                QStringLiteral("One scroll moves this content by %1 pixels, more than a third "
                               "of the selected area. Select an area at least %2 pixels tall "
                               "and try again.")
                    .arg(moved.rows)
                    .arg(3 * moved.rows));
            ScrollCapturer::finish(QImage(), false);
            return;
        }
        if (step > 0) {
            run->step = step;
            run->rectOffset = (int(run->region.height()) - step) / 2;
        }
    }
    if (run->step > 0 && !whole.isNull()) {
        const int d = int(run->dpr);
        const int rows = std::min(whole.height(), (run->step + run->rectOffset) * d);
        run->shots.append(run->direction < 1 ? whole.copy(0, whole.height() - rows, whole.width(), rows)
                                             : whole.copy(0, 0, whole.width(), rows));
    }
    const quint32 c = ScrollCapturer::regionChecksum(run->region);
    run->lastCapture = whole;
    run->segments += 1;
    const qsizetype n = run->shots.size();
    const bool heightReached =
        run->region.height() * run->dpr + double(run->step) * double(n) * run->dpr >= run->heightLimit;
    if (heightReached && c != run->checksum) {
        Notifier::shared().notify(QStringLiteral("Max height reached"),
                                  QStringLiteral("You can change scrolling height limit in Settings"));
        compositionEnding(run, true);
    } else if (c == run->checksum) {
        endOfContent(run, c);
    } else if (!run->cancelled) {
        run->previousChecksum = run->checksum;
        run->checksum = c;
        scheduleNext(run);
    } else {
        compositionEnding(run, false);
    }
}

} // namespace

ScrollCapturer::Speed ScrollCapturer::speed(int index) {
    static constexpr Speed table[] = {{0.8, 100}, {0.2, 100}, {0.12, 100}, {0.1, 300}};
    // A stored speed outside the table takes the nearest end of it.
    return table[std::clamp(index, 0, 3)];
}

ScrollCapturer::Stripes ScrollCapturer::stripes(const QRectF& region, int tableStep) {
    const int step = std::min(tableStep, int(std::floor(region.height() / 3)));
    return {step, (int(region.height()) - step) / 2};
}

bool ScrollCapturer::permissionsGranted() {
    // Any X client may send synthetic input; there is no trust to ask for.
    std::printf("Permissinos are alright\n");
    return true;
}

std::optional<QRectF> ScrollCapturer::rectFromToolOutput(const QString& output,
                                                         const std::optional<QRectF>& fromFile) {
    static const QRegularExpression rectRe(QStringLiteral("\\(([0-9\\-\\. ]+\\,){3}[0-9\\-\\. ]+\\)"));
    const QStringList found = RegexUtil::matchedStrings(RegexUtil::matches(rectRe, output), output);
    if (found.isEmpty()) return fromFile;
    QString body = found.first();
    body.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    const QStringList pieces = body.split(QLatin1Char(','));
    if (pieces.size() != 4) {
        oops(kCaptureRect, QStringLiteral("screencapture returned weird data: ") + output);
        return fromFile;
    }
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = pieces.at(i).trimmed().toDouble(&ok);
        if (!ok) return fromFile;
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

std::optional<QRectF> ScrollCapturer::captureRect() {
    const std::optional<QString> dir = Capturer::tempDirectory();
    if (!dir) {
        oops(kCaptureRect, QStringLiteral("OOPS: Can't create temp folder"));
        Notifier::shared().warn(QStringLiteral("Scrolling capture failed"), TempFolder::problem());
        return std::nullopt;
    }
    const QString path =
        *dir + QLatin1Char('/') + Capturer::tempFileName(QDateTime::currentMSecsSinceEpoch());
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMRA_DEVICE_PIXEL_RATIO"), QString::number(Capturer::dpr()));
    tool.setProcessEnvironment(env);
    // The event loop keeps running while the user selects, as for the other interactive captures.
    QEventLoop loop;
    bool failedToStart = false;
    QObject::connect(&tool, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&tool, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            failedToStart = true;
            loop.quit();
        }
    });
    tool.start(Capturer::screenshotToolPath(),
               {QStringLiteral("-i"), QStringLiteral("-s"), QStringLiteral("-x"), path});
    if (!failedToStart && tool.state() != QProcess::NotRunning) loop.exec();
    if (failedToStart) {
        oops(kCaptureRect,
             QStringLiteral("Can't start the screenshot tool: ") + Capturer::screenshotToolPath());
        return std::nullopt;
    }
    const QString output = QString::fromUtf8(tool.readAll());
    const std::optional<QRectF> fromFile = Capturer::getXattrRect(path);
    if (QFileInfo::exists(path) && !QFile::remove(path))
        oops(kCaptureRect, QStringLiteral("OOPS: Can't delete temp image file"));
    // A cancelled tool writes no file; what it printed then is no selection.
    if (fromFile && fromFile->isNull() && fromFile->width() == 0) return fromFile;
    return rectFromToolOutput(output, fromFile);
}

QImage ScrollCapturer::grabRegion(const QRectF& region) {
    const double k = pointsToPixels();
    const QRect pixels =
        QRectF(region.x() * k, region.y() * k, region.width() * k, region.height() * k).toAlignedRect();
    if (pixels.isEmpty()) return {};
    return ScreenGrabber::shared().grab(pixels);
}

double ScrollCapturer::regionScale(const QRectF& region) {
    double scale = 1.0;
    for (QScreen* s : QGuiApplication::screens())
        if (QRectF(s->geometry()).intersects(region)) scale = std::max(scale, s->devicePixelRatio());
    return scale;
}

void ScrollCapturer::warpCursor(const QPointF& global) {
    SyntheticInput::shared().warpPointer(toRoot(global));
}

void ScrollCapturer::parkCursor() {
    SyntheticInput& input = SyntheticInput::shared();
    input.warpPointer(QPoint(input.rootWidth() - 2, 100));
    input.setCursorHidden(true);
}

void ScrollCapturer::scrollStep(int delta, double x, double y) {
    warpCursor(QPointF(x, y));
    // The pointer jumps to the region and away for every scroll; hidden, it doesn't flicker.
    SyntheticInput::shared().setCursorHidden(true);
    if (Settings::shared().scrollingReverseAutoscroll()) delta = -delta;
    QTimer::singleShot(10, [delta] {
        SyntheticInput::shared().scrollWheel(delta);
        QTimer::singleShot(10, [] { parkCursor(); });
    });
}

void ScrollCapturer::finish(const QImage& image, bool cursorRestored) {
    if (!cursorRestored && savedCursor) warpCursor(*savedCursor);
    SyntheticInput::shared().setCursorHidden(false);
    std::printf("Final image size: %spx\n",
                image.isNull() ? "nil" : QByteArray::number(image.height()).constData());
    std::fflush(stdout);
    cancelWatch.reset();
    running = false;
    if (completion) completion(image);
}

bool ScrollCapturer::isRunning() {
    return running;
}

void ScrollCapturer::start(int direction, std::optional<QRectF> region, Completion done) {
    if (running) {
        std::printf("NOTE: A scrolling capture is already running\n");
        Capturer::noticeTurnedAway();
        return;
    }
    // Another capture's selection is open: a second one would wait over it, and the first could
    // not end until this one did.
    if (Capturer::turnsAway()) return;
    running = true;
    if (!region) region = captureRect();
    if (!region || (region->isNull() && region->width() == 0 && region->height() == 0)) running = false;
    if (!region) {
        Notifier::shared().warn(
            QStringLiteral("Can't take a scrolling screenshot"),
            QStringLiteral("The selected area could not be read from the screenshot tool."));
        return;
    }
    if (region->isNull() && region->width() == 0 && region->height() == 0) return;

    auto run = std::make_shared<Run>();
    run->region = *region;
    run->direction = direction < 1 ? -1 : 1;
    if (const auto p = SyntheticInput::shared().pointer()) {
        const double k = pointsToPixels();
        savedCursor = QPointF(p->x() / k, p->y() / k);
    } else {
        savedCursor.reset();
    }
    parkCursor();
    run->dpr = regionScale(*region);
    Settings& settings = Settings::shared();
    const Speed pace = speed(settings.scrollingSpeed());
    run->interval = pace.interval;
    run->heightLimit = settings.scrollingMax();
    run->notches = std::max(1, pace.step / 100);
    completion = std::move(done);
    // How far a wheel click moves the content is the application's own choice under X; the
    // capture measures it at the first scroll. What the stripes need is that one scroll moves
    // the content by at most a third of the area, whatever the speed table says.
    run->maxStep = stripes(*region, int(region->height())).step;
    run->centre = region->center();
    std::printf("our step is %d\n", run->maxStep);
    Capturer::recordWindowAtPoint(run->centre.x(), run->centre.y());

    QTimer::singleShot(settleMs, [run] {
        const QImage first = grabRegion(run->region);
        if (first.isNull()) {
            running = false;
            return;
        }
        run->shots.append(first);
        cancelWatch = std::make_unique<CancelWatch>(run);
        run->previousChecksum = regionChecksum(run->region);
        run->checksum = regionChecksum(run->region);
        scheduleNext(run);
    });
}

} // namespace glimra
