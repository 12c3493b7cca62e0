/*
 * Opens a file mapping and, when that fails, prints the step that failed and its error code to
 * stderr before returning false.
 */
#include "textures/mapped_file.h"

#include <cstdio>

namespace Vexil {

bool MappedFile::open(const std::filesystem::path& path) {
    platform::FileMappingError error;
    if (mapping.open(path, &error)) {
        return true;
    }
    auto code = static_cast<unsigned long>(error.code);
    switch (error.step) {
    case platform::FileMappingStep::Open:
        std::fprintf(stderr, "CreateFileW for %s failed with error %lu.\n",
                     reinterpret_cast<const char*>(path.u8string().c_str()), code);
        break;
    case platform::FileMappingStep::Size:
        std::fprintf(stderr, "GetFileSizeEx failed with error %lu.\n", code);
        break;
    case platform::FileMappingStep::Map:
        std::fprintf(stderr, "CreateFileMappingW failed with error %lu.\n", code);
        break;
    }
    return false;
}

} // namespace Vexil
