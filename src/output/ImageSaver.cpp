#include "output/ImageSaver.h"

#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/ExifComment.h"
#include "platform/PngEncoder.h"
#include "platform/RoadTrace.h"
#include "platform/Xattr.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glimra {

namespace {

const QString folderSaveFn = QStringLiteral("saveImgToFolder(image:name:url:overwrite:)");

std::mutex& errorLock() {
    static std::mutex m;
    return m;
}

QString& errorText() {
    static QString text;
    return text;
}

QString errnoText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

void console(const QString& line) {
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

bool writeAll(int fd, const QByteArray& data) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// umask() can only be read by changing it, which would race with other threads; the
// kernel reports it in /proc instead.
mode_t fileMode() {
    static const mode_t mode = [] {
        mode_t mask = 022;
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("Umask:")) mask = mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
        }
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

} // namespace

const QByteArray& ImageSaver::screenCaptureMark() {
    static const QByteArray mark = [] {
        const unsigned char bytes[] = {'b', 'p', 'l',  'i',  's', 't', '0', '0', 0x09, 0x08, 0, 0, 0, 0,
                                       0,   0,   0x01, 0x01, 0,   0,   0,   0,   0,    0,    0, 1, 0, 0,
                                       0,   0,   0,    0,    0,   0,   0,   0,   0,    0,    0, 0, 0, 0x09};
        static_assert(sizeof bytes == 42);
        return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }();
    return mark;
}

bool ImageSaver::jpegAllowed(int imageHeight, const JpegRule& rule) {
    if (rule.outerRadiusPx > 0 || imageHeight >= 65534) return false;
    if (rule.innerRadiusPx > 0 && (rule.padBL + rule.padBR) * (rule.padBT + rule.padBB) == 0) return false;
    return true;
}

bool ImageSaver::jpegWins(qint64 pngBytes, qint64 jpegBytes) {
    if (jpegBytes <= 0) return false;
    const double png = double(pngBytes) / 1024 / 1024, jpeg = double(jpegBytes) / 1024 / 1024;
    return (png > 0.5 && jpeg * 4 < png) || (png > 2.0 && jpeg * 2 < png);
}

int ImageSaver::dotsPerMeter(const QSize& pixels, double dpr) {
    double scale = 1.0;
    if (dpr > 0) {
        const double w = pixels.width() / dpr, h = pixels.height() / dpr;
        if (w == std::floor(w) && h == std::floor(h)) scale = dpr;
    }
    return int(std::lround(72.0 * scale / 0.0254));
}

QByteArray ImageSaver::encodePng(const QImage& image, double dpr) {
    PngEncoder::Options options;
    options.dotsPerMeter = dotsPerMeter(image.size(), dpr);
    return PngEncoder::encode(image, options);
}

QByteArray ImageSaver::encodeJpeg(const QImage& image, int quality, double dpr, bool screenshotComment) {
    if (image.isNull()) return {};
    QImage rgb = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_RGB32) : image;
    if (image.hasAlphaChannel()) {
        // JPEG has no alpha: transparent parts become white rather than undefined colour.
        rgb.fill(Qt::white);
        QPainter painter(&rgb);
        painter.drawImage(0, 0, image);
    }
    const int dpm = dotsPerMeter(image.size(), dpr);
    rgb.setDotsPerMeterX(dpm);
    rgb.setDotsPerMeterY(dpm);
    QByteArray data;
    {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        if (!writer.write(rgb)) return {};
    }
    if (!screenshotComment) return data;
    QString error;
    auto tagged = ExifComment::withUserComment(data, QStringLiteral("Screenshot"), &error);
    if (!tagged) {
        Telemetry::shared().oops(folderSaveFn, QStringLiteral("Can't write EXIF comment ") + error);
        return data;
    }
    return *tagged;
}

ImageSaver::Encoded ImageSaver::encodeForFolder(const QImage& image, const QString& saveFormat,
                                                bool jpegAllowed, double dpr) {
    if (saveFormat == QLatin1String("JPEG") && jpegAllowed) {
        Encoded jpeg{encodeJpeg(image, 92, dpr, true), QStringLiteral(".jpeg")};
        if (!jpeg.data.isEmpty()) return jpeg;
        // A JPEG encoder failure falls back to PNG instead of writing nothing.
    }
    timerStart(QStringLiteral("PNG Data"));
    Encoded png{encodePng(image, dpr), QStringLiteral(".png")};
    timerEnd(QStringLiteral("PNG Data"));
    if (saveFormat != QLatin1String("Auto") || !jpegAllowed) return png;
    // "Auto": the PNG comes first, on every core; a JPEG can only win against a PNG of more than
    // half a megabyte, so screen content (text, flat colour) costs one encoding. The JPEG is
    // made here, in the same job: a save never waits for work queued elsewhere.
    if (!png.data.isEmpty() && !jpegWins(png.data.size(), 1)) return png;
    timerStart(QStringLiteral("Jpeg Data"));
    QByteArray jpeg = encodeJpeg(image, 92, dpr, true);
    timerEnd(QStringLiteral("Jpeg Data"));
    console(QString::number(double(png.data.size()) / 1024 / 1024) + QLatin1Char(' ') +
            QString::number(double(jpeg.size()) / 1024 / 1024));
    if (png.data.isEmpty() || jpegWins(png.data.size(), jpeg.size())) {
        if (!jpeg.isEmpty()) {
            console(QStringLiteral("Jpeg won"));
            return {std::move(jpeg), QStringLiteral(".jpeg")};
        }
    }
    return png;
}

ImageSaver::Result ImageSaver::writeToFolder(const QByteArray& data, const QString& folder,
                                             const QString& name, const QString& extension, bool overwrite,
                                             bool mark) {
    if (data.isEmpty()) {
        Result result;
        result.error = QStringLiteral("The image could not be encoded");
        Telemetry::shared().oops(folderSaveFn, QStringLiteral("PNG save error ") + result.error);
        return result;
    }
    auto body = [&data](int fd, QString* error) {
        if (writeAll(fd, data)) return true;
        *error = errnoText(errno);
        return false;
    };
    auto nameForTry = [&name](int n) { return n == 1 ? name : name + QStringLiteral("-%1").arg(n); };
    return writeToFolder(body, folder, nameForTry, extension, overwrite, mark);
}

ImageSaver::Result ImageSaver::writeToFolder(const BodyWriter& writeBody, const QString& folder,
                                             const std::function<QString(int)>& nameForTry,
                                             const QString& extension, bool overwrite, bool mark) {
    Result result;
    std::error_code ec;
    const std::filesystem::path dir(QFile::encodeName(folder).toStdString());
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir)) {
        result.error = ec ? QString::fromLocal8Bit(ec.message().c_str()) : errnoText(ENOTDIR);
        Telemetry::shared().oops(folderSaveFn, QStringLiteral("Can't create the default directory"));
        return result;
    }
    const QByteArray dirBytes = QFile::encodeName(QDir(folder).absolutePath());
    auto fail = [&](const QString& error, int fd, const QByteArray& tempPath) {
        result.error = error;
        if (fd >= 0) ::close(fd);
        if (!tempPath.isEmpty()) ::unlink(tempPath.constData());
        Telemetry::shared().oops(folderSaveFn, QStringLiteral("PNG save error ") + result.error);
        return result;
    };

    // An unnamed file in the folder is filled and marked first; only a finished file gets a
    // name. Where the file system has no unnamed files, a hidden temporary name stands in.
    QByteArray tempPath;
    int fd = overwrite ? -1 : ::open(dirBytes.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        tempPath = dirBytes + "/.glimra-save-XXXXXX";
        fd = ::mkstemp(tempPath.data());
        if (fd < 0) return fail(errnoText(errno), -1, {});
        ::fchmod(fd, fileMode());
    }
    QString bodyError;
    if (!writeBody(fd, &bodyError)) {
        return fail(bodyError.isEmpty() ? errnoText(EIO) : bodyError, fd, tempPath);
    }
    if (::fdatasync(fd) != 0) return fail(errnoText(errno), fd, tempPath);
    if (mark) {
        QString markError;
        if (!Xattr::set(fd, QString::fromLatin1(markAttribute), screenCaptureMark(), &markError))
            Telemetry::shared().oops(QStringLiteral("setXattr(file:)"), QStringLiteral("Result < 0"));
    }

    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fd);
    std::optional<QByteArray> finalPath;
    for (int n = 1; n < 100000 && !finalPath; ++n) {
        const QString candidate = nameForTry(n) + extension;
        const QByteArray target = dirBytes + '/' + QFile::encodeName(candidate);
        int rc;
        if (overwrite)
            rc = ::rename(tempPath.constData(), target.constData());
        else if (tempPath.isEmpty())
            rc = ::linkat(AT_FDCWD, procPath.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
        else
            rc = ::link(tempPath.constData(), target.constData());
        if (rc == 0) {
            finalPath = target;
            break;
        }
        if (errno != EEXIST) return fail(errnoText(errno), fd, tempPath);
    }
    ::close(fd);
    if (!overwrite && !tempPath.isEmpty()) ::unlink(tempPath.constData());
    if (!finalPath) {
        result.error = errnoText(EEXIST);
        if (overwrite && !tempPath.isEmpty()) ::unlink(tempPath.constData());
        Telemetry::shared().oops(folderSaveFn, QStringLiteral("PNG save error ") + result.error);
        return result;
    }
    result.path = QFile::decodeName(*finalPath);
    if (!QFileInfo::exists(*result.path)) {
        Telemetry::shared().oops(
            folderSaveFn, QStringLiteral("Image was saved, no exception fired, yet the file doesn't exist"));
        result.error = errnoText(ENOENT);
        result.path.reset();
    }
    return result;
}

ImageSaver::Result ImageSaver::saveImgToFolder(const QImage& image, const QString& name,
                                               const QString& folder, bool overwrite,
                                               const QString& saveFormat, const JpegRule& rule, double dpr) {
    setLastSaveError({});
    const Encoded encoded = encodeForFolder(image, saveFormat, jpegAllowed(image.height(), rule), dpr);
    RoadTrace::mark("encode");
    timerStart(QStringLiteral("Data Write"));
    Result result = writeToFolder(encoded.data, folder, name, encoded.extension, overwrite, true);
    timerEnd(QStringLiteral("Data Write"));
    if (result.path) RoadTrace::mark("linked");
    if (!result.path) setLastSaveError(result.error);
    return result;
}

ImageSaver::Result ImageSaver::saveToFileAs(const QImage& image, const QString& path,
                                            const QString& pickedFormat, double dpr) {
    setLastSaveError({});
    Result result;
    const QString ext = QFileInfo(path).suffix().toLower();
    const bool png =
        ext == QLatin1String("png") || (ext != QLatin1String("jpg") && ext != QLatin1String("jpeg") &&
                                        pickedFormat.toLower() != QLatin1String("jpeg"));
    const QByteArray data = png ? encodePng(image, dpr) : encodeJpeg(image, 85, dpr, false);
    auto fail = [&](const QString& error) {
        result.error = error;
        setLastSaveError(error);
        Telemetry::shared().oops(QStringLiteral("saveToFileAs(url:)"), QStringLiteral("Save error ") + error);
        return result;
    };
    if (data.isEmpty()) return fail(QStringLiteral("The image could not be encoded"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return fail(file.errorString());
    }
    if (!file.commit()) return fail(file.errorString());
    setXattr(path);
    result.path = path;
    return result;
}

std::optional<QString> ImageSaver::saveImageAsJPEG(const QImage& image, const QString& name,
                                                   const QString& folder, double quality) {
    const QString fn = QStringLiteral("saveImageAsJPEG(image:name:folder:quality:)");
    if (!QFileInfo(folder).isDir()) {
        Telemetry::shared().oops(fn, QStringLiteral("Folder doesn't exist"));
        return std::nullopt;
    }
    const QByteArray data =
        encodeJpeg(image, int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)), 1.0, false);
    const QString path = QDir(folder).filePath(name);
    QSaveFile file(path);
    if (data.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size() ||
        !file.commit()) {
        Telemetry::shared().oops(fn, QStringLiteral("Save error ") +
                                         (data.isEmpty() ? QStringLiteral("no data") : file.errorString()));
        return std::nullopt;
    }
    return path;
}

ImageSaver::Result ImageSaver::saveTempImage(const QImage& image, const QString& name, bool maxQuality,
                                             const QString& tempFolder, const QString& saveFormat,
                                             double dpr) {
    if (!maxQuality) return saveImgToFolder(image, name, tempFolder, false, saveFormat, {}, dpr);
    Result result;
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(tempFolder).toStdString(), ec);
    if (ec) {
        console(QStringLiteral("OOPS: Can't create temp folder"));
        result.error = QString::fromLocal8Bit(ec.message().c_str());
        return result;
    }
    result = writeToFolder(encodePng(image, dpr), tempFolder, name, QStringLiteral(".png"), true, true);
    if (!result.path)
        Telemetry::shared().oops(QStringLiteral("saveTempImage(image:name:maxQuality:)"),
                                 QStringLiteral("PNG save error ") + result.error);
    return result;
}

bool ImageSaver::setXattr(const QString& path) {
    if (Xattr::set(path, QString::fromLatin1(markAttribute), screenCaptureMark())) return true;
    Telemetry::shared().oops(QStringLiteral("setXattr(file:)"), QStringLiteral("Result < 0"));
    return false;
}

QString ImageSaver::lastSaveError() {
    std::scoped_lock lock(errorLock());
    return errorText();
}

void ImageSaver::setLastSaveError(const QString& text) {
    std::scoped_lock lock(errorLock());
    errorText() = text;
}

} // namespace glimra
