/*
 * Combines the size limits of a box's cells into the box's limits. overlay merges two sets into
 * the tighter of each bound. along_axis_limits sums the cells with padding and spacing, and
 * across_axis_limits overlays every cell and then adds padding.
 */
#include "tessaloop/ui/size_limits.h"

#include <cmath>

namespace tessaloop::ui {

// Each bound takes the tighter side: the smaller maximum, the larger minimum, the larger preferred
// and the smaller stretch.
SizeLimits overlay(const SizeLimits& a, const SizeLimits& b) {
    // std::fmax and std::fmin return the other operand when one is NaN.
    return SizeLimits{
        .maximum = std::fmin(a.maximum, b.maximum),
        .maximum_percentage = std::fmin(a.maximum_percentage, b.maximum_percentage),
        .minimum = std::fmax(a.minimum, b.minimum),
        .minimum_percentage = std::fmax(a.minimum_percentage, b.minimum_percentage),
        .preferred = std::fmax(a.preferred, b.preferred),
        .stretch = std::fmin(a.stretch, b.stretch),
    };
}

SizeLimits along_axis_limits(std::span<const SizeLimits> cells, float spacing, float padding_start,
                             float padding_end, BoxAlignment alignment) {
    // n cells have n - 1 gaps; with no cells only padding remains. Three cells, spacing 4 and
    // padding 2 + 2 give an extra of 12.
    const float gaps = cells.empty() ? 0.0f : static_cast<float>(cells.size() - 1);
    const float extra = padding_start + padding_end + spacing * gaps;

    // Plain float sums in cell order: two unbounded maxima add up to infinity.
    float minima = 0, maxima = 0, preferred = 0, stretch = 0;
    for (const SizeLimits& cell : cells) {
        minima += cell.minimum;
        maxima += cell.maximum;
        // Each preferred size is passed through bounded with that cell's own minimum and maximum
        // before it is summed.
        preferred += bounded(cell.preferred, cell.minimum, cell.maximum);
        stretch += cell.stretch;
    }

    SizeLimits result;
    result.minimum = minima + extra;
    result.maximum =
        alignment == BoxAlignment::Stretch ? std::fmax(result.minimum, maxima + extra) : kUnbounded;
    result.preferred = preferred + extra;
    result.stretch = stretch;
    return result;
}

SizeLimits across_axis_limits(std::span<const SizeLimits> cells, float padding_start,
                              float padding_end) {
    // Stretch starts unbounded, so the first fmin takes the first cell's stretch. With no cells
    // the result is the default limits plus padding.
    SizeLimits overlaid{.stretch = kUnbounded};
    for (const SizeLimits& cell : cells)
        overlaid = overlay(overlaid, cell);

    float maximum = overlaid.maximum;
    // A maximum below the minimum is raised to it before padding is added.
    if (maximum < overlaid.minimum) maximum = overlaid.minimum;

    const float padding = padding_start + padding_end;
    SizeLimits result = overlaid;
    result.minimum = overlaid.minimum + padding;
    result.maximum = maximum + padding;
    result.preferred = bounded(overlaid.preferred, overlaid.minimum, maximum) + padding;
    return result;
}

} // namespace tessaloop::ui
