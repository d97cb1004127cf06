/*
 * Takes screenshots of a region, a window or a whole screen and gives window shots their
 * background. The interactive path runs an external tool inside a nested event loop, learns the
 * area and window from its printed text or from an attribute of the file, then loads the file; the
 * other paths grab pixels directly. All of them turn a request away while a selection or scrolling
 * capture is open. Static fields carry the last area, the window's names and its screen from one
 * step to the next and outlive the call. Areas and window lookups use points; grabbing uses
 * pixels.
 */
#include "capture/Capturer.h"

#include "capture/RegexUtil.h"
#include "capture/RegionSelector.h"
#include "capture/ScrollCapturer.h"
#include "capture/VisionStitcher.h"
#include "core/Settings.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/PropertyList.h"
#include "platform/ScreenGrabber.h"
#include "platform/TempFolder.h"
#include "platform/WindowList.h"
#include "platform/Xattr.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace glimra {

// In points, as the tool prints it and as "-R" takes it back. It stays empty until a capture has
// reported an area, and interactive() checks for that before repeating one.
std::optional<QRectF> Capturer::lastArea;
QString Capturer::windowOwner;
QString Capturer::windowTitle;
// A QPointer turns null by itself when the screen is unplugged, so addWallpaper() can test it long
// after the capture.
QPointer<QScreen> Capturer::captureScreen;
// Whether the last shot had see-through edges before a wallpaper or colour was put behind it; the
// finished image can no longer tell.
bool Capturer::edgeTransparent = false;
std::function<void(const QString&, const QString&)> Capturer::notifyHook;
QString Capturer::toolPath;

namespace {

// The function name under which interactive() and its delayed file removal report to telemetry.
const QString kInteractive =
    QStringLiteral("interactive(mode:windowOnly:repeatArea:dontRememberArea:asyncMode:)");

void notify(const QString& title, const QString& message) {
    if (Capturer::notifyHook)
        Capturer::notifyHook(title, message);
    else
        qInfo().noquote() << "NOTE:" << title << "-" << message;
}

void oops(const QString& function, const QString& message) {
    Telemetry::shared().oops(function, message);
}

QColor solidColor() {
    const QString hex =
        Settings::shared().getString(QStringLiteral("windowSolidColor"), QStringLiteral("#404448"));
    // QColor also accepts names such as "red", so the '#' is checked separately; anything but a
    // valid hex colour falls back to the default.
    QColor c = QColor::fromString(hex);
    if (!c.isValid() || !hex.startsWith(QLatin1Char('#'))) c = QColor::fromString(QStringLiteral("#404448"));
    // A value such as "#80404448" carries its own alpha. The backdrop has to cover fully, so that
    // alpha is overridden.
    c.setAlphaF(1.0);
    return c;
}

// A view of the image whose fourth byte of each pixel is its alpha.
QImage alphaLayout(const QImage& img) {
    // These three formats hold a pixel as a 32-bit word with the alpha on top, which is byte 3 on
    // a little-endian machine. RGB32 keeps 0xff there and so reads as opaque. Returning the image
    // itself shares its pixels instead of copying them.
    switch (img.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32:
        return img;
    default:
        return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
}

// Expects an image that went through alphaLayout() and a point inside it; neither is checked here.
int alphaAt(const QImage& img, int x, int y) {
    return img.constScanLine(y)[4 * x + 3];
}

// Keeps fractions, so a caller that needs whole points has to choose the rounding.
QRectF toPoints(const QRect& pixels, double ratio) {
    return QRectF(pixels.x() / ratio, pixels.y() / ratio, pixels.width() / ratio, pixels.height() / ratio);
}

QRect toPixels(const QRectF& points, double ratio) {
    return QRectF(points.x() * ratio, points.y() * ratio, points.width() * ratio, points.height() * ratio)
        .toAlignedRect();
}

// Draws `img` over a filled canvas, shifted down by half the difference of its bottom and
// top shadows, so a window with a deeper shadow below ends up centred.
QImage composeOver(const QImage& canvasFill, const QColor* fill, const QImage& img, QImage::Format format) {
    QImage canvas(img.size(), format);
    // An allocation that failed gives a null image, which both callers report before returning
    // their input.
    if (canvas.isNull()) return {};
    QPainter p(&canvas);
    if (fill)
        p.fillRect(canvas.rect(), *fill);
    else
        p.drawImage(QRectF(canvas.rect()), canvasFill);
    // With 10 shadow pixels above and 30 below, d is 10, leaving 20 on each side of the window.
    // The canvas keeps the size of the image, so the lowest d rows of the shadow fall off its end.
    const Capturer::Paddings pad = Capturer::shadowPaddings(img);
    const int d = (pad.bottom - pad.top) / 2;
    p.drawImage(QPointF(0, d), img);
    // The painter has to let go of the canvas before it is returned.
    p.end();
    return canvas;
}

// The QImage::Format that imgNS2CG() converts to, or -1 for its default. Atomic, so it can be set
// and read from different threads.
std::atomic<int> precompiledFormat{-1};

// From the start of the selection tool to the image in hand.
bool selecting = false;

// The picture a desktop setter or desktop environment was told to show: feh, nitrogen, GNOME.
QString configuredWallpaperFile() {
    // The sources are tried in turn, and each path must name an existing file, so a stale setting
    // passes the search on to the next source.
    const QString home = QDir::homePath();
    QFile feh(home + QStringLiteral("/.fehbg"));
    if (feh.open(QIODevice::ReadOnly)) {
        // The paths in this script stand in single quotes; of several quoted strings the last one
        // is taken.
        static const QRegularExpression quoted(QStringLiteral("'([^']+)'"));
        QString last;
        for (const auto& m : RegexUtil::matches(quoted, QString::fromUtf8(feh.readAll())))
            last = m.captured(1);
        if (!last.isEmpty() && QFileInfo(last).isFile()) return last;
    }
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QFile nitrogen(config + QStringLiteral("/nitrogen/bg-saved.cfg"));
    if (nitrogen.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : nitrogen.readAll().split('\n')) {
            const QString file = QString::fromUtf8(line.trimmed());
            // The first "file=" line whose picture still exists wins; 5 is the length of that
            // prefix.
            if (file.startsWith(QLatin1String("file=")) && QFileInfo(file.mid(5)).isFile())
                return file.mid(5);
        }
    }
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (!gsettings.isEmpty()) {
        QProcess p;
        p.start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.background"),
                            QStringLiteral("picture-uri")});
        // Limits how long a hanging gsettings can hold up the capture. After a timeout nothing is
        // read, and the destructor of QProcess kills the process.
        if (p.waitForFinished(2000)) {
            QString uri = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
            if (uri.size() >= 2 && uri.startsWith(QLatin1Char('\'')) && uri.endsWith(QLatin1Char('\'')))
                uri = uri.mid(1, uri.size() - 2);
            const QString file = QUrl(uri).isLocalFile() ? QUrl(uri).toLocalFile() : uri;
            if (QFileInfo(file).isFile()) return file;
        }
    }
    return {};
}

} // namespace

// ---- Interactive capture ----------------------------------------------------------------

std::optional<QString> Capturer::tempDirectory() {
    return TempFolder::ensure();
}

// The time in base 36 keeps names short and different for each millisecond: 1576800046655 leaves
// 46655, which gives SCR-zzz.png.
QString Capturer::tempFileName(qint64 msSince1970) {
    return QStringLiteral("SCR-") + QString::number(msSince1970 - 1576800000000LL, 36).toLower() +
           QStringLiteral(".png");
}

// A path set in toolPath takes precedence over the tool that lies beside the application.
QString Capturer::screenshotToolPath() {
    if (!toolPath.isEmpty()) return toolPath;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/glimra-screencapture");
}

QStringList Capturer::toolArguments(WindowBackgroundMode mode, bool windowOnly,
                                    const std::optional<QRectF>& repeatArea, const QString& path) {
    // A repeated area needs no selection, so the mode and windowOnly play no part in the
    // arguments. Fractions are cut off: an x of 10.9 is passed as 10.
    if (repeatArea) {
        const QRectF& a = *repeatArea;
        const QString rect = QStringLiteral("-R%1,%2,%3,%4")
                                 .arg(qint64(a.x()))
                                 .arg(qint64(a.y()))
                                 .arg(qint64(a.width()))
                                 .arg(qint64(a.height()));
        return {QStringLiteral("-x"), rect, path};
    }
    QStringList args{QStringLiteral("-x"), windowOnly ? QStringLiteral("-w") : QStringLiteral("-i"), path};
    // Only the trimmed mode asks the tool for "-o"; applyBackground() still runs trimShadow() on
    // the result.
    if (mode == WindowBackgroundMode::trimmed) args.append(QStringLiteral("-o"));
    return args;
}

// Called for each piece of output as it arrives. Returns true when the piece held a usable
// rectangle, even one that was not to be remembered, so the caller knows whether the file's
// attribute is still needed.
bool Capturer::readToolOutput(const QByteArray& chunk, bool dontRememberArea) {
    const QString text = QString::fromUtf8(chunk);
    // Decoding replaces invalid bytes, so text that does not encode back to the same bytes was not
    // valid UTF-8.
    if (text.toUtf8() != chunk) return false; // not UTF-8: ignored
    bool sawArea = false;
    // Four groups of digits, dots, minus signs and spaces between parentheses. The pattern also
    // lets through groups such as "1-2", which the conversion to numbers below rejects.
    static const QRegularExpression rectRe(QStringLiteral("\\(([0-9\\-\\. ]+\\,){3}[0-9\\-\\. ]+\\)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QStringList rects = RegexUtil::matchedStrings(RegexUtil::matches(rectRe, text), text);
    if (!rects.isEmpty()) {
        QString body = rects.first();
        body.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
        const QStringList pieces = body.split(QLatin1Char(','));
        double v[4];
        // The flag also ends the loop at the first piece that is no number, so v is read only when
        // all four values were set.
        bool allNumbers = pieces.size() == 4;
        for (int i = 0; allNumbers && i < 4; ++i)
            v[i] = pieces.at(i).trimmed().toDouble(&allNumbers);
        if (allNumbers) {
            // For "(10, 20, 300, 200)" the area becomes 300 by 200 at 10, 20, and the window is
            // looked up at its centre, 160, 120.
            if (!dontRememberArea) lastArea = QRectF(v[0], v[1], v[2], v[3]);
            recordWindowAtPoint(v[0] + v[2] / 2, v[1] + v[3] / 2);
            sawArea = true;
        }
    }
    // Searched after the rectangle on purpose: a window number names the window exactly and
    // overrides the guess made from the centre point. The number is hexadecimal, so "capture
    // window 0x3a" means window 58.
    static const QRegularExpression windowRe(QStringLiteral("capture window.+0x([0-9a-f]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const auto windows = RegexUtil::matches(windowRe, text);
    if (!windows.isEmpty()) {
        const auto groups = RegexUtil::captureGroups(windows.first(), text);
        if (groups.size() > 1 && groups.at(1)) {
            bool ok = false;
            const qint64 number = groups.at(1)->toLongLong(&ok, 16);
            if (ok) recordWindowInfo(number);
        }
    }
    return sawArea;
}

// True while any capture that needs the user or takes time is open. The capture methods ask this
// through turnsAway(), and noticeTurnedAway() asks it again until the answer is no.
bool Capturer::busy() {
    // The manual scrolling capture: its selector, then its frame while the user scrolls.
    const bool manualScrolling = activeRegionSelector || VisionStitcher::shared().capturing;
    return selecting || ScrollCapturer::isRunning() || manualScrolling;
}

void Capturer::sayTurnedAway() {
    qInfo().noquote() << "NOTE: An interactive capture is already running";
    noticeTurnedAway();
}

void Capturer::noticeTurnedAway() {
    // Told once the open capture is over: a notice on the screen before that could end up in a
    // window the user picks or in the stripes a scrolling capture takes. Requests turned away
    // meanwhile share the one notice.
    static bool pending = false;
    // A notice is already waiting and will cover this request too.
    if (pending) return;
    pending = true;
    // Static, so that the function can name itself when it sets the next timer, and so that it
    // outlives this call.
    static const std::function<void()> tell = [] {
        if (busy()) {
            QTimer::singleShot(turnedAwayRecheckMs, QCoreApplication::instance(), tell);
            return;
        }
        // Cleared before notifying, so a request turned away from then on gets a notice of its
        // own.
        pending = false;
        notify(QStringLiteral("A capture was turned away"),
               QStringLiteral("Another capture was already running, and only one runs at a time. Try "
                              "again now."));
    };
    QTimer::singleShot(turnedAwayRecheckMs, QCoreApplication::instance(), tell);
}

// The gate at the start of each capture method: when it returns true, the request has been logged,
// its notice is scheduled, and the caller must return an empty image.
bool Capturer::turnsAway() {
    if (!busy()) return false;
    sayTurnedAway();
    return true;
}

QImage Capturer::interactive(WindowBackgroundMode mode, bool windowOnly, bool repeatArea,
                             bool dontRememberArea, const AsyncHandler& asyncMode) {
    Q_UNUSED(asyncMode);
    // The wait below runs the event loop: a second request (a hotkey, a menu, a link) must not
    // start a second selection over the first, nor over a scrolling capture's.
    if (turnsAway()) return {};
    // Set only after the check above, or this call would find itself busy. The guard resets it on
    // every return, including cancelling and failures; otherwise later captures would all be
    // turned away.
    selecting = true;
    const auto done = qScopeGuard([] { selecting = false; });
    // Names left from an earlier capture must not be attached to this one if the tool reports no
    // window.
    windowOwner.clear();
    windowTitle.clear();

    const std::optional<QString> dir = tempDirectory();
    if (!dir) {
        oops(kInteractive, QStringLiteral("Can't create temp directory"));
        notify(QStringLiteral("Area capture failed"), QStringLiteral("Failed to create temporary directory"));
        return {};
    }
    const QString path = *dir + QLatin1Char('/') + tempFileName(QDateTime::currentMSecsSinceEpoch());

    std::optional<QRectF> repeat;
    if (repeatArea) {
        if (!lastArea) {
            // Without a remembered area the user is told so, and repeat stays empty, so the call
            // goes on as an ordinary selection.
            notify(
                QStringLiteral("No area to repeat"),
                QStringLiteral("Repeat Area Capture takes a screenshot of the previously captured area. You "
                               "need to perform the area capture first."));
        } else {
            repeat = lastArea;
            // Looked up before the tool starts, so the window under the area is known even if the
            // tool prints nothing.
            recordWindowAtPoint(lastArea->x() + lastArea->width() / 2,
                                lastArea->y() + lastArea->height() / 2);
        }
    }
    const QStringList args = toolArguments(mode, windowOnly, repeat, path);

    // One channel for both outputs, read as it arrives while the nested loop waits for the exit.
    QProcess tool;
    // The rectangle and window lines are found whether the tool writes them to its standard output
    // or its error output.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // The tool reads "-R" in points; without its GUI it learns the ratio from here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GLIMRA_DEVICE_PIXEL_RATIO"), QString::number(dpr()));
    tool.setProcessEnvironment(env);
    bool areaFromOutput = false;
    QObject::connect(&tool, &QProcess::readyRead, [&] {
        const QByteArray chunk = tool.readAll();
        if (!chunk.isEmpty() && readToolOutput(chunk, dontRememberArea)) areaFromOutput = true;
    });
    QEventLoop loop;
    bool failedToStart = false;
    QObject::connect(&tool, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&tool, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        // Other errors, such as a crash, are followed by finished(), which ends the loop. A tool
        // that never started sends no finished(), so the loop would wait forever without this.
        if (e == QProcess::FailedToStart) {
            failedToStart = true;
            loop.quit();
        }
    });
    tool.start(screenshotToolPath(), args);
    // A failed start can be reported from within start(), before the loop runs, and a quit() sent
    // then has no effect. Hence the flag and the state are checked first.
    if (!failedToStart && tool.state() != QProcess::NotRunning) loop.exec();
    if (failedToStart) {
        oops(kInteractive, QStringLiteral("Can't start the screenshot tool: ") + screenshotToolPath());
        notify(QStringLiteral("Area capture failed"),
               QStringLiteral("The screenshot tool could not be started"));
        return {};
    }
    // Reads what was still buffered when the process ended, so a rectangle printed last is not
    // missed.
    const QByteArray rest = tool.readAll();
    if (!rest.isEmpty() && readToolOutput(rest, dontRememberArea)) areaFromOutput = true;

    // The file, not the exit code, tells whether a picture was taken.
    if (!QFileInfo::exists(path)) return {}; // cancelled
    // The output is the first source of the area; the file attribute covers tools that
    // print none. A chunk without a rectangle leaves the known area alone.
    if (!dontRememberArea && !areaFromOutput) {
        // A null rectangle counts as no area. normalized() turns negative sizes around: x 100 with
        // width -40 becomes x 60 with width 40.
        if (const auto r = getXattrRect(path); r && !r->isNull()) {
            lastArea = r->normalized();
            recordWindowAtPoint(lastArea->center().x(), lastArea->center().y());
        }
    }

    QImageReader reader(path);
    const QImage loaded = reader.read();
    QImage img = loaded.isNull() ? QImage() : imgNS2CG(loaded);
    // The path is captured by value because this function has returned by the time the timer
    // fires. The image is already in memory then, and a file that has gone in the meantime is no
    // error.
    QTimer::singleShot(1000, [path] {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            oops(kInteractive, QStringLiteral("Can't delete temp image file (2)"));
    });
    return applyBackground(img, mode);
}

// Reads the captured area that the tool may attach to its file. A missing file gives a null
// rectangle without a report; an absent or malformed attribute is reported and gives nullopt.
std::optional<QRectF> Capturer::getXattrRect(const QString& path) {
    const QString fn = QStringLiteral("getXattrRect(url:)");
    if (!QFileInfo::exists(path)) return QRectF(0, 0, 0, 0);
    const auto bytes = Xattr::get(path, QString::fromLatin1(xattrName));
    if (!bytes) {
        oops(fn, QStringLiteral("getXattrRect() failed (1)"));
        return std::nullopt;
    }
    const auto value = PropertyList::parse(*bytes);
    if (!value) {
        oops(fn, QStringLiteral("getXattrRect() failed (2)"));
        return std::nullopt;
    }
    const QVariantList list = value->toList();
    bool numbers = value->typeId() == QMetaType::QVariantList && list.size() >= 4;
    for (int i = 0; numbers && i < 4; ++i) {
        const int t = list.at(i).typeId();
        numbers = t == QMetaType::Double || t == QMetaType::LongLong;
    }
    if (!numbers) {
        oops(fn, QStringLiteral("getXattrRect() failed (3)"));
        return std::nullopt;
    }
    return QRectF(list.at(0).toDouble(), list.at(1).toDouble(), list.at(2).toDouble(), list.at(3).toDouble());
}

// The window list counts in pixels, while the tool's areas and the screen geometry are in points.
// The window searches go through here so that both sides can be compared.
QList<WindowInfo> Capturer::windowsInPoints() {
    QList<WindowInfo> list = WindowList::shared().windows(true);
    const double ratio = dpr();
    if (ratio != 1.0)
        for (WindowInfo& w : list)
            if (w.bounds) {
                const QRectF r = toPoints(*w.bounds, ratio);
                // Each value is rounded down by itself: at ratio 2, an x of 15 pixels becomes 7.
                w.bounds = QRect(qFloor(r.x()), qFloor(r.y()), qFloor(r.width()), qFloor(r.height()));
            }
    return list;
}

// Takes the first ordinary window in list order that contains the point. When there is none the
// names stay as they were, but captureScreen is set in any case, to null if the point lies on no
// screen.
void Capturer::recordWindowAtPoint(double x, double y) {
    const QPointF point(x, y);
    captureScreen = screenAt(point);
    for (const WindowInfo& w : windowsInPoints()) {
        if (w.layer != 0 || !w.bounds) continue;
        if (QRectF(*w.bounds).contains(point)) {
            windowOwner = w.ownerName;
            windowTitle = w.name;
            return;
        }
    }
}

// An unknown number changes nothing, so what was found from the rectangle stands. Without bounds
// the names are still taken and only the screen is left alone.
void Capturer::recordWindowInfo(qint64 windowNumber) {
    for (const WindowInfo& w : windowsInPoints()) {
        if (qint64(w.number) != windowNumber) continue;
        windowTitle = w.name;
        windowOwner = w.ownerName;
        if (w.bounds) captureScreen = screenAt(QRectF(*w.bounds).center());
        return;
    }
}

QScreen* Capturer::screenAt(const QPointF& point) {
    // QRectF counts its edges as inside, so a point on the border shared by two screens belongs to
    // the one listed first.
    for (QScreen* s : QGuiApplication::screens())
        if (QRectF(s->geometry()).contains(point)) return s;
    return nullptr;
}

// ---- Full-screen and window capture -----------------------------------------------------

bool Capturer::hasScreenRecordingPermission() {
    return true;
} // X11 clients may read the screen

// The screen of this application's active window, otherwise the primary one. It can be null when
// no screen is connected, so callers check it.
QScreen* Capturer::mainScreen() {
    if (QWidget* w = QApplication::activeWindow(); w && w->screen()) return w->screen();
    return QGuiApplication::primaryScreen();
}

double Capturer::dpr() {
    // The largest scale of the listed displays: a capture that spans them keeps the sharpest.
    double most = 0;
    for (const QScreen* s : QGuiApplication::screens())
        most = std::max(most, s->devicePixelRatio());
    // Never 0, since windowsInPoints() divides by it.
    return most > 0 ? most : 1.0;
}

QImage Capturer::fullscreen() {
    // The screen would show the open selection's overlay, or content half scrolled.
    if (turnsAway()) return {};
    const QString cursor =
        Settings::shared().getString(QStringLiteral("captureCursor"), QStringLiteral("auto"));
    // "include" and "exclude" go through fullscreen14(), which measures the time and reports
    // errors. Any other value makes the same plain grab as "exclude", without either.
    if (cursor == QLatin1String("include")) return fullscreen14(true);
    if (cursor == QLatin1String("exclude")) return fullscreen14(false);
    QScreen* screen = mainScreen();
    if (!screen) return {};
    // Uses this screen's own scale, not the largest one from dpr(), because only this screen is
    // grabbed.
    const QRect pixels = toPixels(QRectF(screen->geometry()), screen->devicePixelRatio());
    recordFrontmostWindow();
    return ScreenGrabber::shared().grab(pixels);
}

QImage Capturer::fullscreen14(bool cursor) {
    const QString name = QStringLiteral("fullscreen14(cursor:)");
    timerStart(name);
    QScreen* screen = mainScreen();
    if (!screen) {
        timerEnd(name);
        return {};
    }
    const QRect pixels = toPixels(QRectF(screen->geometry()), screen->devicePixelRatio());
    ScreenGrabber& grabber = ScreenGrabber::shared();
    QImage img = cursor ? grabber.grabWithCursor(pixels) : grabber.grab(pixels);
    if (img.isNull()) oops(name, QStringLiteral("Capturing error: ") + grabber.lastError());
    recordFrontmostWindow();
    timerEnd(name);
    return img;
}

// A full-screen shot has no window of its own, so its names come from the window most likely in
// front on the main screen. When none fits, both names are emptied.
void Capturer::recordFrontmostWindow() {
    QScreen* screen = mainScreen();
    captureScreen = screen;
    const QRectF screenRect = screen ? QRectF(screen->geometry()) : QRectF();
    const QPointF centre = screenRect.center();
    std::optional<std::pair<QString, QString>> fallback, chosen;
    bool fallbackFinal = false;
    for (const WindowInfo& w : windowsInPoints()) {
        if (w.layer != 0 || !w.bounds) continue;
        const QRectF b(*w.bounds);
        // The second choice is a window covering the middle of the screen. A nameless one is
        // replaced by later matches until one with an owner is found, which then stays.
        if (b.contains(centre) && !fallbackFinal) {
            fallback = std::pair{w.ownerName, w.name};
            fallbackFinal = !w.ownerName.isEmpty();
        }
        // The first choice is the first fully opaque, visible window whose centre lies on this
        // screen, leaving out the status indicator and the window server.
        if (!chosen && screenRect.contains(b.center()) && w.onScreen && w.alpha == 1.0 &&
            w.name != QLatin1String("StatusIndicator") && w.ownerName != QLatin1String("Window Server") &&
            w.number != 0)
            chosen = std::pair{w.ownerName, w.name};
    }
    const auto pick = chosen ? chosen : fallback;
    windowOwner = pick ? pick->first : QString();
    windowTitle = pick ? pick->second : QString();
}

// Captures one window without asking the user. Where that does not give a usable picture, it hands
// over to fullscreen() or to interactive().
QImage Capturer::window(WindowBackgroundMode mode) {
    if (turnsAway()) return {};
    const QString noWindowsTitle = QStringLiteral("Can't take a screenshot");
    const QString noWindows =
        QStringLiteral("No windows are present, try taking a fullscreen screenshot instead");
    const QList<WindowInfo> list = windowsInPoints();
    if (list.isEmpty()) {
        notify(noWindowsTitle, noWindows);
        return {};
    }
    // A window without geometry vanished after the listing: look further back.
    auto qualifies = [](const WindowInfo& w) {
        // The bounds are in points here, so the limit of 71 is the same on displays of any scale.
        return w.layer == 0 && w.onScreen && w.bounds && w.bounds->width() >= 71 && w.bounds->height() >= 71;
    };
    // The window the user works in is the active one; only when that is none, or no ordinary
    // window, does the stacking decide.
    const quint32 active = WindowList::shared().activeWindow();
    // Points into list, which therefore must not change while chosen is in use.
    const WindowInfo* chosen = nullptr;
    for (const WindowInfo& w : list)
        if (active != 0 && w.number == active && qualifies(w)) chosen = &w;
    // Does nothing when the active window was already accepted; otherwise the first window that
    // qualifies is taken.
    for (const WindowInfo& w : list)
        if (!chosen && qualifies(w)) chosen = &w;
    if (!chosen) {
        notify(noWindowsTitle, noWindows);
        return {};
    }
    const double ratio = dpr();
    QImage img = ScreenGrabber::shared().grabWindow(chosen->number, toPixels(QRectF(*chosen->bounds), ratio));
    // A translucent window is captured with its whole screen instead, and fullscreen() records the
    // names itself.
    if (chosen->alpha != 1.0) return fullscreen();
    if (img.isNull()) {
        const QString entry =
            QStringLiteral("{number = 0x%1; name = \"%2\"; owner = \"%3\"; bounds = (%4, %5, %6, %7)}")
                .arg(chosen->number, 0, 16)
                .arg(chosen->name, chosen->ownerName)
                .arg(chosen->bounds->x())
                .arg(chosen->bounds->y())
                .arg(chosen->bounds->width())
                .arg(chosen->bounds->height());
        oops(QStringLiteral("window(mode:)"),
             QStringLiteral("Window grab failed, frontmost window: ") + entry);
        // Lets the user pick the window instead. This gets past the check in interactive() because
        // nothing here sets the selecting flag.
        return interactive(mode, true, false, false);
    }
    // The limit follows the scale: at ratio 2, a picture less than 80 pixels high is replaced by
    // the whole screen.
    if (img.height() < int(ratio * 40)) return fullscreen();
    // Set only now, because the fallbacks above record names of their own.
    windowOwner = chosen->ownerName;
    windowTitle = chosen->name;
    return applyBackground(img, mode);
}

// ---- Window backgrounds -----------------------------------------------------------------

QImage Capturer::applyBackground(const QImage& img, WindowBackgroundMode mode) {
    // The edges have to be examined before the backdrop is drawn, since it fills the transparent
    // parts. A null image is passed through without drawing in every mode.
    switch (mode) {
    case WindowBackgroundMode::transparent:
        edgeTransparent = false;
        return img;
    case WindowBackgroundMode::trimmed:
        edgeTransparent = false;
        return img.isNull() ? img : trimShadow(img);
    case WindowBackgroundMode::wallpaper:
        edgeTransparent = isEdgeTransparent(img);
        return addWallpaper(img);
    case WindowBackgroundMode::solid:
        edgeTransparent = isEdgeTransparent(img);
        return addColor(img, solidColor());
    }
    return img;
}

// Looks at just two pixels, the top and the bottom of the middle column. A window shot with a
// shadow is see-through there, while rounded corners lie outside that column and do not count.
bool Capturer::isEdgeTransparent(const QImage& input) {
    if (input.isNull()) {
        oops(QStringLiteral("isEdgeTransparent(img:)"), QStringLiteral("Can't get pixelData"));
        return false;
    }
    const QImage img = alphaLayout(input);
    const int m = img.width() / 2;
    return alphaAt(img, m, 0) < 255 || alphaAt(img, m, img.height() - 1) != 255;
}

// Measures the shadow on each side by walking inward from the middle of the edge to the first
// nearly opaque pixel. Used both for trimming and for centring the window on its backdrop.
Capturer::Paddings Capturer::shadowPaddings(const QImage& input) {
    if (input.isNull()) {
        oops(QStringLiteral("shadowPaddings(img:)"), QStringLiteral("Can't get pixelData"));
        return {};
    }
    const QImage img = alphaLayout(input);
    const int w = img.width(), h = img.height();
    // A walk ends at the image's edge: running on into the next row would measure pixels
    // of another part of the window.
    auto opaqueAt = [&](int x, int y, bool& inside) {
        inside = x >= 0 && x < w && y >= 0 && y < h;
        // The shadow itself is partly opaque, so only an alpha above 150 counts as the window.
        return inside && alphaAt(img, x, y) > 150;
    };
    auto walk = [&](int x, int y, int dx, int dy) {
        bool inside = true;
        if (opaqueAt(x, y, inside)) return 0;
        if (!inside) return 0;
        // Returns the number of steps to the window. An opaque start, the far edge or 299 steps
        // without a hit all give 0, which callers treat as no shadow.
        for (int step = 1; step <= 299; ++step) {
            x += dx;
            y += dy;
            if (opaqueAt(x, y, inside)) return step;
            if (!inside) return 0;
        }
        return 0;
    };
    Paddings p;
    // One pixel before the window is kept: if the first opaque pixel is at x 20, the padding is
    // 19. The max() keeps a walk of 0 from becoming -1.
    p.left = std::max(walk(0, h / 2, 1, 0) - 1, 0);
    p.right = std::max(walk(w - 1, h / 2, -1, 0) - 1, 0);
    // The middle of the window rather than of the image, so uneven side shadows do not shift the
    // column. Left and right must therefore be measured first. With a width of 400 and 19 on each
    // side, c is 200.
    const int c = p.left + (w - p.left - p.right) / 2;
    p.top = std::max(walk(c, 0, 0, 1) - 1, 0);
    p.bottom = std::max(walk(c, h - 1, 0, -1) - 1, 0);
    return p;
}

// With paddings of 19 left and right, 9 above and 29 below, an image of 400 by 300 becomes 362 by
// 262. Paddings that would leave nothing return the image untouched.
QImage Capturer::trimShadow(const QImage& img) {
    const Paddings p = shadowPaddings(img);
    if (p.left + p.right >= img.width() || p.top + p.bottom >= img.height()) return img;
    const QImage cropped =
        img.copy(p.left, p.top, img.width() - p.left - p.right, img.height() - p.top - p.bottom);
    return cropped.isNull() ? img : cropped;
}

QImage Capturer::addWallpaper(const QImage& input) {
    const QString fn = QStringLiteral("addWallpaper(img:)");
    if (input.isNull()) {
        oops(fn, QStringLiteral("Can't get pixelData"));
        return input;
    }
    const QImage img = alphaLayout(input);
    const int m = img.width() / 2;
    // Nothing would show through, so the wallpaper is not fetched at all. These are the same two
    // pixels that isEdgeTransparent() reads.
    if (alphaAt(img, m, 0) == 255 && alphaAt(img, m, img.height() - 1) == 255) return input;

    int screenIndex = 0;
    // A screen that is no longer listed has index -1, which max() turns into the first one.
    if (captureScreen)
        screenIndex = std::max<int>(0, QGuiApplication::screens().indexOf(captureScreen.data()));
    const QImage wallpaper = getWallpaper(screenIndex);
    if (wallpaper.isNull()) return input; // getWallpaper logged why
    // Takes the centre of the wallpaper: for 1920 by 1080 and a window of 800 by 600 the crop
    // starts at 560, 240. An image 2000 wide gives x -40; the crop is then cut to 1920, and
    // composeOver() stretches it to the full width.
    const int x = int(std::round((wallpaper.width() - img.width()) * 0.5));
    const int y = int(std::round((wallpaper.height() - img.height()) * 0.5));
    const QRect crop = QRect(x, y, img.width(), img.height()).intersected(wallpaper.rect());
    if (crop.isEmpty()) {
        oops(fn, QStringLiteral("Wallpaper cropping failed"));
        return input;
    }
    // An opaque wallpaper leaves no transparency in the result, so that result needs no alpha
    // channel either.
    const QImage::Format format = wallpaper.format() == QImage::Format_RGB32
                                      ? QImage::Format_RGB32
                                      : QImage::Format_ARGB32_Premultiplied;
    QImage out = composeOver(wallpaper.copy(crop), nullptr, img, format);
    if (out.isNull()) {
        oops(fn, QStringLiteral("Can't create context"));
        return input;
    }
    return out;
}

// Unlike addWallpaper(), draws the backdrop even when the edges are opaque. If no canvas can be
// made, the shot is returned without the colour.
QImage Capturer::addColor(const QImage& input, const QColor& clr) {
    const QString fn = QStringLiteral("addColor(img:clr:)");
    if (input.isNull()) {
        oops(fn, QStringLiteral("No image to add color to"));
        return {};
    }
    const QImage img = alphaLayout(input);
    // The colour is given, so the empty first argument is never drawn.
    QImage out = composeOver({}, &clr, img, img.format());
    if (out.isNull()) {
        oops(fn, QStringLiteral("Can't create context"));
        return input;
    }
    return out;
}

QImage Capturer::getWallpaper(int screen) {
    const QString fn = QStringLiteral("getWallpaper(screen:)");
    const QList<QScreen*> screens = QGuiApplication::screens();
    QRect area;
    if (!screens.isEmpty()) {
        // An index past the end picks the last screen.
        QScreen* s = screens.at(std::clamp(screen, 0, int(screens.size()) - 1));
        area = toPixels(QRectF(s->geometry()), s->devicePixelRatio());
    }
    // 1. The root pixmap that desktop setters publish for the whole screen.
    const QImage root = ScreenGrabber::shared().rootPixmap();
    if (!root.isNull()) {
        // Cuts out the part that belongs to the chosen screen. Where the two do not overlap, the
        // whole pixmap is used.
        const QRect part = area.isEmpty() ? root.rect() : area.intersected(root.rect());
        return part.isEmpty() ? root : root.copy(part);
    }
    // 2. A desktop window (file managers draw the picture in one), the n-th or the last.
    QList<WindowInfo> desktops;
    // Reads the list directly and not through windowsInPoints(), because grabWindow() takes its
    // bounds in pixels.
    for (const WindowInfo& w : WindowList::shared().windows(true))
        if (w.desktop && w.bounds) desktops.append(w);
    if (!desktops.isEmpty()) {
        const WindowInfo& w = desktops.at(std::clamp(screen, 0, int(desktops.size()) - 1));
        const QImage img = ScreenGrabber::shared().grabWindow(w.number, *w.bounds);
        if (!img.isNull()) return img;
        oops(fn, QStringLiteral("CGWindowListCreateImage for wallpaper failed"));
        return {};
    }
    // 3. The picture file the desktop is configured with.
    const QString file = configuredWallpaperFile();
    if (!file.isEmpty()) {
        QImage img = QImageReader(file).read();
        if (!img.isNull()) {
            if (!area.isEmpty()) {
                // Fill the screen the way desktops show a picture: scaled to cover, centred.
                img = img.scaled(area.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                // For a screen of 1920 by 1080, a picture of 1600 by 1200 is scaled to 1920 by
                // 1440, and the copy starts 180 rows down. Without a known screen the picture
                // keeps its own size.
                img = img.copy(
                    QRect(QPoint((img.width() - area.width()) / 2, (img.height() - area.height()) / 2),
                          area.size()));
            }
            return imgNS2CG(img);
        }
    }
    oops(fn, QStringLiteral("Can't identify desktop"));
    return {};
}

// ---- Image conversion -------------------------------------------------------------------

void setImgPrecompiledFormat(std::optional<QImage::Format> format) {
    // Passing nullopt restores the default format for later conversions.
    precompiledFormat.store(format ? int(*format) : -1);
}

// Brings loaded pictures into one pixel format; a null image stays null without a report.
QImage imgNS2CG(const QImage& nsi) {
    if (nsi.isNull()) return {};
    const int f = precompiledFormat.load();
    const QImage::Format format = f >= 0 ? QImage::Format(f) : QImage::Format_ARGB32_Premultiplied;
    QImage out = nsi.format() == format ? nsi : nsi.convertToFormat(format);
    if (out.isNull()) {
        Telemetry::shared().oops(QStringLiteral("imgNS2CG(nsi:)"), QStringLiteral("Can't create context"));
        return {};
    }
    // The rest of the code works in plain pixels, so a scale read with the file must not shrink
    // the image when it is painted. QImage detaches before the change, so the caller's image keeps
    // its own scale.
    out.setDevicePixelRatio(1.0);
    return out;
}

} // namespace glimra
