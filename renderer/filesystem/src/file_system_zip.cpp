// A pack archive, mapped for the life of the object. The central directory is read once at
// construction into a hash map by name; a member is decoded straight from the mapping into the
// caller's buffer.

#include "vexil/file_system.h"

#include "archive/zip_reader.h"
#include "vexil/mapped_file.h"

#include <algorithm>
#include <unordered_map>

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

using EntryMap = std::unordered_map<std::string, FileSystemZipEntry>;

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
    explicit FileSystemZipIterator(EntryMap::const_iterator position) : node(position) {}
    const std::string& value() override { return node->first; }
    void increment() override { ++node; }
    bool equals(const FileSystemIteratorImplementation& other) const override {
        auto* zip = dynamic_cast<const FileSystemZipIterator*>(&other);
        return zip != nullptr && node == zip->node;
    }

private:
    EntryMap::const_iterator node;
};

} // namespace

struct FileSystemZip::State {
    EntryMap entries;
    FileSystemIterator endIterator;
    std::filesystem::path path;
    MappedFile file;
    std::string basePrefix;
    bool opened = false;
};

FileSystemZip::FileSystemZip(const std::filesystem::path& path, const std::string& baseDirectory)
    : state(std::make_unique<State>()) {
    State& s = *state;
    s.path = path;
    s.basePrefix = baseDirectory.empty() ? std::string() : baseDirectory + "/";
    if (!s.file.open(path)) {
        return;
    }
    archive::ZipReader reader;
    s.opened = reader.open({s.file.data(), static_cast<std::size_t>(s.file.size())});
    if (!s.opened) {
        return;
    }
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
        s.entries.insert_or_assign(std::move(name),
                                   FileSystemZipEntry{member.data.local_header_offset, member.data.compressed_size,
                                                      member.data.uncompressed_size, member.data.crc32, *compression});
    }
    s.endIterator = std::make_shared<FileSystemZipIterator>(s.entries.cend());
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

FileSystemIterator FileSystemZip::begin() { return std::make_shared<FileSystemZipIterator>(state->entries.cbegin()); }

FileSystemIterator FileSystemZip::end() { return state->endIterator; }

bool FileSystemZip::load(const std::string& path, std::uint8_t* destination, std::uint64_t size) {
    auto it = state->entries.find(path);
    if (it == state->entries.end() || size < it->second.uncompressedSize) {
        return false;
    }
    const FileSystemZipEntry& entry = it->second;
    archive::EntryData data;
    data.local_header_offset = entry.localHeaderOffset;
    data.compressed_size = entry.compressedSize;
    data.uncompressed_size = entry.uncompressedSize;
    data.crc32 = entry.crc32;
    data.method = toMethod(entry.compression);
    std::span<const std::uint8_t> bytes(state->file.data(), static_cast<std::size_t>(state->file.size()));
    return archive::extract(bytes, data, {destination, static_cast<std::size_t>(size)}) == archive::ExtractError::None;
}

std::uint64_t FileSystemZip::getSize(const std::string& path) {
    auto it = state->entries.find(path);
    return it == state->entries.end() ? 0 : it->second.uncompressedSize;
}

bool FileSystemZip::exists(const std::string& path) { return state->entries.contains(path); }

std::string FileSystemZip::makeCanonical(const std::string& path) { return path; }

} // namespace Vexil
