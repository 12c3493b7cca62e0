/*
 * Keeps one descriptor of a folder and hands it to the *at calls, so names are looked up in that
 * folder without walking its path again. StagingFolder::open resolves the root, opens the folder
 * and only then asks the kernel where the descriptor leads. New files come back as NewFile
 * objects, which own their descriptor and remember a failed write until close reports it, so the
 * outcome is known only after close.
 */
#include "staging_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

namespace tavric::mods {

namespace fs = std::filesystem;

namespace {

constexpr int max_temporary_names = 64;

// Compares whole components, so with root /a/mods the path /a/mods/x passes and /a/mods2 fails on
// its last name. A path equal to the root passes.
bool starts_with_components(const fs::path& root, const fs::path& path) {
    auto p = path.begin();
    for (const fs::path& component : root) {
        // A trailing slash in the root yields an empty last component, which must not count as a
        // mismatch.
        if (component.empty()) {
            continue;
        }
        if (p == path.end() || *p != component) {
            return false;
        }
        ++p;
    }
    return true;
}

// Where an open folder really is, whatever name it was opened by.
std::optional<fs::path> real_location(int fd) {
    std::error_code ec;
    fs::path location = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) {
        return std::nullopt;
    }
    return location;
}

// The calls below take names through c_str(), so a NUL inside would make the kernel see a shorter
// name than the one checked here. A slash would let a name leave the folder.
bool is_plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

NewFile::~NewFile() { close(); }

NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), failed_(std::exchange(other.failed_, false)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        close();
        // The source is left with -1, so its destructor does not close the descriptor now owned
        // here.
        fd_ = std::exchange(other.fd_, -1);
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

bool NewFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (!failed_ && fd_ >= 0 && done < bytes.size()) {
        // pwrite may write less than asked: with 10 bytes for offset 100 and 4 written, the next
        // round writes the other 6 at 104.
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failed_ = true;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    return !failed_ && fd_ >= 0;
}

bool NewFile::close() {
    if (fd_ < 0) {
        return false;
    }
    // Both calls run whatever the first returns, so a failed sync does not leave the descriptor
    // open.
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return synced && closed && !failed_;
}

std::optional<StagingFolder> StagingFolder::open(const fs::path& root, const fs::path& folder) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) {
        return std::nullopt;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // From here `opened` owns the descriptor, so a refusal below closes it by destruction.
    StagingFolder opened(fd);
    const std::optional<fs::path> location = real_location(fd);
    if (!location || !starts_with_components(real_root, *location)) {
        return std::nullopt;
    }
    return opened;
}

StagingFolder::~StagingFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

fs::path StagingFolder::path_of(const std::string& name) const {
    return fs::path("/proc/self/fd/" + std::to_string(fd_)) / name;
}

NewFile StagingFolder::create_new(const std::string& name) const {
    if (!is_plain_name(name)) {
        return NewFile();
    }
    return NewFile(::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
}

std::optional<std::string> StagingFolder::create_temporary(const std::string& name, NewFile& file) const {
    for (int attempt = 0; attempt < max_temporary_names; ++attempt) {
        // For a name `a` the candidates are a.part, a.1.part and so on up to a.63.part.
        const std::string candidate = attempt == 0 ? name + ".part" : name + "." + std::to_string(attempt) + ".part";
        file = create_new(candidate);
        if (file.is_open()) {
            return candidate;
        }
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool StagingFolder::exists(const std::string& name) const {
    struct stat info {};
    return is_plain_name(name) && ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool StagingFolder::remove(const std::string& name) const {
    return is_plain_name(name) && ::unlinkat(fd_, name.c_str(), 0) == 0;
}

bool StagingFolder::rename(const std::string& from, const std::string& to) const {
    return is_plain_name(from) && is_plain_name(to) && ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

bool StagingFolder::rename_no_replace(const std::string& from, const std::string& to) const {
    if (!is_plain_name(from) || !is_plain_name(to)) {
        return false;
    }
    if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Other errors, such as EEXIST for an occupied target, are final and do not reach the
    // fallback.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the exclusive rename: a second name fails just as well on an
    // existing one.
    return ::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) == 0 && ::unlinkat(fd_, from.c_str(), 0) == 0;
}

bool StagingFolder::keep_copy(const std::string& name, const std::string& copy) const {
    if (!is_plain_name(name) || !is_plain_name(copy)) {
        return false;
    }
    if (::linkat(fd_, name.c_str(), fd_, copy.c_str(), 0) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    const int in = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    NewFile out = create_new(copy);
    bool ok = out.is_open();
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t offset = 0;
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Zero is the end of the file and keeps the result good; a negative count is a read
            // error.
            ok = n == 0;
            break;
        }
        ok = out.write_at(offset, {buffer.data(), static_cast<std::size_t>(n)});
        offset += static_cast<std::uint64_t>(n);
    }
    ::close(in);
    // Taken before close, which resets the descriptor. It limits the removal below to a copy made
    // here, so a file that already stood at that name stays.
    const bool was_created = out.is_open();
    // close stands first so that it runs even when the copying failed.
    ok = out.close() && ok;
    if (!ok && was_created) {
        ::unlinkat(fd_, copy.c_str(), 0);
    }
    return ok;
}

} // namespace tavric::mods
