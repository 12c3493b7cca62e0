#pragma once
// A folder of the mods folder, held open while files are staged or committed in it. The folder is
// opened once, with links on the way followed, and its real location is checked after opening, so
// every file made, renamed or removed afterwards lands in that folder even when a name on the way
// is swapped for a link meanwhile. Files are named by their last component only, and none is
// followed when it is a link: a planted link is replaced or refused, never written through.
//
// One thread uses an object at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tavric::mods {

// A file this process created, open for writing; closed (and kept) on destruction.
class NewFile {
public:
    NewFile() = default;
    explicit NewFile(int fd) : fd_(fd) {}
    ~NewFile();
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    // Writes all of `bytes` at `offset`; false on any failure.
    bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Flushes and closes; false when a write or the close failed.
    bool close();

private:
    int fd_ = -1;
    bool failed_ = false;
};

class StagingFolder {
public:
    // Opens `folder` when, links resolved, it is `root` or lies below it; none otherwise or when
    // either cannot be opened.
    static std::optional<StagingFolder> open(const std::filesystem::path& root, const std::filesystem::path& folder);

    ~StagingFolder();
    StagingFolder(StagingFolder&& other) noexcept;
    StagingFolder& operator=(StagingFolder&& other) noexcept;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // A path that reaches `name` in this very folder, for code that opens files by path.
    std::filesystem::path path_of(const std::string& name) const;
    // Creates `name` for writing; fails when anything (a link included) stands there.
    NewFile create_new(const std::string& name) const;
    // Creates a temporary beside `name` ("<name>.part", or "<name>.<n>.part" when that exists),
    // whose extension no scan takes for a package. Returns its name, or none.
    std::optional<std::string> create_temporary(const std::string& name, NewFile& file) const;
    // Whether anything, a link included, stands at `name`.
    bool exists(const std::string& name) const;
    // Removes the file or link `name`, never a folder.
    bool remove(const std::string& name) const;
    // Moves `from` onto `to`, replacing what stands there (a link is replaced, not followed).
    bool rename(const std::string& from, const std::string& to) const;
    // Moves `from` to `to` only when nothing stands at `to`.
    bool rename_no_replace(const std::string& from, const std::string& to) const;
    // Makes `copy` a second name of the file `name` or, when the file system refuses links, a
    // new file with its bytes. Fails when anything stands at `copy`.
    bool keep_copy(const std::string& name, const std::string& copy) const;

private:
    explicit StagingFolder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace tavric::mods
