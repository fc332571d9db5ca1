#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drelko_core/platform/drives.h"

namespace sim {

// A drive list declared by the test, answered in the form of the Windows drive calls.
class FakeDriveFacility : public drelko_core::platform::DriveFacility {
  public:
    struct Drive {
        std::u16string root;
        std::uint32_t type = drelko_core::platform::DRIVE_TYPE_REMOVABLE;
    };
    std::vector<Drive> drives;
    // The filling call writes nothing, as when a drive arrives between the two calls.
    bool leave_unfilled = false;

    std::uint32_t logical_drive_strings(std::span<char16_t> buffer) override;
    std::uint32_t drive_type(std::u16string_view root) override;

    // How often the list was asked for (both calls counted).
    int list_calls = 0;
};

// The drive root for a folder: its path with a final separator, in UTF-16.
std::u16string drive_root(const std::filesystem::path& folder);

// A temporary folder standing for a drive; removed with everything in it when released.
class TempDrive {
  public:
    // `info` is written to INFO_UF2.TXT when given.
    explicit TempDrive(std::optional<std::string> info = std::nullopt);
    ~TempDrive();
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::u16string root() const { return drive_root(path_); }
    // The content of a file in the folder; nullopt when it does not exist.
    std::optional<std::string> read(const std::string& name) const;

    static constexpr std::string_view RP2_INFO =
        "UF2 Bootloader v3.0\r\nModel: Raspberry Pi RP2\r\nBoard-ID: RPI-RP2\r\n";

  private:
    std::filesystem::path path_;
};

} // namespace sim
