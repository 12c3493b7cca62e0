#pragma once
// Zip archives for tests and benchmarks: written with libzip, then edited in place where a test
// needs a member libzip will not write (Zstandard, a foreign method, damaged fields, ZIP64).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zip_fixtures {

using Bytes = std::vector<std::uint8_t>;

enum class Method { Stored, Deflate, Zstandard };

struct Member {
    std::string name;
    Bytes data;
    Method method = Method::Stored;
};

// An archive holding `members` in order. Zstandard members are written as stored frames and
// relabelled (method 93, the real size and CRC) afterwards. Names must be unique; see rename().
Bytes make_zip(const std::vector<Member>& members);
// The same written straight to a file.
void write_zip(const std::filesystem::path& path, const std::vector<Member>& members);

// A hand-made ZIP64 archive of stored members: every size and offset in the central directory
// is saturated and carried by the ZIP64 extra field, and the end record has a ZIP64 twin.
Bytes make_zip64(const std::vector<Member>& members);

// Offsets of one member's headers, found by walking the central directory (first match).
struct MemberHeaders {
    std::size_t central = 0;
    std::size_t local = 0;
};
MemberHeaders find_member(const Bytes& zip, std::string_view name);

// In-place edits of one member (its central header and its local header alike).
void set_method(Bytes& zip, std::string_view name, std::uint16_t method);
void set_crc(Bytes& zip, std::string_view name, std::uint32_t crc);
void set_uncompressed_size(Bytes& zip, std::string_view name, std::uint32_t size);
void set_compressed_size(Bytes& zip, std::string_view name, std::uint32_t size);
// Renames to a name of the same length (so two members can share a name).
void rename(Bytes& zip, std::string_view name, std::string_view new_name);

void put_le16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void put_le32(Bytes& bytes, std::size_t offset, std::uint32_t value);
std::uint16_t get_le16(const Bytes& bytes, std::size_t offset);
std::uint32_t get_le32(const Bytes& bytes, std::size_t offset);

Bytes zstd_compress(const Bytes& data);
Bytes text(std::string_view s);

std::uint32_t crc32_of(const Bytes& data);
// Deterministic bytes: `noise` of 1.0 is random, 0.0 is a short repeating pattern.
Bytes sample_bytes(std::size_t size, std::uint32_t seed, double noise = 0.3);
void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

} // namespace zip_fixtures
