// The framebuffer renderer's texture bindings on the recording device, with descriptor indexing (the
// bindless array) and without it (tile-texture sets and the TMEM pool): the array's capacity, slots
// without a decoded texture, replacements, framebuffer tile copies given slots, shared tile sets
// with their sampler table, the TMEM pool's dirty ranges, and an evicted slot bound to the dummy.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "framebuffer_renderer_fixture.h"
#include "text_format.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/render_flags.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/texture_cache.h"

namespace Vexil::test {
namespace {

// Checks which image each texture slot of the renderer ends up bound to, by reading the recording
// device's log lines and the renderer's own slot records. Tests fill the slot map by hand with
// setMap or take it from a real texture cache with copyTextureMap, optionally run prepareTiles,
// then call bind and compare. The renderer's records of earlier writes survive between binds, so a
// second bind in a test stands for the next workload and shows what is rewritten. Subclasses pick
// the scheme: one bindless array, or a descriptor set per distinct draw plus a pool of raw TMEM
// bytes.
class TextureBindingsTest : public FramebufferRendererTest {
protected:
    explicit TextureBindingsTest(bool withDescriptorIndexing) : FramebufferRendererTest(withDescriptorIndexing) {}

    void SetUp() override {
        // The base fixture comes up first because begin() needs its renderer and device. The lines
        // logged so far are then taken and dropped, so a test's first takeLines() holds only its
        // own work.
        FramebufferRendererTest::SetUp();
        begin();
        takeLines();
    }

    // A cached texture: the TMEM bytes of `seed` in their R8_UINT texture, and the decoded image when asked.
    Texture* makeTexture(bool decoded, uint8_t seed) {
        auto texture = std::make_unique<Texture>();
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_1D;
        desc.width = 4096;
        desc.format = trelm::R8_UINT;
        texture->tmem = device.createTexture(desc);
        if (decoded) {
            desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
            desc.width = 16;
            desc.height = 16;
            desc.format = trelm::R8G8B8A8_UNORM;
            texture->texture = device.createTexture(desc);
        }
        // Byte i is seed + 7i modulo 256, so textures of different seeds differ at each offset and
        // a memcmp against the wrong slot's bytes fails.
        texture->bytesTMEM.resize(4096);
        for (size_t i = 0; i < 4096; i++) {
            texture->bytesTMEM[i] = uint8_t(seed + i * 7);
        }
        // The fixture keeps ownership and the caller gets a raw pointer. It stays valid when the
        // vector grows, since only the unique_ptrs move.
        made.push_back(std::move(texture));
        return made.back().get();
    }

    // Stands in for copyTextureMap: the slots, each at version 1, a free list and the map version.
    void setMap(const std::vector<Texture*>& slots, uint32_t mapVersion, const std::vector<uint32_t>& freeSlots = {}) {
        // The renderer's record of what it last bound is deliberately not reset here. Calling this
        // again with the same slots and map version therefore looks like an unchanged map, while
        // replacements, extra bindings and pending barriers start over.
        renderer->textures = slots;
        renderer->versions.assign(slots.size(), 1);
        renderer->replacements.assign(slots.size(), nullptr);
        renderer->freeSlots = freeSlots;
        renderer->slotCount = uint32_t(slots.size());
        renderer->mapVersion = mapVersion;
        renderer->replacementsEnabled = true;
        renderer->extraBindings.clear();
        renderer->pendingTextureBarriers.clear();
    }

    // The texture bindings of the workload's submission.
    void bind(std::vector<BufferUploader::Upload>* uploads = nullptr) {
        std::vector<BufferUploader::Upload> list;
        // The pool step runs before the descriptor updates and fills slotRecords, tmemStaging and
        // dirtyRanges, which the tests read. With no list passed, the uploads land in a local one
        // that is dropped: bind itself submits nothing, so a test that wants the pool buffer made
        // must submit them.
        if (renderer->noDescriptorIndexing) {
            renderer->uploadTMEMPool(uploads != nullptr ? *uploads : list);
        }
        renderer->updateRasterDescriptorSets(worker.get(), *workload);
        // Tile sets are chosen per draw from the renderer's instructions and the workload's tiles,
        // so a test must fill those before calling bind to see any set written.
        if (renderer->noDescriptorIndexing) {
            renderer->updateTileTextureSets(worker.get(), workload->gpuTiles, workload->rdpTiles);
        }
    }

    // The log text of writing `texture` into the bindless array's element `slot`.
    std::string element(uint32_t slot, const trelm::RenderTexture* texture) {
        // The array starts at binding gTextures, so slot n is logged as element gTextures + n. The
        // text ends at the layout, which lets a caller append more of the line, such as the view.
        return format("%s setTexture %u %s layout=2", nameOf(renderer->textureArraySet->descriptorSet.get()).c_str(),
                      renderer->textureArraySet->gTextures + slot, nameOf(texture).c_str());
    }

    // A texture cache of the recording device, without its upload thread.
    TextureCache& textureCache() {
        // Made on first call, so tests that work from setMap alone never pay for the two workers.
        // Later calls return the same cache with its slots and locks intact.
        if (ownCache == nullptr) {
            directWorker =
                std::make_unique<RenderWorker>(&device, "Texture Direct", trelm::RenderCommandListType::DIRECT);
            copyWorker = std::make_unique<RenderWorker>(&device, "Texture Copy", trelm::RenderCommandListType::COPY);
            // With no upload thread, queued textures reach the map only when the test calls
            // runUploadBatch, which keeps the order of log lines fixed.
            ownCache = std::make_unique<TextureCache>(directWorker.get(), copyWorker.get(), 0, library.get(), false);
        }
        return *ownCache;
    }

    void TearDown() override {
        // The cache was given raw pointers to both workers, so it is destroyed before them, and
        // all three go before the base fixture takes down what they were built on.
        ownCache.reset();
        copyWorker.reset();
        directWorker.reset();
        FramebufferRendererTest::TearDown();
    }

    // Owner of what makeTexture hands out. The renderer's map and replacement lists hold plain
    // pointers into it, so nothing may be removed from it during a test.
    std::vector<std::unique_ptr<Texture>> made;
    std::unique_ptr<RenderWorker> directWorker;
    std::unique_ptr<RenderWorker> copyWorker;
    std::unique_ptr<TextureCache> ownCache;
};

// Runs with descriptor indexing: a slot's image is an element of a single array, so the tests look
// for setTexture lines by element.
class BindlessTextureTest : public TextureBindingsTest {
protected:
    BindlessTextureTest() : TextureBindingsTest(true) {}
};

// Runs without descriptor indexing. The helpers append draws and tiles straight to the renderer
// and the workload, in the order the set indices are later checked.
class TileTextureSetTest : public TextureBindingsTest {
protected:
    TileTextureSetTest() : TextureBindingsTest(false) {}

    // A draw instruction sampling `tileCount` tiles from `firstTile`, with render flags `flags`.
    void addDraw(uint32_t firstTile, uint32_t tileCount, uint32_t flags = 0) {
        RenderInstruction instruction;
        instruction.kind = RenderInstructionKind::Triangles;
        instruction.description.flags = flags;
        // The instruction and its index entry are appended together, so entry n belongs to
        // instruction n. The first field is the list's size before the push, which is the new
        // entry's own position.
        renderer->instructions.push_back(instruction);
        renderer->renderIndices.push_back({uint32_t(renderer->renderIndices.size()), 0, firstTile, tileCount, 0});
    }

    // A GPU tile showing slot `slot` (and an RDP tile with its native sampler).
    void addTile(uint32_t slot, uint32_t nativeSampler = 0) {
        // Both tile lists grow in step, because a draw's firstTile and tileCount select the same
        // positions in each: the slot comes from the GPU tile, the native sampler from the RDP
        // tile.
        GPUTile tile;
        tile.textureIndex = slot;
        workload->gpuTiles.push_back(tile);
        RDPTile rdp;
        rdp.nativeSampler = nativeSampler;
        workload->rdpTiles.push_back(rdp);
    }
};

// Runs each test once per scheme, the parameter being whether descriptor indexing is on. The
// bodies branch on descriptorIndexing, since one scheme shows its result in log lines and the
// other mostly in slotRecords.
class TextureBindingsBothTest : public TextureBindingsTest, public testing::WithParamInterface<bool> {
protected:
    TextureBindingsBothTest() : TextureBindingsTest(GetParam()) {}
};

// The capacities follow slots + slots / 2 + 1: 10 slots give 10 + 5 + 1 = 16 and 16 slots give 16
// + 8 + 1 = 25. The array is replaced once the slot count reaches its capacity, so 15 slots still
// fit in 16 but 16 do not, and 24 still fit in 25.
TEST_F(BindlessTextureTest, TheArrayGrowsToOneAndAHalfTimesTheSlotsWhenItIsFull) {
    const struct {
        uint32_t slots;
        uint32_t capacity;
        bool made;
    } steps[] = {{10, 16, true}, {15, 16, false}, {16, 25, true}, {24, 25, false}};
    std::string previous;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.slots);
        setMap(std::vector<Texture*>(step.slots, nullptr), step.slots);
        bind();
        ASSERT_NE(renderer->textureArraySet, nullptr);
        EXPECT_EQ(renderer->textureArraySet->capacity, step.capacity);
        const std::vector<std::string> lines = takeLines();
        EXPECT_EQ(countWith(lines, "createDescriptorSet"), step.made ? 1u : 0u);
        // A new array gets one dummy write per element and then one per slot, because the map here
        // holds only null textures. That makes 16 + 10 = 26 dummy writes in the first step and 25
        // + 16 = 41 in the third.
        if (step.made) {
            EXPECT_EQ(countWith(lines, format("boundless=%u", step.capacity)), 1u);
            // Every element of a new array starts at the dummy.
            EXPECT_EQ(countWith(lines, nameOf(renderer->tileDummy.get()) + " layout=2"), step.capacity + step.slots);
            // Only the first step has no earlier array. On later growth the replaced descriptor
            // set must be released, exactly once.
            if (!previous.empty()) {
                EXPECT_EQ(countWith(lines, "destroy " + previous), 1u);
            }
        }
        EXPECT_EQ(step.made, nameOf(renderer->textureArraySet->descriptorSet.get()) != previous);
        previous = nameOf(renderer->textureArraySet->descriptorSet.get());
    }
}

// Slot 0 has a decoded image and slot 1 only its TMEM bytes. The bindless array shows the R8_UINT
// texture for slot 1, while the tile-set scheme records a null texture and puts the bytes into the
// pool.
TEST_P(TextureBindingsBothTest, ASlotWithoutADecodedTextureShowsItsTMEMUntilAReplacementComes) {
    Texture* decoded = makeTexture(true, 1);
    Texture* raw = makeTexture(false, 2);
    setMap({decoded, raw}, 1);
    bind();
    std::vector<std::string> lines = takeLines();
    if (descriptorIndexing) {
        EXPECT_EQ(countWith(lines, element(0, decoded->texture.get())), 1u);
        EXPECT_EQ(countWith(lines, element(1, raw->tmem.get())), 1u);
    } else {
        // A null texture with a nonzero stamp means the slot has been processed but is read from
        // the pool. Its bytes sit at slot * 4096, here offset 4096, and the dirty range is
        // half-open: [1, 2) covers slot 1 alone. Slot 0 is not dirty because its decoded image is
        // used.
        EXPECT_EQ(renderer->slotRecords.at(0).texture, decoded->texture.get());
        EXPECT_EQ(renderer->slotRecords.at(1).texture, nullptr);
        EXPECT_NE(renderer->slotRecords.at(1).stamp, 0u);
        EXPECT_EQ(0, std::memcmp(renderer->tmemStaging.data() + 4096, raw->bytesTMEM.data(), 4096));
        ASSERT_EQ(renderer->dirtyRanges.size(), 1u);
        EXPECT_EQ(renderer->dirtyRanges[0].first, 1u);
        EXPECT_EQ(renderer->dirtyRanges[0].end, 2u);
    }

    // A replacement arrives for slot 1: its version changes.
    Texture* replacement = makeTexture(true, 3);
    // The counters are raised by hand rather than through setMap, which would put the versions
    // back to 1 and clear the replacement just stored.
    renderer->replacements[1] = replacement;
    renderer->versions[1]++;
    renderer->mapVersion++;
    bind();
    lines = takeLines();
    if (descriptorIndexing) {
        EXPECT_EQ(countWith(lines, element(1, replacement->texture.get())), 1u);
        EXPECT_EQ(countWith(lines, " setTexture "), 1u) << "only the changed slot is written";
    } else {
        // Once the slot has an image to bind, its TMEM bytes are no longer needed in the pool, so
        // this bind leaves no dirty range.
        EXPECT_EQ(renderer->slotRecords.at(1).texture, replacement->texture.get());
        EXPECT_TRUE(renderer->dirtyRanges.empty());
    }
}

// Only slot 2 has a replacement, yet flipping the switch rewrites the five slots. No slot or map
// version changes between the two binds, so the switch alone has to trigger it.
TEST_P(TextureBindingsBothTest, TurningReplacementsOnOrOffRewritesEverySlot) {
    std::vector<Texture*> slots;
    for (uint8_t i = 0; i < 5; i++) {
        slots.push_back(makeTexture(true, i));
    }
    setMap(slots, 5);
    Texture* replacement = makeTexture(true, 9);
    renderer->replacements[2] = replacement;
    bind();
    takeLines();
    std::vector<uint64_t> stamps;
    // The stamps are copied out before the switch, because the next bind updates the records in
    // place.
    for (const FramebufferRenderer::SlotRecord& record : renderer->slotRecords) {
        stamps.push_back(record.stamp);
    }

    // The same map with replacements off.
    renderer->replacementsEnabled = false;
    bind();
    const std::vector<std::string> lines = takeLines();
    if (descriptorIndexing) {
        EXPECT_EQ(countWith(lines, " setTexture "), 5u);
        EXPECT_EQ(countWith(lines, element(2, slots[2]->texture.get())), 1u);
    } else {
        for (size_t i = 0; i < stamps.size(); i++) {
            EXPECT_NE(renderer->slotRecords[i].stamp, stamps[i]) << i;
        }
        // With replacements off, slot 2 goes back to its own decoded texture although
        // replacements[2] is still set.
        EXPECT_EQ(renderer->slotRecords[2].texture, slots[2]->texture.get());
    }
    // Unchanged again: nothing is written.
    bind();
    EXPECT_EQ(countWith(takeLines(), " setTexture "), 0u);
}

// F4 pressed between a frame's copy of the texture map and the preparation of its tiles: the frame
// still describes (replacement, mip-map flags, scale and size) the textures it binds, and the switch
// reaches the next frame whole. Both ways, as a player turns replacements off and on again.
TEST_P(TextureBindingsBothTest, AFrameRecordedAcrossF4DescribesTheTexturesItBinds) {
    TextureCache& cache = textureCache();
    TileDescriptor loadTile;
    loadTile.siz = 2;
    loadTile.line = 4;
    const std::vector<uint8_t> bytes(4096, 7);
    cache.queueUpload(0xA, 1, bytes.data(), 4096, 16, 16, 0, loadTile, true);
    ASSERT_TRUE(cache.runUploadBatch());
    // 99 is a slot the cache would not give for its single texture, so a lookup that left the
    // output untouched would show up later.
    uint32_t slot = 99;
    ASSERT_TRUE(cache.useTextureIndex(0xA, 1, slot));
    const Texture* original = cache.getTexture(slot);
    ASSERT_NE(original, nullptr);
    ASSERT_NE(original->texture, nullptr);
    // The size is chosen to differ from the 16 x 16 original on both axes by different factors,
    // and the mip count is set, so scale, dimensions and flags each tell the two textures apart.
    Texture* replacement = makeTexture(true, 9);
    replacement->width = 64;
    replacement->height = 32;
    replacement->mipmaps = 3;
    {
        // The cache's map is guarded by this mutex, so the change is made under it, in a scope
        // that ends before copyTextureMap runs.
        std::lock_guard lock(cache.textureMapMutex);
        cache.textureMap.replace(0xA, replacement, false, false);
    }

    std::vector<TextureTile> tiles(1);
    tiles[0].valid = 1;
    tiles[0].hash = 0xA;
    workload->gpuTiles.assign(1, GPUTile());
    workload->rdpTiles.assign(1, RDPTile());
    // One draw sampling the tile (the tile-set scheme binds per draw).
    RenderInstruction draw;
    draw.kind = RenderInstructionKind::Triangles;
    renderer->instructions = {draw};
    renderer->renderIndices = {{0, 0, 0, 1, 0}};
    FramebufferManager manager;
    // Declared outside the loop because the bindless scheme logs a write only when a slot's
    // contents change. A frame without a write keeps what an earlier frame bound.
    const trelm::RenderTexture* bound = nullptr;
    const auto pressF4 = [&] {
        std::atomic<bool>& shown = cache.textureMap.replacementMapEnabled;
        shown.store(!shown.load());
    };
    // The switch starts on. The press in the first frame turns it off for the second, and the
    // press in the third turns it on again for the fourth, so each replacementShown is the
    // switch's value just before that frame's copy.
    const struct {
        const char* name;
        bool replacementShown; // by the switch when the frame copies the map
        bool pressedDuring;
    } frames[] = {
        {"F4 after the copy that showed the replacement", true, true},
        {"the next frame shows the original", false, false},
        {"F4 after the copy that showed the original", false, true},
        {"the next frame shows the replacement", true, false},
    };
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.name);
        ASSERT_EQ(cache.textureMap.replacementMapEnabled.load(), frame.replacementShown);
        // The copy fixes the frame's view of the switch. The press falls between it and
        // prepareTiles, so both the tile descriptions and the bindings have to use the copied
        // value; reading the live switch in either would mix one texture's image with the other's
        // scale.
        renderer->copyTextureMap(cache);
        if (frame.pressedDuring) {
            pressF4();
        }
        renderer->prepareTiles(tiles.data(), 1, workload->gpuTiles.data(), manager, cache, 2);
        bind();
        const std::vector<std::string> lines = takeLines();

        const trelm::RenderTexture* expected =
            frame.replacementShown ? replacement->texture.get() : original->texture.get();
        if (descriptorIndexing) {
            // Only a slot whose contents changed is written again.
            for (const trelm::RenderTexture* texture : {original->texture.get(), replacement->texture.get()}) {
                if (countWith(lines, element(slot, texture)) != 0) {
                    bound = texture;
                }
            }
        } else {
            bound = renderer->slotRecords.at(slot).texture;
        }
        EXPECT_EQ(bound, expected) << "the frame binds the other texture";
        const GPUTile& described = workload->gpuTiles[0];
        EXPECT_EQ(described.textureIndex, slot);
        EXPECT_EQ((described.flags >> 1) & 1U, frame.replacementShown ? 1U : 0U) << "replacement flag";
        EXPECT_EQ((described.flags >> 4) & 1U, frame.replacementShown ? 1U : 0U) << "mip-map flag";
        // Scales are the shown texture's size over the 16 x 16 original: 64 / 16 = 4 across and 32
        // / 16 = 2 down for the replacement, 1 for the original itself.
        EXPECT_EQ(described.tcScale[0], frame.replacementShown ? 4.0f : 1.0f);
        EXPECT_EQ(described.tcScale[1], frame.replacementShown ? 2.0f : 1.0f);
        EXPECT_EQ(described.textureDimensions[0], frame.replacementShown ? 64.0f : 16.0f);
        EXPECT_EQ(described.textureDimensions[1], frame.replacementShown ? 32.0f : 16.0f);
    }
}

// Copies made from framebuffers are lent slots for one workload: first those on the free list,
// taken from its end, then new ones past the map. With six slots and free list {2, 4}, the three
// copies get 4, 2 and 6.
TEST_P(TextureBindingsBothTest, TileCopiesTakeFreeSlotsAndTheirSlotIsWrittenAgainNextWorkload) {
    std::vector<Texture*> slots;
    for (uint8_t i = 0; i < 6; i++) {
        slots.push_back(i == 2 || i == 4 ? nullptr : makeTexture(true, i));
    }
    setMap(slots, 3, {2, 4});
    FramebufferManager manager;
    for (uint64_t id = 1; id <= 3; id++) {
        TileCopy& copy = manager.tileCopies[id];
        copy.id = id;
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = 64;
        desc.height = 32;
        desc.format = trelm::R8G8B8A8_UNORM;
        copy.texture = device.createTexture(desc);
        // The texture is larger than the 40 x 20 area in use, so the checks can tell which size
        // feeds which field: textureDimensions takes the texture's 64, tcScale the used 40.
        copy.textureWidth = 64;
        copy.textureHeight = 32;
        copy.width = 40;
        copy.height = 20;
        copy.ulScaleT = false;
        copy.texelShift[0] = 3;
        copy.texelMask[1] = 15;
    }
    std::vector<TextureTile> tiles(4);
    workload->gpuTiles.assign(4, GPUTile());
    workload->rdpTiles.assign(4, RDPTile());
    // Tiles 0 to 2 name copies 1 to 3, while tile 3 names hash 4, which has none. The flags start
    // as all ones so that bits the preparation clears are visible, and so that an untouched tile
    // is recognisable.
    for (uint32_t i = 0; i < 4; i++) {
        tiles[i].valid = 1;
        tiles[i].framebufferFastPath = 1;
        tiles[i].hash = i + 1; // the last names no copy
        tiles[i].loadedWidth = 20;
        tiles[i].loadedHeight = 10;
        tiles[i].needsReinterpretation = uint8_t(i == 1);
        workload->gpuTiles[i].flags = 0xFFFFFFFFu;
    }
    renderer->prepareTiles(tiles.data(), 4, workload->gpuTiles.data(), manager, textureCache(), 3);
    const std::vector<GPUTile>& gpu = workload->gpuTiles;
    EXPECT_EQ(gpu[0].textureIndex, 4u); // the last free slot
    EXPECT_EQ(gpu[1].textureIndex, 2u);
    EXPECT_EQ(gpu[2].textureIndex, 6u); // the next after the map's slots
    // Six map slots plus one added for the third copy. The tile without a copy takes no slot,
    // otherwise this would be 8.
    EXPECT_EQ(renderer->slotCount, 7u);
    EXPECT_EQ(gpu[3].flags, 0xFFFFFFFFu) << "a tile whose copy is missing is left as it was";
    // The used size over the loaded size: 40 / 20 = 2 and 20 / 10 = 2. The upper-left scale
    // follows it across but stays 1 down, because ulScaleT is false.
    EXPECT_EQ(gpu[0].tcScale[0], 2.0f);
    EXPECT_EQ(gpu[0].tcScale[1], 2.0f);
    EXPECT_EQ(gpu[0].ulScale[0], 2.0f);
    EXPECT_EQ(gpu[0].ulScale[1], 1.0f);
    EXPECT_EQ(gpu[0].texelShift[0], 3);
    EXPECT_EQ(gpu[0].texelMask[0], -1);
    EXPECT_EQ(gpu[0].texelMask[1], 15);
    EXPECT_EQ(gpu[0].textureDimensions[0], 64.0f);
    EXPECT_EQ(gpu[0].flags, 0xFFFFFFE7u) << "a plain copy: bits 0 to 2 set, 3 and 4 clear";
    EXPECT_EQ(gpu[1].flags, 0xFFFFFFE6u) << "a converted copy: bit 0 clear";
    // One barrier for each copy that was found, in tile order, so the third entry is copy 3's
    // texture.
    ASSERT_EQ(renderer->pendingTextureBarriers.size(), 3u);
    EXPECT_EQ(renderer->pendingTextureBarriers[2].texture, manager.tileCopies.at(3).texture.get());

    renderer->instructions.clear();
    renderer->renderIndices.clear();
    RenderInstruction draw;
    draw.kind = RenderInstructionKind::Triangles;
    renderer->instructions = {draw};
    // One draw covering tiles 0 to 2, because the tile-set scheme writes bindings only for tiles
    // that a draw samples.
    renderer->renderIndices = {{0, 0, 0, 3, 0}};
    bind();
    std::vector<std::string> lines = takeLines();
    if (descriptorIndexing) {
        EXPECT_EQ(countWith(lines, element(4, manager.tileCopies.at(1).texture.get())), 1u);
        EXPECT_EQ(countWith(lines, element(2, manager.tileCopies.at(2).texture.get())), 1u);
        EXPECT_EQ(countWith(lines, element(6, manager.tileCopies.at(3).texture.get())), 1u);
    } else {
        const TextureCacheDescriptorSet::textureAndSamplers& set = *renderer->tileSets.at(0);
        for (uint32_t j = 0; j < 3; j++) {
            EXPECT_EQ(countWith(lines, format("setTexture %u %s", set.gTileTexture[j],
                                              nameOf(manager.tileCopies.at(j + 1).texture.get()).c_str())),
                      1u)
                << j;
        }
    }

    // The next workload, with the map unchanged: the copies' slots show the map's contents again.
    setMap(slots, 3, {2, 4});
    // Versions are the same as at the last bind, so these writes happen only because the slots had
    // been lent out. Slots 2 and 4 are null in the map and slot 6 lies past its end, so the three
    // return to the dummy and the other slots are left alone.
    bind();
    lines = takeLines();
    if (descriptorIndexing) {
        EXPECT_EQ(countWith(lines, element(4, renderer->tileDummy.get())), 1u);
        EXPECT_EQ(countWith(lines, element(2, renderer->tileDummy.get())), 1u);
        EXPECT_EQ(countWith(lines, element(6, renderer->tileDummy.get())), 1u);
        EXPECT_EQ(countWith(lines, " setTexture "), 3u);
    } else {
        // Tile 0 still points at slot 4 from the earlier preparation, so its binding in set 0 is
        // the one that shows the slot's return to the dummy.
        const TextureCacheDescriptorSet::textureAndSamplers& set = *renderer->tileSets.at(0);
        EXPECT_EQ(countWith(lines,
                            format("setTexture %u %s", set.gTileTexture[0], nameOf(renderer->tileDummy.get()).c_str())),
                  1u);
    }
}

// Five draws need three sets, since draws with equal textures and samplers share one. Sampler 12
// resolves to entry 0, so both B draws match, while C differs from B only by tile 2's native
// sampler 3.
TEST_F(TileTextureSetTest, EqualDrawsShareOneSetAndOnlyChangedBindingsAreRewritten) {
    Texture* first = makeTexture(true, 1);
    Texture* second = makeTexture(true, 2);
    setMap({first, second}, 2);
    addTile(0);    // tile 0: slot 0
    addTile(1);    // tile 1: slot 1
    addTile(0, 3); // tile 2: slot 0, native sampler 3
    const uint32_t sampler12 = 12U << RenderFlags::Tile0SamplerShift;
    const uint32_t sampler0 = 0;
    addDraw(0, 2, (5U << RenderFlags::Tile0SamplerShift) | (6U << RenderFlags::Tile1SamplerShift)); // A
    addDraw(0, 2, (5U << RenderFlags::Tile0SamplerShift) | (6U << RenderFlags::Tile1SamplerShift)); // A again
    addDraw(0, 1, sampler12);                 // B: sampler 12 reads as 0
    addDraw(0, 1, sampler0);                  // B again
    addDraw(2, 1, RenderFlags::DynamicTiles); // C: the tile's own sampler
    bind();
    EXPECT_EQ(renderer->instructionSetIndices, (std::vector<uint32_t>{0, 0, 1, 1, 2}));
    ASSERT_EQ(renderer->tileSets.size(), 3u);
    const std::vector<std::string> lines = takeLines();
    const SamplerSet& samplers = library->linearSamplers;
    // Builds the log line for sampler j of a tile set, using that set's own binding number, so a
    // check fails if the sampler went to another set or another position.
    const auto samplerLine = [&](uint32_t set, uint32_t j, const std::unique_ptr<trelm::RenderSampler>& sampler) {
        return format("%s setSampler %u %s", nameOf(renderer->tileSets[set]->descriptorSet.get()).c_str(),
                      renderer->tileSets[set]->gTileSampler[j], nameOf(sampler.get()).c_str());
    };
    EXPECT_EQ(countWith(lines, samplerLine(0, 0, samplers.mirrorMirror)), 1u); // table entry 5
    EXPECT_EQ(countWith(lines, samplerLine(0, 1, samplers.mirrorClamp)), 1u);  // entry 6
    EXPECT_EQ(countWith(lines, samplerLine(0, 2, samplers.mirrorClamp)),
              1u); // unsampled tiles keep the second tile's sampler
    EXPECT_EQ(countWith(lines, samplerLine(1, 0, samplers.clampClamp)), 1u); // entry 0
    EXPECT_EQ(countWith(lines, samplerLine(2, 0, samplers.wrapClamp)), 1u);  // entry 3
    EXPECT_EQ(countWith(lines, samplerLine(2, 1, samplers.clampClamp)), 1u);
    // Three new sets with eight samplers each. Unsampled positions are written as well, so a set
    // has no empty binding.
    EXPECT_EQ(countWith(lines, "setSampler"), 24u);
    EXPECT_EQ(countWith(lines, format("setTexture %u %s", renderer->tileSets[0]->gTileTexture[1],
                                      nameOf(second->texture.get()).c_str())),
              1u);

    // The next workload: slot 1 shows another texture; set 0 rewrites only that binding, the
    // others are kept whole.
    Texture* third = makeTexture(true, 3);
    renderer->textures[1] = third;
    renderer->versions[1]++;
    renderer->mapVersion++;
    bind();
    const std::vector<std::string> next = takeLines();
    EXPECT_EQ(renderer->instructionSetIndices, (std::vector<uint32_t>{0, 0, 1, 1, 2}));
    // A changed binding is written as a texture together with its sampler, hence one line of each.
    // Sets 1 and 2 show only slot 0 and log nothing.
    EXPECT_EQ(countWith(next, "setSampler"), 1u);
    EXPECT_EQ(countWith(next, " setTexture "), 1u);
    EXPECT_EQ(countWith(next, format("setTexture %u %s", renderer->tileSets[0]->gTileTexture[1],
                                     nameOf(third->texture.get()).c_str())),
              1u);
}

// Ranges are half-open and merge when the gap from one range's end to the next dirty slot is at
// most 16. After slot 3 the range ends at 4: slot 20 is 16 away and joins it as [3, 21), slot 21
// is 17 away and starts its own.
TEST_F(TileTextureSetTest, DirtySlotsWithin16OfEachOtherShareOneUpload) {
    const struct {
        uint32_t second;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
    } cases[] = {{20, {{3, 21}}}, {21, {{3, 4}, {21, 22}}}};
    uint32_t mapVersion = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        std::vector<Texture*> slots(c.second + 1, nullptr);
        slots[3] = makeTexture(false, 3);
        slots[c.second] = makeTexture(false, 4);
        // setMap receives 1 and then 2, and after the increment the slots get versions 2 and then
        // 3. Without that, slot 3 would carry version 1 in both cases.
        setMap(slots, mapVersion++);
        // Every slot is new to the renderer once: use fresh versions.
        renderer->versions.assign(slots.size(), mapVersion);
        std::vector<BufferUploader::Upload> uploads;
        renderer->uploadTMEMPool(uploads);
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (const FramebufferRenderer::SlotRange& range : renderer->dirtyRanges) {
            ranges.emplace_back(range.first, range.end);
        }
        EXPECT_EQ(ranges, c.ranges);
        ASSERT_FALSE(uploads.empty());
        for (const BufferUploader::Upload& upload : uploads) {
            EXPECT_EQ(upload.stride, 4096u);
            EXPECT_EQ(upload.target, &renderer->tmemPoolBuffer);
        }
        // The first case takes this branch and submits its upload, so the second finds a pool and
        // takes the other. A new pool is filled from slot 0 even though the dirty range starts at
        // 3, giving [0, 21) and at least 21 * 4096 = 86016 bytes.
        if (renderer->tmemPoolBuffer.gpuBuffer == nullptr) {
            // No pool yet: one upload from slot 0 makes it.
            ASSERT_EQ(uploads.size(), 1u);
            EXPECT_EQ(uploads[0].begin, 0u);
            EXPECT_EQ(uploads[0].end, c.ranges.back().second);
            renderer->uploader->submit(worker.get(), uploads);
            renderer->uploader->wait();
            EXPECT_GE(renderer->tmemPoolBuffer.capacity, uint64_t(c.ranges.back().second) * 4096);
        } else {
            // With a pool in place only the dirty ranges are sent, one upload each. Begin and end
            // count slots, the stride of 4096 turning them into bytes.
            ASSERT_EQ(uploads.size(), c.ranges.size());
            for (size_t i = 0; i < uploads.size(); i++) {
                EXPECT_EQ(uploads[i].begin, c.ranges[i].first);
                EXPECT_EQ(uploads[i].end, c.ranges[i].second);
            }
        }
    }
}

// An evicted slot's element must never keep the texture the cache deletes once the lock count
// falls: it shows the tile dummy (a hash the cache does not hold gives slot 0, so every slot
// without a texture must be harmless to read).
TEST_F(BindlessTextureTest, AnEvictedSlotShowsTheTileDummy) {
    TextureCache& cache = textureCache();
    TileDescriptor tile;
    tile.siz = 2;
    tile.line = 4;
    const std::vector<uint8_t> bytes(4096, 7);
    cache.queueUpload(0xA, 1, bytes.data(), 4096, 16, 16, 0, tile, true);
    cache.queueUpload(0xB, 1, bytes.data(), 4096, 16, 16, 0, tile, true);
    ASSERT_TRUE(cache.runUploadBatch());
    // The lock keeps the evicted texture alive until the renderer has stopped showing it. Without
    // it, the eviction further down could delete an image the array still names.
    cache.incrementLock();
    renderer->copyTextureMap(cache);
    bind();
    ASSERT_EQ(renderer->slotCount, 2u);
    Texture* evicted = cache.getTexture(1);
    ASSERT_NE(evicted, nullptr);
    // The name is saved now because the texture no longer exists when its destroy line is looked
    // for.
    const std::string evictedImage = nameOf(evicted->texture.get());
    EXPECT_EQ(countWith(takeLines(), element(1, evicted->texture.get())), 1u);

    // Slot 0 is used at the eviction's time, slot 1 is not.
    uint32_t index = 0;
    // Moves slot 0's last use to 1000, the time passed to evict, so only 0xB, never used since its
    // upload, is old enough to go.
    ASSERT_TRUE(cache.useTextureIndex(0xA, 1000, index));
    std::vector<uint64_t> evictedHashes;
    ASSERT_TRUE(cache.evict(1000, evictedHashes));
    EXPECT_EQ(evictedHashes, std::vector<uint64_t>{0xB});
    renderer->copyTextureMap(cache);
    bind();
    const std::vector<std::string> lines = takeLines();
    // Slot 0 is unchanged and not rewritten; the one write replaces the evicted slot's element.
    EXPECT_EQ(countWith(lines, " setTexture "), 1u);
    EXPECT_EQ(countWith(lines, element(1, renderer->tileDummy.get()) + " view=none"), 1u);
    // The image is destroyed only here, after the element was pointed at the dummy.
    cache.decrementLock();
    EXPECT_EQ(countWith(takeLines(), "destroy " + evictedImage), 1u);
}

// The parameter is turned into a name, so a failing run reads as Bindless or TileSets instead of a
// bare index.
INSTANTIATE_TEST_SUITE_P(Schemes, TextureBindingsBothTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& scheme) {
                             return scheme.param ? "Bindless" : "TileSets";
                         });

} // namespace
} // namespace Vexil::test
