/*
 * Fakes Windows-style drive queries from a drive list the test declares, and provides temporary
 * folders that stand in for drives. A TempDrive picks a fresh randomly named folder under the
 * system temp directory and can seed it with an INFO_UF2.TXT file. It deletes the folder with its
 * contents on destruction.
 */
#include "sim/fake_drives.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <random>

namespace sim {

// Builds each root followed by a null, plus a final null. When the buffer is too small, or filling
// is suppressed, it returns the length needed including that final null; otherwise it copies and
// returns the length without it. For one root "E:\" the list is 5 chars, so it returns 5 or 4.
std::uint32_t FakeDriveFacility::logical_drive_strings(std::span<char16_t> buffer) {
    ++list_calls;
    std::u16string list;
    for (const Drive& d : drives) {
        list += d.root;
        list += u'\0';
    }
    list += u'\0';
    const auto needed = static_cast<std::uint32_t>(list.size());
    if (buffer.size() < needed || leave_unfilled) return needed;
    std::copy(list.begin(), list.end(), buffer.begin());
    return needed - 1;
}

std::uint32_t FakeDriveFacility::drive_type(std::u16string_view root) {
    for (const Drive& d : drives)
        if (d.root == root) return d.type;
    return 1; // no such root directory
}

std::u16string drive_root(const std::filesystem::path& folder) {
    return (folder / "").u16string();
}

TempDrive::TempDrive(std::optional<std::string> info) {
    std::random_device random;
    // Retries with a new random name whenever the folder already exists, and gives up by throwing
    // after more than 100 failed attempts.
    for (int tries = 0; path_.empty(); ++tries) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("tessaloop-drive-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate))
            path_ = candidate;
        else if (tries > 100)
            throw std::runtime_error("cannot make a temporary drive folder");
    }
    if (info) std::ofstream(path_ / "INFO_UF2.TXT", std::ios::binary) << *info;
}

TempDrive::~TempDrive() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> TempDrive::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    // A missing or unopenable file reads as nullopt, not as empty content.
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace sim
