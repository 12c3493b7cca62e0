#pragma once
// A zip reader over bytes that are already in memory (a buffer or a read-only file mapping), or
// over a file read by ranges (archive_source.h), which a change of the file on disk cannot fault.
//
// `ZipReader::open` reads the end-of-central-directory record (and its ZIP64 forms) and the whole
// central directory once; afterwards the reader never changes, so any number of threads may look
// entries up and extract them at the same time. Every offset and size taken from the archive is
// checked against the archive's bytes before it is used; an entry whose name could leave the
// folder it is extracted into ("..", a root, a drive) is not listed at all.
//
// Extraction writes exactly the entry's uncompressed size, checks the CRC-32 and fails on a short,
// long or corrupt stream: no failure is ever reported as success.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

class ArchiveSource;

// Compression methods as the zip format numbers them.
inline constexpr std::uint16_t method_stored = 0;
inline constexpr std::uint16_t method_deflate = 8;
inline constexpr std::uint16_t method_zstandard = 93;

// Where an entry's data lies and what it should decode to.
struct EntryData {
    std::uint64_t local_header_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = method_stored;
    std::uint16_t flags = 0; // general-purpose bit flags (bit 0: encrypted)
};

struct ZipEntry {
    std::string name; // as stored, byte for byte
    EntryData data;
    bool is_directory = false;
};

enum class OpenError {
    None,
    NoEndRecord,         // too short, or no end-of-central-directory record
    MultiDisk,           // split archives are not read
    BadZip64,            // a ZIP64 locator whose record is missing or damaged
    BadCentralDirectory, // the directory lies outside the archive or an entry header is damaged
    ReadFailed,          // the file could not be read (it was cut short since it was opened)
};

enum class ExtractError {
    None,
    UnsupportedMethod,
    Encrypted,
    BadLocalHeader,  // wrong signature, or a header running past the archive
    OutOfBounds,     // the data runs past the archive
    ImplausibleSize, // the declared sizes cannot come from this much compressed data
    BufferTooSmall,
    CorruptData,  // the decoder refused the stream
    SizeMismatch, // the stream decoded to more or fewer bytes than declared
    CrcMismatch,
    WriteFailed, // the write callback took fewer bytes than it was given
    OutOfMemory,
    ReadFailed, // the member's bytes could not be read from the file (cut short since it was opened)
};

const char* to_string(OpenError error);
const char* to_string(ExtractError error);

// Receives decoded bytes in order: (offset in the entry, bytes, count) -> bytes taken.
// Taking fewer than `count` stops the extraction with WriteFailed.
using WriteCallback = std::function<std::size_t(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count)>;

// Whether `entry`'s sizes can be true for its method at all: a stored entry is as long as its
// data, Deflate expands at most 1032 times, Zstandard at most 32768 times. Cheap; reads no data.
bool sizes_plausible(const EntryData& entry);

// Decodes one entry of `archive` into the first `entry.uncompressed_size` bytes of `out`.
// Nothing is written unless `out` is large enough and the entry's data lies inside the archive.
// Any thread.
ExtractError extract(std::span<const std::uint8_t> archive, const EntryData& entry, std::span<std::uint8_t> out);
// Decodes one entry through `write` in pieces. Any thread.
ExtractError extract(std::span<const std::uint8_t> archive, const EntryData& entry, const WriteCallback& write);
// The same over a source: a file's member is read (its local header and data) before it is
// decoded, a stored one straight into `out`; a read that fails fails this member alone.
ExtractError extract(const ArchiveSource& source, const EntryData& entry, std::span<std::uint8_t> out);
ExtractError extract(const ArchiveSource& source, const EntryData& entry, const WriteCallback& write);

// An entry left out of the listing because its name could leave the folder it is extracted into.
struct RefusedName {
    std::string name;              // as stored, byte for byte
    std::size_t listed_before = 0; // how many listed entries precede it in the central directory
};

class ZipReader {
public:
    ZipReader() = default;

    // Reads the central directory of `bytes`, which must stay valid and unchanged while the
    // reader is used. On failure returns false and leaves the reader empty.
    bool open(std::span<const std::uint8_t> bytes, OpenError* error = nullptr);
    // Reads the central directory from `source`, which the reader keeps; members are read from it
    // as they are extracted.
    bool open(std::shared_ptr<const ArchiveSource> source, OpenError* error = nullptr);

    // The archive's bytes when the reader was opened over memory; empty over a file.
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    // What the reader reads from; null while nothing is open.
    const ArchiveSource* source() const { return source_.get(); }
    std::size_t entry_count() const { return entries_.size(); }
    const ZipEntry& entry(std::size_t index) const { return entries_.at(index); }
    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The names left out of the listing, in central-directory order, so that an installer can
    // name what it refused.
    const std::vector<RefusedName>& refused_names() const { return refused_; }

    // The first entry, in central-directory order, whose name equals `name` byte for byte.
    std::optional<std::size_t> find(std::string_view name) const;
    // The same with ASCII letters compared without regard to case.
    std::optional<std::size_t> find_case_insensitive(std::string_view name) const;

    ExtractError extract(std::size_t index, std::span<std::uint8_t> out) const;
    ExtractError extract(std::size_t index, const WriteCallback& write) const;
    // Resizes `out` to the entry's size and fills it; on failure `out` is left empty. The vector
    // grows only as bytes are decoded, so a declared size the data never reaches costs no memory.
    ExtractError extract_to_vector(std::size_t index, std::vector<std::uint8_t>& out) const;

private:
    std::span<const std::uint8_t> bytes_;
    std::shared_ptr<const ArchiveSource> source_;
    std::vector<ZipEntry> entries_;
    std::vector<RefusedName> refused_;
};

} // namespace archive
