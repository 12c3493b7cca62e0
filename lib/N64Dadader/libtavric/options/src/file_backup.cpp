/*
 * Replaces files so that a failed or interrupted write leaves the earlier content in place, and
 * moves unreadable files aside before anything is written over them. New content goes to a ".temp"
 * file beside the target, is flushed to disk and is then renamed over the target; the path with a
 * backup first copies the old file to ".bak". These names are built from the file behind symbolic
 * links, so a link survives a save and its renames stay within one folder. A stream from
 * open_output_file_with_backup must be closed before finalize_output_file_with_backup, which
 * flushes only what has reached the temp file.
 */
#include "tavric/file_backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/file_read.h"
#include "platform/log.h"

namespace tavric {

namespace {

// Flushes a file (or a folder entry) to disk.
bool sync_path(const std::filesystem::path& path, int flags) {
    // fsync needs no write access, and a folder cannot be opened for writing at all, so the
    // callers pass O_RDONLY.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void sync_parent_folder(const std::filesystem::path& path) {
    // Best effort: some file systems refuse fsync on folders; the rename itself already happened.
    std::filesystem::path parent = path.parent_path();
    // A bare name such as "options.json" has an empty parent, which open would refuse; its folder
    // is the current one.
    if (parent.empty()) {
        parent = ".";
    }
    sync_path(parent, O_RDONLY | O_DIRECTORY);
}

} // namespace

std::filesystem::path file_behind_links(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    std::error_code ec;
    // A bounded walk: a loop of links ends at one of its links.
    for (int i = 0; i < 40 && std::filesystem::is_symlink(target, ec); ++i) {
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) {
            break;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

bool is_plain_file_name(std::string_view name) {
    // The explicit length 3 keeps the NUL in the searched set; without it the view would end after
    // the backslash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::filesystem::path append_path_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path result = path;
    // += joins the text without a separator, giving "options.json.bak"; the / operator would name
    // a file inside "options.json".
    result += std::string(suffix);
    return result;
}

std::filesystem::path backup_file_path(const std::filesystem::path& path) {
    return append_path_suffix(file_behind_links(path), ".bak");
}

std::filesystem::path temp_file_path(const std::filesystem::path& path) {
    return append_path_suffix(file_behind_links(path), ".temp");
}

FileTextRead read_file_text(const std::filesystem::path& path, std::string& out, std::string* why) {
    const platform::FileReadResult result = platform::read_regular_file(path, platform::max_settings_file_size, out);
    if (why != nullptr) {
        *why = platform::describe_file_read(result, platform::max_settings_file_size);
    }
    switch (result.status) {
    case platform::FileReadStatus::Read: return FileTextRead::Read;
    case platform::FileReadStatus::Missing: return FileTextRead::Missing;
    case platform::FileReadStatus::NotRegular: return FileTextRead::NotRegular;
    // Too large and failed reads end alike for the caller; only the text in `why` tells them
    // apart.
    case platform::FileReadStatus::TooLarge:
    case platform::FileReadStatus::Failed: break;
    }
    return FileTextRead::Unreadable;
}

// Opens the temp file, never the target itself. A device or pipe at the target is refused with a
// failed stream, because the later rename would replace it with a regular file.
std::ofstream open_output_file_with_backup(const std::filesystem::path& path, std::ios::openmode mode) {
    std::error_code ec;
    const std::filesystem::file_status target = std::filesystem::status(file_behind_links(path), ec);
    // A folder in the way is left to the rename, which cannot replace it.
    if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target) &&
        !std::filesystem::is_directory(target)) {
        std::ofstream none;
        none.setstate(std::ios::failbit);
        return none;
    }
    return std::ofstream(temp_file_path(path), mode | std::ios::out | std::ios::trunc);
}

std::optional<std::filesystem::path> set_aside_file(const std::filesystem::path& link_or_file, std::error_code& error) {
    const std::filesystem::path path = file_behind_links(link_or_file);
    error.clear();
    if (!std::filesystem::is_regular_file(path, error)) {
        // A folder gives false without an error, and the caller needs a reason along with the
        // empty result.
        if (!error) {
            error = std::make_error_code(std::errc::not_supported);
        }
        return std::nullopt;
    }
    // Tries ".bad", then ".bad1" up to ".bad99". Only a taken name moves on to the next; another
    // error ends the search at once, and 100 taken names end in file_exists.
    for (int i = 0; i < 100; ++i) {
        const std::filesystem::path aside = append_path_suffix(path, i == 0 ? ".bad" : ".bad" + std::to_string(i));
        // No earlier copy is replaced: the rename refuses a name that is taken (on a file system
        // without that kind of rename, the name is looked at first).
        int result = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (result != 0 && errno == EINVAL) {
            std::error_code ec;
            const bool taken = std::filesystem::exists(std::filesystem::symlink_status(aside, ec));
            result = taken ? -1 : ::rename(path.c_str(), aside.c_str());
            // The checks below read errno, so a name found taken here must look like a refused
            // rename.
            errno = taken ? EEXIST : errno;
        }
        if (result == 0) {
            sync_parent_folder(path);
            return aside;
        }
        if (errno != EEXIST) {
            error = std::error_code(errno, std::generic_category());
            return std::nullopt;
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

// Empties the list from the back. On a failure the file stays listed and false is returned, so
// Config::save_config writes nothing and the next save tries again.
bool UnreadableFiles::set_aside() {
    while (!files_.empty()) {
        const std::filesystem::path& path = files_.back();
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file_behind_links(path), ec)) {
            files_.pop_back(); // gone or replaced since: nothing of it to keep
            continue;
        }
        const std::optional<std::filesystem::path> aside = set_aside_file(path, ec);
        if (!aside) {
            platform::log_error(origin_,
                                "[ERROR] The {} {} could not be read and could not be kept aside ({}); nothing is "
                                "written over it",
                                kind_, path.c_str(), ec.message());
            return false;
        }
        platform::log_warning(origin_, "[WARN] The {} {} could not be read; it is kept as {}", kind_, path.c_str(),
                              aside->c_str());
        // `path` refers to this last entry, so it is removed only after the message has used it.
        files_.pop_back();
    }
    return true;
}

bool sync_temp_file(const std::filesystem::path& path) { return sync_path(temp_file_path(path), O_RDONLY); }

bool keep_backup_copy(const std::filesystem::path& link_or_file) {
    const std::filesystem::path path = file_behind_links(link_or_file);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // With no file yet there is nothing to back up, and a first save goes on; only a failed
        // check counts as failure.
        return !ec;
    }
    // The copy is made beside the backup and renamed over it once it is whole and on disk: a
    // process killed while copying leaves the previous backup in place, never a part of a file.
    const auto backup = append_path_suffix(path, ".bak");
    // "x.json.bak.temp" differs from "x.json.temp", which already holds the new content at this
    // point.
    const auto partial = append_path_suffix(backup, ".temp");
    std::filesystem::copy_file(path, partial, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec && sync_path(partial, O_RDONLY)) {
        std::filesystem::rename(partial, backup, ec);
        if (!ec) {
            return true;
        }
    }
    std::filesystem::remove(partial, ec);
    return false;
}

bool replace_with_temp_file(const std::filesystem::path& link_or_file) {
    const std::filesystem::path path = file_behind_links(link_or_file);
    std::error_code ec;
    // Both names lie in one folder, so the rename swaps the file in one step: a reader finds the
    // old content or the new, never a mixture.
    std::filesystem::rename(append_path_suffix(path, ".temp"), path, ec);
    if (ec) {
        return false;
    }
    sync_parent_folder(path);
    return true;
}

bool finalize_output_file_with_backup(const std::filesystem::path& path) {
    // The order matters: the new content is on disk before the backup is touched, and the backup
    // is whole before the old file is replaced. A failed step skips the rest and leaves the target
    // as it was.
    return sync_temp_file(path) && keep_backup_copy(path) && replace_with_temp_file(path);
}

bool write_file_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    const auto temp = temp_file_path(path);
    bool ok;
    {
        std::ofstream out = open_output_file_with_backup(path, std::ios::out | std::ios::binary);
        ok = out.is_open();
        if (ok) {
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Closing writes out what is still buffered, so a full disk may show only here; the
            // stream's state is therefore checked afterwards.
            out.close();
            ok = !out.fail();
        }
    }
    ok = ok && sync_temp_file(path) && replace_with_temp_file(path);
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
    }
    return ok;
}

} // namespace tavric
