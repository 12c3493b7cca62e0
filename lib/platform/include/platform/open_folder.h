#pragma once
// Showing a folder in the system's file manager.

#include <chrono>
#include <filesystem>

namespace platform {

// Runs "xdg-open" (looked up on PATH) with the folder and answers whether it succeeded: its exit
// status 0. It is waited for at most `wait`; one that is still running then (an opener that stays
// with the file manager) counts as started, and a "Folder Opener" thread reaps it when it ends.
// False when it could not be started (none on PATH) or ended with another status. Any thread.
bool open_folder(const std::filesystem::path& folder, std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

} // namespace platform
