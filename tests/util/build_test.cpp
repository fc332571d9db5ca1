/*
 * Checks that flash_end_offset returns the highest sector-aligned offset where the image still
 * fits: 0x200000 − 978'226 = 1'118'926, rounded down to 546 sectors of 2048 = 0x111000. It must
 * die on an oversized image or a zero sector size.
 */
#include <gtest/gtest.h>

#include "util/build.h"

namespace {

TEST(FlashEndOffset, PlacesAnImageAtTheEndOfTheFlashOnASectorBoundary) {
    struct Case {
        std::uint64_t size, flash, sector, expected;
    };
    for (const Case& c : {Case{978'226, 0x200000, 2048, 0x111000}, Case{0x200000, 0x200000, 2048, 0},
                          Case{0, 0x200000, 2048, 0x200000}, Case{1, 10, 3, 9}}) {
        EXPECT_EQ(util::flash_end_offset(c.size, c.flash, c.sector), c.expected) << c.size;
    }
}

TEST(FlashEndOffsetDeathTest, RefusesAnImageLargerThanTheFlashAndASectorSizeOfZero) {
    EXPECT_DEATH(util::flash_end_offset(11, 10, 1), "assertion failed: size <= flash_size");
    EXPECT_DEATH(util::flash_end_offset(1, 10, 0), "divisor of zero");
}

} // namespace
