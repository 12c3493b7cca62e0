/*
 * Runs the zip reader over archives made by the fixtures, sound ones and ones with a single field
 * changed. A table of cases names an archive, a member and the expected result, and each case is
 * extracted into a vector, through a callback and into a caller's buffer, which all have to agree.
 * Separate tests cover lookup, refused names, archives that must not open, memory use and random
 * damage. Where reads beyond the archive matter, the bytes are first copied into a block of
 * exactly their size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <sys/resource.h>

#include "archive/zip_reader.h"
#include "zip_fixtures.h"

using archive::ExtractError;
using archive::OpenError;
using archive::ZipReader;
using zip_fixtures::Bytes;
using zip_fixtures::Member;
using zip_fixtures::Method;
using zip_fixtures::text;

namespace {

// A copy of the archive in a block of exactly its size, so that AddressSanitizer catches any
// read past its end.
class ExactBlock {
public:
    // size_ is declared ahead of data_ and so is initialised first. An empty archive gives a block
    // of length zero, which is valid to own and to view.
    explicit ExactBlock(const Bytes& bytes) : size_(bytes.size()), data_(new std::uint8_t[bytes.size()]) {
        std::copy(bytes.begin(), bytes.end(), data_.get());
    }
    // The view is good only while this object lives, so each test keeps the block in a named
    // variable beside its reader.
    std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> data_;
};

// At the default noise of 0.3 most bytes follow the pattern, so this data compresses, yet it is
// long enough to be decoded in several pieces.
const Bytes big = zip_fixtures::sample_bytes(200000, 7);
// Incompressible: its frame holds raw blocks only.
const Bytes noise = zip_fixtures::sample_bytes(50000, 9, 1.0);

// The same content under Deflate and Zstandard lets the cases compare the two. "keep.txt" is the
// witness that is read after another member has failed, so an edit aimed at a different member
// must leave it intact.
std::vector<Member> standard_members() {
    return {
        {"stored.txt", text("stored bytes"), Method::Stored},
        {"deflate.bin", big, Method::Deflate},
        {"zstd.bin", big, Method::Zstandard},
        {"raw_zstd.bin", noise, Method::Zstandard},
        {"empty.txt", {}, Method::Stored},
        {"empty_deflate.txt", {}, Method::Deflate},
        {"keep.txt", text("untouched"), Method::Deflate},
    };
}

struct ReadCase {
    const char* label;
    // Called when the test runs, so the archive is not built while the table is.
    std::function<Bytes()> make;
    const char* name;
    ExtractError expected;
    Bytes content; // checked on success
};

std::vector<ReadCase> read_cases() {
    // The archive is built once and handed out by value, so an edit changes its own copy and no
    // other case sees it.
    auto base = [] {
        static const Bytes zip = zip_fixtures::make_zip(standard_members());
        return zip;
    };
    auto edited = [base](std::function<void(Bytes&)> edit) {
        // Captures by value, because the returned function outlives both read_cases and the local
        // variables it uses.
        return [base, edit] {
            Bytes zip = base();
            edit(zip);
            return zip;
        };
    };
    return {
        {"Stored", base, "stored.txt", ExtractError::None, text("stored bytes")},
        {"Deflate", base, "deflate.bin", ExtractError::None, big},
        {"Zstandard", base, "zstd.bin", ExtractError::None, big},
        {"ZstandardRawBlocks", base, "raw_zstd.bin", ExtractError::None, noise},
        {"ZstandardRawBlocksWrongCrc",
         edited([](Bytes& z) { zip_fixtures::set_crc(z, "raw_zstd.bin", 1); }),
         "raw_zstd.bin",
         ExtractError::CrcMismatch,
         {}},
        {"ZstandardRawBlocksShorterThanDeclared",
         edited([](Bytes& z) {
             // Declares 50001 bytes where the frame yields 50000: the stream ends early and the
             // missing byte must be noticed.
             zip_fixtures::set_uncompressed_size(z, "raw_zstd.bin", static_cast<std::uint32_t>(noise.size() + 1));
         }),
         "raw_zstd.bin",
         ExtractError::SizeMismatch,
         {}},
        {"ZstandardRawBlocksLongerThanDeclared",
         edited([](Bytes& z) {
             // Declares 49999, so the frame holds one byte more than the reader has been told to
             // expect.
             zip_fixtures::set_uncompressed_size(z, "raw_zstd.bin", static_cast<std::uint32_t>(noise.size() - 1));
         }),
         "raw_zstd.bin",
         ExtractError::SizeMismatch,
         {}},
        {"EmptyEntry", base, "empty.txt", ExtractError::None, {}},
        {"EmptyDeflateEntry", base, "empty_deflate.txt", ExtractError::None, {}},
        {"Zip64",
         [] {
             // The second member is the one read, since its local header does not start at 0. A
             // reader that ignored the offset in the ZIP64 field would not find it.
             return zip_fixtures::make_zip64({{"a.bin", big}, {"b.txt", text("second")}});
         },
         "b.txt", ExtractError::None, text("second")},
        {"MethodTwelveRefused",
         edited([](Bytes& z) { zip_fixtures::set_method(z, "deflate.bin", 12); }),
         "deflate.bin",
         ExtractError::UnsupportedMethod,
         {}},
        {"DamagedLocalHeader",
         edited([](Bytes& z) { z[zip_fixtures::find_member(z, "deflate.bin").local] ^= 0xFF; }),
         "deflate.bin",
         ExtractError::BadLocalHeader,
         {}},
        {"LocalNamePastTheEnd",
         edited(
             [](Bytes& z) { zip_fixtures::put_le16(z, zip_fixtures::find_member(z, "keep.txt").local + 26, 0xFFFF); }),
         "keep.txt",
         ExtractError::BadLocalHeader,
         {}},
        {"WrongCrc",
         edited([](Bytes& z) { zip_fixtures::set_crc(z, "stored.txt", 0x12345678); }),
         "stored.txt",
         ExtractError::CrcMismatch,
         {}},
        {"WrongCrcZstandard",
         edited([](Bytes& z) { zip_fixtures::set_crc(z, "zstd.bin", 1); }),
         "zstd.bin",
         ExtractError::CrcMismatch,
         {}},
        {"StoredClaimsFourGiB",
         edited([](Bytes& z) { zip_fixtures::set_uncompressed_size(z, "stored.txt", 0xFFFFFFF0); }),
         "stored.txt",
         ExtractError::ImplausibleSize,
         {}},
        {"DeflateClaimsFourGiB",
         edited([](Bytes& z) { zip_fixtures::set_uncompressed_size(z, "keep.txt", 0xFFFFFFF0); }),
         "keep.txt",
         ExtractError::ImplausibleSize,
         {}},
        {"StoredRunsPastTheArchive",
         edited([](Bytes& z) {
             // Both sizes are raised together so that the stored member still agrees with itself,
             // which leaves running past the archive as the reason to refuse. 0x7FFFFFFF also
             // stays clear of 0xFFFFFFFF, the mark that sends a reader to a ZIP64 field.
             zip_fixtures::set_compressed_size(z, "stored.txt", 0x7FFFFFFF);
             zip_fixtures::set_uncompressed_size(z, "stored.txt", 0x7FFFFFFF);
         }),
         "stored.txt",
         ExtractError::OutOfBounds,
         {}},
        {"DeflateShorterThanDeclared",
         edited([](Bytes& z) {
             // One byte more than Deflate yields, 200001 against 200000. The stream itself is
             // sound, so the expected error is a wrong size and not corrupt data.
             zip_fixtures::set_uncompressed_size(z, "deflate.bin", static_cast<std::uint32_t>(big.size() + 1));
         }),
         "deflate.bin",
         ExtractError::SizeMismatch,
         {}},
        {"DeflateLongerThanDeclared",
         edited([](Bytes& z) {
             // One byte fewer than the stream holds. Success after 199999 bytes would hide the
             // surplus.
             zip_fixtures::set_uncompressed_size(z, "deflate.bin", static_cast<std::uint32_t>(big.size() - 1));
         }),
         "deflate.bin",
         ExtractError::SizeMismatch,
         {}},
        {"ZstandardShorterThanDeclared",
         edited([](Bytes& z) {
             zip_fixtures::set_uncompressed_size(z, "zstd.bin", static_cast<std::uint32_t>(big.size() + 1));
         }),
         "zstd.bin",
         ExtractError::SizeMismatch,
         {}},
        {"DeflateCutShort",
         edited([](Bytes& z) {
             // Offset 20 of the central header is the compressed size. Halving it hides the end of
             // the stream from the decoder while the bytes remain in the archive.
             auto size = zip_fixtures::get_le32(z, zip_fixtures::find_member(z, "deflate.bin").central + 20);
             zip_fixtures::set_compressed_size(z, "deflate.bin", size / 2);
         }),
         "deflate.bin",
         ExtractError::CorruptData,
         {}},
        {"ZstandardCutShort",
         edited([](Bytes& z) {
             // Cutting a single byte is enough to leave the frame unfinished. That counts as
             // corrupt data, in contrast to the cases where a complete frame disagrees with the
             // declared size.
             auto size = zip_fixtures::get_le32(z, zip_fixtures::find_member(z, "zstd.bin").central + 20);
             zip_fixtures::set_compressed_size(z, "zstd.bin", size - 1);
         }),
         "zstd.bin",
         ExtractError::CorruptData,
         {}},
        {"Encrypted",
         edited([](Bytes& z) {
             // Bit 0 of the flags at offset 8 marks encryption. Only the central header is
             // changed, so that flag alone must be enough to refuse the member.
             auto h = zip_fixtures::find_member(z, "stored.txt");
             zip_fixtures::put_le16(z, h.central + 8, 1);
         }),
         "stored.txt",
         ExtractError::Encrypted,
         {}},
    };
}

// GoogleTest finds this by argument lookup and prints the label in place of a dump of the object's
// bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class ZipReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ZipReadTable, ExtractsOrRefuses) {
    const ReadCase& c = GetParam();
    // Declared before the reader, so it is destroyed after it and the reader's view of the archive
    // stays valid.
    ExactBlock block(c.make());
    ZipReader reader;
    OpenError open_error = OpenError::None;
    // The edits in the table leave the directory readable, so opening has to succeed and the error
    // has to come from the extraction.
    ASSERT_TRUE(reader.open(block.span(), &open_error)) << archive::to_string(open_error);
    std::optional<std::size_t> index = reader.find(c.name);
    ASSERT_TRUE(index.has_value());

    // Starts with three stray bytes, which shows that success replaces the old content and that
    // failure clears it.
    std::vector<std::uint8_t> out{1, 2, 3};
    ExtractError result = reader.extract_to_vector(*index, out);
    EXPECT_EQ(result, c.expected) << archive::to_string(result);
    if (c.expected == ExtractError::None) {
        EXPECT_EQ(out, c.content);
    } else {
        EXPECT_TRUE(out.empty());
    }

    // The streaming form agrees and hands over consecutive pieces.
    Bytes streamed;
    ExtractError streamed_result =
        reader.extract(*index, [&](std::uint64_t offset, const std::uint8_t* p, std::size_t n) {
            // The offset must equal the number of bytes received so far, so a gap, an overlap or a
            // piece out of order fails here.
            EXPECT_EQ(offset, streamed.size());
            streamed.insert(streamed.end(), p, p + n);
            // Returning n tells the reader that the whole piece was taken.
            return n;
        });
    // After a failure only the result is compared, since some pieces may have been handed over
    // before the error was found.
    EXPECT_EQ(streamed_result, c.expected) << archive::to_string(streamed_result);
    if (c.expected == ExtractError::None) {
        EXPECT_EQ(streamed, c.content);
    }

    // A damaged member never spoils the others.
    if (std::optional<std::size_t> keep = reader.find("keep.txt"); keep && std::string(c.name) != "keep.txt") {
        // Uses the same reader and vector as the failed extraction, so state left behind by it
        // would show. Cases about "keep.txt" itself are left out, as there it may be the damaged
        // one.
        EXPECT_EQ(reader.extract_to_vector(*keep, out), ExtractError::None);
        EXPECT_EQ(out, text("untouched"));
    }
}

// Decoding a member whole into a caller's buffer of its declared size (the packs' path) agrees
// with the streaming forms and never writes past the declared size.
TEST_P(ZipReadTable, IntoABufferOfTheDeclaredSizeAgrees) {
    const ReadCase& c = GetParam();
    ExactBlock block(c.make());
    ZipReader reader;
    ASSERT_TRUE(reader.open(block.span()));
    std::optional<std::size_t> index = reader.find(c.name);
    ASSERT_TRUE(index.has_value());
    // This is the directory's figure, which several cases have changed, and not the length of the
    // real content.
    const std::uint64_t declared = reader.entry(*index).data.uncompressed_size;
    // Above 1 MiB the case is skipped. This concerns the members that claim 0xFFFFFFF0 or
    // 0x7FFFFFFF bytes; the other cases declare about 200000 at most.
    if (declared > (1u << 20)) {
        GTEST_SKIP() << "the declared size is too large to give room for";
    }
    // One byte more than declared serves as a guard. In the case of Deflate data longer than
    // declared, 199999 bytes are announced and 200000 decoded, so a decoder that did not stop
    // would overwrite index 199999, the guard.
    Bytes out(static_cast<std::size_t>(declared) + 1, 0xEE);
    ExtractError result = reader.extract(*index, std::span<std::uint8_t>(out));
    EXPECT_EQ(result, c.expected) << archive::to_string(result);
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the declared size";
    if (c.expected == ExtractError::None) {
        // Removes the guard byte so that the rest can be compared with the content directly.
        out.pop_back();
        EXPECT_EQ(out, c.content);
    }
}

// The labels become test names, so each has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Members, ZipReadTable, ::testing::ValuesIn(read_cases()),
                         [](const ::testing::TestParamInfo<ReadCase>& test) { return std::string(test.param.label); });

TEST(ZipReader, ListsEntriesWithTheirFacts) {
    Bytes zip = zip_fixtures::make_zip({{"a.txt", text("alpha")}, {"dir/b.bin", big, Method::Deflate}});
    ExactBlock block(zip);
    ZipReader reader;
    ASSERT_TRUE(reader.open(block.span()));
    ASSERT_EQ(reader.entry_count(), 2u);
    const archive::ZipEntry& a = reader.entry(0);
    EXPECT_EQ(a.name, "a.txt");
    EXPECT_EQ(a.data.method, archive::method_stored);
    EXPECT_EQ(a.data.uncompressed_size, 5u);
    EXPECT_EQ(a.data.crc32, zip_fixtures::crc32_of(text("alpha")));
    // The fixture finds this offset by its own walk of the directory, independently of the reader.
    EXPECT_EQ(a.data.local_header_offset, zip_fixtures::find_member(zip, "a.txt").local);
    const archive::ZipEntry& b = reader.entry(1);
    EXPECT_EQ(b.name, "dir/b.bin");
    EXPECT_EQ(b.data.method, archive::method_deflate);
    // Shows that the data really was deflated, and that the two sizes were not swapped when read.
    EXPECT_LT(b.data.compressed_size, b.data.uncompressed_size);
}

TEST(ZipReader, LooksUpExactlyOrWithoutCase) {
    Bytes zip = zip_fixtures::make_zip({{"MOD.JSON", text("{}")}, {"Vexil.Json", text("[]")}});
    ZipReader reader;
    ASSERT_TRUE(reader.open(zip));
    // The exact lookup must miss when only the case differs; the lookup without case finds the
    // same entry below.
    EXPECT_FALSE(reader.find("mod.json"));
    EXPECT_EQ(reader.find("MOD.JSON"), 0u);
    EXPECT_EQ(reader.find_case_insensitive("mod.json"), 0u);
    EXPECT_EQ(reader.find_case_insensitive("VEXIL.JSON"), 1u);
    // One character short of a stored name: a match on the beginning alone would be wrong.
    EXPECT_FALSE(reader.find_case_insensitive("vexil.jso"));
}

TEST(ZipReader, DuplicateNamesFindTheFirstInDirectoryOrder) {
    Bytes zip = zip_fixtures::make_zip({{"a.txt", text("first")}, {"b.txt", text("second")}});
    // Both names have five characters, as rename requires. It is applied after building, when the
    // two entries already have their own data.
    zip_fixtures::rename(zip, "b.txt", "a.txt");
    ZipReader reader;
    ASSERT_TRUE(reader.open(zip));
    ASSERT_EQ(reader.entry_count(), 2u);
    std::vector<std::uint8_t> out;
    // The content tells which entry was found, as both now carry the same name.
    ASSERT_EQ(reader.extract_to_vector(*reader.find("a.txt"), out), ExtractError::None);
    EXPECT_EQ(out, text("first"));
}

TEST(ZipReader, NamesThatLeaveTheFolderAreNotListed) {
    // The refused names climb out with "..", start at a root or name a drive, with either kind of
    // slash. "fine/..name.txt" is kept because its component only begins with dots.
    Bytes zip = zip_fixtures::make_zip({
        {"../evil.txt", text("x")},
        {"/root.txt", text("x")},
        {"C:/drive.txt", text("x")},
        {"a/../../up.txt", text("x")},
        {"..\\back.txt", text("x")},
        {"fine/..name.txt", text("ok")},
        {"sub/", {}},
        {"sub/../../late.txt", text("x")},
    });
    ZipReader reader;
    ASSERT_TRUE(reader.open(zip));
    std::vector<std::string> names;
    for (const archive::ZipEntry& e : reader.entries()) {
        names.push_back(e.name);
    }
    // Refused entries take no index, so "sub/" is entry 1 although it is the seventh in the
    // archive.
    EXPECT_EQ(names, (std::vector<std::string>{"fine/..name.txt", "sub/"}));
    EXPECT_TRUE(reader.entry(1).is_directory);
    EXPECT_FALSE(reader.entry(0).is_directory);
    // The refused names stay known, each with its place among the listed entries.
    std::vector<std::string> refused;
    for (const archive::RefusedName& r : reader.refused_names()) {
        // Joins name and place as name@count. The first five refused names come before any listed
        // entry and get 0; the last one follows "fine/..name.txt" and "sub/" and gets 2.
        refused.push_back(r.name + "@" + std::to_string(r.listed_before));
    }
    EXPECT_EQ(refused, (std::vector<std::string>{"../evil.txt@0", "/root.txt@0", "C:/drive.txt@0", "a/../../up.txt@0",
                                                 "..\\back.txt@0", "sub/../../late.txt@2"}));
}

TEST(ZipReader, RefusesArchivesWithoutAUsableDirectory) {
    Bytes zip = zip_fixtures::make_zip(standard_members());
    ZipReader reader;
    OpenError error = OpenError::None;

    // One byte less than the smallest end record, which is 22 bytes.
    EXPECT_FALSE(reader.open(Bytes(21, 0), &error));
    EXPECT_EQ(error, OpenError::NoEndRecord);

    Bytes bad_offset = zip;
    // The fixture writes no archive comment, so the end record is the last 22 bytes.
    std::size_t end = bad_offset.size() - 22;
    // Offset 16 of the end record says where the directory starts. Set to the archive's length, it
    // points just past the last byte.
    zip_fixtures::put_le32(bad_offset, end + 16, static_cast<std::uint32_t>(bad_offset.size()));
    EXPECT_FALSE(reader.open(bad_offset, &error));
    EXPECT_EQ(error, OpenError::BadCentralDirectory);

    Bytes many_entries = zip;
    // The count for this disk and the total are changed alike, so that they still agree. 0xFFFF
    // may also announce ZIP64, but this archive has no locator to follow, and the directory holds
    // far fewer entries.
    zip_fixtures::put_le16(many_entries, end + 8, 0xFFFF);
    zip_fixtures::put_le16(many_entries, end + 10, 0xFFFF);
    EXPECT_FALSE(reader.open(many_entries, &error));
    EXPECT_EQ(error, OpenError::BadCentralDirectory);

    Bytes zip64 = zip_fixtures::make_zip64({{"a.txt", text("a")}});
    Bytes broken64 = zip64;
    // From the end, 22 bytes of end record and 20 of locator lead to the locator's start, and its
    // offset field begins 8 bytes in. Flipping 0x40 in the low byte moves the target by 64 bytes,
    // away from the record.
    broken64[broken64.size() - 22 - 20 + 8] ^= 0x40; // the locator's record offset
    EXPECT_FALSE(reader.open(broken64, &error));
    EXPECT_EQ(error, OpenError::BadZip64);
    // None of the attempts on this reader succeeded, so it must not list any entry.
    EXPECT_EQ(reader.entry_count(), 0u);
}

TEST(ZipReader, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
    Bytes zip = zip_fixtures::make_zip(
        {{"a.txt", text("alpha")}, {"b.bin", zip_fixtures::sample_bytes(300, 1), Method::Deflate}});
    // Runs from the empty archive up to one byte short of the whole. Each cut takes away at least
    // the last byte of the end record, so not one of them may open.
    for (std::size_t size = 0; size < zip.size(); ++size) {
        ExactBlock block(Bytes(zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(size)));
        ZipReader reader;
        EXPECT_FALSE(reader.open(block.span())) << "kept " << size << " bytes";
    }
}

TEST(ZipReader, BufferTooSmallWritesNothing) {
    Bytes zip = zip_fixtures::make_zip({{"a.txt", text("alpha")}});
    ZipReader reader;
    ASSERT_TRUE(reader.open(zip));
    // Four bytes for a member of five. The filler shows that the size is checked before the first
    // byte is written.
    Bytes out(4, 0xEE);
    EXPECT_EQ(reader.extract(0, std::span<std::uint8_t>(out)), ExtractError::BufferTooSmall);
    EXPECT_EQ(out, Bytes(4, 0xEE));
    Bytes roomy(8, 0xEE);
    EXPECT_EQ(reader.extract(0, std::span<std::uint8_t>(roomy)), ExtractError::None);
    // A larger buffer is allowed: the five bytes go to the front and the three behind them keep
    // their filler.
    EXPECT_EQ(roomy, (Bytes{'a', 'l', 'p', 'h', 'a', 0xEE, 0xEE, 0xEE}));
}

TEST(ZipReader, AWriteCallbackThatStopsFailsTheExtraction) {
    Bytes zip = zip_fixtures::make_zip({{"big.bin", big, Method::Zstandard}});
    ZipReader reader;
    ASSERT_TRUE(reader.open(zip));
    std::size_t calls = 0;
    ExtractError result =
        reader.extract(0, [&](std::uint64_t, const std::uint8_t*, std::size_t n) { return ++calls == 2 ? n - 1 : n; });
    EXPECT_EQ(result, ExtractError::WriteFailed);
    // Exactly two calls means that no further piece was offered after the short one.
    EXPECT_EQ(calls, 2u);
}

// Damage to the ZIP64 fields is refused when the archive is opened, reading nothing outside it.
TEST(ZipReader, DamagedZip64FieldsAreRefused) {
    const Bytes zip64 = zip_fixtures::make_zip64({{"a.txt", text("alpha")}});
    const std::uint8_t central_signature[] = {'P', 'K', 1, 2};
    // The first match is the central header, because the local header has another signature and
    // "alpha" does not contain these bytes.
    const std::size_t central = static_cast<std::size_t>(
        std::search(zip64.begin(), zip64.end(), std::begin(central_signature), std::end(central_signature)) -
        zip64.begin());
    // The extra area: a foreign 4-byte field, then the ZIP64 field with its three values.
    const std::size_t foreign = central + 46 + 5;
    // Steps over the foreign field, 4 bytes of id and length and 4 of data.
    const std::size_t zip64_field = foreign + 8;
    // Counted back from the end: 22 bytes of end record, 20 of locator and 56 of ZIP64 record.
    const std::size_t record = zip64.size() - 22 - 20 - 56;
    using zip_fixtures::put_le16;
    using zip_fixtures::put_le32;
    struct Case {
        const char* label;
        std::function<void(Bytes&)> edit;
        OpenError expected;
    };
    // In an extra field the length stands at 2, after the id. With 16 only the two sizes fit,
    // although the offset is saturated as well and has to come from there; with 32 the field
    // claims 8 bytes more than its 24. In the record, 16 holds the disk number, 24 the entries on
    // this disk and 32 the total.
    const Case cases[] = {
        {"ZIP64 field too short for the offset", [&](Bytes& z) { put_le16(z, zip64_field + 2, 16); },
         OpenError::BadCentralDirectory},
        {"ZIP64 field runs past the extra area", [&](Bytes& z) { put_le16(z, zip64_field + 2, 32); },
         OpenError::BadCentralDirectory},
        {"foreign field runs past the extra area", [&](Bytes& z) { put_le16(z, foreign + 2, 0xFFFF); },
         OpenError::BadCentralDirectory},
        {"record on another disk", [&](Bytes& z) { put_le32(z, record + 16, 1); }, OpenError::MultiDisk},
        {"entries here differ from the total", [&](Bytes& z) { put_le32(z, record + 24, 2); }, OpenError::MultiDisk},
        {"more entries than the directory holds",
         [&](Bytes& z) {
             // Both counts become 1000, since changing one alone would be refused as a multi-disk
             // archive before the count is held against the directory.
             put_le32(z, record + 24, 1000);
             put_le32(z, record + 32, 1000);
         },
         OpenError::BadCentralDirectory},
    };
    for (const Case& c : cases) {
        Bytes damaged = zip64;
        c.edit(damaged);
        ExactBlock block(damaged);
        ZipReader reader;
        OpenError error = OpenError::None;
        EXPECT_FALSE(reader.open(block.span(), &error)) << c.label;
        EXPECT_EQ(error, c.expected) << c.label << ": " << archive::to_string(error);
    }
    ZipReader reader;
    // The undamaged archive opens and extracts, so the refusals above come from the edits and not
    // from the fixture.
    ASSERT_TRUE(reader.open(zip64));
    std::vector<std::uint8_t> out;
    EXPECT_EQ(reader.extract_to_vector(0, out), ExtractError::None);
    EXPECT_EQ(out, text("alpha"));
}

// A declared size that the stream never reaches costs no memory beyond what the stream yields:
// 40 KB of Zstandard data may declare 1 GiB, but the failed extraction must not touch 1 GiB.
TEST(ZipReader, AnUnreachedDeclaredSizeTouchesNoMemory) {
    // Random input hardly shrinks, so each frame stays at about 20000 bytes, and the two together
    // are the 40 KB.
    Bytes frames = zip_fixtures::zstd_compress(zip_fixtures::sample_bytes(20000, 5, 1.0));
    Bytes second = zip_fixtures::zstd_compress(zip_fixtures::sample_bytes(20000, 6, 1.0));
    // Two frames, so the check of a single frame's own declared size does not apply.
    frames.insert(frames.end(), second.begin(), second.end());
    // Added as stored, so the fixture neither compresses the frames again nor corrects the sizes;
    // method and size are then set by hand.
    Bytes zip = zip_fixtures::make_zip({{"claim.bin", frames, Method::Stored}});
    zip_fixtures::set_method(zip, "claim.bin", archive::method_zstandard);
    zip_fixtures::set_uncompressed_size(zip, "claim.bin", 1u << 30);
    ZipReader reader;
    ASSERT_TRUE(reader.open(zip));
    // The claim has to pass the plausibility check. Otherwise the extraction would be refused
    // before it decodes anything, and the memory limit below would prove nothing.
    ASSERT_TRUE(archive::sizes_plausible(reader.entry(0).data));

    auto peak_kib = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // Linux gives this in KiB. It is the highest use of the whole process so far and never
        // falls, so the difference shows only growth beyond the earlier peak.
        return usage.ru_maxrss;
    };
    const long before = peak_kib();
    std::vector<std::uint8_t> out;
    EXPECT_EQ(reader.extract_to_vector(0, out), ExtractError::SizeMismatch);
    EXPECT_TRUE(out.empty());
    // The limit is 256 MiB, a quarter of the declared size: wide enough for the decoder's own
    // needs, yet far below what filling 1 GiB would add.
    EXPECT_LT(peak_kib() - before, 256L * 1024) << "KiB of peak memory added";
}

// Random damage anywhere in an archive: reading never leaves the archive, and whatever
// extracts successfully is exactly the original content.
TEST(ZipReader, RandomDamageNeverYieldsWrongBytes) {
    std::vector<Member> members = {
        {"s.txt", zip_fixtures::sample_bytes(700, 2), Method::Stored},
        {"d.bin", zip_fixtures::sample_bytes(3000, 3), Method::Deflate},
        {"z.bin", zip_fixtures::sample_bytes(3000, 4), Method::Zstandard},
    };
    Bytes zip = zip_fixtures::make_zip(members);
    // A fixed seed makes all 1500 rounds repeatable, so a round number in a failure message leads
    // back to the same damage.
    std::mt19937 random(1234);
    for (int round = 0; round < 1500; ++round) {
        Bytes damaged = zip;
        int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            // The mask runs from 1 to 255 and is never 0, so each flip changes its byte, though
            // two flips on the same byte may cancel out.
            damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        ExactBlock block(damaged);
        ZipReader reader;
        // Refusing a damaged archive is a correct outcome; only those that still open are read
        // further.
        if (!reader.open(block.span())) {
            continue;
        }
        for (std::size_t i = 0; i < reader.entry_count(); ++i) {
            // Damage may have changed a name, so members are matched by name and not by position.
            // An entry with an unknown name is still extracted, to exercise the bounds, but there
            // is no content to compare it with.
            auto original = std::find_if(members.begin(), members.end(),
                                         [&](const Member& m) { return m.name == reader.entry(i).name; });
            std::vector<std::uint8_t> out;
            if (reader.extract_to_vector(i, out) == ExtractError::None && original != members.end()) {
                // An error is acceptable for any entry here; success with different bytes is what
                // this test rules out.
                EXPECT_EQ(out, original->data) << "round " << round << " entry " << reader.entry(i).name;
            }
        }
    }
}

} // namespace
