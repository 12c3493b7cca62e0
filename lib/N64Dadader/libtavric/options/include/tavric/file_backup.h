#pragma once
// Files whose loss would hurt (options, saves, the mod list, input profiles) are written to
// path + ".temp" first. Finishing the write flushes the temporary file to disk, keeps the previous
// file as path + ".bak" and then replaces the file with one atomic rename, so that at every moment
// the path holds either the complete old contents or the complete new ones. Readers open the path
// and fall back to the ".bak" when it cannot be opened (or, for parsed files, does not parse).
//
// Any thread; callers serialise writes of the same path.

#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tavric {

// True when `name` names an entry of a folder and nothing else: not empty, not "." or "..", and
// without '/', '\\' or NUL. Names taken from mods or files must pass it before they are joined to
// a folder, so the result cannot leave that folder.
bool is_plain_file_name(std::string_view name);

// The file a path names once its symbolic links are followed (at most 40), a relative link
// target being taken from the link's folder; the path itself when it is no link. Every writer and
// backup reader below works on it, so a settings or save file kept elsewhere through a link is
// written there, with its ".temp" and ".bak" beside it, and the link stays.
std::filesystem::path file_behind_links(const std::filesystem::path& path);

// The path with a UTF-8 suffix appended to its last component (".bak", ".temp").
std::filesystem::path append_path_suffix(const std::filesystem::path& path, std::string_view suffix);

// A file's backup (".bak") and temporary file (".temp"), beside the file behind its links.
std::filesystem::path backup_file_path(const std::filesystem::path& path);
std::filesystem::path temp_file_path(const std::filesystem::path& path);

// How a whole-file read ended: Missing when nothing is at the path; NotRegular when a folder,
// FIFO or device stands there (nothing was read); Unreadable when a regular file could not be
// read whole (an I/O error, or more than platform::max_settings_file_size bytes).
enum class FileTextRead { Missing, NotRegular, Unreadable, Read };

// Reads a whole settings file into `out` (emptied unless the result is Read) through the bounded
// regular-file reader. `why`, when given, is set to the reason a file that is there was not read.
// Parsers read through it rather than from a stream: a read error inside a stream buffer escapes
// as an exception when a parser pulls characters from the buffer itself.
FileTextRead read_file_text(const std::filesystem::path& path, std::string& out, std::string* why = nullptr);

// Opens path + ".temp" for writing; the file at the path itself is not touched. When a FIFO, a
// socket or a device stands behind the path's links, nothing is opened: the writers never put a
// file beside one of those nor in its place (a folder in the way fails at the rename).
std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode = std::ios::out);

// Moves the regular file behind the path's links aside, to path + ".bad" (or ".bad1", ".bad2",
// ... up to ".bad99" when taken; an earlier one is never replaced), so that a file the program
// could not read is kept for the player before anything is written in its place. The new path,
// or nothing with the reason in `error` (also when no regular file is there).
std::optional<std::filesystem::path> set_aside_file(const std::filesystem::path& path, std::error_code& error);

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

// Finishes a write begun with open_output_file_with_backup, after the caller has closed the
// temporary file: sync_temp_file, keep_backup_copy, replace_with_temp_file. Returns false at the
// first step that fails; the file at the path then still holds its previous contents.
bool finalize_output_file_with_backup(const std::filesystem::path& path);

// The steps of finalize_output_file_with_backup, in order.
// 1. Flushes path + ".temp" to disk. False when it is missing or cannot be flushed.
bool sync_temp_file(const std::filesystem::path& path);
// 2. When the path exists, copies it to path + ".bak.temp", flushes that and renames it over
//    path + ".bak", so the backup is always a whole earlier file. A missing path is no error: the
//    first write of a file has no backup.
bool keep_backup_copy(const std::filesystem::path& path);
// 3. Renames path + ".temp" over the path in one step and flushes the folder entry.
bool replace_with_temp_file(const std::filesystem::path& path);

// Writes `bytes` to path + ".temp", flushes it and renames it over the path; no backup is kept.
// On failure the temporary file is removed and the path keeps its previous contents.
bool write_file_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

} // namespace tavric
