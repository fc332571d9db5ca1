/*
 * Tests how the mount table is read and turned into a Windows-style drive view. parse_mountinfo is
 * checked on inline text. is_removable_block_device is checked against a temporary sysfs-like tree
 * that SysfsFixture builds before each test and deletes afterwards. MountTableDriveFacility
 * combines a mountinfo fixture file with that tree, and the tests check its drive-string list,
 * including its buffer-length protocol, and its drive type per mount point.
 */
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "drelko_core/platform/mount_drives.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;
using drelko_core::platform::DRIVE_TYPE_REMOVABLE;
using drelko_core::platform::MountEntry;
using drelko_core::platform::MountTableDriveFacility;

// The expectations for the drive list and drive types rest on this fixture file's contents.
const fs::path MOUNTINFO = fs::path(FIXTURE_DIR) / "mountinfo";

// A sysfs tree as the kernel lays it out: devices under devices/, and dev/block/<maj:min> as
// links to them. sdb is a removable disk with partition sdb1, sda a fixed disk with sda1, sdc a
// removable disk without partitions; 0:41 stands for a tmpfs that a test marked removable.
class SysfsFixture : public testing::Test {
  protected:
    // A random suffix keeps the tree of one run apart from others in the shared temp directory.
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("tessaloop-sysfs-" + std::to_string(std::random_device{}()));
        const fs::path usb =
            "devices/pci0000:00/0000:00:14.0/usb1/1-1/host0/target0:0:0/0:0:0:0/block";
        const fs::path ata = "devices/pci0000:00/ata1/host1/target1:0:0/1:0:0:0/block";
        disk(usb / "sdb", "8:16", "1");
        partition(usb / "sdb/sdb1", "8:17");
        disk(ata / "sda", "8:0", "0");
        partition(ata / "sda/sda1", "8:1");
        disk(usb / "sdc", "8:32", "1");
        // 0:41 is a real directory, not a link, carrying its own removable flag, with no disk
        // above it.
        fs::create_directories(root / "dev/block/0:41");
        write(root / "dev/block/0:41/removable", "1\n");
    }
    void TearDown() override { fs::remove_all(root); }

    void disk(const fs::path& device, const std::string& numbers, const std::string& removable) {
        fs::create_directories(root / device);
        write(root / device / "removable", removable + "\n");
        link(device, numbers);
    }
    void partition(const fs::path& device, const std::string& numbers) {
        fs::create_directories(root / device);
        write(root / device / "partition", "1\n");
        link(device, numbers);
    }
    void link(const fs::path& device, const std::string& numbers) {
        fs::create_directories(root / "dev/block");
        // The relative target "../.." climbs from dev/block back to root. For example,
        // dev/block/8:16 resolves to root/devices/…/sdb.
        fs::create_directory_symlink(fs::path("../..") / device, root / "dev/block" / numbers);
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the code under test reads it.
    static void write(const fs::path& file, const std::string& text) {
        std::ofstream(file) << text;
    }

    fs::path root;
};

// The mount point is taken from field five and the device number from field three. Field four
// ("/sub") plays no part. The octal escapes \040, \011, \134 and \012 decode to a space, a tab, a
// backslash and a line feed. Three kinds of line are dropped: empty lines, lines that are too
// short, and lines with a non-numeric device number such as "8x1". The last line counts even
// without a final line feed.
TEST(ParseMountinfo, TakesDeviceNumbersAndUnescapedMountPointsAndSkipsMalformedLines) {
    const std::string text =
        "28 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "102 28 8:32 / /media/pat/My\\040Stick rw - vfat /dev/sdc rw\n"
        "103 28 0:41 /sub /mnt/a\\011b\\134c\\012d rw master:2 - tmpfs tmpfs rw\n"
        "\n"
        "short line\n"
        "106 28 8x1 / /mnt/bad rw - tmpfs tmpfs rw\n"
        "107 28 259:3 / /mnt/nvme rw - ext4 /dev/nvme0n1p3 rw"; // no final line feed
    const std::vector<MountEntry> expected = {{8, 1, "/"},
                                              {8, 32, "/media/pat/My Stick"},
                                              {0, 41, "/mnt/a\tb\\c\nd"},
                                              {259, 3, "/mnt/nvme"}};
    EXPECT_EQ(drelko_core::platform::parse_mountinfo(text), expected);
}

// 8:17 and 8:1 are partitions, so they take their disk's flag: sdb is true and sda is false. 0:41
// has its own flag. 0:40 and 0:21 have no entry, so they are false.
TEST_F(SysfsFixture, RemovableIsTheDevicesOwnFlagOrForAPartitionItsWholeDisks) {
    struct Case {
        unsigned major, minor;
        bool removable;
    };
    for (const Case& c :
         {Case{8, 16, true}, Case{8, 17, true}, Case{8, 0, false}, Case{8, 1, false},
          Case{8, 32, true}, Case{0, 41, true}, Case{0, 40, false}, Case{0, 21, false}}) {
        EXPECT_EQ(drelko_core::platform::is_removable_block_device(root, c.major, c.minor),
                  c.removable)
            << c.major << ":" << c.minor;
    }
}

// The list follows the Windows convention. An empty or short buffer gets back the full length,
// counting both final NULs, and is left untouched. A buffer that is large enough gets back the
// written length without the last NUL.
TEST_F(SysfsFixture, DriveListIsEveryMountPointOnceInTheWindowsForm) {
    MountTableDriveFacility drives(MOUNTINFO, root);
    const std::u16string expected =
        u"/sys\0/proc\0/\0/run/user/1000\0/media/pat/RPI-RP2\0/media/pat/My Stick\0"
        u"/mnt/back\\slash\0/mnt/over\0\0"s;
    const std::uint32_t length = drives.logical_drive_strings({});
    ASSERT_EQ(length, expected.size());

    std::u16string small(length - 1, u'x');
    EXPECT_EQ(drives.logical_drive_strings(small), length) << "a short buffer learns the length";
    EXPECT_EQ(small, std::u16string(length - 1, u'x')) << "and is left alone";

    std::u16string buffer(length, u'x');
    EXPECT_EQ(drives.logical_drive_strings(buffer), length - 1);
    EXPECT_EQ(buffer, expected);

    // If the mountinfo file is missing, the length is 0 rather than an error.
    MountTableDriveFacility missing(root / "no-mountinfo", root);
    EXPECT_EQ(missing.logical_drive_strings({}), 0u);
}

TEST_F(SysfsFixture, DriveTypeOfAMountPointComesFromItsLastMount) {
    MountTableDriveFacility drives(MOUNTINFO, root);
    struct Case {
        std::u16string root;
        std::uint32_t type;
    };
    // Mount points on removable devices give DRIVE_TYPE_REMOVABLE. Other mounted roots give 3.
    // Unknown roots, including the empty one, give 1.
    for (const Case& c : {Case{u"/media/pat/RPI-RP2", DRIVE_TYPE_REMOVABLE},
                          Case{u"/media/pat/My Stick", DRIVE_TYPE_REMOVABLE},
                          Case{u"/mnt/back\\slash", DRIVE_TYPE_REMOVABLE},
                          Case{u"/mnt/over", DRIVE_TYPE_REMOVABLE}, Case{u"/", 3}, Case{u"/sys", 3},
                          Case{u"/run/user/1000", 3}, Case{u"/nowhere", 1}, Case{u"", 1}}) {
        // Narrowing each char16_t is only for the failure message and holds for these ASCII paths.
        EXPECT_EQ(drives.drive_type(c.root), c.type) << std::string(c.root.begin(), c.root.end());
    }
}

} // namespace
