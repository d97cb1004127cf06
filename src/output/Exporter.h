#pragma once

#include <QByteArray>
#include <QImage>
#include <QPageLayout>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QPrinter;

namespace glimra {

// Output of the final image: the application's temporary folder and its cleanup, encoding
// under a size limit for sending, and printing.
class Exporter {
public:
    // Encoded bytes small enough to send, with the extension of their kind: ".png", ".jpeg",
    // or "p.png" and "p.jpeg" for an image at one pixel per point (halved or from a screen
    // below 2x). `sizeMB` may still be above the limit; the caller decides.
    struct LimitedData {
        std::optional<QByteArray> data;
        QString extension;
        double sizeMB = 0;
    };
    // PNG, then JPEG 0.85, then (at 2x and more) both again at half size, stopping at the
    // first that fits under `limitMB`.
    static LimitedData getImgDataBelow(const QImage& image, double limitMB, double dpr);

    // How an image of `pixels` lies on a page whose printable area is `printable` (points).
    struct PrintLayout {
        QPageLayout::Orientation orientation = QPageLayout::Landscape;
        double scale = 1; // points on paper per image pixel
        QRectF target;    // in the printable area's coordinates, centred
    };
    static QPageLayout::Orientation printOrientation(const QSize& pixels);
    static PrintLayout printLayout(const QSize& pixels, const QRectF& printable);
    // Sets the orientation and zero margins for the image on a fresh printer.
    static void preparePrinter(QPrinter& printer, const QSize& pixels);
    // Draws the image on one page of a prepared printer, as large as its printable area allows.
    static bool printOnto(QPrinter& printer, const QImage& image);
    // The print dialog for the image; returns once it is closed (and the page is sent).
    static void printImage(const QImage& image);

    // The private temporary folder (see TempFolder); created 0700 on demand.
    static QString tempFolderPath();
    static std::optional<QString> ensureTempFolder();

    // Deletes the entries of `url` (none: the temporary folder) older than a day, not
    // descending into subfolders (an old subfolder goes with its content).
    static void cleanupTempFolder(const std::optional<QString>& url = std::nullopt);

    static constexpr double maxTempAge = 86400;
    // Seconds since 1970; tests install their own.
    static std::function<double()>& clock();
};

} // namespace glimra
