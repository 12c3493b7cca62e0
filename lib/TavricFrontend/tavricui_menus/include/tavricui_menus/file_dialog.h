#pragma once
// The menus' open-file dialogs over the platform's dialog provider (zenity unless a test installs
// another). Each blocks the calling thread until the dialog closes, then calls its callback once
// on that thread: with true and the paths when something was chosen, otherwise with false and
// nothing. The returned status tells a cancel from a dialog that could not be shown at all, which
// the caller reports to the player.

#include <filesystem>
#include <functional>
#include <list>
#include <memory>

#include "platform/file_dialog.h"

namespace tavricui {

using FileDialogCallback = std::function<void(bool chosen, const std::filesystem::path& path)>;
using FileDialogMultipleCallback = std::function<void(bool chosen, const std::list<std::filesystem::path>& paths)>;

platform::FileDialogStatus open_file_dialog(const FileDialogCallback& callback);
platform::FileDialogStatus open_file_dialog_multiple(const FileDialogMultipleCallback& callback);

// Replaces the provider; null restores zenity. Any thread.
void set_file_dialog_provider(std::shared_ptr<platform::FileDialogProvider> provider);

} // namespace tavricui
