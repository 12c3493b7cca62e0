#pragma once
// Where a zip reader takes an archive's bytes from: a block of memory, or a file read by ranges.
//
// A file is read range by range (`pread`) and never mapped: a pack copied over while it is open
// cuts the file short, and a read past its new end then fails as a read of that member only,
// where a read through a mapping would end the process. Any thread may read an open source.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/file_mapping.h"
#include "platform/read_only_file.h"

namespace archive {

class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    // The archive's size as the reader was opened with it.
    virtual std::uint64_t size() const = 0;
    // Fills `out` with the bytes at `offset`; false when they are not all there (now) or a read
    // fails.
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
    // The `count` bytes at `offset`: memory seen in place, or the bytes read into `scratch`.
    // Nothing when they are not all there or a read fails.
    virtual std::optional<std::span<const std::uint8_t>> view(std::uint64_t offset, std::size_t count,
                                                              std::vector<std::uint8_t>& scratch) const;
    // The bytes, when the source is memory: what a reader may decode in place.
    virtual std::span<const std::uint8_t> memory() const { return {}; }
};

// Bytes that stay valid and unchanged while the source is used.
class MemorySource final : public ArchiveSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;
    std::optional<std::span<const std::uint8_t>> view(std::uint64_t offset, std::size_t count,
                                                      std::vector<std::uint8_t>& scratch) const override;
    std::span<const std::uint8_t> memory() const override { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};

// A regular file held open and read by ranges.
class FileSource final : public ArchiveSource {
public:
    // Opens the file; on failure returns false and fills `error` as platform::ReadOnlyFile does.
    bool open(const std::filesystem::path& path, platform::FileMappingError* error = nullptr) {
        return file_.open(path, error);
    }
    std::uint64_t size() const override { return file_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override { return file_.read_at(offset, out); }

private:
    platform::ReadOnlyFile file_;
};

} // namespace archive
