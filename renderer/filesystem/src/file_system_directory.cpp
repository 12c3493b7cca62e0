// A pack folder. Every read resolves the requested path (links, "." and "..") and refuses it
// unless it lands inside the resolved root; the walk skips links that point outside the root.

#include "vexil/file_system.h"

#include "archive/safe_path.h"
#include "platform/file_read.h"

#include <span>
#include <system_error>

namespace Vexil {

namespace fs = std::filesystem;

namespace {

class FileSystemDirectoryIterator final : public FileSystemIteratorImplementation {
public:
    FileSystemDirectoryIterator() = default;

    // Starts the walk; throws the file-system error when the root cannot be opened.
    explicit FileSystemDirectoryIterator(const fs::path& rootPath) : walker(rootPath), root(rootPath) { skipToFile(); }

    const std::string& value() override {
        if (!valueReady) {
            fs::path relative = fs::weakly_canonical(walker->path()).lexically_relative(fs::weakly_canonical(root));
            cachedValue = reinterpret_cast<const char*>(relative.u8string().c_str());
            valueReady = true;
        }
        return cachedValue;
    }

    void increment() override {
        valueReady = false;
        ++walker;
        skipToFile();
    }

    bool equals(const FileSystemIteratorImplementation& other) const override {
        auto* directory = dynamic_cast<const FileSystemDirectoryIterator*>(&other);
        return directory != nullptr && walker == directory->walker;
    }

private:
    bool isPackFile() const {
        if (!walker->is_regular_file()) {
            return false;
        }
        return !walker->is_symlink() || archive::lies_inside(root, walker->path());
    }

    void skipToFile() {
        while (walker != fs::recursive_directory_iterator() && !isPackFile()) {
            ++walker;
        }
    }

    fs::recursive_directory_iterator walker;
    fs::path root;
    std::string cachedValue;
    bool valueReady = false;
};

} // namespace

FileSystemDirectory::FileSystemDirectory(const fs::path& rootPath)
    : root(rootPath), endIterator(std::make_shared<FileSystemDirectoryIterator>()) {}

FileSystemIterator FileSystemDirectory::begin() { return std::make_shared<FileSystemDirectoryIterator>(root); }

FileSystemIterator FileSystemDirectory::end() { return endIterator; }

bool FileSystemDirectory::load(const std::string& path, std::uint8_t* destination, std::uint64_t size) {
    std::optional<fs::path> resolved = archive::resolve_inside(root, path);
    if (!resolved) {
        return false;
    }
    // A FIFO or a device in a pack is never opened, and no more than asked is read.
    std::size_t count = 0;
    const platform::FileReadResult result =
        platform::read_regular_file_start(*resolved, std::span(destination, static_cast<std::size_t>(size)), count);
    // A file shorter than asked is an error: the caller would take stale bytes for the tail.
    return result.read() && count == size;
}

std::uint64_t FileSystemDirectory::getSize(const std::string& path) {
    std::optional<fs::path> resolved = archive::resolve_inside(root, path);
    if (!resolved) {
        return 0;
    }
    std::error_code ec;
    std::uintmax_t size = fs::file_size(*resolved, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool FileSystemDirectory::exists(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    fs::path joined = root / fs::path(path);
    // Errors other than a missing file are thrown to the caller.
    if (!fs::exists(joined)) {
        return false;
    }
    return archive::resolve_inside(root, path).has_value();
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) {
    std::optional<fs::path> resolved = archive::resolve_inside(root, path);
    if (!resolved) {
        return {};
    }
    std::error_code ec;
    fs::path relative = fs::relative(*resolved, root, ec);
    if (ec) {
        return {};
    }
    return reinterpret_cast<const char*>(relative.u8string().c_str());
}

} // namespace Vexil
