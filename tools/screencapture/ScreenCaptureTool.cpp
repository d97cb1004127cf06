/*
 * Turns command-line arguments into checked options, captures a rectangle or the whole root
 * window, and ends a capture by writing the file, attaching the area to it and reporting on
 * standard error. Areas stay in points at the edges of the code: captureRect() turns them into
 * device pixels with pixelsOf(), clips them to the root window and converts the clipped pixels
 * back to points for finish(). Both finish() and fail() return the process exit code, so callers
 * can hand their result straight on.
 */
#include "ScreenCaptureTool.h"

#include "platform/PngEncoder.h"
#include "platform/PropertyList.h"
#include "platform/ScreenGrabber.h"
#include "platform/Xattr.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

namespace {

const char* const kRectAttribute = "com.apple.metadata:kMDItemScreenCaptureGlobalRect";

// Keeps at most three decimals and strips what says nothing: 12.5 becomes "12.500", then "12.5".
// The loop stops once the point is gone, so 800 goes from "800.000" to "800" and keeps its own
// zeros.
QString number(double v) {
    QString s = QString::number(v, 'f', 3);
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
        s.chop(1);
    // A tiny negative such as -0.0001 rounds to "-0.000" and is stripped to "-0".
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

// Needs exactly four finite numbers; spaces around each are allowed. Zero or negative sizes pass
// here and are refused at the end of parse().
std::optional<QRectF> parseRect(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts.at(i).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v[i])) return std::nullopt;
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

} // namespace

QString ScreenCaptureTool::usage() {
    return QStringLiteral("usage: glimra-screencapture [-x] [-i | -w | -s] [-o] [-R x,y,w,h] file.png");
}

// An unknown flag returns at once, with the path still empty. After other errors the scan goes on,
// and the closing checks run only while no error is set, so an earlier message is not replaced by
// theirs. Callers must look at `error` before using the rest.
ScreenCaptureTool::Options ScreenCaptureTool::parse(const QStringList& args) {
    Options o;
    QStringList paths;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // A lone "-" counts as a path, not as an option.
        if (a.size() < 2 || !a.startsWith(QLatin1Char('-'))) {
            paths.append(a);
            continue;
        }
        // Flags may be grouped ("-xi"); "-R" takes the rest of its word or the next one.
        for (int k = 1; k < a.size(); ++k) {
            const QChar f = a.at(k);
            if (f == QLatin1Char('x')) continue; // silent anyway
            if (f == QLatin1Char('i'))
                o.interactive = true;
            else if (f == QLatin1Char('w'))
                o.interactive = o.windowOnly = true;
            else if (f == QLatin1Char('s'))
                o.interactive = o.selectionOnly = true;
            else if (f == QLatin1Char('o'))
                o.noShadow = true;
            else if (f == QLatin1Char('R')) {
                QString value = a.mid(k + 1);
                // The next word is taken even when it starts with a dash, so "-R -30,0,800,600"
                // works.
                if (value.isEmpty() && i + 1 < args.size()) value = args.at(++i);
                o.rect = parseRect(value);
                if (!o.rect) o.error = QStringLiteral("-R wants x,y,width,height");
                // The rest of this word was the rectangle, not more flags.
                break;
            } else {
                o.error = QStringLiteral("unknown option -") + f;
                return o;
            }
        }
    }
    if (o.error.isEmpty() && paths.size() != 1) o.error = QStringLiteral("one output file is needed");
    if (!paths.isEmpty()) o.path = paths.last();
    if (o.error.isEmpty() && o.rect && o.interactive)
        o.error = QStringLiteral("-R does not go with -i, -w or -s");
    if (o.error.isEmpty() && o.rect && (o.rect->width() <= 0 || o.rect->height() <= 0))
        o.error = QStringLiteral("the rectangle is empty");
    return o;
}

QString ScreenCaptureTool::rectText(const QRectF& r) {
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()));
}

int ScreenCaptureTool::fail(const QString& message) {
    std::fprintf(stderr, "glimra-screencapture: error: %s\n", message.toLocal8Bit().constData());
    return Failure;
}

// The order matters: the attribute needs an existing file, so the image is written first. A file
// system without attributes costs only a note and the capture still succeeds, while an empty image
// or a failed write ends in Failure.
int ScreenCaptureTool::finish(const Options& options, const QImage& image, const QRectF& area,
                              quint32 window) {
    if (image.isNull()) return fail(QStringLiteral("nothing was captured"));
    // Capture files are read back at once: speed matters more than size.
    PngEncoder::Options fast;
    fast.fast = true;
    if (!PngEncoder::writeFile(image, options.path, fast))
        return fail(QStringLiteral("can't write ") + options.path);
    const QByteArray plist =
        PropertyList::binaryArrayOfReals({area.x(), area.y(), area.width(), area.height()});
    if (!Xattr::set(options.path, QString::fromLatin1(kRectAttribute), plist))
        std::fprintf(stderr, "glimra-screencapture: note: the file system keeps no attribute for %s\n",
                     options.path.toLocal8Bit().constData());
    std::fprintf(stderr, "glimra-screencapture: captured area %s\n", rectText(area).toLatin1().constData());
    if (window) std::fprintf(stderr, "glimra-screencapture: capture window id 0x%x\n", window);
    std::fflush(stderr);
    return Success;
}

// Rounds outwards, so a partly covered pixel is included: x 10.5 and width 20 at ratio 1.5 span
// 15.75 to 45.75, giving left 15, right 46 and width 31. The hair pulls both edges inwards first,
// so 100.0000001 as a right edge stays 100 instead of becoming 101.
QRect ScreenCaptureTool::pixelsOf(const QRectF& points, double ratio) {
    constexpr double hair = 1e-6;
    const QRectF p(points.x() * ratio, points.y() * ratio, points.width() * ratio, points.height() * ratio);
    const int left = int(std::floor(p.left() + hair)), top = int(std::floor(p.top() + hair));
    const int right = int(std::ceil(p.right() - hair)), bottom = int(std::ceil(p.bottom() - hair));
    // For an empty area the hair can put right before left; the size is then 0, not negative.
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

int ScreenCaptureTool::captureRect(const Options& options, double ratio) {
    ScreenGrabber grabber;
    if (!grabber.connected()) return fail(grabber.lastError());
    const QRect root = grabber.rootRect();
    QRectF area =
        options.rect ? options.rect->normalized() : QRectF(0, 0, root.width() / ratio, root.height() / ratio);
    // With a root window starting at 0,0, the area -10,0,100,50 at ratio 2 becomes pixels
    // -20,0,200,100 and is clipped to 0,0,180,100, reported as 0,0,90,50.
    const QRect pixels = pixelsOf(area, ratio).intersected(root);
    if (pixels.isEmpty())
        return fail(QStringLiteral("the rectangle %1 is not on the screen").arg(rectText(area)));
    // What lies off the screen is not captured; the area reported is what the file holds.
    area = QRectF(pixels.x() / ratio, pixels.y() / ratio, pixels.width() / ratio, pixels.height() / ratio);
    const QImage image = grabber.grab(pixels);
    if (image.isNull()) return fail(grabber.lastError());
    return finish(options, image, area);
}

} // namespace glimra
