/*
 * Produces the window's texts that depend on time or on numbers: the connecting animation, the
 * wait until it next changes, and the stage counter line. connecting_text and
 * next_connecting_change_in share the 1500 ms period and its boundaries at 500 and 1000 ms, so a
 * caller can schedule the next redraw from the second.
 */
#include "tessaloop/ui/window_texts.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tessaloop::ui {

namespace {

constexpr std::uint64_t kPeriodMs = 1500;

// The word and the three suffixes, one after the other: characters 11-12, 13-14 and 15-16.
constexpr char kConnectingLiteral[] = "Connecting.  . ..";
static_assert(sizeof kConnectingLiteral - 1 == 17);

} // namespace

QString connecting_text(std::uint64_t clock_ms) {
    const double r = std::fmod(static_cast<double>(clock_ms), static_cast<double>(kPeriodMs));
    // The comparisons are strict, so exactly 500 still shows the first suffix; a clock of 2100
    // gives r = 600 and suffix 13.
    const int suffix = r > 1000 ? 15 : r > 500 ? 13 : 11;
    QString text = QString::fromLatin1(kConnectingLiteral, 11);
    text += QString::fromLatin1(kConnectingLiteral + suffix, 2);
    return text;
}

std::uint64_t next_connecting_change_in(std::uint64_t clock_ms) {
    const std::uint64_t r = clock_ms % kPeriodMs;
    // Matches the strict comparisons above: at r = 500 the change comes at 501, and r = 600 waits
    // 401.
    if (r <= 500) return 501 - r;
    if (r <= 1000) return 1001 - r;
    // Past 1000 the wait runs to the end of the period, where the first suffix returns.
    return kPeriodMs - r;
}

QString number_text(double value) {
    std::array<char, 400> buffer{};
    std::to_chars_result result;
    // Below 2^24, converting to float keeps every whole number exact, and to_chars of a float
    // gives its shortest text.
    if (value < 16777216.0)
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                               static_cast<float>(value), std::chars_format::fixed);
    else
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                               std::chars_format::fixed);
    // The text runs up to result.ptr, so no terminator is needed.
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString stage_line_text(std::int32_t stage, std::int32_t stage_count, const QString& status_text) {
    return number_text(stage) + QLatin1Char('/') + number_text(stage_count) + QLatin1Char(' ') +
           status_text;
}

} // namespace tessaloop::ui
