/*
 * Encodes an image with a size limit in mind, prints an image fitted and centred on one page, and
 * deletes old entries from a temporary folder. The encoder goes from full-size PNG towards smaller
 * forms and returns the last one it made. For printing, the printer is set up for the image before
 * the dialog opens, and the layout is worked out afterwards from the page the user chose. The
 * cleanup measures age with a replaceable clock and stops at the first entry it can't handle.
 * Progress and cleanup failures go to stderr.
 */
#include "output/Exporter.h"

#include "core/Telemetry.h"
#include "output/FinalImage.h"
#include "output/ImageSaver.h"
#include "platform/TempFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

namespace {

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// Uses the installed clock if there is one, otherwise the system time.
double now() {
    auto& c = Exporter::clock();
    return c ? c() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString listing(const QStringList& names) {
    QStringList quoted;
    for (const QString& n : names)
        quoted << QLatin1Char('"') + n + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

double megabytes(const QByteArray& data) {
    // Counts 1024 * 1024 bytes as one, so a limit of 2.0 means 2097152 bytes, and data of exactly
    // that size passes.
    return double(data.size()) / 1024 / 1024;
}

void trace(const char* label, double mb) {
    console(QLatin1String(label) + QLatin1Char(' ') + QString::number(mb, 'f', 1) + QStringLiteral(" mb"));
}

} // namespace

Exporter::LimitedData Exporter::getImgDataBelow(const QImage& image, double limitMB, double dpr) {
    const QString fn = QStringLiteral("getImgDataBelow(image:limitMB:)");
    LimitedData out;
    // Returns an empty result, so a failure in a later attempt also drops the bytes of the earlier
    // ones: the caller gets a finished encoding or no data.
    const auto fail = [&fn](const char* message) {
        Telemetry::shared().oops(fn, QLatin1String(message));
        return LimitedData{};
    };
    // Resolution marks are left out: the receiving side sizes the image by its name.
    QByteArray data = ImageSaver::encodePng(image, 1.0);
    if (data.isEmpty()) return fail("Can't get image file data");
    out.data = data;
    out.extension = QStringLiteral(".png");
    out.sizeMB = megabytes(data);
    trace("Attempt 1, PNG  fullsize", out.sizeMB);
    if (out.sizeMB > limitMB) {
        data = ImageSaver::encodeJpeg(image, 85, 1.0, false);
        if (data.isEmpty()) return fail("Can't get image file data");
        out.data = data;
        out.extension = QStringLiteral(".jpeg");
        out.sizeMB = megabytes(data);
        trace("Attempt 2, JPEG fullsize", out.sizeMB);
    }
    // Only an image with at least two pixels per point is halved: one 3000 pixels wide becomes
    // 1500 wide. Below 2x the full-size JPEG is the last attempt, whatever its size.
    if (out.sizeMB > limitMB && dpr >= 2.0) {
        const QImage half = FinalImage::resize(image, image.width() / 2, 0);
        // An unchanged size means nothing was reduced, and the "p" in the extension would be
        // untrue.
        if (half.isNull() || half.size() == image.size()) return fail("Can't downscale the image");
        data = ImageSaver::encodePng(half, 1.0);
        if (data.isEmpty()) return fail("Can't downscale the image");
        out.data = data;
        out.extension = QStringLiteral("p.png");
        out.sizeMB = megabytes(data);
        trace("Attempt 3, PNG  reduced ", out.sizeMB);
        if (out.sizeMB > limitMB) {
            data = ImageSaver::encodeJpeg(half, 85, 1.0, false);
            if (data.isEmpty()) return fail("Can't downscale the image");
            out.data = data;
            out.extension = QStringLiteral("p.jpeg");
            out.sizeMB = megabytes(data);
            trace("Attempt 4, JPEG reduced ", out.sizeMB);
        }
    }
    // Turns ".png" into "p.png". Halving needs a dpr of 2 or more, so the "p" is never added
    // twice.
    if (dpr < 2.0) out.extension.prepend(QLatin1Char('p'));
    return out;
}

QPageLayout::Orientation Exporter::printOrientation(const QSize& pixels) {
    // A square image prints across the page.
    return pixels.width() >= pixels.height() ? QPageLayout::Landscape : QPageLayout::Portrait;
}

Exporter::PrintLayout Exporter::printLayout(const QSize& pixels, const QRectF& printable) {
    PrintLayout layout;
    layout.orientation = printOrientation(pixels);
    // At least 1, so an empty size can't cause a division by zero.
    const double w = std::max(1, pixels.width());
    const double h = std::max(1, pixels.height());
    // The tighter side decides, so nothing is cut off: 2000 x 1000 pixels on 800 x 600 points give
    // min(0.4, 0.6) = 0.4, drawn as 800 x 400 with 100 points free above and below.
    layout.scale = std::min(printable.width() / w, printable.height() / h);
    const QSizeF size(w * layout.scale, h * layout.scale);
    layout.target =
        QRectF(printable.x() + (printable.width() - size.width()) / 2,
               printable.y() + (printable.height() - size.height()) / 2, size.width(), size.height());
    return layout;
}

void Exporter::preparePrinter(QPrinter& printer, const QSize& pixels) {
    printer.setPageOrientation(printOrientation(pixels));
    printer.setFullPage(false);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
}

bool Exporter::printOnto(QPrinter& printer, const QImage& image) {
    if (image.isNull()) return false;
    // The paper and orientation are read now: the dialog may have changed them.
    const QRectF printable = printer.pageRect(QPrinter::Point);
    // With full page off, the painter's origin is the corner of the printable area. The layout
    // therefore starts at 0, 0 and takes only the size from pageRect; its offset would count the
    // margins twice.
    const PrintLayout layout = printLayout(image.size(), QRectF(QPointF(0, 0), printable.size()));
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    // Painter units are device pixels; the layout is in points.
    const double perPoint = double(printer.resolution()) / 72.0;
    const QRectF target(layout.target.x() * perPoint, layout.target.y() * perPoint,
                        layout.target.width() * perPoint, layout.target.height() * perPoint);
    // Smooths when an image pixel is smaller than a point on paper; larger pixels keep their hard
    // edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, layout.scale < 1);
    painter.drawImage(target, image);
    return painter.end();
}

void Exporter::printImage(const QImage& image) {
    if (image.isNull()) return;
    QPrinter printer(QPrinter::HighResolution);
    preparePrinter(printer, image.size());
    QPrintDialog dialog(&printer);
    dialog.setWindowTitle(QStringLiteral("Print"));
    // Cancelling is no error, so nothing is reported.
    if (dialog.exec() != QDialog::Accepted) return;
    if (!printOnto(printer, image))
        Telemetry::shared().oops(QStringLiteral("printImage(_:)"), QStringLiteral("Can't print the image"));
}

// Hands out a reference to one function shared by the whole program. It is empty until someone
// assigns it.
std::function<double()>& Exporter::clock() {
    static std::function<double()> c;
    return c;
}

QString Exporter::tempFolderPath() {
    return TempFolder::path();
}

std::optional<QString> Exporter::ensureTempFolder() {
    return TempFolder::ensure();
}

void Exporter::cleanupTempFolder(const std::optional<QString>& url) {
    const QString folder = url.value_or(tempFolderPath());
    struct stat st {};
    // A folder that doesn't exist has nothing to clean, so this is no failure. lstat looks at a
    // link itself and doesn't follow it.
    if (lstat(QFile::encodeName(folder).constData(), &st) != 0) return;
    // Our own folder must be ours: never clean through a planted link or another user's folder.
    if (!url && !TempFolder::isPrivateFolder(folder)) {
        console(QStringLiteral("OOPS: Can't cleanup test folder"));
        return;
    }
    QDir dir(folder);
    if (!dir.exists()) return;
    // Hidden and System bring in dot files and broken links, which would otherwise stay forever.
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    console(listing(names));
    const double current = now();
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const QByteArray native = QFile::encodeName(path);
        struct stat entry {};
        if (lstat(native.constData(), &entry) != 0) {
            console(QStringLiteral("OOPS: Can't cleanup test folder"));
            return;
        }
        // The age counts from the last write: birth times are missing on many file
        // systems, and these files are written once.
        const double written = double(entry.st_mtim.tv_sec) + double(entry.st_mtim.tv_nsec) / 1e9;
        // An entry exactly 86400 seconds old stays. A time stamp in the future gives a negative
        // age and stays too.
        if (current - written <= maxTempAge) continue;
        // The mode comes from lstat, so a link to a folder doesn't count as a folder: unlink
        // removes the link and leaves its target alone.
        const bool removed =
            S_ISDIR(entry.st_mode) ? QDir(path).removeRecursively() : unlink(native.constData()) == 0;
        // One failure ends the whole run, and the entries after it wait for the next call.
        if (!removed) {
            console(QStringLiteral("OOPS: Can't cleanup test folder"));
            return;
        }
    }
}

} // namespace glimra
