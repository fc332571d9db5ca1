#include <gtest/gtest.h>

#include <vector>

#include "tessaloop/ui/box_layout.h"
#include "tessaloop/ui/window_limits.h"

namespace {

using tessaloop::ui::BoxAlignment;
using tessaloop::ui::BoxRequest;
using tessaloop::ui::kUnbounded;
using tessaloop::ui::SizeLimits;
using tessaloop::ui::solve_box;
using tessaloop::ui::text_limits;

using List = std::vector<float>;

SizeLimits fixed(float size, float stretch = 0) {
    return {.maximum = size, .minimum = size, .preferred = 0, .stretch = stretch};
}
SizeLimits button(float preferred, float minimum = 32) {
    return {.maximum = kUnbounded, .minimum = minimum, .preferred = preferred};
}

List solve(float size, BoxAlignment alignment, const std::vector<SizeLimits>& cells) {
    return solve_box(BoxRequest{.size = size,
                                .spacing = 8,
                                .padding_start = 8,
                                .padding_end = 8,
                                .alignment = alignment,
                                .cells = cells});
}

TEST(BoxLayout, CentresContentSmallerThanTheRoom) {
    struct Case {
        const char* name;
        float size;
        std::vector<SizeLimits> cells;
        List expected;
    };
    const Case cases[] = {
        // Fixed cells: their own preferred size and stretch play no part.
        {"page",
         300,
         {{.maximum = 170, .minimum = 170, .preferred = 400, .stretch = 5},
          {.maximum = 60, .minimum = 60, .preferred = 0, .stretch = 1}},
         {31, 170, 209, 60}},
        {"link row", 400, {fixed(120), fixed(120)}, {76, 120, 204, 120}},
        {"stage line of 27", 170, {text_limits(27), fixed(25)}, {55, 27, 90, 25}},
        // A text of 20 and four of 16 with the 10-pixel spacer: 134 in 154, starting at 18.
        {"ready section",
         170,
         {text_limits(20), fixed(10, 1), text_limits(16), text_limits(16), text_limits(16),
          text_limits(16)},
         {18, 20, 46, 10, 64, 16, 88, 16, 112, 16, 136, 16}},
        // Half-pixel positions are kept.
        {"odd room", 171, {text_limits(27), fixed(25)}, {55.5f, 27, 90.5f, 25}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(solve(c.size, BoxAlignment::Centre, c.cells), c.expected) << c.name;
    }
}

TEST(BoxLayout, StacksCentredContentThatFitsExactlyOrOverflows) {
    // 27 + 10 + 4 × 22 + 5 × 8 = 165 in a room of 154: nothing can shrink, so the cells keep
    // their sizes from the start padding and the last ends 11 past the end padding (162).
    const List overflow = solve(170, BoxAlignment::Centre,
                                {text_limits(27), fixed(10, 1), text_limits(22), text_limits(22),
                                 text_limits(22), text_limits(22)});
    EXPECT_EQ(overflow, (List{8, 27, 43, 10, 61, 22, 91, 22, 121, 22, 151, 22}));
    EXPECT_EQ(overflow[10] + overflow[11], 162 + 11);

    // 16 + 10 + 4 × 22 + 40 = 154: exactly fitting content starts at the padding, and the
    // texts, though their maximum would allow it, do not grow.
    EXPECT_EQ(solve(170, BoxAlignment::Centre,
                    {text_limits(16), fixed(10, 1), text_limits(22), text_limits(22),
                     text_limits(22), text_limits(22)}),
              (List{8, 16, 32, 10, 50, 22, 80, 22, 110, 22, 140, 22}));

    // A stage line of 121 or more starts at the padding too.
    EXPECT_EQ(solve(170, BoxAlignment::Centre, {text_limits(130), fixed(25)}),
              (List{8, 130, 146, 25}));
}

TEST(BoxLayout, StretchSplitsTheFreeOrMissingWidthAlikeWithoutStretchFactors) {
    struct Case {
        const char* name;
        SizeLimits start, exit;
        List expected;
    };
    const Case cases[] = {
        {"equal", button(80), button(80), {8, 180, 196, 180}},
        {"start 8 wider", button(88), button(80), {8, 184, 200, 176}},
        {"shrink alike", button(300), button(200), {8, 230, 246, 130}},
        // Shrinking would take Exit below its minimum of 150: it stops there and Start goes on.
        {"one at its minimum", button(300, 32), button(200, 150), {8, 210, 226, 150}},
        // Both minimums exceed the 360 available: both keep them and Exit runs past the padding.
        {"both at their minimum", button(300, 200), button(300, 190), {8, 200, 216, 190}},
        // A preferred width above the row is first held to the row's 384; shrinking then stops
        // Exit at its minimum of 32 and takes the rest from Start alone.
        {"held to the row", button(1000), button(80), {8, 328, 344, 32}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(solve(384, BoxAlignment::Stretch, {c.start, c.exit}), c.expected) << c.name;
    }
}

TEST(BoxLayout, GrowsByStretchFactorInPassesUpToEachMaximum) {
    // 100 free pixels between stretch 1 and 3: the second stops at its maximum of 60 after the
    // first pass hands it 60; the next pass gives the rest to the first.
    const std::vector<SizeLimits> cells{
        {.maximum = kUnbounded, .minimum = 0, .preferred = 0, .stretch = 1},
        {.maximum = 60, .minimum = 0, .preferred = 0, .stretch = 3}};
    EXPECT_EQ(solve_box({.size = 100, .alignment = BoxAlignment::Stretch, .cells = cells}),
              (List{0, 40, 40, 60}));

    // Percentages bound a cell by the box's size: at most 25 % of 200, at least 40 % of 200
    // (which wins over a maximum of 50). The first pass stops at the first cell's 50, the
    // second hands the rest to the last cell.
    const std::vector<SizeLimits> percent{{.maximum_percentage = 25, .preferred = 0},
                                          {.maximum = 50, .minimum_percentage = 40, .preferred = 0},
                                          {.preferred = 10}};
    EXPECT_EQ(solve_box({.size = 200, .alignment = BoxAlignment::Stretch, .cells = percent}),
              (List{0, 50, 50, 80, 130, 70}));
}

} // namespace
