/*
 * Moves a block in 64-byte steps through four SSE2 registers, then hands whatever is left to
 * memcpy; a build without SSE2 leaves the whole block to memcpy.
 */
#include "platform/RowCopy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glimra {

// GCC would otherwise turn the loop back into a memcpy call.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))
#endif
void copyRow(void* to, const void* from, std::size_t bytes) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Unaligned loads and stores let either pointer start at any address. For 200 bytes the loop
    // runs three times and stops at i = 192, since 192 + 64 would pass the end.
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
    }
#endif
    // At most 63 bytes remain after the vector loop, 8 of those 200; a multiple of 64, or zero,
    // skips the call.
    if (i < bytes) std::memcpy(d + i, s + i, bytes - i);
}

} // namespace glimra
