/*
 * Maps a whole regular file read-only into memory and owns the descriptor and the view together.
 * Opening first drops what was held and stores the new state only once the mapping exists, so a
 * failed open leaves the object empty. Closing, destruction and moves all rest on one empty state:
 * descriptor -1, null view, size 0.
 */
#include "platform/file_mapping.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {
bool fail(FileMappingError* error, FileMappingStep step, int code, std::uint64_t file_size = 0) {
    if (error != nullptr) {
        *error = FileMappingError{step, code, file_size};
    }
    return false;
}
} // namespace

FileMapping::~FileMapping() { close(); }

// The source is left in the empty state, so its destructor unmaps and closes nothing.
FileMapping::FileMapping(FileMapping&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    // Without this test a self-move would release the very mapping it has to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool FileMapping::open(const std::filesystem::path& path, FileMappingError* error) {
    close();
    // O_NONBLOCK keeps a FIFO from blocking the open; it has no effect on a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return fail(error, FileMappingStep::Open, errno);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // Saved first, because ::close may overwrite errno.
        int code = errno;
        ::close(fd);
        return fail(error, FileMappingStep::Size, code);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(error, FileMappingStep::Open, S_ISDIR(info.st_mode) ? EISDIR : ENODEV);
    }
    auto size = static_cast<std::uint64_t>(info.st_size);
    // mmap rejects a length of zero, so an empty file is reported as a failed Map step with
    // EINVAL.
    if (size == 0) {
        ::close(fd);
        return fail(error, FileMappingStep::Map, EINVAL, 0);
    }
    void* view = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
        int code = errno;
        ::close(fd);
        return fail(error, FileMappingStep::Map, code, size);
    }
    fd_ = fd;
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = size;
    return true;
}

void FileMapping::close() {
    if (data_ != nullptr) {
        // munmap needs the length that was mapped, so size_ is cleared only afterwards.
        munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_));
        data_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    size_ = 0;
}

} // namespace platform
