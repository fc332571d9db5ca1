#pragma once

#include <vector>

#include <QProperty>

#include "tessaloop/ui/window_layout.h"
#include "tessaloop/ui/window_limits.h"

namespace tessaloop::ui {

class UpdaterWindow;

// What the window derives about sizes and places, all bindings over its texts and the standard
// push button's own limits (installed by bind_layout, written by nobody). Visibility plays no
// part: hidden pages and sections are measured and laid out like the shown one.
struct LayoutProperties {
    // Size limits, one pair (width, height) per element.
    QProperty<SizeLimits> window_width_limits, window_height_limits;
    QProperty<SizeLimits> connecting_page_width_limits, connecting_page_height_limits;
    QProperty<SizeLimits> link_row_width_limits, link_row_height_limits;
    QProperty<SizeLimits> main_page_width_limits, main_page_height_limits;
    QProperty<SizeLimits> status_area_width_limits, status_area_height_limits;
    QProperty<SizeLimits> ready_section_width_limits, ready_section_height_limits;
    QProperty<SizeLimits> progress_section_width_limits, progress_section_height_limits;
    QProperty<SizeLimits> button_row_width_limits, button_row_height_limits;

    // The five boxes' layout lists: position and size along the axis, two entries per cell.
    QProperty<std::vector<float>> link_row_layout;         // website, release notes
    QProperty<std::vector<float>> main_page_layout;        // status area, button row
    QProperty<std::vector<float>> ready_section_layout;    // title, spacer, four version lines
    QProperty<std::vector<float>> progress_section_layout; // stage line, progress bar
    QProperty<std::vector<float>> button_row_layout;       // start, exit

    // The elements' own places and sizes read back from the lists, so that each draws itself
    // where item_rect puts it.
    QProperty<float> website_button_x, release_notes_button_x;
    QProperty<float> ready_title_height, version_caption_height, current_version_label_height,
        to_label_height, new_version_label_height;
    QProperty<float> stage_line_height, progress_bar_y;
    QProperty<float> start_button_x, start_button_width, exit_button_x, exit_button_width;

    // The size the three free-standing texts take: the larger of their minimum and preferred
    // natural size.
    QProperty<float> connecting_label_width, connecting_label_height;
    QProperty<float> error_label_width, error_label_height;
    QProperty<float> done_label_width, done_label_height;

    // What the window shell makes of the window's reported limits: 400 × 300, fixed.
    QProperty<ShellConstraints> shell;
};

// Installs every binding of the window's LayoutProperties (once, from the window's init).
void bind_layout(UpdaterWindow& window);

} // namespace tessaloop::ui
