#pragma once

#include <QRgb>
#include <QString>
#include <QVector>

#include <cstdint>
#include <vector>

namespace glimra {

// One frame of palette indices with its own colour table (at most 256 entries).
struct IndexedFrame {
    int width = 0;
    int height = 0;
    QVector<QRgb> palette;
    std::vector<uint8_t> indices; // width × height, row by row
    int transparentIndex = -1;
};

// Animated GIF files over giflib.
class GifWriter {
public:
    // Writes the frames to an open file descriptor (which it closes), looping forever when
    // loopCount is 0, each frame shown for delayCs hundredths of a second.
    static bool write(int fd, const std::vector<IndexedFrame>& frames, int loopCount, int delayCs,
                      QString* error = nullptr);
};

} // namespace glimra
