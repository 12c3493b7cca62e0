#pragma once
// Native libraries loaded at run time (".so" here), and the code window through which the entry of
// compiled code that may be running is rewritten.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The platform's extension of native libraries, with its dot.
constexpr const char* native_library_extension = ".so";

// The same, for code that names library files it finds (packages, zips). Any thread.
const char* library_extension();

// Loads the library at `path`. False with the loader's reason in `error` when it cannot be loaded.
// The library stays loaded for the life of the process.
bool load_native_library(const std::filesystem::path& path, std::string& error);

// One loaded native library, unloaded when the object goes. The path is made absolute first, so
// the loader never searches for it; the libraries it needs are found through its own RUNPATH
// (mod libraries link with `$ORIGIN`, the folder they lie in). Its symbols stay local to it.
// Loading runs the library's initialisers on the calling thread. One owner at a time.
class DynamicLibrary {
public:
    explicit DynamicLibrary(const std::filesystem::path& path);
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool is_loaded() const { return module_ != nullptr; }
    // The loader's reason when the library did not load; empty otherwise.
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

    // The address of an exported symbol; null when the library has none of that name (or did not
    // load).
    void* symbol(const char* name) const;
    // The size in bytes the library declares for an exported data symbol; 0 when the symbol is
    // missing or declares no size.
    std::size_t symbol_size(const char* name) const;

private:
    std::filesystem::path path_;
    void* module_ = nullptr;
    std::string error_;
};

// Rewrites bytes of loaded machine code that other threads may be running: the pages holding the
// bytes become readable, writable and executable (never writable without execute, since another
// thread may be inside them), the bytes are written, and each page gets back the protection the
// process's mapping list gave it before. False with a reason, writing nothing, when a page of the
// range is not mapped or its protection cannot be changed; false after the write when a protection
// cannot be restored. Any thread; callers serialise writes to one range.
class CodeWindow {
public:
    static bool write(void* address, const void* bytes, std::size_t size, std::string& error);

    // The protection (PROT_* bits) of every page of [address, address + size), in page order, from
    // the process's mapping list; false when a page is not mapped.
    static bool page_protections(const void* address, std::size_t size, std::vector<int>& protections);
};

} // namespace platform
