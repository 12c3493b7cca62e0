/*
 * Serves the files of a zip archive, read from disk or from memory, through one archive reader.
 * Each constructor reports its result through `error`, which is to be checked before the lookups
 * are used. The lookups find an entry by name and treat a folder entry as no file.
 */
#include "tavric/mods/mod_file_handle.h"

#include <memory>

namespace tavric::mods {

ZipModFileHandle::ZipModFileHandle(const std::filesystem::path& path, ModOpeningError& error) {
    auto file = std::make_shared<archive::FileSource>();
    platform::FileMappingError mapping_error;
    if (!file->open(path, &mapping_error)) {
        // An empty file is there and readable, it just is no archive.
        bool empty_file = mapping_error.step == platform::FileMappingStep::Map && mapping_error.file_size == 0;
        error = empty_file ? ModOpeningError::InvalidZip : ModOpeningError::FileError;
        return;
    }
    bool opened = reader.open(std::move(file));
    error = opened ? ModOpeningError::Good : ModOpeningError::InvalidZip;
}

ZipModFileHandle::ZipModFileHandle(const void* data, std::size_t size, ModOpeningError& error) {
    bool opened = data != nullptr && reader.open({static_cast<const std::uint8_t*>(data), size});
    error = opened ? ModOpeningError::Good : ModOpeningError::InvalidZip;
}

std::vector<std::uint8_t> ZipModFileHandle::read_file(const std::string& filename, bool& exists,
                                                      std::uint64_t size_limit) {
    std::vector<std::uint8_t> contents;
    // The order of the tests below matters: the index is checked before it is used, and the size
    // before anything is extracted. With a limit of 1000, an entry declaring 1001 bytes is refused
    // unextracted.
    std::optional<std::size_t> index = reader.find(filename);
    // Extraction produces exactly the declared size or fails, so the declared size bounds it.
    exists = index && !reader.entry(*index).is_directory && reader.entry(*index).data.uncompressed_size <= size_limit &&
             reader.extract_to_vector(*index, contents) == archive::ExtractError::None;
    if (!exists) {
        // A failed extraction may have left bytes behind.
        contents.clear();
    }
    return contents;
}

std::optional<std::uint64_t> ZipModFileHandle::file_size(const std::string& filename) {
    std::optional<std::size_t> index = reader.find(filename);
    if (!index || reader.entry(*index).is_directory) {
        return std::nullopt;
    }
    return reader.entry(*index).data.uncompressed_size;
}

// Nothing is extracted, so read_file can still fail for a name found here.
bool ZipModFileHandle::file_exists(const std::string& filename) {
    std::optional<std::size_t> index = reader.find(filename);
    return index && !reader.entry(*index).is_directory;
}

} // namespace tavric::mods
