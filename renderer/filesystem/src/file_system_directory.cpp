// A pack folder. A read refuses every path that does not land inside the root; the walk skips links
// that point outside the root.
//
// Reads are what texture streaming spends its time on, so a plain path costs no resolution: the root
// is resolved once, a one-component name is opened without following a link in its place, and a
// path through subfolders looks at each component without following it. Only a path that meets a
// link, or that holds "." or ".." components, is resolved whole and checked against the root. The
// size and the bytes of a read come from the one open file.

#include "vexil/file_system.h"

#include <new>
#include <system_error>

#include "archive/safe_path.h"
#include "platform/file_read.h"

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
    : root(rootPath), endIterator(std::make_shared<FileSystemDirectoryIterator>()), refusals(rootPath) {}

FileSystemIterator FileSystemDirectory::begin() { return std::make_shared<FileSystemDirectoryIterator>(root); }

FileSystemIterator FileSystemDirectory::end() { return endIterator; }

const fs::path& FileSystemDirectory::resolvedRoot() {
    std::call_once(rootResolved, [this] {
        std::error_code ec;
        fs::path resolved = fs::canonical(root, ec);
        if (!ec) {
            realRoot = std::move(resolved);
        }
    });
    return realRoot;
}

int FileSystemDirectory::openInside(const std::string& path, std::uint64_t& size) {
    const fs::path& folder = resolvedRoot();
    if (folder.empty()) {
        return -1;
    }
    bool link = false;
    if (archive::names_folder_entry(path)) {
        const int fd =
            platform::open_regular_file_no_follow(archive::folder_entry_path(folder, path).c_str(), size, &link);
        if (!link) {
            return fd;
        }
        // A link in the pack is read where it leads, when that lies inside the root.
    } else if (archive::is_safe_relative_path(path)) {
        const std::optional<fs::path> inside = archive::resolve_inside_folder(folder, path);
        return inside ? platform::open_regular_file_no_follow(inside->c_str(), size) : -1;
    }
    const std::optional<fs::path> resolved = archive::resolve_inside(folder, path);
    return resolved ? platform::open_regular_file_no_follow(resolved->c_str(), size) : -1;
}

bool FileSystemDirectory::load(const std::string& path, std::uint8_t* destination, std::uint64_t size) {
    std::uint64_t fileSize = 0;
    const platform::FileDescriptor file(openInside(path, fileSize));
    if (file.get() < 0 || refusals.refuseTooLarge(path, fileSize) || size > MaxPackFileSize) {
        return false;
    }
    // A file shorter than asked is an error: the caller would take stale bytes for the tail.
    return platform::read_exactly(file.get(), destination, static_cast<std::size_t>(size));
}

std::uint64_t FileSystemDirectory::getSize(const std::string& path) {
    std::uint64_t size = 0;
    const platform::FileDescriptor file(openInside(path, size));
    return file.get() >= 0 ? size : 0;
}

bool FileSystemDirectory::loadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::uint64_t size = 0;
    const platform::FileDescriptor file(openInside(path, size));
    if (file.get() < 0 || size == 0 || refusals.refuseTooLarge(path, size)) {
        return false;
    }
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        refusals.outOfMemory(path, size);
        return false;
    }
    return platform::read_exactly(file.get(), bytes.data(), bytes.size());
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
