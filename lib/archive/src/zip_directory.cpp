// Reading the end record and the central directory. The end record is searched backwards over
// the last 64 KiB + 22 bytes (the largest comment); when a ZIP64 locator sits right before it, the
// ZIP64 record's counts and offsets replace the 16- and 32-bit ones. Entry sizes and offsets that
// are saturated in the central header come from the entry's ZIP64 extra field, in the fixed order
// uncompressed size, compressed size, local header offset.

#include "archive/archive_source.h"
#include "archive/safe_path.h"
#include "archive/zip_reader.h"
#include "little_endian.h"

#include <algorithm>
#include <memory>

namespace archive {

namespace {

using detail::le16;
using detail::le32;
using detail::le64;

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint64_t end_size = 22;
constexpr std::uint64_t zip64_locator_size = 20;
constexpr std::uint64_t zip64_end_size = 56;
constexpr std::uint64_t central_size = 46;
constexpr std::uint64_t max_comment = 0xFFFF;
constexpr std::uint16_t zip64_extra_id = 0x0001;

// What the end record, or the ZIP64 one in its place, claims about the central directory. Nothing
// here is compared with the archive size or with `limit` until ZipReader::open does so.
struct Directory {
    std::uint64_t entry_count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0; // the directory must end at or before this offset
};

// Returns false so that ZipReader::open can record the code and give up in one statement; a null
// `error` drops the code.
bool fail(OpenError* error, OpenError code) {
    if (error != nullptr) {
        *error = code;
    }
    return false;
}

std::optional<std::uint64_t> find_end_record(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < end_size) {
        return std::nullopt;
    }
    std::uint64_t last = bytes.size() - end_size;
    std::uint64_t first = last > max_comment ? last - max_comment : 0;
    // Goes down from `last` to `first`, both included: the test compares before the decrement, so
    // the body sees one less. With exactly 22 bytes, `last` and `first` are 0, `pos` starts at 1
    // and the body runs once, at 0.
    for (std::uint64_t pos = last + 1; pos-- > first;) {
        const std::uint8_t* p = bytes.data() + pos;
        // The signature could also occur inside a comment, so the comment length at offset 20 must
        // fit in the bytes left too. Bytes after the comment are tolerated, since the sum may stay
        // below the size.
        if (le32(p) == end_signature && pos + end_size + le16(p + 20) <= bytes.size()) {
            return pos;
        }
    }
    return std::nullopt;
}

// `tail` holds the archive's last bytes, from `tail_start` to its end; the end record lies at
// `end_pos` in it. A ZIP64 record elsewhere is read from `source`.
OpenError read_directory_location(const ArchiveSource& source, std::span<const std::uint8_t> tail,
                                  std::uint64_t tail_start, std::uint64_t end_pos, Directory& dir) {
    const std::uint8_t* end = tail.data() + end_pos;
    std::uint16_t disk = le16(end + 4);
    std::uint16_t directory_disk = le16(end + 6);
    std::uint16_t entries_here = le16(end + 8);
    dir.entry_count = le16(end + 10);
    dir.size = le32(end + 12);
    dir.offset = le32(end + 16);
    dir.limit = tail_start + end_pos;

    // The tail reaches at least a locator's size before the earliest place of the end record, so
    // a locator in the archive is in the tail.
    if (end_pos >= zip64_locator_size && le32(end - zip64_locator_size) == zip64_locator_signature) {
        const std::uint8_t* locator = end - zip64_locator_size;
        std::uint64_t record = le64(locator + 8);
        if (le32(locator + 16) > 1) {
            return OpenError::MultiDisk;
        }
        std::uint64_t locator_pos = tail_start + end_pos - zip64_locator_size;
        // `record` can be any 64-bit value, so the room before the locator is found by
        // subtraction, after the first test has ruled out wrapping. With the locator at 1000, the
        // record may start at 944 at the latest.
        if (record > locator_pos || zip64_end_size > locator_pos - record) {
            return OpenError::BadZip64;
        }
        std::vector<std::uint8_t> scratch;
        const std::optional<std::span<const std::uint8_t>> found = source.view(record, zip64_end_size, scratch);
        if (!found) {
            return OpenError::ReadFailed;
        }
        const std::uint8_t* r = found->data();
        if (le32(r) != zip64_end_signature) {
            return OpenError::BadZip64;
        }
        if (le32(r + 16) != 0 || le32(r + 20) != 0 || le64(r + 24) != le64(r + 32)) {
            return OpenError::MultiDisk;
        }
        dir.entry_count = le64(r + 32);
        dir.size = le64(r + 40);
        dir.offset = le64(r + 48);
        // The ZIP64 record lies ahead of the end record and the directory ahead of both, so the
        // limit moves down to it.
        dir.limit = record;
        return OpenError::None;
    }
    if (disk != 0 || directory_disk != 0 || entries_here != dir.entry_count) {
        return OpenError::MultiDisk;
    }
    return OpenError::None;
}

// Applies the ZIP64 extra field of one central header to the saturated fields of `data`.
bool apply_zip64_extra(const std::uint8_t* extra, std::uint64_t length, EntryData& data, bool& need_usize,
                       bool& need_csize, bool& need_offset) {
    std::uint64_t pos = 0;
    // Each block is a two-byte id and a two-byte length, then that many bytes. Fewer than four
    // bytes left at the end are ignored, while a block claiming more than is left fails the whole
    // header.
    while (pos + 4 <= length) {
        std::uint16_t id = le16(extra + pos);
        std::uint16_t size = le16(extra + pos + 2);
        pos += 4;
        if (size > length - pos) {
            return false;
        }
        if (id == zip64_extra_id) {
            const std::uint8_t* field = extra + pos;
            std::uint64_t left = size;
            // The field holds only the values that were saturated, packed without gaps, so a value
            // not needed must take no bytes. If only the offset is saturated, the first 8 bytes
            // are the offset, and reading a size first would misplace it.
            auto take = [&](bool& needed, std::uint64_t& value) {
                if (!needed) {
                    return true;
                }
                if (left < 8) {
                    return false;
                }
                value = le64(field);
                field += 8;
                left -= 8;
                needed = false;
                return true;
            };
            return take(need_usize, data.uncompressed_size) && take(need_csize, data.compressed_size) &&
                   take(need_offset, data.local_header_offset);
        }
        pos += size;
    }
    return true;
}

// A trailing slash of either kind settles it; otherwise the high byte of `made_by` tells how to
// read `attributes`. For Unix the mode is in the upper 16 bits: 0x41ED0000 gives 040755, whose
// type bits 0040000 mean a directory. Entries of other hosts count as files.
bool is_directory_entry(const std::string& name, std::uint16_t made_by, std::uint32_t attributes) {
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
        return true;
    }
    unsigned host = made_by >> 8;
    constexpr unsigned host_dos = 0, host_unix = 3, host_ntfs = 10, host_vfat = 14;
    if (host == host_unix) {
        return ((attributes >> 16) & 0170000) == 0040000;
    }
    if (host == host_dos || host == host_ntfs || host == host_vfat) {
        return (attributes & 0x10) != 0;
    }
    return false;
}

} // namespace

bool ZipReader::open(std::span<const std::uint8_t> bytes, OpenError* error) {
    if (!open(std::make_shared<MemorySource>(bytes), error)) {
        return false;
    }
    // Set only after the inner open, which clears `bytes_` and would wipe an earlier assignment. A
    // failed open leaves it empty.
    bytes_ = bytes;
    return true;
}

// `source` must not be null. The reader is emptied first and filled from locals only at the end,
// so a failed open leaves it with no source and no entries rather than part of a directory.
bool ZipReader::open(std::shared_ptr<const ArchiveSource> source, OpenError* error) {
    bytes_ = {};
    source_.reset();
    entries_.clear();
    refused_.clear();
    if (error != nullptr) {
        *error = OpenError::None;
    }

    // The end record, a ZIP64 locator before it and the longest comment after it.
    const std::uint64_t archive_size = source->size();
    // At most 20 + 22 + 65535 = 65577 bytes; a shorter archive is taken whole, with `tail_start`
    // 0.
    const std::uint64_t tail_size = std::min(archive_size, zip64_locator_size + end_size + max_comment);
    const std::uint64_t tail_start = archive_size - tail_size;
    std::vector<std::uint8_t> tail_scratch;
    const std::optional<std::span<const std::uint8_t>> tail =
        source->view(tail_start, static_cast<std::size_t>(tail_size), tail_scratch);
    if (!tail) {
        return fail(error, OpenError::ReadFailed);
    }
    std::optional<std::uint64_t> end_pos = find_end_record(*tail);
    if (!end_pos) {
        return fail(error, OpenError::NoEndRecord);
    }
    Directory dir;
    if (OpenError code = read_directory_location(*source, *tail, tail_start, *end_pos, dir); code != OpenError::None) {
        return fail(error, code);
    }
    // The order matters: the first two tests keep `dir.offset + dir.size` from wrapping in the
    // third. The last bounds the count by the smallest possible header, so 460 bytes allow at most
    // 10 entries and a false count alone cannot inflate the `reserve` below.
    if (dir.offset > archive_size || dir.size > archive_size - dir.offset || dir.offset + dir.size > dir.limit ||
        dir.entry_count > dir.size / central_size) {
        return fail(error, OpenError::BadCentralDirectory);
    }
    std::vector<std::uint8_t> directory_scratch;
    const std::optional<std::span<const std::uint8_t>> directory =
        source->view(dir.offset, static_cast<std::size_t>(dir.size), directory_scratch);
    if (!directory) {
        return fail(error, OpenError::ReadFailed);
    }

    std::vector<ZipEntry> entries;
    std::vector<RefusedName> refused;
    entries.reserve(static_cast<std::size_t>(dir.entry_count));
    const std::uint8_t* base = directory->data();
    std::uint64_t pos = 0;
    const std::uint64_t directory_end = dir.size;
    for (std::uint64_t i = 0; i < dir.entry_count; ++i) {
        // `pos` never passes `directory_end`, because each record is checked whole before `pos`
        // moves, so the subtraction cannot wrap.
        if (directory_end - pos < central_size || le32(base + pos) != central_signature) {
            return fail(error, OpenError::BadCentralDirectory);
        }
        const std::uint8_t* h = base + pos;
        std::uint64_t name_length = le16(h + 28);
        std::uint64_t extra_length = le16(h + 30);
        std::uint64_t comment_length = le16(h + 32);
        std::uint64_t record_size = central_size + name_length + extra_length + comment_length;
        if (directory_end - pos < record_size) {
            return fail(error, OpenError::BadCentralDirectory);
        }

        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(h + central_size), name_length);
        entry.data.flags = le16(h + 8);
        entry.data.method = le16(h + 10);
        entry.data.crc32 = le32(h + 16);
        entry.data.compressed_size = le32(h + 20);
        entry.data.uncompressed_size = le32(h + 24);
        entry.data.local_header_offset = le32(h + 42);
        bool need_csize = entry.data.compressed_size == 0xFFFFFFFF;
        bool need_usize = entry.data.uncompressed_size == 0xFFFFFFFF;
        bool need_offset = entry.data.local_header_offset == 0xFFFFFFFF;
        if (!apply_zip64_extra(h + central_size + name_length, extra_length, entry.data, need_usize, need_csize,
                               need_offset)) {
            return fail(error, OpenError::BadCentralDirectory);
        }
        entry.is_directory = is_directory_entry(entry.name, le16(h + 4), le32(h + 38));
        pos += record_size;

        // A view into `entry.name`, so the check must come before either branch moves the name
        // away. Only one trailing slash is taken off.
        std::string_view checked = entry.name;
        if (entry.is_directory && !checked.empty() && (checked.back() == '/' || checked.back() == '\\')) {
            checked.remove_suffix(1);
        }
        if (is_safe_relative_path(checked)) {
            entries.push_back(std::move(entry));
        } else {
            // The second value is the number of entries accepted so far, which is the index the
            // next accepted entry takes; it tells where in the list the refused name stood.
            refused.push_back({std::move(entry.name), entries.size()});
        }
    }

    source_ = std::move(source);
    entries_ = std::move(entries);
    refused_ = std::move(refused);
    return true;
}

// Compares byte by byte; with duplicate names the first in directory order wins. The index holds
// until the next open.
std::optional<std::size_t> ZipReader::find(std::string_view name) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ZipEntry& e) { return e.name == name; });
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - entries_.begin());
}

// Folds only A to Z, so other bytes, those of UTF-8 letters included, must match exactly. The
// four-iterator std::equal also compares lengths, so a mere prefix does not match.
std::optional<std::size_t> ZipReader::find_case_insensitive(std::string_view name) const {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    auto same = [&](const ZipEntry& e) {
        return std::equal(e.name.begin(), e.name.end(), name.begin(), name.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    };
    auto it = std::find_if(entries_.begin(), entries_.end(), same);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - entries_.begin());
}

// `index` counts accepted entries only, as find returns it; `at` throws std::out_of_range for an
// index past them.
ExtractError ZipReader::extract(std::size_t index, std::span<std::uint8_t> out) const {
    return archive::extract(*source_, entries_.at(index).data, out);
}

ExtractError ZipReader::extract(std::size_t index, const WriteCallback& write) const {
    return archive::extract(*source_, entries_.at(index).data, write);
}

const char* to_string(OpenError error) {
    switch (error) {
    case OpenError::None: return "no error";
    case OpenError::NoEndRecord: return "no end of central directory record";
    case OpenError::MultiDisk: return "split archives are not supported";
    case OpenError::BadZip64: return "damaged ZIP64 end record";
    case OpenError::BadCentralDirectory: return "damaged central directory";
    case OpenError::ReadFailed: return "the archive could not be read";
    }
    return "unknown error";
}

} // namespace archive
