/*
 * Loads a shared library for the life of the process: the handle from dlopen is dropped, so
 * nothing here can unload it.
 */
#include "platform/native_library.h"

#include <dlfcn.h>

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

} // namespace platform
