#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

namespace glimra {

// glimra-screencapture: options, and the way every capture ends (file, attribute, report).
class ScreenCaptureTool {
public:
    struct Options {
        bool interactive = false;   // -i
        bool windowOnly = false;    // -w
        bool selectionOnly = false; // -s
        bool noShadow = false;      // -o
        std::optional<QRectF> rect; // -R x,y,w,h (points)
        QString path;
        QString error; // not empty: the arguments were refused
    };

    enum Exit { Success = 0, Cancelled = 1, Failure = 2 };

    static Options parse(const QStringList& args);
    static QString usage();

    // Writes `image` to the path, stores `area` (points) in the file's attribute and reports
    // the area, and `window` when one was picked, on standard error.
    static int finish(const Options& options, const QImage& image, const QRectF& area, quint32 window = 0);
    // Captures a rectangle (or every screen when none is given) without interaction.
    static int captureRect(const Options& options, double ratio);
    static int fail(const QString& message);

    // "(12.5, -30, 800, 600)"
    static QString rectText(const QRectF& r);
    // The device pixels an area in points covers. Points that came from whole pixels divided by
    // a fractional ratio (1.5) come back a hair off them; they count as those pixels, not as
    // the next row or column.
    static QRect pixelsOf(const QRectF& points, double ratio);
};

} // namespace glimra
