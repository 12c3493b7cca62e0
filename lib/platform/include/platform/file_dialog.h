#pragma once
// The system's file dialogs (open one or several files, pick a folder, name a file to save) behind
// a small provider interface. The program asks zenity, run as a child process: the chosen paths
// come on its standard output, exit status 1 is a cancel. Tests hand in a scripted provider that
// answers from a list.
//
// A dialog blocks the calling thread until it closes. Any thread; one dialog at a time per
// provider.

#include <deque>
#include <filesystem>
#include <functional>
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

enum class FileDialogKind {
    Open,   // existing files
    Folder, // an existing folder
    Save,   // a file name to write (an existing file only after the dialog confirmed replacing it)
};

// A file-type filter: the name the dialog shows and the extensions it admits, separated by
// commas, without dots ("dds,png").
struct FileDialogFilter {
    std::string name;
    std::string extensions;
};

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::Open;
    bool multiple = false;                 // Open only
    std::vector<FileDialogFilter> filters; // Open and Save; in the order the dialog lists them
};

struct FileDialogResult {
    FileDialogStatus status = FileDialogStatus::Cancelled;
    // In the dialog's order; empty unless chosen.
    std::vector<std::filesystem::path> paths;
};

class FileDialogProvider {
public:
    virtual ~FileDialogProvider() = default;
    // Shows the dialog the request describes, with no start folder and no default name; one path
    // unless several files were asked for.
    virtual FileDialogResult show(const FileDialogRequest& request) = 0;
    // One file, or several when `multiple`, with no file-type filter.
    FileDialogResult open(bool multiple) { return show({FileDialogKind::Open, multiple, {}}); }
};

// Runs `program` (looked up on PATH with posix_spawnp) with its file-selection arguments; several
// paths are separated by line feeds. Exit status 0 with no path reads as a cancel, any status
// other than 0 and 1 as a failure (logged with the status); a program that cannot be started is
// "not available", which the caller reports.
class ZenityFileDialog final : public FileDialogProvider {
public:
    explicit ZenityFileDialog(std::string program = "zenity") : program_(std::move(program)) {}
    FileDialogResult show(const FileDialogRequest& request) override;

private:
    std::string program_;
};

// The program's arguments after its name for a request: "--file-selection", a title, then by kind
// "--multiple" with a line-feed separator, "--directory" or "--save" with "--confirm-overwrite",
// and one "--file-filter=<name> | *.<ext> *.<ext>" per filter.
std::vector<std::string> zenity_arguments(const FileDialogRequest& request);

// Answers each request with the next queued result (a cancel once the queue is empty), counts the
// openings and keeps the last request. `while_open`, when set, runs inside every answer, as a
// dialog on screen would.
class ScriptedFileDialog final : public FileDialogProvider {
public:
    void push(FileDialogResult result);
    FileDialogResult show(const FileDialogRequest& request) override;
    int openings() const;
    bool last_was_multiple() const;
    FileDialogRequest last_request() const;
    std::function<void()> while_open;

private:
    mutable std::mutex mutex_; // guards everything below
    std::deque<FileDialogResult> queue_;
    int openings_ = 0;
    FileDialogRequest last_request_;
};

// The paths of a dialog program's standard output: one per line, empty lines skipped.
std::vector<std::filesystem::path> split_dialog_output(const std::string& output);

} // namespace platform
