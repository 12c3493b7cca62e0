#pragma once
// Showing a folder in the system's file manager.

#include <filesystem>

namespace platform {

// Starts "xdg-open" (looked up on PATH) with the folder and returns without waiting for it; the
// helper process that starts it is reaped at once, so nothing is left behind. False only when
// that helper could not be made; a missing "xdg-open" is not seen here. Any thread.
bool open_folder(const std::filesystem::path& folder);

} // namespace platform
