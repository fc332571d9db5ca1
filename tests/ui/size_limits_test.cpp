#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tessaloop/ui/size_limits.h"
#include "tessaloop/ui/window_limits.h"

namespace {

using tessaloop::ui::across_axis_limits;
using tessaloop::ui::along_axis_limits;
using tessaloop::ui::BoxAlignment;
using tessaloop::ui::kUnbounded;
using tessaloop::ui::overlay;
using tessaloop::ui::SizeLimits;
using tessaloop::ui::text_limits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Overlay, TakesTheTighterLimitsAndIgnoresNaNInEitherOrder) {
    const SizeLimits a{.maximum = 300,
                       .maximum_percentage = 80,
                       .minimum = 10,
                       .minimum_percentage = 5,
                       .preferred = 40,
                       .stretch = 1};
    const SizeLimits b{.maximum = 200,
                       .maximum_percentage = 90,
                       .minimum = 20,
                       .minimum_percentage = 0,
                       .preferred = 30,
                       .stretch = 2};
    const SizeLimits expected{.maximum = 200,
                              .maximum_percentage = 80,
                              .minimum = 20,
                              .minimum_percentage = 5,
                              .preferred = 40,
                              .stretch = 1};
    EXPECT_EQ(overlay(a, b), expected);
    EXPECT_EQ(overlay(b, a), expected);

    const SizeLimits nan{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    EXPECT_EQ(overlay(a, nan), a);
    EXPECT_EQ(overlay(nan, a), a);
    EXPECT_TRUE(std::isnan(overlay(nan, nan).preferred));
}

TEST(AlongAxis, SumsCellsWithPaddingAndSpacing) {
    // Two link buttons: the buttons' own width limits with minimum = maximum = 120, stretch 0;
    // their own preferred width (here 90 and 150) is held between 120 and 120.
    const std::vector<SizeLimits> buttons{{.maximum = 120, .minimum = 120, .preferred = 90},
                                          {.maximum = 120, .minimum = 120, .preferred = 150}};
    const SizeLimits centred = along_axis_limits(buttons, 8, 8, 8, BoxAlignment::Centre);
    EXPECT_EQ(centred, (SizeLimits{.maximum = kUnbounded, .minimum = 264, .preferred = 264}));

    // Stretch alignment bounds the box by its cells' maxima.
    const SizeLimits stretched = along_axis_limits(buttons, 8, 8, 8, BoxAlignment::Stretch);
    EXPECT_EQ(stretched.maximum, 264);

    // Five texts of heights 27, 22, 22, 22, 22 and a fixed 10-pixel spacer with stretch 1.
    const std::vector<SizeLimits> ready{
        text_limits(27), {.maximum = 10, .minimum = 10, .preferred = 0, .stretch = 1},
        text_limits(22), text_limits(22),
        text_limits(22), text_limits(22)};
    EXPECT_EQ(along_axis_limits(ready, 8, 8, 8, BoxAlignment::Centre),
              (SizeLimits{.maximum = kUnbounded, .minimum = 181, .preferred = 181, .stretch = 1}));
}

TEST(AlongAxis, UsesPlainFloatSumsAndResetsPercentages) {
    const std::vector<SizeLimits> cells{
        {.maximum = kUnbounded, .maximum_percentage = 50, .minimum = 40, .minimum_percentage = 10},
        {.maximum = kUnbounded, .minimum = 30, .preferred = 500, .stretch = 2}};
    const SizeLimits limits = along_axis_limits(cells, 8, 8, 8, BoxAlignment::Stretch);
    EXPECT_EQ(limits.maximum, kInf); // two unbounded maxima overflow to infinity
    EXPECT_EQ(limits.minimum, 94);
    EXPECT_EQ(limits.preferred, 40 + 500 + 24);
    EXPECT_EQ(limits.stretch, 2);
    EXPECT_EQ(limits.minimum_percentage, 0);
    EXPECT_EQ(limits.maximum_percentage, 100);

    // A preferred size is lowered to the maximum first and then raised to the minimum, so a
    // cell whose minimum exceeds its maximum counts with its minimum. The stretch maximum is
    // never below the minimum.
    const std::vector<SizeLimits> contradictory{{.maximum = 20, .minimum = 50, .preferred = 35}};
    const SizeLimits one = along_axis_limits(contradictory, 8, 4, 6, BoxAlignment::Stretch);
    EXPECT_EQ(one.preferred, 60);
    EXPECT_EQ(one.minimum, 60);
    EXPECT_EQ(one.maximum, 60);
}

TEST(AcrossAxis, OverlaysCellsAndAddsBothPaddings) {
    // Link buttons across the row: height limits with minimum = maximum = 50 whatever their own
    // preferred height.
    const std::vector<SizeLimits> buttons{{.maximum = 50, .minimum = 50, .preferred = 30},
                                          {.maximum = 50, .minimum = 50, .preferred = 70}};
    EXPECT_EQ(across_axis_limits(buttons, 8, 8),
              (SizeLimits{.maximum = 66, .minimum = 66, .preferred = 66, .stretch = 0}));

    // A text and a container cell: the widest minimum wins, the maximum stays unbounded (the
    // padding does not move the largest float), and the smaller stretch is kept.
    const std::vector<SizeLimits> section{
        text_limits(200), {.maximum = kUnbounded, .minimum = 0, .preferred = 0, .stretch = 1}};
    EXPECT_EQ(across_axis_limits(section, 8, 8),
              (SizeLimits{.maximum = kUnbounded, .minimum = 216, .preferred = 216, .stretch = 0}));

    // A maximum below the overlaid minimum is raised to it before the paddings are added.
    const std::vector<SizeLimits> clash{{.maximum = 40, .minimum = 10, .preferred = 90},
                                        {.minimum = 60}};
    const SizeLimits raised = across_axis_limits(clash, 3, 5);
    EXPECT_EQ(raised.minimum, 68);
    EXPECT_EQ(raised.maximum, 68);
    EXPECT_EQ(raised.preferred, 68);

    // Without cells the start values remain: the stretch is the largest float.
    EXPECT_EQ(
        across_axis_limits({}, 8, 8),
        (SizeLimits{.maximum = kUnbounded, .minimum = 16, .preferred = 16, .stretch = kUnbounded}));
}

} // namespace
