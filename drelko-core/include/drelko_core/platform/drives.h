#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace drelko_core::platform {

// The type of a removable drive. Not named DRIVE_REMOVABLE: that is a macro of <windows.h>,
// which would turn the name into a bare 2 wherever both are seen.
inline constexpr std::uint32_t DRIVE_TYPE_REMOVABLE = 2;

// The computer's logical drives, in the form of the Windows drive calls.
class DriveFacility {
  public:
    virtual ~DriveFacility() = default;
    // With an empty buffer: the length of the drive list in UTF-16 units, the final NUL
    // included. Otherwise fills the buffer with the drive roots, each ended by a NUL, the list
    // ended by one more NUL, and returns the units written (not counting the final NUL).
    virtual std::uint32_t logical_drive_strings(std::span<char16_t> buffer) = 0;
    // The drive type of a root; DRIVE_TYPE_REMOVABLE (2) marks a removable drive.
    virtual std::uint32_t drive_type(std::u16string_view root) = 0;
};

// The Win32 drive calls on Windows; mounted file systems and sysfs on Linux.
DriveFacility& system_drive_facility();

} // namespace drelko_core::platform
