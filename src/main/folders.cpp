/*
 * Picks the folder that holds the assets, trying the current one before the executable's, and
 * works out the config folder.
 */
#include "tavriciled/folders.h"

#include <system_error>

#include "platform/paths.h"

namespace tavriciled {

std::optional<std::filesystem::path> choose_working_folder(const std::filesystem::path& current,
                                                           const std::filesystem::path& executable) {
    std::error_code ec;
    if (std::filesystem::is_directory(current / "assets", ec) || executable.empty()) {
        return std::nullopt;
    }
    const auto folder = executable.parent_path();
    // A bare executable name has no parent folder, leaving nothing to try.
    if (!folder.empty() && std::filesystem::is_directory(folder / "assets", ec)) {
        return folder;
    }
    return std::nullopt;
}

std::filesystem::path get_config_path(const std::filesystem::path& current) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(current, ec);
    // If no absolute path can be formed, current is used as given.
    return platform::config_folder(program_id, ec ? current : absolute);
}

} // namespace tavriciled
