/*
 * Builds zip archives in memory and damages them on request. Ordinary archives go through libzip,
 * with Zstandard members compressed beforehand, added as stored data and relabelled once libzip
 * has finished; ZIP64 archives are written field by field. The editing functions look a member up
 * by walking the central directory and then overwrite fields at fixed offsets in its central and
 * local headers, so no edit moves a byte. Failed steps throw, which keeps a test from running on a
 * half-made archive.
 */
#include "zip_fixtures.h"

#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace zip_fixtures {

namespace {

// Written low byte first, this is 'P', 'K', 1, 2 in the archive.
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("zip fixture: ") + what);
    }
}

// Shifts rather than a memory copy give the low byte first whatever the host's byte order: 0x1234
// becomes 0x34, 0x12. The wider forms build on this one.
void append_le16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}
void append_le32(Bytes& bytes, std::uint32_t value) {
    append_le16(bytes, static_cast<std::uint16_t>(value));
    append_le16(bytes, static_cast<std::uint16_t>(value >> 16));
}
void append_le64(Bytes& bytes, std::uint64_t value) {
    append_le32(bytes, static_cast<std::uint32_t>(value));
    append_le32(bytes, static_cast<std::uint32_t>(value >> 32));
}

// Searches backwards, so the signature nearest the end wins over equal bytes inside member data.
std::size_t end_record(const Bytes& zip) {
    check(zip.size() >= 22, "archive too short");
    // The test decrements pos before the body runs, so the first position tried is size - 22, the
    // last where a whole record fits, and the final one is 0. For an archive of exactly 22 bytes
    // pos starts at 1 and the body sees only 0.
    for (std::size_t pos = zip.size() - 22 + 1; pos-- > 0;) {
        if (get_le32(zip, pos) == end_signature) {
            return pos;
        }
    }
    throw std::runtime_error("zip fixture: no end record");
}

// Calls `visit(central header offset)` for every member, in order.
template <typename Visit>
void each_member(const Bytes& zip, Visit visit) {
    std::size_t end = end_record(zip);
    // Reads the 16-bit entry count and the 32-bit directory offset. The archives of make_zip64
    // hold saturated values there, so the walk cannot follow them and the first read throws
    // std::out_of_range.
    std::size_t count = get_le16(zip, end + 10);
    std::size_t pos = get_le32(zip, end + 16);
    for (std::size_t i = 0; i < count; ++i) {
        check(get_le32(zip, pos) == central_signature, "bad central header");
        // A visitor returns false to end the walk early and true to go on.
        if (!visit(pos)) {
            return;
        }
        // A central header is 46 fixed bytes followed by the name, the extra area and the comment,
        // whose lengths stand at 28, 30 and 32. A 5-byte name with neither of the others puts the
        // next header 51 bytes on.
        pos += 46 + get_le16(zip, pos + 28) + get_le16(zip, pos + 30) + get_le16(zip, pos + 32);
    }
}

std::string central_name(const Bytes& zip, std::size_t central) {
    return std::string(reinterpret_cast<const char*>(zip.data() + central + 46), get_le16(zip, central + 28));
}

// Relabels the stored Zstandard frames of `members` in one pass over the directory.
void relabel_zstd(Bytes& zip, const std::vector<Member>& members) {
    std::size_t index = 0;
    each_member(zip, [&](std::size_t central) {
        // Pairs entries with members by position, so the directory must list them in the order
        // they were added; at() throws if it lists more than were given.
        const Member& member = members.at(index++);
        if (member.method == Method::Zstandard) {
            // Offset 42 of the central header holds the position of the local header.
            std::size_t local = get_le32(zip, central + 42);
            // libzip saw the compressed frame as the content and recorded its CRC and length. A
            // reader checks the unpacked bytes, so both are replaced by those of the original
            // data. The compressed size already is the frame's length and stays.
            std::uint32_t crc = crc32_of(member.data);
            auto size = static_cast<std::uint32_t>(member.data.size());
            put_le16(zip, central + 10, 93);
            put_le16(zip, local + 8, 93);
            put_le32(zip, central + 16, crc);
            put_le32(zip, local + 14, crc);
            put_le32(zip, central + 24, size);
            put_le32(zip, local + 22, size);
        }
        return true;
    });
}

// Fills keep with the bytes behind each source. The caller has to hold it until zip_close has
// returned, as that is when libzip reads them.
void add_members(zip_t* archive, const std::vector<Member>& members, std::vector<Bytes>& keep) {
    keep.reserve(members.size());
    for (const Member& member : members) {
        keep.push_back(member.method == Method::Zstandard ? zstd_compress(member.data) : member.data);
        const Bytes& data = keep.back();
        // The final 0 tells libzip not to free the buffer; it goes on pointing into keep.
        zip_source_t* source = zip_source_buffer(archive, data.empty() ? nullptr : data.data(), data.size(), 0);
        check(source != nullptr, "zip_source_buffer");
        zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_RAW);
        // A successful zip_file_add takes over the source; after a failure it still belongs to the
        // caller and is freed before the throw.
        if (index < 0) {
            zip_source_free(source);
            check(false, "zip_file_add");
        }
        // A Zstandard member is stored because its data is a finished frame. Left to its default,
        // libzip could compress it again.
        zip_int32_t method = member.method == Method::Deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
        check(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) == 0,
              "zip_set_file_compression");
        // A fixed time in place of the current one keeps the clock out of the archive's bytes, so
        // the same members give the same archive from one run to the next.
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), 0, 0);
    }
}

} // namespace

// at() throws std::out_of_range for an offset beyond the archive. The low byte is written first,
// so it may already be changed when the second at() throws.
void put_le16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    bytes.at(offset) = static_cast<std::uint8_t>(value);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void put_le32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    put_le16(bytes, offset, static_cast<std::uint16_t>(value));
    put_le16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t get_le16(const Bytes& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

std::uint32_t get_le32(const Bytes& bytes, std::size_t offset) {
    // The high half is widened before the shift: as a plain 16-bit value it would be promoted to
    // int, where 0x8000 << 16 does not fit.
    return get_le16(bytes, offset) | (static_cast<std::uint32_t>(get_le16(bytes, offset + 2)) << 16);
}

// Writes the archive into a libzip buffer source, reads that source back into a vector and only
// then relabels the Zstandard members, which needs the finished directory.
Bytes make_zip(const std::vector<Member>& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    check(buffer != nullptr, "zip_source_buffer_create");
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    check(archive != nullptr, "zip_open_from_source");
    // zip_close drops the archive's reference to the source. This second reference keeps the
    // written bytes readable afterwards and is released by zip_source_free below.
    zip_source_keep(buffer);
    std::vector<Bytes> keep;
    add_members(archive, members, keep);
    // Member data is compressed and written here, not in add_members, so keep has to be alive at
    // this point.
    check(zip_close(archive) == 0, "zip_close");

    Bytes zip;
    check(zip_source_open(buffer) == 0, "zip_source_open");
    // Seeking to the end and asking for the position gives the length of the archive; the second
    // seek returns to the start for the read.
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    zip.resize(static_cast<std::size_t>(size));
    check(zip_source_read(buffer, zip.data(), zip.size()) == size, "zip_source_read");
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    relabel_zstd(zip, members);
    return zip;
}

void write_zip(const std::filesystem::path& path, const std::vector<Member>& members) {
    write_file(path, make_zip(members));
}

// Local headers and data go straight into zip while the matching central headers gather in
// directory, which is appended once all members are written. Names must fit a 16-bit length. All
// data is stored, so the compressed and uncompressed sizes are the same number.
Bytes make_zip64(const std::vector<Member>& members) {
    Bytes zip;
    Bytes directory;
    for (const Member& member : members) {
        // Taken before anything of this member is appended, so it is the offset of its local
        // header.
        std::uint64_t local = zip.size();
        std::uint32_t crc = crc32_of(member.data);
        auto name_length = static_cast<std::uint16_t>(member.name.size());
        // Local header: sizes saturated, real ones in its ZIP64 extra field.
        append_le32(zip, 0x04034b50);
        // Version 4.5 is the one ZIP64 needs.
        append_le16(zip, 45);
        append_le16(zip, 0);
        append_le16(zip, 0);
        append_le32(zip, 0);
        append_le32(zip, crc);
        append_le32(zip, 0xFFFFFFFF);
        append_le32(zip, 0xFFFFFFFF);
        append_le16(zip, name_length);
        // The extra area is 4 bytes of id and length plus two 8-byte sizes, 20 in all.
        append_le16(zip, 20);
        zip.insert(zip.end(), member.name.begin(), member.name.end());
        append_le16(zip, 0x0001);
        append_le16(zip, 16);
        append_le64(zip, member.data.size());
        append_le64(zip, member.data.size());
        zip.insert(zip.end(), member.data.begin(), member.data.end());

        // Central header: an unrelated extra field first, then ZIP64 with all three values.
        append_le32(directory, central_signature);
        append_le16(directory, 45);
        append_le16(directory, 45);
        append_le16(directory, 0);
        append_le16(directory, 0);
        append_le32(directory, 0);
        append_le32(directory, crc);
        append_le32(directory, 0xFFFFFFFF);
        append_le32(directory, 0xFFFFFFFF);
        append_le16(directory, name_length);
        // 36 bytes: the unrelated field with 4 of header and 4 of data, then the ZIP64 field with
        // 4 of header and three 8-byte values.
        append_le16(directory, 4 + 4 + 4 + 24);
        append_le16(directory, 0);
        append_le16(directory, 0);
        append_le16(directory, 0);
        append_le32(directory, 0);
        append_le32(directory, 0xFFFFFFFF);
        directory.insert(directory.end(), member.name.begin(), member.name.end());
        // A reader that takes the first extra field for the ZIP64 one fails on this; it has to
        // step over the field by its length.
        append_le16(directory, 0xCAFE);
        append_le16(directory, 4);
        append_le32(directory, 0);
        append_le16(directory, 0x0001);
        append_le16(directory, 24);
        // The order is fixed by the format: uncompressed size, compressed size, then local header
        // offset.
        append_le64(directory, member.data.size());
        append_le64(directory, member.data.size());
        append_le64(directory, local);
    }
    std::uint64_t directory_offset = zip.size();
    zip.insert(zip.end(), directory.begin(), directory.end());
    std::uint64_t record = zip.size();
    append_le32(zip, 0x06064b50);
    // The record's length leaves out its signature and this field itself: 56 - 12 = 44.
    append_le64(zip, 44);
    append_le16(zip, 45);
    append_le16(zip, 45);
    append_le32(zip, 0);
    append_le32(zip, 0);
    append_le64(zip, members.size());
    append_le64(zip, members.size());
    append_le64(zip, directory.size());
    append_le64(zip, directory_offset);
    // The 20-byte locator sits directly before the end record and holds the offset of the ZIP64
    // record, which is how a reader finds it.
    append_le32(zip, 0x07064b50);
    append_le32(zip, 0);
    append_le64(zip, record);
    append_le32(zip, 1);
    // The ordinary end record has its counts, size and offset saturated, so the real values come
    // only from the ZIP64 record. With no comment it is exactly the last 22 bytes, which tests
    // rely on for their offsets.
    append_le32(zip, end_signature);
    append_le16(zip, 0);
    append_le16(zip, 0);
    append_le16(zip, 0xFFFF);
    append_le16(zip, 0xFFFF);
    append_le32(zip, 0xFFFFFFFF);
    append_le32(zip, 0xFFFFFFFF);
    append_le16(zip, 0);
    return zip;
}

MemberHeaders find_member(const Bytes& zip, std::string_view name) {
    MemberHeaders found{};
    bool seen = false;
    each_member(zip, [&](std::size_t central) {
        if (central_name(zip, central) == name) {
            found = {central, get_le32(zip, central + 42)};
            seen = true;
            // Stops at the first match, so when two members share a name, edits by name reach only
            // the earlier one.
            return false;
        }
        return true;
    });
    // Without this an unknown name would return offsets of 0, and an edit would overwrite the
    // start of the archive.
    check(seen, "no such member");
    return found;
}

// The method stands at 10 in the central header and at 8 in the local one. Only the label changes;
// the data stays as it was compressed.
void set_method(Bytes& zip, std::string_view name, std::uint16_t method) {
    MemberHeaders h = find_member(zip, name);
    put_le16(zip, h.central + 10, method);
    put_le16(zip, h.local + 8, method);
}

namespace {
// One 32-bit field of a member, at its offset in the central header and in the local header.
void set_field32(Bytes& zip, std::string_view name, std::size_t central_at, std::size_t local_at, std::uint32_t value) {
    // The two headers lay out the same fields at different distances from their start, hence an
    // offset for each.
    MemberHeaders h = find_member(zip, name);
    put_le32(zip, h.central + central_at, value);
    put_le32(zip, h.local + local_at, value);
}
} // namespace

void set_crc(Bytes& zip, std::string_view name, std::uint32_t crc) { set_field32(zip, name, 16, 14, crc); }

void set_compressed_size(Bytes& zip, std::string_view name, std::uint32_t size) {
    set_field32(zip, name, 20, 18, size);
}

void set_uncompressed_size(Bytes& zip, std::string_view name, std::uint32_t size) {
    set_field32(zip, name, 24, 22, size);
}

void rename(Bytes& zip, std::string_view name, std::string_view new_name) {
    // Another length would move everything behind the name and leave the stored offsets wrong.
    check(name.size() == new_name.size(), "rename needs a name of the same length");
    MemberHeaders h = find_member(zip, name);
    // Names follow the fixed part of each header, 46 bytes in the central one and 30 in the local
    // one.
    std::copy(new_name.begin(), new_name.end(), zip.begin() + static_cast<std::ptrdiff_t>(h.central + 46));
    std::copy(new_name.begin(), new_name.end(), zip.begin() + static_cast<std::ptrdiff_t>(h.local + 30));
}

Bytes zstd_compress(const Bytes& data) {
    // Room for the worst case, so incompressible input fits as well; the vector is cut to the real
    // length afterwards.
    Bytes out(ZSTD_compressBound(data.size()));
    std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    check(!ZSTD_isError(size), "ZSTD_compress");
    out.resize(size);
    return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::uint32_t crc32_of(const Bytes& data) { return static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size())); }

// Each byte costs one draw to choose between noise and pattern, and noise costs another. The coin
// lies in [0, 1), so a noise of 1.0 picks a random byte each time and 0.0 never does. Without
// noise, position 7 gives "texel"[2], an 'x'. The standard leaves the distribution's method open,
// so the bytes are repeatable with one standard library but may differ between two.
Bytes sample_bytes(std::size_t size, std::uint32_t seed, double noise) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] =
            coin(random) < noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>("texel"[i % 5]);
    }
    return bytes;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    check(stream.good(), "write_file");
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    check(stream.good(), "read_file");
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

} // namespace zip_fixtures
