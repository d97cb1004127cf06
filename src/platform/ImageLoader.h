#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace glimra {

// Reads image files and image bytes with the size limits Glimra works to: any image up to
// `maxSide` pixels on a side opens (Qt's own reader stops at 128 MB of pixels), a file that
// claims more is refused before a single pixel is decoded. A failure says why, for the user.
class ImageLoader {
public:
    struct Result {
        QImage image;
        QString error; // "" when the image was read
    };

    static constexpr int maxSide = 22000;

    // Lets Qt's image readers allocate what an image of `maxSide` by `maxSide` needs. Called once
    // at start-up; the clipboard and every other reader in the process then open such images too.
    static void install();

    static Result read(const QString& path);
    static Result fromData(const QByteArray& bytes, const QByteArray& format = {});

    // The resolution a PNG (pHYs) or JPEG (JFIF) file states, in dots per inch; 0 when it states
    // none or is neither. Qt's readers give a default in its place, which can't be told apart.
    static double statedDpi(const QString& path);
};

} // namespace glimra
