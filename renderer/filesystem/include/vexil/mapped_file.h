#pragma once
// A read-only mapping of a whole file, open for the life of the object that holds it.
// Open and close on one thread; the mapped bytes may be read from any thread while open.

#include <cstdint>
#include <filesystem>

#include "platform/file_mapping.h"

namespace Vexil {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile() { close(); }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the whole existing file. A failure prints the failing step to standard error and
    // leaves the object closed.
    bool open(const std::filesystem::path& path);
    void close() { mapping.close(); }
    const std::uint8_t* data() const { return mapping.data(); }
    std::uint64_t size() const { return mapping.size(); }

private:
    platform::FileMapping mapping;
};

// Prints the step of opening a pack archive that failed to standard error, in the words of
// MappedFile::open.
void printPackOpenFailure(const std::filesystem::path& path, const platform::FileMappingError& error);

} // namespace Vexil
