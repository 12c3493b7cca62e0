/*
 * Serves memory blocks to game code from a single arena in game memory, with all bookkeeping
 * stored inside the arena as offsets from its base. Every fragment is linked to its physical
 * neighbours, and a free one also sits in a list chosen by size, with a bit mask showing which
 * lists have entries. Requests arrive with game addresses, are turned into host pointers, and
 * reach the arena functions through the heap state in the cartridge context. Until init_mod_heap
 * has succeeded, allocations give null and frees are refused with a warning. No lock is taken
 * here, so calls on one arena must not overlap.
 */
#include "tavric/mod_heap.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "cartridge_state.h"
#include "platform/log.h"
#include "tavric/host_call.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"

namespace tavric {

namespace {

// Header fields (arena offsets).
constexpr uint32_t mask_field = 128;
constexpr uint32_t capacity_field = 136;
constexpr uint32_t allocated_field = 140;
constexpr uint32_t peak_allocated_field = 144;
constexpr uint32_t peak_request_field = 148;
// This counter is 64 bits wide, unlike its neighbours, and so has its own accessors in Arena.
constexpr uint32_t failed_field = 152;
// One list head of 4 bytes per bin fills offsets 0 to 127, right up to mask_field, and each bin
// owns one bit of the 32-bit mask.
constexpr uint32_t num_bins = 32;
// Both the smallest fragment and the granularity: every fragment size is a multiple of it, so
// fragment starts lie at multiples of 32 from the end of the header.
constexpr uint32_t min_fragment = 32;
constexpr uint32_t min_arena_size = 192;

// Fragment fields (offsets from the fragment start).
constexpr uint32_t next_field = 0;
constexpr uint32_t prev_field = 4;
constexpr uint32_t size_field = 8;
constexpr uint32_t used_field = 12;
// The two free-list links mean something only while the fragment is in a bin; insert_free writes
// them afresh each time.
constexpr uint32_t free_next_field = 16;
constexpr uint32_t free_prev_field = 20;

// A view over raw arena bytes that owns nothing. Offset 0 can stand for "none" in every link,
// because the arena header lies there and no fragment can start at it.
class Arena {
public:
    explicit Arena(void* base) : base_(static_cast<uint8_t*>(base)) {}

    uint32_t u32(uint32_t offset) const {
        uint32_t v;
        std::memcpy(&v, base_ + offset, 4);
        return v;
    }
    void set_u32(uint32_t offset, uint32_t v) { std::memcpy(base_ + offset, &v, 4); }
    uint64_t failed() const {
        uint64_t v;
        std::memcpy(&v, base_ + failed_field, 8);
        return v;
    }
    void set_failed(uint64_t v) { std::memcpy(base_ + failed_field, &v, 8); }

    uint32_t bin_head(uint32_t bin) const { return u32(bin * 4); }
    void set_bin_head(uint32_t bin, uint32_t o) { set_u32(bin * 4, o); }
    uint32_t mask() const { return u32(mask_field); }
    uint32_t capacity() const { return u32(capacity_field); }
    uint32_t end() const { return heap_header_size + capacity(); }

    uint32_t next(uint32_t o) const { return u32(o + next_field); }
    uint32_t prev(uint32_t o) const { return u32(o + prev_field); }
    uint32_t size(uint32_t o) const { return u32(o + size_field); }
    uint8_t used(uint32_t o) const { return base_[o + used_field]; }
    uint32_t free_next(uint32_t o) const { return u32(o + free_next_field); }
    uint32_t free_prev(uint32_t o) const { return u32(o + free_prev_field); }
    void set_next(uint32_t o, uint32_t v) { set_u32(o + next_field, v); }
    void set_prev(uint32_t o, uint32_t v) { set_u32(o + prev_field, v); }
    void set_size(uint32_t o, uint32_t v) { set_u32(o + size_field, v); }
    void set_used(uint32_t o, bool v) { base_[o + used_field] = v ? 1 : 0; }

    // Writes the physical links and the size, and clears the used flag with the three bytes after
    // it. The fragment is not yet in a bin, so the caller must still call insert_free.
    void make_fragment(uint32_t o, uint32_t size, uint32_t next, uint32_t prev) {
        set_next(o, next);
        set_prev(o, prev);
        set_size(o, size);
        std::memset(base_ + o + used_field, 0, 4);
    }

    // Pushes the fragment at the front of its bin, so the one freed last is reused first. The size
    // must be final before this call, since it selects the bin.
    void insert_free(uint32_t o) {
        const uint32_t bin = bin_of(size(o));
        const uint32_t head = bin_head(bin);
        set_u32(o + free_next_field, head);
        set_u32(o + free_prev_field, 0);
        if (head != 0) {
            set_u32(head + free_prev_field, o);
        }
        set_bin_head(bin, o);
        set_u32(mask_field, mask() | (1u << bin));
    }

    // Must run while the size is still the one the fragment was inserted with; otherwise the wrong
    // bin head or mask bit would be changed.
    void remove_free(uint32_t o) {
        const uint32_t bin = bin_of(size(o));
        const uint32_t n = free_next(o);
        const uint32_t p = free_prev(o);
        if (p != 0) {
            set_u32(p + free_next_field, n);
        } else {
            set_bin_head(bin, n);
        }
        if (n != 0) {
            set_u32(n + free_prev_field, p);
        }
        // The mask bit may be set only while the bin has an entry, as allocation takes the head of
        // a marked bin without testing it for 0.
        if (bin_head(bin) == 0) {
            set_u32(mask_field, mask() & ~(1u << bin));
        }
    }

    // Fragment `o` takes over its physical successor, which leaves the chain. Neither may be in a
    // bin: their bins are keyed by the sizes that change here.
    void absorb_next(uint32_t o) {
        const uint32_t gone = next(o);
        const uint32_t after = next(gone);
        set_size(o, size(o) + size(gone));
        set_next(o, after);
        if (after != 0) {
            set_prev(after, o);
        }
        // A zero size makes the swallowed header fail the size test in fragment_of, should a stale
        // pointer to it be freed before those bytes are reused.
        set_size(gone, 0);
    }

    // The fragment start of a block, when the block is one this arena handed out and still in use.
    std::optional<uint32_t> fragment_of(const void* block) const {
        const auto address = reinterpret_cast<uintptr_t>(block);
        const auto base = reinterpret_cast<uintptr_t>(base_);
        if (address < base + heap_header_size + heap_fragment_header_size || address >= base + end()) {
            return std::nullopt;
        }
        const auto o = static_cast<uint32_t>(address - base - heap_fragment_header_size);
        // A block that was already freed has its flag at 0, so a second free stops here.
        if ((o - heap_header_size) % min_fragment != 0 || used(o) != 1) {
            return std::nullopt;
        }
        const uint32_t s = size(o);
        // Comparing with end() - o rather than adding o + s keeps a corrupt, huge size from
        // wrapping round and passing.
        if (s < min_fragment || s % min_fragment != 0 || s > end() - o) {
            return std::nullopt;
        }
        const uint32_t n = next(o);
        if (n == 0 ? o + s != end() : (n != o + s || prev(n) != o)) {
            return std::nullopt;
        }
        const uint32_t p = prev(o);
        // Only the first fragment may have no predecessor. For the others, p is bounded before
        // next(p) is read, which relies on the order of these tests.
        if (p == 0 ? o != heap_header_size : (p < heap_header_size || p >= o || next(p) != o || p + size(p) != o)) {
            return std::nullopt;
        }
        return o;
    }

    // Gives the floor of log2(size / 32): 32 gives bin 0, 64 and 96 give bin 1, 128 to 224 give
    // bin 2. The size must be at least 32, or the subtraction wraps.
    static uint32_t bin_of(uint32_t size) { return static_cast<uint32_t>(std::bit_width(size / min_fragment)) - 1; }

private:
    uint8_t* base_;
};

} // namespace

// Returns the base on success, or null when it is null, not 16-byte aligned or too small. The
// whole capacity starts as one free fragment.
void* heap_arena_init(void* base, uint32_t size) {
    if (base == nullptr || reinterpret_cast<uintptr_t>(base) % 16 != 0 || size < min_arena_size) {
        return nullptr;
    }
    Arena arena(base);
    std::memset(base, 0, heap_header_size);
    // Rounds down to a multiple of 32, so 1000 bytes after the header give a capacity of 992 and
    // the last 8 stay unused.
    const uint32_t capacity = (size - heap_header_size) & ~(min_fragment - 1);
    arena.set_u32(capacity_field, capacity);
    arena.make_fragment(heap_header_size, capacity, 0, 0);
    arena.insert_free(heap_header_size);
    return base;
}

// Takes constant time: the request is rounded up to a power of two, and the first marked bin at or
// above its class supplies the fragment. Returns null for zero bytes, which is not counted as a
// failure.
void* heap_arena_allocate(void* base, uint32_t n) {
    if (n == 0) {
        return nullptr;
    }
    Arena arena(base);
    // Records the size as asked for, before it is known whether the request can be met, so refused
    // requests count too.
    if (n > arena.u32(peak_request_field)) {
        arena.set_u32(peak_request_field, n);
    }
    const uint32_t capacity = arena.capacity();
    // The sum is done in 64 bits because a request near 4 GiB would wrap in 32 bits and look
    // small.
    const uint64_t fragment = std::bit_ceil(std::max<uint64_t>(uint64_t{n} + heap_fragment_header_size, min_fragment));
    uint32_t candidates = 0;
    if (n <= capacity - heap_fragment_header_size && fragment <= capacity) {
        const uint32_t first_bin = Arena::bin_of(static_cast<uint32_t>(fragment));
        // Since the fragment size is a power of two, anything in its bin or a higher one is large
        // enough. For 128 bytes the first bin is 2; with bins 1 and 4 marked, the mask 0b10010
        // becomes 0b10000 and bin 4 is used.
        candidates = arena.mask() & (~0u << first_bin);
    }
    if (candidates == 0) {
        arena.set_failed(arena.failed() + 1);
        return nullptr;
    }
    const auto f = static_cast<uint32_t>(fragment);
    const uint32_t o = arena.bin_head(static_cast<uint32_t>(std::countr_zero(candidates)));
    arena.remove_free(o);
    const uint32_t size = arena.size(o);
    // The surplus becomes a free fragment right behind this one. Taking 128 from 512 leaves 384,
    // which goes to bin 3. Both sizes are multiples of 32, so the rest is never below the minimum.
    if (size > f) {
        const uint32_t rest = o + f;
        const uint32_t old_next = arena.next(o);
        arena.make_fragment(rest, size - f, old_next, o);
        if (old_next != 0) {
            arena.set_prev(old_next, rest);
        }
        arena.set_next(o, rest);
        arena.set_size(o, f);
        arena.insert_free(rest);
    }
    arena.set_used(o, true);
    // Counts the whole fragment, with its header and rounding, not the bytes requested.
    const uint32_t allocated = arena.u32(allocated_field) + f;
    arena.set_u32(allocated_field, allocated);
    if (allocated > arena.u32(peak_allocated_field)) {
        arena.set_u32(peak_allocated_field, allocated);
    }
    return static_cast<uint8_t*>(base) + o + heap_fragment_header_size;
}

// Returns false, with the arena unchanged, when the pointer does not pass fragment_of; null counts
// as success.
bool heap_arena_free(void* base, void* block) {
    if (block == nullptr) {
        return true;
    }
    Arena arena(base);
    const std::optional<uint32_t> fragment = arena.fragment_of(block);
    if (!fragment) {
        return false;
    }
    uint32_t o = *fragment;
    arena.set_used(o, false);
    // Has to come before the merges, which change the size of the fragment.
    arena.set_u32(allocated_field, arena.u32(allocated_field) - arena.size(o));

    // Free neighbours are merged at once, so two never stand side by side and one look each way is
    // enough. Freeing 64 bytes between free fragments of 32 and 128 gives 192, then 224, which
    // goes into bin 2.
    const uint32_t n = arena.next(o);
    if (n != 0 && arena.used(n) == 0) {
        arena.remove_free(n);
        arena.absorb_next(o);
    }
    const uint32_t p = arena.prev(o);
    if (p != 0 && arena.used(p) == 0) {
        arena.remove_free(p);
        arena.absorb_next(p);
        o = p;
    }
    arena.insert_free(o);
    return true;
}

HeapArenaStats heap_arena_stats(const void* base) {
    Arena arena(const_cast<void*>(base));
    return {arena.capacity(), arena.u32(allocated_field), arena.u32(peak_allocated_field),
            arena.u32(peak_request_field), arena.failed()};
}

uint32_t heap_arena_fragment_count(const void* base, bool free_only) {
    Arena arena(const_cast<void*>(base));
    uint32_t count = 0;
    const uint32_t limit = arena.capacity() / min_fragment;
    for (uint32_t o = heap_header_size; o != 0 && count <= limit; o = arena.next(o)) {
        if (!free_only || arena.used(o) == 0) {
            ++count;
        }
    }
    return count;
}

// Returns an empty string when the arena is consistent, otherwise the first broken rule. It walks
// the physical chain and collects the free fragments, then requires the bins to hold exactly
// those.
std::string heap_arena_check(const void* base) {
    Arena arena(const_cast<void*>(base));
    const uint32_t capacity = arena.capacity();
    if (capacity < min_fragment || capacity % min_fragment != 0) {
        return "capacity is not a multiple of 32 of at least 32";
    }
    std::set<uint32_t> free_fragments;
    uint64_t used_sum = 0;
    uint32_t expected_prev = 0;
    bool previous_free = false;
    uint32_t o = heap_header_size;
    for (uint32_t steps = 0;; ++steps) {
        // The capacity has room for at most capacity / 32 fragments, so a longer walk means the
        // links are wrong.
        if (steps > capacity / min_fragment) {
            return "physical chain does not end";
        }
        const uint32_t size = arena.size(o);
        if (size < min_fragment || size % min_fragment != 0 || size > arena.end() - o) {
            return "fragment size out of rule at offset " + std::to_string(o);
        }
        if (arena.prev(o) != expected_prev) {
            return "prev link broken at offset " + std::to_string(o);
        }
        const uint8_t used = arena.used(o);
        if (used > 1) {
            return "used flag is neither 0 nor 1 at offset " + std::to_string(o);
        }
        if (used == 0) {
            // heap_arena_free would have merged these two.
            if (previous_free) {
                return "two free neighbours at offset " + std::to_string(o);
            }
            free_fragments.insert(o);
        } else {
            used_sum += size;
        }
        previous_free = used == 0;
        const uint32_t next = arena.next(o);
        if (next == 0) {
            if (o + size != arena.end()) {
                return "physical chain does not cover the capacity";
            }
            break;
        }
        if (next != o + size) {
            return "next link broken at offset " + std::to_string(o);
        }
        expected_prev = o;
        o = next;
    }
    if (used_sum != arena.u32(allocated_field)) {
        return "allocated differs from the sum of used fragments";
    }
    size_t in_bins = 0;
    for (uint32_t bin = 0; bin < num_bins; ++bin) {
        const uint32_t head = arena.bin_head(bin);
        if (((arena.mask() >> bin) & 1u) != (head != 0 ? 1u : 0u)) {
            return "mask bit " + std::to_string(bin) + " does not match its bin";
        }
        uint32_t expected_free_prev = 0;
        for (uint32_t f = head; f != 0; f = arena.free_next(f)) {
            if (!free_fragments.contains(f)) {
                return "bin " + std::to_string(bin) + " holds a fragment that is not free";
            }
            if (Arena::bin_of(arena.size(f)) != bin) {
                return "fragment in the wrong bin at offset " + std::to_string(f);
            }
            if (arena.free_prev(f) != expected_free_prev) {
                return "free list back link broken at offset " + std::to_string(f);
            }
            if (++in_bins > free_fragments.size()) {
                return "bins hold more entries than free fragments";
            }
            expected_free_prev = f;
        }
    }
    // The checks above rule out strangers and repeats in the bins, so equal counts prove that each
    // free fragment is in one.
    if (in_bins != free_fragments.size()) {
        return "a free fragment is missing from the bins";
    }
    return "";
}

// Places the heap from the given game address, rounded up to 16 bytes, to the end of committed
// memory. For example, 0x80400001 becomes 0x80400010.
void init_mod_heap(uint8_t* rdram, uint32_t address) {
    // Widened to 64 bits so that rounding up an address close to 0xFFFFFFFF cannot wrap to 0.
    const uint64_t start = (uint64_t{address} + 15) & ~uint64_t{15};
    const uint64_t offset = start - rdram::base_address;
    const uint64_t size = rdram::committed_size - offset;
    platform::log_info("mods", "Initializing tavric heap at offset 0x{:08X} with size 0x{:08X}",
                       static_cast<uint32_t>(offset), static_cast<uint32_t>(size));
    ModHeapState& heap = cartridge().heap;
    // Cleared first, so the early return below leaves the heap switched off even if an earlier
    // call had set it up.
    heap.ready = false;
    if (start < rdram::base_address || offset >= rdram::committed_size) {
        return;
    }
    heap.offset = static_cast<uint32_t>(offset);
    heap.ready = heap_arena_init(rdram + heap.offset, static_cast<uint32_t>(size)) != nullptr;
}

void* mod_heap_arena(uint8_t* rdram) {
    const ModHeapState& heap = cartridge().heap;
    return heap.ready ? rdram + heap.offset : nullptr;
}

// The offset is not reset when an address is refused, so rely on it only while mod_heap_arena
// returns non-null.
uint32_t mod_heap_offset() { return cartridge().heap.offset; }

void* heap_alloc(uint8_t* rdram, uint32_t size) {
    void* arena = mod_heap_arena(rdram);
    return arena == nullptr ? nullptr : heap_arena_allocate(arena, size);
}

void heap_free(uint8_t* rdram, void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    void* arena = mod_heap_arena(rdram);
    if (arena == nullptr || !heap_arena_free(arena, ptr)) {
        const auto offset = static_cast<uint32_t>(static_cast<uint8_t*>(ptr) - rdram);
        platform::log_warning("mods", "[WARN] Ignored a free of 0x{:08X}, which the mod heap did not hand out",
                              rdram::address(offset));
    }
}

void register_heap_exports() {
    overlays::register_base_export("tavric_alloc", tavric_alloc);
    overlays::register_base_export("tavric_free", tavric_free);
}

} // namespace tavric

// Game code gets a game address, not a host pointer, and 0 when the heap is not ready or the
// request fails.
extern "C" void tavric_alloc(uint8_t* rdram, CpuContext* ctx) {
    using namespace tavric;
    void* block = heap_alloc(rdram, host_call::arg(ctx, 0));
    if (block == nullptr) {
        host_call::set_result(ctx, 0);
        return;
    }
    const uint32_t address = rdram::address(static_cast<uint32_t>(static_cast<uint8_t*>(block) - rdram));
    host_call::set_result(ctx, address);
}

extern "C" void tavric_free(uint8_t* rdram, CpuContext* ctx) {
    using namespace tavric;
    const uint32_t address = host_call::arg(ctx, 0);
    if (address == 0) {
        return;
    }
    // Only form a host pointer for an address inside committed game memory.
    if (!rdram::in_range(address, 1)) {
        platform::log_warning("mods", "[WARN] Ignored a free of 0x{:08X}, which the mod heap did not hand out",
                              address);
        return;
    }
    heap_free(rdram, rdram + rdram::offset(address));
}
