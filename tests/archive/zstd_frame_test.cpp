// Zstandard members whose frames hold only raw and repeated-byte blocks are copied by the reader
// itself; every other frame goes to libzstd. Hand-made frames, valid and damaged, must extract
// exactly as libzstd's one-call decoding of them does (library_decode below), bytes and error.
#include <gtest/gtest.h>

#include <zstd.h>
#include <zstd_errors.h>

#include <vector>

#include "archive/zip_reader.h"
#include "zip_fixtures.h"

using archive::ExtractError;
using zip_fixtures::Bytes;

namespace {

// A frame: magic, descriptor, optional window descriptor and content size (as given), blocks.
Bytes le(std::uint64_t value, std::size_t count);

struct FrameWriter {
    Bytes bytes = le(0xFD2FB528u, 4);

    FrameWriter& header(std::uint8_t descriptor, const Bytes& fields) {
        bytes.push_back(descriptor);
        bytes.insert(bytes.end(), fields.begin(), fields.end());
        return *this;
    }
    FrameWriter& block(bool last, unsigned type, std::uint32_t size, const Bytes& content) {
        const std::uint32_t h = (last ? 1u : 0u) | type << 1 | size << 3;
        bytes.push_back(static_cast<std::uint8_t>(h));
        bytes.push_back(static_cast<std::uint8_t>(h >> 8));
        bytes.push_back(static_cast<std::uint8_t>(h >> 16));
        bytes.insert(bytes.end(), content.begin(), content.end());
        return *this;
    }
    FrameWriter& raw(bool last, const Bytes& content) {
        return block(last, 0, static_cast<std::uint32_t>(content.size()), content);
    }
    FrameWriter& tail(const Bytes& extra) {
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        return *this;
    }
};

Bytes le(std::uint64_t value, std::size_t count) {
    Bytes out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

// A window descriptor of 2^21 bytes before the content size.
Bytes with_window(const Bytes& size) {
    Bytes fields{0x58};
    fields.insert(fields.end(), size.begin(), size.end());
    return fields;
}

// The reader's decoding of a Zstandard member into a buffer of its declared size before frames of
// raw blocks were copied by the reader itself: one call of libzstd, then the CRC-32.
ExtractError library_decode(const Bytes& frame, const Bytes& declared_content, std::size_t declared_size, Bytes& out) {
    out.assign(declared_size, 0);
    const std::size_t produced = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(produced)) {
        return ZSTD_getErrorCode(produced) == ZSTD_error_dstSize_tooSmall ? ExtractError::SizeMismatch
                                                                          : ExtractError::CorruptData;
    }
    if (produced != declared_size) {
        return ExtractError::SizeMismatch;
    }
    return zip_fixtures::crc32_of(out) == zip_fixtures::crc32_of(declared_content) ? ExtractError::None
                                                                                   : ExtractError::CrcMismatch;
}

} // namespace

TEST(ZstdFrames, RawAndRepeatedBlockFramesExtractAsTheLibraryDecodesThem) {
    const Bytes a = zip_fixtures::sample_bytes(1000, 1, 1.0);
    const Bytes b = zip_fixtures::sample_bytes(128 * 1024, 2, 1.0);
    const Bytes c = zip_fixtures::sample_bytes(5, 3, 1.0);
    Bytes abc = a;
    abc.insert(abc.end(), b.begin(), b.end());
    abc.insert(abc.end(), c.begin(), c.end());
    Bytes runs(300, 0x5A);
    runs.insert(runs.end(), a.begin(), a.end());
    const std::uint64_t size_abc = abc.size();
    // Descriptor bits: content-size field (7-6), single segment (5), reserved (3), checksum (2),
    // dictionary id (1-0). 0x00 with window descriptor 0x58: a window of 2^21 bytes.
    struct Case {
        const char* name;
        Bytes frame;
        Bytes content;    // what the member's CRC-32 is taken of
        std::size_t size; // the member's declared size
    };
    const std::vector<Case> cases = {
        {"three raw blocks, four-byte content size",
         FrameWriter().header(0x80, with_window(le(size_abc, 4))).raw(false, a).raw(false, b).raw(true, c).bytes, abc,
         abc.size()},
        {"single segment, eight-byte content size",
         FrameWriter().header(0xE0, le(size_abc, 8)).raw(false, a).raw(false, b).raw(true, c).bytes, abc, abc.size()},
        {"single segment, two-byte content size", FrameWriter().header(0x60, le(1000 - 256, 2)).raw(true, a).bytes, a,
         a.size()},
        {"window descriptor, no content size", FrameWriter().header(0x00, {0x58}).raw(true, a).bytes, a, a.size()},
        {"a repeated-byte block before a raw one",
         FrameWriter().header(0x80, with_window(le(runs.size(), 4))).block(false, 1, 300, {0x5A}).raw(true, a).bytes,
         runs, runs.size()},
        {"an empty last block", FrameWriter().header(0x00, {0x58}).raw(false, a).raw(true, {}).bytes, a, a.size()},
        // The member's output has no storage: no null pointer may reach a copy, even of no bytes.
        {"an empty member of one empty repeated-byte block",
         FrameWriter().header(0x00, {0x58}).block(true, 1, 0, {0x5A}).bytes,
         {},
         0},
        {"the wrong CRC-32", FrameWriter().header(0x00, {0x58}).raw(true, a).bytes, c, a.size()},
        {"a block above the 128 KB limit",
         FrameWriter().header(0x00, {0x58}).raw(true, zip_fixtures::sample_bytes(128 * 1024 + 1, 4, 1.0)).bytes,
         zip_fixtures::sample_bytes(128 * 1024 + 1, 4, 1.0), 128 * 1024 + 1},
        {"a block above a 1 KB window", FrameWriter().header(0x00, {0x00}).raw(true, b).bytes, b, b.size()},
        {"a raw block cut short", FrameWriter().header(0x00, {0x58}).block(true, 0, 1000, c).bytes, a, a.size()},
        {"no last block", FrameWriter().header(0x00, {0x58}).raw(false, a).bytes, a, a.size()},
        {"content shorter than declared", FrameWriter().header(0x00, {0x58}).raw(true, a).bytes, a, a.size() + 1},
        {"bytes after the frame", FrameWriter().header(0x00, {0x58}).raw(true, a).tail({1, 2, 3}).bytes, a, a.size()},
        {"a reserved block type", FrameWriter().header(0x00, {0x58}).block(true, 3, 5, c).bytes, c, c.size()},
        {"the reserved descriptor bit", FrameWriter().header(0x08, {0x58}).raw(true, a).bytes, a, a.size()},
        {"a content checksum that is wrong", FrameWriter().header(0x04, {0x58}).raw(true, a).tail({0, 0, 0, 0}).bytes,
         a, a.size()},
        {"a window beyond the decoder's limit", FrameWriter().header(0x00, {0xA8}).raw(true, a).bytes, a, a.size()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes zip = zip_fixtures::make_zip({{"m.bin", k.frame, zip_fixtures::Method::Stored}});
        zip_fixtures::set_method(zip, "m.bin", archive::method_zstandard);
        zip_fixtures::set_crc(zip, "m.bin", zip_fixtures::crc32_of(k.content));
        zip_fixtures::set_uncompressed_size(zip, "m.bin", static_cast<std::uint32_t>(k.size));
        archive::ZipReader reader;
        ASSERT_TRUE(reader.open(zip));
        Bytes expected;
        const ExtractError expected_error = library_decode(k.frame, k.content, k.size, expected);
        Bytes out(k.size, 0);
        const ExtractError error = archive::extract(zip, reader.entry(0).data, out);
        EXPECT_EQ(error, expected_error) << archive::to_string(error) << " / " << archive::to_string(expected_error);
        if (expected_error == ExtractError::None) {
            EXPECT_EQ(out, expected);
        }
    }
}
