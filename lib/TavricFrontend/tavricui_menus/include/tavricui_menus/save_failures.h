#pragma once
// Settings files that could not be written. Whoever finds a write failed reports the file here;
// the UI thread tells the player at its next frame in a notification prompt naming every file
// reported since, so a report never opens a prompt itself (it may come with the option groups'
// lock held, from inside a prompt's own action, or before the UI exists).
//
// Threads and locks: report_save_failure from any thread with any locks held (it takes a leaf
// lock of its own); show_save_failures on the UI thread with no context open.

#include <filesystem>

namespace tavricui {

// Remembers that `file` could not be written. The failure itself is logged by the writer.
void report_save_failure(const std::filesystem::path& file);
// Opens the notification prompt for the files reported since the last call, if any.
void show_save_failures();

} // namespace tavricui
