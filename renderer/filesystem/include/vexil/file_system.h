#pragma once
// The read-only file system a texture pack is read through: a folder tree or a zip archive.
// Paths are UTF-8, relative to the pack's root, with '/' between components. A path that could
// leave the root ("..", a root, a drive, a link pointing outside the folder) is never read.
//
// After construction a file system does not change and takes no locks: several threads may
// call load, getSize and exists on one object at the same time. An iterator belongs to one
// thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vexil/pack_file_bound.h"

namespace Vexil {

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    // The current file's path; only valid while the iterator is not at the end.
    virtual const std::string& value() = 0;
    // Moves to the next file; only called when not at the end.
    virtual void increment() = 0;
    virtual bool equals(const FileSystemIteratorImplementation& other) const = 0;
};

using FileSystemIterator = std::shared_ptr<FileSystemIteratorImplementation>;

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual FileSystemIterator begin() = 0;
    // The same end object on every call.
    virtual FileSystemIterator end() = 0;
    // Reads the whole file into `destination`, which holds at least `size` bytes (the size that
    // getSize returned). False when the file is missing, shorter than `size`, damaged or larger
    // than MaxPackFileSize.
    virtual bool load(const std::string& path, std::uint8_t* destination, std::uint64_t size) = 0;
    // The file's size, or 0 on any error.
    virtual std::uint64_t getSize(const std::string& path) = 0;
    virtual bool exists(const std::string& path) = 0;
    // The path with links, "." and ".." resolved, relative to the root; empty on failure.
    virtual std::string makeCanonical(const std::string& path) = 0;
    // The whole file into `bytes`, resized to its size, its size and bytes read from one look at
    // the file. False when the file is missing, empty or damaged, larger than MaxPackFileSize, or
    // cannot be read whole (a buffer that cannot be had included): never throws for want of memory.
    virtual bool loadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) = 0;
};

class FileSystemDirectory final : public FileSystem {
public:
    // Does not look at the disk.
    explicit FileSystemDirectory(const std::filesystem::path& root);
    FileSystemIterator begin() override;
    FileSystemIterator end() override;
    bool load(const std::string& path, std::uint8_t* destination, std::uint64_t size) override;
    std::uint64_t getSize(const std::string& path) override;
    bool exists(const std::string& path) override;
    std::string makeCanonical(const std::string& path) override;
    bool loadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) override;

private:
    // The root with its links resolved, worked out at the first read; empty when it cannot be.
    const std::filesystem::path& resolvedRoot();
    // Opens the regular file `path` names inside the root for reading and gives its size; -1 for
    // a path that leaves the root, a missing file or anything that is no regular file.
    int openInside(const std::string& path, std::uint64_t& size);

    std::filesystem::path root;
    FileSystemIterator endIterator;
    PackFileRefusals refusals;
    std::once_flag rootResolved;
    std::filesystem::path realRoot; // written once, under rootResolved
};

class FileSystemZip final : public FileSystem {
public:
    // Opens the archive at `path` (held open, read by ranges, never mapped) and indexes its
    // members; with a non-empty `baseDirectory` only the members below that folder, named
    // relative to it. Null when the archive cannot be opened or read, is empty, or its central
    // directory is damaged. A member the file no longer holds (it was cut short on disk since)
    // fails to load.
    static std::unique_ptr<FileSystemZip> create(const std::filesystem::path& path, const std::string& baseDirectory);
    ~FileSystemZip() override;

    FileSystemIterator begin() override;
    FileSystemIterator end() override;
    bool load(const std::string& path, std::uint8_t* destination, std::uint64_t size) override;
    std::uint64_t getSize(const std::string& path) override;
    bool exists(const std::string& path) override;
    std::string makeCanonical(const std::string& path) override;
    bool loadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) override;

    struct State;

private:
    FileSystemZip(const std::filesystem::path& path, const std::string& baseDirectory);
    std::unique_ptr<State> state;
};

} // namespace Vexil
