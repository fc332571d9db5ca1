/*
 * Decodes the synth's version reply on the MIDI input thread: on_version_reply checks size and
 * header, unpacks the three board hashes with packed_u64, publishes the USB hash, then stores the
 * decoded text or the corrupted marker in the shared version, which version_reply_callback keeps
 * alive for the connection.
 */
#include "version_reply.h"

#include <algorithm>

#include <QStringDecoder>

#include "carried_firmware.h"
#include "drelko_core/log.h"

namespace tessaloop {

std::atomic<std::uint64_t> reported_usb_hash{0};

std::uint64_t packed_u64(std::span<const std::uint8_t, 10> bytes) {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k)
        value |= static_cast<std::uint64_t>(bytes[k]) << (7 * k);
    return value;
}

QString decode_version_text(std::span<const std::uint8_t> bytes) {
    // Stateless, and a leading byte-order mark is text like any other.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

void on_version_reply(SharedVersion& version, std::uint64_t /*timestamp*/,
                      std::span<const std::uint8_t> message) {
    if (message.size() < VERSION_REPLY_MIN_SIZE ||
        !std::equal(VERSION_REPLY_HEADER.begin(), VERSION_REPLY_HEADER.end(), message.begin()))
        return;

    // Each hash follows the seven header bytes in ten-byte groups; the 38-byte minimum guarantees
    // bytes 0-37 exist for these fixed-size views.
    const std::uint64_t ui_hash = packed_u64(message.subspan<7, 10>());
    const std::uint64_t usb_hash = packed_u64(message.subspan<17, 10>());
    const std::uint64_t voice_hash = packed_u64(message.subspan<27, 10>());
    // Stored even when the hashes differ, so run_update can still compare the USB board's hash and
    // skip stage 1.
    reported_usb_hash.store(usb_hash, std::memory_order_relaxed);

    const auto log = drelko_core::log::get("tessaloop");
    log->debug("Got version hashes: UI {:x}, USB {:x}, Voice {:x}", ui_hash, usb_hash, voice_hash);
    log->debug("Updater version hash is {:x}", UPDATER_VERSION_HASH);

    // The text runs from byte 37 to just before the last byte; a 38-byte reply yields empty text,
    // which version_texts shows as "Unknown".
    if (ui_hash == usb_hash && usb_hash == voice_hash)
        version.replace(decode_version_text(message.subspan(37, message.size() - 38)));
    else
        version.replace(VERSION_CORRUPTED);
}

drelko_core::MidiInputCallback version_reply_callback(std::shared_ptr<SharedVersion> version) {
    return [version = std::move(version)](std::uint64_t timestamp,
                                          std::span<const std::uint8_t> message) {
        on_version_reply(*version, timestamp, message);
    };
}

} // namespace tessaloop
