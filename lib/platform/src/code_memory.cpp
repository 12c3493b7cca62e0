#include "platform/code_memory.h"

#include <cerrno>
#include <utility>

#include <sys/mman.h>

#include "platform/virtual_memory.h"

namespace platform {

namespace {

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
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

CodeMemory& CodeMemory::operator=(CodeMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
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
    return true;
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
        munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
}

} // namespace platform
