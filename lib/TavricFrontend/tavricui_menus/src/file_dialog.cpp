/*
 * Runs the platform's file picker and hands what was picked to a callback. Both open functions
 * fetch the shared provider, wait for its result, call the callback if there is one, and then
 * return the status, so the callback has finished before the caller sees that status.
 */
#include "tavricui_menus/file_dialog.h"

#include <mutex>

#include "menus_state.h"

namespace tavricui {

namespace {

FileDialogSlot& slot() { return menus_context().file_dialog; }

// The provider is taken out of the slot first: the dialog runs without the lock held.
std::shared_ptr<platform::FileDialogProvider> current_provider() {
    std::lock_guard lock(slot().mutex);
    if (!slot().provider) {
        // Zenity is the default, made on the first open. The returned shared_ptr keeps a provider
        // alive through its dialog even if set_file_dialog_provider replaces it meanwhile.
        slot().provider = std::make_shared<platform::ZenityFileDialog>();
    }
    return slot().provider;
}

} // namespace

platform::FileDialogStatus open_file_dialog(const FileDialogCallback& callback) {
    const platform::FileDialogResult result = current_provider()->open(false);
    // Chosen without a path counts as Cancelled, so a callback told true always gets a path.
    const bool chosen = result.status == platform::FileDialogStatus::Chosen && !result.paths.empty();
    if (callback) {
        callback(chosen, chosen ? result.paths.front() : std::filesystem::path());
    }
    return chosen ? platform::FileDialogStatus::Chosen
                  : (result.status == platform::FileDialogStatus::Chosen ? platform::FileDialogStatus::Cancelled
                                                                         : result.status);
}

platform::FileDialogStatus open_file_dialog_multiple(const FileDialogMultipleCallback& callback) {
    const platform::FileDialogResult result = current_provider()->open(true);
    std::list<std::filesystem::path> paths;
    if (result.status == platform::FileDialogStatus::Chosen) {
        paths.assign(result.paths.begin(), result.paths.end());
    }
    const bool chosen = !paths.empty();
    if (callback) {
        callback(chosen, paths);
    }
    return chosen ? platform::FileDialogStatus::Chosen
                  : (result.status == platform::FileDialogStatus::Chosen ? platform::FileDialogStatus::Cancelled
                                                                         : result.status);
}

void set_file_dialog_provider(std::shared_ptr<platform::FileDialogProvider> provider) {
    std::lock_guard lock(slot().mutex);
    // A null provider makes the next open create the default again.
    slot().provider = std::move(provider);
}

} // namespace tavricui
