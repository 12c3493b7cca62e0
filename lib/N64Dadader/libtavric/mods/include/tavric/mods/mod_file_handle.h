#pragma once
// Read access to the files of one mod package: a zip archive (a file or a block of memory) or a
// plain folder. Whole-file reads and existence tests by name; a handle never lists, writes or
// streams, apart from the zip reader that installation uses directly.
//
// A handle has no lock: one thread uses it at a time (the mod system serialises all use).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_source.h"
#include "archive/zip_reader.h"
#include "tavric/mods/mod_errors.h"

namespace tavric::mods {

class ModFileHandle {
public:
    static constexpr std::uint64_t no_size_limit = std::numeric_limits<std::uint64_t>::max();

    virtual ~ModFileHandle() = default;
    // The whole file when it holds at most `size_limit` bytes; `exists` is true only when it was
    // found and read completely. A larger file is never decoded or read: a few bytes of a package
    // may stand for gigabytes. On any failure the vector is empty and `exists` is false.
    virtual std::vector<std::uint8_t> read_file(const std::string& filename, bool& exists,
                                                std::uint64_t size_limit) = 0;
    std::vector<std::uint8_t> read_file(const std::string& filename, bool& exists) {
        return read_file(filename, exists, no_size_limit);
    }
    // Whether the package holds a regular file of that name.
    virtual bool file_exists(const std::string& filename) = 0;
    // The size a read of the file would give (a package member's declared size), without reading
    // it: what tells a file past a read's limit from a missing one. Nothing when there is no such
    // regular file.
    virtual std::optional<std::uint64_t> file_size(const std::string& filename) = 0;
};

class ZipModFileHandle final : public ModFileHandle {
public:
    // Opens a package file, which stays open and is read by ranges, never mapped: a package cut
    // short on disk while open fails the reads past its new end, each alone. `error`: Good,
    // FileError (cannot be opened) or InvalidZip.
    ZipModFileHandle(const std::filesystem::path& path, ModOpeningError& error);
    // Reads an archive held in memory; the block must stay valid and unchanged for the life of
    // the handle. `error`: Good or InvalidZip.
    ZipModFileHandle(const void* data, std::size_t size, ModOpeningError& error);

    using ModFileHandle::read_file;
    // Names are compared byte for byte: "MOD.JSON" is not "mod.json". The first of two entries
    // of one name is the one read.
    std::vector<std::uint8_t> read_file(const std::string& filename, bool& exists, std::uint64_t size_limit) override;
    bool file_exists(const std::string& filename) override;
    std::optional<std::uint64_t> file_size(const std::string& filename) override;

    // The archive's entries, for installation (listing, look-up without regard to case,
    // extraction through a write callback).
    const archive::ZipReader& archive() const { return reader; }

private:
    archive::ZipReader reader;
};

class LooseModFileHandle final : public ModFileHandle {
public:
    // Wraps a mod folder. `error`: Good, FileError (the path cannot be queried) or
    // NotModFileOrFolder (a link, or not a folder).
    LooseModFileHandle(const std::filesystem::path& path, ModOpeningError& error);
    // Wraps a path its caller has just seen to be a folder and not a link, as opening does with
    // what it looked at itself.
    explicit LooseModFileHandle(std::filesystem::path folder);

    using ModFileHandle::read_file;
    // Names are relative to the folder; one that leaves it, or names a folder or a link, is
    // not found.
    std::vector<std::uint8_t> read_file(const std::string& filename, bool& exists, std::uint64_t size_limit) override;
    bool file_exists(const std::string& filename) override;
    std::optional<std::uint64_t> file_size(const std::string& filename) override;

private:
    std::filesystem::path root_path;
};

} // namespace tavric::mods
