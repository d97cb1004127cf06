#include "platform/ImageLoader.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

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

} // namespace glimra
