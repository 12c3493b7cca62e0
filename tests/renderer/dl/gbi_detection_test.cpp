// Microcode detection over planted segments: the streaming digest against one-shot XXH3, the
// longest matching row, the entry a text row and a data row share, the two failure messages with
// the data segment's diagnostics, placeholder rows, the tables built once per family with the last
// entry's flags, and family 0's table.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <string>

#include "display_list_writer.h"
#include "game_memory.h"
#include "log_capture.h"
#include "tavric/rdram.h"
#include "vexil/gbi_handlers.h"
#include "vexil/gbi_registry.h"

namespace Vexil::test {
namespace {

constexpr uint32_t TextAddress = 0x10000;
constexpr uint32_t DataAddress = 0x20000;

constexpr const char* NoMatch =
    "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";
constexpr const char* NoCommonEntry = "Unable to find a GBI that is shared between the text and data segment. Is the "
                                      "GBI database configured incorrectly?\n";

// Each test has its own game memory and registry, so planted bytes, added rows and changed tables
// do not carry over. The usual pattern is to add entries, add rows whose digests are taken from
// the planted segments, then call detect() and look at the returned table, the identified entry or
// the log.
class DetectionTest : public ::testing::Test {
protected:
    DetectionTest() {
        // Bytes of no known microcode in both segments.
        plantMicrocode(rdram, nullptr, "", GBIFamily::Unsupported, TextAddress, 0x2000, DataAddress, 0x1000, 77);
    }

    // Returns the entry's index, which is what rows list as candidates. The near clipping flag
    // stays 0 here.
    uint32_t addEntry(const std::string& name, GBIFamily family = GBIFamily::F3DEX2, uint8_t special1 = 0,
                      uint8_t point = 0) {
        return database().addEntry(GBIEntry{name, family, 0, special1, point});
    }
    // The digest is taken from memory as it is at the time of the call, so bytes in the range must
    // be written before the row is made; a later write would stop the row from matching.
    GBIHashRow row(uint32_t address, uint32_t size, std::vector<uint32_t> candidates) const {
        return GBIHashRow{size, segmentDigest(rdram, address, size), std::move(candidates)};
    }
    GBIDatabase& database() { return registry.database(); }
    GBI* detect() { return registry.detect(rdram, TextAddress, DataAddress); }
    std::string identifiedName() const {
        return registry.identifiedEntry() != nullptr ? registry.identifiedEntry()->name : "none";
    }

    TestRDRAM rdram;
    GBIRegistry registry;
};

TEST_F(DetectionTest, TheStreamingDigestEqualsOneShotXXH3AtEveryRowSize) {
    GBIMatchContext context;
    registry.startSegment(context, rdram, TextAddress);
    int32_t result = -1;
    // The sizes must ascend because one context runs through them all: going from 8 to 0x1390 adds
    // only the 0x1388 new bytes. Reading the digest must not end the stream, as the next size
    // continues it.
    for (uint32_t size : {0u, 1u, 7u, 8u, 0x1390u}) {
        SCOPED_TRACE(size);
        registry.matchHashRow(context, 0, GBIHashRow{size, std::nullopt, {}}, result);
        EXPECT_EQ(context.hashed, size);
        EXPECT_EQ(GBIRegistry::digest(context), XXH3_64bits(rdram.get() + TextAddress, size));
    }
    // A shorter row after a longer one hashes nothing more and compares the longer digest.
    const uint64_t longer = GBIRegistry::digest(context);
    // The row claims 8 bytes but carries the digest of 0x1390, and still matches; the result
    // becomes 3, the index passed in. This is why rows have to be visited from shortest to
    // longest.
    registry.matchHashRow(context, 3, GBIHashRow{8, longer, {}}, result);
    EXPECT_EQ(context.hashed, 0x1390u);
    EXPECT_EQ(result, 3);
}

TEST_F(DetectionTest, TheLongestMatchingTextRowWins) {
    const uint32_t shorter = addEntry("0x1400 entry");
    const uint32_t longer = addEntry("0x1408 entry");
    // Added longest first: the rows are kept sorted by size.
    database().addTextRow(row(TextAddress, 0x1408, {longer}));
    database().addTextRow(row(TextAddress, 0x1400, {shorter}));
    // Both text rows are digests of the same planted bytes, so both match. Listing both entries
    // here leaves the choice to the text row alone.
    database().addDataRow(row(DataAddress, 0x420, {shorter, longer}));
    EXPECT_EQ(detect(), &registry.table(GBIFamily::F3DEX2));
    EXPECT_EQ(identifiedName(), "0x1408 entry");
}

TEST_F(DetectionTest, TheLastTextCandidateThatTheDataRowListsIsIdentified) {
    const uint32_t a = addEntry("A", GBIFamily::F3DEX);
    const uint32_t b = addEntry("B", GBIFamily::L3DEX2);
    // The two lists are in opposite order to show whose order counts: B is last in the text row
    // but first in the data row, and B is identified. The differing families make the returned
    // table show the choice too.
    database().addTextRow(row(TextAddress, 0x1390, {a, b}));
    database().addDataRow(row(DataAddress, 0x420, {b, a}));
    EXPECT_EQ(detect(), &registry.table(GBIFamily::L3DEX2));
    EXPECT_EQ(identifiedName(), "B");
}

TEST_F(DetectionTest, FailuresPrintWhyAndWhatTheDataSegmentNames) {
    const uint32_t a = addEntry("A");
    const uint32_t b = addEntry("B");
    // Each name is written at the same place and ended by a newline (10). The newline matters when
    // a shorter name replaces a longer one: after "RSP" the tail of the previous name is still in
    // memory but must not be printed.
    const auto writeName = [this](const std::string& name) {
        std::vector<uint8_t> bytes(name.begin(), name.end());
        bytes.push_back(10);
        writeBytes(rdram, DataAddress + 0x100, bytes);
    };
    // The cases build on each other and their order matters, because neither rows nor bytes are
    // undone. The text row added by the first case still matches in the last one, where the added
    // data row supplies the second match.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::string expected;
    } cases[] = {
        {"a text match without a data match, no name in the data",
         [&] { database().addTextRow(row(TextAddress, 0x1390, {a})); }, NoMatch},
        {"an F3DEX2 name with its text size and data size estimates",
         [&] {
             writeName("RSP test ucode F3DEX2.NoN fifo 2.05 (planted)");
             // The expected text size is the sum of the two values plus one: 0x1000 + 0x38F + 1 =
             // 0x1390. The data size estimate is the 0x420 stored at 0x380.
             writeU32(rdram, DataAddress + 0x410, 0x1000);
             writeU16(rdram, DataAddress + 0x414, 0x38F);
             writeU16(rdram, DataAddress + 0x380, 0x420);
         },
         std::string(NoMatch) + "Detected name in data: RSP test ucode F3DEX2.NoN fifo 2.05 (planted)\n"
                                "Detected text size is 0x1390\nEstimated data size is 0x420\n"},
        {"an S2DEX name",
         [&] {
             writeName("RSP test ucode S2DEX fifo 2.05");
             // The same sum at other offsets: 0x1700 + 0x1CF + 1 = 0x18D0. No data size is
             // expected for this name, although the 0x420 from the case before is still in memory.
             writeU32(rdram, DataAddress + 0x31C, 0x1700);
             writeU16(rdram, DataAddress + 0x320, 0x1CF);
         },
         std::string(NoMatch) +
             "Detected name in data: RSP test ucode S2DEX fifo 2.05\nDetected text size is 0x18D0\n"},
        {"a short name prints only itself", [&] { writeName("RSP"); },
         std::string(NoMatch) + "Detected name in data: RSP\n"},
        {"two matches without a common entry", [&] { database().addDataRow(row(DataAddress, 0x420, {b})); },
         NoCommonEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        // A new capture for each case, so the exact comparison sees the output of one detection.
        // In the last case it also shows that the name still in the data is not printed when both
        // rows match.
        test_support::LogCapture capture("renderer");
        EXPECT_EQ(detect(), nullptr);
        EXPECT_EQ(capture.text(), c.expected);
        EXPECT_EQ(registry.identifiedEntry(), nullptr);
    }
}

TEST_F(DetectionTest, APlaceholderRowPrintsTheDigestAtItsSize) {
    // The placeholder value asks for the digest to be printed instead of naming a microcode. The
    // row has no candidates, so detection still fails and only the first logged line is of
    // interest.
    database().addTextRow(GBIHashRow{0x10, GBIHashRow::PlaceholderHash, {}});
    test_support::LogCapture capture("renderer");
    detect();
    char expected[64];
    std::snprintf(expected, sizeof(expected), "HASH: 0x%016llXULL SIZE: 0x10\n",
                  static_cast<unsigned long long>(XXH3_64bits(rdram.get() + TextAddress, 0x10)));
    // The line goes to standard output, the failure that follows to standard error.
    const std::vector<test_support::LoggedLine> lines = capture.lines();
    ASSERT_GE(lines.size(), 1u);
    // Captured lines come without their newline, so it is put back before comparing.
    EXPECT_EQ(lines[0].text + "\n", expected);
    EXPECT_EQ(lines[0].stream, platform::LogStream::StandardOutput);
}

TEST_F(DetectionTest, AFamilysTableIsBuiltOnceAndTakesTheFlagsOfTheLastEntry) {
    // The last three arguments are the flags, and the second microcode has each one reversed (1,
    // 1, 0 against 0, 0, 1), so a flag left over from the first would show. The address ranges do
    // not overlap, which keeps both digests valid.
    const PlantedMicrocode first =
        plantMicrocode(rdram, &database(), "first", GBIFamily::F3DEX2, 0x30000, 0x1390, 0x32000, 0x420, 1, 1, 1, 0);
    const PlantedMicrocode second =
        plantMicrocode(rdram, &database(), "second", GBIFamily::F3DEX2, 0x34000, 0x1390, 0x36000, 0x420, 2, 0, 0, 1);
    GBI* const table = registry.detect(rdram, first.textAddress, first.dataAddress);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->noNearClipping, 1);
    EXPECT_EQ(table->special1UpdatesMatrix, 1);
    EXPECT_EQ(table->pointLighting, 0);
    // A mark in the table that should survive the second detection, since the handlers are not
    // filled in again.
    table->handlers[0x70] = GBI::noop;
    // The same pointer comes back, so whoever kept it from the first detection now sees the second
    // entry's flags.
    EXPECT_EQ(registry.detect(rdram, second.textAddress, second.dataAddress), table);
    EXPECT_EQ(identifiedName(), "second");
    EXPECT_EQ(table->handlers[0x70], &GBI::noop) << "not built again";
    EXPECT_EQ(table->noNearClipping, 0);
    EXPECT_EQ(table->special1UpdatesMatrix, 0);
    EXPECT_EQ(table->pointLighting, 1);
}

TEST_F(DetectionTest, FamilyZeroHasOnlyTheCommonRDPCommands) {
    const PlantedMicrocode planted =
        plantMicrocode(rdram, &database(), "unsupported", GBIFamily::Unsupported, 0x30000, 0x1390, 0x32000, 0x420, 3);
    const GBI* const table = registry.detect(rdram, planted.textAddress, planted.dataAddress);
    ASSERT_EQ(table, &registry.table(GBIFamily::Unsupported));
    EXPECT_EQ(table->family, GBIFamily::Unsupported);
    EXPECT_EQ(table->resetFromTask, nullptr);
    EXPECT_TRUE(table->constants.empty());
    for (uint32_t opcode = 0; opcode < 256; opcode++) {
        // Opcode 0 and 0xE4 to 0xFF without 0xF1, 28 in total, have handlers; the rest must stay
        // null.
        const bool common = opcode == 0 || (opcode >= 0xE4 && opcode != 0xF1);
        EXPECT_EQ(table->handlers[opcode] != nullptr, common) << opcode;
    }
    // Without a set-up the image commands keep the RDP's own forms.
    EXPECT_EQ(table->handlers[0xFD], &RDPCommands::setTextureImage);
}

TEST_F(DetectionTest, ARowReachingPastGameMemoryMatchesNothing) {
    // The text row's 0x200 bytes would end 0x100 past the committed memory, while the data row's
    // 0x80 bytes fit and match. The failure therefore comes from the text row alone, whose hash of
    // 0 is a real value to compare, not an absent one.
    const uint32_t nearEnd = uint32_t(tavric::rdram::committed_size) - 0x100;
    const uint32_t entry = addEntry("near the end");
    database().addTextRow(GBIHashRow{0x200, 0, {entry}});
    database().addDataRow(GBIHashRow{0x80, segmentDigest(rdram, nearEnd, 0x80), {entry}});
    test_support::LogCapture capture("renderer");
    EXPECT_EQ(registry.detect(rdram, nearEnd, nearEnd), nullptr);
    EXPECT_EQ(capture.text(), NoMatch);
}

} // namespace
} // namespace Vexil::test
