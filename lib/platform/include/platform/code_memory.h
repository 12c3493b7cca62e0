#pragma once
// Memory for machine code generated at run time. A block is mapped readable and writable while
// the code is written, then whole pages of it are made readable and executable before the code
// first runs; no page is ever writable and executable at once. Pages left writable (data the
// code reads, such as call-target slots) never become executable.
//
// Any thread; one object belongs to one owner at a time. The executable pages may run on any
// number of threads while the block stays mapped.

#include <cstddef>
#include <cstdint>

namespace platform {

struct CodeMemoryError {
    const char* call = ""; // the system call that failed: "mmap", "mprotect"
    int code = 0;          // the operating system's error number
};

class CodeMemory {
public:
    CodeMemory() = default;
    ~CodeMemory();
    CodeMemory(const CodeMemory&) = delete;
    CodeMemory& operator=(const CodeMemory&) = delete;
    CodeMemory(CodeMemory&& other) noexcept;
    CodeMemory& operator=(CodeMemory&& other) noexcept;

    // Maps `size` bytes (rounded up to whole pages) readable and writable, zero-filled and
    // backed by memory at once (the caller is about to write them all), releasing any earlier
    // block first. On failure returns false, fills `error` when given and
    // leaves the object empty.
    bool map(std::size_t size, CodeMemoryError* error = nullptr);

    // For a block whose size is only known once it is written: reserves `capacity` bytes of
    // address space (rounded up to whole pages), none of it usable yet, releasing any earlier
    // block first. commit() then makes the block's start readable and writable as it grows, and
    // trim() gives back what was never needed. Large blocks are backed by huge pages where the
    // system offers them. On failure returns false, fills `error` when given and leaves the object
    // empty.
    bool reserve(std::size_t capacity, CodeMemoryError* error = nullptr);

    // Makes the first `size` bytes of a reserved block (rounded up to whole pages) readable and
    // writable; pages already usable stay as they are. Pages are backed when first written. Fails
    // when `size` exceeds the reservation or the system refuses.
    bool commit(std::size_t size, CodeMemoryError* error = nullptr);

    // Unmaps everything past the first `size` bytes (rounded up to whole pages); the block's
    // size is then that.
    void trim(std::size_t size);

    // Makes the pages of [offset, offset + length) readable and executable and no longer
    // writable. `offset` must be a multiple of the page size; `length` is rounded up to whole
    // pages and must stay inside the block. On failure returns false and fills `error`.
    bool make_executable(std::size_t offset, std::size_t length, CodeMemoryError* error = nullptr);

    // Unmaps the block; safe when nothing is mapped.
    void release();

    bool is_mapped() const { return data_ != nullptr; }
    std::uint8_t* data() const { return data_; }
    // The usable size (mapped, or committed of a reservation): whole pages.
    std::size_t size() const { return size_; }
    // The whole address range the block holds: its size, or its reservation.
    std::size_t capacity() const { return capacity_; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace platform
