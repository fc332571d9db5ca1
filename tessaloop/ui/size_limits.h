#pragma once

#include <limits>
#include <span>

namespace tessaloop::ui {

// The largest finite float stands for "no limit". It is a value like any other: adding two of
// them in a plain float sum gives infinity, adding a few pixels to one gives it back unchanged.
inline constexpr float kUnbounded = std::numeric_limits<float>::max();

// The size limits of one element in one direction (widths or heights), in logical pixels.
// Percentages are of the size of the box that lays the element out.
struct SizeLimits {
    float maximum = kUnbounded;
    float maximum_percentage = 100;
    float minimum = 0;
    float minimum_percentage = 0;
    float preferred = 0;
    float stretch = 0; // weight when a box hands out spare or missing room; 0 = none

    friend bool operator==(const SizeLimits&, const SizeLimits&) = default;
};

// How a box places cells whose preferred sizes do not fill it: centred as a block, or grown
// (shrunk) until they fill it exactly.
enum class BoxAlignment : unsigned char { Centre, Stretch };

// An element's limits combined with those of elements sharing its space: the larger minimum,
// the smaller maximum, the larger minimum percentage, the smaller maximum percentage, the larger
// preferred and the smaller stretch. Where one value is NaN the other is taken, so the order of
// the inputs never matters.
SizeLimits overlay(const SizeLimits& a, const SizeLimits& b);

// The limits of a box along its own axis, from its cells in order.
SizeLimits along_axis_limits(std::span<const SizeLimits> cells, float spacing, float padding_start,
                             float padding_end, BoxAlignment alignment);

// The limits of a box across its axis, from its cells and the padding on its two sides.
SizeLimits across_axis_limits(std::span<const SizeLimits> cells, float padding_start,
                              float padding_end);

// `value` lowered to `maximum` if above it, then raised to `minimum` if below it: the minimum
// wins over the maximum, and a NaN value stays NaN.
inline float bounded(float value, float minimum, float maximum) {
    if (value > maximum) value = maximum;
    if (value < minimum) value = minimum;
    return value;
}

} // namespace tessaloop::ui
