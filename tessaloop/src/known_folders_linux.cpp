#include "known_folders.h"

#include <cstdlib>

namespace tessaloop {
namespace {

// The value of an environment variable, or empty when it is unset or empty.
std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

// An XDG base directory: the variable when it holds an absolute path (relative values are
// invalid and ignored), otherwise the default under the home folder.
std::filesystem::path xdg_dir(const char* name, const std::filesystem::path& home,
                              const char* fallback) {
    std::filesystem::path value = env_path(name);
    if (value.is_absolute()) return value;
    return home / fallback;
}

} // namespace

std::expected<KnownFolders, std::string> known_folders() {
    std::filesystem::path home = env_path("HOME");
    if (home.empty()) return std::unexpected("the profile folder is unknown: HOME is not set");
    if (!home.is_absolute())
        return std::unexpected("the profile folder is unknown: HOME is not an absolute path");
    return KnownFolders{
        .profile = home,
        .roaming_app_data = xdg_dir("XDG_CONFIG_HOME", home, ".config"),
        .local_app_data = xdg_dir("XDG_STATE_HOME", home, ".local/state"),
    };
}

} // namespace tessaloop
