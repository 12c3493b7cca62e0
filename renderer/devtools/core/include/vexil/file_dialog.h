#pragma once
// The inspector's file dialogs: a folder to pick, an existing file to open, a file name to save
// to, each shown through the platform's dialog provider (zenity unless a test hands in another)
// and answered with the chosen path, or an empty path when nothing was chosen. `dialogOpen` is
// raised while a dialog is on screen: the application's input filters read it and then leave the
// inspector alone, going straight on to their own hot keys.
//
// The application owns one, made ready by `init` during its construction and put away by `quit`
// at its end. A dialog blocks the calling thread until it closes; the game editor calls them on
// the Gfx Thread, never while it holds the inspector lock.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_dialog.h"

namespace Vexil {

class FileDialog {
public:
    // A file-type filter from UTF-8 texts: the name the dialog shows and the extensions it admits,
    // comma-separated without dots ("dds,png").
    struct Filter {
        Filter(std::string filterName, std::string filterExtensions)
            : name(std::move(filterName)), extensions(std::move(filterExtensions)) {}
        std::string name;
        std::string extensions;
    };

    // Null: zenity, made by `init`.
    explicit FileDialog(std::shared_ptr<platform::FileDialogProvider> provider = nullptr);

    // Makes the provider when none was given, and forgets an earlier report that no dialog program
    // exists. Any thread, before the first dialog.
    void init();
    // Drops the provider: dialogs asked for afterwards answer an empty path.
    void quit();

    // Each returns the chosen path, whole and as the dialog gave it (UTF-8), or an empty path when
    // the developer cancelled or no dialog could be shown. A missing dialog program is reported
    // once, in one line. Called on one thread at a time.
    std::filesystem::path pickFolder();
    std::filesystem::path openFile(const std::vector<Filter>& filters);
    std::filesystem::path saveFile(const std::vector<Filter>& filters);

    // True while a dialog is shown. Written with atomic exchanges around each dialog; any thread
    // reads it.
    std::atomic<bool> dialogOpen{false};

private:
    std::filesystem::path show(platform::FileDialogKind kind, const std::vector<Filter>& filters);

    std::shared_ptr<platform::FileDialogProvider> provider_; // set by the constructor or init, dropped by quit
    std::atomic<bool> unavailableReported_{false};
};

} // namespace Vexil
