#include "tavric/mods/mod_file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "archive/safe_path.h"

namespace tavric::mods {

namespace fs = std::filesystem;

namespace {
// A name with no '/' is one entry of the folder: it passes through no link on its way, so only the
// entry itself needs looking at. On this system '\\' is part of a name, not a separator.
bool names_an_entry(const std::string& filename) {
    return archive::is_safe_relative_path(filename) && filename.find('/') == std::string::npos;
}

// The entry `name` of `root` as the text a system call takes, joined as `root / name` would be.
std::string entry_path(const fs::path& root, const std::string& name) {
    std::string path = root.native();
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// The regular file `filename` names inside `root`; nullopt for a folder, a link, a missing file
// or a name that leaves the folder.
std::optional<fs::path> regular_file_in(const fs::path& root, const std::string& filename) {
    if (!archive::is_safe_relative_path(filename)) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::file_status status = fs::symlink_status(root / fs::path(filename), ec);
    if (ec || status.type() != fs::file_type::regular) {
        return std::nullopt;
    }
    // Components before the last may still be links leading out of the folder; only a name that
    // passes through one costs a resolution of the folder and the name.
    return archive::resolve_inside_folder(root, filename);
}

// Closes the descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens a regular file for reading: a link in the last place is refused by the open itself, and a
// pipe or device in its place neither blocks the open nor counts as a file. -1 on any failure.
int open_regular_file(const char* path, struct stat& info) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly `contents.size()` bytes; false when the file ends before or a read fails.
bool read_exactly(int fd, std::vector<std::uint8_t>& contents) {
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t got = ::read(fd, contents.data() + done, contents.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

LooseModFileHandle::LooseModFileHandle(const fs::path& path, ModOpeningError& error) : root_path(path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        error = ModOpeningError::FileError;
    } else if (status.type() != fs::file_type::directory) {
        error = ModOpeningError::NotModFileOrFolder;
    } else {
        error = ModOpeningError::Good;
    }
}

LooseModFileHandle::LooseModFileHandle(fs::path folder) : root_path(std::move(folder)) {}

std::vector<std::uint8_t> LooseModFileHandle::read_file(const std::string& filename, bool& exists,
                                                        std::uint64_t size_limit) {
    exists = false;
    std::string path;
    if (names_an_entry(filename)) {
        // The open below refuses a link, a folder or anything else that is no regular file.
        path = entry_path(root_path, filename);
    } else if (std::optional<fs::path> inside = regular_file_in(root_path, filename)) {
        path = inside->native();
    } else {
        return {};
    }
    struct stat info {};
    const Descriptor file(open_regular_file(path.c_str(), info));
    if (file.get() < 0 || static_cast<std::uint64_t>(info.st_size) > size_limit) {
        return {};
    }
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(info.st_size));
    if (!read_exactly(file.get(), contents)) {
        return {};
    }
    exists = true;
    return contents;
}

bool LooseModFileHandle::file_exists(const std::string& filename) {
    if (names_an_entry(filename)) {
        struct stat info {};
        return ::lstat(entry_path(root_path, filename).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    return regular_file_in(root_path, filename).has_value();
}

} // namespace tavric::mods
