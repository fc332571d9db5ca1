// The user's known folders, resolved by the system (Wine's shell).
#include <cstdlib>

#include <gtest/gtest.h>

#include "known_folders.h"

namespace {

std::filesystem::path environment_folder(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

TEST(WindowsKnownFolders, AllThreeResolveToTheUsersOwnFolders) {
    const auto folders = tessaloop::known_folders();
    ASSERT_TRUE(folders) << folders.error();

    // The system announces the same folders to every process in its environment.
    EXPECT_EQ(folders->profile, environment_folder(L"USERPROFILE"));
    EXPECT_EQ(folders->roaming_app_data, environment_folder(L"APPDATA"));
    EXPECT_EQ(folders->local_app_data, environment_folder(L"LOCALAPPDATA"));
    for (const auto* folder :
         {&folders->profile, &folders->roaming_app_data, &folders->local_app_data}) {
        EXPECT_TRUE(folder->is_absolute()) << folder->string();
        EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();
    }
}

} // namespace
