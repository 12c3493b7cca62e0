#pragma once
// Native libraries loaded at run time (".so" here). A loaded library stays loaded for the life
// of the process.

#include <filesystem>
#include <string>

namespace platform {

// The platform's extension of native libraries, with its dot.
constexpr const char* native_library_extension = ".so";

// The same, for code that names library files it finds (packages, zips). Any thread.
const char* library_extension();

// Loads the library at `path`. False with the loader's reason in `error` when it cannot be loaded.
bool load_native_library(const std::filesystem::path& path, std::string& error);

} // namespace platform
