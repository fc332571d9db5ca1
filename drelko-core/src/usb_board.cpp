// The USB board's update through the RP2040 boot ROM's UF2 drive: ask the board over MIDI to
// restart into its bootloader, look for the drive among the computer's drives, and copy the
// image onto it as firmware.uf2.

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "board_common.h"
#include "drelko_core/firmware_update.h"

namespace drelko_core {

using detail::firmware_log;

namespace {

constexpr std::string_view INFO_FILE = "INFO_UF2.TXT";
constexpr std::string_view BOARD_ID = "Board-ID: RPI-RP2";
constexpr std::string_view FIRMWARE_FILE = "firmware.uf2";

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

// A file operation's error, in the form of the serial port's errors.
PortError file_error(int code) {
    using Kind = PortError::Kind;
    Kind kind = Kind::Other;
    switch (code) {
    case ENOENT:
        kind = Kind::NotFound;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        kind = Kind::PermissionDenied;
        break;
    case EINVAL:
        kind = Kind::InvalidInput;
        break;
    case EINTR:
        kind = Kind::Interrupted;
        break;
    case EIO:
    case ENODEV:
    case ENXIO:
        kind = Kind::Disconnected;
        break;
    default:
        break;
    }
    return PortError{kind, code,
                     code == 0 ? "unknown error" : std::generic_category().message(code)};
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

bool is_uf2_drive(const std::filesystem::path& root) {
    firmware_log().debug("Looking for info file in {}", text_of(root));
    std::ifstream file(root / INFO_FILE, std::ios::binary);
    if (!file.is_open()) {
        firmware_log().debug("Info file not found");
        return false;
    }
    std::string content;
    std::array<char, 4096> chunk{};
    errno = 0;
    while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0)
        content.append(chunk.data(), file.gcount());
    if (file.bad()) {
        firmware_log().error("Error reading UF2 info file: {}", file_error(errno).debug_text());
        return false;
    }
    if (content.find(BOARD_ID) == std::string::npos) {
        firmware_log().debug("Not a RPI-RP2 info file");
        return false;
    }
    return true;
}

Result<void> write_uf2_file(Image image, const std::filesystem::path& root) {
    std::ofstream file;
    // Unbuffered: every byte is handed to the system by the write below, none held back for
    // the close.
    file.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    file.open(root / FIRMWARE_FILE, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return std::unexpected(UpdateError::io_error(file_error(errno)));
    errno = 0;
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    if (!file) return std::unexpected(UpdateError::io_error(file_error(errno)));
    // The boot ROM starts flashing and restarting as soon as the last block arrives, so the
    // drive may be gone before the close: a close error after the whole image was written is
    // no failure of the update.
    errno = 0;
    file.close();
    if (file.fail())
        firmware_log().debug("Closing the UF2 file failed: {}", file_error(errno).debug_text());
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
            if (!is_uf2_drive(path_of(root))) continue;
            progress.set_status("Programming...");
            return write_uf2_file(image, path_of(root));
        }
        os.sleep(pause);
    }
    return std::unexpected(UpdateError::connection_error());
}

} // namespace drelko_core
