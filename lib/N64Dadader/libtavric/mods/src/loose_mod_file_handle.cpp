#include "tavric/mods/mod_file_handle.h"

#include "archive/safe_path.h"

#include <fstream>
#include <system_error>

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

std::vector<std::uint8_t> LooseModFileHandle::read_file(const std::string& filename, bool& exists,
                                                        std::uint64_t size_limit) {
    exists = false;
    std::optional<fs::path> path = regular_file_in(root_path, filename);
    if (!path) {
        return {};
    }
    std::ifstream stream(*path, std::ios::binary | std::ios::ate);
    if (!stream.good()) {
        return {};
    }
    std::streamoff size = stream.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > size_limit || !stream.seekg(0, std::ios::beg)) {
        return {};
    }
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(size));
    stream.read(reinterpret_cast<char*>(contents.data()), size);
    if (stream.bad() || stream.gcount() != size) {
        return {};
    }
    exists = true;
    return contents;
}

bool LooseModFileHandle::file_exists(const std::string& filename) {
    return regular_file_in(root_path, filename).has_value();
}

} // namespace tavric::mods
