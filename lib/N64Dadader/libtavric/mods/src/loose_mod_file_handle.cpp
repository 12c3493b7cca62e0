#include "tavric/mods/mod_file_handle.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>
#include <utility>

#include "archive/safe_path.h"
#include "platform/file_read.h"

namespace tavric::mods {

namespace fs = std::filesystem;

namespace {

// The regular file `filename` names inside `root`; nullopt for a folder, a link, a missing file
// or a name that leaves the folder.
std::optional<fs::path> regular_file_in(const fs::path& root, const std::string& filename) {
    if (!archive::is_safe_relative_path(filename)) {
        return std::nullopt;
    }
    std::error_code ec;
    fs::file_status status = fs::symlink_status(root / fs::path(filename), ec);
    if (ec || status.type() != fs::file_type::regular) {
        return std::nullopt;
    }
    // Components before the last may still be links leading out of the folder; only a name that
    // passes through one costs a resolution of the folder and the name.
    return archive::resolve_inside_folder(root, filename);
}

} // namespace

LooseModFileHandle::LooseModFileHandle(const fs::path& path, ModOpeningError& error) : root_path(path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) {
        error = ModOpeningError::FileError;
    } else if (status.type() != fs::file_type::directory) {
        error = ModOpeningError::NotModFileOrFolder;
    } else {
        error = ModOpeningError::Good;
    }
}

LooseModFileHandle::LooseModFileHandle(fs::path folder) : root_path(std::move(folder)) {}

namespace {

// Opens the regular file `filename` names inside `root`, giving its size; -1 when there is none.
int open_in_folder(const fs::path& root, const std::string& filename, std::uint64_t& size) {
    std::string path;
    if (archive::names_folder_entry(filename)) {
        // The open below refuses a link, a folder or anything else that is no regular file.
        path = archive::folder_entry_path(root, filename);
    } else if (std::optional<fs::path> inside = regular_file_in(root, filename)) {
        path = inside->native();
    } else {
        return -1;
    }
    return platform::open_regular_file_no_follow(path.c_str(), size);
}

} // namespace

std::vector<std::uint8_t> LooseModFileHandle::read_file(const std::string& filename, bool& exists,
                                                        std::uint64_t size_limit) {
    exists = false;
    std::uint64_t size = 0;
    const platform::FileDescriptor file(open_in_folder(root_path, filename, size));
    if (file.get() < 0 || size > size_limit) {
        return {};
    }
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(size));
    if (!platform::read_exactly(file.get(), contents.data(), contents.size())) {
        return {};
    }
    exists = true;
    return contents;
}

std::optional<std::uint64_t> LooseModFileHandle::file_size(const std::string& filename) {
    std::uint64_t size = 0;
    const platform::FileDescriptor file(open_in_folder(root_path, filename, size));
    return file.get() < 0 ? std::nullopt : std::optional<std::uint64_t>(size);
}

bool LooseModFileHandle::file_exists(const std::string& filename) {
    if (archive::names_folder_entry(filename)) {
        struct stat info {};
        return ::lstat(archive::folder_entry_path(root_path, filename).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }
    return regular_file_in(root_path, filename).has_value();
}

} // namespace tavric::mods
