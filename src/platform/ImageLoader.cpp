#include "platform/ImageLoader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>

namespace glimra {

namespace {

ImageLoader::Result readFrom(QImageReader& reader) {
    static const bool installed = [] {
        ImageLoader::install();
        return true;
    }();
    (void)installed;
    reader.setAutoTransform(true);
    if (!reader.canRead()) return {{}, QStringLiteral("It is not an image Glimra can read.")};
    const QSize size = reader.size();
    // The header's size is checked before decoding: a small file can claim a huge image.
    if (size.isValid() && (size.width() > ImageLoader::maxSide || size.height() > ImageLoader::maxSide))
        return {{},
                QStringLiteral("It is %1 × %2 pixels; Glimra opens images of up to %3 pixels on a side.")
                    .arg(size.width())
                    .arg(size.height())
                    .arg(ImageLoader::maxSide)};
    QImage image = reader.read();
    if (image.isNull()) {
        const QString why = reader.errorString();
        return {{},
                why.isEmpty() ? QStringLiteral("The image is damaged.")
                              : QStringLiteral("The image can't be read: ") + why + QLatin1Char('.')};
    }
    return {std::move(image), {}};
}

} // namespace

void ImageLoader::install() {
    // Four bytes per pixel, and room for the reader's own conversion of one row band.
    constexpr qint64 bytes = qint64(maxSide) * maxSide * 4;
    QImageReader::setAllocationLimit(int(bytes / (1024 * 1024)) + 64);
}

ImageLoader::Result ImageLoader::read(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {{}, QStringLiteral("The file does not exist.")};
    if (!info.isFile()) return {{}, QStringLiteral("It is not a file.")};
    if (!info.isReadable()) return {{}, QStringLiteral("Glimra may not read the file.")};
    QImageReader reader(path);
    return readFrom(reader);
}

ImageLoader::Result ImageLoader::fromData(const QByteArray& bytes, const QByteArray& format) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return readFrom(reader);
}

double ImageLoader::statedDpi(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    // The resolution comes before the pixels in both formats.
    const QByteArray head = file.read(256 * 1024);
    const auto* b = reinterpret_cast<const uchar*>(head.constData());
    const qsizetype n = head.size();
    if (head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) {
        for (qsizetype at = 8; at + 8 <= n;) {
            const quint32 length = qFromBigEndian<quint32>(b + at);
            const QByteArray type = head.mid(at + 4, 4);
            if (type == "IDAT" || type == "IEND") break;
            if (type == "pHYs" && length == 9 && at + 17 <= n) {
                const quint32 perUnit = qFromBigEndian<quint32>(b + at + 8);
                return b[at + 16] == 1 ? perUnit * 0.0254 : 0; // 1: per metre; 0: aspect only
            }
            if (length > quint32(n)) break;
            at += 12 + qsizetype(length);
        }
        return 0;
    }
    if (n < 4 || b[0] != 0xff || b[1] != 0xd8) return 0;
    for (qsizetype at = 2; at + 4 <= n && b[at] == 0xff;) {
        const uchar marker = b[at + 1];
        if (marker == 0xda || marker == 0xd9) break; // the scan or the end: no header follows
        const int length = qFromBigEndian<quint16>(b + at + 2);
        if (marker == 0xe0 && length >= 14 && at + 16 <= n && head.mid(at + 4, 5) == QByteArray("JFIF", 5)) {
            const int units = b[at + 11], density = qFromBigEndian<quint16>(b + at + 12);
            if (units == 1) return density;
            if (units == 2) return density * 2.54;
            return 0;
        }
        at += 2 + length;
    }
    return 0;
}

} // namespace glimra
