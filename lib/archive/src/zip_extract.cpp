// Decoding one entry.
//
// Into a caller's buffer of the whole size, each member is decoded in one call: a stored one is
// copied with its CRC-32 taken in the same pass, a Deflate one is inflated by libdeflate, a
// Zstandard one copied the same way when its frame holds only raw blocks, else decoded by one call
// of libzstd, each bounded by the declared size, which the
// caller has already provided room for.
//
// Every other form (a write callback, a growing vector) streams: the decoders write through an
// Output that hands out windows of at most the bytes still expected, so a stream can never write
// past the declared size; once the declared size is reached the decoder gets one spare byte, and
// producing it means the stream is longer than declared. The CRC-32 is folded over each piece as
// it is committed. Memory there grows only with the bytes actually decoded.

#include "archive/archive_source.h"
#include "archive/zip_reader.h"
#include "crc32.h"
#include "little_endian.h"
#include "zstd_frame.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace archive {

namespace {

using detail::has_range;
using detail::le16;
using detail::le32;

constexpr std::uint64_t deflate_max_ratio = 1032;
constexpr std::uint64_t zstd_max_ratio = 32768;
constexpr std::size_t callback_window = 64 * 1024;
constexpr std::size_t vector_growth = 1024 * 1024;

class Output {
public:
    explicit Output(std::uint64_t expected) : expected_(expected) {}
    virtual ~Output() = default;

    std::uint64_t written() const { return written_; }
    bool full() const { return written_ == expected_; }
    std::uint32_t crc() const { return crc_; }

    // Room for the next decoded bytes: never more than the bytes still expected, at most `limit`.
    virtual std::span<std::uint8_t> window(std::size_t limit) = 0;
    // `count` bytes of the last window were filled.
    bool commit(const std::uint8_t* bytes, std::size_t count) {
        crc_ = detail::crc32_update(crc_, bytes, count);
        bool taken = deliver(written_, bytes, count);
        written_ += count;
        return taken;
    }

protected:
    std::uint64_t remaining() const { return expected_ - written_; }
    virtual bool deliver(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) = 0;

private:
    std::uint64_t expected_;
    std::uint64_t written_ = 0;
    std::uint32_t crc_ = 0;
};

// Grows `out` as decoded bytes arrive, within capacity reserved for the declared size, so that a
// declared size the stream never reaches costs address space only, never touched memory.
class VectorOutput final : public Output {
public:
    VectorOutput(std::vector<std::uint8_t>& out, std::uint64_t expected) : Output(expected), out_(out) {}
    std::span<std::uint8_t> window(std::size_t limit) override {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>({remaining(), limit, vector_growth}));
        out_.resize(static_cast<std::size_t>(written()) + n);
        return {out_.data() + written(), n};
    }

private:
    bool deliver(std::uint64_t, const std::uint8_t*, std::size_t) override { return true; }
    std::vector<std::uint8_t>& out_;
};

class CallbackOutput final : public Output {
public:
    CallbackOutput(const WriteCallback& write, std::uint64_t expected)
        : Output(expected), write_(write),
          buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(expected, callback_window))) {}
    std::span<std::uint8_t> window(std::size_t limit) override {
        return {buffer_.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>({remaining(), limit, buffer_.size()}))};
    }

private:
    bool deliver(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) override {
        return count == 0 || write_(offset, bytes, count) == count;
    }
    const WriteCallback& write_;
    std::vector<std::uint8_t> buffer_;
};

ExtractError finish(const Output& out, const EntryData& entry) {
    if (!out.full()) {
        return ExtractError::SizeMismatch;
    }
    return out.crc() == entry.crc32 ? ExtractError::None : ExtractError::CrcMismatch;
}

ExtractError copy_stored(std::span<const std::uint8_t> source, Output& out) {
    std::size_t pos = 0;
    while (pos < source.size()) {
        std::span<std::uint8_t> w = out.window(source.size() - pos);
        std::memcpy(w.data(), source.data() + pos, w.size());
        if (!out.commit(w.data(), w.size())) {
            return ExtractError::WriteFailed;
        }
        pos += w.size();
    }
    return ExtractError::None;
}

ExtractError inflate_raw(std::span<const std::uint8_t> source, Output& out) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        return ExtractError::OutOfMemory;
    }
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    constexpr std::size_t chunk = UINT_MAX;
    std::size_t fed = 0;
    std::uint8_t spare = 0;
    for (;;) {
        if (zs.avail_in == 0 && fed < source.size()) {
            std::size_t n = std::min(chunk, source.size() - fed);
            zs.next_in = const_cast<Bytef*>(source.data() + fed);
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        std::span<std::uint8_t> w = out.full() ? std::span<std::uint8_t>(&spare, 1) : out.window(chunk);
        zs.next_out = w.data();
        zs.avail_out = static_cast<uInt>(w.size());
        int ret = inflate(&zs, Z_NO_FLUSH);
        std::size_t produced = w.size() - zs.avail_out;
        if (produced > 0) {
            if (w.data() == &spare) {
                return ExtractError::SizeMismatch;
            }
            if (!out.commit(w.data(), produced)) {
                return ExtractError::WriteFailed;
            }
        }
        if (ret == Z_STREAM_END) {
            return ExtractError::None;
        }
        if (ret == Z_MEM_ERROR) {
            return ExtractError::OutOfMemory;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            return ExtractError::CorruptData;
        }
        if (produced == 0 && zs.avail_in == 0 && fed == source.size()) {
            return ExtractError::CorruptData; // the stream ends before its last block
        }
    }
}

struct DctxDeleter {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

// One context per thread: creating one costs more than decoding a small texture.
ZSTD_DCtx* zstd_context() {
    thread_local std::unique_ptr<ZSTD_DCtx, DctxDeleter> context(ZSTD_createDCtx());
    return context.get();
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* deflate_context() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> context(libdeflate_alloc_decompressor());
    return context.get();
}

ExtractError decompress_zstd(std::span<const std::uint8_t> source, Output& out) {
    ZSTD_DCtx* const context = zstd_context();
    if (context == nullptr) {
        return ExtractError::OutOfMemory;
    }
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    ZSTD_inBuffer in{source.data(), source.size(), 0};
    std::uint8_t spare = 0;
    std::size_t pending = 1; // non-zero while a frame is unfinished
    for (;;) {
        if (in.pos == in.size && pending == 0) {
            return ExtractError::None;
        }
        std::span<std::uint8_t> w =
            out.full() ? std::span<std::uint8_t>(&spare, 1) : out.window(std::numeric_limits<std::size_t>::max());
        ZSTD_outBuffer buffer{w.data(), w.size(), 0};
        std::size_t consumed_before = in.pos;
        pending = ZSTD_decompressStream(context, &buffer, &in);
        if (ZSTD_isError(pending)) {
            ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
            return ExtractError::CorruptData;
        }
        if (buffer.pos > 0) {
            if (w.data() == &spare) {
                return ExtractError::SizeMismatch;
            }
            if (!out.commit(w.data(), buffer.pos)) {
                return ExtractError::WriteFailed;
            }
        }
        if (buffer.pos == 0 && in.pos == consumed_before && in.pos == in.size && pending != 0) {
            return ExtractError::CorruptData; // the last frame is cut short
        }
    }
}

// Checks what the zip headers tell about `entry` and finds its data.
ExtractError locate(std::span<const std::uint8_t> archive, const EntryData& entry,
                    std::span<const std::uint8_t>& data) {
    if ((entry.flags & 1) != 0) {
        return ExtractError::Encrypted;
    }
    if (entry.method != method_stored && entry.method != method_deflate && entry.method != method_zstandard) {
        return ExtractError::UnsupportedMethod;
    }
    if (!sizes_plausible(entry)) {
        return ExtractError::ImplausibleSize;
    }
    if (!has_range(archive, entry.local_header_offset, detail::local_header_size) ||
        le32(archive.data() + entry.local_header_offset) != detail::local_header_signature) {
        return ExtractError::BadLocalHeader;
    }
    const std::uint8_t* header = archive.data() + entry.local_header_offset;
    std::uint64_t start = entry.local_header_offset + detail::local_header_size + le16(header + 26) + le16(header + 28);
    if (start > archive.size()) {
        return ExtractError::BadLocalHeader;
    }
    if (!has_range(archive, start, entry.compressed_size)) {
        return ExtractError::OutOfBounds;
    }
    data = archive.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(entry.compressed_size));
    return ExtractError::None;
}

// A Zstandard member of a single frame that declares its size must declare the entry's size:
// refused before any byte is decoded.
ExtractError check_zstd_declared_size(std::span<const std::uint8_t> data, const EntryData& entry) {
    if (entry.method != method_zstandard) {
        return ExtractError::None;
    }
    unsigned long long declared = ZSTD_getFrameContentSize(data.data(), data.size());
    std::size_t first_frame = ZSTD_findFrameCompressedSize(data.data(), data.size());
    if (!ZSTD_isError(first_frame) && first_frame == data.size() && declared != ZSTD_CONTENTSIZE_UNKNOWN &&
        declared != ZSTD_CONTENTSIZE_ERROR && declared != entry.uncompressed_size) {
        return ExtractError::SizeMismatch;
    }
    return ExtractError::None;
}

// Checks everything about `entry` that can be checked before decoding it, and finds its data.
ExtractError locate_checked(std::span<const std::uint8_t> archive, const EntryData& entry,
                            std::span<const std::uint8_t>& data) {
    if (ExtractError e = locate(archive, entry, data); e != ExtractError::None) {
        return e;
    }
    return check_zstd_declared_size(data, entry);
}

// Decodes into `out`, which has room for exactly the declared size; the CRC-32 goes to `crc`.
ExtractError decode_whole(std::span<const std::uint8_t> data, const EntryData& entry, std::uint8_t* out,
                          std::uint32_t& crc) {
    const auto size = static_cast<std::size_t>(entry.uncompressed_size);
    if (entry.method == method_stored) {
        // Plausible sizes: a stored member's data is as long as the member.
        crc = detail::crc32_copy(0, out, data.data(), size);
        return ExtractError::None;
    }
    std::size_t produced = 0;
    if (entry.method == method_deflate) {
        libdeflate_decompressor* const context = deflate_context();
        if (context == nullptr) {
            return ExtractError::OutOfMemory;
        }
        std::size_t consumed = 0;
        switch (libdeflate_deflate_decompress_ex(context, data.data(), data.size(), out, size, &consumed, &produced)) {
        case LIBDEFLATE_SUCCESS: break;
        case LIBDEFLATE_INSUFFICIENT_SPACE: return ExtractError::SizeMismatch; // longer than declared
        default: return ExtractError::CorruptData;
        }
    } else {
        // A frame of raw blocks is copied with its CRC-32 in one pass. Its own header has then
        // been read with the declared size checked, so libzstd need not look at it again.
        if (detail::copy_stored_zstd_frame(data, out, size, crc)) {
            return ExtractError::None;
        }
        if (ExtractError e = check_zstd_declared_size(data, entry); e != ExtractError::None) {
            return e;
        }
        ZSTD_DCtx* const context = zstd_context();
        if (context == nullptr) {
            return ExtractError::OutOfMemory;
        }
        produced = ZSTD_decompressDCtx(context, out, size, data.data(), data.size());
        if (ZSTD_isError(produced)) {
            return ZSTD_getErrorCode(produced) == ZSTD_error_dstSize_tooSmall ? ExtractError::SizeMismatch
                                                                              : ExtractError::CorruptData;
        }
    }
    if (produced != size) {
        return ExtractError::SizeMismatch;
    }
    crc = detail::crc32_update(0, out, size);
    return ExtractError::None;
}

ExtractError decode(std::span<const std::uint8_t> data, const EntryData& entry, Output& out) {
    ExtractError result = ExtractError::None;
    if (entry.uncompressed_size == 0 && data.empty()) {
        result = ExtractError::None; // an empty entry of any method
    } else if (entry.method == method_stored) {
        result = copy_stored(data, out);
    } else if (entry.method == method_deflate) {
        result = inflate_raw(data, out);
    } else {
        result = decompress_zstd(data, out);
    }
    return result == ExtractError::None ? finish(out, entry) : result;
}

// The checks of `locate` that need no byte of the archive.
ExtractError check_entry(const EntryData& entry) {
    if ((entry.flags & 1) != 0) {
        return ExtractError::Encrypted;
    }
    if (entry.method != method_stored && entry.method != method_deflate && entry.method != method_zstandard) {
        return ExtractError::UnsupportedMethod;
    }
    return sizes_plausible(entry) ? ExtractError::None : ExtractError::ImplausibleSize;
}

// Where a member's data starts in a source, from its local header read there.
ExtractError member_start(const ArchiveSource& source, const EntryData& entry, std::uint64_t& start,
                          std::uint8_t (&header)[detail::local_header_size]) {
    const std::uint64_t size = source.size();
    if (entry.local_header_offset > size || detail::local_header_size > size - entry.local_header_offset) {
        return ExtractError::BadLocalHeader;
    }
    if (!source.read(entry.local_header_offset, header)) {
        return ExtractError::ReadFailed;
    }
    if (le32(header) != detail::local_header_signature) {
        return ExtractError::BadLocalHeader;
    }
    start = entry.local_header_offset + detail::local_header_size + le16(header + 26) + le16(header + 28);
    if (start > size) {
        return ExtractError::BadLocalHeader;
    }
    if (entry.compressed_size > size - start) {
        return ExtractError::OutOfBounds;
    }
    return ExtractError::None;
}

// The bytes a member is decoded from: memory in place, or the member's local header and data read
// from a file into `buffer`, with `member` then the entry as it lies in that buffer (its header at
// offset 0). Every later check of the member runs on these bytes as on a mapped archive.
ExtractError fetch_member(const ArchiveSource& source, const EntryData& entry, std::vector<std::uint8_t>& buffer,
                          std::span<const std::uint8_t>& bytes, EntryData& member) {
    member = entry;
    if (std::span<const std::uint8_t> memory = source.memory(); memory.data() != nullptr || source.size() == 0) {
        bytes = memory;
        return ExtractError::None;
    }
    if (ExtractError e = check_entry(entry); e != ExtractError::None) {
        return e;
    }
    std::uint8_t header[detail::local_header_size];
    std::uint64_t start = 0;
    if (ExtractError e = member_start(source, entry, start, header); e != ExtractError::None) {
        return e;
    }
    const std::uint64_t length = start - entry.local_header_offset + entry.compressed_size;
    try {
        buffer.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return ExtractError::OutOfMemory;
    } catch (const std::length_error&) {
        return ExtractError::OutOfMemory;
    }
    std::memcpy(buffer.data(), header, sizeof(header));
    if (!source.read(entry.local_header_offset + sizeof(header),
                     std::span<std::uint8_t>(buffer).subspan(sizeof(header)))) {
        return ExtractError::ReadFailed;
    }
    bytes = buffer;
    member.local_header_offset = 0;
    return ExtractError::None;
}

ExtractError extract_to_vector_from(std::span<const std::uint8_t> archive, const EntryData& entry,
                                    std::vector<std::uint8_t>& out) {
    std::span<const std::uint8_t> data;
    if (ExtractError e = locate_checked(archive, entry, data); e != ExtractError::None) {
        return e;
    }
    ExtractError result = ExtractError::None;
    try {
        out.reserve(static_cast<std::size_t>(entry.uncompressed_size));
        VectorOutput output(out, entry.uncompressed_size);
        result = decode(data, entry, output);
    } catch (const std::bad_alloc&) {
        result = ExtractError::OutOfMemory;
    } catch (const std::length_error&) {
        result = ExtractError::OutOfMemory;
    }
    return result;
}

} // namespace

bool sizes_plausible(const EntryData& entry) {
    auto within = [&](std::uint64_t ratio) {
        return entry.compressed_size > std::numeric_limits<std::uint64_t>::max() / ratio ||
               entry.uncompressed_size <= entry.compressed_size * ratio;
    };
    switch (entry.method) {
    case method_stored: return entry.compressed_size == entry.uncompressed_size;
    case method_deflate: return within(deflate_max_ratio);
    case method_zstandard: return within(zstd_max_ratio);
    default: return true;
    }
}

ExtractError extract(std::span<const std::uint8_t> archive, const EntryData& entry, std::span<std::uint8_t> out) {
    if (out.size() < entry.uncompressed_size) {
        return ExtractError::BufferTooSmall;
    }
    std::span<const std::uint8_t> data;
    if (ExtractError e = locate(archive, entry, data); e != ExtractError::None) {
        return e;
    }
    std::uint32_t crc = 0;
    // An empty entry of any method may have no data at all.
    if (entry.uncompressed_size != 0 || !data.empty()) {
        if (ExtractError e = decode_whole(data, entry, out.data(), crc); e != ExtractError::None) {
            return e;
        }
    }
    return crc == entry.crc32 ? ExtractError::None : ExtractError::CrcMismatch;
}

ExtractError extract(std::span<const std::uint8_t> archive, const EntryData& entry, const WriteCallback& write) {
    std::span<const std::uint8_t> data;
    if (ExtractError e = locate_checked(archive, entry, data); e != ExtractError::None) {
        return e;
    }
    try {
        CallbackOutput output(write, entry.uncompressed_size);
        return decode(data, entry, output);
    } catch (const std::bad_alloc&) {
        return ExtractError::OutOfMemory;
    }
}

ExtractError extract(const ArchiveSource& source, const EntryData& entry, std::span<std::uint8_t> out) {
    if (source.memory().data() != nullptr || source.size() == 0) {
        return extract(source.memory(), entry, out);
    }
    if (out.size() < entry.uncompressed_size) {
        return ExtractError::BufferTooSmall;
    }
    if (entry.method == method_stored && check_entry(entry) == ExtractError::None) {
        // Read straight into the caller's buffer: a stored member needs no second copy.
        std::uint8_t header[detail::local_header_size];
        std::uint64_t start = 0;
        if (ExtractError e = member_start(source, entry, start, header); e != ExtractError::None) {
            return e;
        }
        const std::span<std::uint8_t> data = out.first(static_cast<std::size_t>(entry.compressed_size));
        if (!source.read(start, data)) {
            return ExtractError::ReadFailed;
        }
        return detail::crc32_update(0, data.data(), data.size()) == entry.crc32 ? ExtractError::None
                                                                                : ExtractError::CrcMismatch;
    }
    std::vector<std::uint8_t> buffer;
    std::span<const std::uint8_t> bytes;
    EntryData member;
    if (ExtractError e = fetch_member(source, entry, buffer, bytes, member); e != ExtractError::None) {
        return e;
    }
    return extract(bytes, member, out);
}

ExtractError extract(const ArchiveSource& source, const EntryData& entry, const WriteCallback& write) {
    std::vector<std::uint8_t> buffer;
    std::span<const std::uint8_t> bytes;
    EntryData member;
    if (ExtractError e = fetch_member(source, entry, buffer, bytes, member); e != ExtractError::None) {
        return e;
    }
    return extract(bytes, member, write);
}

ExtractError ZipReader::extract_to_vector(std::size_t index, std::vector<std::uint8_t>& out) const {
    out.clear();
    std::vector<std::uint8_t> buffer;
    std::span<const std::uint8_t> bytes;
    EntryData member;
    ExtractError result = fetch_member(*source_, entries_.at(index).data, buffer, bytes, member);
    if (result == ExtractError::None) {
        result = extract_to_vector_from(bytes, member, out);
    }
    if (result != ExtractError::None) {
        out = std::vector<std::uint8_t>(); // gives back the reservation too
    }
    return result;
}

const char* to_string(ExtractError error) {
    switch (error) {
    case ExtractError::None: return "no error";
    case ExtractError::UnsupportedMethod: return "unsupported compression method";
    case ExtractError::Encrypted: return "encrypted entry";
    case ExtractError::BadLocalHeader: return "damaged local header";
    case ExtractError::OutOfBounds: return "entry data runs past the archive";
    case ExtractError::ImplausibleSize: return "declared size impossible for the compressed data";
    case ExtractError::BufferTooSmall: return "buffer too small";
    case ExtractError::CorruptData: return "corrupt compressed data";
    case ExtractError::SizeMismatch: return "decoded size differs from the declared size";
    case ExtractError::CrcMismatch: return "CRC-32 mismatch";
    case ExtractError::WriteFailed: return "write failed";
    case ExtractError::OutOfMemory: return "out of memory";
    case ExtractError::ReadFailed: return "the archive could not be read";
    }
    return "unknown error";
}

} // namespace archive
