// The command list's rules: resource states, the plans of barrier, sample-position and reset calls,
// the per-recording caches, push constants, copy locations, vertex strides and scissors.
#include <gtest/gtest.h>

#include <string>

#include "d3d12_command_rules.h"

namespace trelm::test {
namespace {

using Kind = D3D12ListPlan::Step::Kind;

// Stand-ins for resources: never dereferenced, only compared.
ID3D12Resource* fakeResource(uintptr_t id) { return reinterpret_cast<ID3D12Resource*>(id * 0x100); }

// One barrier as text: "T(res before>after)" a transition, "U(res)" a UAV barrier.
std::string describe(const D3D12_RESOURCE_BARRIER& barrier) {
    if (barrier.Type == D3D12_RESOURCE_BARRIER_TYPE_UAV) {
        return "U(" + std::to_string(reinterpret_cast<uintptr_t>(barrier.UAV.pResource) / 0x100) + ")";
    }
    EXPECT_EQ(barrier.Transition.Subresource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES);
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "T(%u %X>%X)",
             unsigned(reinterpret_cast<uintptr_t>(barrier.Transition.pResource) / 0x100),
             unsigned(barrier.Transition.StateBefore), unsigned(barrier.Transition.StateAfter));
    return buffer;
}

// The plan as text, so that a whole sequence of calls is compared at once:
// "T(res before>after)" a transition, "U(res)" a UAV barrier, "[...]" one ResourceBarrier call,
// "P(n: x,y ...)" SetSamplePositions, "R" the reset.
std::string describe(const D3D12ListPlan& plan) {
    std::string text;
    for (const D3D12ListPlan::Step& step : plan.steps) {
        if (!text.empty()) {
            text += ' ';
        }
        if (step.kind == Kind::RESET_SAMPLE_POSITIONS) {
            text += 'R';
        } else if (step.kind == Kind::SAMPLE_POSITIONS) {
            text += "P(" + std::to_string(step.count) + ":";
            for (uint32_t i = 0; i < step.count; i++) {
                const D3D12_SAMPLE_POSITION& position = plan.positions[step.first + i];
                text += " " + std::to_string(position.X) + "," + std::to_string(position.Y);
            }
            text += ")";
        } else {
            text += '[';
            for (uint32_t i = 0; i < step.count; i++) {
                if (i != 0) {
                    text += ' ';
                }
                text += describe(plan.barriers[step.first + i]);
            }
            text += ']';
        }
    }
    return text;
}

TEST(D3D12ResourceStates, BuffersByTheFirstMatchingRule) {
    using S = RenderBarrierStages;
    constexpr S G = RenderBarrierStage::GRAPHICS;
    constexpr S C = RenderBarrierStage::COMPUTE;
    constexpr S GC = RenderBarrierStage::GRAPHICS_AND_COMPUTE;
    constexpr S X = RenderBarrierStage::COPY;
    constexpr RenderBufferAccessBits R = RenderBufferAccess::READ;
    constexpr RenderBufferAccessBits W = RenderBufferAccess::WRITE;
    const struct {
        RenderBarrierStages stages;
        RenderBufferAccessBits access;
        RenderBufferFlags flags;
        uint32_t state;
    } cases[] = {
        {X, W, RenderBufferFlag::ACCELERATION_STRUCTURE, 0x400000},
        {C, R, RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::UNORDERED_ACCESS, 0x400000},
        {X, W, RenderBufferFlag::STORAGE, 0x400},
        {X, R, RenderBufferFlag::UNORDERED_ACCESS, 0x800},
        {C, W, RenderBufferFlag::UNORDERED_ACCESS, 0x8},
        {G, R | W, RenderBufferFlag::UNORDERED_ACCESS, 0x8},
        {GC, R, RenderBufferFlag::STORAGE, 0xC0},
        {G, R, RenderBufferFlag::VERTEX, 0x1},
        {G, R, RenderBufferFlag::CONSTANT | RenderBufferFlag::INDEX, 0x1},
        {G, R, RenderBufferFlag::INDEX, 0x2},
        {G, R, RenderBufferFlag::STORAGE, 0x80},
        {C, R, RenderBufferFlag::STORAGE, 0x0},
        {C, W, RenderBufferFlag::STORAGE, 0x0},
        {GC, W, RenderBufferFlag::STORAGE, 0x0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uint32_t(bufferResourceState(c.stages, c.access, c.flags)), c.state)
            << "stages " << c.stages << " access " << c.access << " flags 0x" << std::hex << c.flags;
    }
}

TEST(D3D12ResourceStates, TexturesByLayout) {
    using L = RenderTextureLayout;
    const struct {
        L layout;
        RenderBarrierStages stages;
        RenderTextureFlags flags;
        uint32_t state;
    } cases[] = {
        {L::UNKNOWN, RenderBarrierStage::GRAPHICS, RenderTextureFlag::NONE, 0x0},
        {L::GENERAL, RenderBarrierStage::COMPUTE, RenderTextureFlag::UNORDERED_ACCESS, 0x8},
        {L::GENERAL, RenderBarrierStage::COMPUTE, RenderTextureFlag::RENDER_TARGET, 0x0},
        {L::SHADER_READ, RenderBarrierStage::GRAPHICS, RenderTextureFlag::NONE, 0x80},
        {L::SHADER_READ, RenderBarrierStage::COMPUTE, RenderTextureFlag::NONE, 0x40},
        {L::SHADER_READ, RenderBarrierStage::GRAPHICS_AND_COMPUTE, RenderTextureFlag::NONE, 0xC0},
        {L::SHADER_READ, RenderBarrierStage::COPY, RenderTextureFlag::NONE, 0xC0},
        {L::COLOR_WRITE, RenderBarrierStage::GRAPHICS, RenderTextureFlag::RENDER_TARGET, 0x4},
        {L::DEPTH_WRITE, RenderBarrierStage::GRAPHICS, RenderTextureFlag::DEPTH_TARGET, 0x10},
        {L::DEPTH_READ, RenderBarrierStage::GRAPHICS, RenderTextureFlag::DEPTH_TARGET, 0xE0},
        {L::COPY_SOURCE, RenderBarrierStage::COPY, RenderTextureFlag::NONE, 0x800},
        {L::COPY_DEST, RenderBarrierStage::COPY, RenderTextureFlag::NONE, 0x400},
        {L::RESOLVE_SOURCE, RenderBarrierStage::COPY, RenderTextureFlag::NONE, 0x2000},
        {L::RESOLVE_DEST, RenderBarrierStage::COPY, RenderTextureFlag::NONE, 0x1000},
        {L::PRESENT, RenderBarrierStage::GRAPHICS, RenderTextureFlag::RENDER_TARGET, 0x0},
        {L(11), RenderBarrierStage::GRAPHICS, RenderTextureFlag::NONE, 0x0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uint32_t(textureResourceState(c.stages, c.layout, c.flags)), c.state)
            << "layout " << uint32_t(c.layout);
    }
}

// A buffer or texture as a list sees it, with its tracked state.
struct TrackedBuffer {
    uintptr_t id;
    RenderBufferFlags flags;
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    RenderHeapType heapType = RenderHeapType::DEFAULT;

    D3D12BufferBarrierInput barrier(RenderBufferAccessBits access) {
        return {fakeResource(id), flags, access, &state, heapType};
    }
};

struct TrackedTexture {
    TrackedTexture(uintptr_t textureId, RenderTextureFlags textureFlags,
                   const RenderMultisampling& textureMultisampling = {})
        : id(textureId), flags(textureFlags), multisampling(textureMultisampling) {}

    uintptr_t id;
    RenderTextureFlags flags;
    RenderMultisampling multisampling;
    D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;

    D3D12TextureBarrierInput barrier(RenderTextureLayout target) {
        return {fakeResource(id), flags, &multisampling, target, &state, &layout};
    }
};

RenderMultisampling locations4() {
    RenderMultisampling multisampling;
    multisampling.sampleCount = 4;
    multisampling.sampleLocationsEnabled = true;
    const int8_t xy[4][2] = {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}};
    for (int i = 0; i < 4; i++) {
        multisampling.sampleLocations[i] = {xy[i][0], xy[i][1]};
    }
    return multisampling;
}

TEST(D3D12BarrierPlans, TransitionsAndUavBarriersGoInOneCall) {
    D3D12RecordingState recording(true);
    D3D12ListPlan plan;
    TrackedBuffer storage{1, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS};
    TrackedBuffer vertices{2, RenderBufferFlag::VERTEX};
    TrackedTexture image{3, RenderTextureFlag::UNORDERED_ACCESS};
    TrackedTexture target{4, RenderTextureFlag::RENDER_TARGET};

    D3D12BufferBarrierInput buffers[] = {storage.barrier(RenderBufferAccess::WRITE),
                                         vertices.barrier(RenderBufferAccess::READ)};
    D3D12TextureBarrierInput textures[] = {image.barrier(RenderTextureLayout::GENERAL),
                                           target.barrier(RenderTextureLayout::COLOR_WRITE)};
    recording.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::GRAPHICS, buffers, 2, textures, 2);
    EXPECT_EQ(describe(plan), "[T(1 0>8) T(2 0>1) T(3 0>8) T(4 0>4)]");
    EXPECT_EQ(uint32_t(storage.state), 0x8u);
    EXPECT_EQ(target.layout, RenderTextureLayout::COLOR_WRITE);

    // Kept states: unordered-access resources get a UAV barrier, the vertex buffer and the render
    // target nothing.
    plan.clear();
    D3D12BufferBarrierInput again[] = {storage.barrier(RenderBufferAccess::WRITE),
                                       vertices.barrier(RenderBufferAccess::READ)};
    D3D12TextureBarrierInput texturesAgain[] = {image.barrier(RenderTextureLayout::GENERAL),
                                                target.barrier(RenderTextureLayout::COLOR_WRITE)};
    recording.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::GRAPHICS, again, 2, texturesAgain,
                           2);
    EXPECT_EQ(describe(plan), "[U(1) U(3)]");

    // Nothing to do: no call at all.
    plan.clear();
    D3D12BufferBarrierInput plain[] = {vertices.barrier(RenderBufferAccess::READ)};
    recording.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::GRAPHICS, plain, 1, nullptr, 0);
    EXPECT_EQ(describe(plan), "");

    // A buffer whose creation failed is left out.
    plan.clear();
    D3D12_RESOURCE_STATES untouched = D3D12_RESOURCE_STATE_COMMON;
    const D3D12BufferBarrierInput failed[] = {
        {nullptr, RenderBufferFlag::UNORDERED_ACCESS, RenderBufferAccess::WRITE, &untouched}};
    recording.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::COMPUTE, failed, 1, nullptr, 0);
    EXPECT_EQ(describe(plan), "");
    EXPECT_EQ(uint32_t(untouched), 0u);
}

TEST(D3D12BarrierPlans, CopyQueueRecordsNothingAndTracksCommon) {
    D3D12RecordingState copyList(true);
    D3D12ListPlan plan;
    TrackedBuffer upload{1, RenderBufferFlag::STORAGE};
    TrackedTexture texture{2, RenderTextureFlag::NONE};
    D3D12BufferBarrierInput buffers[] = {upload.barrier(RenderBufferAccess::WRITE)};
    D3D12TextureBarrierInput textures[] = {texture.barrier(RenderTextureLayout::COPY_DEST)};
    copyList.planBarriers(plan, RenderCommandListType::COPY, RenderBarrierStage::COPY, buffers, 1, textures, 1);
    EXPECT_EQ(describe(plan), "");
    // After the copy list runs both are back in COMMON; the layout is what the caller asked for.
    copyList.end(plan);
    EXPECT_EQ(uint32_t(upload.state), 0u);
    EXPECT_EQ(uint32_t(texture.state), 0u);
    EXPECT_EQ(texture.layout, RenderTextureLayout::COPY_DEST);

    // So the next barrier on the direct queue starts from COMMON.
    D3D12RecordingState directList(true);
    D3D12BufferBarrierInput readBuffers[] = {upload.barrier(RenderBufferAccess::READ)};
    D3D12TextureBarrierInput readTextures[] = {texture.barrier(RenderTextureLayout::SHADER_READ)};
    directList.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::GRAPHICS_AND_COMPUTE, readBuffers,
                            1, readTextures, 1);
    EXPECT_EQ(describe(plan), "[T(1 0>C0) T(2 0>C0)]");
}

// A copy queue knows only COMMON, COPY_SOURCE and COPY_DEST. A texture that the direct queue left
// in another state is handed back to COMMON on a direct queue before the copy list runs; one in a
// copy state is moved by the copy list itself; one in COMMON is promoted by its copy. Inside the
// list the texture tracks its real state; after it, COMMON.
TEST(D3D12BarrierPlans, CopyQueueTakesTexturesInTheirRealState) {
    D3D12ListPlan plan;
    TrackedTexture fresh{1, RenderTextureFlag::NONE};
    TrackedTexture sampled{2, RenderTextureFlag::NONE};
    TrackedTexture copied{3, RenderTextureFlag::NONE};
    D3D12RecordingState directList(true);
    D3D12TextureBarrierInput onDirect[] = {sampled.barrier(RenderTextureLayout::SHADER_READ),
                                           copied.barrier(RenderTextureLayout::COPY_SOURCE)};
    directList.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::GRAPHICS, nullptr, 0, onDirect, 2);
    EXPECT_EQ(describe(plan), "[T(2 0>80) T(3 0>800)]");

    D3D12RecordingState copyList(true);
    copyList.begin();
    plan.clear();
    D3D12TextureBarrierInput toCopy[] = {fresh.barrier(RenderTextureLayout::COPY_DEST),
                                         sampled.barrier(RenderTextureLayout::COPY_DEST),
                                         copied.barrier(RenderTextureLayout::COPY_DEST)};
    copyList.planBarriers(plan, RenderCommandListType::COPY, RenderBarrierStage::COPY, nullptr, 0, toCopy, 3);
    EXPECT_EQ(describe(plan), "[T(3 800>400)]");
    ASSERT_EQ(copyList.handOver().size(), 1u);
    EXPECT_EQ(describe(copyList.handOver()[0]), "T(2 80>0)");
    EXPECT_EQ(uint32_t(fresh.state), 0x400u);
    EXPECT_EQ(uint32_t(sampled.state), 0x400u);

    // Within the same list a promoted texture moves between copy states explicitly; a layout that
    // is no copy state takes it back to COMMON.
    plan.clear();
    D3D12TextureBarrierInput again[] = {fresh.barrier(RenderTextureLayout::COPY_SOURCE),
                                        sampled.barrier(RenderTextureLayout::SHADER_READ)};
    copyList.planBarriers(plan, RenderCommandListType::COPY, RenderBarrierStage::COPY, nullptr, 0, again, 2);
    EXPECT_EQ(describe(plan), "[T(1 400>800) T(2 400>0)]");
    EXPECT_EQ(sampled.layout, RenderTextureLayout::SHADER_READ);

    plan.clear();
    copyList.end(plan);
    for (const TrackedTexture* texture : {&fresh, &sampled, &copied}) {
        EXPECT_EQ(uint32_t(texture->state), 0u) << texture->id;
    }
    // The next direct barrier starts from COMMON, and a new recording has no hand-over left.
    plan.clear();
    D3D12TextureBarrierInput read[] = {sampled.barrier(RenderTextureLayout::SHADER_READ)};
    directList.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::GRAPHICS, nullptr, 0, read, 1);
    EXPECT_EQ(describe(plan), "[T(2 0>80)]");
    copyList.begin();
    EXPECT_TRUE(copyList.handOver().empty());
}

// Upload buffers stay GENERIC_READ and readback buffers COPY_DEST for good, and an acceleration
// structure cannot go through a copy queue's states: barriers on any queue neither move them nor
// record anything, before or after a copy list ran.
TEST(D3D12BarrierPlans, BuffersOfFixedStateKeepItOnEveryQueue) {
    struct Case {
        const char* name;
        RenderHeapType heap;
        RenderBufferFlags flags;
        RenderBarrierStages directStages;
        RenderBufferAccessBits directAccess;
        RenderBufferAccessBits copyAccess;
        const char* directPlan;
    } cases[] = {
        {"upload", RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT,
         RenderBarrierStage::GRAPHICS, RenderBufferAccess::READ, RenderBufferAccess::READ, ""},
        {"readback", RenderHeapType::READBACK, RenderBufferFlag::NONE, RenderBarrierStage::COPY,
         RenderBufferAccess::WRITE, RenderBufferAccess::WRITE, ""},
        {"acceleration structure", RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE,
         RenderBarrierStage::COMPUTE, RenderBufferAccess::WRITE, RenderBufferAccess::READ, "[U(1)]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedBuffer buffer{1, c.flags};
        buffer.heapType = c.heap;
        RenderBufferDesc desc;
        desc.flags = c.flags;
        desc.heapType = c.heap;
        buffer.state = initialBufferState(desc);
        const D3D12_RESOURCE_STATES made = buffer.state;

        D3D12ListPlan plan;
        D3D12RecordingState copyList(true);
        copyList.begin();
        D3D12BufferBarrierInput onCopy[] = {buffer.barrier(c.copyAccess)};
        copyList.planBarriers(plan, RenderCommandListType::COPY, RenderBarrierStage::COPY, onCopy, 1, nullptr, 0);
        EXPECT_EQ(describe(plan), "");
        EXPECT_TRUE(copyList.handOver().empty());
        copyList.end(plan);
        EXPECT_EQ(uint32_t(buffer.state), uint32_t(made));

        plan.clear();
        D3D12RecordingState directList(true);
        D3D12BufferBarrierInput onDirect[] = {buffer.barrier(c.directAccess)};
        directList.planBarriers(plan, RenderCommandListType::DIRECT, c.directStages, onDirect, 1, nullptr, 0);
        EXPECT_EQ(describe(plan), c.directPlan);
        EXPECT_EQ(uint32_t(buffer.state), uint32_t(made));
    }
}

// Default-heap buffers on a copy queue are taken as textures are: one that the direct queue left
// in a state a copy queue cannot leave is handed back to COMMON on a direct queue first; one in a
// copy state is moved by the copy list; one in COMMON is promoted by its copy. Inside the list each
// tracks its real state; after it, COMMON.
TEST(D3D12BarrierPlans, CopyQueueTakesDefaultHeapBuffersInTheirRealState) {
    D3D12ListPlan plan;
    TrackedBuffer fresh{1, RenderBufferFlag::STORAGE};
    TrackedBuffer written{2, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS};
    TrackedBuffer copied{3, RenderBufferFlag::STORAGE};
    D3D12RecordingState directList(true);
    D3D12BufferBarrierInput onDirect[] = {written.barrier(RenderBufferAccess::WRITE),
                                          copied.barrier(RenderBufferAccess::READ)};
    directList.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::COMPUTE, onDirect, 1, nullptr, 0);
    directList.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::COPY, onDirect + 1, 1, nullptr, 0);
    EXPECT_EQ(describe(plan), "[T(2 0>8)] [T(3 0>800)]");

    D3D12RecordingState copyList(true);
    copyList.begin();
    plan.clear();
    D3D12BufferBarrierInput toCopy[] = {fresh.barrier(RenderBufferAccess::WRITE),
                                        written.barrier(RenderBufferAccess::READ),
                                        copied.barrier(RenderBufferAccess::WRITE)};
    copyList.planBarriers(plan, RenderCommandListType::COPY, RenderBarrierStage::COPY, toCopy, 3, nullptr, 0);
    EXPECT_EQ(describe(plan), "[T(3 800>400)]");
    ASSERT_EQ(copyList.handOver().size(), 1u);
    EXPECT_EQ(describe(copyList.handOver()[0]), "T(2 8>0)");
    EXPECT_EQ(uint32_t(fresh.state), 0x400u);
    EXPECT_EQ(uint32_t(written.state), 0x800u);

    // Within the list a promoted buffer moves between copy states explicitly.
    plan.clear();
    D3D12BufferBarrierInput again[] = {fresh.barrier(RenderBufferAccess::READ)};
    copyList.planBarriers(plan, RenderCommandListType::COPY, RenderBarrierStage::COPY, again, 1, nullptr, 0);
    EXPECT_EQ(describe(plan), "[T(1 400>800)]");

    plan.clear();
    copyList.end(plan);
    for (const TrackedBuffer* buffer : {&fresh, &written, &copied}) {
        EXPECT_EQ(uint32_t(buffer->state), 0u) << buffer->id;
    }
    plan.clear();
    D3D12BufferBarrierInput write[] = {written.barrier(RenderBufferAccess::WRITE)};
    directList.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::COMPUTE, write, 1, nullptr, 0);
    EXPECT_EQ(describe(plan), "[T(2 0>8)]");
}

TEST(D3D12BarrierPlans, MultisampledDepthWithLocationsIsRecordedFirstWithItsPositions) {
    D3D12RecordingState recording(true);
    D3D12ListPlan plan;
    TrackedBuffer storage{1, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS};
    TrackedTexture depth{2, RenderTextureFlag::DEPTH_TARGET, locations4()};
    TrackedTexture color{3, RenderTextureFlag::RENDER_TARGET};
    D3D12BufferBarrierInput buffers[] = {storage.barrier(RenderBufferAccess::WRITE)};
    D3D12TextureBarrierInput textures[] = {color.barrier(RenderTextureLayout::SHADER_READ),
                                           depth.barrier(RenderTextureLayout::DEPTH_READ)};
    recording.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::GRAPHICS, buffers, 1, textures, 2);
    EXPECT_EQ(describe(plan), "P(4: -2,-6 6,-2 -6,2 2,6) [T(2 0>E0)] R [T(1 0>8) T(3 0>80)]");
    EXPECT_FALSE(recording.samplePositionsActive());

    // Without sample locations (or on a list without sample positions) it is an ordinary barrier.
    const struct {
        bool supported;
        bool enabled;
        uint32_t sampleCount;
    } ordinary[] = {{false, true, 4}, {true, false, 4}, {true, true, 1}};
    for (const auto& c : ordinary) {
        D3D12RecordingState other(c.supported);
        TrackedTexture target{5, RenderTextureFlag::DEPTH_TARGET, locations4()};
        target.multisampling.sampleLocationsEnabled = c.enabled;
        target.multisampling.sampleCount = c.sampleCount;
        D3D12TextureBarrierInput one[] = {target.barrier(RenderTextureLayout::DEPTH_WRITE)};
        plan.clear();
        other.planBarriers(plan, RenderCommandListType::DIRECT, RenderBarrierStage::GRAPHICS, nullptr, 0, one, 1);
        EXPECT_EQ(describe(plan), "[T(5 0>10)]") << c.supported << c.enabled << c.sampleCount;
    }
}

TEST(D3D12RecordingCaches, TopologyAndStencilAreSetOnlyWhenTheyChange) {
    D3D12RecordingState recording(true);
    D3D12ListPlan plan;
    const uint32_t triangles = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    // Two draws with one pipeline: each value once; a reference of 0 is the list's own start value.
    EXPECT_TRUE(recording.takeTopology(triangles));
    EXPECT_FALSE(recording.takeStencilReference(0));
    EXPECT_FALSE(recording.takeTopology(triangles));
    EXPECT_TRUE(recording.takeStencilReference(7));
    EXPECT_FALSE(recording.takeStencilReference(7));
    EXPECT_TRUE(recording.takeDescriptorHeaps());
    EXPECT_FALSE(recording.takeDescriptorHeaps());
    // end and begin forget them.
    recording.end(plan);
    EXPECT_TRUE(recording.takeTopology(triangles));
    EXPECT_TRUE(recording.takeStencilReference(7));
    EXPECT_TRUE(recording.takeDescriptorHeaps());
}

TEST(D3D12RecordingCaches, FramebufferPositionsAreAppliedOnceAndResetWhenTheNextHasNone) {
    D3D12RecordingState recording(true);
    D3D12ListPlan plan;
    const RenderMultisampling withLocations = locations4();
    const RenderMultisampling without;

    // No framebuffer: nothing.
    recording.applyFramebufferSamplePositions(plan, false, &withLocations);
    EXPECT_EQ(describe(plan), "");

    recording.armFramebufferSamplePositions();
    recording.applyFramebufferSamplePositions(plan, true, &withLocations);
    recording.applyFramebufferSamplePositions(plan, true, &withLocations);
    EXPECT_EQ(describe(plan), "P(4: -2,-6 6,-2 -6,2 2,6)");
    EXPECT_TRUE(recording.samplePositionsActive());

    // A copy's reset step re-arms them for the next draw.
    plan.clear();
    recording.resetSamplePositions(plan);
    recording.applyFramebufferSamplePositions(plan, true, &withLocations);
    EXPECT_EQ(describe(plan), "R P(4: -2,-6 6,-2 -6,2 2,6)");

    // A framebuffer whose depth target has no locations: the first draw resets the active ones.
    plan.clear();
    recording.armFramebufferSamplePositions();
    recording.applyFramebufferSamplePositions(plan, true, &without);
    recording.applyFramebufferSamplePositions(plan, true, &without);
    EXPECT_EQ(describe(plan), "R");
    EXPECT_FALSE(recording.samplePositionsActive());

    // end resets active positions before the list closes.
    plan.clear();
    recording.applySamplePositions(plan, &withLocations);
    recording.end(plan);
    EXPECT_EQ(describe(plan), "P(4: -2,-6 6,-2 -6,2 2,6) R");
    plan.clear();
    recording.end(plan);
    EXPECT_EQ(describe(plan), "");

    // Without the version-1 list no positions are ever set.
    D3D12RecordingState unsupported(false);
    unsupported.armFramebufferSamplePositions();
    unsupported.applyFramebufferSamplePositions(plan, true, &withLocations);
    unsupported.applySamplePositions(plan, &withLocations);
    EXPECT_EQ(describe(plan), "");
}

TEST(D3D12Operands, PushConstantWrites) {
    RenderPushConstantRange range;
    range.size = 16;
    const struct {
        uint32_t offset;
        uint32_t size;
        uint32_t values;
        uint32_t destination;
    } cases[] = {
        {0, 0, 4, 0},                                             // the whole range
        {4, 0, 3, 1},                                             // the rest from the offset, not the whole range again
        {0, 8, 2, 0},  {8, 8, 2, 2}, {0, 6, 2, 0}, {8, 16, 2, 2}, // cut at the range's end
        {16, 0, 0, 4},                                            // past the range: nothing
        {20, 4, 0, 5},
    };
    for (const auto& c : cases) {
        const D3D12PushConstantWrite write = pushConstantWrite(range, c.offset, c.size);
        EXPECT_EQ(write.valueCount, c.values) << "offset " << c.offset << " size " << c.size;
        if (write.valueCount != 0) {
            EXPECT_EQ(write.destinationOffset, c.destination) << "offset " << c.offset << " size " << c.size;
        }
    }
}

TEST(D3D12Operands, CopyLocations) {
    ID3D12Resource* texture = fakeResource(1);
    ID3D12Resource* buffer = fakeResource(2);
    const D3D12_TEXTURE_COPY_LOCATION subresource =
        makeCopyLocation(RenderTextureCopyLocation::Subresource(nullptr, 2, 3), texture, 5);
    EXPECT_EQ(subresource.Type, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX);
    EXPECT_EQ(subresource.pResource, texture);
    EXPECT_EQ(subresource.SubresourceIndex, 17u);

    const struct {
        RenderFormat format;
        uint32_t width, height, depth, rowWidth;
        uint32_t outWidth, outHeight, pitch;
    } footprints[] = {
        {BC1_UNORM, 128, 64, 1, 128, 128, 64, 256}, {BC1_UNORM, 1, 1, 1, 1, 4, 4, 8},
        {BC7_UNORM, 10, 6, 1, 16, 12, 8, 64},       {R8G8B8A8_UNORM, 3, 2, 1, 64, 3, 2, 256},
        {R16_UINT, 5, 5, 4, 128, 5, 5, 256},
    };
    for (const auto& f : footprints) {
        const D3D12_TEXTURE_COPY_LOCATION placed = makeCopyLocation(
            RenderTextureCopyLocation::PlacedFootprint(nullptr, f.format, f.width, f.height, f.depth, f.rowWidth, 512),
            buffer, 1);
        EXPECT_EQ(placed.Type, D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT);
        EXPECT_EQ(placed.pResource, buffer);
        EXPECT_EQ(placed.PlacedFootprint.Offset, 512u);
        EXPECT_EQ(placed.PlacedFootprint.Footprint.Format, toDXGI(f.format));
        EXPECT_EQ(placed.PlacedFootprint.Footprint.Width, f.outWidth) << "format " << f.format;
        EXPECT_EQ(placed.PlacedFootprint.Footprint.Height, f.outHeight) << "format " << f.format;
        EXPECT_EQ(placed.PlacedFootprint.Footprint.Depth, f.depth);
        EXPECT_EQ(placed.PlacedFootprint.Footprint.RowPitch, f.pitch) << "format " << f.format;
    }

    const D3D12_TEXTURE_COPY_LOCATION unknown = makeCopyLocation(RenderTextureCopyLocation(), texture, 1);
    EXPECT_EQ(unknown.pResource, nullptr);
}

TEST(D3D12Operands, VertexBufferStridesComeFromTheMatchingInputSlot) {
    RenderInputSlot slots[2];
    slots[0].index = 0;
    slots[0].stride = 16;
    slots[1].index = 2;
    slots[1].stride = 32;
    // Start slot 1, two views: slot 1 has no input slot, slot 2 has one.
    EXPECT_EQ(vertexBufferStride(1, slots, 2), 0u);
    EXPECT_EQ(vertexBufferStride(2, slots, 2), 32u);
    // Only the first `count` input slots are searched.
    EXPECT_EQ(vertexBufferStride(2, slots, 1), 0u);
    EXPECT_EQ(vertexBufferStride(0, nullptr, 2), 0u);
}

TEST(D3D12Operands, ScissorsClipLikeTheVulkanClamp) {
    const struct {
        RenderRect rect;
        int32_t width, height;
        RenderRect clipped;
    } cases[] = {
        {{-5, 10, 2000, 20}, 1280, 720, {0, 10, 1280, 20}},
        {{-5, 10, 2000, 20}, 0x7FFFFFFF, 0x7FFFFFFF, {0, 10, 2000, 20}},
        {{-10, -10, 50, 50}, 640, 480, {0, 0, 50, 50}},
        {{700, 0, 800, 10}, 640, 480, {700, 0, 700, 10}},
        {{10, 10, 5, 5}, 640, 480, {10, 10, 10, 10}},
    };
    for (const auto& c : cases) {
        const D3D12_RECT rect = clipScissor(c.rect, c.width, c.height);
        EXPECT_EQ(rect.left, c.clipped.left);
        EXPECT_EQ(rect.top, c.clipped.top);
        EXPECT_EQ(rect.right, c.clipped.right);
        EXPECT_EQ(rect.bottom, c.clipped.bottom);
        // The same extent as the Vulkan rectangle.
        EXPECT_GE(rect.right - rect.left, 0);
        EXPECT_GE(rect.bottom - rect.top, 0);
    }
}

} // namespace
} // namespace trelm::test
