/*
 * Locates the executable and the per-user folders for configuration and data from /proc and the
 * environment. An empty path means that no location was found; the folders are only computed, not
 * created.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <system_error>

namespace platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : path;
}

std::filesystem::path config_folder(const std::string& program_id, const std::filesystem::path& working_folder) {
    std::error_code ec;
    // A portable.txt in the working folder wins over the environment; the overload with an error
    // code makes a failed check count as absent instead of throwing.
    if (!working_folder.empty() && std::filesystem::is_regular_file(working_folder / "portable.txt", ec)) {
        return working_folder;
    }
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / program_id;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config" / program_id;
    }
    return {};
}

// With program id demo, HOME=/home/u and XDG_DATA_HOME unset, this gives
// /home/u/.local/share/demo.
std::filesystem::path data_folder(const std::string& program_id) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / program_id;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share" / program_id;
    }
    return {};
}

} // namespace platform
