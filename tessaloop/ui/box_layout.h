#pragma once

#include <span>
#include <vector>

#include "tessaloop/ui/size_limits.h"

namespace tessaloop::ui {

// One box to lay out: its size along its axis, the gap between neighbouring cells, the padding
// at both ends, the alignment and the cells' limits along the axis, in order.
struct BoxRequest {
    float size = 0;
    float spacing = 0;
    float padding_start = 0;
    float padding_end = 0;
    BoxAlignment alignment = BoxAlignment::Centre;
    std::span<const SizeLimits> cells;
};

// The box's layout list: two entries per cell in cell order, the cell's position along the axis
// (from the box's origin, start padding included) and its size along the axis.
//
// Centred content that is smaller than the room between the paddings keeps its preferred sizes
// and is centred as a block. Otherwise (stretch alignment, or centred content that fits exactly
// or overflows) the cells are grown or shrunk in passes, by stretch factor or alike when no
// growable (shrinkable) cell has one, within their limits, and stacked from the start padding;
// cells that cannot shrink keep their size and run past the end padding.
std::vector<float> solve_box(const BoxRequest& request);

} // namespace tessaloop::ui
