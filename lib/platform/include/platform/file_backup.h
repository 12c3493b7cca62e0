#pragma once
// Files whose loss would hurt (options, saves, the mod list, input profiles, the renderer's and the
// inspector's settings, controller paks) are written to a temporary file of the writer's own first:
// a new file made beside the file, never one that was there (a FIFO, a link or a folder at the
// temporary name is passed over, never opened or followed). Finishing the write flushes the
// temporary file to disk, keeps the previous file as path + ".bak" and then replaces the file with
// one atomic rename, so that at every moment the path holds either the complete old contents or the
// complete new ones. Readers read the path and fall back to the ".bak" when it cannot be read (or,
// for parsed files, does not parse). A file that could not be read is moved aside by a rename to
// the next free ".bad" name, never copied and never over an earlier one.
//
// Any thread; callers serialise writes of the same path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

// True when `name` names an entry of a folder and nothing else: not empty, not "." or "..", and
// without '/', '\\' or NUL. Names taken from mods or files must pass it before they are joined to
// a folder, so the result cannot leave that folder.
bool is_plain_file_name(std::string_view name);

// The file a path names once its symbolic links are followed (at most 40), a relative link
// target being taken from the link's folder; the path itself when it is no link. Every writer and
// backup reader below works on it, so a settings or save file kept elsewhere through a link is
// written there, with its temporary file and ".bak" beside it, and the link stays.
std::filesystem::path file_behind_links(const std::filesystem::path& path);

// The path with a UTF-8 suffix appended to its last component (".bak", ".temp").
std::filesystem::path append_path_suffix(const std::filesystem::path& path, std::string_view suffix);

// A file's backup (".bak"), beside the file behind its links.
std::filesystem::path backup_file_path(const std::filesystem::path& path);

// How a whole-file read ended: Missing when nothing is at the path; NotRegular when a folder,
// FIFO or device stands there (nothing was read); Unreadable when a regular file could not be
// read whole (an I/O error, or more than max_settings_file_size bytes).
enum class FileTextRead { Missing, NotRegular, Unreadable, Read };

// What a settings file is called in the log: "[WARN] Could not read the <kind> <path>: <why>",
// under the category `origin`.
struct SettingsFileKind {
    std::string_view kind;   // "option file"
    std::string_view origin; // "options"
};

// Reads a whole settings file into `out` (emptied unless the result is Read) through the bounded
// regular-file reader; a file that is there but was not read is logged with its reason. Parsers
// read through it rather than from a stream: a read error inside a stream buffer escapes as an
// exception when a parser pulls characters from the buffer itself.
FileTextRead read_settings_file(const std::filesystem::path& path, std::string& out, const SettingsFileKind& kind);

// Moves the regular file behind the path's links aside, to path + ".bad" (or ".bad1", ".bad2",
// ... up to ".bad99" when taken; an earlier one is never replaced), so that a file the program
// could not read is kept for the player before anything is written in its place. The new path,
// or nothing with the reason in `error` (also when no regular file is there).
std::optional<std::filesystem::path> set_aside_file(const std::filesystem::path& path, std::error_code& error);
// The same, for a file kept under the name of another: `source` (the file behind its links) is
// renamed to the first free `name` + ".bad", ".bad1", ... (a damaged backup kept as the file's).
std::optional<std::filesystem::path> set_aside_file_as(const std::filesystem::path& source,
                                                       const std::filesystem::path& name, std::error_code& error);

// The settings files a reader found but could not read or parse (the file or its ".bak"): they
// hold the player's bytes, so the writer moves them aside with set_aside_file before it writes
// anything in their place, and a backup of the defaults never takes the place of the last copy.
// Owned by what reads and writes the file; its caller serialises the calls.
class UnreadableFiles {
public:
    // `kind` names the file in the log ("option file"), `origin` is the log's origin ("options").
    UnreadableFiles(std::string kind, std::string origin) : kind_(std::move(kind)), origin_(std::move(origin)) {}

    void clear() { files_.clear(); }
    void add(const std::filesystem::path& path) { files_.push_back(path); }
    // Moves every listed file that is still a regular file aside, logging the name it is kept
    // under. False, with the file kept on the list, when one cannot be moved: nothing may then be
    // written over it.
    bool set_aside();

private:
    std::string kind_;
    std::string origin_;
    std::vector<std::filesystem::path> files_;
};

// One write of a file through a temporary file of its own. The temporary file is made when the
// write begins: path + `temp_suffix` beside the file behind the path's links when that name is
// free, else that name with a random ending; it is created, never opened when something is there.
// When a FIFO, a socket or a device stands behind the path's links nothing is made: the writer
// never puts a file beside one of those nor in its place (a folder in the way fails at the
// rename). A write dropped before commit removes its temporary file.
class FileWrite {
public:
    explicit FileWrite(const std::filesystem::path& path, std::string_view temp_suffix = ".temp");
    FileWrite(const FileWrite&) = delete;
    FileWrite& operator=(const FileWrite&) = delete;
    ~FileWrite();

    bool is_open() const { return fd_ >= 0; }
    // The file the write replaces (behind the path's links) and the temporary file.
    const std::filesystem::path& target() const { return target_; }
    const std::filesystem::path& temp_path() const { return temp_; }
    // Why the last step failed, for messages: what was done and the system's reason.
    const std::string& failure() const { return failure_; }

    // Appends bytes to the temporary file.
    bool write(std::span<const std::uint8_t> bytes);
    bool write(std::string_view text);

    // The steps of commit_with_backup, in order; false at the first that fails.
    // 1. Flushes the temporary file to disk and closes it.
    bool sync();
    // 2. When the target exists, keeps it as path + ".bak": a link to it (else a whole copy) is made
    //    under a new name of its own, flushed, and renamed over the ".bak", so the backup is always
    //    a whole earlier file. A missing target is no error: the first write has no backup.
    bool keep_backup();
    // 3. Renames the temporary file over the target in one step and flushes the folder entry.
    bool replace();

    // sync, keep_backup, replace. On failure the target keeps its previous contents.
    bool commit_with_backup();
    // sync, replace: no backup is kept.
    bool commit();

private:
    bool fail(std::string what, int error);

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::string failure_;
    int fd_ = -1;
    bool temp_made_ = false;
};

// Writes `bytes` through a FileWrite and keeps the previous file as ".bak". `failure`, when given,
// is set to the reason of a failed write; the file then keeps its previous contents.
bool write_file_with_backup(const std::filesystem::path& path, std::string_view bytes, std::string* failure = nullptr);
// Writes `bytes` through a FileWrite; no backup is kept.
bool write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           std::string* failure = nullptr);

} // namespace platform
