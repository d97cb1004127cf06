#pragma once

#include <QtGlobal>

#include <cstddef>

namespace glimra {

// zlib's CRC-32 (initial value 0) of a byte range.
quint32 crc32Of(const void* data, std::size_t length);

} // namespace glimra
