#pragma once
// The config folder: stored ROMs, save files, the mods folder and option files lie under it.

#include <filesystem>

namespace tavric {

// Stores the config folder. The program entry sets it before it registers the game. Any thread.
void set_config_path(const std::filesystem::path& path);

// A copy of the stored config folder (empty until set). Any thread.
std::filesystem::path get_stored_config_path();

} // namespace tavric
