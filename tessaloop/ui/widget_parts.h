#pragma once

#include <cstdint>

#include "tessaloop/ui/window_layout.h"

namespace tessaloop::ui {

class UpdaterWindow;

// The size, in logical pixels, at which a push button draws its icon.
inline constexpr float kButtonIconSize = 18;

// Where the standard widgets place their inner elements. `node` is an inner element of a push
// button, the progress bar or the attribution badge; `owner_width` and `owner_height` are the
// size of the widget it belongs to. The rectangle is relative to the inner element's parent.
// A push button part that does not exist now (an icon without icon, a caption without text, a
// focus border without focus) has an empty rectangle; so has any node that is not an inner
// element.
ItemRect widget_part_rect(UpdaterWindow& window, std::uint32_t node, float owner_width,
                          float owner_height);

// The moving segment of an indeterminate progress bar, as a fraction of the bar's width: where
// it starts (it may start left of the bar and run past its end) and how wide it is.
struct BusySegment {
    float start = 0;
    float width = 0;
};
BusySegment busy_segment(std::uint64_t clock_ms);

} // namespace tessaloop::ui
