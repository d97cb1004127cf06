// glimra-screencapture: Glimra's screenshot tool. Without -i/-w/-s it captures a rectangle
// (-R) or every screen at once and never starts the GUI, so that path stays quick.
#include "ScreenCaptureTool.h"
#include "SelectionOverlay.h"
#include "platform/ScreenGrabber.h"
#include "platform/WindowList.h"

#include <QApplication>

#include <cstdio>

using namespace glimra;

namespace {

// Points to pixels without starting the GUI: Glimra passes its own ratio; QT_SCALE_FACTOR
// covers a start by hand.
double scaleFromEnvironment() {
    for (const char* name : {"GLIMRA_DEVICE_PIXEL_RATIO", "QT_SCALE_FACTOR"}) {
        bool ok = false;
        const double v = qEnvironmentVariable(name).toDouble(&ok);
        if (ok && v > 0) return v;
    }
    return 1.0;
}

int interactive(int argc, char** argv, const ScreenCaptureTool::Options& options) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("glimra-screencapture"));
    ScreenGrabber grabber;
    if (!grabber.connected()) return ScreenCaptureTool::fail(grabber.lastError());
    // The picture is frozen before anything of ours is on screen.
    QImage frozen = grabber.grab(grabber.rootRect());
    if (frozen.isNull()) return ScreenCaptureTool::fail(grabber.lastError());
    WindowList windows;
    SelectionSession session(frozen, windows.windows(true), options.windowOnly, options.selectionOnly,
                             options.noShadow);
    int status = ScreenCaptureTool::Cancelled;
    session.done = [&](std::optional<SelectionSession::Result> result) {
        if (result) {
            const double r = session.ratio();
            const QRect whole = ScreenCaptureTool::pixelsOf(result->area, r);
            QRect pixels = whole.intersected(frozen.rect());
            // A picked window is taken alone, not with what lies over it on the screen; that
            // copy may also hold its parts beyond the screen's edge.
            QImage image = result->window ? grabber.grabWindow(result->window, whole) : QImage();
            if (!image.isNull() && image.size() == whole.size())
                pixels = whole;
            else if (image.size() != pixels.size())
                image = pixels.isEmpty() ? QImage() : frozen.copy(pixels);
            if (pixels.isEmpty() || image.isNull()) {
                status = ScreenCaptureTool::fail(QStringLiteral("the selection is not on the screen"));
            } else {
                const QRectF area(pixels.x() / r, pixels.y() / r, pixels.width() / r, pixels.height() / r);
                status = ScreenCaptureTool::finish(options, image, area, result->window);
            }
        }
        QApplication::exit(status);
    };
    session.start();
    QApplication::exec();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const ScreenCaptureTool::Options options = ScreenCaptureTool::parse(args);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "glimra-screencapture: %s\n%s\n", options.error.toLocal8Bit().constData(),
                     ScreenCaptureTool::usage().toLocal8Bit().constData());
        return ScreenCaptureTool::Failure;
    }
    if (!options.interactive) return ScreenCaptureTool::captureRect(options, scaleFromEnvironment());
    return interactive(argc, argv, options);
}
