/*
 * Turns the cell lists built in window_limits into a position and size for each cell of the
 * window's five boxes. It hands each list to solve_box with the box's fixed length along its axis,
 * the shared padding and spacing, and an alignment. The cells come from the same builders the
 * limit functions use, so the layout matches the limits the window reports. natural_extent and
 * centred_in place elements that sit outside any box.
 */
#include "tessaloop/ui/window_layout.h"

#include <cmath>

#include "tessaloop/ui/box_layout.h"

namespace tessaloop::ui {
namespace {

// Padding and spacing are the same for every box, so only the axis length, the alignment and the
// cells differ between callers.
std::vector<float> solve(float size, BoxAlignment alignment, std::span<const SizeLimits> cells) {
    return solve_box(BoxRequest{.size = size,
                                .spacing = kBoxSpacing,
                                .padding_start = kBoxPadding,
                                .padding_end = kBoxPadding,
                                .alignment = alignment,
                                .cells = cells});
}

} // namespace

std::vector<float> solve_main_page(const SizeLimits& status_area_height,
                                   const SizeLimits& button_row_height) {
    // kWindowHeight is an int and is converted to float here.
    return solve(kWindowHeight, BoxAlignment::Centre,
                 main_page_height_cells(status_area_height, button_row_height));
}

std::vector<float> solve_link_row(const PushButtonLimits& website_width,
                                  const PushButtonLimits& release_notes_width) {
    return solve(kWindowWidth, BoxAlignment::Centre,
                 link_row_cells(website_width, release_notes_width, kLinkButtonWidth));
}

std::vector<float> solve_button_row(const PushButtonLimits& start_width,
                                    const PushButtonLimits& exit_width) {
    // The button row is stretched over the status area's 384, not the window's 400.
    return solve(kStatusAreaWidth, BoxAlignment::Stretch,
                 button_row_cells(start_width, exit_width));
}

std::vector<float> solve_ready_section(const ReadyTexts& text_heights) {
    return solve(kStatusAreaHeight, BoxAlignment::Centre, ready_section_height_cells(text_heights));
}

std::vector<float> solve_progress_section(const SizeLimits& stage_line_height) {
    return solve(kStatusAreaHeight, BoxAlignment::Centre,
                 progress_section_height_cells(stage_line_height));
}

float natural_extent(float minimum, float preferred) {
    // std::fmax returns the other argument when one is NaN, which gives the NaN rule; when both
    // are NaN the result is NaN.
    return std::fmax(minimum, preferred);
}

ItemRect centred_in(float parent_width, float parent_height, float width, float height) {
    // Example: a block 500 wide in a parent 400 wide gets x = (400 - 500) / 2 = -50.
    return ItemRect{(parent_width - width) / 2, (parent_height - height) / 2, width, height};
}

} // namespace tessaloop::ui
