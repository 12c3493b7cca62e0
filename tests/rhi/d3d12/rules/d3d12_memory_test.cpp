// Placement in D3D12 pools, over a heap source that only counts bytes: the same alloc/free patterns
// and bytes-held limits as the Vulkan pools' table.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "d3d12_memory.h"

namespace trelm::test {
namespace {

// Runs allocation patterns against a D3D12MemoryPool and compares the heap bytes it holds with
// what the live resources need. The pool gets its heaps from CountingHeapSource, which returns
// counter values as handles and adds up sizes, so no device memory is involved. Placed ties one
// placement to an object's lifetime: destroying or replacing the object is how a test frees
// memory. The source has to outlive the pool, and the pool its Placed objects, which the tests get
// from declaration order and inner scopes.
constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kKiB = 1 << 10;

// Handles are ids counted up from 1 and not reused, so a second release of an old handle misses
// the map even after newer heaps were made.
class CountingHeapSource : public D3D12HeapSource {
public:
    // failAfter is the number of creations still allowed: with 1 the first call succeeds, and the
    // second returns null with E_OUTOFMEMORY, as do later ones until a test raises the count. On
    // success result keeps the caller's value.
    void* createHeap(uint64_t size, D3D12HeapKind kind, HRESULT& result) override {
        if (failAfter == 0) {
            result = E_OUTOFMEMORY;
            return nullptr;
        }
        failAfter--;
        heaps[++lastId] = {size, kind};
        held += size;
        return reinterpret_cast<void*>(lastId);
    }
    void releaseHeap(void* heap) override {
        auto found = heaps.find(reinterpret_cast<uintptr_t>(heap));
        // ASSERT_NE leaves the function on failure, so an unknown handle does not reach the
        // dereference and erase below.
        ASSERT_NE(found, heaps.end()) << "a heap released twice or never made";
        held -= found->second.size;
        heaps.erase(found);
    }

    struct Heap {
        uint64_t size;
        D3D12HeapKind kind;
    };
    std::map<uintptr_t, Heap> heaps;
    uintptr_t lastId = 0;
    uint64_t held = 0;
    uint64_t failAfter = ~0ull;
};

// A placed resource: released with its owner, as a D3D12 buffer or texture releases its placement.
class Placed {
public:
    // Rounds the size up to whole pages before placing: 200 KiB becomes 4 pages, or 256 KiB, while
    // 640 KiB is exactly 10 pages and stays. size_ keeps the size asked for, and a failure is
    // stored in result_ for the test to judge.
    Placed(D3D12MemoryPool& pool, uint64_t size, D3D12HeapKind kind = D3D12HeapKind::ALL) : pool_(&pool), size_(size) {
        // Placed buffers take whole 64 KiB pages, as the runtime's allocation info says.
        result_ = pool.place((size + 64 * kKiB - 1) / (64 * kKiB) * (64 * kKiB), 64 * kKiB, kind, placement_);
    }
    // Runs after a refused placement too, so release has to accept whatever a failed place left in
    // placement_.
    ~Placed() { pool_->release(placement_); }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    bool placed() const { return SUCCEEDED(result_); }
    HRESULT result() const { return result_; }
    uint64_t size() const { return size_; }
    const D3D12Placement& placement() const { return placement_; }

private:
    D3D12MemoryPool* pool_;
    uint64_t size_;
    HRESULT result_ = E_FAIL;
    D3D12Placement placement_;
};

// What a pattern leaves behind: kept holds placements alive past the pattern's return so the held
// bytes can be measured against live.
struct PatternRun {
    std::vector<std::unique_ptr<Placed>> kept;
    uint64_t live = 0;
};

// A maximum of 0 is not a cap of zero blocks: the tier one test passes 0 and reaches three. Fields
// not set here keep the descriptor's defaults, as separateKinds does until a test sets it.
D3D12MemoryPoolDesc poolOf(uint32_t minBlocks, uint32_t maxBlocks, bool linear, bool buffersOnly) {
    D3D12MemoryPoolDesc desc;
    desc.minBlockCount = minBlocks;
    desc.maxBlockCount = maxBlocks;
    desc.linear = linear;
    desc.buffersOnly = buffersOnly;
    return desc;
}

TEST(D3D12MemoryPool, PatternsHoldLittleMoreThanTheyUse) {
    struct Case {
        const char* name;
        D3D12MemoryPoolDesc pool;
        // Plain function pointers, so the lambdas in the table cannot capture; what they need
        // comes in as arguments.
        void (*pattern)(D3D12MemoryPool& pool, uint64_t blockSize, PatternRun& run);
        uint64_t (*maxHeld)(uint64_t blockSize);
    };
    auto oneBlock = [](uint64_t blockSize) { return blockSize; };
    const Case cases[] = {
        {"fragmenting: 400 x 1 MiB, every 16th kept", poolOf(0, 0, false, false),
         [](D3D12MemoryPool& pool, uint64_t, PatternRun& run) {
             // Indices 0, 16, up to 384 are kept, 25 MiB in all, and the others are freed at the
             // end of their iteration. At most 26 MiB are live at once although 400 MiB pass
             // through, so one block suffices only if freed ranges are used again.
             for (int i = 0; i < 400; i++) {
                 auto made = std::make_unique<Placed>(pool, kMiB);
                 if (i % 16 == 0) {
                     run.live += kMiB;
                     run.kept.push_back(std::move(made));
                 }
             }
         },
         oneBlock},
        {"fragmenting: mixed sizes freed out of order, then the holes refilled", poolOf(0, 0, false, true),
         [](D3D12MemoryPool& pool, uint64_t, PatternRun& run) {
             std::vector<std::unique_ptr<Placed>> made;
             for (int i = 0; i < 96; i++) {
                 // Sizes cycle through 640, 1280 and 1920 KiB: 32 rounds of 3840 KiB make the 120
                 // MiB that the bound below speaks of.
                 made.push_back(std::make_unique<Placed>(pool, (i % 3 + 1) * 640 * kKiB, D3D12HeapKind::BUFFERS));
             }
             // Every other one goes; the same sizes come back into the gaps (the new one is made
             // before the old one goes, as an assignment of a new buffer does).
             for (int i = 1; i < 96; i += 2) {
                 made[i] = std::make_unique<Placed>(pool, (i % 3 + 1) * 640 * kKiB, D3D12HeapKind::BUFFERS);
             }
             for (auto& kept : made) {
                 run.live += kept->size();
                 run.kept.push_back(std::move(kept));
             }
         },
         // 120 MiB live fill two blocks; the refills must not need a third.
         [](uint64_t blockSize) { return 2 * blockSize; }},
        {"oversized: a request of 1.5 blocks beside small ones", poolOf(0, 2, false, false),
         [](D3D12MemoryPool& pool, uint64_t blockSize, PatternRun& run) {
             // Too big to share a block. The bound allows a heap of 1.5 blocks for it and a single
             // ordinary block for the eight small placements.
             run.kept.push_back(std::make_unique<Placed>(pool, blockSize + blockSize / 2));
             run.live += blockSize + blockSize / 2;
             for (int i = 0; i < 8; i++) {
                 run.kept.push_back(std::make_unique<Placed>(pool, kMiB));
                 run.live += kMiB;
             }
         },
         [](uint64_t blockSize) { return blockSize + blockSize + blockSize / 2; }},
        {"upload: 256 KiB staging buffers made and recycled", poolOf(0, 0, false, true),
         [](D3D12MemoryPool& pool, uint64_t, PatternRun& run) {
             for (int i = 0; i < 200; i++) {
                 auto made = std::make_unique<Placed>(pool, 256 * kKiB, D3D12HeapKind::BUFFERS);
                 if (i % 10 == 0) {
                     run.live += 256 * kKiB;
                     run.kept.push_back(std::move(made));
                 }
             }
         },
         oneBlock},
        {"linear: the same staging pattern reclaims only whole blocks", poolOf(0, 0, true, true),
         [](D3D12MemoryPool& pool, uint64_t blockSize, PatternRun& run) {
             // Each block's buffers are all freed before the next block fills, so one block is
             // reused over and over.
             const uint64_t perBlock = blockSize / (256 * kKiB);
             // perBlock is four buffers per MiB of block, so a round asks for exactly one block's
             // worth. ring dies at the end of each round, which empties the block as a whole
             // before the next round starts.
             for (int round = 0; round < 3; round++) {
                 std::vector<std::unique_ptr<Placed>> ring;
                 for (uint64_t i = 0; i < perBlock; i++) {
                     ring.push_back(std::make_unique<Placed>(pool, 256 * kKiB, D3D12HeapKind::BUFFERS));
                 }
             }
             run.kept.push_back(std::make_unique<Placed>(pool, 256 * kKiB, D3D12HeapKind::BUFFERS));
             run.live += 256 * kKiB;
         },
         oneBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingHeapSource source;
        {
            D3D12MemoryPool pool(source, c.pool);
            ASSERT_EQ(pool.initResult(), S_OK);
            // Declared after the pool, so the kept placements are released first, also when an
            // ASSERT below returns early.
            PatternRun run;
            c.pattern(pool, pool.blockSize(), run);
            for (const auto& kept : run.kept) {
                ASSERT_TRUE(kept->placed());
            }
            const uint64_t held = source.held;
            EXPECT_EQ(pool.heldBytes(), held);
            printf("[ pool     ] %-70s held %6.1f MiB for %6.1f MiB live\n", c.name, double(held) / kMiB,
                   double(run.live) / kMiB);
            EXPECT_LE(held, c.maxHeld(pool.blockSize()));
            EXPECT_GE(held, run.live);
            // Every resource freed: at most one spare block stays.
            run.kept.clear();
            EXPECT_LE(source.held, pool.blockSize());
        }
        EXPECT_EQ(source.held, 0u);
        EXPECT_TRUE(source.heaps.empty());
    }
}

TEST(D3D12MemoryPool, PlacementsNeverOverlapAndStartOnTheirAlignment) {
    CountingHeapSource source;
    D3D12MemoryPool pool(source, poolOf(0, 0, false, false));
    std::vector<std::unique_ptr<Placed>> made;
    for (int i = 0; i < 60; i++) {
        made.push_back(std::make_unique<Placed>(pool, (i % 7 + 1) * 200 * kKiB));
        if (i % 4 == 3) {
            // Fifteen of the 60 are freed, from index 0 at i = 3 up to index 7 at i = 59, so later
            // requests meet holes among the early placements.
            made.erase(made.begin() + i / 8);
        }
    }
    for (size_t a = 0; a < made.size(); a++) {
        const D3D12Placement& p = made[a]->placement();
        EXPECT_EQ(p.offset % D3D12MemoryPool::kPlacementAlignment, 0u);
        EXPECT_LE(p.offset + p.size, p.block->size);
        for (size_t b = a + 1; b < made.size(); b++) {
            const D3D12Placement& q = made[b]->placement();
            if (p.block == q.block) {
                // Ranges are half open: one that ends at 256 KiB and one that starts there pass.
                EXPECT_TRUE(p.offset + p.size <= q.offset || q.offset + q.size <= p.offset)
                    << a << " and " << b << " overlap";
            }
        }
    }
}

TEST(D3D12MemoryPool, TierOneKeepsBuffersTargetsAndOtherTexturesInBlocksOfTheirOwn) {
    CountingHeapSource source;
    D3D12MemoryPoolDesc desc = poolOf(1, 0, false, false);
    // Set before the pool is built, since the one minimum block is made during construction and
    // already needs a kind.
    desc.separateKinds = true;
    D3D12MemoryPool pool(source, desc);
    ASSERT_EQ(source.heaps.size(), 1u);
    EXPECT_EQ(source.heaps.begin()->second.kind, D3D12HeapKind::BUFFERS);
    D3D12HeapKind bufferKind, targetKind, textureKind;
    ASSERT_TRUE(pool.kindFor(true, false, bufferKind));
    ASSERT_TRUE(pool.kindFor(false, true, targetKind));
    ASSERT_TRUE(pool.kindFor(false, false, textureKind));
    EXPECT_EQ(bufferKind, D3D12HeapKind::BUFFERS);
    EXPECT_EQ(targetKind, D3D12HeapKind::TARGET_TEXTURES);
    EXPECT_EQ(textureKind, D3D12HeapKind::OTHER_TEXTURES);
    Placed buffer(pool, kMiB, bufferKind);
    Placed target(pool, kMiB, targetKind);
    Placed texture(pool, kMiB, textureKind);
    Placed secondTexture(pool, kMiB, textureKind);
    // Four resources need three blocks: the buffer uses the one made at the start, target and
    // texture open one each, and the second texture joins the first.
    EXPECT_EQ(pool.blockCount(), 3u);
    EXPECT_NE(buffer.placement().block, target.placement().block);
    EXPECT_NE(target.placement().block, texture.placement().block);
    EXPECT_EQ(texture.placement().block, secondTexture.placement().block);
    EXPECT_EQ(texture.placement().block->kind, D3D12HeapKind::OTHER_TEXTURES);
    // Each restricted kind sets two of the bits 0x04, 0x40 and 0x80, and ALL sets none.
    EXPECT_EQ(uint32_t(heapFlagsFor(D3D12HeapKind::BUFFERS)), 0xC0u);
    EXPECT_EQ(uint32_t(heapFlagsFor(D3D12HeapKind::TARGET_TEXTURES)), 0x84u);
    EXPECT_EQ(uint32_t(heapFlagsFor(D3D12HeapKind::OTHER_TEXTURES)), 0x44u);
    EXPECT_EQ(uint32_t(heapFlagsFor(D3D12HeapKind::ALL)), 0u);

    // On tier 2 one block holds every kind; a buffer-only pool refuses textures.
    D3D12MemoryPool shared(source, poolOf(0, 0, false, false));
    ASSERT_TRUE(shared.kindFor(false, true, targetKind));
    EXPECT_EQ(targetKind, D3D12HeapKind::ALL);
    D3D12MemoryPool buffersOnly(source, poolOf(0, 0, false, true));
    EXPECT_FALSE(buffersOnly.kindFor(false, false, textureKind));
}

TEST(D3D12MemoryPool, BlockCountsAreHonoured) {
    CountingHeapSource source;
    {
        D3D12MemoryPool pool(source, poolOf(2, 2, false, false));
        EXPECT_EQ(pool.blockCount(), 2u);
        EXPECT_EQ(source.held, 2 * pool.blockSize());
        std::vector<std::unique_ptr<Placed>> made;
        for (int i = 0; i < 2; i++) {
            // Each request is a whole block, so the two fill the pool to its maximum and leave no
            // room for the 1 MiB one below.
            made.push_back(std::make_unique<Placed>(pool, pool.blockSize()));
            EXPECT_TRUE(made.back()->placed());
        }
        Placed refused(pool, kMiB);
        EXPECT_EQ(refused.result(), E_OUTOFMEMORY);
        EXPECT_EQ(pool.blockCount(), 2u);
        // Emptied blocks at the minimum stay.
        made.clear();
        EXPECT_EQ(pool.blockCount(), 2u);
    }
    EXPECT_EQ(source.held, 0u);

    // A heap that cannot be made for the minimum blocks fails the pool with its code.
    source.failAfter = 1;
    // The first of the three minimum blocks is made and the second is refused, so construction
    // fails partway.
    D3D12MemoryPool failing(source, poolOf(3, 0, false, false));
    EXPECT_EQ(failing.initResult(), E_OUTOFMEMORY);
    // failAfter is still 0, so a heap for this oversized request would be refused as well.
    // blockSize has to be usable on a failed pool.
    Placed none(failing, 2 * failing.blockSize());
    EXPECT_EQ(none.result(), E_OUTOFMEMORY);
}

} // namespace
} // namespace trelm::test
