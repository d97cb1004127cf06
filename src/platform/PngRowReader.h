#pragma once

#include <QString>

#include <functional>
#include <optional>

class QIODevice;

namespace glimra {

// Reads a PNG one row at a time, as 8-bit RGBA, so that an image far larger than memory allows
// can still be looked at: only one row is ever held.
class PngRowReader {
public:
    struct Header {
        int width = 0;
        int height = 0;
        bool interlaced = false;
    };

    // The header of the PNG the device holds from its current position; nothing for other data.
    // Leaves the position where it was.
    static std::optional<Header> header(QIODevice& device);
    // Calls onRow(y, rgba) for every row from the top, with width * 4 bytes; onRow returns false
    // to stop early. False when the data is no PNG, is interlaced (its rows only come whole at the
    // end) or is damaged; error then says why.
    static bool readRows(QIODevice& device,
                         const std::function<bool(int y, const unsigned char* rgba)>& onRow, QString* error);
};

} // namespace glimra
