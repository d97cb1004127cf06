#pragma once

#include <cstddef>

namespace glimra {

// Copies `bytes` bytes (non-overlapping) with plain vector loads and stores. For blocks of a
// screen row's size glibc's memcpy takes `rep movsb`; on the AMD EPYC this was measured on, a
// screen's rows copied that way took 5 to 10 ms on the first capture after start against 1 ms
// later, with every page already present. Plain stores take 1 ms both times.
void copyRow(void* to, const void* from, std::size_t bytes);

} // namespace glimra
