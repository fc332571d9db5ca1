#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drelko_core/firmware_update.h"

// The five device images, embedded in read-only data by tessaloop/firmware (an assembler file
// that includes the image files). Their lengths are checked when they are assembled.
extern "C" {
extern const std::uint8_t tessaloop_usb_board_image[];
extern const std::uint8_t tessaloop_voice_update_image[];
extern const std::uint8_t tessaloop_ui_board_image[];
extern const std::uint8_t tessaloop_content_bank_image[];
extern const std::uint8_t tessaloop_voice_board_image[];
extern const std::uint8_t tessaloop_carried_images_are_stand_ins;
}

namespace tessaloop {

// The version of the carried firmware.
inline constexpr std::string_view FIRMWARE_VERSION = "V1.6.1";
// The carried firmware's build hash; a synth that reports it for its USB board needs no USB
// board update.
inline constexpr std::uint64_t UPDATER_VERSION_HASH = 0x9b3a02693a;

// The one message the window shows for every failure.
inline constexpr std::string_view CONNECTION_ERROR_TEXT =
    "Error connecting to Tamberly 6.\n"
    "Please ensure it is connected\n"
    "to the computer with a USB cable.\n"
    "\n"
    "Turn the synth off and on again,\n"
    "detach the USB cable and attach it again\n"
    "then try running the update again.";

inline constexpr std::size_t USB_BOARD_IMAGE_SIZE = 113'152;
inline constexpr std::size_t VOICE_UPDATE_IMAGE_SIZE = 41'952;
inline constexpr std::size_t UI_BOARD_IMAGE_SIZE = 784'540;
inline constexpr std::size_t CONTENT_BANK_IMAGE_SIZE = 978'226;
inline constexpr std::size_t VOICE_BOARD_IMAGE_SIZE = 697'117;

// USB board firmware: a UF2 file for the RP2040 boot ROM, copied to its bootloader drive.
inline constexpr drelko_core::Image usb_board_image{tessaloop_usb_board_image,
                                                    USB_BOARD_IMAGE_SIZE};
// Voice update firmware: a raw STM32H7 flash image, written before the UI board update.
inline constexpr drelko_core::Image voice_update_image{tessaloop_voice_update_image,
                                                       VOICE_UPDATE_IMAGE_SIZE};
// UI board firmware: a raw RP2040 flash image, written at flash offset 0.
inline constexpr drelko_core::Image ui_board_image{tessaloop_ui_board_image, UI_BOARD_IMAGE_SIZE};
// The factory content bank: SysEx messages, written at the end of the UI board's flash.
inline constexpr drelko_core::Image content_bank_image{tessaloop_content_bank_image,
                                                       CONTENT_BANK_IMAGE_SIZE};
// Voice board firmware: a raw STM32H7 flash image.
inline constexpr drelko_core::Image voice_board_image{tessaloop_voice_board_image,
                                                      VOICE_BOARD_IMAGE_SIZE};

// True when the build carries generated stand-ins in place of the real images: such a program
// is for tests and simulation only.
inline bool carried_images_are_stand_ins() {
    return tessaloop_carried_images_are_stand_ins != 0;
}

} // namespace tessaloop
