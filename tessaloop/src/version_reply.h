#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "drelko_core/midi_connection.h"
#include "shared_version.h"

namespace tessaloop {

// The synth's answer to RequestVersion:
//   bytes 0-6    F0 00 21 3F 7E 03 05
//   bytes 7-16   UI board build hash    (packed_u64)
//   bytes 17-26  USB board build hash   (packed_u64)
//   bytes 27-36  voice board build hash (packed_u64)
//   bytes 37..   version text (UTF-8, no terminator), up to the last byte
//   last byte    F7, never looked at
inline constexpr std::array<std::uint8_t, 7> VERSION_REPLY_HEADER = {0xF0, 0x00, 0x21, 0x3F,
                                                                     0x7E, 0x03, 0x05};
inline constexpr std::size_t VERSION_REPLY_MIN_SIZE = 38;
inline const QString VERSION_CORRUPTED = QStringLiteral("Corrupted");

// The USB board's build hash from the last well-formed version reply; 0 until one arrives.
// Written by the MIDI input thread, read once by the update worker; nothing else is published
// with it, so relaxed loads and stores serve.
extern std::atomic<std::uint64_t> reported_usb_hash;

// A 64-bit value in ten SysEx data bytes, seven bits each, least significant group first. The
// bytes are not masked: the tenth contributes its lowest bit as bit 63 and the rest falls off.
std::uint64_t packed_u64(std::span<const std::uint8_t, 10> bytes);

// The version text of a reply: UTF-8, each invalid sequence replaced by U+FFFD, nothing else
// changed (a leading byte-order mark is kept).
QString decode_version_text(std::span<const std::uint8_t> bytes);

// Handles one incoming MIDI message: a version reply sets reported_usb_hash, logs its hashes
// and stores its text (or "Corrupted" when the three hashes differ) in `version`; every other
// message is ignored.
void on_version_reply(SharedVersion& version, std::uint64_t timestamp,
                      std::span<const std::uint8_t> message);

// on_version_reply bound to `version`, as a MIDI input callback that holds one reference to it.
drelko_core::MidiInputCallback version_reply_callback(std::shared_ptr<SharedVersion> version);

} // namespace tessaloop
