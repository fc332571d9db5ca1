#pragma once

#include <cstdint>

namespace util {

// Where an image of `size` bytes starts when placed at the end of a flash of `flash_size`
// bytes: the largest multiple of `sector_size` that is at most flash_size - size.
// size > flash_size and sector_size == 0 are programming errors and end the program.
std::uint64_t flash_end_offset(std::uint64_t size, std::uint64_t flash_size,
                               std::uint64_t sector_size);

} // namespace util
