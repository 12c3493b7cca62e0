// Files written through a temporary file of the writer's own and kept with a backup; files that
// could not be read moved aside by a rename.
#include "platform/file_backup.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/file_read.h"
#include "platform/log.h"

namespace platform {

namespace {

std::string system_reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// Flushes a file (or a folder entry) to disk.
bool sync_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
    if (parent.empty()) {
        parent = ".";
    }
    sync_path(parent, O_RDONLY | O_DIRECTORY);
}

// The names a new file of the writer's own may take: `base` first, then `base` with a random
// ending. `make` creates the file at a name and returns 0, or an errno; EEXIST moves on.
template <typename Make>
int make_own_file(const std::filesystem::path& base, std::filesystem::path& made, Make make) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::filesystem::path name = base;
        if (attempt > 0) {
            std::string ending = ".";
            for (int i = 0; i < 8; ++i) {
                ending += letters[::arc4random_uniform(sizeof(letters) - 1)];
            }
            name += ending;
        }
        error = make(name);
        if (error == 0) {
            made = std::move(name);
        }
    }
    return error;
}

// Creates a new file for writing at `base` or a name of its own beside it: never opens a file
// that is there, nor follows a link. The descriptor, or -1 with errno set.
int create_own_file(const std::filesystem::path& base, std::filesystem::path& made) {
    int fd = -1;
    const int error = make_own_file(base, made, [&](const std::filesystem::path& name) {
        do {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd >= 0 ? 0 : errno;
    });
    errno = error;
    return error == 0 ? fd : -1;
}

bool write_every_byte(int fd, const std::uint8_t* bytes, std::size_t size, int& error) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = ::write(fd, bytes + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Copies the regular file at `from` into the descriptor; 0 or an errno.
int copy_into(const std::filesystem::path& from, int to) {
    std::uint64_t size = 0;
    const int source = open_regular_file_no_follow(from.c_str(), size);
    if (source < 0) {
        return errno != 0 ? errno : EINVAL;
    }
    const FileDescriptor held(source);
    std::vector<std::uint8_t> block(std::size_t{1} << 16);
    for (;;) {
        const ssize_t got = ::read(source, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        int error = 0;
        if (!write_every_byte(to, block.data(), static_cast<std::size_t>(got), error)) {
            return error;
        }
    }
}

// Renames `from` to `to` unless `to` is taken; 0, or an errno (EEXIST when taken).
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without that kind of rename: a new link cannot replace a name either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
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
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::filesystem::path append_path_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path result = path;
    result += std::string(suffix);
    return result;
}

std::filesystem::path backup_file_path(const std::filesystem::path& path) {
    return append_path_suffix(file_behind_links(path), ".bak");
}

FileTextRead read_settings_file(const std::filesystem::path& path, std::string& out, const SettingsFileKind& kind) {
    const FileReadResult result = read_regular_file(path, max_settings_file_size, out);
    FileTextRead read = FileTextRead::Unreadable;
    switch (result.status) {
    case FileReadStatus::Read: return FileTextRead::Read;
    case FileReadStatus::Missing: return FileTextRead::Missing;
    case FileReadStatus::NotRegular: read = FileTextRead::NotRegular; break;
    case FileReadStatus::TooLarge:
    case FileReadStatus::Failed: break;
    }
    log_warning(kind.origin, "[WARN] Could not read the {} {}: {}", kind.kind, path.c_str(),
                describe_file_read(result, max_settings_file_size));
    return read;
}

std::optional<std::filesystem::path> set_aside_file_as(const std::filesystem::path& source_or_link,
                                                       const std::filesystem::path& name, std::error_code& error) {
    const std::filesystem::path source = file_behind_links(source_or_link);
    error.clear();
    if (!std::filesystem::is_regular_file(source, error)) {
        if (!error) {
            error = std::make_error_code(std::errc::not_supported);
        }
        return std::nullopt;
    }
    for (int i = 0; i < 100; ++i) {
        const std::filesystem::path aside = append_path_suffix(name, i == 0 ? ".bad" : ".bad" + std::to_string(i));
        // No earlier kept file is replaced: the rename refuses a name that is taken.
        const int result = rename_without_replacing(source, aside);
        if (result == 0) {
            sync_parent_folder(source);
            return aside;
        }
        if (result != EEXIST) {
            error = std::error_code(result, std::generic_category());
            return std::nullopt;
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

std::optional<std::filesystem::path> set_aside_file(const std::filesystem::path& link_or_file, std::error_code& error) {
    const std::filesystem::path path = file_behind_links(link_or_file);
    return set_aside_file_as(path, path, error);
}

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
            log_error(origin_,
                      "[ERROR] The {} {} could not be read and could not be kept aside ({}); nothing is "
                      "written over it",
                      kind_, path.c_str(), ec.message());
            return false;
        }
        log_warning(origin_, "[WARN] The {} {} could not be read; it is kept as {}", kind_, path.c_str(),
                    aside->c_str());
        files_.pop_back();
    }
    return true;
}

FileWrite::FileWrite(const std::filesystem::path& path, std::string_view temp_suffix)
    : target_(file_behind_links(path)) {
    struct stat info {};
    // A folder in the way is left to the rename, which cannot replace it.
    if (::stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        failure_ = "could not write " + target_.string() + ": not a regular file";
        return;
    }
    fd_ = create_own_file(append_path_suffix(target_, temp_suffix), temp_);
    if (fd_ < 0) {
        fail("could not write beside " + target_.string(), errno);
        return;
    }
    temp_made_ = true;
}

FileWrite::~FileWrite() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (temp_made_) {
        ::unlink(temp_.c_str());
    }
}

bool FileWrite::fail(std::string what, int error) {
    failure_ = std::move(what) + ": " + system_reason(error);
    return false;
}

bool FileWrite::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) {
        return false;
    }
    int error = 0;
    if (!write_every_byte(fd_, bytes.data(), bytes.size(), error)) {
        return fail("could not write " + temp_.string(), error);
    }
    return true;
}

bool FileWrite::write(std::string_view text) {
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool FileWrite::sync() {
    if (fd_ < 0) {
        return false;
    }
    // On disk before the rename, so a crash leaves either the old or the new file whole.
    const int fd = std::exchange(fd_, -1);
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        return fail("could not write " + temp_.string(), synced ? errno : sync_error);
    }
    return true;
}

bool FileWrite::keep_backup() {
    struct stat info {};
    if (::lstat(target_.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        return fail("could not look at " + target_.string(), errno);
    }
    if (!S_ISREG(info.st_mode)) {
        failure_ = "could not keep a backup of " + target_.string() + ": not a regular file";
        return false;
    }
    // The backup is made under a name of its own and renamed over the ".bak" once it is whole and
    // on disk: a process killed meanwhile leaves the previous backup in place, never a part of a
    // file. A second link to the file costs nothing; a file system without links gets a copy.
    const std::filesystem::path backup = append_path_suffix(target_, ".bak");
    std::filesystem::path partial;
    int error = make_own_file(append_path_suffix(backup, ".temp"), partial, [&](const std::filesystem::path& name) {
        return ::link(target_.c_str(), name.c_str()) == 0 ? 0 : errno;
    });
    if (error != 0 && error != EEXIST) {
        const int fd = create_own_file(append_path_suffix(backup, ".temp"), partial);
        error = fd < 0 ? errno : copy_into(target_, fd);
        if (fd >= 0) {
            if (error == 0 && ::fsync(fd) != 0) {
                error = errno;
            }
            if (::close(fd) != 0 && error == 0) {
                error = errno;
            }
            if (error != 0) {
                ::unlink(partial.c_str());
            }
        }
    }
    if (error != 0) {
        return fail("could not keep a backup of " + target_.string(), error);
    }
    if (::rename(partial.c_str(), backup.c_str()) != 0) {
        error = errno;
        ::unlink(partial.c_str());
        return fail("could not keep a backup of " + target_.string() + " as " + backup.string(), error);
    }
    return true;
}

bool FileWrite::replace() {
    if (!temp_made_) {
        return false;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        return fail("could not replace " + target_.string(), errno);
    }
    temp_made_ = false;
    sync_parent_folder(target_);
    return true;
}

bool FileWrite::commit_with_backup() { return sync() && keep_backup() && replace(); }

bool FileWrite::commit() { return sync() && replace(); }

bool write_file_with_backup(const std::filesystem::path& path, std::string_view bytes, std::string* failure) {
    FileWrite file(path);
    const bool ok = file.write(bytes) && file.commit_with_backup();
    if (!ok && failure != nullptr) {
        *failure = file.failure();
    }
    return ok;
}

bool write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           std::string* failure) {
    FileWrite file(path);
    const bool ok = file.write(bytes) && file.commit();
    if (!ok && failure != nullptr) {
        *failure = file.failure();
    }
    return ok;
}

} // namespace platform
