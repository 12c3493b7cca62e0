#pragma once
// A regular file held open for reading ranges at any offset. Any thread; one object belongs to one
// owner at a time, and any number of threads may read ranges of an open file at once.
//
// Unlike a mapping, a file cut short on disk while it is open (a new version copied over it) is
// no fault: a read of bytes the file no longer holds fails as a read does.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/file_mapping.h"

namespace platform {

class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens the existing regular, non-empty file for reading, closing any earlier one first,
    // without waiting on a FIFO. On failure returns false, fills `error` when given (the steps of
    // FileMapping::open, an empty file failing at the Map step with its size 0) and leaves the
    // object closed.
    bool open(const std::filesystem::path& path, FileMappingError* error = nullptr);
    void close();

    bool is_open() const { return fd_ >= 0; }
    // The size the file had when it was opened.
    std::uint64_t size() const { return size_; }
    // Fills `out` with the bytes at `offset`; false when the file does not hold them all now or a
    // read fails.
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace platform
