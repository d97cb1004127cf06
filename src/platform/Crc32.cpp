/*
 * Hands the whole size_t length to crc32_z, so large ranges need no splitting.
 */
#include "platform/Crc32.h"

#include <zlib.h>

namespace glimra {

quint32 crc32Of(const void* data, std::size_t length) {
    return quint32(crc32_z(0, static_cast<const Bytef*>(data), length));
}

} // namespace glimra
