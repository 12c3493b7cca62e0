// Draw-call recording: what splits a draw call, the texture tiles of a draw (tile count from the
// combiner and LOD, sample sizes, raw TMEM, native sampling, the framebuffer fast path), loads,
// lights, the vertex depth test and draw-call groups; the combiner's texel and alpha inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "state_fixture.h"

namespace Vexil::test {
namespace {

// The combiner's inputs as the combine command lays them out, written here from the console's
// command format: (word, first bit) of each input, word 0 being word0 (the low half of the value).
enum Input { ColorSubA, ColorMul, ColorSubB, ColorAdd, AlphaSubA, AlphaMul, AlphaSubB, AlphaAdd };
// Indexed by cycle, then by Input in the order of the enum above, so the two must be kept in step.
// For example, ColorSubA of the second cycle is {0, 5}: word 0, bit 5.
constexpr uint32_t InputPosition[2][8][2] = {
    {{0, 20}, {0, 15}, {1, 28}, {1, 15}, {0, 12}, {0, 9}, {1, 12}, {1, 9}},
    {{0, 5}, {0, 0}, {1, 24}, {1, 6}, {1, 21}, {1, 18}, {1, 3}, {1, 0}},
};

// Adds one input to a combiner value. Word 1 is the upper half, so its inputs move up by a further
// 32 bits: AlphaAdd of the second cycle with value 2 gives 2 << 32, while ColorSubA of that cycle
// with value 1 gives 0x20. The value is ORed in without a mask, so the field must still be zero
// and the value must fit it.
uint64_t withInput(uint64_t combiner, uint32_t cycle, Input input, uint64_t value) {
    const auto [word, shift] = std::pair{InputPosition[cycle][input][0], InputPosition[cycle][input][1]};
    return combiner | (value << (shift + (word == 1 ? 32 : 0)));
}

// The cycle type is a two-bit field at bits 20 and 21 of the high other-mode word, and that word
// is the upper half of these 64-bit values.
constexpr uint64_t OneCycle = 0;
constexpr uint64_t TwoCycles = uint64_t(0x00100000) << 32;
constexpr uint64_t Copy = uint64_t(0x00200000) << 32;
constexpr uint64_t Fill = uint64_t(0x00300000) << 32;
// Selector numbers of TEXEL0 and TEXEL1, the same for colour and alpha inputs. The colour
// multiplier can also select the texels' alpha, as 8 and 9.
constexpr uint64_t TexelZero = 1;
constexpr uint64_t TexelOne = 2;

// One-cycle mode reads the second cycle's inputs alone, and there either texel name means texel 0
// unless forced. In two-cycle mode the first cycle takes the names as they are and the second
// swaps them, so its TEXEL0 is texel 1. An input left at zero names no texel, which lets each case
// plant a single one.
TEST(CombinerTexels, WhichTexelsACombinerReads) {
    struct Case {
        const char* name;
        uint64_t combiner;
        uint64_t otherMode;
        // When set, one-cycle mode takes the texel name literally: TEXEL1 then reads texel 1 where
        // it would otherwise read texel 0.
        bool force;
        bool texel0;
        bool texel1;
    } cases[] = {
        {"nothing", 0, OneCycle, false, false, false},
        {"one cycle reading only TEXEL1 takes texel 0", withInput(0, 1, ColorSubA, TexelOne), OneCycle, false, true,
         false},
        {"one cycle: TEXEL1 alpha through the colour multiplier", withInput(0, 1, ColorMul, 9), OneCycle, false, true,
         false},
        {"one cycle: TEXEL0 alpha through the colour multiplier", withInput(0, 1, ColorMul, 8), OneCycle, false, true,
         false},
        {"one cycle ignores the first cycle's inputs", withInput(0, 0, ColorSubA, TexelZero), OneCycle, false, false,
         false},
        {"one cycle forced reads texel n", withInput(0, 1, AlphaAdd, TexelOne), OneCycle, true, false, true},
        {"one cycle forced, texel 0", withInput(0, 1, AlphaSubB, TexelZero), OneCycle, true, true, false},
        {"two cycles: second-cycle TEXEL0 is texel 1", withInput(0, 1, ColorSubA, TexelZero), TwoCycles, false, false,
         true},
        {"two cycles: second-cycle TEXEL1 is texel 0", withInput(0, 1, AlphaMul, TexelOne), TwoCycles, false, true,
         false},
        {"two cycles: first-cycle TEXEL1", withInput(0, 0, AlphaAdd, TexelOne), TwoCycles, false, false, true},
        {"two cycles: first-cycle TEXEL0 through sub B", withInput(0, 0, ColorSubB, TexelZero), TwoCycles, false, true,
         false},
        {"two cycles: first-cycle colour add TEXEL0", withInput(0, 0, ColorAdd, TexelZero), TwoCycles, false, true,
         false},
        {"copy reads texel 0", 0, Copy, false, true, false},
        {"fill reads nothing", withInput(0, 1, ColorSubA, TexelZero), Fill, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(combinerUsesTexel(c.combiner, c.otherMode, 0, c.force), c.texel0);
        // Checked apart from texel 0, because a combiner that names the wrong texel would
        // otherwise pass as long as it read one at all.
        EXPECT_EQ(combinerUsesTexel(c.combiner, c.otherMode, 1, c.force), c.texel1);
    }
}

TEST(CombinerTexels, AlphaInputsMapToCommonNumbers) {
    // The raw three-bit selectors mean different things in the multiplier than in the other three
    // inputs. Raw 0 is the combined alpha in a term but the LOD fraction in the multiplier, and
    // raw 6 is one in a term but the primitive LOD fraction in the multiplier. The common numbers
    // keep them apart as 0 and 6, and 8 and 7, while raw 7 is zero in both and becomes 9.
    const uint32_t terms[8] = {0, 1, 2, 3, 4, 5, 8, 9};
    const uint32_t multipliers[8] = {6, 1, 2, 3, 4, 5, 7, 9};
    for (uint64_t v = 0; v < 8; v++) {
        SCOPED_TRACE(v);
        EXPECT_EQ(decodeAlphaInput(withInput(0, 0, AlphaSubA, v), 0, 0), terms[v]);
        EXPECT_EQ(decodeAlphaInput(withInput(0, 0, AlphaSubB, v), 1, 0), terms[v]);
        EXPECT_EQ(decodeAlphaInput(withInput(0, 0, AlphaMul, v), 2, 0), multipliers[v]);
        EXPECT_EQ(decodeAlphaInput(withInput(0, 0, AlphaAdd, v), 3, 0), terms[v]);
        EXPECT_EQ(decodeAlphaInput(withInput(0, 1, AlphaSubA, v), 0, 1), terms[v]);
        EXPECT_EQ(decodeAlphaInput(withInput(0, 1, AlphaSubB, v), 1, 1), terms[v]);
        EXPECT_EQ(decodeAlphaInput(withInput(0, 1, AlphaMul, v), 2, 1), multipliers[v]);
        EXPECT_EQ(decodeAlphaInput(withInput(0, 1, AlphaAdd, v), 3, 1), terms[v]);
    }
    // The inputs are numbered 0 to 3. A number past them decodes to 9, the constant zero, even
    // with every bit of the combiner set.
    EXPECT_EQ(decodeAlphaInput(~0ull, 4, 0), 9u);
    EXPECT_STREQ(drawAttributeLabel(8), "Texture");
    // 21 lies between named attributes but has no name of its own, and must still give printable
    // text.
    EXPECT_STREQ(drawAttributeLabel(21), "Unknown");
    EXPECT_STREQ(drawAttributeLabel(26), "Extended");
}

class DrawCallTest : public StateTest {
protected:
    // Every test of this fixture starts with a framebuffer pair already open, which the draws are
    // recorded under.
    DrawCallTest() { openPair(); }

    RDP& rdp() { return *state->rdp; }
    // Draws one triangle with this combiner and other mode and returns the draw's tile count.
    uint32_t tileCountFor(uint64_t combiner, uint64_t otherMode, uint8_t levels = 1) {
        rdp().setCombine(combiner);
        // The high word goes first: TwoCycles is split into 0x00100000 and 0.
        rdp().setOtherMode(uint32_t(otherMode >> 32), uint32_t(otherMode));
        draw(1, 1, 0, levels);
        // Reads the draw call that is still open. The draw brings the state up to date but leaves
        // the flush to the next change or an explicit call.
        return state->drawCall.tileCount;
    }
    // A 16-bit RGBA tile 0 of line 8 at TMEM word 0 with these masks, modes and coordinates.
    void setTile(uint8_t masks, uint8_t cms, uint16_t lrs, uint8_t maskt, uint8_t cmt, uint16_t lrt) {
        // The command takes T before S for the wrap modes, masks and shifts, the reverse of this
        // helper's own order. Swapping a pair would go unnoticed in cases where S and T are alike.
        rdp().setTile(0, 0, 2, 8, 0, 0, cmt, cms, maskt, masks, 0, 0);
        // Coordinates are in quarter texels and inclusive, so from 0 to 124 is 124 / 4 + 1 = 32
        // texels.
        rdp().setTileSize(0, 0, 0, lrs, lrt);
    }
    // Gives the draw's first tile. With a tile count of zero there is no record of this draw at
    // that index, so the count has to be checked first.
    const TextureTile& tileRecord() { return workload.textureTiles[state->drawCall.tileIndex]; }
    const RDPTile& gpuTile() { return workload.rdpTiles[state->drawCall.tileIndex]; }
    // A framebuffer region of 32 16-bit RGBA pixels a line over TMEM's lower half, as a tile copy
    // with this id and height.
    void plantFramebufferRegion(uint32_t tileId, uint32_t height) {
        std::vector<TMEMRegion*> added;
        // Fills the list with pointers to the new regions, and the first is then described by hand
        // as a copied tile. Its id and size are what a draw on the fast path reports as hash,
        // loadedWidth and loadedHeight.
        state->framebufferManager.addTMEMRegions(0x100000, 0, 256, 511, false, true, added);
        added[0]->tileId = tileId;
        added[0]->tile.siz = 2;
        added[0]->tile.fmt = 0;
        added[0]->tile.right = 32;
        added[0]->tile.bottom = height;
        added[0]->tile.lineWidth = 32;
    }
};

TEST_F(DrawCallTest, TrianglesWithoutChangesShareADrawCall) {
    draw(1);
    draw(1);
    EXPECT_EQ(state->drawCall.triangleCount, 2u);
    state->flushDrawCall();
    ASSERT_EQ(lastProjection().drawCallCount, 1u);
    EXPECT_EQ(lastProjection().drawCalls[0].triangleCount, 2u);
    EXPECT_EQ(workload.drawCallCount, 1u);
    // The open draw call has no triangles now, and a flush must not append an empty one.
    state->flushDrawCall(); // nothing recorded since
    EXPECT_EQ(lastProjection().drawCallCount, 1u);
}

TEST_F(DrawCallTest, AFillColourChangeSplitsTheDrawCall) {
    draw(2);
    rdp().setFillColor(0xFFFFFFFF);
    draw(2);
    // The second draw flushed the first when it found the new colour, and is itself still open, so
    // the projection has one draw call at this point.
    ASSERT_EQ(lastProjection().drawCallCount, 1u);
    const DrawCall& first = lastProjection().drawCalls[0];
    EXPECT_EQ(first.fillColor, 0u);
    EXPECT_EQ(first.index, 0u);
    // A flushed draw call records which attribute change ended it, not what changed before it
    // began.
    EXPECT_EQ(first.changes, drawAttributeBit(DrawAttribute::FillColor));
    EXPECT_EQ(state->drawCall.fillColor, 0xFFFFFFFFu);
    state->flushDrawCall();
    EXPECT_EQ(lastProjection().drawCalls[1].index, 1u);
    // The flush starts the next draw call from the snapshot.
    EXPECT_EQ(state->drawCall.triangleCount, 0u);
    // Back to the highest index, so that the first world matrix used by the next draw becomes the
    // minimum whatever its number.
    EXPECT_EQ(state->drawCall.minWorldMatrix, 0xFFFF);
    EXPECT_EQ(state->drawCall.fillColor, 0xFFFFFFFFu);
}

TEST_F(DrawCallTest, TileCountsFollowTheCombinerAndLOD) {
    setTile(0, 0, 124, 0, 0, 124);
    // Starts at TMEM word 128, which lets the check further down tell its record from that of tile
    // 0.
    rdp().setTile(1, 0, 2, 8, 128, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(tileCountFor(withInput(0, 1, ColorSubA, TexelOne), OneCycle), 1u);
    // In the second cycle TEXEL0 is texel 1, held in the second tile. The count runs up to the
    // highest tile read, so tile 0 is recorded as well.
    EXPECT_EQ(tileCountFor(withInput(0, 1, ColorSubA, TexelZero), TwoCycles), 2u);
    EXPECT_EQ(tileCountFor(withInput(0, 0, ColorMul, 8), TwoCycles), 1u);
    EXPECT_EQ(tileCountFor(0, OneCycle), 0u);
    // LOD on (other-mode high bit 16) with three levels: three tiles whatever the combiner reads.
    EXPECT_EQ(tileCountFor(0, (uint64_t(0x00010000) << 32) | 1, 3), 3u);
    // Each draw appends its own records even when the tiles repeat: 1 + 2 + 1 + 0 + 3 = 7 in
    // total.
    EXPECT_EQ(workload.textureTiles.size(), 1u + 2 + 1 + 0 + 3);
    EXPECT_EQ(workload.rdpTiles.size(), workload.textureTiles.size());
    // The last draw's three records start after the 1 + 2 + 1 + 0 = 4 of the draws before it.
    EXPECT_EQ(state->drawCall.tileIndex, 4u);
    // Tiles 0 and 1 were set, tile 2 never was.
    EXPECT_EQ(workload.textureTiles[4].valid, 1);
    EXPECT_EQ(workload.textureTiles[5].valid, 1);
    EXPECT_EQ(workload.textureTiles[5].tile.tmem, 128);
    EXPECT_EQ(workload.textureTiles[6].valid, 0);
    // A tile that was never set still takes a slot, with an empty GPU record, so that the indices
    // of the two lists stay in step.
    EXPECT_EQ(workload.rdpTiles[6].stride, 0u);
    // One combiner under one cycle and then two: its count follows the other mode alone.
    const uint64_t texel0 = withInput(0, 1, ColorSubA, TexelZero);
    // The combiner is the same for all three draws, so a tile count remembered by combiner value
    // alone would be wrong for the second.
    EXPECT_EQ(tileCountFor(texel0, OneCycle), 1u);
    EXPECT_EQ(tileCountFor(texel0, TwoCycles), 2u);
    EXPECT_EQ(tileCountFor(texel0, OneCycle), 1u);
}

// The expected native sampler numbers fit 1 + 3 * S + T, with wrap 0, mirror 1 and clamp 2: wrap
// and mirror give 2, mirror and clamp 6, clamp and clamp 9. Zero means that no native sampler
// reproduces the tile. With lrs 128 the tile is 33 texels wide but mask 5 repeats after 32, so
// clamping at the edge and masking disagree.
TEST_F(DrawCallTest, TileRecordsDescribeWhatTheDrawSamples) {
    const uint64_t texel0 = withInput(0, 1, ColorSubA, TexelZero);
    struct Case {
        const char* name;
        uint8_t masks, cms;
        uint16_t lrs;
        uint8_t maskt, cmt;
        uint16_t lrt;
        uint16_t sampleWidth, sampleHeight;
        uint32_t nativeSampler;
        // Set when the texels need more than the 4096 bytes of TMEM: at 8 words, or 64 bytes, a
        // line, 65 lines take 4160 bytes.
        uint8_t rawTMEM;
    } cases[] = {
        {"masks 5, clamp, lrs 124: native", 5, 2, 124, 5, 2, 124, 32, 32, 9, 0},
        {"lrs 128 is a texel past the mask", 5, 2, 128, 5, 2, 124, 32, 32, 0, 0},
        {"wrap and mirror sample natively", 5, 0, 124, 4, 1, 60, 32, 16, 2, 0},
        {"mirror then clamp", 3, 1, 28, 4, 2, 60, 8, 16, 6, 0},
        {"mask 0 clamps to the coordinates", 0, 0, 40, 0, 0, 20, 11, 6, 9, 0},
        {"32 x 32 16-bit at line 8 needs 2048 bytes", 0, 2, 124, 0, 2, 124, 32, 32, 9, 0},
        {"32 x 65 needs 4160 bytes: raw TMEM", 0, 2, 124, 0, 2, 256, 32, 65, 9, 1},
        {"wrap with a mask, and mask 0 clamps", 5, 0, 124, 0, 0, 124, 32, 32, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setTile(c.masks, c.cms, c.lrs, c.maskt, c.cmt, c.lrt);
        ASSERT_EQ(tileCountFor(texel0, OneCycle), 1u);
        const TextureTile& record = tileRecord();
        EXPECT_EQ(record.valid, 1);
        EXPECT_EQ(record.sampleWidth, c.sampleWidth);
        // With mask 0 the size comes from the coordinates: an lrt of 20 gives 20 / 4 + 1 = 6
        // texels.
        EXPECT_EQ(record.sampleHeight, c.sampleHeight);
        EXPECT_EQ(record.rawTMEM, c.rawTMEM);
        // Derived from the line length and not from the mask or coordinates: 8 words of 8 bytes
        // hold 32 texels of 2 bytes.
        EXPECT_EQ(record.lineWidth, 32);
        EXPECT_EQ(record.framebufferFastPath, 0);
        // The coordinate range starts inverted, minimum at the largest integer and maximum at the
        // smallest, so the first coordinate seen replaces both.
        EXPECT_EQ(record.minS, INT32_MAX);
        EXPECT_EQ(record.maxT, INT32_MIN);
        EXPECT_EQ(gpuTile().nativeSampler, c.nativeSampler);
        // The GPU record holds the period in texels, 32 for mask 5, and keeps 0 to say that there
        // is no mask.
        EXPECT_EQ(gpuTile().masks, c.masks == 0 ? 0u : 1u << c.masks);
        // A tile without a mask cannot repeat, so the clamp bit, 2, is added to whatever mode the
        // command gave.
        EXPECT_EQ(gpuTile().cms, uint32_t(c.cms | (c.masks == 0 ? 2 : 0)));
        // The coordinates stay in quarter texels here; they are converted to float but not divided
        // by 4.
        EXPECT_EQ(gpuTile().lrs, float(c.lrs));
    }
}

TEST_F(DrawCallTest, TileGPURecordsAndLineWidths) {
    const uint64_t texel0 = withInput(0, 1, ColorSubA, TexelZero);
    struct Case {
        uint8_t fmt, siz;
        uint16_t line;
        uint16_t lineWidth;
    } cases[] = {{2, 0, 2, 32}, {2, 1, 2, 16}, {0, 2, 2, 8}, {0, 3, 4, 16}, {3, 3, 4, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.siz));
        rdp().setTile(0, c.fmt, c.siz, c.line, 12, 3, 0, 0, 4, 5, 11, 1);
        rdp().setTileSize(0, 8, 12, 124, 60);
        ASSERT_EQ(tileCountFor(texel0, OneCycle), 1u);
        EXPECT_EQ(tileRecord().lineWidth, c.lineWidth);
        EXPECT_EQ(gpuTile().fmt, c.fmt);
        EXPECT_EQ(gpuTile().siz, c.siz);
        EXPECT_EQ(gpuTile().stride, uint32_t(c.line) * 8);
        // TMEM addresses are set in 8-byte words and recorded in bytes: 12 * 8 = 96.
        EXPECT_EQ(gpuTile().address, 96u);
        EXPECT_EQ(gpuTile().palette, 3u);
        // Shifts 1 to 10 divide the coordinate by a power of two, and 11 to 15 multiply it.
        EXPECT_EQ(gpuTile().shifts, 0.5f);  // shift 1
        EXPECT_EQ(gpuTile().shiftt, 32.0f); // shift 11: 2^(16 - 11)
        EXPECT_EQ(gpuTile().uls, 8.0f);
        EXPECT_EQ(gpuTile().ult, 12.0f);
    }

    // Without texturing the draw reads one texel: the low corner, clamped.
    rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 5, 5, 0, 0);
    rdp().setTileSize(0, 8, 12, 124, 60);
    rdp().setCombine(0);
    rdp().setCombine(texel0);
    draw(1, 0);
    // The lower right corner has been pulled in to the upper left one at (8, 12), and with both
    // axes clamped every coordinate lands on that texel.
    EXPECT_EQ(gpuTile().lrs, 8.0f);
    EXPECT_EQ(gpuTile().lrt, 12.0f);
    EXPECT_EQ(gpuTile().cms, 2u);
    EXPECT_EQ(gpuTile().cmt, 2u);

    // A palette mode: the TLUT type is recorded and 2048 bytes are the limit.
    rdp().setOtherMode(0x8000, 0);
    draw(1);
    // Recorded as the mode bits stand in the high other-mode word, without shifting them down.
    EXPECT_EQ(tileRecord().tlut, 0x8000u);
}

TEST_F(DrawCallTest, TilesOnAFramebufferTakeTheFastPathWithCopyWithGPU) {
    const uint64_t texel0 = withInput(0, 1, ColorSubA, TexelZero);
    plantFramebufferRegion(5, 24);
    setTile(5, 2, 124, 5, 2, 124);
    // A second candidate for the record's hash. The fast path must put the region's id, 5, in its
    // place, and the path through game memory must keep it.
    rdp().setTileReplacementHash(0, 0x77);

    ASSERT_EQ(tileCountFor(texel0, OneCycle), 1u);
    EXPECT_EQ(tileRecord().framebufferFastPath, 1);
    EXPECT_EQ(tileRecord().hash, 5u);
    EXPECT_EQ(tileRecord().loadedWidth, 32);
    EXPECT_EQ(tileRecord().loadedHeight, 24);
    // The region and the tile are both 16-bit RGBA, so the copy can be sampled as it is.
    EXPECT_EQ(tileRecord().needsReinterpretation, 0);
    EXPECT_EQ(tileRecord().framebufferSiz, 2);
    EXPECT_EQ(tileRecord().fromFramebuffer, 1);
    // The tile's masks and clamps alone would give 9, but a tile on the fast path is not given a
    // native sampler.
    EXPECT_EQ(gpuTile().nativeSampler, 0u);
    EXPECT_FALSE(workload.fbPairs.current().syncRequired);

    // Read with another format, the copy is reinterpreted.
    rdp().setTile(0, 3, 2, 8, 0, 0, 2, 2, 5, 5, 0, 0);
    draw(1);
    EXPECT_EQ(tileRecord().needsReinterpretation, 1);

    // Without "Copy with GPU" the tile keeps its replacement hash and the pair must reach game
    // memory before the draw samples it.
    EmulatorConfiguration configuration;
    // The context is pointed at this local, so it has to stay alive through the draw below.
    configuration.copyWithGPU = false;
    state->context.emulatorConfiguration = &configuration;
    setTile(5, 2, 124, 5, 2, 124);
    draw(1);
    EXPECT_EQ(tileRecord().framebufferFastPath, 0);
    EXPECT_EQ(tileRecord().hash, 0x77u);
    EXPECT_EQ(tileRecord().fromFramebuffer, 1);
    // With the fast path off the same tile goes back to the sampler that its masks and clamps
    // select.
    EXPECT_EQ(gpuTile().nativeSampler, 9u);
    EXPECT_TRUE(workload.fbPairs.current().syncRequired);
}

// Every field of two texture-tile records, and of their GPU records, is the same.
void expectSameRecords(const TextureTile& a, const TextureTile& b, const RDPTile& gpuA, const RDPTile& gpuB) {
    // Compares the descriptor byte by byte, so two records pass when every byte agrees, padding
    // included.
    EXPECT_EQ(std::memcmp(&a.tile, &b.tile, sizeof(TileDescriptor)), 0);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.sampleWidth, b.sampleWidth);
    EXPECT_EQ(a.sampleHeight, b.sampleHeight);
    EXPECT_EQ(a.lineWidth, b.lineWidth);
    EXPECT_EQ(a.tlut, b.tlut);
    EXPECT_EQ(a.minS, b.minS);
    EXPECT_EQ(a.minT, b.minT);
    EXPECT_EQ(a.maxS, b.maxS);
    EXPECT_EQ(a.maxT, b.maxT);
    EXPECT_EQ(a.fromFramebuffer, b.fromFramebuffer);
    EXPECT_EQ(a.framebufferFastPath, b.framebufferFastPath);
    EXPECT_EQ(a.loadedWidth, b.loadedWidth);
    EXPECT_EQ(a.loadedHeight, b.loadedHeight);
    EXPECT_EQ(a.needsReinterpretation, b.needsReinterpretation);
    EXPECT_EQ(a.framebufferSiz, b.framebufferSiz);
    EXPECT_EQ(a.framebufferFmt, b.framebufferFmt);
    EXPECT_EQ(a.rawTMEM, b.rawTMEM);
    EXPECT_EQ(a.valid, b.valid);
    // The two GPU records are separate objects, so their leading words are gathered into plain
    // arrays to be compared in one step.
    const uint32_t wordsA[4] = {gpuA.fmt, gpuA.siz, gpuA.stride, gpuA.address};
    const uint32_t wordsB[4] = {gpuB.fmt, gpuB.siz, gpuB.stride, gpuB.address};
    EXPECT_EQ(std::memcmp(wordsA, wordsB, sizeof(wordsA)), 0);
    EXPECT_EQ(gpuA.palette, gpuB.palette);
    EXPECT_EQ(gpuA.masks, gpuB.masks);
    EXPECT_EQ(gpuA.maskt, gpuB.maskt);
    EXPECT_EQ(gpuA.shifts, gpuB.shifts);
    EXPECT_EQ(gpuA.shiftt, gpuB.shiftt);
    EXPECT_EQ(gpuA.uls, gpuB.uls);
    EXPECT_EQ(gpuA.ult, gpuB.ult);
    EXPECT_EQ(gpuA.lrs, gpuB.lrs);
    EXPECT_EQ(gpuA.lrt, gpuB.lrt);
    EXPECT_EQ(gpuA.cms, gpuB.cms);
    EXPECT_EQ(gpuA.cmt, gpuB.cmt);
    EXPECT_EQ(gpuA.nativeSampler, gpuB.nativeSampler);
}

// A draw whose tiles are unchanged takes copies of the previous draw's records; after any change
// they are those a draw computes afresh.
TEST_F(DrawCallTest, TileRecordsFollowEveryChangeSinceThePreviousDraw) {
    // Texel 0 in the second cycle reads tiles 0 and 1.
    const uint64_t texels = withInput(0, 1, ColorSubA, TexelZero);
    struct Case {
        const char* name;
        // Runs between the two draws. The texturing case leaves it empty because its change is
        // made through the draw's own arguments.
        std::function<void()> change;
        uint8_t textureOn;
        uint8_t textureTile;
    } cases[] = {
        {"nothing", [] {}, 1, 0},
        {"the first tile's masks", [this] { rdp().setTile(0, 0, 2, 8, 0, 0, 2, 2, 4, 4, 0, 0); }, 1, 0},
        {"the second tile's line and shift", [this] { rdp().setTile(1, 0, 2, 16, 128, 0, 0, 0, 5, 5, 3, 0); }, 1, 0},
        {"the first tile's size", [this] { rdp().setTileSize(0, 4, 8, 60, 60); }, 1, 0},
        {"the second tile's replacement hash", [this] { rdp().setTileReplacementHash(1, 0x55); }, 1, 0},
        {"the palette mode", [this] { rdp().setOtherMode(uint32_t(TwoCycles >> 32) | 0x8000, 0); }, 1, 0},
        {"texturing off", [] {}, 0, 0},
        {"another tile number", [this] { rdp().setTile(2, 2, 1, 4, 64, 0, 1, 1, 3, 3, 0, 0); }, 1, 1},
        {"a framebuffer region in TMEM", [this] { plantFramebufferRegion(9, 32); }, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The region planted by one case would put the next case's tiles on the fast path.
        state->framebufferManager.tmemRegions.clear();
        setTile(5, 2, 124, 5, 2, 124);
        rdp().setTile(1, 0, 2, 8, 128, 0, 0, 0, 5, 5, 0, 0);
        rdp().setTileSize(1, 0, 0, 124, 124);
        rdp().clearTileReplacementHash(1);
        rdp().setCombine(texels);
        rdp().setOtherMode(uint32_t(TwoCycles >> 32), 0);
        // Leaves this draw's records behind as the ones that the following draw may copy.
        draw(1);
        ASSERT_EQ(state->drawCall.tileCount, 2u);
        c.change();
        // Marks the texture as changed even in the case that changes nothing, so that the next
        // draw goes through its tile records again and has the chance to reuse the kept ones.
        state->markChange(DrawAttribute::Texture);
        draw(1, c.textureOn, c.textureTile);
        // Remembered as an index, because the next draw appends to the same lists and may move
        // their storage.
        const uint32_t reused = state->drawCall.tileIndex;
        // The same draw again with nothing kept: computed afresh.
        rdp().keptTileRecords.count = 0;
        state->markChange(DrawAttribute::Texture);
        draw(1, c.textureOn, c.textureTile);
        const uint32_t fresh = state->drawCall.tileIndex;
        ASSERT_EQ(state->drawCall.tileCount, 2u);
        for (uint32_t i = 0; i < 2; i++) {
            SCOPED_TRACE(i);
            expectSameRecords(workload.textureTiles[reused + i], workload.textureTiles[fresh + i],
                              workload.rdpTiles[reused + i], workload.rdpTiles[fresh + i]);
        }
    }
}

TEST_F(DrawCallTest, ADrawDependsOnTheLoadsSinceThePreviousUpdate) {
    // The loads are added straight to the workload, as their number is what matters here and not
    // their contents.
    workload.loadOperations.resize(3);
    draw(1);
    EXPECT_EQ(state->drawCall.loadIndex, 0u);
    EXPECT_EQ(state->drawCall.loadCount, 3u);
    state->flushDrawCall();
    EXPECT_EQ(lastProjection().drawCalls[0].loadCount, 3u);
    // The flush hands the three loads to the finished draw call, and the next one starts with
    // none.
    EXPECT_EQ(state->drawCall.loadCount, 0u);

    workload.loadOperations.resize(5);
    // A change of tile size closes off the old state, so the next draw picks up loads 3 and 4 and
    // not the three already handed out.
    rdp().setTileSize(0, 0, 0, 4, 4);
    draw(1);
    EXPECT_EQ(state->drawCall.loadIndex, 3u);
    EXPECT_EQ(state->drawCall.loadCount, 2u);
    // Loads between two updates of one draw call add to it.
    workload.loadOperations.resize(6);
    state->markChange(DrawAttribute::Texture);
    state->updateDrawStatus();
    EXPECT_EQ(state->drawCall.loadIndex, 3u);
    // The start stays at 3 and the count grows from 2 to 3. Restarting at load 5 would lose the
    // two loads that the open draw call already depends on.
    EXPECT_EQ(state->drawCall.loadCount, 3u);
}

TEST_F(DrawCallTest, FlushedDrawsFeedTheProjectionsLightEstimate) {
    RSP& rsp = *state->rsp;
    writeLight(rdram, 0x1000, {255, 0, 0}, {0, 127, 0});
    writePointLight(rdram, 0x1010, {0, 255, 0}, {10, 20, 30}, 1, 2, 3);
    writeLight(rdram, 0x1020, {0, 0, 64}, {0, 0, 0}); // the ambient light
    rsp.setLight(0, 0x1000);
    rsp.setLight(1, 0x1010);
    rsp.setLight(2, 0x1020);
    // Two lights are counted, so the record after them, index 2, is the ambient one.
    rsp.setLightCount(2);
    // The lights are marked as changed by hand so that the next draw reads them again.
    state->markChange(DrawAttribute::Lights);
    draw(1);
    EXPECT_EQ(state->lightsPresent, 1);
    state->flushDrawCall();
    const ProjectionLights& estimate = lastProjection().lightEstimate;
    // Point lighting is off, so the point light's record goes into the estimate like a directional
    // one.
    EXPECT_EQ(estimate.directional.size(), 2u);
    EXPECT_EQ(estimate.ambientCount, 1u);
    EXPECT_FLOAT_EQ(estimate.ambientSum.z, 64.0f / 255.0f);

    // A point-lighting microcode with G_POINT_LIGHTING (bit 22) on skips point lights.
    rsp.pointLighting = 1;
    rsp.setGeometryMode(1u << 22);
    draw(1);
    state->flushDrawCall();
    EXPECT_EQ(lastProjection().lightEstimate.directional.size(), 2u);
    // An equal light adds weight to its existing entry instead of making a new one. Red has been
    // in two draws; the point light was skipped in the second and stays at 1.
    EXPECT_EQ(lastProjection().lightEstimate.directional[0].weight, 2.0f);       // the red light twice
    EXPECT_FLOAT_EQ(lastProjection().lightEstimate.directional[1].weight, 1.0f); // the point light once
    EXPECT_EQ(lastProjection().lightEstimate.ambientCount, 2u);

    rsp.setLightCount(0);
    state->markChange(DrawAttribute::Lights);
    draw(1);
    state->flushDrawCall();
    EXPECT_EQ(state->lightsPresent, 0);
    // With a count of zero the ambient record is not added either, so the total remains at the two
    // earlier draws.
    EXPECT_EQ(lastProjection().lightEstimate.ambientCount, 2u);
}

TEST_F(DrawCallTest, TheVertexDepthTestCountsTheIndicesItCovers) {
    // Written straight into the RSP record, so the change has to be marked by hand before the draw
    // will notice it.
    state->rsp->vertexTestZ = 1;
    state->markChange(DrawAttribute::Extended);
    draw(1);
    state->flushDrawCall();
    EXPECT_EQ(state->vertexTestZActive, 1);
    // The draw that switches the test on is not counted itself; the draws after it are.
    EXPECT_EQ(workload.secondIndexCount, 0u);

    state->rsp->vertexTestZ = 0;
    state->markChange(DrawAttribute::Extended);
    draw(4);
    state->flushDrawCall();
    // The test stays on after the RSP value returns to 0, and four triangles of three indices make
    // 12.
    EXPECT_EQ(workload.secondIndexCount, 12u);

    // A value of 2 ends the test, so the five triangles drawn afterwards leave the count at 12.
    state->rsp->vertexTestZ = 2;
    state->markChange(DrawAttribute::Extended);
    draw(1);
    state->flushDrawCall();
    EXPECT_EQ(state->vertexTestZActive, 0);
    state->rsp->vertexTestZ = 0;
    state->markChange(DrawAttribute::Extended);
    draw(5);
    state->flushDrawCall();
    EXPECT_EQ(workload.secondIndexCount, 12u);
}

TEST_F(DrawCallTest, GroupsAreAppendedOnlyWithDrawCalls) {
    // Serves as a group's source, which is told apart by its address.
    int background = 0;
    state->beginDrawCallGroup(&background);
    state->endDrawCallGroup();
    EXPECT_TRUE(workload.drawCallGroups.empty());
    EXPECT_EQ(state->extendedDrawCallGroup.source, nullptr);
    state->endDrawCallGroup(); // none open: nothing
    EXPECT_TRUE(workload.drawCallGroups.empty());

    // A finished draw call ahead of the group makes its first index 1, so a start index that was
    // simply left at zero would show.
    draw(1);
    state->flushDrawCall();
    state->beginDrawCallGroup(&background, 0xABCD);
    draw(1);
    state->beginDrawCallGroup(&background); // the same source: the draw stays open
    EXPECT_EQ(state->drawCall.triangleCount, 1u);
    // Splits the group's drawing into two draw calls. The second is still open when the group
    // ends, and the count of 2 must include it.
    rdp().setEnvColor(1);
    draw(1);
    state->endDrawCallGroup();
    ASSERT_EQ(workload.drawCallGroups.size(), 1u);
    const DrawCallGroup& group = workload.drawCallGroups[0];
    EXPECT_EQ(group.pairIndex, 0u);
    EXPECT_EQ(group.projectionIndex, 0u);
    EXPECT_EQ(group.drawCallIndex, 1u);
    EXPECT_EQ(group.drawCallCount, 2u);
    EXPECT_EQ(group.source, &background);
    // The repeated begin for the same source gave no hash and must not have overwritten the first
    // one.
    EXPECT_EQ(group.textureHash, 0xABCDu) << "the texture the inspector's S2D header shows";
    EXPECT_EQ(state->extendedDrawCallGroup.source, nullptr);

    // Another source drops an open group without appending it.
    int other = 0;
    state->beginDrawCallGroup(&background);
    draw(1);
    state->beginDrawCallGroup(&other);
    // The triangle drawn under the first source must not be carried over into the new group.
    EXPECT_EQ(state->extendedDrawCallGroup.drawCallCount, 0u);
    state->endDrawCallGroup();
    // Neither the dropped group nor the empty one that replaced it was appended, so the list still
    // has its one entry.
    EXPECT_EQ(workload.drawCallGroups.size(), 1u);
}

} // namespace
} // namespace Vexil::test
