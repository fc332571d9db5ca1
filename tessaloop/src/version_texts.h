#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include <QString>

namespace tessaloop {

inline const QString VERSION_UNKNOWN = QStringLiteral("Unknown"); // no MIDI connection
inline const QString VERSION_ASSUMED = QStringLiteral("1.0");     // connected, no reply
inline constexpr std::string_view DOWNGRADE_MARK = " (DOWNGRADING!)";

// Major and minor of the first "<digits>.<digits>" in `text` (digits of any script match, but
// only ASCII digits convert). Nothing when there is no match, when the match holds a digit
// other than 0-9, or when a number does not fit.
std::optional<std::pair<std::size_t, std::size_t>> parse_version(const QString& text);

// The carried firmware's version text, trimmed of Unicode white space.
QString carried_version_text();

// What the window shows for the synth's version text: `current_version` trimmed of Unicode
// white space ("Unknown" when nothing is left), and `new_version` with the downgrade mark when
// the synth's major.minor is above the carried one's (nothing to write otherwise).
struct VersionTexts {
    QString current_version;
    std::optional<QString> new_version;
};
VersionTexts version_texts(const QString& synth_version);

} // namespace tessaloop
