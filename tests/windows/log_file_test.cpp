// The log file at its place under the user's LocalAppData, as the program starts it: the known
// folders, the log path, the logger, then the first record.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/test_files.h"
#include "carried_firmware.h"
#include "drelko_core/log.h"
#include "known_folders.h"
#include "log_file.h"

namespace {

namespace fs = std::filesystem;

TEST(WindowsLogFile, IsMadeUnderLocalAppDataWithPlainLineFeeds) {
    const auto folders = tessaloop::known_folders();
    ASSERT_TRUE(folders) << folders.error();
    const fs::path path = tessaloop::log_file_path(folders->local_app_data);
    EXPECT_EQ(path, folders->local_app_data / "Windlemoor" / "Tamberly 6 Firmware Update.log");

    // A run before this one left a longer log behind.
    fs::create_directories(path.parent_path());
    app_test::write_file(path, std::string(300, 'x') + "\r\n");

    const auto started = tessaloop::start_logger(path);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(fs::is_directory(folders->local_app_data / "Windlemoor"));
    drelko_core::log::get("tessaloop")->info("Firmware version {}", tessaloop::FIRMWARE_VERSION);
    drelko_core::log::get("drelko_core::firmware_update")->debug("Checking drive {}", "G:\\");

    // The test script checks the same bytes from the Linux side.
    EXPECT_EQ(app_test::read_file(path),
              "INFO [tessaloop] Firmware version V1.6.1\n"
              "DEBUG [drelko_core::firmware_update] Checking drive G:\\\n");
    drelko_core::log::set_sinks({}); // closes the file
}

} // namespace
