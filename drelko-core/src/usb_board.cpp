// The USB board's update through the RP2040 boot ROM's UF2 drive: ask the board over MIDI to
// restart into its bootloader, look for the drive among the computer's drives, and copy the
// image onto it as firmware.uf2.

#include <string>
#include <vector>

#include "board_common.h"
#include "drelko_core/firmware_update.h"

namespace drelko_core {

using detail::firmware_log;

namespace {

constexpr std::string_view INFO_FILE = "INFO_UF2.TXT";
constexpr std::string_view BOARD_ID = "Board-ID: RPI-RP2";
constexpr std::string_view FIRMWARE_FILE = "firmware.uf2";
// How much of the info file is read. The boot ROM's own file is under 200 bytes; what a drive
// holds is outside input, and a file of any size must not be read whole.
constexpr std::size_t INFO_FILE_LIMIT = 4096;

// UTF-8 of an entry of the drive list; a unit that is not valid UTF-16 becomes U+FFFD.
std::string to_utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::filesystem::path path_of(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string text_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The drive list split at every NUL, empty entries kept, the entry after the last NUL included.
std::vector<std::u16string_view> split_drive_list(std::u16string_view list) {
    std::vector<std::u16string_view> entries;
    for (;;) {
        const std::size_t end = list.find(u'\0');
        entries.push_back(list.substr(0, end));
        if (end == std::u16string_view::npos) return entries;
        list.remove_prefix(end + 1);
    }
}

std::vector<char16_t> logical_drive_list(platform::DriveFacility& drives) {
    const std::uint32_t length = drives.logical_drive_strings({});
    std::vector<char16_t> buffer(length, u'\0');
    if (length > 0) drives.logical_drive_strings(buffer); // the list as far as it was filled
    return buffer;
}

} // namespace

bool is_uf2_drive(const std::filesystem::path& root, platform::FileFacility& files) {
    firmware_log().debug("Looking for info file in {}", text_of(root));
    auto file = files.open_for_reading(root / INFO_FILE);
    if (!file) {
        firmware_log().debug("Info file not found");
        return false;
    }
    const auto content = (*file)->read_up_to(INFO_FILE_LIMIT);
    if (!content) {
        firmware_log().error("Error reading UF2 info file: {}", content.error().debug_text());
        return false;
    }
    if (content->find(BOARD_ID) == std::string::npos) {
        firmware_log().debug("Not a RPI-RP2 info file");
        return false;
    }
    return true;
}

Result<void> write_uf2_file(Image image, const std::filesystem::path& root,
                            platform::FileFacility& files) {
    auto file = files.create(root / FIRMWARE_FILE);
    if (!file) return std::unexpected(UpdateError::io_error(std::move(file.error())));
    if (auto written = (*file)->write_all(image); !written)
        return std::unexpected(UpdateError::io_error(std::move(written.error())));
    // A drive mounted without write-through would keep the image in the page cache for a
    // while; the boot ROM is to have it before the update moves on. But the boot ROM starts
    // flashing and restarting as soon as the last block arrives, so the drive may be gone
    // before the flush or the close: once every byte was handed over, neither failing is a
    // failure of the update.
    if (auto flushed = (*file)->flush_to_device(); !flushed)
        firmware_log().debug("Flushing the UF2 file failed: {}", flushed.error().debug_text());
    if (auto closed = (*file)->close(); !closed)
        firmware_log().debug("Closing the UF2 file failed: {}", closed.error().debug_text());
    return {};
}

Result<void> update_usb_board(Image image, UpdateProgress& progress, std::uint64_t attempts,
                              std::chrono::nanoseconds pause, const platform::Facilities& os) {
    firmware_log().info("Connecting to USB");
    progress.set_status("Connecting...");
    progress.set_progress(0.0f);
    progress.set_busy(true);

    // The board may already sit in its bootloader, with no MIDI ports: then there is nothing
    // to send, and the drive scan goes ahead all the same.
    if (auto midi =
            open_midi_connection([](std::uint64_t, std::span<const std::uint8_t>) {}, os.midi)) {
        firmware_log().debug("Booting to mass storage mode");
        (void)send_sysex_command(*midi, UsbCommand::BootMassStorage);
    }

    for (std::uint64_t attempt = 0; attempt < attempts; ++attempt) {
        firmware_log().debug("Trying to copy USB firmware to mass storage");
        const std::vector<char16_t> list = logical_drive_list(os.drives);
        for (std::u16string_view entry :
             split_drive_list(std::u16string_view(list.data(), list.size()))) {
            if (entry.empty()) {
                firmware_log().debug("Found drive with empty name");
                continue;
            }
            const std::string root = to_utf8(entry);
            firmware_log().debug("Checking drive {}", root);
            if (os.drives.drive_type(entry) != platform::DRIVE_TYPE_REMOVABLE) {
                firmware_log().debug("Not a removable drive");
                continue;
            }
            if (!is_uf2_drive(path_of(root), os.files)) continue;
            progress.set_status("Programming...");
            return write_uf2_file(image, path_of(root), os.files);
        }
        os.sleep(pause);
    }
    return std::unexpected(UpdateError::connection_error());
}

} // namespace drelko_core
