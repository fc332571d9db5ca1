#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace tessaloop {

// The user's folders that the program needs. On Windows the known folders Profile,
// RoamingAppData and LocalAppData; on Linux $HOME, $XDG_CONFIG_HOME (or ~/.config) and
// $XDG_STATE_HOME (or ~/.local/state).
struct KnownFolders {
    std::filesystem::path profile;
    std::filesystem::path roaming_app_data;
    std::filesystem::path local_app_data;
};

// All three are looked up and all three must resolve; otherwise the error names the one that
// did not.
std::expected<KnownFolders, std::string> known_folders();

} // namespace tessaloop
