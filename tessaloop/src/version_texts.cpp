#include "version_texts.h"

#include <cstdint>

#include <QRegularExpression>

#include "carried_firmware.h"

namespace tessaloop {
namespace {

std::optional<std::size_t> ascii_number(QStringView digits) {
    std::size_t value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const std::size_t digit = c.unicode() - u'0';
        if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<std::pair<std::size_t, std::size_t>> parse_version(const QString& text) {
    // \d is any Unicode decimal digit (Nd) here, so that "١.٢" matches and then gives nothing
    // rather than letting a later ASCII match count.
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\.(\\d+)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const auto major = ascii_number(match.capturedView(1));
    const auto minor = ascii_number(match.capturedView(2));
    if (!major || !minor) return std::nullopt;
    return std::pair{*major, *minor};
}

QString carried_version_text() {
    return QString::fromUtf8(FIRMWARE_VERSION).trimmed();
}

VersionTexts version_texts(const QString& synth_version) {
    const QString carried_version = carried_version_text();
    VersionTexts texts;
    const auto carried = parse_version(carried_version);
    const auto synth = parse_version(synth_version);
    if (carried && synth && *carried < *synth)
        texts.new_version = carried_version + QString::fromUtf8(DOWNGRADE_MARK);
    // A reply without text would leave the window on its connecting page for good.
    texts.current_version = synth_version.trimmed();
    if (texts.current_version.isEmpty()) texts.current_version = VERSION_UNKNOWN;
    return texts;
}

} // namespace tessaloop
