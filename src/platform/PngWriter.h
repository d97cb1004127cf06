#pragma once

#include <QImage>
#include <QString>

namespace glimra {

// PNG files written straight through libpng, so the compression level and the row filter
// can be chosen for speed (captures read back at once) or size.
class PngWriter {
public:
    // Level 0-9 (zlib). Opaque images are written as RGB, others as RGBA. The file appears
    // under its name only when complete. False on any failure.
    static bool write(const QImage& image, const QString& path, int level = 6);
    // Level 1 with the cheap "sub" filter: the form for files that are read back at once.
    static bool writeFast(const QImage& image, const QString& path) { return write(image, path, 1); }
};

} // namespace glimra
