// The capture road (request, engine, current screenshot, after-capture actions) and the other
// ways an image becomes the current screenshot: clipboard, files, drops.
#include "app/AppLogic.h"

#include "annotations/ObjectHandlers.h"
#include "app/StatusMenu.h"
#include "backdrop/BackdropViewController.h"
#include "canvas/CropTool.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "capture/Capturer.h"
#include "capture/ScrollCapturer.h"
#include "capture/VisionStitcher.h"
#include "capture/WindowBackgroundMode.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Str.h"
#include "core/Telemetry.h"
#include "output/ClipboardWriter.h"
#include "platform/DispatchQueue.h"
#include "platform/ImageLoader.h"
#include "platform/RoadTrace.h"
#include "platform/RowCopy.h"
#include "platform/ThreadPriority.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <utility>

namespace glimra {

double AppLogic::lastLoadTime = 0;

namespace {

bool grabInProgress = false;

QString nowSecondsText() {
    return QString::number(QDateTime::currentSecsSinceEpoch());
}

// The scale of the screen a capture came from, else of the main screen, else of the first window.
double captureScale() {
    if (QScreen* s = Capturer::captureScreen ? Capturer::captureScreen.data() : Capturer::mainScreen())
        return s->devicePixelRatio();
    const QWidgetList windows = QApplication::topLevelWidgets();
    return windows.isEmpty() ? 1.0 : windows.first()->devicePixelRatioF();
}

double mainScreenScale() {
    QScreen* s = Capturer::mainScreen();
    if (s) return s->devicePixelRatio();
    const QWidgetList windows = QApplication::topLevelWidgets();
    return windows.isEmpty() ? 1.0 : windows.first()->devicePixelRatioF();
}

QImage readImageFile(const QString& file) {
    return ImageLoader::read(file).image;
}

// Says why an image could not be opened; the name is the file's, without its folder.
void warnUnreadable(const QString& file, const QString& why) {
    Notifier::shared().warn(QStringLiteral("Can't open the image"),
                            Str::clipped(QFileInfo(file).fileName(), 80) + QStringLiteral(": ") + why);
}

// One copy of the image's pixels in blue, green, red, alpha order; a native 32-bit image is
// copied as it is, any other format is converted straight into the copy's own buffer, so even
// a 16384 x 16384 screenshot is never held twice on the way.
bool copyPixels(const QImage& image, QByteArray& pixels, QByteArray& spare, int& bytesPerRow) {
    const int w = image.width(), h = image.height();
    const qsizetype stride = qsizetype(w) * 4;
    // The last screenshot's buffer is reused when nobody else holds it: a fresh one of a
    // screen's size costs more in first-touch page faults than the copy itself.
    QByteArray out;
    if (pixels.size() == stride * h && pixels.isDetached())
        out = std::exchange(pixels, QByteArray());
    else if (spare.size() == stride * h && spare.isDetached())
        out = std::exchange(spare, QByteArray());
    else
        out.resize(stride * h);
    if (out.size() != stride * h) return false;
    const QImage::Format f = image.format();
    if (f == QImage::Format_ARGB32 || f == QImage::Format_RGB32) {
        for (int y = 0; y < h; ++y)
            copyRow(out.data() + y * stride, image.constScanLine(y), size_t(stride));
    } else {
        QImage target(reinterpret_cast<uchar*>(out.data()), w, h, stride, QImage::Format_ARGB32);
        target.fill(Qt::transparent);
        QPainter p(&target);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        QImage flat = image;
        flat.setDevicePixelRatio(1);
        p.drawImage(0, 0, flat);
    }
    pixels = std::move(out);
    bytesPerRow = int(stride);
    return true;
}

// A call posted to the main thread's event queue ahead of everything else queued there.
class CallEvent : public QEvent {
public:
    explicit CallEvent(std::function<void()> call) : QEvent(callType()), call(std::move(call)) {}
    static QEvent::Type callType() {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    std::function<void()> call;
};

class CallTarget : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* e) override {
        if (e->type() != CallEvent::callType()) return QObject::event(e);
        static_cast<CallEvent*>(e)->call();
        return true;
    }
};

void runNext(QObject* owner, std::function<void()> call) {
    static QPointer<CallTarget> target;
    if (!target) target = new CallTarget(owner);
    QCoreApplication::postEvent(target, new CallEvent(std::move(call)), Qt::HighEventPriority);
}

// Runs `grab` now, or, while another capture waits on the user, once that one is over and
// what its selection covered has had a moment to be drawn again: a capture that comes due
// meanwhile (a delayed one) is taken after it rather than lost.
void whenNoCaptureWaits(const std::function<void()>& grab, bool waited = false) {
    constexpr int recheckMs = 100, settleMs = 200;
    if (Capturer::busy() || grabInProgress) {
        QTimer::singleShot(recheckMs, &AppLogic::shared(), [grab] { whenNoCaptureWaits(grab, true); });
        return;
    }
    if (waited) {
        QTimer::singleShot(settleMs, &AppLogic::shared(), [grab] { whenNoCaptureWaits(grab); });
        return;
    }
    grab();
}

} // namespace

// ---- The capture road ----

bool AppLogic::captureInProgress() {
    return grabInProgress || Capturer::busy();
}

void AppLogic::whenNoCaptureWaits(std::function<void()> then) {
    glimra::whenNoCaptureWaits(then);
}

bool AppLogic::hasRecordingPermission(const QString& alertTitle) {
    if (Capturer::hasScreenRecordingPermission()) return true;
    showMainWindow();
    Notifier::alert(alertTitle,
                    QStringLiteral("Go to System Settings → Privacy & Security → Screen Recording, "
                                   "and check the checkbox next to the Glimra app."));
    // The event names the capture's alert whichever feature asked.
    Telemetry::shared().event(
        QStringLiteral("alert"),
        {{QStringLiteral("message"), QStringLiteral("Glimra needs permission to record the screen")}});
    return false;
}

void AppLogic::grabScreenshot(const QString& mode, const QString& method,
                              const std::optional<AfterGrab>& then) {
    // Asked to quit: a capture still queued (a handed-over link, a delayed one) is not taken.
    if (quitting) return;
    if (!hasRecordingPermission(QStringLiteral("Glimra needs permission to record the screen"))) return;
    // The interactive engines wait for the user in a nested event loop; a second request in
    // that time (a hotkey pressed twice) would start a second overlay over the first. Turned
    // away before the capture state is reset, as the running capture still needs it.
    if (grabInProgress || Capturer::busy()) {
        Capturer::sayTurnedAway();
        return;
    }
    grabInProgress = true;
    const auto done = qScopeGuard([] { grabInProgress = false; });
    // The user waits for this capture from here; an area or window they pick only once it is
    // picked.
    const bool picked = mode == QLatin1String("interactive") || mode == QLatin1String("interactive-repeat") ||
                        mode == QLatin1String("interactive-window");
    std::shared_ptr<ThreadPriority::UserWait> waiting;
    if (!picked) waiting = std::make_shared<ThreadPriority::UserWait>();

    Capturer::captureScreen = nullptr;
    Capturer::edgeTransparent = false;
    const WindowBackgroundMode background =
        windowBackgroundModeFromRawValue(Settings::shared().windowShadow())
            .value_or(WindowBackgroundMode::transparent);
    QImage image;
    if (mode == QLatin1String("window")) {
        image = Capturer::window(background);
    } else if (mode == QLatin1String("fullscreen") || mode == QLatin1String("delayed")) {
        image = Capturer::fullscreen();
    } else if (mode == QLatin1String("interactive") || mode == QLatin1String("interactive-repeat") ||
               mode == QLatin1String("interactive-window")) {
        image = Capturer::interactive(background, mode == QLatin1String("interactive-window"),
                                      mode == QLatin1String("interactive-repeat"), false);
    } else {
        Telemetry::shared().oops(QStringLiteral("grabScreenshot(mode:method:then:)"),
                                 QStringLiteral("Unrecognized capture mode: ") + mode);
        return;
    }
    if (image.isNull()) return;
    RoadTrace::mark("grab");
    if (!waiting) waiting = std::make_shared<ThreadPriority::UserWait>();
    finishGrab(mode, method, image, then);
}

void AppLogic::finishGrab(const QString& mode, const std::optional<QString>& method, const QImage& image,
                          const std::optional<AfterGrab>& then) {
    Settings& settings = Settings::shared();
    const bool interactive = mode == QLatin1String("interactive");
    if (!then && interactive && settings.afterGrabShow() &&
        settings.areaCaptureMode() == QLatin1String("none")) {
        QThread::msleep(30);
        const QPointF pointer = QCursor::pos();
        Notifier::ask(
            QStringLiteral("Show small Preview or open the Editor?"),
            QStringLiteral("We will remember your choice. You can always change it later in Settings."),
            QStringLiteral("Open Editor"), QStringLiteral("Show Preview"),
            [mode, method, image, then, pointer](int button) {
                Settings::shared().setAreaCaptureMode(button == 2 ? QStringLiteral("preview")
                                                                  : QStringLiteral("editor"));
                AppLogic& hub = AppLogic::shared();
                hub.pointerAtGrab = pointer;
                hub.finishGrab(mode, method, image, then);
                hub.pointerAtGrab.reset();
            });
        return;
    }
    const bool preview =
        interactive && settings.afterGrabShow() && settings.areaCaptureMode() == QLatin1String("preview");
    if (preview && winMain && !winMain->isFullScreen()) winMain->hide();

    QImage scaled = image;
    scaled.setDevicePixelRatio(captureScale());
    if (!loadImage(scaled, false)) return;

    screenshotDate = QDateTime::currentDateTime();
    metadata.insert(QStringLiteral("mode"), mode);
    const bool windowMode =
        interactive || mode == QLatin1String("interactive-window") || mode == QLatin1String("window");
    if (windowMode && Capturer::edgeTransparent)
        metadata.insert(QStringLiteral("backdropApplied"), QStringLiteral("true"));
    metadata.insert(QStringLiteral("app"), Capturer::windowOwner);
    metadata.insert(QStringLiteral("window"), Capturer::windowTitle);

    const QString type = QStringLiteral("grab:") + mode;
    if (mode == QLatin1String("fullscreen"))
        Telemetry::shared().setPreset(type, {{QStringLiteral("cursor"), settings.captureCursor()}});
    EventRecord data{{QStringLiteral("width"), image.width()}, {QStringLiteral("height"), image.height()}};
    if (method) data.insert(QStringLiteral("method"), *method);
    Telemetry::shared().event(type, data);

    if (then) {
        performAfterGrab(*then, method.value_or(QString()));
        return;
    }
    AfterGrab chosen;
    chosen.copy = settings.afterGrabCopy();
    chosen.save = settings.afterGrabSave();
    chosen.thumbnail = preview;
    chosen.edit = settings.afterGrabShow() && !chosen.thumbnail;
    performAfterGrab(chosen, QStringLiteral("auto"));
}

void AppLogic::performAfterGrab(const AfterGrab& then, const QString& method) {
    if (!imgSource) return;
    const QImage image = *imgSource;
    const EventRecord withMethod{{QStringLiteral("method"), method}};
    if (then.copy) {
        Telemetry::shared().setPreset(QStringLiteral("copyImage"), withMethod);
        if (copyImageHook) copyImageHook(false, true);
    }
    if (then.save) {
        Telemetry::shared().setPreset(QStringLiteral("saveImage"), withMethod);
        // Runs once this operation has returned, ahead of the repaints and layouts it caused:
        // the save's event goes to the front of the queue. The encoding runs off the main
        // thread, so no pause is needed to keep the window responsive. The save's own wait for
        // the user starts before this one ends: the background stays aside in between.
        runNext(this, [this, waiting = std::make_shared<ThreadPriority::UserWait>()] {
            if (saveImageHook) saveImageHook(true, true);
        });
    }
    if (then.pin) {
        QScreen* main = Capturer::mainScreen();
        const QPointF mid = main ? QRectF(main->geometry()).center() : QPointF(800, 500);
        pinImage(image, mid.x(), mid.y());
    }
    if (then.thumbnail) {
        QRectF rect;
        const QPointF p = pointerAtGrab.value_or(QPointF(QCursor::pos()));
        if (Capturer::lastArea)
            rect = *Capturer::lastArea;
        else
            rect = QRectF(p.x() - image.width(), p.y() - image.height(), image.width(), image.height());
        showPreview(image, rect, pointerAtGrab);
    } else if (!then.edit) {
        StatusMenu::shared().flashSuccess();
    } else {
        showMainWindow();
    }
    RoadTrace::mark("after");
}

std::function<void()> AppLogic::delayedGrabClosure(const QString& method,
                                                   const std::optional<AfterGrab>& then) {
    return [method, then] {
        whenNoCaptureWaits([method, then] {
            AppLogic::shared().grabScreenshot(QStringLiteral("delayed"), method, then);
        });
    };
}

void AppLogic::grabDelayed(double seconds, const QString& method, const std::optional<AfterGrab>& then) {
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, maxDelaySeconds) : 3.0;
    QTimer::singleShot(int(std::lround(bounded * 1000)), this, delayedGrabClosure(method, then));
}

void AppLogic::warnMissing(const QString& feature) {
    Notifier::shared().warn(QStringLiteral("Not available in this version"),
                            feature + QStringLiteral(" is not part of this Glimra build yet."));
}

void AppLogic::grabScrolling(int direction, const QString& method, const std::optional<AfterGrab>& then) {
    Capturer::captureScreen = nullptr;
    if (!ScrollCapturer::permissionsGranted()) return;
    Telemetry::shared().setPreset(QStringLiteral("grab:scrolling"), {{QStringLiteral("method"), method}});
    if (!Settings::shared().everScrollingCapture()) {
        Notifier::alert(
            QStringLiteral("Scrolling Capture"),
            QStringLiteral("Select the area and let Glimra scroll automatically for you. Don't touch "
                           "your mouse or press any keys until it stops. If you want to interrupt "
                           "scrolling, press Escape."),
            [this, direction, method] {
                Settings::shared().setEverScrollingCapture(true);
                QTimer::singleShot(
                    500, this, [this, direction, method] { grabScrolling(direction, method, std::nullopt); });
            });
        return;
    }
    ScrollCapturer::start(direction, std::nullopt, [this, then](const QImage& image) {
        if (image.isNull()) {
            Telemetry::shared().oops(QStringLiteral("grabScrolling(direction:method:then:)"),
                                     QStringLiteral("Failed to get screenshot image"));
            return;
        }
        finishGrab(QStringLiteral("scrolling"), std::nullopt, image, then);
    });
}

void AppLogic::grabScrollingManual(const QString& method, const std::optional<AfterGrab>& then) {
    if (winMain && winMain->isVisible()) winMain->hide();
    VisionStitcher& stitcher = VisionStitcher::shared();
    const auto completion = [this, method, then](const QImage& image) {
        if (image.isNull()) {
            Telemetry::shared().oops(QStringLiteral("grabScrollingManual(method:then:)"),
                                     QStringLiteral("Failed to get screenshot image"));
            return;
        }
        finishGrab(QStringLiteral("scrolling"), method, image, then);
    };
    stitcher.callback = [completion](const QImage& image) {
        VisionStitcher::shared().manualCaptureCompletionClosure(image, completion);
    };
    openRegionSelector([](const QRectF& region) { VisionStitcher::shared().regionSelected(region); });
}

void AppLogic::appendCapture() {
    if (!imgSource) {
        Notifier::shared().warn(QStringLiteral("No Screenshot"),
                                QStringLiteral("Take a screenshot before adding a capture to it"));
        return;
    }
    if (grabInProgress) return;
    grabInProgress = true;
    const auto done = qScopeGuard([] { grabInProgress = false; });
    const WindowBackgroundMode background =
        windowBackgroundModeFromRawValue(Settings::shared().windowShadow())
            .value_or(WindowBackgroundMode::wallpaper);
    hideMainWindow();
    const QImage image = Capturer::interactive(background, false, false, false);
    if (!image.isNull()) addImageObject(image);
    showMainWindow();
}

// ---- Image intake ----

void AppLogic::preparePixelBuffer(QSize imagePixels) {
    if (imagePixels.isEmpty()) return;
    const qsizetype size = qsizetype(imagePixels.width()) * imagePixels.height() * 4;
    {
        std::scoped_lock guard(lockImageData);
        if (pixelsSpare.size() == size) return;
    }
    QByteArray buffer(size, '\0'); // filled here, so its pages exist before a capture needs them
    std::scoped_lock guard(lockImageData);
    pixelsSpare = std::move(buffer);
}

bool AppLogic::loadImage(const QImage& picture, bool soft, bool keepHistory) {
    const QString where = QStringLiteral("loadImage(imgSource:soft:)");
    // Held only while the pixel copy is written: sizing the window lays out the canvas, and
    // with a backdrop on that reads the pixel copy under this same lock.
    std::unique_lock guard(lockImageData);
    if (picture.isNull() || picture.width() < 1 || picture.height() < 1) {
        Telemetry::shared().oops(where, QStringLiteral("Invalid screenshot was taken"));
        return false;
    }
    if (!winMain) {
        Telemetry::shared().oops(where, QStringLiteral(".winMain is nil"));
        return false;
    }
    // The image carries the scale of the screen it came from; from here on `Framer.dpr` alone
    // holds it and the screenshot is plain pixels. Left on the image, every painter that draws
    // it at a point (the canvas, the compiled image) would shrink it by the ratio once more.
    Framer::shared().setDpr(picture.devicePixelRatio() > 0 ? picture.devicePixelRatio() : 1.0);
    QImage image = picture;
    image.setDevicePixelRatio(1);
    // A file still being read in the background was asked for before this image: it is not
    // shown over it, and what was dropped on the screenshot before is not added to this one.
    ++openTickets;
    if (!soft) shownTicket = openTickets;
    // The old screenshot's memory goes back from a background queue: unmapping a tall image's
    // hundreds of megabytes took the main thread tens of milliseconds.
    auto retired = std::make_shared<std::vector<QImage>>();
    if (imgSource) retired->push_back(*imgSource);
    if (imgPrecompiled) retired->push_back(*imgPrecompiled);
    auto retiredPixels = std::make_shared<QByteArray>();
    if (pixels.size() != qsizetype(image.width()) * 4 * image.height())
        *retiredPixels = std::exchange(pixels, QByteArray());
    imgSource = image;
    imgPrecompiled = image;
    // A copy made in the background for this image (only ever set around its load) is taken
    // as it is.
    const qsizetype stride = qsizetype(image.width()) * 4;
    if (!preparedPixels.isEmpty() && preparedPixels.size() == stride * image.height()) {
        pixels = std::exchange(preparedPixels, QByteArray());
        bytesPerRow = int(stride);
    } else if (!copyPixels(image, pixels, pixelsSpare, bytesPerRow)) {
        preparedPixels.clear();
        Telemetry::shared().oops(where, QStringLiteral("Can't get pixelData"));
        return false;
    }
    RoadTrace::mark("copy");
    const QImage::Format f = image.format();
    if (f == QImage::Format_RGBA8888 || f == QImage::Format_RGBX8888 ||
        f == QImage::Format_RGBA8888_Premultiplied)
        Telemetry::shared().oops(where, QStringLiteral("Image byte order is not Little Endian"));
    guard.unlock();
    lastLoadTime = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (!soft) sizeMainWindowToImage();
    // The editor's part: objects removed, image shown, zoom fitted, a fresh undo history.
    const bool shown = !loadImageHook || loadImageHook(image, soft, keepHistory);
    // The canvas has let go of the old image by now.
    DispatchQueue::global(DispatchQueue::QoS::Background)
        .async([retired = std::move(retired), retiredPixels = std::move(retiredPixels)]() mutable {
            retired.reset();
            retiredPixels.reset();
        });
    if (!shown) return false;
    // The title bar follows the new image at once, not at the next pointer move: no selection,
    // the crop tool chosen, the new size and zoom in the info boxes.
    CropTool::shared().setSelection(std::nullopt);
    selectionStatusChanged(QStringLiteral("default"));
    selectCropTool();
    updateStatusBar();
    if (!soft) {
        openedURL.clear();
        metadata = {{QStringLiteral("timestamp"), nowSecondsText()}};
        std::fprintf(stderr, "NOTE: screenshot %dx%d\n", image.width(), image.height());
    }
    RoadTrace::mark("loaded");
    return true;
}

void AppLogic::fitZoom(bool fullLoad) {
    Framer& f = Framer::shared();
    if (fullLoad) f.minzoom = 1.0 / 32;
    const Rect c = f.fullCanvasRect();
    f.zoomToRect(false, c.x1, c.y1, c.width, c.height);
    f.setZoom(std::min(f.zoom.get(), 1.0));
    if (fullLoad) {
        if (Settings::shared().preferLargeWindow() && f.zoom.get() == 0.5 && 0.8 * c.width <= f.area.width &&
            0.8 * c.height <= f.area.height)
            f.setZoom(0.8);
        f.minzoom = f.zoom.get();
    }
    const Rect e = f.getEffectiveArea();
    f.zoomAbout(c.midX(), c.midY(), e.width / 2, e.height / 2);
}

void AppLogic::loadFromClipboard(const QString& method) {
    const QString where = QStringLiteral("loadFromClipboard(method:)");
    const QString header = QStringLiteral("Can't load image from the clipboard");
    // The clipboard is read here, where it lives; a large image is decoded in the background.
    ImageLoader::ClipboardImage taken = ImageLoader::takeClipboard(QGuiApplication::clipboard()->mimeData());
    if (taken.bytes.isEmpty() && taken.image.isNull()) {
        // An image that is there but cannot be read, or is too large, gets its own reason.
        if (!taken.error.isEmpty())
            Notifier::shared().warn(header, taken.error);
        else
            Notifier::shared().notify(
                header, QStringLiteral("Make sure your clipboard contains an image and try again"));
        Telemetry::shared().oops(where, QStringLiteral("Failed to load image from the clipboard"));
        return;
    }
    readInBackground(
        Intake::Screenshot, [taken = std::move(taken)] { return ImageLoader::decode(taken); },
        [this, method, where, header](const ImageLoader::Result& read, QSize) {
            if (read.image.isNull()) {
                Notifier::shared().warn(header, read.error);
                Telemetry::shared().oops(where, QStringLiteral("Failed to load image from the clipboard"));
                return;
            }
            QImage image = read.image;
            image.setDevicePixelRatio(mainScreenScale());
            if (loadImage(image, false)) metadata.insert(QStringLiteral("mode"), QStringLiteral("clipboard"));
            Telemetry::shared().event(QStringLiteral("loadClipboard"), {{QStringLiteral("method"), method}});
            showMainWindow();
        });
}

bool AppLogic::openImage(const QString& file) {
    ImageLoader::Result read = ImageLoader::read(file);
    const QSize size = read.image.size();
    read.image = imgNS2CG(read.image);
    return openReadImage(file, read, size);
}

void AppLogic::openImageInBackground(const QString& file, std::function<void(bool)> done) {
    // A file the reader refuses from its header (too large, not an image) says why at once, even
    // when another image handed over with it overtakes it before its turn.
    if (const QString why = ImageLoader::check(file); !why.isEmpty()) {
        openReadImage(file, {{}, why}, {});
        if (done) done(false);
        return;
    }
    readInBackground(
        Intake::Screenshot, [file] { return ImageLoader::read(file); },
        [this, file, done = std::move(done)](const ImageLoader::Result& read, QSize size) {
            const bool ok = openReadImage(file, read, size);
            if (done) done(ok);
        });
}

namespace {

// Images handed over, dropped or pasted are read one at a time, the next only once the last
// one's memory is given back: side by side, each within the pixel budget alone, several would
// take many times the memory of one. The reads share one worker, so what a decode keeps on its
// thread is kept once, not once for every helper thread that ever read an image.
struct IntakeLine {
    std::deque<std::function<void()>> waiting;
    bool busy = false;
};

IntakeLine& intakeLine() {
    static IntakeLine line;
    return line;
}

DispatchQueue& intakeQueue() {
    static DispatchQueue queue(QStringLiteral("QueueImageIntake"));
    return queue;
}

void startNextIntake() {
    IntakeLine& line = intakeLine();
    if (line.busy || line.waiting.empty()) return;
    line.busy = true;
    std::function<void()> next = std::move(line.waiting.front());
    line.waiting.pop_front();
    next();
}

void finishIntake() {
    intakeLine().busy = false;
    startNextIntake();
}

} // namespace

void AppLogic::readInBackground(Intake intake, std::function<ImageLoader::Result()> read,
                                std::function<void(const ImageLoader::Result& read, QSize size)> use) {
    // Decoding and converting a tall image takes the better part of a second: the window goes
    // on answering meanwhile. Only the latest request is shown.
    const int ticket = ++openTickets;
    auto outOfDate = [this, intake, ticket] {
        return intake == Intake::Screenshot ? ticket != openTickets : shownTicket >= ticket;
    };
    intakeLine().waiting.push_back(
        [this, intake, outOfDate, read = std::move(read), use = std::move(use)]() mutable {
            // Overtaken while it waited: its result would not be used.
            if (outOfDate()) {
                finishIntake();
                return;
            }
            intakeQueue().async(
                [this, intake, outOfDate, read = std::move(read), use = std::move(use)]() mutable {
                    auto result = std::make_shared<ImageLoader::Result>(read());
                    read = nullptr;
                    const QSize size = result->image.size();
                    auto copy = std::make_shared<QByteArray>();
                    if (intake == Intake::Screenshot) {
                        result->image = imgNS2CG(result->image);
                        // The editor's pixel copy too: for a tall image it costs a quarter of a second.
                        QByteArray noSpare;
                        int stride = 0;
                        if (!result->image.isNull()) copyPixels(result->image, *copy, noSpare, stride);
                    } else if (!result->image.isNull()) {
                        result->image = result->image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                    }
                    DispatchQueue::main().async(
                        [this, outOfDate, result, copy, size, use = std::move(use)]() mutable {
                            if (!outOfDate()) {
                                preparedPixels = std::move(*copy);
                                use(*result, size);
                                preparedPixels.clear();
                            }
                            use = nullptr;
                            // What the editor did not take goes back from the background: unmapping a
                            // tall image's memory takes the main thread tens of milliseconds. The next
                            // read starts once it is back.
                            DispatchQueue::global(DispatchQueue::QoS::Background)
                                .async([result = std::move(result), copy = std::move(copy)]() mutable {
                                    result.reset();
                                    copy.reset();
                                    DispatchQueue::main().async([] { finishIntake(); });
                                });
                        });
                });
        });
    startNextIntake();
}

bool AppLogic::openReadImage(const QString& file, const ImageLoader::Result& read, QSize size) {
    if (read.image.isNull()) {
        Telemetry::shared().oops(QStringLiteral("openImage(file:)"),
                                 QStringLiteral("Failed to open image file"));
        warnUnreadable(file, read.error);
        return false;
    }
    QImage scaled = read.image;
    scaled.setDevicePixelRatio(mainScreenScale());
    if (!loadImage(scaled, false)) return false;
    Telemetry::shared().event(QStringLiteral("openImage"), {{QStringLiteral("width"), size.width()},
                                                            {QStringLiteral("height"), size.height()}});
    metadata.insert(QStringLiteral("mode"), QStringLiteral("file"));
    openedURL = file;
    return true;
}

bool AppLogic::droppedImageAt(const QString& file, double x, double y) {
    Framer& f = Framer::shared();
    const double d = f.dpr.get();
    const QPointF p = f.viewToImage(x * d - 1, y * d);
    auto inside = [&p](const Rect& r) {
        const double x1 = std::min(r.x1, r.x1 + r.width), x2 = std::max(r.x1, r.x1 + r.width);
        const double y1 = std::min(r.y1, r.y1 + r.height), y2 = std::max(r.y1, r.y1 + r.height);
        return p.x() > x1 && p.x() < x2 && p.y() > y1 && p.y() < y2;
    };
    const bool haveImage = imgSource.has_value();
    // Without a backdrop the expanded image and the full canvas are the image itself.
    const Rect canvas = f.fullCanvasRect();
    // Whether the file gives an image is told from its header here; it is decoded in the
    // background, and a file that fails there says why then.
    const QString where = QStringLiteral("droppedImageAt(file:x:y:)");
    auto refused = [&](const QString& function, const QString& why) {
        Telemetry::shared().oops(function, QStringLiteral("Failed to open image file"));
        warnUnreadable(file, why);
        return false;
    };
    if (haveImage && inside(EditorLayers::expandedImageRect(f))) {
        if (const QString why = ImageLoader::check(file); !why.isEmpty()) return refused(where, why);
        readInBackground(
            Intake::Addition, [file] { return ImageLoader::read(file); },
            [this, file, where](const ImageLoader::Result& read, QSize) {
                if (read.image.isNull()) {
                    Telemetry::shared().oops(where, QStringLiteral("Failed to open image file"));
                    warnUnreadable(file, read.error);
                    return;
                }
                if (imgSource) addImageObject(read.image);
            });
        return true;
    }
    if (haveImage && inside(canvas) && !inside(f.source) && backdropDropHook) {
        const QString backdropWhere = QStringLiteral("loadNewFile(file:method:)");
        if (const QString why = ImageLoader::check(file); !why.isEmpty()) return refused(backdropWhere, why);
        timerStart(QStringLiteral("Load Custom File"));
        // The panel keeps the picture as JPEG files: for a tall one their writing takes longer
        // than its decoding, and is done in the background as well.
        auto prepared = std::make_shared<PreparedBackdrop>();
        readInBackground(
            Intake::Addition,
            [file, prepared] {
                ImageLoader::Result read = ImageLoader::read(file);
                read.image = imgNS2CG(read.image);
                if (!read.image.isNull()) *prepared = BackdropViewController::prepareCustomImage(read.image);
                return read;
            },
            [this, file, prepared, backdropWhere](const ImageLoader::Result& read, QSize) {
                if (read.image.isNull()) {
                    Telemetry::shared().oops(backdropWhere, QStringLiteral("Failed to open image file"));
                    warnUnreadable(file, read.error);
                    return;
                }
                // The panel may have gone with its editor meanwhile.
                if (imgSource && backdropDropHook)
                    backdropDropHook(read.image, *prepared, QStringLiteral("drop"));
            });
        return true;
    }
    // Anywhere else (and while backdrops are not in this build) the file opens as the new
    // screenshot.
    if (const QString why = ImageLoader::check(file); !why.isEmpty())
        return refused(QStringLiteral("openImage(file:)"), why);
    openImageInBackground(file, [this](bool ok) {
        if (ok) showMainWindow();
    });
    return true;
}

void AppLogic::addImageObject(const QImage& image) {
    if (image.isNull()) return;
    ObjectHandlers& oh = ObjectHandlers::shared();
    const Rect before = oh.getImagesBoundingRect();
    oh.deactivate();
    ProtoObject* o = oh.createObject(QStringLiteral("ObjImage"));
    if (!o) return;
    oh.active = int(oh.objects.size()) - 1;
    o->setImage(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    o->size = 0;
    const Framer& f = Framer::shared();
    const double w = o->rect.width, h = o->rect.height, d = f.dpr.get();
    // Side by side with the screenshot and earlier overlays, top-aligned, when the canvas can
    // grow to hold it; otherwise it stays where it was placed, in view over the screenshot:
    // beside the image it would be cut off, on screen and in the saved picture.
    const bool canvasGrows = oh.hub.updateCanvasPaddings && Settings::shared().expandableCanvas();
    if (canvasGrows) {
        o->rect.x1 = std::min(before.maxX() + 20 * d, f.source.maxX() + 1920 * d - w - 20 * d);
        o->rect.y1 = before.maxY() - h;
    }
    Telemetry::shared().event(QStringLiteral("draw"),
                              {{QStringLiteral("object"), oh.getActiveType()},
                               {QStringLiteral("width"), w},
                               {QStringLiteral("height"), h},
                               {QStringLiteral("method"), QStringLiteral("capture")}});
    if (oh.hub.updateCanvasPaddings) oh.hub.updateCanvasPaddings();
    if (canvasGrows) Framer::fitToCanvas(false);
    EditorLayers& layers = EditorLayers::shared();
    layers.pendingRedraw = 1;
    layers.redraw(false);
    layers.pendingRedraw = 0;
}

void AppLogic::copyImageFile(const QString& file, std::function<void(bool)> done) {
    const auto failed = [&](const QString& why) {
        Notifier::shared().warn(QStringLiteral("Can't copy image"), why);
        if (done) done(false);
    };
    // An image past the editor's budget is not decoded: its file, PNG or JPEG as the clipboard
    // carries them, goes there as it is.
    QImageReader reader(file);
    if (const QString tooLarge = ImageLoader::refusal(reader.size()); !tooLarge.isEmpty()) {
        const QByteArray format = reader.format();
        if (format == "png" || format == "jpeg")
            ClipboardWriter::copyFile(file, QStringLiteral("image/") + QString::fromLatin1(format),
                                      std::move(done));
        else
            failed(tooLarge);
        return;
    }
    const QImage image = readImageFile(file);
    if (image.isNull()) {
        failed(QStringLiteral("Something went wrong. Is the image file okay?"));
        return;
    }
    ClipboardWriter::copyToClipboard(image, 1.0, std::move(done));
}

QString AppLogic::chooseImageFile() {
    if (openImagePanelHook) return openImagePanelHook();
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    QFileDialog dialog(winMain, QStringLiteral("Open Image"),
                       QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                       QStringLiteral("Images (%1)").arg(patterns.join(QLatin1Char(' '))));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return dialog.selectedFiles().first();
    return {};
}

void AppLogic::showOpenImageDialog() {
    // A dialog like the app's others: after the one before it is answered, never over a selection.
    Notifier::queueDialog([this] {
        const QString file = chooseImageFile();
        if (file.isEmpty()) return;
        Telemetry::shared().setPreset(QStringLiteral("openImage"),
                                      {{QStringLiteral("method"), QStringLiteral("OpenFileDialog")}});
        openImageInBackground(file, [this](bool ok) {
            if (ok) showMainWindow();
        });
    });
}

} // namespace glimra
