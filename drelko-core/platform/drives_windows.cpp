// The logical drives on Windows: GetLogicalDriveStringsW and GetDriveTypeW, passed through as
// they are. The engine splits the list and judges the types itself.
#include "drelko_core/platform/drives.h"

#include <string>

#include <windows.h>

namespace drelko_core::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

class Win32DriveFacility final : public DriveFacility {
  public:
    std::uint32_t logical_drive_strings(std::span<char16_t> buffer) override {
        // With an empty buffer the call answers the length the list needs, the final NUL
        // included; with a buffer at least that long it fills it and answers the units written
        // without the final NUL; a buffer too short for the list is answered with a length
        // greater than the buffer.
        return GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()),
                                       buffer.empty() ? nullptr
                                                      : reinterpret_cast<wchar_t*>(buffer.data()));
    }

    std::uint32_t drive_type(std::u16string_view root) override {
        // The call needs a NUL-ended root.
        const std::wstring terminated(root.begin(), root.end());
        return GetDriveTypeW(terminated.c_str());
    }
};

} // namespace

DriveFacility& system_drive_facility() {
    static Win32DriveFacility facility;
    return facility;
}

} // namespace drelko_core::platform
