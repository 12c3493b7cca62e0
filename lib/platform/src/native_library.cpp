#include "platform/native_library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

const char* library_extension() { return native_library_extension; }

bool load_native_library(const std::filesystem::path& path, std::string& error) {
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr) {
        return true;
    }
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "unknown error";
    return false;
}

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    std::error_code ec;
    path_ = std::filesystem::absolute(path, ec);
    if (ec) {
        error_ = ec.message();
        return;
    }
    module_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) {
        const char* reason = dlerror();
        error_ = reason != nullptr ? reason : "unknown error";
    }
}

DynamicLibrary::~DynamicLibrary() {
    if (module_ != nullptr) {
        dlclose(module_);
    }
}

void* DynamicLibrary::symbol(const char* name) const {
    if (module_ == nullptr) {
        return nullptr;
    }
    return dlsym(module_, name);
}

std::size_t DynamicLibrary::symbol_size(const char* name) const {
    void* address = symbol(name);
    if (address == nullptr) {
        return 0;
    }
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) {
        return 0;
    }
    return static_cast<const ElfW(Sym)*>(entry)->st_size;
}

namespace {

struct Mapping {
    uintptr_t start = 0;
    uintptr_t end = 0;
    int protection = 0;
};

std::vector<Mapping> read_mappings() {
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range;
        std::string perms;
        fields >> range >> perms;
        const size_t dash = range.find('-');
        if (dash == std::string::npos || perms.size() < 3) {
            continue;
        }
        Mapping m;
        m.start = std::stoull(range.substr(0, dash), nullptr, 16);
        m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        m.protection =
            (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) | (perms[2] == 'x' ? PROT_EXEC : 0);
        mappings.push_back(m);
    }
    return mappings;
}

} // namespace

bool CodeWindow::page_protections(const void* address, std::size_t size, std::vector<int>& protections) {
    protections.clear();
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(address) + (size == 0 ? 1 : size) + page - 1) & ~(page - 1);
    const std::vector<Mapping> mappings = read_mappings();
    for (uintptr_t p = first; p < last; p += page) {
        bool found = false;
        for (const Mapping& m : mappings) {
            if (p >= m.start && p < m.end) {
                protections.push_back(m.protection);
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

bool CodeWindow::write(void* address, const void* bytes, std::size_t size, std::string& error) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(address) & ~(page - 1);
    std::vector<int> protections;
    if (!page_protections(address, size, protections)) {
        error = "the range is not mapped";
        return false;
    }
    const size_t length = protections.size() * page;
    if (mprotect(reinterpret_cast<void*>(first), length, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        error = std::string("mprotect: ") + std::strerror(errno);
        return false;
    }
    std::memcpy(address, bytes, size);
    bool restored = true;
    for (size_t i = 0; i < protections.size(); ++i) {
        if (mprotect(reinterpret_cast<void*>(first + i * page), page, protections[i]) != 0) {
            restored = false;
        }
    }
    if (!restored) {
        error = std::string("mprotect (restore): ") + std::strerror(errno);
    }
    return restored;
}

} // namespace platform
