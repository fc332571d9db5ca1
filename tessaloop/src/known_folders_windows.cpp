// The user's known folders on Windows, through SHGetKnownFolderPath (no flags, no user token).
#include "known_folders.h"

#include <fmt/format.h>

#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

namespace tessaloop {
namespace {

std::expected<std::filesystem::path, std::string> known_folder(const KNOWNFOLDERID& id,
                                                               const char* name) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, 0, nullptr, &path);
    // The system allocates the text even for some failures; it is always ours to free.
    std::expected<std::filesystem::path, std::string> folder;
    if (SUCCEEDED(result))
        folder = std::filesystem::path(path);
    else
        folder = std::unexpected(fmt::format("the known folder {} could not be resolved (HRESULT "
                                             "0x{:08X})",
                                             name, static_cast<unsigned long>(result)));
    CoTaskMemFree(path);
    return folder;
}

} // namespace

std::expected<KnownFolders, std::string> known_folders() {
    // All three are looked up, in this order, and all three must resolve.
    auto profile = known_folder(FOLDERID_Profile, "Profile");
    auto roaming = known_folder(FOLDERID_RoamingAppData, "RoamingAppData");
    auto local = known_folder(FOLDERID_LocalAppData, "LocalAppData");
    if (!profile) return std::unexpected(profile.error());
    if (!roaming) return std::unexpected(roaming.error());
    if (!local) return std::unexpected(local.error());
    return KnownFolders{std::move(*profile), std::move(*roaming), std::move(*local)};
}

} // namespace tessaloop
