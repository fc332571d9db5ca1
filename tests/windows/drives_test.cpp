// The Win32 drive facility against Wine's drive manager, with the drives of wine_fixture.h.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "drelko_core/platform/drives.h"

namespace {

using namespace std::literals;
using drelko_core::platform::system_drive_facility;

// Every root ended by a NUL, the list ended by one more.
constexpr std::u16string_view FIXTURE_DRIVE_LIST = u"C:\\\0E:\\\0F:\\\0G:\\\0H:\\\0Z:\\\0\0"sv;

TEST(WindowsDrives, TheListComesInTwoCalls) {
    auto& drives = system_drive_facility();
    const std::uint32_t length = drives.logical_drive_strings({});
    ASSERT_EQ(length, FIXTURE_DRIVE_LIST.size());

    std::u16string buffer(length, u'\0');
    const std::uint32_t written = drives.logical_drive_strings(buffer);
    EXPECT_EQ(written, length - 1); // the final NUL is not counted
    EXPECT_EQ(buffer, FIXTURE_DRIVE_LIST);
}

TEST(WindowsDrives, ABufferTooShortIsAnsweredWithTheLengthNeeded) {
    std::u16string buffer(5, u'\0');
    EXPECT_EQ(system_drive_facility().logical_drive_strings(buffer), FIXTURE_DRIVE_LIST.size());
}

TEST(WindowsDrives, DriveTypes) {
    constexpr std::uint32_t REMOVABLE = 2, FIXED = 3;
    const struct {
        std::u16string_view root;
        std::uint32_t type;
    } cases[] = {
        {u"C:\\", FIXED},     {u"E:\\", REMOVABLE}, {u"F:\\", REMOVABLE},
        {u"G:\\", REMOVABLE}, {u"H:\\", REMOVABLE}, {u"Z:\\", FIXED},
    };
    static_assert(REMOVABLE == drelko_core::platform::DRIVE_TYPE_REMOVABLE);
    for (const auto& c : cases)
        EXPECT_EQ(system_drive_facility().drive_type(c.root), c.type)
            << std::string(c.root.begin(), c.root.end());
}

} // namespace
