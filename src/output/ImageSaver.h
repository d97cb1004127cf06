#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace glimra {

// What decides whether a folder save may be a JPEG: corners the backdrop makes transparent
// need PNG's alpha, and JPEG cannot hold 65534 rows or more.
struct JpegRule {
    double outerRadiusPx = 0;
    double innerRadiusPx = 0;
    double padBL = 0, padBR = 0, padBT = 0, padBB = 0;
};

// PNG and JPEG encoding and the files of folder saves, Save As and temporary images.
// Every function here touches only its arguments, so saves may run on any thread at once.
class ImageSaver {
public:
    static constexpr auto markAttribute = "com.apple.metadata:kMDItemIsScreenCapture";
    // The binary property list of the boolean true (42 bytes).
    static const QByteArray& screenCaptureMark();

    struct Encoded {
        QByteArray data;
        QString extension; // ".png" or ".jpeg"
    };
    struct Result {
        std::optional<QString> path;
        QString error; // the system's words when the save failed
    };

    static bool jpegAllowed(int imageHeight, const JpegRule& rule);
    // "Auto": the JPEG replaces the PNG only when it is much smaller.
    static bool jpegWins(qint64 pngBytes, qint64 jpegBytes);
    // The resolution that makes a whole-number device pixel ratio open at its point size.
    static int dotsPerMeter(const QSize& pixels, double dpr);

    static QByteArray encodePng(const QImage& image, double dpr);
    static QByteArray encodeJpeg(const QImage& image, int quality, double dpr, bool screenshotComment);
    // The folder save's encoding for the saveFormat setting ("Auto", "JPEG", anything else PNG).
    // In "Auto" the JPEG is encoded after the PNG, and only when the PNG is large enough to lose.
    static Encoded encodeForFolder(const QImage& image, const QString& saveFormat, bool jpegAllowed,
                                   double dpr);

    // Writes into the folder (created when missing) as name + extension, else name-2, name-3 ...;
    // the name never replaces an existing file unless overwrite is set. The file appears
    // complete and marked, or not at all.
    static Result writeToFolder(const QByteArray& data, const QString& folder, const QString& name,
                                const QString& extension, bool overwrite, bool mark);
    // The same with the body written by `writeBody` into a file descriptor it must not close;
    // `nameForTry(n)` gives the base name of try n (1, 2, 3 ...), suffix included.
    using BodyWriter = std::function<bool(int fd, QString* error)>;
    static Result writeToFolder(const BodyWriter& writeBody, const QString& folder,
                                const std::function<QString(int)>& nameForTry, const QString& extension,
                                bool overwrite, bool mark);
    static Result saveImgToFolder(const QImage& image, const QString& name, const QString& folder,
                                  bool overwrite, const QString& saveFormat, const JpegRule& rule,
                                  double dpr);

    // Save As: PNG for a ".png" name in any case, JPEG 0.85 without EXIF for ".jpg"/".jpeg",
    // otherwise the format picked in the dialog ("png" or "jpeg"). Replaces the file there.
    static Result saveToFileAs(const QImage& image, const QString& path, const QString& pickedFormat,
                               double dpr);
    // A plain JPEG file in an existing folder, replacing one of that name; no mark.
    static std::optional<QString> saveImageAsJPEG(const QImage& image, const QString& name,
                                                  const QString& folder, double quality);

    // A temporary image (drag-out) in the given temporary folder: with maxQuality the PNG
    // name.png, replacing an earlier one; otherwise a folder save there (format by the
    // setting, "-2" suffixes).
    static Result saveTempImage(const QImage& image, const QString& name, bool maxQuality,
                                const QString& tempFolder, const QString& saveFormat, double dpr);

    static bool setXattr(const QString& path);

    // The last failure of a folder save or Save As, for callers that only have the URL.
    static QString lastSaveError();
    static void setLastSaveError(const QString& text);
};

} // namespace glimra
