/*
 * Computes the sector-aligned start of an image placed at the end of flash and passes bad
 * arguments to fatal_error instead of returning.
 */
#include "util/build.h"

#include "util/fatal.h"

namespace util {

std::uint64_t flash_end_offset(std::uint64_t size, std::uint64_t flash_size,
                               std::uint64_t sector_size) {
    if (size > flash_size) fatal_error("assertion failed: size <= flash_size");
    if (sector_size == 0) fatal_error("attempt to calculate the remainder with a divisor of zero");
    const std::uint64_t room = flash_size - size;
    // For example, flash 1000, size 300 and sector 256 give room 700, remainder 188 and start 512.
    return room - room % sector_size;
}

} // namespace util
