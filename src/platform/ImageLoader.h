#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class QMimeData;

namespace glimra {

// Reads image files, image bytes and clipboard images with the size limits Glimra works to: any
// image up to `maxSide` pixels on a side and `maxPixels` in all opens (Qt's own reader stops at
// 128 MB of pixels); one that claims more is refused from its header, before a single pixel is
// decoded, since a small file can claim gigabytes. A failure says why, for the user.
class ImageLoader {
public:
    struct Result {
        QImage image;
        QString error; // "" when the image was read
    };

    static constexpr int maxSide = 22000;
    // The editor holds an image several times over (the pixels, their copy for the readers, the
    // canvas): 200 megapixels is already gigabytes.
    static constexpr qint64 maxPixels = 200'000'000;

    // Lets Qt's image readers allocate what an image of `maxSide` by `maxSide` needs. Called once
    // at start-up; the clipboard and every other reader in the process then open such images too.
    static void install();

    static Result read(const QString& path);
    // Why `read` would give no image, as far as the file's header tells: "" when it looks
    // readable. Nothing is decoded, so it is quick enough for the main thread.
    static QString check(const QString& path);
    static Result fromData(const QByteArray& bytes, const QByteArray& format = {});
    // The image the clipboard holds. Another program's image is read from its encoded bytes, so
    // the limits apply before decoding; an image of this process is taken as it is and checked.
    // Null image and empty error: the clipboard holds no image.
    static Result fromClipboard(const QMimeData* mime);

    // A clipboard image taken for decoding elsewhere: the clipboard lives on the main thread,
    // its decoding need not. Either another program's encoded bytes (of the first offered
    // format whose header passes the limits) or this process's own image; else why not.
    struct ClipboardImage {
        QByteArray bytes;
        QByteArray format;
        QImage image;
        QString error; // with no bytes and no image: "" when the clipboard holds no image
    };
    static ClipboardImage takeClipboard(const QMimeData* mime);
    // Any thread.
    static Result decode(const ClipboardImage& taken);
    // Why an image of this size is not opened, or "" when it is.
    static QString refusal(const QSize& size);

    // The image at `path` decoded at `size`, no larger than its own, for a cell or a panel that
    // shows it smaller. A PNG of more than `rowReadPixels` is read a row at a time and shrunk on
    // the way, so only the small image and one row are held (Qt's PNG reader decodes it whole
    // before scaling); other images decode scaled. Null when it can't be read.
    static QImage readShrunk(const QString& path, QSize size);
    static constexpr qint64 rowReadPixels = 40'000'000;

    // The resolution a PNG (pHYs) or JPEG (JFIF) file states, in dots per inch; 0 when it states
    // none or is neither. Qt's readers give a default in its place, which can't be told apart.
    static double statedDpi(const QString& path);
};

} // namespace glimra
