#pragma once
// Microcode detection and the thirteen command tables, one per GBIFamily.
//
// A game names a task's microcode only by where its text and data segments lie in game memory.
// Detection hashes the start of each segment incrementally (a longer row feeds only the bytes
// past the previous row's size), matches the digests against the database's rows (the longest
// matching row of each list wins), and takes the last entry of the text row's candidates that
// the data row also lists. The entry's family names the table, built by the first detection that
// lands on it; its three flags follow the entry identified last. When identification fails it
// prints why, with what it can read from the data segment.
//
// Gfx Thread only; no lock.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "vexil/gbi.h"
#include "vexil/gbi_database.h"

struct XXH3_state_s;

namespace Vexil {

// Where the hashing of one segment stands. Rows move `hashed` on; the bytes reach the stream, and
// a digest is taken, only when a row with a digest needs it, so rows whose digest is not known
// cost nothing and the stream is fed in few, long pieces.
struct GBIMatchContext {
    uint32_t hashed = 0;              // bytes the rows so far cover
    uint32_t fed = 0;                 // bytes given to the stream
    XXH3_state_s* stream = nullptr;   // the streaming hash, seed 0
    const uint8_t* segment = nullptr; // the segment's first byte
    uint32_t available = 0;           // bytes from the segment's start to the committed range's end
    uint64_t digest = 0;              // of the first `fed` bytes, when digestTaken
    bool digestTaken = false;
};

class GBIRegistry {
public:
    static constexpr uint32_t TableCount = 13;

    GBIRegistry();
    ~GBIRegistry();
    GBIRegistry(const GBIRegistry&) = delete;
    GBIRegistry& operator=(const GBIRegistry&) = delete;

    // The table of the microcode whose segments start at these rdram offsets, or null when it is
    // not identified (one message on standard error says why).
    GBI* detect(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress);
    // Resets the context's stream to the segment at `offset`.
    void startSegment(GBIMatchContext& context, const uint8_t* rdram, uint32_t offset);
    // The digest of the first `hashed` bytes (of nothing before the first).
    static uint64_t digest(GBIMatchContext& context);
    // Moves the hashed length up to the row's size (when it is longer) and sets `result` to
    // `index` when the row's digest matches that of the bytes up to its size. A placeholder row prints the digest at
    // its size on standard output; a row that reaches past game memory matches nothing.
    void matchHashRow(GBIMatchContext& context, int32_t index, const GBIHashRow& row, int32_t& result) {
        if (row.size > context.available) {
            return;
        }
        context.hashed = std::max(context.hashed, row.size);
        if (row.hash.has_value()) {
            matchDigest(context, index, *row.hash, result);
        }
    }
    // matchHashRow over every row of a list (sorted by size) in order, indexed from 0, with the
    // positions of its rows that carry a digest: what detection does with each list. Rows without
    // a digest only move the hashed length, and the rows within the segment are the list's start,
    // so only the digest rows are visited, and the length the others reach is the largest size
    // within the segment.
    void matchHashRows(GBIMatchContext& context, const std::vector<GBIHashRow>& rows,
                       const std::vector<uint32_t>& digestRows, int32_t& result) {
        for (uint32_t i : digestRows) {
            const GBIHashRow& row = rows[i];
            if (row.size > context.available) {
                break;
            }
            context.hashed = std::max(context.hashed, row.size);
            matchDigest(context, int32_t(i), *row.hash, result);
        }
        const auto within = std::upper_bound(rows.begin(), rows.end(), context.available,
                                             [](uint32_t size, const GBIHashRow& row) { return size < row.size; });
        if (within != rows.begin()) {
            context.hashed = std::max(context.hashed, std::prev(within)->size);
        }
    }
    // The entry two matched rows identify: the last candidate of the text row that the data row
    // also lists (`dataIndex` equal to the data-row count is the separate row). Prints the
    // failure on standard error and returns nothing when there is none.
    std::optional<uint32_t> identify(int32_t textIndex, int32_t dataIndex) const;
    // The microcode's name and size estimates, read from the data segment, on standard error.
    void printDataDiagnostics(const uint8_t* rdram, uint32_t dataAddress) const;
    // The raw RDP commands' table, built on first use.
    GBI& rdpTable();
    GBI& table(GBIFamily family) { return tables[uint32_t(family)]; }

    GBIDatabase& database() { return db; }
    const GBIDatabase& database() const { return db; }
    // The entry of the last successful detection; null before one and after a failed one.
    const GBIEntry* identifiedEntry() const;

private:
    // The digest part of matchHashRow, for a row within the segment whose size is already hashed.
    void matchDigest(GBIMatchContext& context, int32_t index, uint64_t rowHash, int32_t& result);
    // Builds the table of a family on its first use, then copies the entry's flags.
    GBI& adoptEntry(const GBIEntry& entry);

    struct StreamDeleter {
        void operator()(XXH3_state_s* stream) const;
    };

    std::array<GBI, TableCount> tables;
    GBIDatabase db;
    std::unique_ptr<XXH3_state_s, StreamDeleter> stream;
    std::optional<uint32_t> identified;
};

} // namespace Vexil
