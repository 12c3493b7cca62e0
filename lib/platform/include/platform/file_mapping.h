#pragma once
// Read-only mapping of a whole file. Any thread; one object belongs to one owner at a time, and
// the mapped bytes may be read from any number of threads while the mapping stays open.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace platform {

// The step of FileMapping::open that failed.
enum class FileMappingStep {
    Open, // opening the file for reading (a missing file, no permission, not a regular file)
    Size, // reading the file's size
    Map,  // mapping the file (an empty file cannot be mapped)
};

struct FileMappingError {
    FileMappingStep step = FileMappingStep::Open;
    int code = 0;                // the operating system's error number
    std::uint64_t file_size = 0; // the file's size when the failure came after the Size step
};

class FileMapping {
public:
    FileMapping() = default;
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;

    // Maps the whole existing file read-only, closing any earlier mapping first. On failure
    // returns false, fills `error` when given and leaves the object closed.
    bool open(const std::filesystem::path& path, FileMappingError* error = nullptr);
    // Unmaps and closes; safe to call when nothing is open.
    void close();

    bool is_open() const { return data_ != nullptr; }
    const std::uint8_t* data() const { return data_; }
    std::uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    const std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
};

} // namespace platform
