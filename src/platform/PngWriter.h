#pragma once

#include <QImage>
#include <QString>

namespace glimra {

// PNG files written with the compression level and row filter chosen for the use, and the
// deflate work split over threads by bands of rows: each band is its own deflate segment
// (flushed to a byte boundary), and the segments join into one valid zlib stream.
class PngWriter {
public:
    // Level 0-9 (zlib). Opaque images are written as RGB, others as RGBA. The file appears
    // under its name only when complete. False on any failure.
    static bool write(const QImage& image, const QString& path, int level = 6);
    // Level 1, "sub" filter, run-length matching: for files that are read back at once.
    static bool writeFast(const QImage& image, const QString& path) { return write(image, path, 1); }
    // The encoded file, without touching the disk.
    static QByteArray encode(const QImage& image, int level = 6);
};

} // namespace glimra
