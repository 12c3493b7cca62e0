// The built-in microcode database: its counts, row sizes and families, each entry reachable through
// exactly one text row and one data row, pairs of rows naming at most one entry, the flags, and the
// digests of the game publisher's microcodes identifying their entries.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "vexil/gbi_registry.h"

namespace Vexil::test {
namespace {

// Each test gets a fresh fixture, and with it a registry holding its own database, so the checks
// see the built-in rows and entries as a new registry provides them.
class DatabaseTest : public ::testing::Test {
protected:
    const GBIDatabase& database() const { return registry.database(); }
    // The index of the row of `rows` holding `hash`.
    static int32_t rowWithHash(const std::vector<GBIHashRow>& rows, uint64_t hash) {
        // A row's hash is optional, and an empty optional equals no value, so rows without a
        // digest are passed over. The result is -1 when nothing matches, which callers must rule
        // out before using it as an index.
        for (size_t i = 0; i < rows.size(); i++) {
            if (rows[i].hash == hash) {
                return int32_t(i);
            }
        }
        return -1;
    }

    GBIRegistry registry;
};

TEST_F(DatabaseTest, HoldsEveryEntryInExactlyOneTextRowAndOneDataRow) {
    const GBIDatabase& db = database();
    // Fatal, unlike the row counts below, because the loops index the entries from 0 to 110.
    ASSERT_EQ(db.entries().size(), 111u);
    EXPECT_EQ(db.textRows().size(), 94u);
    EXPECT_EQ(db.dataRows().size(), 105u);
    EXPECT_EQ(db.separateDataRow().size, 0x3F0u);
    ASSERT_EQ(db.separateDataRow().candidates.size(), 1u);
    EXPECT_EQ(db.entries()[db.separateDataRow().candidates[0]].name, "L3DEX2.fifo 2.06");

    // One counter per entry index. The at() calls throw on a candidate index of 111 or more, so a
    // bad row fails the test instead of writing outside the vectors.
    std::vector<int> inText(111), inData(111);
    for (const GBIHashRow& row : db.textRows()) {
        EXPECT_FALSE(row.candidates.empty());
        for (uint32_t entry : row.candidates) {
            inText.at(entry)++;
        }
    }
    for (const GBIHashRow& row : db.dataRows()) {
        for (uint32_t entry : row.candidates) {
            inData.at(entry)++;
        }
    }
    // The separate row is not part of dataRows(), so its one candidate is counted by hand;
    // otherwise that entry would end one short of the others.
    inData.at(db.separateDataRow().candidates[0])++;
    for (size_t i = 0; i < 111; i++) {
        EXPECT_EQ(inText[i], 1) << db.entries()[i].name;
        EXPECT_EQ(inData[i], 1) << db.entries()[i].name;
    }
    // So a pair of matching rows identifies at most one entry.
    for (const GBIHashRow& text : db.textRows()) {
        // Being listed once on each side does not settle this alone: a text row {1, 2} and a data
        // row {1, 2} would share two entries. Every combination of rows is therefore compared, and
        // count() would also reveal an entry repeated within a data row.
        for (const GBIHashRow& data : db.dataRows()) {
            uint32_t shared = 0;
            for (uint32_t entry : text.candidates) {
                shared += uint32_t(std::count(data.candidates.begin(), data.candidates.end(), entry));
            }
            EXPECT_LE(shared, 1u);
        }
    }
}

TEST_F(DatabaseTest, RowsHaveTheKnownSizesInAscendingOrder) {
    const std::set<uint32_t> textSizes = {0xEA0,  0xED0,  0xF68,  0xFA8,  0xFF0,  0x10B0, 0x1188, 0x1190,
                                          0x1198, 0x1230, 0x1370, 0x1378, 0x1390, 0x13A0, 0x13C0, 0x13C8,
                                          0x13D0, 0x13E0, 0x13E8, 0x13F8, 0x1400, 0x1408, 0x1410, 0x1418,
                                          0x1420, 0x1428, 0x1430, 0x14B0, 0x1630, 0x17E0, 0x18C0, 0x18D0};
    const std::set<uint32_t> dataSizes = {0x390, 0x3B0, 0x3C0, 0x3F0, 0x400, 0x410, 0x420, 0x430, 0x800, 0xFC0};
    // Collects the distinct sizes while checking that they never decrease; equal neighbours are
    // allowed, since 94 text rows share 32 sizes. The order matters to matching: the running
    // digest only grows, so a row placed after a longer one would be compared with the longer
    // digest.
    const auto sizes = [](const std::vector<GBIHashRow>& rows) {
        std::set<uint32_t> found;
        uint32_t previous = 0;
        for (const GBIHashRow& row : rows) {
            EXPECT_GE(row.size, previous);
            previous = row.size;
            found.insert(row.size);
        }
        return found;
    };
    EXPECT_EQ(sizes(database().textRows()), textSizes);
    EXPECT_EQ(sizes(database().dataRows()), dataSizes);
}

TEST_F(DatabaseTest, EntriesHaveTheirFamiliesAndFlags) {
    // Counters start at zero on first use, and a family without entries gets no key. Comparing
    // whole maps thus also catches an entry of a family that is not listed.
    std::map<GBIFamily, uint32_t> families;
    const std::set<std::string> special1 = {"F3DEX2.fifo 2.04H", "F3DEX2.NoN.fifo 2.08H"};
    const std::set<std::string> pointLighting = {"F3DEX2.fifo 2.08 (POSLIGHT)", "F3DZEX2.NoN.fifo 2.08I",
                                                 "F3DZEX2.NoN.fifo 2.08J"};
    // A set drops repeats, so reaching 111 names proves that no two entries share one.
    std::set<std::string> names;
    for (const GBIEntry& entry : database().entries()) {
        SCOPED_TRACE(entry.name);
        families[entry.family]++;
        names.insert(entry.name);
        // The near clipping flag must agree with the name: "F3DEX2.NoN.fifo 2.08H" expects 1 and
        // "F3DEX2.fifo 2.04H" expects 0. The other two flags cannot be read from a name pattern,
        // so the sets above list their entries; count() on a set gives 0 or 1, like the flag.
        EXPECT_EQ(entry.noNearClipping, entry.name.find(".NoN") != std::string::npos ? 1 : 0);
        EXPECT_EQ(entry.special1UpdatesMatrix, special1.count(entry.name));
        EXPECT_EQ(entry.pointLighting, pointLighting.count(entry.name));
    }
    EXPECT_EQ(names.size(), 111u);
    // The counts add up to the 111 entries, so moving an entry to another family changes two of
    // them.
    const std::map<GBIFamily, uint32_t> expected = {
        {GBIFamily::Unsupported, 11}, {GBIFamily::F3D, 14},   {GBIFamily::F3DGE007, 1}, {GBIFamily::F3DPD, 1},
        {GBIFamily::F3DWaveRace, 1},  {GBIFamily::F3DEX, 30}, {GBIFamily::F3DEX2, 30},  {GBIFamily::F3DZEX2, 3},
        {GBIFamily::S2DEX, 4},        {GBIFamily::S2DEX2, 8}, {GBIFamily::L3DEX, 4},    {GBIFamily::L3DEX2, 4}};
    EXPECT_EQ(families, expected);
}

TEST_F(DatabaseTest, ThePublishersDigestsIdentifyTheirMicrocodes) {
    struct Case {
        uint32_t textSize;
        uint64_t textHash;
        uint32_t dataSize;
        uint64_t dataHash;
        const char* name;
        GBIFamily family;
        uint8_t noNearClipping;
    } cases[] = {
        {0x1390, 0x07287E3B3682EFBBull, 0x420, 0xD62BDC3A200CBB35ull, "F3DEX2.NoN.fifo 2.05 (Brevant)",
         GBIFamily::F3DEX2, 1},
        {0x1190, 0x019210E4F59B27C1ull, 0x3F0, 0x772E4F4BD7F82DEFull, "L3DEX2.fifo 2.05 (Brevant)", GBIFamily::L3DEX2,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows are found by digest alone and their sizes checked afterwards, so a digest
        // stored with the wrong size is reported as a size mismatch.
        const int32_t text = rowWithHash(database().textRows(), c.textHash);
        const int32_t data = rowWithHash(database().dataRows(), c.dataHash);
        // Must stop here on -1: the cast to size_t below would turn it into a huge index.
        ASSERT_GE(text, 0);
        ASSERT_GE(data, 0);
        EXPECT_EQ(database().textRows()[size_t(text)].size, c.textSize);
        EXPECT_EQ(database().dataRows()[size_t(data)].size, c.dataSize);
        // Takes the two row indexes, not digests, and gives the index of the entry that both rows
        // list, or nothing when they share none.
        const std::optional<uint32_t> entry = registry.identify(text, data);
        ASSERT_TRUE(entry.has_value());
        const GBIEntry& found = database().entries()[*entry];
        EXPECT_EQ(found.name, c.name);
        EXPECT_EQ(found.family, c.family);
        EXPECT_EQ(found.noNearClipping, c.noNearClipping);
        EXPECT_EQ(found.special1UpdatesMatrix, 0);
        EXPECT_EQ(found.pointLighting, 0);
    }
    // No other row has a digest: those rows never match.
    uint32_t withDigest = 0;
    for (const auto* rows : {&database().textRows(), &database().dataRows()}) {
        for (const GBIHashRow& row : *rows) {
            withDigest += row.hash.has_value() ? 1 : 0;
        }
    }
    // Two cases with one text and one data digest each make 4. A new digest in the database needs
    // this number raised, and a new case above.
    EXPECT_EQ(withDigest, 4u);
    // Checked apart because the loop over the two row lists does not reach this row.
    EXPECT_FALSE(database().separateDataRow().hash.has_value());
}

} // namespace
} // namespace Vexil::test
