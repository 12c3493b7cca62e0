#pragma once
// Where the program and its files live.

#include <filesystem>
#include <string>

namespace platform {

// The absolute path of the running executable, or an empty path when it cannot be read.
std::filesystem::path executable_path();

// The folder for configuration files: `working_folder` itself when it holds "portable.txt",
// else $XDG_CONFIG_HOME/<program_id>, else $HOME/.config/<program_id>. Empty when none of
// these can be formed. Nothing is created.
std::filesystem::path config_folder(const std::string& program_id, const std::filesystem::path& working_folder);

// The folder for data files: $XDG_DATA_HOME/<program_id>, else $HOME/.local/share/<program_id>.
// Empty when neither can be formed. Nothing is created.
std::filesystem::path data_folder(const std::string& program_id);

} // namespace platform
