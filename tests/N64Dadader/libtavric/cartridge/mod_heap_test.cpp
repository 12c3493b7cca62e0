/*
 * Checks a heap that hands out power-of-two fragments from one contiguous arena, first on plain
 * host memory and then in game memory behind the calls mods make. An arena spends its first 160
 * bytes on its own bookkeeping and cuts the rest, rounded down to a multiple of 32, into fragments
 * with a 16-byte header each. The host tests cover sizes, counters, merging and refused frees; the
 * game memory tests add the address conversion, the printed start line and the exports. An empty
 * string from heap_arena_check means consistent bookkeeping, so the tests call it after changes.
 */
#include <gtest/gtest.h>

#include <optional>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "tavric/cartridge_context.h"
#include "tavric/mod_heap.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"

namespace {

// A host arena of `size` bytes, 16-byte aligned.
struct HostArena {
    // The memory is filled with 0xCD before the arena is set up, so heap_arena_init cannot lean on
    // zeroed memory. The capacity must be a multiple of 16 for aligned_alloc.
    explicit HostArena(uint32_t capacity)
        : memory(static_cast<uint8_t*>(std::aligned_alloc(16, capacity))), size(capacity) {
        std::memset(memory.get(), 0xCD, size);
        arena = tavric::heap_arena_init(memory.get(), size);
    }
    // Memory from aligned_alloc goes back through std::free; the default deleter would use delete.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> memory;
    uint32_t size;
    void* arena;

    // Steps back over the 16-byte header to its size field at offset 8. Works only for a pointer
    // that heap_arena_allocate returned.
    uint32_t fragment_size(void* block) const {
        uint32_t v;
        std::memcpy(&v, static_cast<uint8_t*>(block) - 16 + 8, 4);
        return v;
    }
};

gpr sign_extend(uint32_t v) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v))); }

} // namespace

TEST(HeapArena, InitRejectsBadArenas) {
    alignas(16) static uint8_t buffer[256];
    EXPECT_EQ(tavric::heap_arena_init(nullptr, 256), nullptr);
    // 240 bytes would be enough, so the 8-byte misalignment alone causes the refusal.
    EXPECT_EQ(tavric::heap_arena_init(buffer + 8, 240), nullptr);
    // 191 - 160 leaves 31 bytes, one short of the smallest fragment; 192 leaves exactly 32.
    EXPECT_EQ(tavric::heap_arena_init(buffer, 191), nullptr);
    ASSERT_EQ(tavric::heap_arena_init(buffer, 192), buffer);
    EXPECT_EQ(tavric::heap_arena_stats(buffer).capacity, 32u);
    EXPECT_EQ(tavric::heap_arena_check(buffer), "");
    EXPECT_NE(tavric::heap_arena_allocate(buffer, 16), nullptr) << "the one 32-byte fragment";
    EXPECT_EQ(tavric::heap_arena_allocate(buffer, 1), nullptr);
}

TEST(HeapArena, FragmentSizesArePowersOfTwoWithTheirHeader) {
    // Each size is the request plus 16 header bytes, rounded up to a power of two of at least 32:
    // 48 + 16 fills 64, while 49 + 16 = 65 needs 128.
    const struct {
        uint32_t request, fragment;
    } cases[] = {{1, 32}, {16, 32}, {17, 64}, {48, 64}, {49, 128}, {112, 128}, {113, 256}, {1000, 1024}};
    for (const auto& c : cases) {
        HostArena host(1 << 16);
        void* block = tavric::heap_arena_allocate(host.arena, c.request);
        ASSERT_NE(block, nullptr) << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        EXPECT_EQ(host.fragment_size(block), c.fragment) << c.request;
        EXPECT_EQ(tavric::heap_arena_stats(host.arena).allocated, c.fragment);
        EXPECT_EQ(tavric::heap_arena_check(host.arena), "");
    }
}

TEST(HeapArena, FailuresAndCounters) {
    HostArena host(4096);
    const auto capacity = tavric::heap_arena_stats(host.arena).capacity;
    EXPECT_EQ(capacity, (4096u - 160u) & ~31u);
    EXPECT_EQ(tavric::heap_arena_allocate(host.arena, 0), nullptr);
    EXPECT_EQ(tavric::heap_arena_stats(host.arena).failed_requests, 0u) << "0 bytes is no failure";
    // With its header the request needs 3937 bytes, one more than the capacity of 3936.
    EXPECT_EQ(tavric::heap_arena_allocate(host.arena, capacity - 15), nullptr);
    // Adding 16 in 32 bits would wrap this size to 15, which would look like a tiny request.
    EXPECT_EQ(tavric::heap_arena_allocate(host.arena, 0xFFFFFFFF), nullptr);
    // 2048 bytes need a 4096-byte fragment, more than the capacity.
    EXPECT_EQ(tavric::heap_arena_allocate(host.arena, 2048), nullptr);
    auto stats = tavric::heap_arena_stats(host.arena);
    EXPECT_EQ(stats.failed_requests, 3u);
    EXPECT_EQ(stats.peak_request, 0xFFFFFFFFu);
    void* a = tavric::heap_arena_allocate(host.arena, 1000);
    void* b = tavric::heap_arena_allocate(host.arena, 100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(tavric::heap_arena_free(host.arena, a));
    stats = tavric::heap_arena_stats(host.arena);
    EXPECT_EQ(stats.allocated, 128u);
    // The counters hold whole fragments: 1000 bytes take 1024 and 100 take 128. The peak stays at
    // 1152 after the free.
    EXPECT_EQ(stats.peak_allocated, 1024u + 128u);
}

TEST(HeapArena, SeededRandomRunEndsWithOneFullFragment) {
    for (uint32_t seed : {1u, 7u, 1234u}) {
        HostArena host(1 << 20);
        const uint32_t capacity = tavric::heap_arena_stats(host.arena).capacity;
        std::mt19937 rng(seed);
        std::vector<std::pair<uint8_t*, uint32_t>> live;
        for (int step = 0; step < 4000; ++step) {
            // Two steps in three allocate, so the arena tends to fill up; a refused allocation is
            // then expected and simply leaves live unchanged.
            if (live.empty() || rng() % 3 != 0) {
                const uint32_t n = 1 + rng() % ((rng() % 8 == 0) ? 20000 : 300);
                auto* block = static_cast<uint8_t*>(tavric::heap_arena_allocate(host.arena, n));
                if (block != nullptr) {
                    std::memset(block, static_cast<int>(n & 0xFF), n); // payload writes never hurt the bookkeeping
                    live.emplace_back(block, n);
                }
            } else {
                const size_t i = rng() % live.size();
                ASSERT_TRUE(tavric::heap_arena_free(host.arena, live[i].first));
                live[i] = live.back();
                live.pop_back();
            }
            if (step % 50 == 0) {
                ASSERT_EQ(tavric::heap_arena_check(host.arena), "") << "seed " << seed << " step " << step;
            }
        }
        // Freeing in random order makes fragments merge with neighbours on either side, whichever
        // is freed first.
        std::shuffle(live.begin(), live.end(), rng);
        for (auto& [block, n] : live) {
            ASSERT_TRUE(tavric::heap_arena_free(host.arena, block));
        }
        ASSERT_EQ(tavric::heap_arena_check(host.arena), "");
        EXPECT_EQ(tavric::heap_arena_fragment_count(host.arena, false), 1u);
        EXPECT_EQ(tavric::heap_arena_stats(host.arena).allocated, 0u);
        // The whole capacity is one fragment again: the largest power of two below it can be served.
        ASSERT_LT(capacity, 1u << 20);
        // 2^19 - 15 plus 16 is 2^19 + 1, which rounds up to 2^20 and exceeds the capacity of 2^20
        // - 160; one byte less fits 2^19 exactly.
        EXPECT_EQ(tavric::heap_arena_allocate(host.arena, (1u << 19) - 15), nullptr) << "needs 2^20 bytes";
        EXPECT_NE(tavric::heap_arena_allocate(host.arena, (1u << 19) - 16), nullptr);
    }
}

TEST(HeapArena, BadFreesLeaveTheArenaUnchanged) {
    HostArena host(1 << 14);
    auto* a = static_cast<uint8_t*>(tavric::heap_arena_allocate(host.arena, 100));
    auto* b = static_cast<uint8_t*>(tavric::heap_arena_allocate(host.arena, 40));
    auto* c = static_cast<uint8_t*>(tavric::heap_arena_allocate(host.arena, 40));
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(tavric::heap_arena_free(host.arena, b));
    // A payload that imitates a fragment header at a 32-byte boundary inside a.
    const uint32_t fake[4] = {0, 0, 32, 1};
    // These words sit where the header of a block at a + 32 would be, with size 32 at offset 8 and
    // a used flag of 1 at offset 12: plausible header contents alone must not make a free succeed.
    std::memcpy(a + 16, fake, sizeof(fake));
    uint8_t local = 0;
    struct Case {
        const char* what;
        void* block;
    };
    const Case cases[] = {
        {"double free", b},
        {"inside a block, misaligned", a + 8},
        {"inside a block, aligned", a + 32},
        {"forged header inside a block", a + 32 + 16},
        {"the header", host.memory.get() + 16},
        {"before the arena", host.memory.get() - 64},
        {"past the arena", host.memory.get() + host.size + 16},
        {"another object", &local},
    };
    // Taken after b's free and the imitation header, so later differences can come only from the
    // refused frees. The comparison covers the arena's own bookkeeping as well as the blocks.
    const std::vector<uint8_t> before(host.memory.get(), host.memory.get() + host.size);
    for (const auto& bad : cases) {
        EXPECT_FALSE(tavric::heap_arena_free(host.arena, bad.block)) << bad.what;
        EXPECT_EQ(std::memcmp(before.data(), host.memory.get(), host.size), 0) << bad.what;
    }
    EXPECT_TRUE(tavric::heap_arena_free(host.arena, nullptr));
    EXPECT_TRUE(tavric::heap_arena_free(host.arena, a));
    EXPECT_TRUE(tavric::heap_arena_free(host.arena, c));
    EXPECT_EQ(tavric::heap_arena_check(host.arena), "");
    EXPECT_EQ(tavric::heap_arena_fragment_count(host.arena, false), 1u);
}

TEST(HeapArena, CheckerFindsBrokenBookkeeping) {
    HostArena host(1 << 12);
    auto* a = static_cast<uint8_t*>(tavric::heap_arena_allocate(host.arena, 100));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(tavric::heap_arena_check(host.arena), "");
    a[-16 + 12] = 0; // the used flag of a's fragment
    EXPECT_NE(tavric::heap_arena_check(host.arena), "");
    // The flag is restored first, so the next finding must come from the size. 64 is a legal
    // fragment size, but a's 100 bytes plus header took 128.
    a[-16 + 12] = 1;
    uint32_t wrong_size = 64;
    std::memcpy(a - 16 + 8, &wrong_size, 4);
    EXPECT_NE(tavric::heap_arena_check(host.arena), "");
}

// Runs the heap inside game memory. Each test gets a fresh cartridge context and a heap set up
// again at 0x81000000, over whatever earlier tests left in the shared memory.
class ModHeap : public ::testing::Test {
protected:
    static inline uint8_t* rdram = nullptr;
    static void SetUpTestSuite() { rdram = tavric::allocate_rdram(); }
    static void TearDownTestSuite() { tavric::free_rdram(rdram); }
    void SetUp() override {
        ASSERT_NE(rdram, nullptr);
        cartridge_.emplace();
        ::testing::internal::CaptureStdout();
        tavric::init_mod_heap(rdram, 0x81000000);
        printed = ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override { cartridge_.reset(); }

    std::optional<tavric::ScopedCartridgeContext> cartridge_;

    // Calls the allocator as a mod would, with the size in r4 and the result in r2. The result
    // must be a sign-extended address; 0 means no block.
    uint32_t alloc(uint32_t n) {
        CpuContext ctx{};
        ctx.r4 = n;
        tavric_alloc(rdram, &ctx);
        EXPECT_EQ(ctx.r2, sign_extend(static_cast<uint32_t>(ctx.r2))) << "sign-extended";
        return static_cast<uint32_t>(ctx.r2);
    }
    void free_address(uint32_t address) {
        CpuContext ctx{};
        ctx.r4 = sign_extend(address);
        tavric_free(rdram, &ctx);
    }
    tavric::HeapArenaStats stats() { return tavric::heap_arena_stats(tavric::mod_heap_arena(rdram)); }

    std::string printed;
};

TEST_F(ModHeap, StartsAboveTheModsAndServesMods) {
    EXPECT_EQ(printed, "Initializing tavric heap at offset 0x01000000 with size 0x1F000000\n");
    EXPECT_EQ(stats().capacity, (0x1F000000u - 160u) & ~31u);
    const uint32_t a = alloc(1);
    EXPECT_GT(a, 0x81000000u);
    EXPECT_EQ(a % 16, 0u);
    EXPECT_EQ(stats().allocated, 32u);
    // The block is game memory: the mod writes it through rdram.
    ASSERT_TRUE(tavric::rdram::checked_write_u32(rdram, a, 0x12345678));
    EXPECT_EQ(alloc(0), 0u);
    EXPECT_EQ(alloc(0x20000000), 0u);
    EXPECT_EQ(stats().failed_requests, 1u);
    free_address(a);
    free_address(0);
    EXPECT_EQ(stats().allocated, 0u);
    EXPECT_EQ(tavric::heap_arena_check(tavric::mod_heap_arena(rdram)), "");
}

TEST_F(ModHeap, BadFreesFromModsAreIgnoredWithAWarning) {
    const uint32_t a = alloc(64);
    const uint32_t b = alloc(64);
    free_address(b);
    const auto before = stats();
    // The addresses cover a second free, two places inside a live block, game memory below the
    // heap, the arena's own start, and values outside game memory; each must warn and leave the
    // allocated count alone.
    for (uint32_t bad : {b, a + 4, a + 16, 0x80000000u, 0x81000000u, 0xA0000000u, 0xFFFFFFF0u, 0x12345678u}) {
        ::testing::internal::CaptureStderr();
        free_address(bad);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("[WARN]"), std::string::npos) << std::hex << bad;
        EXPECT_EQ(stats().allocated, before.allocated);
        EXPECT_EQ(tavric::heap_arena_check(tavric::mod_heap_arena(rdram)), "");
    }
    free_address(a);
    EXPECT_EQ(tavric::heap_arena_fragment_count(tavric::mod_heap_arena(rdram), false), 1u);
}

TEST_F(ModHeap, HostCallersAndExports) {
    void* p = tavric::heap_alloc(rdram, 200);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(static_cast<uint8_t*>(p), rdram + 0x01000000 + 160 + 16);
    tavric::heap_free(rdram, p);
    tavric::heap_free(rdram, nullptr);
    EXPECT_EQ(stats().allocated, 0u);

    {
        const tavric::overlays::ScopedOverlayContext overlays;
        tavric::register_heap_exports();
        EXPECT_EQ(tavric::overlays::find_base_export("tavric_alloc"), &tavric_alloc);
        EXPECT_EQ(tavric::overlays::find_base_export("tavric_free"), &tavric_free);
    }

    // A start address that is not 16-byte aligned is rounded up.
    ::testing::internal::CaptureStdout();
    // Setting up again replaces the heap from SetUp. 0x81000001 becomes offset 0x01000010, and the
    // 16 bytes skipped come off the size: 0x1F000000 - 0x10 = 0x1EFFFFF0.
    tavric::init_mod_heap(rdram, 0x81000001);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Initializing tavric heap at offset 0x01000010 with size 0x1EFFFFF0\n");
    EXPECT_EQ(tavric::mod_heap_offset(), 0x01000010u);
}
