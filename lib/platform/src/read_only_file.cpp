/*
 * Holds a regular file open and reads byte ranges from it at explicit offsets. Opening closes any
 * earlier file and keeps the descriptor and size only after the checks pass, so a failed open
 * leaves the object closed. Reads use pread, which leaves the descriptor's file position alone, so
 * one read does not depend on another.
 */
#include "platform/read_only_file.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
bool fail_open(FileMappingError* error, FileMappingStep step, int code, std::uint64_t file_size = 0) {
    if (error != nullptr) {
        *error = FileMappingError{step, code, file_size};
    }
    return false;
}
} // namespace

ReadOnlyFile::~ReadOnlyFile() { close(); }

bool ReadOnlyFile::open(const std::filesystem::path& path, FileMappingError* error) {
    close();
    // O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return fail_open(error, FileMappingStep::Open, errno);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int code = errno;
        ::close(fd);
        return fail_open(error, FileMappingStep::Size, code);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail_open(error, FileMappingStep::Open, S_ISDIR(info.st_mode) ? EISDIR : ENODEV);
    }
    // Reported with the same step and code that FileMapping gives for an empty file.
    if (info.st_size <= 0) {
        ::close(fd);
        return fail_open(error, FileMappingStep::Map, EINVAL, 0);
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
}

void ReadOnlyFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    size_ = 0;
}

// Succeeds only when the whole range was read; on failure `out` may already hold its first bytes.
// An empty range succeeds on an open file, whatever the offset.
bool ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t position = offset + done;
        // The sum wraps below `offset` on overflow, and a position beyond off_t could not be
        // passed to pread.
        if (position < offset || position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            return false;
        }
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(position));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false; // the file ends before the range does
        }
        // pread may return less than asked: 5 of 8 bytes at offset 100 leave 3 to read at 105.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform
