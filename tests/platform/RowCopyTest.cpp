/*
 * Checks copyRow by copying between two buffers at several lengths and offsets, then looking at
 * the copied bytes and at the guard bytes on both sides of them.
 */
#include "platform/RowCopy.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

using namespace glimra;

// Lengths around the 64-byte blocks and a screen row, at unaligned ends: every byte arrives and
// nothing past the end is written.
TEST(RowCopy, CopiesEveryByteAndNothingPastTheEnd) {
    for (std::size_t bytes : {0u, 1u, 15u, 63u, 64u, 65u, 129u, 7680u, 7681u}) {
        for (std::size_t from : {0u, 1u, 3u}) {
            for (std::size_t to : {0u, 2u, 7u}) {
                // The target starts as 0xA5 throughout. With to = 7 and 64 bytes, target[0..6] and
                // target[71..78] must still hold it after the copy.
                std::vector<std::uint8_t> source(bytes + from + 8), target(bytes + to + 8, 0xA5);
                // 131 is odd, so the values repeat only after 256 bytes and a copy shifted by a
                // few bytes cannot match.
                for (std::size_t i = 0; i < source.size(); ++i)
                    source[i] = std::uint8_t(i * 131 + 7);
                copyRow(target.data() + to, source.data() + from, bytes);
                for (std::size_t i = 0; i < bytes; ++i)
                    ASSERT_EQ(target[to + i], source[from + i])
                        << "byte " << i << " of " << bytes << " (offsets " << from << ", " << to << ")";
                for (std::size_t i = 0; i < to; ++i)
                    ASSERT_EQ(target[i], 0xA5) << "before the start, " << bytes << " bytes";
                for (std::size_t i = to + bytes; i < target.size(); ++i)
                    ASSERT_EQ(target[i], 0xA5) << "past the end, " << bytes << " bytes";
            }
        }
    }
}
