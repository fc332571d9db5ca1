// The log file at its place under the user's LocalAppData, as the program starts it: the known
// folders, the log path, the logger, then the first record.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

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

// A process that the program starts gets none of its handles on the log file: once the
// program's own handle is closed, the file can be opened without sharing, while a child
// started with inheritable handles still exists (held suspended, so it does nothing).
TEST(WindowsLogFile, AChildProcessDoesNotGetTheLogFile) {
    const app_test::TempFolder temp;
    const fs::path path = tessaloop::log_file_path(temp.path());
    ASSERT_TRUE(tessaloop::start_logger(path));
    drelko_core::log::get("tessaloop")->info("the file is open");

    std::wstring self(MAX_PATH, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
    std::wstring command = L"\"" + self + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED, nullptr, nullptr, &startup, &child))
        << GetLastError();
    drelko_core::log::set_sinks({}); // closes the program's handle

    const HANDLE alone = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_NE(alone, INVALID_HANDLE_VALUE) << "the child holds the log file (error " << error << ")";
    if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
}

} // namespace
