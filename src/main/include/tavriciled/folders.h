#pragma once
// Where the program runs and keeps its files.

#include <filesystem>
#include <optional>

namespace tavriciled {

inline constexpr const char* program_name = "Karvo: Tavriciled";
inline constexpr const char* program_id = "KarvoTavriciled";

// The folder to make current: the executable's folder when `current` holds no "assets" folder
// and the executable's folder does; otherwise nothing changes.
std::optional<std::filesystem::path> choose_working_folder(const std::filesystem::path& current,
                                                           const std::filesystem::path& executable);

// The config folder: the current folder (absolute) when it holds "portable.txt", else the
// user's config folder named after the program id. Empty when none can be formed.
std::filesystem::path get_config_path(const std::filesystem::path& current);

} // namespace tavriciled
