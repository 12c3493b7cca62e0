// Bounded reads of regular files: the path is looked at before it is opened, so a FIFO or a
// device is never opened; the open does not wait (O_NONBLOCK, which a regular file ignores), and
// what it opened is looked at again in case another file took the path in between.
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform {

namespace {

FileReadResult failed(int error) {
    const bool missing = error == ENOENT || error == ENOTDIR;
    return {missing ? FileReadStatus::Missing : FileReadStatus::Failed, missing ? 0 : error};
}

// An open descriptor of the regular file at `path` and its size, or -1 with the reason in `result`.
int open_regular_file(const std::filesystem::path& path, std::uint64_t& size, FileReadResult& result) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        result = failed(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        result = {FileReadStatus::NotRegular, 0};
        return -1;
    }
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result = failed(errno);
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        result = failed(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        result = {FileReadStatus::NotRegular, 0};
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

// Reads into `destination` until it is full or the file ends; the count read, or -1 (errno set).
long long read_into(int fd, std::uint8_t* destination, std::size_t room) {
    std::size_t done = 0;
    while (done < room) {
        const ssize_t got = ::read(fd, destination + done, room - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

template <typename Bytes>
FileReadResult read_whole(const std::filesystem::path& path, std::size_t max_bytes, Bytes& out) {
    out.clear();
    std::uint64_t size = 0;
    FileReadResult result;
    const int fd = open_regular_file(path, size, result);
    if (fd < 0) {
        return result;
    }
    if (size > max_bytes) {
        ::close(fd);
        return {FileReadStatus::TooLarge, 0};
    }
    // The file may grow while it is read: one byte past the bound tells a file that went past it.
    const std::size_t cap = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
    std::size_t filled = 0;
    out.resize(std::min<std::size_t>(static_cast<std::size_t>(size) + 1, cap));
    for (;;) {
        const long long got = read_into(fd, reinterpret_cast<std::uint8_t*>(out.data()) + filled, out.size() - filled);
        if (got < 0) {
            result = {FileReadStatus::Failed, errno};
            break;
        }
        filled += static_cast<std::size_t>(got);
        if (filled > max_bytes) {
            result = {FileReadStatus::TooLarge, 0};
            break;
        }
        if (filled < out.size()) {
            result = {FileReadStatus::Read, 0};
            break;
        }
        out.resize(std::min<std::size_t>(out.size() * 2, cap));
    }
    ::close(fd);
    if (result.read()) {
        out.resize(filled);
    } else {
        out.clear();
    }
    return result;
}

} // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int open_regular_file_no_follow(const char* path, std::uint64_t& size, bool* link) {
    if (link != nullptr) {
        *link = false;
    }
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (link != nullptr) {
            *link = errno == ELOOP;
        }
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return fd;
}

bool read_exactly(int fd, std::uint8_t* destination, std::size_t size) {
    return read_into(fd, destination, size) == static_cast<long long>(size);
}

std::string describe_file_read(const FileReadResult& result, std::size_t max_bytes) {
    switch (result.status) {
    case FileReadStatus::Read: return "";
    case FileReadStatus::Missing: return "no such file";
    case FileReadStatus::NotRegular: return "not a regular file";
    case FileReadStatus::TooLarge: return "larger than " + std::to_string(max_bytes) + " bytes";
    case FileReadStatus::Failed: break;
    }
    return std::error_code(result.error, std::generic_category()).message();
}

FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out) {
    return read_whole(path, max_bytes, out);
}

FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                 std::vector<std::uint8_t>& out) {
    return read_whole(path, max_bytes, out);
}

FileReadResult read_regular_file_start(const std::filesystem::path& path, std::span<std::uint8_t> destination,
                                       std::size_t& count) {
    count = 0;
    std::uint64_t size = 0;
    FileReadResult result;
    const int fd = open_regular_file(path, size, result);
    if (fd < 0) {
        return result;
    }
    const long long got = read_into(fd, destination.data(), destination.size());
    result = got < 0 ? FileReadResult{FileReadStatus::Failed, errno} : FileReadResult{FileReadStatus::Read, 0};
    ::close(fd);
    if (result.read()) {
        count = static_cast<std::size_t>(got);
    }
    return result;
}

} // namespace platform
