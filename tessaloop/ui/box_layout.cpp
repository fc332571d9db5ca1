/*
 * Lays out one row or column of cells along its axis. solve_box turns each cell's absolute and
 * percentage limits into a minimum and maximum for this box size and starts the cell at its
 * preferred size bounded by them. It then either centres the cells as a block, or has distribute
 * grow or shrink them toward the room left after spacing. Finally it stacks the cells into
 * position and size pairs.
 */
#include "tessaloop/ui/box_layout.h"

#include <cmath>
#include <cstddef>

namespace tessaloop::ui {
namespace {

// A working copy of one cell's limits, its current size and its stretch factor.
struct Cell {
    float minimum, maximum, size, stretch;
};

float sum_of_sizes(const std::vector<Cell>& cells) {
    float sum = 0;
    for (const Cell& cell : cells)
        sum += cell.size;
    return sum;
}

// Hands `target − sum of sizes` out to the cells (grow) or takes `sum of sizes − target` from
// them (shrink), pass by pass, each cell within its limit.
void distribute(std::vector<Cell>& cells, float target, bool grow) {
    // Each pass either uses up the amount or brings at least one cell to its limit, so the
    // passes end after about one per cell; the cap only guards against float rounding.
    const std::size_t max_passes = 2 * cells.size() + 8;
    for (std::size_t pass = 0; pass < max_passes; ++pass) {
        auto movable = [grow](const Cell& c) {
            return grow ? c.size < c.maximum : c.size > c.minimum;
        };
        auto room = [grow](const Cell& c) {
            return grow ? c.maximum - c.size : c.size - c.minimum;
        };

        std::size_t count = 0;
        float total_stretch = 0;
        for (const Cell& cell : cells) {
            if (!movable(cell)) continue;
            ++count;
            total_stretch += cell.stretch;
        }
        if (count == 0) return;
        auto weight = [total_stretch](const Cell& c) {
            return total_stretch > 0 ? c.stretch : 1.0f;
        };

        float limit = kUnbounded;
        bool first = true;
        for (const Cell& cell : cells) {
            if (!movable(cell)) continue;
            const float cell_limit = room(cell) / weight(cell); // a weight of 0 gives infinity
            if (first || cell_limit < limit) limit = cell_limit;
            first = false;
        }
        const float amount = grow ? target - sum_of_sizes(cells) : sum_of_sizes(cells) - target;
        // Stop once the sizes have reached or passed the target.
        if (limit <= 0 || amount <= 0) return;

        // Example: two cells of size 10, maximums 20 and 50, stretch 1 each, grown to a target of
        // 60. The amount is 40 and the step 20, but the first cell has room for only 10, so the
        // step is 10 and both reach 20. The next pass moves only the second cell, by 20, to 40,
        // and the sum is 60.
        float step =
            total_stretch > 0 ? amount / total_stretch : amount / static_cast<float>(count);
        if (step > limit) step = limit;

        bool changed = false;
        for (Cell& cell : cells) {
            if (!movable(cell)) continue;
            const float before = cell.size;
            cell.size = grow ? cell.size + weight(cell) * step : cell.size - weight(cell) * step;
            changed = changed || cell.size != before;
        }
        if (!changed) return;
    }
}

} // namespace

std::vector<float> solve_box(const BoxRequest& request) {
    const float size = request.size;
    std::vector<Cell> cells;
    cells.reserve(request.cells.size());
    for (const SizeLimits& limits : request.cells) {
        // Percentages are of the whole box size, padding included: a minimum_percentage of 25 in a
        // box of 400 gives a minimum of 100 unless the absolute minimum is larger.
        const float minimum = std::fmax(limits.minimum, limits.minimum_percentage * size / 100);
        const float maximum = std::fmin(limits.maximum, limits.maximum_percentage * size / 100);
        cells.push_back(
            Cell{minimum, maximum, bounded(limits.preferred, minimum, maximum), limits.stretch});
    }

    // cells.size() - 1 would wrap for an empty request, hence the guard.
    const float gaps = cells.empty() ? 0.0f : static_cast<float>(cells.size() - 1);
    const float room = size - request.padding_start - request.padding_end;
    const float content = sum_of_sizes(cells) + request.spacing * gaps;

    float position = request.padding_start;
    if (request.alignment == BoxAlignment::Centre && content < room) {
        position += (room - content) / 2;
    } else {
        const float available = room - request.spacing * gaps;
        distribute(cells, available, available >= sum_of_sizes(cells));
    }

    std::vector<float> list;
    list.reserve(2 * cells.size());
    for (const Cell& cell : cells) {
        list.push_back(position);
        list.push_back(cell.size);
        position += cell.size + request.spacing;
    }
    return list;
}

} // namespace tessaloop::ui
