#pragma once

#include <cstddef>

namespace glimra {

// Copies `bytes` bytes (non-overlapping) with plain vector loads and stores. For blocks of a
// screen row's size glibc's memcpy takes `rep movsb`, which on some CPUs (AMD EPYC here) runs
// several times slower depending on where the two buffers sit: a screen's rows copied from a
// freshly mapped image took 5 to 10 ms against 1 ms later on, with every page already present.
void copyRow(void* to, const void* from, std::size_t bytes);

} // namespace glimra
