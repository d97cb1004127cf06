#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace glimra {

// A PNG writer built for screenshots: rows are filtered and deflated in horizontal strips
// on several threads, and the strips are joined into one valid zlib stream (each strip
// primed with the tail of the one before, so the joins cost almost nothing in size).
class PngEncoder {
public:
    struct Options {
        // zlib level; 4 keeps screen content at the size of a default PNG writer (see bench/OutputBench.cpp).
        int level = 4;
        // 0: as many threads as the machine has.
        int threads = 0;
        // Physical resolution written as pHYs; 0 writes none.
        int dotsPerMeter = 0;
        // For files that are read back at once: the "sub" filter and run-length deflate at
        // level 1, trading size for time.
        bool fast = false;
    };

    // PNG bytes of the image: RGB when every pixel is opaque, RGBA otherwise; empty on failure.
    static QByteArray encode(const QImage& image, const Options& options);
    static QByteArray encode(const QImage& image) { return encode(image, Options{}); }
    // Starts the encoder's threads ahead of the first image of about that size.
    static void warmUp(QSize typical);
    // Writes the PNG to `path`; the file appears under its name only when complete.
    static bool writeFile(const QImage& image, const QString& path, const Options& options);
};

} // namespace glimra
