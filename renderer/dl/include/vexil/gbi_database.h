#pragma once
// The microcodes detection knows: one entry per microcode version, and hash rows that tie the
// digest of the first bytes of a microcode's text or data segment to the entries it can belong
// to. A pair of matching rows (one text, one data) identifies at most one entry.
//
// Digests are XXH3-64 with seed 0 of the segment's first `size` bytes exactly as they lie in
// game memory (words in host byte order). The database holds the structure of every known
// microcode (its rows' sizes and candidate groups) but digests only where they are known; a row
// without one never matches. Tests and tools add rows of their own.
//
// Each registry owns its database: read on the Gfx Thread during detection, changed only while
// no detection runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil/gbi.h"

namespace Vexil {

struct GBIEntry {
    std::string name; // the microcode's own identification text, or a descriptive name
    GBIFamily family = GBIFamily::Unsupported;
    uint8_t noNearClipping = 0;
    uint8_t special1UpdatesMatrix = 0;
    uint8_t pointLighting = 0;
};

struct GBIHashRow {
    // A digest of all ones only prints the digest found at the row's size.
    static constexpr uint64_t PlaceholderHash = 0xFFFFFFFFFFFFFFFFull;

    uint32_t size = 0;                // bytes from the start of the segment
    std::optional<uint64_t> hash;     // none: not known, never matches
    std::vector<uint32_t> candidates; // entry indices, in the order the row lists them
};

class GBIDatabase {
public:
    // The built-in entries and rows, each list sorted by size.
    GBIDatabase();

    // Returns the new entry's index.
    uint32_t addEntry(GBIEntry entry);
    // Rows keep their lists sorted by size; a new row goes after the rows of its size.
    void addTextRow(GBIHashRow row);
    void addDataRow(GBIHashRow row);

    const std::vector<GBIEntry>& entries() const { return entryList; }
    const std::vector<GBIHashRow>& textRows() const { return textList; }
    const std::vector<GBIHashRow>& dataRows() const { return dataList; }
    // The positions of the rows that carry a digest, in list order: the only rows whose matching
    // hashes anything.
    const std::vector<uint32_t>& textDigestRows() const { return textDigests; }
    const std::vector<uint32_t>& dataDigestRows() const { return dataDigests; }
    // Matched after the other data rows; when it matches it wins.
    const GBIHashRow& separateDataRow() const { return separateRow; }
    std::optional<uint32_t> findEntry(std::string_view name) const;

private:
    static void insertSorted(std::vector<GBIHashRow>& list, GBIHashRow row);
    static std::vector<uint32_t> digestRows(const std::vector<GBIHashRow>& list);

    std::vector<GBIEntry> entryList;
    std::vector<GBIHashRow> textList;
    std::vector<GBIHashRow> dataList;
    std::vector<uint32_t> textDigests;
    std::vector<uint32_t> dataDigests;
    GBIHashRow separateRow;
};

} // namespace Vexil
