#pragma once

#include "capture/WindowBackgroundMode.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace glimra {

struct WindowInfo;

// The capture engines. Images are bitmaps in device pixels; a null QImage is "no image".
// Rectangles and points are global points, origin top-left of the main display, y down.
// Everything here, the capture state included, belongs to the main thread.
class Capturer {
public:
    using AsyncHandler = std::function<bool(const QImage&, const QRectF&)>;

    // Capture state, kept across captures.
    static std::optional<QRectF> lastArea;
    static QString windowOwner;
    static QString windowTitle;
    static QPointer<QScreen> captureScreen;
    static bool edgeTransparent;

    // Shows a notice (title, message); the hub installs the notifier. Without one the notice
    // goes to the console.
    static std::function<void(const QString& title, const QString& message)> notifyHook;
    // The selection tool; empty means glimra-screencapture beside the running executable.
    static QString toolPath;

    // Whether a capture is waiting on the user's selection or scrolling (automatically or by
    // hand). Another capture then would select over it or take its overlay into the picture:
    // it is turned away.
    static bool busy();
    // busy(), said in the log when so: the caller then turns its own request away.
    static bool turnsAway();
    static void sayTurnedAway();
    // The user's notice of a request turned away, shown once no capture waits on them any more.
    static void noticeTurnedAway();
    static constexpr int turnedAwayRecheckMs = 100;
    // Interactive capture (area, window, or the last area again).
    static QImage interactive(WindowBackgroundMode mode, bool windowOnly, bool repeatArea,
                              bool dontRememberArea, const AsyncHandler& asyncMode = {});
    // The rectangle stored with a capture file: zero for a missing file, nothing when the
    // attribute is absent or not understood.
    static std::optional<QRectF> getXattrRect(const QString& path);
    static void recordWindowAtPoint(double x, double y);
    static void recordWindowInfo(qint64 windowNumber);
    static QScreen* screenAt(const QPointF& point);

    // Full-screen and window capture.
    static bool hasScreenRecordingPermission();
    static QImage fullscreen();
    // The main display with or without the pointer.
    static QImage fullscreen14(bool cursor);
    static QImage window(WindowBackgroundMode mode);
    static void recordFrontmostWindow();

    // Window backgrounds.
    struct Paddings {
        int top = 0, right = 0, bottom = 0, left = 0;
        bool operator==(const Paddings&) const = default;
    };
    static bool isEdgeTransparent(const QImage& img);
    static Paddings shadowPaddings(const QImage& img);
    static QImage trimShadow(const QImage& img);
    static QImage addWallpaper(const QImage& img);
    static QImage addColor(const QImage& img, const QColor& clr);
    static QImage getWallpaper(int screen);
    // The background step every capture ends with; sets edgeTransparent.
    static QImage applyBackground(const QImage& img, WindowBackgroundMode mode);

    // Pieces of the interactive capture, public for their callers and tests.
    static std::optional<QString> tempDirectory();
    static QString tempFileName(qint64 msSince1970);
    static QString screenshotToolPath();
    static QStringList toolArguments(WindowBackgroundMode mode, bool windowOnly,
                                     const std::optional<QRectF>& repeatArea, const QString& path);
    // Applies one chunk of the tool's output; true when it held a rectangle.
    static bool readToolOutput(const QByteArray& chunk, bool dontRememberArea);
    // The window list in global points.
    static QList<WindowInfo> windowsInPoints();
    static QScreen* mainScreen();
    static double dpr();

    static constexpr const char* xattrName = "com.apple.metadata:kMDItemScreenCaptureGlobalRect";
};

// A loaded image as a bitmap at its full pixel size in the program's pixel layout: the
// layout of the editor's current image when there is one, else premultiplied ARGB32
// (blue, green, red, alpha in memory). Safe on any thread.
QImage imgNS2CG(const QImage& nsi);
// The editor announces its current image's layout here (nothing: no current image).
void setImgPrecompiledFormat(std::optional<QImage::Format> format);

} // namespace glimra
