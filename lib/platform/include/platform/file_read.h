#pragma once
// Bounded reads of regular files. Everything the program reads from its config and save folders
// goes through here: a FIFO, a device or a folder in a file's place is refused without being
// opened for reading (a FIFO nobody writes would block the open, a link to an endless device
// would read until memory runs out), and no read goes past the bound its caller gives.
//
// Any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace platform {

// The bound of every settings file the program reads (option files, controls, the mod list, the
// renderer's settings): far beyond any real one, so only a runaway file reaches it.
inline constexpr std::size_t max_settings_file_size = std::size_t{16} << 20;

enum class FileReadStatus {
    Read,       // the whole file (or, for read_regular_file_start, its start) was read
    Missing,    // nothing is at the path (or a folder on the way is missing)
    NotRegular, // a folder, FIFO, socket or device is at the path (links are followed)
    TooLarge,   // the file holds more bytes than the bound
    Failed,     // the file system refused the look-up, the open or a read
};

struct FileReadResult {
    FileReadStatus status = FileReadStatus::Failed;
    int error = 0; // the system's error number of a Failed result

    bool read() const { return status == FileReadStatus::Read; }
};

// Why a read did not give the file, for messages: "not a regular file", "larger than N bytes" or
// the system's text. Empty for Read.
std::string describe_file_read(const FileReadResult& result, std::size_t max_bytes);

// Reads the whole regular file at `path` into `out` when it holds at most `max_bytes`. `out` is
// emptied unless the result is Read.
FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out);
FileReadResult read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                 std::vector<std::uint8_t>& out);

// Reads at most `destination.size()` bytes from the start of the regular file at `path`; `count`
// is set to the number read (less when the file is shorter). The rest of the file is not read.
FileReadResult read_regular_file_start(const std::filesystem::path& path, std::span<std::uint8_t> destination,
                                       std::size_t& count);

// Closes a file descriptor when it goes out of scope; -1 holds none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens the regular file at `path` for reading without following a link in its last place (the
// open refuses it, and `link`, when given, is set) and without waiting: a pipe or device there is
// closed again. `size` is set to the file's size. -1 on any failure. For readers of many files
// inside one folder that check the folder's links themselves.
int open_regular_file_no_follow(const char* path, std::uint64_t& size, bool* link = nullptr);

// Reads exactly `size` bytes from the descriptor; false when the file ends before or a read fails.
bool read_exactly(int fd, std::uint8_t* destination, std::size_t size);

} // namespace platform
