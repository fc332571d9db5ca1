#pragma once

#include <cstdint>

#include <QString>

namespace tessaloop::ui {

// The animated text of the connecting page for an animation clock in whole milliseconds:
// "Connecting." and then two blanks, ". " or ".." by the clock's place in its 1500 ms period
// (up to 500 ms, up to 1000 ms, the rest). Always 13 characters.
QString connecting_text(std::uint64_t clock_ms);

// Milliseconds from `clock_ms` until the connecting text next changes.
std::uint64_t next_connecting_change_in(std::uint64_t clock_ms);

// The shortest plain decimal text of a number: below 2^24 (negative values included) the
// shortest that reads back as the same single-precision value, else the shortest of the
// double-precision value. No exponent, no grouping; whole numbers have no decimal point.
QString number_text(double value);

// "<stage>/<stage_count> <status_text>", the status text unchanged.
QString stage_line_text(std::int32_t stage, std::int32_t stage_count, const QString& status_text);

} // namespace tessaloop::ui
