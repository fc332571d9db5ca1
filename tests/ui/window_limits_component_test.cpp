/*
 * Checks the size limits that an UpdaterWindow's layout derives from measured texts, using
 * TableMeasurer so every text size is known in advance. window_on_fake builds each window with the
 * measurer given; tests then change state or texts and read the bound limit properties and
 * size_limits. With the default table a text is characters × half the pixel size wide, and 27 high
 * at 20 px or 22 high at 16 px per line.
 */
#include <gtest/gtest.h>

#include <array>

#include "tessaloop/ui/updater_window.h"

#include "table_measurer.h"

namespace tessaloop::ui {
namespace {

using enum ElementId;
using testing::TableMeasurer;
using testing::window_on_fake;

// Every state, so loops can show that a limit does not depend on which one is current.
constexpr UpdaterState kStates[] = {UpdaterState::Idle, UpdaterState::Updating, UpdaterState::Error,
                                    UpdaterState::Done};

// Button and line sizes far from the defaults, including a caption smaller than its own content.
// Limits that come out equal under this measurer and the default one do not depend on measured
// text.
std::shared_ptr<TableMeasurer> odd_captions() {
    auto m = std::make_shared<TableMeasurer>();
    m->buttons = {{QStringLiteral("Windlemoor\nWebsite"),
                   {.preferred_width = 310,
                    .preferred_height = 95,
                    .minimum_width = 200,
                    .minimum_height = 70,
                    .content_minimum_width = 150,
                    .content_minimum_height = 60}},
                  {QStringLiteral("Release Notes"),
                   {.preferred_width = 12,
                    .preferred_height = 9,
                    .minimum_width = 5,
                    .minimum_height = 5,
                    .content_minimum_width = 3,
                    .content_minimum_height = 3}}};
    m->line_heights = {{16, 90}, {18, 90}, {20, 90}};
    return m;
}

// The link row and the main page's height come out the same under both measurers.
TEST(WindowLimits, LinkRowAndMainPageHeightDoNotDependOnText) {
    for (auto measurer : {std::make_shared<TableMeasurer>(), odd_captions()}) {
        auto w = window_on_fake(measurer);
        const LayoutProperties& l = w->layout;
        EXPECT_EQ(l.link_row_width_limits.value(),
                  (SizeLimits{.maximum = kUnbounded, .minimum = 264, .preferred = 264}));
        EXPECT_EQ(l.link_row_height_limits.value(),
                  (SizeLimits{.maximum = 66, .minimum = 66, .preferred = 66}));
        EXPECT_EQ(l.main_page_height_limits.value(),
                  (SizeLimits{.maximum = kUnbounded, .minimum = 254, .preferred = 254}));
    }
}

TEST(WindowLimits, SectionsAddTheirFixedPartsToTheMeasuredTexts) {
    // Title 27 high and 32 × 10 wide, the four 16-pixel lines 22 high; stage line "1/4 " 27
    // high and 40 wide.
    auto w = window_on_fake(std::make_shared<TableMeasurer>());
    const LayoutProperties& l = w->layout;
    // Height: 27 + 4 × 22 = 115 measured, and the section's fixed parts bring it to 181. Width:
    // the title's 32 characters × 10 = 320, plus 16.
    EXPECT_EQ(l.ready_section_height_limits.value(),
              (SizeLimits{.maximum = kUnbounded, .minimum = 181, .preferred = 181, .stretch = 1}));
    EXPECT_EQ(l.ready_section_width_limits.value(),
              (SizeLimits{.maximum = kUnbounded, .minimum = 336, .preferred = 336}));
    // Stage line: 27 high plus fixed parts gives 76, and 4 × 10 = 40 wide plus 16 gives 56.
    EXPECT_EQ(l.progress_section_height_limits.value(),
              (SizeLimits{.maximum = kUnbounded, .minimum = 76, .preferred = 76}));
    EXPECT_EQ(l.progress_section_width_limits.value(),
              (SizeLimits{.maximum = kUnbounded, .minimum = 56, .preferred = 56}));

    // The limits follow the texts: a version wider than the title widens the section.
    auto m = std::make_shared<TableMeasurer>();
    // Only this exact text measures 400 wide. The minimum stays 336 until new_version takes that
    // text, then becomes 400 + 16 = 416.
    m->texts = {{QStringLiteral("V1.6.1 with a long suffix"), QSizeF(400, 22)}};
    auto wide = window_on_fake(m);
    EXPECT_EQ(wide->layout.ready_section_width_limits.value().minimum, 336);
    wide->new_version = QStringLiteral("V1.6.1 with a long suffix");
    EXPECT_EQ(wide->layout.ready_section_width_limits.value().minimum, 416);
}

// In Idle the error label is hidden, yet a 900-wide error still widens the status area to 900 and
// the main page and content window to 916. No other item moves, and the reported window width
// stays 400.
TEST(WindowLimits, HiddenErrorTextWidensTheLimitsAndMovesNothing) {
    auto m = std::make_shared<TableMeasurer>();
    m->texts = {{QStringLiteral("a very long error"), QSizeF(900, 50)}};
    auto w = window_on_fake(m);
    w->current_version = QStringLiteral("V1.5.0");
    ASSERT_EQ(w->state.value(), UpdaterState::Idle);
    ASSERT_FALSE(w->is_shown(node_of(ErrorLabel)));

    // A snapshot of every node's rect, indexed by node number.
    const auto rects = [&w] {
        std::array<ItemRect, kElementCount> all;
        for (std::uint32_t n = 0; n < kElementCount; ++n)
            all[n] = w->item_rect(n);
        return all;
    };
    const auto before = rects();
    const float window_before = w->layout.window_width_limits.value().minimum;

    w->error_text = QStringLiteral("a very long error");
    const LayoutProperties& l = w->layout;
    EXPECT_EQ(l.status_area_width_limits.value().minimum, 900);
    EXPECT_EQ(l.status_area_width_limits.value().preferred, 900);
    EXPECT_EQ(l.main_page_width_limits.value().minimum, 916);
    EXPECT_EQ(l.window_width_limits.value().minimum, 916);
    EXPECT_LT(window_before, 916);

    const auto after = rects();
    for (std::uint32_t n = 0; n < kElementCount; ++n) {
        if (n == node_of(ErrorLabel)) continue; // hidden, re-centred for when it shows
        EXPECT_EQ(after[n], before[n]) << "node " << n;
    }
    // The window itself stays 400 wide.
    EXPECT_EQ(w->size_limits(Orientation::Horizontal).minimum, 400);
}

// The status area's height limit combines all sections whether shown or not, so switching state or
// help never changes it. Its stretch is 0 even though the ready section's is 1.
TEST(WindowLimits, StatusAreaCombinesEverySectionWhateverIsShown) {
    auto w = window_on_fake(std::make_shared<TableMeasurer>());
    const SizeLimits idle = w->layout.status_area_height_limits.value();
    // The largest of the four: the ready section's 181.
    EXPECT_EQ(idle.minimum, 181);
    EXPECT_EQ(idle.stretch, 0);
    for (UpdaterState state : kStates) {
        for (bool help : {false, true}) {
            w->state = state;
            w->help_shown = help;
            EXPECT_EQ(w->layout.status_area_height_limits.value(), idle);
        }
    }
    // The stage line counts while its section is hidden: "1/4 " and 60 characters at 10 each.
    w->state = UpdaterState::Idle;
    // "1/4 " plus 60 x's is 64 characters × 10 = 640, plus 16.
    w->status_text = QString(60, QLatin1Char('x'));
    EXPECT_EQ(w->layout.status_area_width_limits.value().minimum, 640 + 16);
}

// In every state, version and measurer, size_limits pins the window at 400 × 300 while passing the
// content's preferred size and stretch through. The shell constraints are fixed and not resizable.
TEST(WindowLimits, TheWindowReports400By300AndTheShellFixesIt) {
    for (auto measurer : {std::make_shared<TableMeasurer>(), odd_captions()}) {
        auto w = window_on_fake(measurer);
        for (UpdaterState state : kStates) {
            for (const char* version : {"", "V1.5.0"}) {
                w->state = state;
                w->current_version = QString::fromUtf8(version);
                const SizeLimits width = w->size_limits(Orientation::Horizontal);
                const SizeLimits height = w->size_limits(Orientation::Vertical);
                EXPECT_EQ(width.minimum, 400);
                EXPECT_EQ(width.maximum, 400);
                EXPECT_EQ(height.minimum, 300);
                EXPECT_EQ(height.maximum, 300);
                // Everything else is the content's.
                EXPECT_EQ(width.preferred, w->layout.window_width_limits.value().preferred);
                EXPECT_EQ(height.preferred, w->layout.window_height_limits.value().preferred);
                EXPECT_EQ(height.stretch, 0);

                EXPECT_EQ(w->layout.shell.value(),
                          (ShellConstraints{.minimum_size = WindowSize{400, 300},
                                            .maximum_size = WindowSize{400, 300},
                                            .resizable = false,
                                            .preferred_size = {400, 300}}));
            }
        }
    }
    // The content's preferred height is the largest of the connecting text's, 66 and 254.
    auto w = window_on_fake(std::make_shared<TableMeasurer>());
    // With the default measurer, 254 is the largest of the three heights. The preferred width is
    // the ready section's 336 + 16 = 352.
    EXPECT_EQ(w->layout.window_height_limits.value().preferred, 254);
    EXPECT_EQ(w->layout.window_width_limits.value().preferred, 336 + 16); // the ready section
}

} // namespace
} // namespace tessaloop::ui
