// A pack archive, held open for the life of the object. The central directory is read once at
// construction into a table by name; a member is read from the file by its range (a stored one
// straight into the caller's buffer) and decoded there. The file is never mapped: a pack copied
// over while the game reads it is cut short on disk, and a member past its new end then fails to
// load, as a damaged one does, where a read through a mapping would end the process.
//
// The table is open-addressed, and a slot holds the name's hash, where the name lies in one pool
// of names, and the member's place and sizes. A lookup therefore waits on memory for the slot and
// then for the name it compares.

#include "vexil/file_system.h"

#include "archive/archive_source.h"
#include "archive/zip_reader.h"
#include "vexil/mapped_file.h"
#include "vexil/pack_file_bound.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <vector>

namespace Vexil {

namespace {

enum class ZipCompression : std::uint32_t { Stored = 0, Deflate = 1, Zstandard = 2 };

struct FileSystemZipEntry {
    std::uint64_t localHeaderOffset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t crc32 = 0;
    ZipCompression compression = ZipCompression::Stored;
};

struct Slot {
    std::uint64_t hash = 0;
    std::size_t nameOffset = 0; // in the pool of names
    std::uint32_t nameLength = 0;
    bool used = false;
    FileSystemZipEntry entry;
};

std::optional<ZipCompression> toCompression(std::uint16_t method) {
    switch (method) {
    case archive::method_stored: return ZipCompression::Stored;
    case archive::method_deflate: return ZipCompression::Deflate;
    case archive::method_zstandard: return ZipCompression::Zstandard;
    default: return std::nullopt;
    }
}

std::uint16_t toMethod(ZipCompression compression) {
    switch (compression) {
    case ZipCompression::Stored: return archive::method_stored;
    case ZipCompression::Deflate: return archive::method_deflate;
    case ZipCompression::Zstandard: return archive::method_zstandard;
    }
    return archive::method_stored;
}

class FileSystemZipIterator final : public FileSystemIteratorImplementation {
public:
    explicit FileSystemZipIterator(std::vector<std::string>::const_iterator position) : node(position) {}
    const std::string& value() override { return *node; }
    void increment() override { ++node; }
    bool equals(const FileSystemIteratorImplementation& other) const override {
        auto* zip = dynamic_cast<const FileSystemZipIterator*>(&other);
        return zip != nullptr && node == zip->node;
    }

private:
    std::vector<std::string>::const_iterator node;
};

} // namespace

struct FileSystemZip::State {
    std::vector<Slot> slots; // a power of two of them, at most half used
    std::string namePool;
    std::vector<std::string> paths; // in the order of their first member in the directory
    FileSystemIterator endIterator;
    std::filesystem::path path;
    std::shared_ptr<archive::FileSource> file;
    std::string basePrefix;
    bool opened = false;
    std::unique_ptr<PackFileRefusals> refusals;

    static std::uint64_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

    // The slot holding `name`, or the empty slot where it would go.
    Slot& probe(std::string_view name, std::uint64_t hash) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (!slot.used) {
                return slot;
            }
            if (slot.hash == hash && slot.nameLength == name.size() &&
                std::memcmp(namePool.data() + slot.nameOffset, name.data(), name.size()) == 0) {
                return slot;
            }
        }
    }

    const FileSystemZipEntry* find(std::string_view name) {
        if (slots.empty()) {
            return nullptr;
        }
        const Slot& slot = probe(name, hashOf(name));
        return slot.used ? &slot.entry : nullptr;
    }

    // A later member of the same name replaces an earlier one.
    void insert(std::string_view name, const FileSystemZipEntry& entry) {
        const std::uint64_t hash = hashOf(name);
        Slot& slot = probe(name, hash);
        if (!slot.used) {
            slot.used = true;
            slot.hash = hash;
            slot.nameOffset = namePool.size();
            slot.nameLength = static_cast<std::uint32_t>(name.size());
            namePool.append(name);
            paths.emplace_back(name);
        }
        slot.entry = entry;
    }
};

FileSystemZip::FileSystemZip(const std::filesystem::path& path, const std::string& baseDirectory)
    : state(std::make_unique<State>()) {
    State& s = *state;
    s.path = path;
    s.basePrefix = baseDirectory.empty() ? std::string() : baseDirectory + "/";
    s.refusals = std::make_unique<PackFileRefusals>(path);
    s.file = std::make_shared<archive::FileSource>();
    platform::FileMappingError error;
    if (!s.file->open(path, &error)) {
        printPackOpenFailure(path, error);
        return;
    }
    archive::ZipReader reader;
    s.opened = reader.open(s.file);
    if (!s.opened) {
        return;
    }
    s.slots.resize(std::bit_ceil(2 * reader.entries().size() + 1));
    for (const archive::ZipEntry& member : reader.entries()) {
        constexpr std::uint16_t encrypted = 1;
        if (member.is_directory || (member.data.flags & encrypted) != 0) {
            continue;
        }
        std::string name = member.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (!s.basePrefix.empty()) {
            if (!name.starts_with(s.basePrefix)) {
                continue;
            }
            name.erase(0, s.basePrefix.size());
        }
        std::optional<ZipCompression> compression = toCompression(member.data.method);
        // A member whose declared size cannot be true would have callers allocate for nothing.
        if (!compression || !archive::sizes_plausible(member.data)) {
            continue;
        }
        s.insert(name, FileSystemZipEntry{member.data.local_header_offset, member.data.compressed_size,
                                          member.data.uncompressed_size, member.data.crc32, *compression});
    }
    s.endIterator = std::make_shared<FileSystemZipIterator>(s.paths.cend());
}

FileSystemZip::~FileSystemZip() = default;

std::unique_ptr<FileSystemZip> FileSystemZip::create(const std::filesystem::path& path,
                                                     const std::string& baseDirectory) {
    std::unique_ptr<FileSystemZip> fileSystem(new FileSystemZip(path, baseDirectory));
    if (!fileSystem->state->opened) {
        return nullptr;
    }
    return fileSystem;
}

FileSystemIterator FileSystemZip::begin() { return std::make_shared<FileSystemZipIterator>(state->paths.cbegin()); }

FileSystemIterator FileSystemZip::end() { return state->endIterator; }

bool FileSystemZip::load(const std::string& path, std::uint8_t* destination, std::uint64_t size) {
    const FileSystemZipEntry* found = state->find(path);
    if (found == nullptr || size < found->uncompressedSize ||
        state->refusals->refuseTooLarge(path, found->uncompressedSize)) {
        return false;
    }
    const FileSystemZipEntry& entry = *found;
    archive::EntryData data;
    data.local_header_offset = entry.localHeaderOffset;
    data.compressed_size = entry.compressedSize;
    data.uncompressed_size = entry.uncompressedSize;
    data.crc32 = entry.crc32;
    data.method = toMethod(entry.compression);
    return archive::extract(*state->file, data, {destination, static_cast<std::size_t>(size)}) ==
           archive::ExtractError::None;
}

std::uint64_t FileSystemZip::getSize(const std::string& path) {
    const FileSystemZipEntry* found = state->find(path);
    return found == nullptr ? 0 : found->uncompressedSize;
}

bool FileSystemZip::exists(const std::string& path) { return state->find(path) != nullptr; }

std::string FileSystemZip::makeCanonical(const std::string& path) { return path; }

bool FileSystemZip::loadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const std::uint64_t size = getSize(path);
    if (size == 0 || state->refusals->refuseTooLarge(path, size)) {
        return false;
    }
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        state->refusals->outOfMemory(path, size);
        return false;
    }
    return load(path, bytes.data(), size);
}

} // namespace Vexil
