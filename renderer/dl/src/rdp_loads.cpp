// TMEM loads in two phases. At command time a load updates its tile's size, becomes a load
// operation of the workload and does the framebuffer bookkeeping: a load that reads what the
// current framebuffer pair drew closes the pair, the TMEM words it overwrites stop belonging to
// earlier tile copies, and a load from a known framebuffer asks for a tile copy of it. No TMEM
// byte is written then. At the full sync the operations are replayed in order into the TMEM model
// exactly as the console lays the bytes out: odd rows have their two 32-bit halves exchanged, a
// 32-bit RGBA tile keeps red and green in the low half and blue and alpha in the high half, a 16-bit
// YUV tile its U and V bytes in the low half and its Y bytes in the high half (each 8-byte word
// U0 Y0 V0 Y1 U1 Y2 V1 Y3 becomes U0 V0 U1 V1 low and Y0 Y1 Y2 Y3 high), and addresses wrap at 4096
// (2048 within a half).
//
// A load's source comes from the display list: the replay reads nothing when it reaches outside
// the committed range. TMEM addresses are always masked, so no coordinate writes outside the model.

#include <immintrin.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "tavric/rdram.h"
#include "vexil/rdp.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"
#include "vexil/user_configuration.h"

namespace Vexil {

namespace {

constexpr uint32_t TMEMMask = 0xFFF;
constexpr uint32_t HalfMask = 0x7FF;
constexpr uint32_t HighHalf = 0x800;
constexpr uint32_t MaxTileCopyWords = 512;

// Where a load reads and writes. Byte counts are 64-bit so no coordinate overflows them.
struct LoadGeometry {
    bool split = false; // four bytes of each word in each half: 32-bit RGBA or 16-bit YUV
    bool yuv = false;
    uint32_t tmemMask = 511; // in words: the whole TMEM, or one half for RGBA32
    uint64_t rowBytes = 0;   // of the texture image
    uint64_t start = 0;      // rdram offset of the first byte read
    uint64_t end = 0;        // one past the last byte read
    uint64_t lineBytes = 0;  // TMEM bytes from one row to the next
    uint32_t rows = 0;
    uint32_t units = 0;     // words per row (tile, block) or entries per row (palette)
    uint64_t tmemWords = 0; // TMEM words written, before wrapping
    uint32_t lineTexels = 0;
};

bool isRGBA32(const TileDescriptor& tile) { return tile.fmt == 0 && tile.siz == 3; }
bool isYUV16(const TileDescriptor& tile) { return tile.fmt == 1 && tile.siz == 2; }

// Texels per 8-byte TMEM word of a pixel size, as a shift: 16 (4-bit) down to 2 (32-bit).
uint32_t texelShift(uint8_t siz) { return 4 - std::min<uint32_t>(siz, 3); }

uint32_t span(uint32_t low, uint32_t high) { return high >= low ? high - low + 1 : 0; }

void setImageStart(LoadGeometry& g, const ImageDescriptor& image, uint32_t uls, uint32_t ult) {
    const uint32_t siz = std::min<uint32_t>(image.siz, 3);
    g.rowBytes = (uint64_t(image.width) << siz) >> 1;
    g.start = uint64_t(image.address) + ((uint64_t(uls) << siz) >> 1) + g.rowBytes * ult;
}

LoadGeometry tileGeometry(const TileDescriptor& tile, const ImageDescriptor& image) {
    LoadGeometry g;
    g.yuv = isYUV16(tile);
    g.split = isRGBA32(tile) || g.yuv;
    g.tmemMask = g.split ? 255 : 511;
    const uint32_t uls = tile.uls >> 2;
    const uint32_t ult = tile.ult >> 2;
    const uint32_t lrs = tile.lrs >> 2;
    const uint32_t lrt = tile.lrt >> 2;
    setImageStart(g, image, uls, ult);
    g.units = lrs >= uls ? ((lrs - uls) >> texelShift(tile.siz)) + 1 : 0;
    g.rows = span(ult, lrt);
    g.lineBytes = uint64_t(tile.line) * 8;
    const uint64_t rowsBefore = g.rows > 0 ? g.rows - 1 : 0;
    g.end = g.start + g.rowBytes * rowsBefore + uint64_t(g.units) * 8;
    g.tmemWords = (g.lineBytes * rowsBefore + uint64_t(g.units) * (g.split ? 4 : 8)) >> 3;
    g.lineTexels = uint32_t(tile.line) << ((g.split ? 5 : 4) - std::min<uint32_t>(tile.siz, 3));
    return g;
}

[[gnu::always_inline]] inline LoadGeometry blockGeometry(const TileDescriptor& tile, const ImageDescriptor& image) {
    LoadGeometry g;
    g.yuv = isYUV16(tile);
    g.split = isRGBA32(tile) || g.yuv;
    g.tmemMask = g.split ? 255 : 511;
    setImageStart(g, image, tile.uls, tile.ult);
    g.units = tile.lrs >= tile.uls ? ((uint32_t(tile.lrs) - tile.uls) >> texelShift(tile.siz)) + 1 : 0;
    g.rows = 1;
    g.lineBytes = uint64_t(tile.line) * 8;
    g.end = g.start + uint64_t(g.units) * 8;
    g.tmemWords = (uint64_t(g.units) * (g.split ? 4 : 8)) >> 3;
    return g;
}

// A palette load reads two bytes per entry and writes eight TMEM bytes per entry (four in each
// half for RGBA32): the ranges of its bookkeeping are those.
LoadGeometry tlutGeometry(const TileDescriptor& tile, const ImageDescriptor& image) {
    LoadGeometry g;
    g.split = isRGBA32(tile);
    g.tmemMask = g.split ? 255 : 511;
    const uint32_t uls = tile.uls >> 2;
    const uint32_t ult = tile.ult >> 2;
    setImageStart(g, image, uls, ult);
    g.units = span(uls, uint32_t(tile.lrs >> 2));
    g.rows = span(ult, uint32_t(tile.lrt >> 2));
    g.lineBytes = uint64_t(tile.line) * 32;
    const uint64_t rowsBefore = g.rows > 0 ? g.rows - 1 : 0;
    g.end = g.start + g.rowBytes * rowsBefore + uint64_t(g.units) * 2;
    g.tmemWords = (g.lineBytes * rowsBefore + uint64_t(g.units) * (g.split ? 4 : 8)) >> 3;
    return g;
}

uint32_t clamp32(uint64_t value) { return uint32_t(std::min<uint64_t>(value, UINT32_MAX)); }

bool sourceInRange(uint64_t start, uint64_t end) { return end >= start && end <= tavric::rdram::committed_size; }

uint8_t sourceByte(const uint8_t* rdram, uint64_t offset) {
    return tavric::rdram::read_u8(rdram, tavric::rdram::base_address + uint32_t(offset));
}

// Rows that the wrap-around would overwrite anyway are skipped: only the last rows that fit are
// written, starting with the swap parity the skipped rows leave.
struct RowPlan {
    uint64_t tmemStart = 0;
    uint64_t sourceStart = 0;
    uint32_t rows = 0;
    uint32_t swap = 0;
};

RowPlan planRows(uint64_t tmemStart, const LoadGeometry& g, uint64_t rowTMEM, uint64_t cap) {
    RowPlan plan{tmemStart, g.start, g.rows, 0};
    const uint64_t line = g.lineBytes;
    if (line == 0 || !(rowTMEM == line || (rowTMEM < line && cap % line == 0))) {
        return plan;
    }
    const uint64_t maxRows = (line + cap - 1) / line;
    if (g.rows > maxRows) {
        const uint64_t skipped = g.rows - maxRows;
        plan.tmemStart += skipped * line;
        plan.sourceStart += skipped * g.rowBytes;
        plan.swap = (skipped & 1) != 0 ? 4 : 0;
        plan.rows = uint32_t(maxRows);
    }
    return plan;
}

// One 8-byte source word into TMEM at t. The split layouts put four of its bytes in each half:
// 32-bit RGBA red and green low and blue and alpha high, 16-bit YUV U and V low and the Ys high.
void writeWord(uint8_t* tmem, const uint8_t (&word)[8], uint32_t t, uint32_t swap, bool split, bool yuv = false) {
    if (split) {
        const uint8_t low[4] = {word[0], yuv ? word[2] : word[1], word[4], yuv ? word[6] : word[5]};
        const uint8_t high[4] = {yuv ? word[1] : word[2], word[3], yuv ? word[5] : word[6], word[7]};
        for (uint32_t k = 0; k < 4; k++) {
            const uint32_t address = ((t + k) ^ swap) & HalfMask;
            tmem[address] = low[k];
            tmem[address | HighHalf] = high[k];
        }
        return;
    }
    if ((t & 7) == 0) {
        // A whole TMEM word: the swap exchanges its two halves.
        uint8_t* destination = tmem + (t & TMEMMask);
        std::memcpy(destination, word + (swap & 4), 4);
        std::memcpy(destination + 4, word + ((swap & 4) ^ 4), 4);
        return;
    }
    for (uint32_t k = 0; k < 8; k++) {
        tmem[((t + k) ^ swap) & TMEMMask] = word[k];
    }
}

void readWord(const uint8_t* rdram, uint64_t offset, uint8_t (&word)[8]) {
    if ((offset & 3) == 0 && offset + 8 <= tavric::rdram::committed_size) {
        // Two whole host-order words: each one's bytes reversed is the console's order.
        uint32_t halves[2];
        std::memcpy(halves, rdram + offset, 8);
        halves[0] = __builtin_bswap32(halves[0]);
        halves[1] = __builtin_bswap32(halves[1]);
        std::memcpy(word, halves, 8);
        return;
    }
    for (uint32_t k = 0; k < 8; k++) {
        word[k] = sourceByte(rdram, offset + k);
    }
}

// Runs of whole source words into TMEM, every word with the same exchange. A word's console bytes
// are its host bytes reversed per 32-bit half (a 64-bit reversal gives them with the halves
// exchanged). `from` is 4-byte aligned game memory, `to` the TMEM byte of the run's first word;
// the run does not pass the end of TMEM.
template <bool Exchange>
void copyTMEMRunNarrow(const uint8_t* from, uint8_t* to, uint32_t words) {
    for (uint32_t word = 0; word < words; word++) {
        uint64_t value;
        std::memcpy(&value, from + word * 8, 8);
        value = __builtin_bswap64(value);
        if constexpr (!Exchange) {
            value = (value << 32) | (value >> 32);
        }
        std::memcpy(to + word * 8, &value, 8);
    }
}

[[gnu::target("avx2")]] void copyTMEMRunWide(const uint8_t* from, uint8_t* to, uint32_t words, bool exchange) {
    // Byte order within each 8-byte word: reversed per half, or reversed whole.
    const __m256i perHalf = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                             4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i whole = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                           15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i order = exchange ? whole : perHalf;
    uint32_t word = 0;
    for (; word + 4 <= words; word += 4) {
        const __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + word * 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + word * 8), _mm256_shuffle_epi8(value, order));
    }
    if (word + 2 <= words) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + word * 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + word * 8),
                         _mm_shuffle_epi8(value, _mm256_castsi256_si128(order)));
        word += 2;
    }
    if (word < words) {
        exchange ? copyTMEMRunNarrow<true>(from + word * 8, to + word * 8, 1)
                 : copyTMEMRunNarrow<false>(from + word * 8, to + word * 8, 1);
    }
}

// Words [first, units) of a block load from `from` (4-byte aligned game memory) into TMEM, word w
// at byte (t + 8 w) & 0xFFF, four at a time. Word w has its halves exchanged when the dxt
// accumulator has passed 0x800 an odd number of times before it: bit 11 of w * dxt, kept per lane.
[[gnu::target("avx2")]] void copyBlockWide(const uint8_t* from, uint8_t* tmem, uint32_t t, uint32_t first,
                                           uint32_t units, uint32_t dxt) {
    const __m256i perHalf = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                             4, 11, 10, 9, 8, 15, 14, 13, 12);
    const __m256i rowBit = _mm256_set1_epi64x(0x800);
    const __m256i step = _mm256_set1_epi64x(int64_t(dxt) * 4);
    uint32_t word = first;
    while (word < units) {
        const uint32_t at = (t + word * 8) & TMEMMask;
        const uint32_t segment = std::min(units - word, (4096 - at) >> 3); // up to the end of TMEM
        const uint8_t* source = from + uint64_t(word) * 8;
        uint8_t* to = tmem + at;
        const int64_t sum = int64_t(word) * dxt;
        __m256i sums = _mm256_setr_epi64x(sum, sum + dxt, sum + 2 * int64_t(dxt), sum + 3 * int64_t(dxt));
        uint32_t k = 0;
        for (; k + 4 <= segment; k += 4) {
            const __m256i value =
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + k * 8)), perHalf);
            const __m256i odd = _mm256_cmpeq_epi64(_mm256_and_si256(sums, rowBit), rowBit);
            const __m256i exchanged = _mm256_shuffle_epi32(value, 0xB1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k * 8), _mm256_blendv_epi8(value, exchanged, odd));
            sums = _mm256_add_epi64(sums, step);
        }
        for (; k < segment; k++) {
            const bool odd = ((uint64_t(word + k) * dxt) & 0x800) != 0;
            odd ? copyTMEMRunNarrow<true>(source + k * 8, to + k * 8, 1)
                : copyTMEMRunNarrow<false>(source + k * 8, to + k * 8, 1);
        }
        word += segment;
    }
}

// `words` whole source words from game memory offset `source` (4-byte aligned, in range) to TMEM
// from byte `t` (a multiple of 8) on, wrapping at the end of TMEM, all with one exchange.
void copyTMEMWords(const uint8_t* rdram, uint64_t source, uint8_t* tmem, uint32_t t, uint32_t words, bool exchange,
                   bool wide) {
    while (words > 0) {
        t &= TMEMMask;
        const uint32_t run = std::min(words, (4096 - t) >> 3);
        if (wide) {
            copyTMEMRunWide(rdram + source, tmem + t, run, exchange);
        } else if (exchange) {
            copyTMEMRunNarrow<true>(rdram + source, tmem + t, run);
        } else {
            copyTMEMRunNarrow<false>(rdram + source, tmem + t, run);
        }
        words -= run;
        t += run * 8;
        source += uint64_t(run) * 8;
    }
}

// RDP::checkFramebufferSampling, inline in the block load (the load a frame makes most).
[[gnu::always_inline]] inline void checkSampling(RDP& rdp, uint64_t start, uint64_t end) {
    Workload* workload = rdp.state.currentWorkload();
    if (workload == nullptr || workload->fbPairs.pairs.empty()) {
        return;
    }
    const FramebufferPair& pair = workload->fbPairs.current();
    const auto overlaps = [start, end](uint64_t address, uint64_t rowBytes, const FixedRect& area) {
        const int64_t top = area.top(false);
        const int64_t bottom = area.bottom(true);
        const int64_t regionStart = int64_t(address) + int64_t(rowBytes) * top;
        const int64_t regionEnd = regionStart + int64_t(rowBytes) * (bottom - top);
        return int64_t(end) > regionStart && int64_t(start) < regionEnd;
    };
    if (pair.drawColorArea.isEmpty()) {
        return;
    }
    if (overlaps(pair.colorAddress, (uint64_t(pair.colorWidth) << std::min<uint32_t>(pair.colorSiz, 3)) >> 1,
                 pair.drawColorArea)) {
        rdp.colorImageChanged = 1;
        rdp.state.flushDrawCall();
        rdp.state.submitFramebufferPair(FlushReason(2 - rdp.colorImageChanged));
        return;
    }
    // The depth draw area grows only under depth update: a pair with one uses its depth image.
    if (!pair.drawDepthArea.isEmpty() &&
        overlaps(pair.depthAddress, uint64_t(pair.colorWidth) * 2, pair.drawDepthArea)) {
        rdp.depthImageChanged = 1;
        rdp.state.flushDrawCall();
        rdp.state.submitFramebufferPair(FlushReason(2 - rdp.colorImageChanged));
    }
}

// A block load's bookkeeping at command time (applyLoadBlock's checking), inline where a load is
// recorded: what it reads, the TMEM words it overwrites and a tile copy from a known framebuffer.
[[gnu::always_inline]] inline void checkBlockLoad(RDP& rdp, const TileDescriptor& tile, const ImageDescriptor& image) {
    const LoadGeometry g = blockGeometry(tile, image);
    checkSampling(rdp, g.start, g.end);
    FramebufferManager& manager = rdp.state.framebufferManager;
    if (!manager.tmemRegions.empty()) {
        manager.invalidateTMEM(tile.tmem, clamp32(g.tmemWords), g.tmemMask);
    }
    if (!manager.framebuffers.empty()) {
        rdp.requestTileCopy(tile.tmem, clamp32(g.tmemWords), g.tmemMask, g.start, g.end, 0, 0, g.split, true);
    }
}

} // namespace

// Inline in each load command: one call less for every load.
[[gnu::always_inline]] inline void RDP::recordLoad(LoadOperationType type, uint8_t tile, uint16_t uls, uint16_t ult,
                                                   uint16_t lrs, uint16_t lrt) {
    Workload* workload = state.currentWorkload();
    const uint8_t tileNumber = tile & 7;
    const TileDescriptor descriptor = tiles[tileNumber];
    const ImageDescriptor image = textureImage;
    const UserConfiguration* configuration = state.context.userConfiguration;
    if (workload != nullptr && configuration != nullptr && configuration->developerMode) [[unlikely]] {
        warnAboutLoad(*workload, type, tileNumber, descriptor, image);
    }

    switch (type) {
    case LoadOperationType::Tile: applyLoadTile(descriptor, image, true); break;
    case LoadOperationType::Block: checkBlockLoad(*this, descriptor, image); break;
    case LoadOperationType::TLUT: applyLoadTLUT(descriptor, image, true); break;
    }
    if (workload != nullptr) {
        // Written in its place: the record is value-initialised, then every field set.
        LoadOperation& operation = workload->loadOperations.emplace_back();
        operation.type = type;
        operation.tile = descriptor;
        operation.texture = image;
        operation.tileIndex = tileNumber;
        operation.uls = uls;
        operation.ult = ult;
        operation.lrs = lrs;
        operation.lrt = lrt;
    }
    state.markChange(DrawAttribute::Texture);
}

namespace {
// A load command's bounds, kept in its tile as the load leaves them.
inline void setLoadBounds(TileDescriptor& descriptor, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    descriptor.uls = uls;
    descriptor.ult = ult;
    descriptor.lrs = lrs;
    descriptor.lrt = lrt;
}
} // namespace

void RDP::loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    setLoadBounds(tiles[tile & 7], uls, ult, lrs, lrt);
    if (uls > lrs) {
        return;
    }
    recordLoad(LoadOperationType::Tile, tile, uls, ult, lrs, lrt);
}

void RDP::loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    setLoadBounds(tiles[tile & 7], uls, ult, lrs, dxt);
    if (uls > lrs || lrs >= 2048) {
        return;
    }
    recordLoad(LoadOperationType::Block, tile, uls, ult, lrs, dxt);
}

void RDP::loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    setLoadBounds(tiles[tile & 7], uls, ult, lrs, lrt);
    recordLoad(LoadOperationType::TLUT, tile, uls, ult, lrs, lrt);
}

void RDP::warnAboutLoad(Workload& workload, LoadOperationType type, uint8_t tileNumber,
                        const TileDescriptor& descriptor, const ImageDescriptor& image) {
    const uint32_t number = uint32_t(workload.loadOperations.size());
    const auto warn = [&](const char* format, const auto&... args) {
        WorkloadMessage message;
        message.kind = WorkloadMessageKind::LoadOperation;
        message.indices[0] = number;
        formatString(message, format, number, args...);
        workload.warnings.push_back(std::move(message));
    };
    const uint32_t imageSiz = image.siz;
    const uint32_t tileSiz = descriptor.siz;
    switch (type) {
    case LoadOperationType::Tile:
        if (tileSiz != imageSiz) {
            warn("Load Operation #%u: RDP::loadTile called with texture image siz %u and tile descriptor #%u with "
                 "siz %u. Pixel size "
                 "mismatch might not work correctly.",
                 imageSiz, uint32_t(tileNumber), tileSiz);
        }
        break;
    case LoadOperationType::Block:
        if (tileSiz != imageSiz) {
            warn("Load Operation #%u: RDP::loadBlock called with texture image siz %u and tile descriptor #%u with "
                 "siz %u. Pixel size "
                 "mismatch might not work correctly.",
                 imageSiz, uint32_t(tileNumber), tileSiz);
        }
        break;
    case LoadOperationType::TLUT:
        if (imageSiz != 2) {
            warn("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs that "
                 "don't use 16-bit "
                 "formats might not work correctly.",
                 imageSiz);
        }
        if (tileSiz != 0) {
            warn("Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. Loading "
                 "TLUTs that don't use "
                 "4-bit formats as their tile size might not work correctly.",
                 uint32_t(tileNumber), tileSiz);
        }
        break;
    }
}

void RDP::applyLoadTile(const TileDescriptor& tile, const ImageDescriptor& image, bool checking) {
    const LoadGeometry g = tileGeometry(tile, image);
    if (checking) {
        checkFramebufferSampling(g.start, g.end);
        state.framebufferManager.invalidateTMEM(tile.tmem, clamp32(g.tmemWords), g.tmemMask);
        // Without a framebuffer there is no source to copy from (the common case, tested here
        // before the call).
        if (!state.framebufferManager.framebuffers.empty()) {
            requestTileCopy(tile.tmem, clamp32(g.tmemWords), g.tmemMask, g.start, g.end, g.lineTexels, g.rows, g.split,
                            true);
        }
        return;
    }
    if (g.rows == 0 || g.units == 0) {
        return;
    }
    const uint32_t mask = g.split ? HalfMask : TMEMMask;
    const RowPlan plan =
        planRows(uint64_t(tile.tmem) * 8, g, uint64_t(g.units) * (g.split ? 4 : 8), g.split ? 2048 : 4096);
    if (!sourceInRange(plan.sourceStart, plan.sourceStart + g.rowBytes * (plan.rows - 1) + uint64_t(g.units) * 8)) {
        return;
    }
    const uint32_t step = g.split ? 4 : 8;
    uint32_t lineStart = uint32_t(plan.tmemStart & (mask & ~7u));
    uint64_t rowSource = plan.sourceStart;
    uint32_t swap = plan.swap;
    if (!g.split && (rowSource & 3) == 0 && (g.rowBytes & 3) == 0) {
        // Each row as one run of whole words with its row's exchange. Words past 512 in a row
        // would overwrite the row's first ones: only the last 512 are copied.
        const uint32_t skipped = g.units > 512 ? g.units - 512 : 0;
        for (uint32_t row = 0; row < plan.rows; row++) {
            copyTMEMWords(state.rdram, rowSource + uint64_t(skipped) * 8, tmem, lineStart + skipped * 8,
                          g.units - skipped, swap != 0, wideTMEMCopies);
            lineStart = uint32_t((lineStart + g.lineBytes) & mask);
            rowSource += g.rowBytes;
            swap ^= 4;
        }
        return;
    }
    for (uint32_t row = 0; row < plan.rows; row++) {
        uint32_t t = lineStart;
        uint64_t source = rowSource;
        for (uint32_t word = 0; word < g.units; word++) {
            uint8_t bytes[8];
            readWord(state.rdram, source, bytes);
            writeWord(tmem, bytes, t, swap, g.split, g.yuv);
            t = (t + step) & mask;
            source += 8;
        }
        lineStart = uint32_t((lineStart + g.lineBytes) & mask);
        rowSource += g.rowBytes;
        swap ^= 4;
    }
}

void RDP::applyLoadBlock(const TileDescriptor& tile, const ImageDescriptor& image, bool checking) {
    if (checking) {
        checkBlockLoad(*this, tile, image);
        return;
    }
    const LoadGeometry g = blockGeometry(tile, image);
    if (g.units == 0 || !sourceInRange(g.start, g.end)) {
        return;
    }
    // The words go into TMEM one after the other: the load tile's line takes no part. dxt only
    // counts the texture's rows, one each time the accumulator passes 0x800, and the words of
    // every odd row have their two 32-bit halves exchanged, as a tile load leaves odd rows.
    const uint32_t dxt = tile.lrt;
    const uint32_t mask = g.split ? HalfMask : TMEMMask;
    const uint32_t step = g.split ? 4 : 8;
    uint64_t t = (uint32_t(tile.tmem) * 8) & (mask & ~7u);
    uint64_t source = g.start;
    uint32_t accumulator = 0;
    uint32_t swap = 0;
    if (!g.split && (source & 3) == 0) {
        // The common case in one pass over whole words (the range was checked above). Words that
        // a later word of the load overwrites (past 512) are not copied.
        const uint32_t first = g.units > 512 ? g.units - 512 : 0;
        if (wideTMEMCopies) {
            copyBlockWide(state.rdram + source, tmem, uint32_t(t), first, g.units, dxt);
            return;
        }
        // A word's console bytes are its host bytes reversed per 32-bit half, which one 64-bit
        // reversal gives with the halves exchanged, as odd rows want them; even rows exchange them
        // back. Held apart from the object: the stores into TMEM would otherwise make the compiler
        // load both pointers again for every word.
        const uint8_t* const rdram = state.rdram;
        uint8_t* const words = tmem;
        const uint64_t before = uint64_t(first) * dxt;
        accumulator = uint32_t(before & 0x7FF);
        swap = (before & 0x800) != 0 ? 4 : 0;
        t = (t + uint64_t(first) * 8) & TMEMMask;
        source += uint64_t(first) * 8;
        for (uint32_t word = first; word < g.units; word++) {
            uint64_t value;
            std::memcpy(&value, rdram + source, 8);
            value = __builtin_bswap64(value);
            if (swap == 0) {
                value = (value << 32) | (value >> 32);
            }
            std::memcpy(words + (t & TMEMMask), &value, 8);
            accumulator += dxt;
            while (accumulator >= 0x800) {
                accumulator -= 0x800;
                swap ^= 4;
            }
            t = (t + 8) & TMEMMask;
            source += 8;
        }
        return;
    }
    for (uint32_t word = 0; word < g.units; word++) {
        uint8_t bytes[8];
        readWord(state.rdram, source, bytes);
        writeWord(tmem, bytes, uint32_t(t & mask), swap, g.split, g.yuv);
        accumulator += dxt;
        while (accumulator >= 0x800) {
            accumulator -= 0x800;
            swap ^= 4;
        }
        t = (t + step) & mask;
        source += 8;
    }
}

void RDP::applyLoadTLUT(const TileDescriptor& tile, const ImageDescriptor& image, bool checking) {
    const LoadGeometry g = tlutGeometry(tile, image);
    if (checking) {
        checkFramebufferSampling(g.start, g.end);
        state.framebufferManager.invalidateTMEM(tile.tmem, clamp32(g.tmemWords), g.tmemMask);
        const EmulatorConfiguration* emulator = state.context.emulatorConfiguration;
        const bool copyWithGPU = emulator == nullptr || emulator->copyWithGPU;
        if (!copyWithGPU || g.end <= g.start) {
            return;
        }
        const Framebuffer* source = state.framebufferManager.findMostRecent(clamp32(g.start), clamp32(g.end));
        if (source != nullptr) {
            state.framebufferManager.addTMEMRegions(
                source->address, tile.tmem, uint32_t(std::min<uint64_t>(g.tmemWords, MaxTileCopyWords)), g.tmemMask,
                g.split, source->overlaps(clamp32(g.start), clamp32(g.end)), regionScratch);
        }
        return;
    }
    if (g.rows == 0 || g.units == 0) {
        return;
    }
    const uint32_t mask = g.split ? HalfMask : TMEMMask;
    const RowPlan plan =
        planRows(uint64_t(tile.tmem) * 8, g, uint64_t(g.units) * (g.split ? 4 : 8), g.split ? 2048 : 4096);
    if (!sourceInRange(plan.sourceStart, plan.sourceStart + g.rowBytes * (plan.rows - 1) + uint64_t(g.units) * 2)) {
        return;
    }
    uint32_t lineStart = uint32_t(plan.tmemStart & (mask & ~7u));
    uint64_t rowSource = plan.sourceStart;
    uint32_t swap = plan.swap;
    for (uint32_t row = 0; row < plan.rows; row++) {
        uint32_t t = lineStart;
        uint64_t source = rowSource;
        for (uint32_t entry = 0; entry < g.units; entry++) {
            const uint8_t e0 = sourceByte(state.rdram, source);
            const uint8_t e1 = sourceByte(state.rdram, source + 1);
            // Each entry fills a whole word, four times over (twice in each half for RGBA32).
            const uint8_t word[8] = {e0, e1, e0, e1, e0, e1, e0, e1};
            writeWord(tmem, word, t, swap, g.split);
            t = (t + (g.split ? 4 : 8)) & mask;
            source += 2;
        }
        lineStart = uint32_t((lineStart + g.lineBytes) & mask);
        rowSource += g.rowBytes;
        swap ^= 4;
    }
}

void RDP::checkFramebufferSampling(uint64_t start, uint64_t end) { checkSampling(*this, start, end); }

bool RDP::wideTMEMCopiesAvailable() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

void RDP::requestTileCopy(uint32_t tmemWord, uint32_t wordCount, uint32_t tmemMask, uint64_t start, uint64_t end,
                          uint32_t lineTexels, uint32_t rows, bool rgba32, bool findSource) {
    FramebufferManager& manager = state.framebufferManager;
    const uint32_t start32 = clamp32(start);
    const uint32_t end32 = clamp32(end);
    Framebuffer* source = manager.findMostRecent(start32, end32);
    if (source == nullptr) {
        return;
    }
    const EmulatorConfiguration* emulator = state.context.emulatorConfiguration;
    if (emulator != nullptr && !emulator->copyWithGPU) {
        return;
    }
    FramebufferTile descriptor;
    const bool found = findSource && manager.findTileSource(*source, start32, end32, lineTexels, rows, descriptor);
    const bool overlap = source->overlaps(start32, end32);
    const uint32_t words = std::min(wordCount, MaxTileCopyWords);
    if (!found) {
        manager.addTMEMRegions(source->address, tmemWord, words, tmemMask, rgba32, overlap, regionScratch);
        return;
    }
    manager.addTMEMRegions(source->address, tmemWord, words, tmemMask, rgba32, overlap, tileCopyReferences);

    // The framebuffer's cache of tile copies holds for one pool generation and one change of it.
    if (source->tileCopiesFrame != manager.currentFrame() || source->tileCopiesChangeId != source->changeId) {
        source->tileCopies.clear();
        source->tileCopiesFrame = manager.currentFrame();
        source->tileCopiesChangeId = source->changeId;
    }
    const uint64_t key = hashTileDescriptor(descriptor);
    uint64_t tileId = 0;
    const auto cached = source->tileCopies.find(key);
    if (cached != source->tileCopies.end()) {
        tileId = cached->second;
    } else {
        tileId = manager.allocateTileCopy(descriptor.right - descriptor.left, descriptor.bottom - descriptor.top);
        state.pendingFramebufferOperations.push_back(FramebufferOperation::makeTileCopy(tileId, descriptor));
        source->tileCopies.emplace(key, tileId);
    }
    for (TMEMRegion* region : tileCopyReferences) {
        region->tile = descriptor;
        region->tileId = tileId;
    }
}

bool RDP::probeFramebufferTileSource(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    const EmulatorConfiguration* emulator = state.context.emulatorConfiguration;
    if (uls > lrs || (emulator != nullptr && !emulator->copyWithGPU)) {
        return false;
    }
    TileDescriptor probe = tiles[tile & 7];
    probe.uls = uls;
    probe.ult = ult;
    probe.lrs = lrs;
    probe.lrt = lrt;
    const LoadGeometry g = tileGeometry(probe, textureImage);
    checkFramebufferSampling(g.start, g.end);
    FramebufferManager& manager = state.framebufferManager;
    const Framebuffer* source = manager.findMostRecent(clamp32(g.start), clamp32(g.end));
    if (source == nullptr) {
        return false;
    }
    FramebufferTile descriptor;
    return manager.findTileSource(*source, clamp32(g.start), clamp32(g.end), g.lineTexels, g.rows, descriptor);
}

bool RDP::hashTileReplacement(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt, uint8_t a8,
                              uint8_t b8, uint16_t c16, uint16_t d16, uint64_t& hashOut) {
    if (lrs < uls) {
        return false;
    }
    const TileDescriptor& descriptor = tiles[tile & 7];
    const uint32_t s0 = (uls >> 2) & 0x3FFF;
    const uint32_t t0 = (ult >> 2) & 0x3FFF;
    const uint32_t s1 = (lrs >> 2) & 0x3FFF;
    const uint32_t t1 = (lrt >> 2) & 0x3FFF;
    if (t1 < t0) {
        return false;
    }
    LoadGeometry g;
    setImageStart(g, textureImage, s0, t0);
    const uint64_t length = g.rowBytes * (t1 - t0) + (uint64_t(s1 - s0) >> texelShift(descriptor.siz)) * 8 + 8;
    if (!sourceInRange(g.start, g.start + length)) {
        return false;
    }
    // The bytes as they lie in host memory, then the four values, little-endian.
    XXH3_state_t* hashState = XXH3_createState();
    if (hashState == nullptr) {
        return false;
    }
    XXH3_64bits_reset(hashState);
    XXH3_64bits_update(hashState, state.rdram + g.start, size_t(length));
    const uint8_t tail[6] = {a8, b8, uint8_t(c16), uint8_t(c16 >> 8), uint8_t(d16), uint8_t(d16 >> 8)};
    XXH3_64bits_update(hashState, tail, sizeof(tail));
    hashOut = XXH3_64bits_digest(hashState);
    XXH3_freeState(hashState);
    return state.context.textureCache != nullptr && state.context.textureCache->hasReplacement(hashOut);
}

} // namespace Vexil
