#pragma once

#include <array>
#include <optional>

#include "tessaloop/ui/size_limits.h"

namespace tessaloop::ui {

// What the standard push button reports in one direction: its own limits and the minimum size
// of its content (the row that holds its icon and caption).
struct PushButtonLimits {
    SizeLimits own;
    float content_minimum = 0;
};

// The limits of a measured text in one direction: minimum = preferred = its natural size.
SizeLimits text_limits(float natural);

// The own limits of an element that only groups its children; also the width cell of the
// spacer and of the progress bar.
inline constexpr SizeLimits kGroupLimits{.stretch = 1};
// The window element's own limits.
inline constexpr SizeLimits kWindowElementLimits{};

// The limits of the window's parts, each in one direction, from the bottom up. The text limits
// of the five texts of the ready section are in tree order (title, caption, current version,
// "to", new version).
using ReadyTexts = std::array<SizeLimits, 5>;

SizeLimits connecting_page_limits(const SizeLimits& connecting_label);
SizeLimits link_row_width_limits(const PushButtonLimits& website,
                                 const PushButtonLimits& release_notes);
SizeLimits link_row_height_limits(const PushButtonLimits& website,
                                  const PushButtonLimits& release_notes);
SizeLimits ready_section_width_limits(const ReadyTexts& widths);
SizeLimits ready_section_height_limits(const ReadyTexts& heights);
SizeLimits progress_section_width_limits(const SizeLimits& stage_line);
SizeLimits progress_section_height_limits(const SizeLimits& stage_line);
SizeLimits status_area_limits(const SizeLimits& ready_section, const SizeLimits& progress_section,
                              const SizeLimits& error_label, const SizeLimits& done_label);
SizeLimits button_row_width_limits(const PushButtonLimits& start, const PushButtonLimits& exit);
SizeLimits button_row_height_limits(const PushButtonLimits& start, const PushButtonLimits& exit);
SizeLimits main_page_width_limits(const SizeLimits& status_area, const SizeLimits& button_row);
SizeLimits main_page_height_limits(const SizeLimits& status_area, const SizeLimits& button_row);
SizeLimits window_content_limits(const SizeLimits& connecting_page, const SizeLimits& link_row,
                                 const SizeLimits& main_page);

// The window's fixed sizes, in logical pixels.
inline constexpr int kWindowWidth = 400;
inline constexpr int kWindowHeight = 300;
// The status area's fixed size; the error and done texts are centred in it.
inline constexpr float kStatusAreaWidth = 384;
inline constexpr float kStatusAreaHeight = 170;
// The button row below the status area, as wide as it.
inline constexpr float kButtonRowHeight = 60;
// The link buttons, whatever they ask for.
inline constexpr float kLinkButtonWidth = 120;
inline constexpr float kLinkButtonHeight = 50;
// The spacer after the ready title and the progress bar.
inline constexpr float kSpacerHeight = 10;
inline constexpr float kProgressBarHeight = 25;

// The cells of the window's boxes along (or across) their axis, shared by the limits above and
// the layout of the boxes. Every box pads 8 at each end and spaces its cells 8 apart.
inline constexpr float kBoxPadding = 8;
inline constexpr float kBoxSpacing = 8;

// The link buttons, fixed at `size` (120 wide, 50 high) whatever they ask for.
std::array<SizeLimits, 2> link_row_cells(const PushButtonLimits& website,
                                         const PushButtonLimits& release_notes, float size);
// Start and Exit: their own limits, but at least 32 and their content's minimum, no stretch.
std::array<SizeLimits, 2> button_row_cells(const PushButtonLimits& start,
                                           const PushButtonLimits& exit);
// The five texts with the fixed 10-pixel spacer after the title.
std::array<SizeLimits, 6> ready_section_height_cells(const ReadyTexts& heights);
// The stage line and the 25-pixel progress bar.
std::array<SizeLimits, 2> progress_section_height_cells(const SizeLimits& stage_line);
// The status area and the button row, fixed at 170 and 60 high.
std::array<SizeLimits, 2> main_page_height_cells(const SizeLimits& status_area,
                                                 const SizeLimits& button_row);

enum class Orientation : unsigned char { Horizontal, Vertical };

// What the window reports to the window shell: the content's limits with minimum and maximum
// fixed at 400 wide and 300 high.
SizeLimits reported_window_limits(Orientation orientation, const SizeLimits& content);

struct WindowSize {
    float width = 0, height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The constraints the window shell passes on to the window system, from the reported width and
// height limits.
struct ShellConstraints {
    std::optional<WindowSize> minimum_size; // given only when one side is above 0
    std::optional<WindowSize> maximum_size; // given only when both sides are above 0 and one is
                                            // below 2^31; each side at most 2^24 - 1
    bool resizable = true;
    WindowSize preferred_size;
    friend bool operator==(const ShellConstraints&, const ShellConstraints&) = default;
};

ShellConstraints shell_constraints(const SizeLimits& width, const SizeLimits& height);

} // namespace tessaloop::ui
