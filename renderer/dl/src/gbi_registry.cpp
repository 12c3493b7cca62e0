// Microcode detection: incremental hashing of both segments, the row matches, the entry the two
// rows share, the family's table, and the diagnostics of a failure.

#include "vexil/gbi_registry.h"

#include <xxh_x86dispatch.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/log.h"
#include "tavric/rdram.h"

namespace Vexil {

namespace {

constexpr std::string_view LogCategory = "renderer";

// What detection reads from a data segment it could not identify, beside the failure on
// standard error.
template <typename... Args>
void diagnostic(fmt::format_string<Args...> format, Args&&... args) {
    platform::log_line(platform::LogStream::StandardError, platform::LogLevel::Info, LogCategory, format,
                       std::forward<Args>(args)...);
}

} // namespace

// The state comes from XXH3_createState, which makes its own aligned allocation, so it has to go
// back through XXH3_freeState and not through delete.
void GBIRegistry::StreamDeleter::operator()(XXH3_state_s* state) const { XXH3_freeState(state); }

// One hash state serves every segment. startSegment resets it before any bytes are fed, so nothing
// carries over from one segment to the next.
GBIRegistry::GBIRegistry() : stream(XXH3_createState()) {}

GBIRegistry::~GBIRegistry() = default;

// Rewinds the shared hash state and points the context at a new segment. Two contexts cannot be in
// use at once, since both would feed the same stream.
void GBIRegistry::startSegment(GBIMatchContext& context, const uint8_t* rdram, uint32_t offset) {
    XXH3_64bits_reset(stream.get());
    context.stream = stream.get();
    context.hashed = 0;
    context.fed = 0;
    // An offset past the end of committed memory is clamped to the end. The segment pointer then
    // stays in range and available becomes 0, where a plain subtraction would wrap to a huge size.
    const uint64_t start = std::min<uint64_t>(offset, tavric::rdram::committed_size);
    context.segment = rdram + start;
    context.available = uint32_t(tavric::rdram::committed_size - start);
    context.digestTaken = false;
}

// Returns the hash of the first context.hashed bytes, feeding only what the stream has not seen.
// With fed at 0x800 and hashed raised to 0x1000, it adds the 0x800 bytes from segment + 0x800. The
// stream cannot go backwards: lowering hashed below fed would still give the hash of the longer
// prefix, so shorter sizes need startSegment first. The bound against context.available is not
// checked here and must hold before the call.
uint64_t GBIRegistry::digest(GBIMatchContext& context) {
    if (context.fed < context.hashed) {
        XXH3_64bits_update(context.stream, context.segment + context.fed, context.hashed - context.fed);
        context.fed = context.hashed;
        context.digestTaken = false;
    }
    // Taking a digest leaves the XXH3 state unchanged, so more bytes can follow it. The result is
    // kept until new bytes arrive, and rows that test the same size share one computation.
    if (!context.digestTaken) {
        context.digest = XXH3_64bits_digest(context.stream);
        context.digestTaken = true;
    }
    return context.digest;
}

// Writes result only on a match, so an earlier match survives later misses, and a later match
// replaces it.
void GBIRegistry::matchDigest(GBIMatchContext& context, int32_t index, uint64_t rowHash, int32_t& result) {
    const uint64_t current = digest(context);
    if (rowHash == current) {
        result = index;
    }
    // A placeholder row logs the digest and size of the segment being tested, in the form needed
    // to fill in a real row.
    if (rowHash == GBIHashRow::PlaceholderHash) {
        platform::log_info(LogCategory, "HASH: 0x{:016X}ULL SIZE: 0x{:X}", current, context.hashed);
    }
}

// Turns a text row and a data row into the one database entry both list. A data index equal to
// dataRows.size() stands for the separate data row, which is why that bound is tested with > while
// the text bound uses >=.
std::optional<uint32_t> GBIRegistry::identify(int32_t textIndex, int32_t dataIndex) const {
    const auto& textRows = db.textRows();
    const auto& dataRows = db.dataRows();
    if (textIndex < 0 || dataIndex < 0 || size_t(textIndex) >= textRows.size() || size_t(dataIndex) > dataRows.size()) {
        return std::nullopt;
    }
    const std::vector<uint32_t>& textCandidates = textRows[size_t(textIndex)].candidates;
    const std::vector<uint32_t>& dataCandidates =
        size_t(dataIndex) == dataRows.size() ? db.separateDataRow().candidates : dataRows[size_t(dataIndex)].candidates;
    std::optional<uint32_t> found;
    // The loop does not stop at the first hit, so the last shared candidate in text row order
    // wins: text {2, 5, 7} against data {5, 7} gives 7.
    for (uint32_t candidate : textCandidates) {
        if (std::find(dataCandidates.begin(), dataCandidates.end(), candidate) != dataCandidates.end()) {
            found = candidate;
        }
    }
    if (!found) {
        platform::log_error(LogCategory,
                            "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                            "database configured incorrectly?");
    }
    return found;
}

GBI* GBIRegistry::detect(const uint8_t* rdram, uint32_t textAddress, uint32_t dataAddress) {
    // Cleared first, so that after a failed detection identifiedEntry returns null and not the
    // previous result.
    identified.reset();
    GBIMatchContext context;
    int32_t textResult = -1;
    startSegment(context, rdram, textAddress);
    matchHashRows(context, db.textRows(), db.textDigestRows(), textResult);

    int32_t dataResult = -1;
    startSegment(context, rdram, dataAddress);
    const auto& dataRows = db.dataRows();
    matchHashRows(context, dataRows, db.dataDigestRows(), dataResult);
    // The data segment is hashed again from its start, because the ordinary rows may already have
    // fed more bytes than the separate row covers.
    startSegment(context, rdram, dataAddress);
    // The index passed is one past the last ordinary row, the value identify maps back to
    // separateDataRow.
    matchHashRow(context, int32_t(dataRows.size()), db.separateDataRow(), dataResult);

    if (textResult < 0 || dataResult < 0) {
        platform::log_error(
            LogCategory, "Unable to find a matching GBI in the current database. This game is not supported in HLE.");
        printDataDiagnostics(rdram, dataAddress);
        return nullptr;
    }
    const std::optional<uint32_t> entry = identify(textResult, dataResult);
    if (!entry) {
        return nullptr;
    }
    identified = entry;
    return &adoptEntry(db.entries()[*entry]);
}

// Builds a family's table on first use, then reuses it. A family still at Unsupported marks a
// table that has not been built.
GBI& GBIRegistry::adoptEntry(const GBIEntry& entry) {
    GBI& gbi = table(entry.family);
    if (gbi.family == GBIFamily::Unsupported) {
        gbi.family = entry.family;
        // The RDP commands go in before the family's setup, since the setups replace some of them:
        // 0xFD to 0xFF in the display-list families, 0xEF in the F3DEX2 layout and 0xE4 in the
        // S2DEX ones.
        gbi.fillRDPCommands(true);
        switch (entry.family) {
        case GBIFamily::F3D: gbi.setupF3D(); break;
        case GBIFamily::F3DGE007: gbi.setupF3DGE007(); break;
        case GBIFamily::F3DPD: gbi.setupF3DPD(); break;
        case GBIFamily::F3DWaveRace: gbi.setupF3DWaveRace(); break;
        case GBIFamily::F3DEX: gbi.setupF3DEX(); break;
        case GBIFamily::F3DEX2: gbi.setupF3DEX2(); break;
        case GBIFamily::F3DZEX2: gbi.setupF3DZEX2(); break;
        case GBIFamily::S2DEX: gbi.setupS2DEX(); break;
        case GBIFamily::S2DEX2: gbi.setupS2DEX2(); break;
        case GBIFamily::L3DEX: gbi.setupL3DEX(); break;
        case GBIFamily::L3DEX2: gbi.setupL3DEX2(); break;
        case GBIFamily::Unsupported:
        case GBIFamily::RDP: break;
        }
    }
    // These flags belong to the entry and not to the family, so they are set on every call, even
    // when the table was already built for another entry of the same family.
    gbi.noNearClipping = entry.noNearClipping;
    gbi.special1UpdatesMatrix = entry.special1UpdatesMatrix;
    gbi.pointLighting = entry.pointLighting;
    return gbi;
}

// The table for raw RDP commands, whose opcodes start at 0x00 instead of 0xC0. It is filled on the
// first call, and the family field records that.
GBI& GBIRegistry::rdpTable() {
    GBI& gbi = table(GBIFamily::RDP);
    if (gbi.family != GBIFamily::RDP) {
        gbi.family = GBIFamily::RDP;
        gbi.fillRDPCommands(false);
    }
    return gbi;
}

const GBIEntry* GBIRegistry::identifiedEntry() const { return identified ? &db.entries()[*identified] : nullptr; }

// Looks for the microcode's name in the first 2048 bytes of the data segment and logs it, with
// sizes for the version 2 names it knows. It only informs; detection has already failed when
// detect calls it.
void GBIRegistry::printDataDiagnostics(const uint8_t* rdram, uint32_t dataAddress) const {
    constexpr uint32_t SearchBytes = 2048;
    uint8_t buffer[SearchBytes];
    if (!tavric::rdram::copy_from_rdram(buffer, rdram, tavric::rdram::base_address + dataAddress, SearchBytes)) {
        return;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(buffer), SearchBytes);
    const size_t start = bytes.find("RSP");
    if (start == std::string_view::npos) {
        return;
    }
    size_t end = start;
    // The name runs from "RSP" up to the first byte of value 10 or less, which covers both a line
    // feed and a terminating zero, or to the end of the buffer.
    while (end < SearchBytes && buffer[end] > 10) {
        end++;
    }
    const std::string_view name = bytes.substr(start, end - start);
    if (name.empty()) {
        return;
    }
    diagnostic("Detected name in data: {}", name);
    if (name.size() <= 4) {
        return;
    }
    // The offsets are relative to the data segment, and a read that fails counts as 0, so a size
    // logged below may be built from missing values.
    const auto word = [&](uint32_t offset) -> uint32_t {
        return tavric::rdram::checked_read_u32(rdram, tavric::rdram::base_address + dataAddress + offset).value_or(0);
    };
    const auto half = [&](uint32_t offset) -> uint32_t {
        return tavric::rdram::checked_read_u16(rdram, tavric::rdram::base_address + dataAddress + offset).value_or(0);
    };
    const bool version2 = name.find("2.") != std::string_view::npos;
    if (version2 && name.find("F3DEX") != std::string_view::npos) {
        // The stored length is one less than the size, hence the + 1: a word of 0x1000 and a half
        // of 0x42F would be logged as 0x1430.
        diagnostic("Detected text size is 0x{:X}", word(0x410) + half(0x414) + 1);
        diagnostic("Estimated data size is 0x{:X}", half(0x380));
    }
    if (version2 && name.find("S2DEX") != std::string_view::npos) {
        diagnostic("Detected text size is 0x{:X}", word(0x31C) + half(0x320) + 1);
    }
}

} // namespace Vexil
