/*
 * Tests the pure functions behind the window's limits, without a window or toolkit.
 * reported_window_limits forces the content's limits to 400 × 300. shell_constraints turns a width
 * and a height SizeLimits into the shell's minimum, maximum and preferred size and its resizable
 * flag. natural_extent and centred_in size and place a free-standing text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tessaloop/ui/window_layout.h"
#include "tessaloop/ui/window_limits.h"

namespace {

using tessaloop::ui::centred_in;
using tessaloop::ui::ItemRect;
using tessaloop::ui::natural_extent;
using tessaloop::ui::Orientation;
using tessaloop::ui::reported_window_limits;
using tessaloop::ui::shell_constraints;
using tessaloop::ui::ShellConstraints;
using tessaloop::ui::SizeLimits;
using tessaloop::ui::WindowSize;

// Only the minimum and maximum are overwritten. Preferred and stretch pass through (900, and 12
// with stretch 3), even when the content's own limits contradict each other.
TEST(ShellConstraints, FixesTheReportedWindowAt400By300WhateverTheContent) {
    // Contradictory content limits (a minimum of 254 against a maximum of 66) with a preferred
    // size far from 400 × 300 in both directions.
    const SizeLimits content_width{.maximum = 264, .minimum = 500, .preferred = 900, .stretch = 0};
    const SizeLimits content_height{.maximum = 66, .minimum = 254, .preferred = 12, .stretch = 3};
    const SizeLimits width = reported_window_limits(Orientation::Horizontal, content_width);
    const SizeLimits height = reported_window_limits(Orientation::Vertical, content_height);
    EXPECT_EQ(width, (SizeLimits{.maximum = 400, .minimum = 400, .preferred = 900}));
    EXPECT_EQ(height, (SizeLimits{.maximum = 300, .minimum = 300, .preferred = 12, .stretch = 3}));

    // With both sides fixed the shell is not resizable, and its preferred size is held within 400
    // × 300.
    EXPECT_EQ(shell_constraints(width, height),
              (ShellConstraints{.minimum_size = WindowSize{400, 300},
                                .maximum_size = WindowSize{400, 300},
                                .resizable = false,
                                .preferred_size = {400, 300}}));
}

// As the cases show, a minimum is given unless both minima are 0. A maximum is given unless
// neither side has a usable bound; a side that is unbounded or too large becomes 2^24 − 1 in it.
// The preferred size is clamped into the range: 1000 against a maximum of 800 gives 800, and 900
// against a fixed 400 gives 400. The window stays resizable unless both sides are fixed.
TEST(ShellConstraints, GivesOnlyTheConstraintsThatLimitSomething) {
    const SizeLimits free{}; // 0 to unbounded
    const SizeLimits some{.maximum = 800, .minimum = 200, .preferred = 1000};
    const SizeLimits huge{.maximum = 3e9f, .minimum = 10, .preferred = 20};
    const SizeLimits fixed{.maximum = 400, .minimum = 400, .preferred = 900};
    struct Case {
        const char* name;
        SizeLimits width, height;
        ShellConstraints expected;
    };
    const Case cases[] = {
        {"unbounded",
         free,
         free,
         {.minimum_size = std::nullopt,
          .maximum_size = std::nullopt,
          .resizable = true,
          .preferred_size = {0, 0}}},
        // One bounded side is enough for a maximum; the unbounded side is lowered to 2^24 - 1.
        {"one side",
         some,
         free,
         {.minimum_size = WindowSize{200, 0},
          .maximum_size = WindowSize{800, 16'777'215},
          .resizable = true,
          .preferred_size = {800, 0}}},
        {"both sides",
         some,
         some,
         {.minimum_size = WindowSize{200, 200},
          .maximum_size = WindowSize{800, 800},
          .resizable = true,
          .preferred_size = {800, 800}}},
        // A fixed side does not fix the window while the other side is open.
        {"width fixed",
         fixed,
         some,
         {.minimum_size = WindowSize{400, 200},
          .maximum_size = WindowSize{400, 800},
          .resizable = true,
          .preferred_size = {400, 800}}},
        {"height fixed",
         free,
         fixed,
         {.minimum_size = WindowSize{0, 400},
          .maximum_size = WindowSize{16'777'215, 400},
          .resizable = true,
          .preferred_size = {0, 400}}},
        {"capped",
         huge,
         some,
         {.minimum_size = WindowSize{10, 200},
          .maximum_size = WindowSize{16'777'215, 800},
          .resizable = true,
          .preferred_size = {20, 800}}},
        {"both beyond 2^31",
         huge,
         huge,
         {.minimum_size = WindowSize{10, 10},
          .maximum_size = std::nullopt,
          .resizable = true,
          .preferred_size = {20, 20}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shell_constraints(c.width, c.height), c.expected) << c.name;
    }
}

TEST(FreeStandingText, TakesTheLargerNaturalSizeAndOverhangsItsParentEqually) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // natural_extent takes the larger value and ignores a NaN on either side.
    EXPECT_EQ(natural_extent(20, 27), 27);
    EXPECT_EQ(natural_extent(27, 20), 27);
    EXPECT_EQ(natural_extent(nan, 27), 27);
    EXPECT_EQ(natural_extent(27, nan), 27);

    // The item sits at half the leftover room: (384 − 45) / 2 = 169.5 and (170 − 25) / 2 = 72.5. A
    // larger item gets negative offsets, (384 − 500) / 2 = −58 and (170 − 200) / 2 = −15, so it
    // overhangs both sides equally.
    EXPECT_EQ(centred_in(384, 170, 45, 25), (ItemRect{169.5f, 72.5f, 45, 25}));
    EXPECT_EQ(centred_in(384, 170, 500, 200), (ItemRect{-58, -15, 500, 200}));
}

} // namespace
