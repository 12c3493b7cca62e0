/*
 * Opens a mapping of a whole file and turns a failure into one logged line. The mapping fills a
 * local error record, and the printing function picks its message by the step recorded there.
 */
#include "vexil/mapped_file.h"
#include "platform/log.h"

#include <cstdio>

namespace Vexil {

bool MappedFile::open(const std::filesystem::path& path) {
    platform::FileMappingError error;
    if (mapping.open(path, &error)) {
        return true;
    }
    printPackOpenFailure(path, error);
    return false;
}

void printPackOpenFailure(const std::filesystem::path& path, const platform::FileMappingError& error) {
    auto code = static_cast<unsigned long>(error.code);
    switch (error.step) {
    case platform::FileMappingStep::Open:
        platform::log_error("textures", "CreateFileW for {} failed with error {}.",
                            reinterpret_cast<const char*>(path.u8string().c_str()), code);
        break;
    // Unlike a failed open, this step and the next log only the error code, without the path.
    case platform::FileMappingStep::Size:
        platform::log_error("textures", "GetFileSizeEx failed with error {}.", code);
        break;
    case platform::FileMappingStep::Map:
        platform::log_error("textures", "CreateFileMappingW failed with error {}.", code);
        break;
    }
}

} // namespace Vexil
