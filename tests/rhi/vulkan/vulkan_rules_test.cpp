// Rules of the Vulkan back end that need no GPU: choices, layouts and translation tables.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "vulkan_private.h"

namespace trelm {
namespace {

// Feeds hand-written inputs to the back end's rule functions and compares the results with tables,
// without creating a Vulkan instance or device. It starts with the choice of devices, queues and
// memory, goes on to layout arithmetic and the translation of enumerations, and ends with
// descriptor tables and pipeline state. Most tests loop over rows of input and expected output and
// print something that identifies the row on failure. The free-range and graphics-state tests
// instead push one object through a sequence of steps, so their steps depend on order.
TEST(VulkanDeviceChoice, PreferenceTable) {
    using C = VulkanDeviceCandidate;
    const auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    const auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    const auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
    const auto other = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    struct Case {
        const char* what;
        std::vector<C> devices;
        std::string preferred;
        // Index into the device list, or -1 when no device can be used.
        int expected;
    };
    // Without a name match, discrete beats integrated and integrated beats CPU, and the earlier of
    // two equals wins. A matching name ends the search even when a better device follows: "cpu"
    // gives 1 although a discrete GPU sits at 2. The empty preference is compared like any other
    // name, so it picks the empty-named CPU device. The type is checked before the name: value 77
    // is passed over though its name matches, while type OTHER has no score but can still be
    // named.
    const Case cases[] = {
        {"highest score wins", {{"cpu", cpu}, {"igpu", integrated}, {"dgpu", discrete}}, "", 2},
        {"first of two discrete", {{"a", discrete}, {"b", discrete}}, "", 0},
        {"named second discrete", {{"a", discrete}, {"b", discrete}}, "b", 1},
        {"name stops the search", {{"igpu", integrated}, {"cpu", cpu}, {"dgpu", discrete}}, "cpu", 1},
        {"unknown name falls back to score", {{"cpu", cpu}, {"igpu", integrated}}, "nothing", 1},
        {"type other only by name", {{"odd", other}}, "", -1},
        {"type other taken by name", {{"odd", other}}, "odd", 0},
        {"empty name matches an empty-named device", {{"", cpu}, {"dgpu", discrete}}, "", 0},
        {"unknown type value is skipped", {{"x", VkPhysicalDeviceType(77)}, {"cpu", cpu}}, "x", 1},
        {"no devices", {}, "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseVulkanDevice(c.devices, c.preferred), c.expected) << c.what;
    }
}

// A family qualifies when it has all the requested flags. Among those the one with the fewest
// flags wins, which steers work to dedicated families; queue count and then the used marks settle
// ties.
TEST(VulkanQueueFamilyChoice, FewestFlagsThenQueuesThenUnused) {
    const VkQueueFlags gct = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    const VkQueueFlags ct = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    const VkQueueFlags t = VK_QUEUE_TRANSFER_BIT;
    {
        // A typical discrete GPU: one of each kind.
        std::vector<VulkanQueueFamilyCandidate> families = {{gct, 1}, {ct, 8}, {t, 2}};
        // The list may start empty: the chooser grows it to one entry per family, and the last
        // block relies on that when it reads entry 0.
        std::vector<bool> used;
        EXPECT_EQ(chooseVulkanQueueFamily(families, gct, used), 0u);
        EXPECT_EQ(chooseVulkanQueueFamily(families, ct, used), 1u);
        // All three families can transfer. The last has one flag against two and three, so it wins
        // although the compute family offers eight queues.
        EXPECT_EQ(chooseVulkanQueueFamily(families, t, used), 2u);
    }
    {
        // A single family serves all three.
        std::vector<VulkanQueueFamilyCandidate> families = {{gct, 1}};
        std::vector<bool> used;
        EXPECT_EQ(chooseVulkanQueueFamily(families, gct, used), 0u);
        EXPECT_EQ(chooseVulkanQueueFamily(families, ct, used), 0u);
        // By now the family is marked as used twice over, but that mark just breaks ties and never
        // rules a family out.
        EXPECT_EQ(chooseVulkanQueueFamily(families, t, used), 0u);
    }
    {
        // Equal flags: more queues first, then an unused family over a used one.
        std::vector<VulkanQueueFamilyCandidate> families = {{ct, 2}, {ct, 4}, {ct, 4}};
        // Family 1 is marked as already chosen. Family 0 drops out with two queues against four,
        // and of the remaining equals the unmarked family 2 wins.
        std::vector<bool> used = {false, true, false};
        EXPECT_EQ(chooseVulkanQueueFamily(families, ct, used), 2u);
        // The choice is written back to the list, so the next call sees this family as used.
        EXPECT_TRUE(used[2]);
    }
    {
        std::vector<VulkanQueueFamilyCandidate> families = {{VK_QUEUE_GRAPHICS_BIT, 1}};
        std::vector<bool> used;
        // Index 0 is also a normal answer, so the return value alone does not reveal the failure;
        // the untouched mark below does.
        EXPECT_EQ(chooseVulkanQueueFamily(families, ct, used), 0u) << "no family qualifies";
        EXPECT_FALSE(used[0]);
    }
}

TEST(VulkanQueuePlacement, LeastUsedFirstOnTie) {
    std::vector<VulkanHardwareQueue> queues(4);
    // Made-up addresses that serve as distinct set members. They must never be dereferenced, which
    // holds because the placement looks at how many users a queue has.
    auto* a = reinterpret_cast<VulkanCommandQueue*>(0x10);
    auto* b = reinterpret_cast<VulkanCommandQueue*>(0x20);
    // With no users anywhere all four tie, and the lowest index wins.
    EXPECT_EQ(leastUsedHardwareQueue(queues), 0u);
    queues[0].users = {a};
    // Queue 0 has one user now and the others none, so the first empty queue is next.
    EXPECT_EQ(leastUsedHardwareQueue(queues), 1u);
    queues[1].users = {a};
    queues[2].users = {a};
    queues[3].users = {a};
    EXPECT_EQ(leastUsedHardwareQueue(queues), 0u) << "a fifth queue object shares the first least-used queue";
    queues[0].users.insert(b);
    // The user counts are 2, 1, 1 and 1, so the search moves on to the first queue with one user.
    EXPECT_EQ(leastUsedHardwareQueue(queues), 1u);
}

TEST(VulkanQueueFamilySharing, ConcurrentOverTheFamiliesInUse) {
    struct Case {
        uint32_t direct, compute, copy;
        std::vector<uint32_t> shared;
    };
    // The result holds each family once in ascending order: 2, 0, 2 becomes {0, 2}. A single
    // distinct family yields an empty list, because Vulkan's concurrent sharing mode needs at
    // least two different families.
    const Case cases[] = {
        {0, 0, 0, {}},        // one family for everything: exclusive
        {0, 1, 2, {0, 1, 2}}, // dedicated compute and transfer families
        {0, 0, 1, {0, 1}},    // a transfer family beside the universal one
        {2, 0, 2, {0, 2}},
    };
    for (const Case& c : cases) {
        // The three indices are printed without separators, so a failing last row reads 202.
        EXPECT_EQ(concurrentQueueFamilies(c.direct, c.compute, c.copy), c.shared) << c.direct << c.compute << c.copy;
    }
    // Stages each kind of family has: barriers and waits name no others.
    constexpr VkPipelineStageFlags kAlways = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT |
                                             VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    // Both feature switches are on, but a transfer-only family gains nothing from them: an
    // optional stage also needs a queue flag that can run it.
    EXPECT_EQ(queueFamilyStages(VK_QUEUE_TRANSFER_BIT, true, true), kAlways | VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Compute brings the draw-indirect stage along, since indirect dispatches read their arguments
    // there. Without it a barrier could not protect those arguments on a compute queue.
    EXPECT_EQ(queueFamilyStages(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, true, false),
              kAlways | VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT |
                  VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT);
    // The mask narrows the check to the ray tracing bit, which a compute family gets once the last
    // switch is on.
    EXPECT_EQ(queueFamilyStages(VK_QUEUE_COMPUTE_BIT, false, true) & VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR,
              VkPipelineStageFlags(VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR));
    const VkPipelineStageFlags universal =
        queueFamilyStages(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, false, false);
    EXPECT_EQ(universal & VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
              VkPipelineStageFlags(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT));
    EXPECT_EQ(universal & VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT, 0u) << "no geometry stage without the feature";
    // Every wait stage exists on a family of its queue type.
    EXPECT_EQ(semaphoreWaitStage(RenderCommandListType::DIRECT),
              VkPipelineStageFlags(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT));
    EXPECT_EQ(semaphoreWaitStage(RenderCommandListType::COMPUTE),
              VkPipelineStageFlags(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT));
    EXPECT_EQ(semaphoreWaitStage(RenderCommandListType::COPY), VkPipelineStageFlags(VK_PIPELINE_STAGE_TRANSFER_BIT));
}

// Checks how shader records of four groups are packed into one buffer. The stride comes from the
// handle size and the two alignments, each non-empty group starts where the previous one ended,
// and the whole size is rounded up.
TEST(VulkanShaderBindingTable, Layout) {
    struct Case {
        uint32_t handleSize, handleAlignment, baseAlignment;
        // Record counts in the order ray generation, miss, hit group, callable; the pointer arrays
        // in the loop follow the same order.
        std::array<uint32_t, 4> counts;
        RenderShaderBindingGroupsInfo expected;
        uint64_t tableSize;
    };
    // The first row aligns a 32-byte handle to the base of 64, giving stride 64: one ray
    // generation record fills [0, 64), two miss records fill [64, 192), and 192 is rounded up to
    // 256. An empty group takes no room and reports zeros, so the hit group of the second row
    // starts at 64. In the third row five records make 320 bytes, rounded to 512. In the fourth a
    // 20-byte handle aligned to 8 gives stride 24, as base alignment 0 adds nothing. No records at
    // all need no table.
    const Case cases[] = {
        {32, 32, 64, {1, 2, 0, 0}, {{0, 64, 64, 0}, {64, 128, 64, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 256},
        {32, 32, 64, {1, 0, 3, 0}, {{0, 64, 64, 0}, {0, 0, 0, 0}, {64, 192, 64, 0}, {0, 0, 0, 0}}, 256},
        {32, 16, 64, {1, 1, 1, 2}, {{0, 64, 64, 0}, {64, 64, 64, 0}, {128, 64, 64, 0}, {192, 128, 64, 0}}, 512},
        {20, 8, 0, {1, 0, 0, 0}, {{0, 24, 24, 0}, {}, {}, {}}, 256},
        {32, 32, 64, {0, 0, 0, 0}, {}, 0},
    };
    for (const Case& c : cases) {
        RenderShaderBindingGroupsInfo groups;
        EXPECT_EQ(layoutShaderBindingTable(c.handleSize, c.handleAlignment, c.baseAlignment, c.counts, groups),
                  c.tableSize);
        const RenderShaderBindingGroupInfo* got[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
        const RenderShaderBindingGroupInfo* want[4] = {&c.expected.rayGen, &c.expected.miss, &c.expected.hitGroup,
                                                       &c.expected.callable};
        // The groups are compared one by one, so a failure names the group by its position in the
        // counts.
        for (int g = 0; g < 4; g++) {
            EXPECT_EQ(got[g]->offset, want[g]->offset) << "group " << g;
            EXPECT_EQ(got[g]->size, want[g]->size) << "group " << g;
            EXPECT_EQ(got[g]->stride, want[g]->stride) << "group " << g;
            EXPECT_EQ(got[g]->startIndex, 0u);
        }
    }
}

TEST(VulkanMemory, MemoryTypeChoice) {
    VkPhysicalDeviceMemoryProperties properties = {};
    // The lookup must stop at this count; the entries behind the fourth are zeroed and describe no
    // memory.
    properties.memoryTypeCount = 4;
    properties.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    properties.memoryTypes[1].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    properties.memoryTypes[2].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    // The one type with both device-local and host-visible memory. It comes last, so a default or
    // upload request that takes it over an earlier match would fail the table.
    properties.memoryTypes[3].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                              VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                              VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    struct Case {
        const char* what;
        // Bit i allows memory type i, as in the memory requirements Vulkan reports: 0xF allows all
        // four, 0x7 leaves out the last.
        uint32_t typeBits;
        VulkanAllocationCreateInfo request;
        int32_t expected;
    };
    // Shows which properties are required and which are merely preferred. The default heap prefers
    // device-local memory but accepts type 1 when the bits allow nothing else. Upload requires
    // host-visible memory, so type 0 alone gives -1. Readback passes over type 1, which would do,
    // for the cached type 2. GPU upload requires both properties and fails once type 3 is masked
    // out instead of falling back to system memory.
    const Case cases[] = {
        {"default heap prefers device-local", 0xF, allocationForHeap(RenderHeapType::DEFAULT), 0},
        {"upload needs host-visible coherent memory", 0xF, allocationForHeap(RenderHeapType::UPLOAD), 1},
        {"readback prefers cached memory", 0xF, allocationForHeap(RenderHeapType::READBACK), 2},
        {"GPU upload requires device-local host-visible", 0xF, allocationForHeap(RenderHeapType::GPU_UPLOAD), 3},
        {"type bits restrict the choice", 0x2, allocationForHeap(RenderHeapType::DEFAULT), 1},
        {"nothing fits", 0x1, allocationForHeap(RenderHeapType::UPLOAD), -1},
        {"GPU upload without such memory", 0x7, allocationForHeap(RenderHeapType::GPU_UPLOAD), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findVulkanMemoryType(properties, c.typeBits, c.request), c.expected) << c.what;
    }
}

// The arguments are the first free offset, the block size, the size of the allocation and its
// alignment. The offset is rounded up to the alignment, and the allocation must then end within
// the block.
TEST(VulkanMemory, PlacementInBlock) {
    // The largest value marks a failure because 0 is a valid offset.
    const VkDeviceSize kNoFit = ~VkDeviceSize(0);
    EXPECT_EQ(placeInBlock(0, 1024, 256, 256), 0u);
    // 1 is rounded up to 256, and 256 + 256 = 512 lies within the block.
    EXPECT_EQ(placeInBlock(1, 1024, 256, 256), 256u);
    // 224 bytes are left after 800, but the next multiple of 256 is 1024, the very end of the
    // block.
    EXPECT_EQ(placeInBlock(800, 1024, 256, 256), kNoFit);
    // The allocation ends at 768 + 256 = 1024, so an end equal to the block size still fits.
    EXPECT_EQ(placeInBlock(768, 1024, 256, 256), 768u);
    EXPECT_EQ(placeInBlock(10, 1024, 8, 0), 10u) << "alignment 0 counts as 1";
    // 1000 is rounded up to 4096. The unsigned difference 1024 - 4096 would wrap to a huge amount
    // of free space, so the offset has to be compared with the block size first.
    EXPECT_EQ(placeInBlock(1000, 1024, 1, 4096), kNoFit) << "aligned offset past the block";
}

TEST(VulkanMemory, FreeRangesReuseAndCoalesce) {
    struct Take {
        VkDeviceSize size;
        VkDeviceSize alignment;
        VkDeviceSize granularity;
        bool fits;
        VkDeviceSize offset;
        // Bytes removed from the free ranges, which can exceed the requested size: 10 bytes on
        // 64-byte pages take 64. Releasing needs this number, or the rest of the page would stay
        // lost.
        VkDeviceSize footprint;
    };
    VulkanFreeRanges ranges;
    // Starts with the single free range [0, 1024). Everything below works on this object, so each
    // step relies on the ranges the earlier steps left behind.
    ranges.reset(1024);
    auto take = [&ranges](const Take& t) {
        VkDeviceSize offset = 0;
        VkDeviceSize footprint = 0;
        const bool fits = ranges.take(t.size, t.alignment, t.granularity, &offset, &footprint);
        EXPECT_EQ(fits, t.fits) << t.size;
        // On failure the outputs carry no meaning, so they are compared only when the request was
        // expected to fit and did.
        if (fits && t.fits) {
            EXPECT_EQ(offset, t.offset) << t.size;
            EXPECT_EQ(footprint, t.footprint) << t.size;
        }
        return offset;
    };
    // Without a granularity an allocation takes its own bytes only; the padding before an aligned
    // placement stays free for smaller ones.
    const Take plain[] = {
        {100, 4, 1, true, 0, 100},     // [0, 100)
        {200, 256, 1, true, 256, 200}, // [256, 456), leaves [100, 256) free
        {150, 4, 1, true, 100, 150},   // the hole before it
        {600, 4, 1, false, 0, 0},      // 568 bytes are left at the end
        {568, 8, 1, true, 456, 568},
    };
    // The failed request for 600 bytes must leave the ranges as they were; otherwise the 568 bytes
    // that follow would no longer fit.
    for (const Take& t : plain) {
        take(t);
    }
    // The hole [100, 256) had 156 bytes, of which 150 were taken. The tail [456, 1024) was used up
    // completely.
    EXPECT_EQ(ranges.freeBytes(), 6u);
    // Freed neighbours merge into one range that a larger request fits again.
    ranges.release(256, 200);
    ranges.release(100, 150);
    // The first release joins the spare bytes to form [250, 456), and the second extends that down
    // to 100. Both sides of the result are still allocated, so one range remains.
    EXPECT_EQ(ranges.rangeCount(), 1u) << "[100, 456), the 6 spare bytes at 250 included";
    // 356 = 456 - 100, exactly the merged range. The request would fail if the pieces had stayed
    // apart.
    take({356, 1, 1, true, 100, 356});
    // The middle goes back first, with taken neighbours on both sides. The next two releases then
    // test merging at the front and at the back of an existing free range.
    ranges.release(100, 356);
    ranges.release(0, 100);
    ranges.release(456, 568);
    EXPECT_EQ(ranges.rangeCount(), 1u);
    EXPECT_EQ(ranges.freeBytes(), 1024u);

    // With a granularity every placement starts and ends on its own pages.
    const Take paged[] = {
        {10, 4, 64, true, 0, 64},
        {70, 4, 64, true, 64, 128},
        {1, 1, 64, true, 192, 64},
    };
    // The steps take [0, 64), [64, 192) and [192, 256). 70 bytes need two pages, and even a single
    // byte starts on a page of its own, so neighbours never share one.
    for (const Take& t : paged) {
        take(t);
    }
    // Three footprints of 64, 128 and 64 bytes are gone, though just 81 bytes were asked for.
    EXPECT_EQ(ranges.freeBytes(), 1024u - 256);
}

// The arguments are the wanted count and the minimum and maximum of the surface. The wish is
// raised to the minimum and capped at the maximum: 1 becomes 2, and 8 becomes 4.
TEST(VulkanSwapChainRules, TextureCount) {
    EXPECT_EQ(swapChainTextureCount(3, 2, 0), 3u) << "maximum 0 means no limit";
    EXPECT_EQ(swapChainTextureCount(5, 3, 0), 5u);
    EXPECT_EQ(swapChainTextureCount(1, 2, 0), 2u);
    EXPECT_EQ(swapChainTextureCount(8, 2, 4), 4u);
    // Capping at 1 would ask for fewer images than the surface accepts, so the minimum has the
    // last word.
    EXPECT_EQ(swapChainTextureCount(3, 3, 1), 3u) << "a maximum below the minimum counts as the minimum";
}

TEST(VulkanQueryRules, TimestampsInNanoseconds) {
    EXPECT_EQ(timestampTicksToNanoseconds(1000, 1.0f), 1000u);
    EXPECT_EQ(timestampTicksToNanoseconds(1000, 0.5f), 500u);
    // 3 * 83.333 is 249.999, and the fraction is cut off rather than rounded up to 250.
    EXPECT_EQ(timestampTicksToNanoseconds(3, 83.333f), 249u);
    // The 128-bit product keeps large tick values exact.
    EXPECT_EQ(timestampTicksToNanoseconds(0x0100000000000000ull, 1.0f), 0x0100000000000000ull);
}

TEST(VulkanRectRules, Clamping) {
    struct Case {
        RenderRect rect;
        int32_t width, height;
        int32_t x, y;
        // Extents are unsigned, so a rectangle with its right edge left of its left edge must give
        // 0; 5 - 10 would wrap to about four billion.
        uint32_t w, h;
    };
    // Rectangles are given as left, top, right, bottom. Both edges are clipped separately: -10 to
    // 50 becomes offset 0 with width 50, not 60. The largest 32-bit limits leave the right edge at
    // 2000. A rectangle starting at 700 in a 640 wide target keeps its offset and gets width 0.
    // The reversed rectangle keeps its origin and ends up empty in both directions.
    const Case cases[] = {
        {{-5, 10, 2000, 20}, 1280, 720, 0, 10, 1280, 10}, {{-5, 10, 2000, 20}, 0x7FFFFFFF, 0x7FFFFFFF, 0, 10, 2000, 10},
        {{-10, -10, 50, 50}, 640, 480, 0, 0, 50, 50},     {{700, 0, 800, 10}, 640, 480, 700, 0, 0, 10},
        {{10, 10, 5, 5}, 640, 480, 10, 10, 0, 0},
    };
    for (const Case& c : cases) {
        const VkRect2D rect = clampRect(c.rect, c.width, c.height);
        EXPECT_EQ(rect.offset.x, c.x);
        EXPECT_EQ(rect.offset.y, c.y);
        EXPECT_EQ(rect.extent.width, c.w);
        EXPECT_EQ(rect.extent.height, c.h);
    }
}

TEST(VulkanTranslation, FormatsAndLayouts) {
    EXPECT_EQ(toVk(UNKNOWN), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(toVk(RenderFormat(75)), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(toVk(R32G32_UINT), VK_FORMAT_R32G32_UINT);
    EXPECT_EQ(toVk(R32G32_SINT), VK_FORMAT_R32G32_SINT);
    struct Typeless {
        RenderFormat format;
        VkFormat vk;
    };
    const Typeless typeless[] = {
        {R32G32B32A32_TYPELESS, VK_FORMAT_R32G32B32A32_SFLOAT},
        {R32G32B32_TYPELESS, VK_FORMAT_R32G32B32_SFLOAT},
        {R16G16B16A16_TYPELESS, VK_FORMAT_R16G16B16A16_SFLOAT},
        {R32G32_TYPELESS, VK_FORMAT_R32G32_SFLOAT},
        {R8G8B8A8_TYPELESS, VK_FORMAT_R8G8B8A8_UNORM},
        {R16G16_TYPELESS, VK_FORMAT_R16G16_SFLOAT},
        {R32_TYPELESS, VK_FORMAT_R32_SFLOAT},
        {R32G8X24_TYPELESS, VK_FORMAT_D32_SFLOAT_S8_UINT},
        {R8G8_TYPELESS, VK_FORMAT_R8G8_UNORM},
        {R16_TYPELESS, VK_FORMAT_R16_SFLOAT},
        {R8_TYPELESS, VK_FORMAT_R8_UNORM},
        {BC1_TYPELESS, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
        {BC2_TYPELESS, VK_FORMAT_BC2_UNORM_BLOCK},
        {BC3_TYPELESS, VK_FORMAT_BC3_UNORM_BLOCK},
        {BC4_TYPELESS, VK_FORMAT_BC4_UNORM_BLOCK},
        {BC5_TYPELESS, VK_FORMAT_BC5_UNORM_BLOCK},
        {BC6H_TYPELESS, VK_FORMAT_BC6H_UFLOAT_BLOCK},
        {BC7_TYPELESS, VK_FORMAT_BC7_UNORM_BLOCK},
    };
    for (const Typeless& t : typeless) {
        EXPECT_EQ(toVk(t.format), t.vk) << "format " << uint32_t(t.format);
    }
    // Vulkan has no layout of its own for resolves; the resolve command takes its source in the
    // transfer source layout.
    EXPECT_EQ(toVk(RenderTextureLayout::RESOLVE_SOURCE), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(toVk(RenderTextureLayout::UNKNOWN), VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(toVk(RenderTextureLayout(11)), VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(toVk(RenderTextureLayout::PRESENT), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
}

// Every value of the four enumerations with a translation table, and the values past either end.
TEST(VulkanTranslation, EveryRowOfTheEnumerationTables) {
    using L = RenderTextureLayout;
    // The named layouts take the values 0 to 10, and 11 is the first one past the table. Unlike
    // the tables below, unknown values fall back to a real Vulkan value here, the undefined
    // layout. Copy and resolve share their targets, so the mapping cannot be reversed.
    const std::pair<L, VkImageLayout> layouts[] = {
        {L::UNKNOWN, VK_IMAGE_LAYOUT_UNDEFINED},
        {L::GENERAL, VK_IMAGE_LAYOUT_GENERAL},
        {L::SHADER_READ, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {L::COLOR_WRITE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
        {L::DEPTH_WRITE, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL},
        {L::DEPTH_READ, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
        {L::COPY_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
        {L::COPY_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {L::RESOLVE_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
        {L::RESOLVE_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {L::PRESENT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
        {L(11), VK_IMAGE_LAYOUT_UNDEFINED},
    };
    for (const auto& [layout, vk] : layouts) {
        EXPECT_EQ(toVk(layout), vk) << "layout " << uint32_t(layout);
    }

    using D = RenderDescriptorRangeType;
    // Unknown values give MAX_ENUM because 0 would be a valid type, the sampler. Structured and
    // byte-address buffers share the storage buffer type whether they are writable or not, so that
    // distinction is lost after translation.
    const std::pair<D, VkDescriptorType> types[] = {
        {D::UNKNOWN, VK_DESCRIPTOR_TYPE_MAX_ENUM},
        {D::CONSTANT_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {D::FORMATTED_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
        {D::READ_WRITE_FORMATTED_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
        {D::TEXTURE, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {D::READ_WRITE_TEXTURE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
        {D::SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLER},
        {D::STRUCTURED_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {D::READ_WRITE_STRUCTURED_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {D::BYTE_ADDRESS_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {D::READ_WRITE_BYTE_ADDRESS_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {D::ACCELERATION_STRUCTURE, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
        {D(12), VK_DESCRIPTOR_TYPE_MAX_ENUM},
    };
    for (const auto& [type, vk] : types) {
        EXPECT_EQ(toVk(type), vk) << "descriptor range type " << uint32_t(type);
    }

    using B = RenderBlend;
    // The Vulkan factor with value 0 is ZERO, a legal choice, so values outside the table must
    // give MAX_ENUM instead. The blend-factor entries select the constant colour, not the constant
    // alpha.
    const std::pair<B, VkBlendFactor> blends[] = {
        {B::UNKNOWN, VK_BLEND_FACTOR_MAX_ENUM},
        {B::ZERO, VK_BLEND_FACTOR_ZERO},
        {B::ONE, VK_BLEND_FACTOR_ONE},
        {B::SRC_COLOR, VK_BLEND_FACTOR_SRC_COLOR},
        {B::INV_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
        {B::SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA},
        {B::INV_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
        {B::DEST_ALPHA, VK_BLEND_FACTOR_DST_ALPHA},
        {B::INV_DEST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
        {B::DEST_COLOR, VK_BLEND_FACTOR_DST_COLOR},
        {B::INV_DEST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR},
        {B::SRC_ALPHA_SAT, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE},
        {B::BLEND_FACTOR, VK_BLEND_FACTOR_CONSTANT_COLOR},
        {B::INV_BLEND_FACTOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR},
        {B::SRC1_COLOR, VK_BLEND_FACTOR_SRC1_COLOR},
        {B::INV_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR},
        {B::SRC1_ALPHA, VK_BLEND_FACTOR_SRC1_ALPHA},
        {B::INV_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
        {B(18), VK_BLEND_FACTOR_MAX_ENUM},
    };
    for (const auto& [blend, vk] : blends) {
        EXPECT_EQ(toVk(blend), vk) << "blend " << uint32_t(blend);
    }

    using O = RenderLogicOperation;
    // Vulkan numbers its logic operations in a different order from these rows (AND is 1, COPY is
    // 3), so the pairs are spelled out one by one. CLEAR is 0 there, which again makes MAX_ENUM
    // the marker for unknown values.
    const std::pair<O, VkLogicOp> operations[] = {
        {O::UNKNOWN, VK_LOGIC_OP_MAX_ENUM},
        {O::CLEAR, VK_LOGIC_OP_CLEAR},
        {O::SET, VK_LOGIC_OP_SET},
        {O::COPY, VK_LOGIC_OP_COPY},
        {O::COPY_INVERTED, VK_LOGIC_OP_COPY_INVERTED},
        {O::NOOP, VK_LOGIC_OP_NO_OP},
        {O::INVERT, VK_LOGIC_OP_INVERT},
        {O::AND, VK_LOGIC_OP_AND},
        {O::NAND, VK_LOGIC_OP_NAND},
        {O::OR, VK_LOGIC_OP_OR},
        {O::NOR, VK_LOGIC_OP_NOR},
        {O::XOR, VK_LOGIC_OP_XOR},
        {O::EQUIV, VK_LOGIC_OP_EQUIVALENT},
        {O::AND_REVERSE, VK_LOGIC_OP_AND_REVERSE},
        {O::AND_INVERTED, VK_LOGIC_OP_AND_INVERTED},
        {O::OR_REVERSE, VK_LOGIC_OP_OR_REVERSE},
        {O::OR_INVERTED, VK_LOGIC_OP_OR_INVERTED},
        {O(17), VK_LOGIC_OP_MAX_ENUM},
    };
    for (const auto& [operation, vk] : operations) {
        EXPECT_EQ(toVk(operation), vk) << "logic operation " << uint32_t(operation);
    }
}

TEST(VulkanTranslation, BufferUsage) {
    struct Case {
        RenderBufferFlags flags;
        bool deviceAddress;
        VkBufferUsageFlags usage;
    };
    // Raw bits are used so that the numeric flag values are tested too. 0x14 is 0x10 with 0x4:
    // formatted alone gives a uniform texel buffer, and storage beside it adds the storage texel
    // usage. The address bit needs both the switch and a usage that profits from it, so uniform
    // and storage buffers get it and the vertex buffer does not. 0x200 gives no usage, even with
    // the switch on.
    const Case cases[] = {
        {0x14, false,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT},
        {0x10, false, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
        {0x8, false, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
        {0x8, true, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {0x1, true, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT},
        {0x80, true, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {0x200, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toVkBufferUsage(c.flags, c.deviceAddress), c.usage) << "flags 0x" << std::hex << c.flags;
    }
}

TEST(VulkanTranslation, TextureViews) {
    RenderTextureDesc texture;
    texture.dimension = RenderTextureDimension::TEXTURE_2D;
    texture.mipLevels = 5;
    texture.arraySize = 4;
    RenderTextureViewDesc view;
    view.format = R8G8B8A8_UNORM;
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    view.mipSlice = 2;
    view.arrayIndex = 3;
    // Asks for more layers than are left: starting at layer 3 of 4, just one remains.
    view.arraySize = 8;
    // The last entry lies outside the enumeration and must come out as identity, which leaves
    // alpha in place.
    view.componentMapping = {RenderSwizzle::G, RenderSwizzle::R, RenderSwizzle::ONE, RenderSwizzle(7)};
    // A null image will do, since the function fills in a structure and makes no Vulkan call.
    VkImageViewCreateInfo info = makeTextureViewInfo(VK_NULL_HANDLE, texture, VK_IMAGE_ASPECT_COLOR_BIT, view);
    EXPECT_EQ(info.subresourceRange.baseMipLevel, 2u);
    EXPECT_EQ(info.subresourceRange.levelCount, 3u) << "levels 2 to 4";
    EXPECT_EQ(info.subresourceRange.baseArrayLayer, 3u);
    // The request for 8 is cut to 4 - 3 = 1, because a view reaching past the last layer is
    // invalid.
    EXPECT_EQ(info.subresourceRange.layerCount, 1u);
    // The type follows the clipped count of one layer. Had the requested 8 been used, this would
    // be an array view.
    EXPECT_EQ(info.viewType, VK_IMAGE_VIEW_TYPE_2D);
    EXPECT_EQ(info.components.r, VK_COMPONENT_SWIZZLE_G);
    EXPECT_EQ(info.components.g, VK_COMPONENT_SWIZZLE_R);
    EXPECT_EQ(info.components.b, VK_COMPONENT_SWIZZLE_ONE);
    EXPECT_EQ(info.components.a, VK_COMPONENT_SWIZZLE_IDENTITY);

    struct ViewType {
        RenderTextureViewDimension dimension;
        uint32_t layers;
        VkImageViewType type;
    };
    // More than one layer makes a 1D or 2D view an array, while a cube needs more than six, since
    // its faces are layers themselves. The unknown dimension maps to MAX_ENUM because 0 is the
    // valid 1D type in Vulkan.
    const ViewType types[] = {
        {RenderTextureViewDimension::TEXTURE_1D, 1, VK_IMAGE_VIEW_TYPE_1D},
        {RenderTextureViewDimension::TEXTURE_1D, 2, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
        {RenderTextureViewDimension::TEXTURE_2D, 6, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
        {RenderTextureViewDimension::TEXTURE_3D, 1, VK_IMAGE_VIEW_TYPE_3D},
        {RenderTextureViewDimension::TEXTURE_CUBE, 6, VK_IMAGE_VIEW_TYPE_CUBE},
        {RenderTextureViewDimension::TEXTURE_CUBE, 12, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
        {RenderTextureViewDimension::UNKNOWN, 1, VK_IMAGE_VIEW_TYPE_MAX_ENUM},
    };
    for (const ViewType& t : types) {
        EXPECT_EQ(toImageViewType(t.dimension, t.layers), t.type);
    }

    RenderTextureDesc depth;
    depth.flags = RenderTextureFlag::DEPTH_TARGET;
    depth.format = R32G8X24_TYPELESS;
    // A layout transition of a combined format has to name depth and stencil together, so this
    // aspect is wider than the one used for the texture's default view.
    EXPECT_EQ(textureBarrierAspect(depth), VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
    depth.format = D32_FLOAT;
    EXPECT_EQ(textureBarrierAspect(depth), VK_IMAGE_ASPECT_DEPTH_BIT);
}

TEST(VulkanTranslation, Sampler) {
    RenderSamplerDesc desc;
    desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    desc.addressU = RenderTextureAddressMode::UNKNOWN;
    desc.addressV = RenderTextureAddressMode::MIRROR_ONCE;
    desc.comparisonFunc = RenderComparisonFunction::GREATER_EQUAL;
    desc.maxAnisotropy = 8;
    const VkSamplerCreateInfo info = makeSamplerInfo(desc);
    EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK);
    // This is the MAX_ENUM value of Vulkan enumerations. A fallback of 0 would quietly mean the
    // repeat mode.
    EXPECT_EQ(uint32_t(info.addressModeU), 0x7FFFFFFFu);
    // Mirrors once around zero and then clamps to the edge; Vulkan offers this mode only where the
    // device supports it.
    EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
    EXPECT_EQ(info.compareOp, VK_COMPARE_OP_GREATER_OR_EQUAL);
    EXPECT_EQ(info.maxAnisotropy, 8.0f);
    EXPECT_FALSE(info.unnormalizedCoordinates);
}

TEST(VulkanTranslation, ShaderStagesAndDescriptorTypes) {
    // The interface bits differ from Vulkan's: 0x5 is 0x1 with 0x4, while Vulkan's fragment bit is
    // 0x10. The mask must be translated bit by bit and cannot be cast.
    EXPECT_EQ(toVkShaderStages(0x5), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
    EXPECT_EQ(toVkShaderStages(0x8), VK_SHADER_STAGE_COMPUTE_BIT);
    // 0x290 is 0x200, 0x80 and 0x10 together, so three separate ray tracing stages are expected.
    EXPECT_EQ(toVkShaderStages(0x290),
              VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR);
    EXPECT_EQ(toVk(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    EXPECT_EQ(toVk(RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER), VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER);
    EXPECT_EQ(toVk(RenderDescriptorRangeType::ACCELERATION_STRUCTURE), VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR);
    EXPECT_EQ(toVk(RenderDescriptorRangeType::UNKNOWN), VK_DESCRIPTOR_TYPE_MAX_ENUM);
    EXPECT_EQ(toVk(RenderBlend::INV_SRC1_ALPHA), VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    EXPECT_EQ(toVk(RenderBlend::BLEND_FACTOR), VK_BLEND_FACTOR_CONSTANT_COLOR);
    EXPECT_EQ(toVk(RenderBlend(18)), VK_BLEND_FACTOR_MAX_ENUM);
    EXPECT_EQ(toVk(RenderLogicOperation::EQUIV), VK_LOGIC_OP_EQUIVALENT);
    EXPECT_EQ(toVk(RenderLogicOperation::UNKNOWN), VK_LOGIC_OP_MAX_ENUM);
}

// The descriptor stores a pointer into the vector rather than a copy. The caller must keep the
// vector alive and unchanged in size while the descriptor is in use; taking a non-const reference
// stops a temporary from being passed.
RenderDescriptorSetDesc setDesc(std::vector<RenderDescriptorRange>& ranges, bool boundless = false,
                                uint32_t boundlessSize = 0) {
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges.data();
    desc.descriptorRangesCount = static_cast<uint32_t>(ranges.size());
    desc.lastRangeIsBoundless = boundless;
    desc.boundlessRangeSize = boundlessSize;
    return desc;
}

RenderDescriptorRange range(RenderDescriptorRangeType type, uint32_t count, uint32_t binding) {
    RenderDescriptorRange r;
    r.type = type;
    r.count = count;
    r.binding = binding;
    return r;
}

// Checks two tables with one entry per descriptor, counted across the ranges. The first gives the
// index at which the descriptor's range starts, the second the position of that range in the
// binding list.
TEST(VulkanDescriptorRules, IndexBasesAndBindingIndices) {
    struct Case {
        std::vector<RenderDescriptorRange> ranges;
        std::vector<uint32_t> bases;
        std::vector<uint32_t> bindingIndices;
    };
    // In the first row two textures at binding 0 and one at binding 3 make three descriptors. The
    // last has base 2 and binding index 1: the tables store the position in the list, not the
    // binding number 3. An empty set yields empty tables.
    Case cases[] = {
        {{range(RenderDescriptorRangeType::TEXTURE, 2, 0), range(RenderDescriptorRangeType::TEXTURE, 1, 3)},
         {0, 0, 2},
         {0, 0, 1}},
        {{range(RenderDescriptorRangeType::CONSTANT_BUFFER, 4, 0), range(RenderDescriptorRangeType::SAMPLER, 3, 7)},
         {0, 0, 0, 0, 4, 4, 4},
         {0, 0, 0, 0, 1, 1, 1}},
        {{}, {}, {}},
    };
    for (Case& c : cases) {
        std::vector<VkSampler> samplers;
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        std::vector<uint32_t> bases;
        std::vector<uint32_t> bindingIndices;
        buildDescriptorSetLayoutTables(setDesc(c.ranges), samplers, bindings, bases, bindingIndices);
        EXPECT_EQ(bases, c.bases);
        EXPECT_EQ(bindingIndices, c.bindingIndices);
        // Stops the test on a mismatch, because the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(bindings.size(), c.ranges.size());
        for (size_t i = 0; i < bindings.size(); i++) {
            EXPECT_EQ(bindings[i].binding, c.ranges[i].binding);
            EXPECT_EQ(bindings[i].descriptorCount, c.ranges[i].count);
            EXPECT_EQ(bindings[i].stageFlags, VK_SHADER_STAGE_ALL);
        }
    }
    // Descriptor index 5 of {binding 0 x4}, {binding 7 x3} is binding 7, element 1.
    std::vector<RenderDescriptorRange> ranges = {range(RenderDescriptorRangeType::TEXTURE, 4, 0),
                                                 range(RenderDescriptorRangeType::TEXTURE, 3, 7)};
    std::vector<VkSampler> samplers;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<uint32_t> bases;
    std::vector<uint32_t> bindingIndices;
    buildDescriptorSetLayoutTables(setDesc(ranges), samplers, bindings, bases, bindingIndices);
    // Index 5 falls into the second range: its binding index is 1, which leads to binding 7, and
    // its base is 4, which leaves element 5 - 4 = 1.
    EXPECT_EQ(bindings[bindingIndices[5]].binding, 7u);
    EXPECT_EQ(5 - bases[5], 1u);
}

TEST(VulkanDescriptorRules, PoolSizes) {
    using T = RenderDescriptorRangeType;
    struct Case {
        std::vector<RenderDescriptorRange> ranges;
        bool boundless;
        uint32_t boundlessSize;
        std::unordered_map<VkDescriptorType, uint32_t> expected;
        uint32_t boundlessCount;
    };
    // Counts are summed by Vulkan type, so 2 structured and 3 writable structured buffers need 5
    // storage buffers. For a boundless last range the explicit size replaces the declared count:
    // 8192 becomes 4096, and a size of 0 becomes 1. Ranges before it keep their counts, as the
    // single sampler in the third row shows.
    Case cases[] = {
        {{range(T::CONSTANT_BUFFER, 1, 0), range(T::TEXTURE, 4, 1), range(T::SAMPLER, 2, 5)},
         false,
         0,
         {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
          {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4},
          {VK_DESCRIPTOR_TYPE_SAMPLER, 2}},
         0},
        {{range(T::STRUCTURED_BUFFER, 2, 0), range(T::READ_WRITE_STRUCTURED_BUFFER, 3, 1)},
         false,
         0,
         {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 5}},
         0},
        {{range(T::SAMPLER, 1, 0), range(T::TEXTURE, 8192, 1)},
         true,
         0,
         {{VK_DESCRIPTOR_TYPE_SAMPLER, 1}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1}},
         1},
        {{range(T::TEXTURE, 8192, 1)}, true, 4096, {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4096}}, 4096},
    };
    for (Case& c : cases) {
        // A start value that no row expects proves that the function writes the count itself,
        // including the 0 for sets without a boundless range.
        uint32_t boundlessCount = 99;
        EXPECT_EQ(descriptorSetTypeCounts(setDesc(c.ranges, c.boundless, c.boundlessSize), &boundlessCount),
                  c.expected);
        EXPECT_EQ(boundlessCount, c.boundlessCount);
    }
}

// One description and one state object go through the whole test. Each build has to overwrite what
// the previous one left, and each change to the description stays in force until a later line
// resets it.
TEST(VulkanPipelineRules, GraphicsState) {
    RenderGraphicsPipelineDesc desc;
    desc.depthTargetFormat = D32_FLOAT;
    VulkanGraphicsPipelineState state;
    state.build(desc, 0.0f, 0.9375f);
    EXPECT_EQ(state.viewport.viewportCount, 1u) << "depth only";
    EXPECT_FALSE(state.rasterization.depthBiasEnable);
    EXPECT_EQ(state.dynamicStates.size(), 2u);

    desc.depthTargetFormat = UNKNOWN;
    state.build(desc, 0.0f, 0.9375f);
    // With neither a colour nor a depth target there is nothing to rasterize into, so the viewport
    // is dropped.
    EXPECT_EQ(state.viewport.viewportCount, 0u);

    // The slope factor alone must switch the bias on, although the constant factor is still 0.
    desc.slopeScaledDepthBias = 1.5f;
    state.build(desc, 0.0f, 0.9375f);
    EXPECT_TRUE(state.rasterization.depthBiasEnable);
    EXPECT_EQ(state.rasterization.depthBiasConstantFactor, 0.0f);
    EXPECT_EQ(state.rasterization.depthBiasSlopeFactor, 1.5f);

    desc.slopeScaledDepthBias = 0.0f;
    // NaN differs from 0 but is not greater than 0, so the condition has to test for inequality;
    // an ordering comparison would leave the bias off.
    desc.depthBiasClamp = std::nanf("");
    state.build(desc, 0.0f, 0.9375f);
    EXPECT_TRUE(state.rasterization.depthBiasEnable) << "a NaN counts as not 0";

    desc.depthBiasClamp = 0.0f;
    // The value 7 must not reach the pipeline. With a dynamic bias the factors come from the
    // command buffer, so the constant stays 0, but the enable flag still has to be set.
    desc.dynamicDepthBiasEnabled = true;
    desc.depthBias = 7;
    state.build(desc, 0.0f, 0.9375f);
    EXPECT_TRUE(state.rasterization.depthBiasEnable);
    EXPECT_EQ(state.rasterization.depthBiasConstantFactor, 0.0f);
    EXPECT_EQ(state.dynamicStates.back(), VK_DYNAMIC_STATE_DEPTH_BIAS);

    // Anything other than counter-clockwise counts as clockwise, including values outside the
    // enumeration. In Vulkan 0 means counter-clockwise, so passing 0 through unchanged would flip
    // the winding.
    for (uint32_t face : {0u, 1u, 3u}) {
        desc.frontFace = RenderFrontFace(face);
        state.build(desc, 0.0f, 0.9375f);
        EXPECT_EQ(state.rasterization.frontFace, VK_FRONT_FACE_CLOCKWISE);
    }
    desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
    state.build(desc, 0.0f, 0.9375f);
    EXPECT_EQ(state.rasterization.frontFace, VK_FRONT_FACE_COUNTER_CLOCKWISE);
    // Restart goes with strips, where a special index separates one strip from the next. The list
    // below turns it off again, as Vulkan allows restart on lists only with an extra feature.
    EXPECT_TRUE(state.inputAssembly.primitiveRestartEnable);
    EXPECT_EQ(state.inputAssembly.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    state.build(desc, 0.0f, 0.9375f);
    EXPECT_FALSE(state.inputAssembly.primitiveRestartEnable);

    desc.multisampling.sampleCount = 4;
    desc.multisampling.sampleLocationsEnabled = true;
    // Coordinates count sixteenths of a pixel from its centre. -8 becomes -8/16 + 0.5 = 0, and 7
    // becomes 7/16 + 0.5 = 0.9375, which are exactly the limits passed to build.
    desc.multisampling.sampleLocations[0] = {-8, 7};
    desc.multisampling.sampleLocations[1] = {7, -8};
    state.build(desc, 0.0f, 0.9375f);
    // One location per sample is expected, although just the first two were set here.
    ASSERT_EQ(state.sampleLocationValues.size(), 4u);
    EXPECT_FLOAT_EQ(state.sampleLocationValues[0].x, 0.0f);
    EXPECT_FLOAT_EQ(state.sampleLocationValues[0].y, 0.9375f);
    EXPECT_FLOAT_EQ(state.sampleLocationValues[1].x, 0.9375f);
    // The chain points at a member of the same object, so a copied or moved state would still
    // refer to the old one. The object has to stay in place until the pipeline is created.
    EXPECT_EQ(state.multisample.pNext, &state.sampleLocations);
}

} // namespace
} // namespace trelm
