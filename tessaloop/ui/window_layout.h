#pragma once

#include <vector>

#include "tessaloop/ui/window_limits.h"

namespace tessaloop::ui {

// A rectangle in logical pixels, relative to the origin of the element's parent.
struct ItemRect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const ItemRect&, const ItemRect&) = default;
};

// The window's five boxes. Each gives its layout list: position and size along the box's axis
// of each cell in order, two entries per cell.

// Vertical, 300 high: the status area and the button row (their height limits), centred.
std::vector<float> solve_main_page(const SizeLimits& status_area_height,
                                   const SizeLimits& button_row_height);
// Horizontal, 400 wide: the two link buttons (their width limits), centred.
std::vector<float> solve_link_row(const PushButtonLimits& website_width,
                                  const PushButtonLimits& release_notes_width);
// Horizontal, 384 wide: Start and Exit (their width limits), stretched over the row.
std::vector<float> solve_button_row(const PushButtonLimits& start_width,
                                    const PushButtonLimits& exit_width);
// Vertical, 170 high: the five texts (their height limits) and the spacer, centred.
std::vector<float> solve_ready_section(const ReadyTexts& text_heights);
// Vertical, 170 high: the stage line (its height limits) and the progress bar, centred.
std::vector<float> solve_progress_section(const SizeLimits& stage_line_height);

// The size a free-standing text takes along one axis: the larger of its minimum and preferred
// size, the other one where one is NaN.
float natural_extent(float minimum, float preferred);

// A block of the given size centred in its parent; a block larger than its parent overhangs
// both edges equally.
ItemRect centred_in(float parent_width, float parent_height, float width, float height);

} // namespace tessaloop::ui
