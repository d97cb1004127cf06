/*
 * Opens images from files, bytes and the clipboard, and turns down oversized ones before their
 * pixels are decoded. The full-size paths share one header check, which yields a sentence for the
 * user or an empty string, and decode only after it passes. Clipboard images are handled in two
 * steps, first taking the data and then decoding it. Two further helpers make a reduced copy of a
 * file, row by row for large PNGs, and read the resolution a PNG or JPEG states.
 */
#include "platform/ImageLoader.h"

#include "platform/BoxShrinker.h"
#include "platform/PngRowReader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {

// Why the reader's image is not opened, from its header alone; "" when it may be decoded.
QString headerProblem(QImageReader& reader) {
    // A static initializer runs once, so the allocation limit is in place before the first image
    // that passes through here is decoded.
    static const bool installed = [] {
        ImageLoader::install();
        return true;
    }();
    (void)installed;
    // The stored orientation is applied on decoding. The size checked below may be the unrotated
    // one, which makes no difference to the limits, as they treat width and height alike.
    reader.setAutoTransform(true);
    if (!reader.canRead()) return QStringLiteral("It is not an image Glimra can read.");
    // The header's size is checked before decoding: a small file can claim a huge image.
    return ImageLoader::refusal(reader.size());
}

// The header check doesn't touch the pixel data, so a truncated or damaged image shows up only as
// a null result here.
ImageLoader::Result readFrom(QImageReader& reader) {
    if (const QString why = headerProblem(reader); !why.isEmpty()) return {{}, why};
    QImage image = reader.read();
    if (image.isNull()) {
        const QString why = reader.errorString();
        return {{},
                why.isEmpty() ? QStringLiteral("The image is damaged.")
                              : QStringLiteral("The image can't be read: ") + why + QLatin1Char('.')};
    }
    return {std::move(image), {}};
}

// The order decides the message: a missing path would also fail the later tests.
QString fileProblem(const QFileInfo& info) {
    if (!info.exists()) return QStringLiteral("The file does not exist.");
    if (!info.isFile()) return QStringLiteral("It is not a file.");
    if (!info.isReadable()) return QStringLiteral("Glimra may not read the file.");
    return {};
}

} // namespace

QString ImageLoader::refusal(const QSize& size) {
    // Some formats don't give a size in the header. These pass, and the reader's allocation limit
    // is what bounds them.
    if (!size.isValid()) return {};
    if (size.width() > maxSide || size.height() > maxSide)
        return QStringLiteral("It is %1 × %2 pixels; Glimra opens images of up to %3 pixels on a side.")
            .arg(size.width())
            .arg(size.height())
            .arg(maxSide);
    // Widened before multiplying, as the product of two int sides could overflow.
    const qint64 count = qint64(size.width()) * size.height();
    if (count > maxPixels)
        // Rounded up, so an image just over the budget never reads as the budget itself.
        return QStringLiteral("It is %1 × %2 pixels, %3 megapixels; Glimra opens images of up to %4 "
                              "megapixels.")
            .arg(size.width())
            .arg(size.height())
            .arg(std::ceil(double(count) / 100000) / 10)
            .arg(maxPixels / 1000000);
    return {};
}

void ImageLoader::install() {
    // Four bytes per pixel, and room for the reader's own conversion of one row band.
    constexpr qint64 bytes = qint64(maxSide) * maxSide * 4;
    // The limit is given in megabytes and applies to the whole process. It is sized for a square
    // with the longest permitted side, so it leaves room for any shape that refusal lets through.
    QImageReader::setAllocationLimit(int(bytes / (1024 * 1024)) + 64);
}

ImageLoader::Result ImageLoader::read(const QString& path) {
    if (const QString why = fileProblem(QFileInfo(path)); !why.isEmpty()) return {{}, why};
    QImageReader reader(path);
    return readFrom(reader);
}

// Gives the same refusals as read without decoding, so a file that passes can still turn out
// damaged.
QString ImageLoader::check(const QString& path) {
    if (const QString why = fileProblem(QFileInfo(path)); !why.isEmpty()) return why;
    QImageReader reader(path);
    return headerProblem(reader);
}

ImageLoader::Result ImageLoader::fromData(const QByteArray& bytes, const QByteArray& format) {
    // Declared before the reader, which uses it by pointer, so it outlives the reader.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return readFrom(reader);
}

ImageLoader::Result ImageLoader::fromClipboard(const QMimeData* mime) {
    return decode(takeClipboard(mime));
}

// Copies the data out and looks only at headers; decode then works without the mime data.
ImageLoader::ClipboardImage ImageLoader::takeClipboard(const QMimeData* mime) {
    if (!mime) return {};
    QStringList formats;
    for (const QString& format : mime->formats())
        if (format.startsWith(QLatin1String("image/"))) formats << format;
    // PNG first: lossless, and what screenshot tools put there.
    std::stable_partition(formats.begin(), formats.end(),
                          [](const QString& f) { return f == QLatin1String("image/png"); });
    ClipboardImage first;
    for (const QString& format : formats) {
        // The part after "image/" serves as the format hint: "image/png" gives "png".
        ClipboardImage taken{mime->data(format), format.mid(6).toLatin1(), {}, {}};
        QBuffer buffer(&taken.bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, taken.format);
        const QString why = headerProblem(reader);
        buffer.close();
        if (why.isEmpty()) return taken;
        // Only the first refusal is kept, the one for the most preferred format.
        if (first.error.isEmpty()) first.error = why;
    }
    // The decoded image is a fallback for when no encoded format was offered; an encoded one that
    // was refused is reported instead. With neither, image and error are both empty.
    if (!first.error.isEmpty() || !mime->hasImage()) return first;
    // Only a decoded image of this process: it is in memory already, but the editor would
    // copy it several times over.
    QImage image = qvariant_cast<QImage>(mime->imageData());
    if (const QString why = refusal(image.size()); !why.isEmpty()) return {{}, {}, {}, why};
    return {{}, {}, std::move(image), {}};
}

ImageLoader::Result ImageLoader::decode(const ClipboardImage& taken) {
    if (!taken.bytes.isEmpty()) return fromData(taken.bytes, taken.format);
    return {taken.image, taken.error};
}

QImage ImageLoader::readShrunk(const QString& path, QSize size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || size.isEmpty()) return {};
    // Large PNGs are averaged down as their rows are read, so the full image is not held in
    // memory. Interlaced files don't store whole rows in order and take the general path.
    if (const auto png = PngRowReader::header(file);
        png && !png->interlaced && qint64(png->width) * png->height > rowReadPixels) {
        BoxShrinker shrinker(png->width, png->height, size);
        QString error;
        const bool read = PngRowReader::readRows(
            file,
            [&](int y, const unsigned char* rgba) {
                shrinker.addRow(y, rgba);
                return true;
            },
            &error);
        // If a row fails to read, the partly filled result is dropped for a null image.
        return read ? shrinker.finish() : QImage();
    }
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Only shrinks: for a 4000 × 3000 image a request of 5000 × 100 becomes 4000 × 100.
    if (full.isValid() && (size.width() < full.width() || size.height() < full.height()))
        reader.setScaledSize(size.boundedTo(full));
    return reader.read();
}

double ImageLoader::statedDpi(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    // The resolution comes before the pixels in both formats.
    const QByteArray head = file.read(256 * 1024);
    const auto* b = reinterpret_cast<const uchar*>(head.constData());
    const qsizetype n = head.size();
    if (head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))) {
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence the
        // step of 12 plus the length.
        for (qsizetype at = 8; at + 8 <= n;) {
            const quint32 length = qFromBigEndian<quint32>(b + at);
            const QByteArray type = head.mid(at + 4, 4);
            if (type == "IDAT" || type == "IEND") break;
            if (type == "pHYs" && length == 9 && at + 17 <= n) {
                const quint32 perUnit = qFromBigEndian<quint32>(b + at + 8);
                // Only the horizontal figure is used: 2835 per metre times 0.0254 gives about 72
                // dpi.
                return b[at + 16] == 1 ? perUnit * 0.0254 : 0; // 1: per metre; 0: aspect only
            }
            // The next chunk would lie beyond the bytes read.
            if (length > quint32(n)) break;
            at += 12 + qsizetype(length);
        }
        return 0;
    }
    if (n < 4 || b[0] != 0xff || b[1] != 0xd8) return 0;
    for (qsizetype at = 2; at + 4 <= n && b[at] == 0xff;) {
        const uchar marker = b[at + 1];
        if (marker == 0xda || marker == 0xd9) break; // the scan or the end: no header follows
        // The length counts its own two bytes but not the marker's, so the next segment starts at
        // 2 plus the length.
        const int length = qFromBigEndian<quint16>(b + at + 2);
        if (marker == 0xe0 && length >= 14 && at + 16 <= n && head.mid(at + 4, 5) == QByteArray("JFIF", 5)) {
            const int units = b[at + 11], density = qFromBigEndian<quint16>(b + at + 12);
            if (units == 1) return density;
            // Dots per centimetre: 118 gives 299.72 dpi.
            if (units == 2) return density * 2.54;
            return 0;
        }
        at += 2 + length;
    }
    return 0;
}

} // namespace glimra
