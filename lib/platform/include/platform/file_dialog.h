#pragma once
// The system's open-file dialog behind a small provider interface. The program asks zenity, run
// as a child process: the chosen paths come on its standard output, exit status 1 is a cancel.
// Tests hand in a scripted provider that answers from a list.
//
// A dialog blocks the calling thread until it closes. Any thread; one dialog at a time per
// provider.

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

enum class FileDialogStatus {
    Chosen,       // at least one path
    Cancelled,    // the player closed the dialog without a choice
    NotAvailable, // no dialog program could be started
    Failed,       // the dialog program ended in an error
};

struct FileDialogResult {
    FileDialogStatus status = FileDialogStatus::Cancelled;
    // In the dialog's order; empty unless chosen.
    std::vector<std::filesystem::path> paths;
};

class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;
    // One file, or several when `multiple`, with no file-type filter and no start folder.
    virtual FileDialogResult open(bool multiple) = 0;
};

// Runs `program` (looked up on PATH with posix_spawnp) with its file-selection arguments; several
// paths are separated by line feeds. Exit status 0 with no path reads as a cancel, any status
// other than 0 and 1 as a failure (logged with the status).
class ZenityFileDialog final : public FileDialogProvider {
public:
    explicit ZenityFileDialog(std::string program = "zenity") : program_(std::move(program)) {}
    FileDialogResult open(bool multiple) override;

private:
    std::string program_;
};

// Answers each open with the next queued result (a cancel once the queue is empty) and counts the
// openings.
class ScriptedFileDialog final : public FileDialogProvider {
public:
    void push(FileDialogResult result);
    FileDialogResult open(bool multiple) override;
    int openings() const;
    bool last_was_multiple() const;

private:
    mutable std::mutex mutex_; // guards everything below
    std::deque<FileDialogResult> queue_;
    int openings_ = 0;
    bool last_multiple_ = false;
};

// The paths of a dialog program's standard output: one per line, empty lines skipped.
std::vector<std::filesystem::path> split_dialog_output(const std::string& output);

} // namespace platform
