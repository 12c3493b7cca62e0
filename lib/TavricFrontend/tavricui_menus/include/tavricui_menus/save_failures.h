#pragma once
// Settings files that could not be written. Whoever finds a write failed reports the file here;
// the UI thread tells the player at its next frame in a notification prompt naming every file
// reported since, so a report never opens a prompt itself (it may come with the option groups'
// lock held, from inside a prompt's own action, or before the UI exists).
//
// The notice never takes the place of a shown prompt: while one is shown (the quit prompt after
// a way out that wrote the shown tab, an apply-or-discard question) the files wait, and the
// notice opens at the first frame after it is answered. A notice hidden unanswered together with
// every other screen (the game started by --boot on the launcher's first frame) opens again, with
// the files reported since, at the next frame.
//
// Threads and locks: report_save_failure from any thread with any locks held (it takes a leaf
// lock of its own); show_save_failures on the UI thread with no context open (it takes the UI
// lock, then the prompt's locks).

#include <filesystem>

namespace tavricui {

// Remembers that `file` could not be written. The failure itself is logged by the writer.
void report_save_failure(const std::filesystem::path& file);
// Opens the notification prompt for the files reported since the last notice and those of a
// notice hidden unanswered, if any, unless a prompt is shown.
void show_save_failures();

} // namespace tavricui
