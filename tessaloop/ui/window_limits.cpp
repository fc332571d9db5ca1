/*
 * Builds the size limits each part of the update window reports, from the measured limits of its
 * texts and buttons up to the whole window, and then the constraints handed to the window shell.
 * Each box is reduced with along_axis_limits on its own axis and across_axis_limits on the other,
 * with the same 8-pixel padding and spacing. Parts stacked in one place are combined with overlay.
 * The cell builders are public so that the layout solves exactly the cells these limits came from.
 * Each level's result feeds the next: sections into the status area, the status area and button
 * row into the main page, then the window content, the reported limits and shell_constraints.
 */
#include "tessaloop/ui/window_limits.h"

#include <algorithm>
#include <cmath>

namespace tessaloop::ui {
namespace {

// Reduces along the box's axis; only the alignment varies between callers.
SizeLimits along(std::span<const SizeLimits> cells, BoxAlignment alignment) {
    return along_axis_limits(cells, kBoxSpacing, kBoxPadding, kBoxPadding, alignment);
}
SizeLimits across(std::span<const SizeLimits> cells) {
    return across_axis_limits(cells, kBoxPadding, kBoxPadding);
}

// Pins minimum and maximum to size but keeps preferred and stretch, so a preferred value outside
// size is passed on unchanged.
SizeLimits with_fixed_size(SizeLimits limits, float size) {
    limits.minimum = size;
    limits.maximum = size;
    return limits;
}

// stretch is zeroed so a pinned link button never takes spare room in the row.
SizeLimits link_button_cell(const PushButtonLimits& button, float size) {
    SizeLimits cell = with_fixed_size(button.own, size);
    cell.stretch = 0;
    return cell;
}

SizeLimits button_row_cell(const PushButtonLimits& button) {
    SizeLimits cell = button.own;
    // The button's own minimum is replaced, not raised: content 20 gives 32 and content 45 gives
    // 45, even when the own minimum was larger.
    cell.minimum = std::max(32.0f, button.content_minimum);
    cell.stretch = 0;
    return cell;
}

} // namespace

// Only minimum and preferred are set; the other fields keep SizeLimits' defaults.
SizeLimits text_limits(float natural) {
    return SizeLimits{.minimum = natural, .preferred = natural};
}

std::array<SizeLimits, 2> link_row_cells(const PushButtonLimits& website,
                                         const PushButtonLimits& release_notes, float size) {
    return {link_button_cell(website, size), link_button_cell(release_notes, size)};
}

std::array<SizeLimits, 2> button_row_cells(const PushButtonLimits& start,
                                           const PushButtonLimits& exit) {
    return {button_row_cell(start), button_row_cell(exit)};
}

std::array<SizeLimits, 6> ready_section_height_cells(const ReadyTexts& heights) {
    // Pinned at 10 high, with preferred 0 and stretch 1.
    constexpr SizeLimits spacer{
        .maximum = kSpacerHeight, .minimum = kSpacerHeight, .preferred = 0, .stretch = 1};
    // The spacer goes second, straight after the title at heights[0].
    return {heights[0], spacer, heights[1], heights[2], heights[3], heights[4]};
}

std::array<SizeLimits, 2> progress_section_height_cells(const SizeLimits& stage_line) {
    constexpr SizeLimits bar{
        .maximum = kProgressBarHeight, .minimum = kProgressBarHeight, .preferred = 0, .stretch = 0};
    return {stage_line, bar};
}

std::array<SizeLimits, 2> main_page_height_cells(const SizeLimits& status_area,
                                                 const SizeLimits& button_row) {
    // Both cells are pinned, so the page's height ignores what the children ask for: 8 + 170 + 8 +
    // 60 + 8 = 254 of the 300.
    return {with_fixed_size(status_area, kStatusAreaHeight),
            with_fixed_size(button_row, kButtonRowHeight)};
}

SizeLimits connecting_page_limits(const SizeLimits& connecting_label) {
    return overlay(kGroupLimits, connecting_label);
}

SizeLimits link_row_width_limits(const PushButtonLimits& website,
                                 const PushButtonLimits& release_notes) {
    // The same builder serves both axes, with 120 for the width here and 50 for the height below.
    return along(link_row_cells(website, release_notes, kLinkButtonWidth), BoxAlignment::Centre);
}

SizeLimits link_row_height_limits(const PushButtonLimits& website,
                                  const PushButtonLimits& release_notes) {
    return across(link_row_cells(website, release_notes, kLinkButtonHeight));
}

SizeLimits ready_section_width_limits(const ReadyTexts& widths) {
    // kGroupLimits stands for the spacer's width and sits second, matching the order of the height
    // cells.
    const SizeLimits cells[] = {widths[0], kGroupLimits, widths[1],
                                widths[2], widths[3],    widths[4]};
    return across(cells);
}

SizeLimits ready_section_height_limits(const ReadyTexts& heights) {
    return along(ready_section_height_cells(heights), BoxAlignment::Centre);
}

SizeLimits progress_section_width_limits(const SizeLimits& stage_line) {
    // kGroupLimits stands for the progress bar's width.
    const SizeLimits cells[] = {stage_line, kGroupLimits};
    return across(cells);
}

SizeLimits progress_section_height_limits(const SizeLimits& stage_line) {
    return along(progress_section_height_cells(stage_line), BoxAlignment::Centre);
}

SizeLimits status_area_limits(const SizeLimits& ready_section, const SizeLimits& progress_section,
                              const SizeLimits& error_label, const SizeLimits& done_label) {
    // Folds the four children's limits into the group's own limits with overlay, one after
    // another.
    SizeLimits limits = overlay(kGroupLimits, ready_section);
    limits = overlay(limits, progress_section);
    limits = overlay(limits, error_label);
    return overlay(limits, done_label);
}

SizeLimits button_row_width_limits(const PushButtonLimits& start, const PushButtonLimits& exit) {
    return along(button_row_cells(start, exit), BoxAlignment::Stretch);
}

SizeLimits button_row_height_limits(const PushButtonLimits& start, const PushButtonLimits& exit) {
    return across(button_row_cells(start, exit));
}

SizeLimits main_page_width_limits(const SizeLimits& status_area, const SizeLimits& button_row) {
    const SizeLimits cells[] = {status_area, button_row};
    return across(cells);
}

SizeLimits main_page_height_limits(const SizeLimits& status_area, const SizeLimits& button_row) {
    return along(main_page_height_cells(status_area, button_row), BoxAlignment::Centre);
}

SizeLimits window_content_limits(const SizeLimits& connecting_page, const SizeLimits& link_row,
                                 const SizeLimits& main_page) {
    // The link row is first wrapped in a group of its own before it is overlaid with the
    // connecting page and the main page onto the window element's limits.
    const SizeLimits help_panel = overlay(kGroupLimits, link_row);
    SizeLimits limits = overlay(kWindowElementLimits, connecting_page);
    limits = overlay(limits, help_panel);
    return overlay(limits, main_page);
}

SizeLimits reported_window_limits(Orientation orientation, const SizeLimits& content) {
    // Only minimum and maximum are pinned, to 400 or 300; preferred and stretch come from the
    // content.
    return with_fixed_size(
        content,
        static_cast<float>(orientation == Orientation::Horizontal ? kWindowWidth : kWindowHeight));
}

ShellConstraints shell_constraints(const SizeLimits& width, const SizeLimits& height) {
    constexpr float kLargestSide = 16'777'215.0f; // 2^24 - 1
    constexpr float kTwoToThe31 = 2147483648.0f;

    // fmin and fmax order each side's pair, so a minimum above its maximum is swapped: min 500 and
    // max 300 give minimum 300 and largest 500.
    const WindowSize minimum{std::fmin(width.minimum, width.maximum),
                             std::fmin(height.minimum, height.maximum)};
    const WindowSize largest{std::fmax(width.maximum, width.minimum),
                             std::fmax(height.maximum, height.minimum)};
    // Each side of the maximum is capped at 2^24 - 1.
    const WindowSize maximum{std::fmin(largest.width, kLargestSide),
                             std::fmin(largest.height, kLargestSide)};

    ShellConstraints result;
    // A 0 by 0 minimum is left out; one positive side is enough to give it.
    if (minimum.width > 0 || minimum.height > 0) result.minimum_size = minimum;
    // An unbounded window (both maxima at the largest float) gets no maximum at all.
    if (largest.width > 0 && largest.height > 0 &&
        (largest.width < kTwoToThe31 || largest.height < kTwoToThe31)) {
        // Example: 400 by the largest float passes the test and gets a maximum of 400 by 16777215.
        result.maximum_size = maximum;
    }
    // The window is fixed only when both bounds are given and the capped maximum is no larger than
    // the minimum on either side, as with limits pinned to 400 by 300.
    result.resizable = !(result.minimum_size && result.maximum_size &&
                         maximum.width <= minimum.width && maximum.height <= minimum.height);
    // bounded gets the unswapped, uncapped minimum and maximum, not the values computed above.
    result.preferred_size = {bounded(width.preferred, width.minimum, width.maximum),
                             bounded(height.preferred, height.minimum, height.maximum)};
    return result;
}

} // namespace tessaloop::ui
