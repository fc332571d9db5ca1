#pragma once

// The Linux meaning of the logical drive list: the mounted file systems, read from
// /proc/self/mountinfo, with "removable" taken from the block device's sysfs entry. The readers
// take their files and roots as parameters so that tests can point them at fixtures.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drelko_core/platform/drives.h"

namespace drelko_core::platform {

struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mount_point; // unescaped
    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The entries of a mountinfo text in order; malformed lines are skipped. Octal escapes
// (\040 and the like) in the mount point are undone.
std::vector<MountEntry> parse_mountinfo(std::string_view content);

// True when `<sysfs_root>/dev/block/<major>:<minor>/removable` is 1, or when that device is a
// partition and its whole disk (the parent folder of the resolved link) has `removable` 1.
bool is_removable_block_device(const std::filesystem::path& sysfs_root, unsigned major,
                               unsigned minor);

// The drive calls on a mount table and a sysfs tree.
class MountTableDriveFacility : public DriveFacility {
  public:
    MountTableDriveFacility(std::filesystem::path mountinfo, std::filesystem::path sysfs_root)
        : mountinfo_(std::move(mountinfo)), sysfs_root_(std::move(sysfs_root)) {}

    // The mount points, each ended by a NUL, a mount point listed once however often it is
    // mounted over; 0 when the mount table cannot be read.
    std::uint32_t logical_drive_strings(std::span<char16_t> buffer) override;
    // DRIVE_TYPE_REMOVABLE (2) for a removable block device, 3 (fixed) for any other mount, 1 (no
    // root directory) for a root that is no mount point. The mount mounted last at a point wins.
    std::uint32_t drive_type(std::u16string_view root) override;

  private:
    std::vector<MountEntry> mounts() const;

    std::filesystem::path mountinfo_;
    std::filesystem::path sysfs_root_;
};

} // namespace drelko_core::platform
