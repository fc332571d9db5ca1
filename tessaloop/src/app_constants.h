#pragma once

#include <cstdint>
#include <string_view>

namespace tessaloop {

// The firmware version that this program carries and writes.
inline constexpr std::string_view FIRMWARE_VERSION = "V1.6.1";

// The one message the window shows for every failed update.
inline constexpr std::string_view CONNECTION_ERROR_TEXT =
    "Error connecting to Tamberly 6.\nPlease ensure it is connected\nto the computer with a USB "
    "cable.\n\nTurn the synth off and on again,\ndetach the USB cable and attach it again\nthen "
    "try running the update again.";

// The number of update stages.
inline constexpr std::int32_t STAGE_COUNT = 4;

} // namespace tessaloop
