/*
 * Checks widget_part_rect and item_rect on a window from window_on_fake. Both give the rectangle
 * of an inner element of a widget, addressed by inner_node(owner, inner). An empty ItemRect stands
 * for a part that does not exist at that moment, so the tests switch the window's state and
 * compare against it.
 */
#include "tessaloop/ui/widget_parts.h"

#include <gtest/gtest.h>

#include "fake_toolkit.h"
#include "tessaloop/ui/updater_window.h"

namespace tessaloop::ui {
namespace {

struct WidgetParts : ::testing::Test {
    std::shared_ptr<UpdaterWindow> window = testing::window_on_fake();
    // Asks for owner's inner element as if owner were laid out w by h.
    ItemRect part(std::uint32_t owner, ElementId inner, float w, float h) {
        return widget_part_rect(*window, inner_node(owner, inner), w, h);
    }
};

TEST_F(WidgetParts, PushButtonPartsExistByTheButtonsOwnRules) {
    const std::uint32_t help = node_of(ElementId::HelpButton);
    const std::uint32_t start = node_of(ElementId::StartButton);
    // The help button has an icon and no caption; Start a caption and no icon.
    EXPECT_EQ(part(help, ElementId::ButtonIcon, 50, 30), (ItemRect{16, 6, 18, 18}));
    // The icon expected above is an 18-pixel square centred in 50 × 30: (50 − 18) / 2 = 16 across
    // and (30 − 18) / 2 = 6 down.
    EXPECT_EQ(part(help, ElementId::ButtonCaption, 50, 30), ItemRect{});
    EXPECT_EQ(part(start, ElementId::ButtonIcon, 180, 44), ItemRect{});
    EXPECT_NE(part(start, ElementId::ButtonCaption, 180, 44), ItemRect{});
    EXPECT_EQ(part(start, ElementId::ButtonFrame, 180, 44), (ItemRect{0, 0, 180, 44}));

    // The focus border: only while the button has focus and is enabled.
    EXPECT_EQ(part(start, ElementId::ButtonFocusBorder, 180, 44), ItemRect{});
    window->start_button.has_focus = true;
    EXPECT_NE(part(start, ElementId::ButtonFocusBorder, 180, 44), ItemRect{});
    // Updating removes the border again although has_focus is still set, so the border also
    // depends on the state.
    window->state = UpdaterState::Updating;
    EXPECT_EQ(part(start, ElementId::ButtonFocusBorder, 180, 44), ItemRect{});
}

TEST_F(WidgetParts, TheProgressFillFollowsTheValueOrSlidesWhileBusy) {
    const std::uint32_t bar = node_of(ElementId::ProgressBar);
    window->progress = 0.25f;
    // A determinate fill grows from the left by progress × bar width: 0.25 × 368 = 92.
    EXPECT_EQ(part(bar, ElementId::ProgressFill, 368, 25), (ItemRect{0, 0, 92, 25}));
    window->progress = 1.5f; // held to the bar
    EXPECT_EQ(part(bar, ElementId::ProgressFill, 368, 25).width, 368.0f);
    // Busy switches to a moving segment placed by animation_clock_ms, so the clock is set
    // explicitly to compare two instants.
    window->busy = true;
    window->progress_bar.animation_clock_ms = 0;
    const ItemRect first = part(bar, ElementId::ProgressFill, 368, 25);
    window->progress_bar.animation_clock_ms = 200;
    const ItemRect later = part(bar, ElementId::ProgressFill, 368, 25);
    EXPECT_GT(first.width, 0.0f);
    EXPECT_GT(later.x, first.x) << "the segment moves on with the clock";
    // The segment never runs past the bar's right end.
    EXPECT_LE(later.x + later.width, 368.0f);
}

// The owner node itself and a plain number that is not an inner node both give an empty rect. The
// badge logo stays 36 wide even in a 100 × 100 owner.
TEST_F(WidgetParts, OnlyInnerElementsHaveWidgetRects) {
    EXPECT_EQ(widget_part_rect(*window, node_of(ElementId::StartButton), 180, 44), ItemRect{});
    EXPECT_EQ(widget_part_rect(*window, 69, 180, 44), ItemRect{});
    EXPECT_EQ(part(node_of(ElementId::AttributionBadge), ElementId::BadgeLogo, 100, 100).width,
              36.0f);
}

TEST_F(WidgetParts, ItemRectAsksTheWidgetForItsInnerElements) {
    const std::uint32_t help = node_of(ElementId::HelpButton);
    // Without sizes, item_rect uses the owner's laid-out size, so the help button's frame comes
    // out 50 × 30.
    EXPECT_EQ(window->item_rect(inner_node(help, ElementId::ButtonIcon)),
              (ItemRect{16, 6, 18, 18}));
    EXPECT_EQ(window->item_rect(inner_node(help, ElementId::ButtonFrame)),
              (ItemRect{0, 0, 50, 30}));
    EXPECT_EQ(window->item_rect(32), (ItemRect{32, 18, 36, 27})) << "the badge's logo";
    window->progress = 0.5f;
    // 184 is half of a 368-wide bar, matching the fill rule above.
    EXPECT_EQ(window->item_rect(50), (ItemRect{0, 0, 184, 25})) << "the progress bar's bar";
}

} // namespace
} // namespace tessaloop::ui
