#include "platform/code_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include <sys/mman.h>

#include "platform/virtual_memory.h"

namespace platform {

namespace {

// The size of the huge pages a large block is aligned to and asks for.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;

std::size_t round_up_to_pages(std::size_t size) {
    const std::size_t page = page_size();
    return (size + page - 1) / page * page;
}

void set_error(CodeMemoryError* error, const char* call, int code) {
    if (error != nullptr) {
        error->call = call;
        error->code = code;
    }
}

} // namespace

CodeMemory::~CodeMemory() { release(); }

CodeMemory::CodeMemory(CodeMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

CodeMemory& CodeMemory::operator=(CodeMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool CodeMemory::map(std::size_t size, CodeMemoryError* error) {
    release();
    const std::size_t mapped = round_up_to_pages(size == 0 ? 1 : size);
    // The caller writes the whole block at once: populating it here spares a fault per page.
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) {
        set_error(error, "mmap", errno);
        return false;
    }
    data_ = static_cast<std::uint8_t*>(p);
    size_ = mapped;
    capacity_ = mapped;
    return true;
}

bool CodeMemory::reserve(std::size_t capacity, CodeMemoryError* error) {
    release();
    const std::size_t reserved = round_up_to_pages(capacity == 0 ? 1 : capacity);
    // Aligned to a huge page, so that the block's huge pages line up with it: the extra address
    // space around the aligned range goes back at once.
    const std::size_t padded = reserved + huge_page_size;
    void* p = mmap(nullptr, padded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        set_error(error, "mmap", errno);
        return false;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + huge_page_size - 1) & ~std::uintptr_t{huge_page_size - 1};
    if (aligned != start) {
        munmap(p, aligned - start);
    }
    if (const std::size_t tail = start + padded - (aligned + reserved); tail != 0) {
        munmap(reinterpret_cast<void*>(aligned + reserved), tail);
    }
    data_ = reinterpret_cast<std::uint8_t*>(aligned);
    size_ = 0;
    capacity_ = reserved;
    // Only advice: where the system has no huge pages the block simply uses small ones. A large
    // block written once costs far fewer faults this way.
    if (reserved >= huge_page_size) {
        madvise(data_, reserved, MADV_HUGEPAGE);
    }
    return true;
}

bool CodeMemory::commit(std::size_t size, CodeMemoryError* error) {
    const std::size_t wanted = round_up_to_pages(size);
    if (data_ == nullptr || wanted > capacity_) {
        set_error(error, "mprotect", data_ == nullptr ? EINVAL : ENOMEM);
        return false;
    }
    if (wanted <= size_) {
        return true;
    }
    if (mprotect(data_ + size_, wanted - size_, PROT_READ | PROT_WRITE) != 0) {
        set_error(error, "mprotect", errno);
        return false;
    }
    size_ = wanted;
    return true;
}

void CodeMemory::trim(std::size_t size) {
    const std::size_t kept = round_up_to_pages(size);
    if (data_ == nullptr || kept >= capacity_) {
        return;
    }
    if (kept == 0) {
        release();
        return;
    }
    munmap(data_ + kept, capacity_ - kept);
    capacity_ = kept;
    size_ = std::min(size_, kept);
}

bool CodeMemory::make_executable(std::size_t offset, std::size_t length, CodeMemoryError* error) {
    const std::size_t pages = round_up_to_pages(length);
    if (data_ == nullptr || offset % page_size() != 0 || offset > size_ || pages > size_ - offset) {
        set_error(error, "mprotect", EINVAL);
        return false;
    }
    if (pages == 0) {
        return true;
    }
    if (mprotect(data_ + offset, pages, PROT_READ | PROT_EXEC) != 0) {
        set_error(error, "mprotect", errno);
        return false;
    }
    return true;
}

void CodeMemory::release() {
    if (data_ != nullptr) {
        munmap(data_, capacity_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }
}

} // namespace platform
