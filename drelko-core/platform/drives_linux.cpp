/*
 * Gives Linux a Windows-style logical drive list: the mount points of /proc/self/mountinfo as
 * UTF-16 roots, with the drive type read from sysfs. parse_mountinfo splits the table into
 * entries, unescape and to_utf16 turn mount points into the roots that callers compare, and
 * is_removable_block_device reads the removable flags. MountTableDriveFacility rereads the table
 * on every call and keeps no other state.
 */
#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

#include "drelko_core/platform/mount_drives.h"

namespace drelko_core::platform {

namespace {

// These are drive type values in the numbering of the Windows drive calls, used next to
// DRIVE_TYPE_REMOVABLE (2).
constexpr std::uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr std::uint32_t DRIVE_FIXED = 3;

// A backslash followed by exactly three octal digits becomes one byte, so \040 gives 4*8 = 32, a
// space. A backslash followed by anything else is copied unchanged.
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto is_octal = [&](std::size_t j) {
            return j < field.size() && field[j] >= '0' && field[j] <= '7';
        };
        if (field[i] == '\\' && is_octal(i + 1) && is_octal(i + 2) && is_octal(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Succeeds only when the whole text is a decimal number: 98 passes, while an empty text or 98x
// fails.
bool parse_number(std::string_view text, unsigned& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

std::optional<std::string> read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Only the first character counts, so a file holding 1 and a newline is true; a missing file is
// false.
bool flag_is_one(const std::filesystem::path& file) {
    const auto text = read_text(file);
    return text && text->starts_with('1');
}

// UTF-16 of a mount point; a byte that does not start valid UTF-8 becomes U+FFFD.
std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t c = lead;
        char32_t smallest = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, smallest = 0x10000;
        }
        // Accepts ASCII, or a lead byte whose whole sequence fits inside the text. A stray
        // continuation byte, or a lead byte of 0xF8 and above, is invalid.
        bool valid = (lead < 0x80 || extra > 0) && i + extra < text.size();
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = c << 6 | (next & 0x3F);
        }
        // Overlong forms, values past 0x10FFFF and surrogates are rejected too. Only the lead byte
        // is replaced and skipped, so C0 80 gives two U+FFFD.
        if (!valid || c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D
        // and 0xDE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return out;
}

} // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view content) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": id, parent id,
    // major:minor, root in the file system, mount point, ...
    std::vector<MountEntry> entries;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);

        std::vector<std::string_view> fields;
        // Keeps at most the first five fields, and runs of spaces produce no empty fields.
        for (std::size_t start = 0; start < line.size() && fields.size() < 5;) {
            const std::size_t space = std::min(line.find(' ', start), line.size());
            if (space > start) fields.push_back(line.substr(start, space - start));
            start = space + 1;
        }
        if (fields.size() < 5) continue;
        const std::size_t colon = fields[2].find(':');
        MountEntry entry;
        if (colon == std::string_view::npos ||
            !parse_number(fields[2].substr(0, colon), entry.major) ||
            !parse_number(fields[2].substr(colon + 1), entry.minor))
            continue;
        entry.mount_point = unescape(fields[4]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool is_removable_block_device(const std::filesystem::path& sysfs_root, unsigned major,
                               unsigned minor) {
    const auto device =
        sysfs_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    // The device's own flag is checked first. Only a partition falls back to its whole disk, the
    // parent folder of the resolved link. The error_code overloads keep a missing path from
    // throwing.
    if (flag_is_one(device / "removable")) return true;
    std::error_code error;
    if (!std::filesystem::exists(device / "partition", error)) return false;
    const auto resolved = std::filesystem::canonical(device, error);
    return !error && flag_is_one(resolved.parent_path() / "removable");
}

std::vector<MountEntry> MountTableDriveFacility::mounts() const {
    const auto content = read_text(mountinfo_);
    return content ? parse_mountinfo(*content) : std::vector<MountEntry>{};
}

// Reads the table directly rather than through mounts(), so an unreadable table can return 0.
// Mounts /, /boot and / again give / NUL /boot NUL NUL, which is 9 units: a smaller buffer gets 9
// back with nothing written, and a large enough one is filled and gets 8.
std::uint32_t MountTableDriveFacility::logical_drive_strings(std::span<char16_t> buffer) {
    const auto content = read_text(mountinfo_);
    if (!content) return 0;
    std::vector<std::u16string> roots;
    for (const MountEntry& entry : parse_mountinfo(*content)) {
        std::u16string root = to_utf16(entry.mount_point);
        if (std::ranges::find(roots, root) == roots.end()) roots.push_back(std::move(root));
    }
    std::u16string list;
    for (const auto& root : roots) {
        list += root;
        list += u'\0';
    }
    list += u'\0';
    const auto needed = static_cast<std::uint32_t>(list.size());
    if (buffer.size() < needed) return needed;
    std::ranges::copy(list, buffer.begin());
    return needed - 1;
}

// Compares the root exactly with the UTF-16 form used in the list, searching from the end so the
// mount made last at that point decides the type.
std::uint32_t MountTableDriveFacility::drive_type(std::u16string_view root) {
    const auto entries = mounts();
    const auto last = std::find_if(entries.rbegin(), entries.rend(), [&](const MountEntry& e) {
        return to_utf16(e.mount_point) == root;
    });
    if (last == entries.rend()) return DRIVE_NO_ROOT_DIR;
    return is_removable_block_device(sysfs_root_, last->major, last->minor) ? DRIVE_TYPE_REMOVABLE
                                                                            : DRIVE_FIXED;
}

// A function-local static, built on the first call and shared by every caller after that.
DriveFacility& system_drive_facility() {
    static MountTableDriveFacility facility("/proc/self/mountinfo", "/sys");
    return facility;
}

} // namespace drelko_core::platform
