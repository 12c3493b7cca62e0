// The pipeline state of a raster shader: what a description asks of the fixed-function stages, and
// the one function that creates every raster pipeline (specialised shaders and ubershader variants).

#include <cstring>

#include "vexil/raster_shader.h"
#include "vexil/render_flags.h"
#include "vexil/shader_library.h"

namespace Vexil {
namespace {

// Other-mode fields by position in the low (omL) and high (omH) words.
uint32_t cycleType(const ShaderDescription& d) { return (d.omH >> 20) & 3U; }

constexpr uint32_t CycleOne = 0;
constexpr uint32_t CycleTwo = 1;
constexpr uint32_t CycleCopy = 2;
constexpr uint32_t CycleFill = 3;

struct BlenderCycle {
    uint32_t p, a, m, b;
};

// The two cycles interleave in the word: each field of cycle 0 sits two bits above its partner of
// cycle 1. For p that means bits 30 and 31 in cycle 0, and bits 28 and 29 in cycle 1.
BlenderCycle blenderCycle(const ShaderDescription& d, uint32_t cycle) {
    const uint32_t shift = cycle == 0 ? 0 : 2;
    return {(d.omL >> (30 - shift)) & 3U, (d.omL >> (26 - shift)) & 3U, (d.omL >> (22 - shift)) & 3U,
            (d.omL >> (18 - shift)) & 3U};
}

// Whether a blender cycle takes the framebuffer's colour with a weight that is not zero.
bool readsMemory(const BlenderCycle& c) { return (c.p == 1 && c.a != 3) || (c.m == 1 && c.b != 3); }

} // namespace

// Sets only what follows from the description; the device, layout, shaders, multisampling and
// specialisation constants in desc are left as they are.
void RasterShader::fillPipelineState(RasterPipelineDesc& desc) const {
    const ShaderDescription& d = description;
    const uint32_t cycle = cycleType(d);
    const bool forceBlend = (d.omL & (1U << 14)) != 0;
    if (cycle == CycleCopy) {
        desc.alphaBlend = false;
        desc.culling = false;
        desc.depthTest = false;
        desc.depthWrite = false;
    } else {
        bool alphaBlend = false;
        // Fill keeps blending off but still takes culling and depth from the description, unlike
        // copy, which turns them all off.
        if (cycle != CycleFill) {
            bool decided = false;
            // Two-cycle mode blends if either cycle calls for it, and the first is looked at only
            // when the second does not. Without force blend the second cycle's p alone counts,
            // whatever its weight: p = 1, a = 3, m = 0 turns blending on. With force blend the
            // same values give false from readsMemory(), and the first cycle decides.
            if (cycle == CycleTwo) {
                const BlenderCycle second = blenderCycle(d, 1);
                alphaBlend = forceBlend ? readsMemory(second) : second.p == 1;
                decided = alphaBlend;
            }
            if (!decided) {
                const BlenderCycle first = blenderCycle(d, 0);
                // The test on p alone applies here only to one-cycle mode without force blend; a
                // two-cycle description that gets this far is judged by its weights, with or
                // without force blend.
                alphaBlend = (cycle == CycleOne && !forceBlend) ? first.p == 1 : readsMemory(first);
            }
        }
        desc.alphaBlend = alphaBlend;
        desc.culling = (d.flags & RenderFlags::Culling) != 0;
        // A value of 3 in bits 10 and 11 turns the test off even when bit 4 asks for it. The depth
        // write below depends on bit 5 alone.
        desc.depthTest = (d.omL & (1U << 4)) != 0 && ((d.omL >> 10) & 3U) != 3;
        desc.depthWrite = (d.omL & (1U << 5)) != 0;
    }
    // These three are read in every cycle mode, copy and fill included.
    desc.addAlpha = (d.omL & (1U << 8)) != 0;
    desc.noDepthClip = (d.flags & RenderFlags::NoNearClipping) != 0;
    desc.highPrecisionColor = (d.flags & RenderFlags::HighPrecisionColor) != 0;
}

// desc.device must not be null. The result is returned unchecked, so testing it for null or an
// invalid pipeline is up to the caller.
std::unique_ptr<trelm::RenderPipeline> createRasterPipeline(const RasterPipelineDesc& desc) {
    trelm::RenderGraphicsPipelineDesc pipeline;
    pipeline.pipelineLayout = desc.pipelineLayout;
    pipeline.vertexShader = desc.vertexShader;
    pipeline.pixelShader = desc.pixelShader;
    pipeline.primitiveTopology = trelm::RenderPrimitiveTopology::TRIANGLE_LIST;
    // Clockwise triangles count as front-facing and culling removes the front, so the
    // counter-clockwise ones are what remains.
    pipeline.cullMode = desc.culling ? trelm::RenderCullMode::FRONT : trelm::RenderCullMode::NONE;
    pipeline.frontFace = trelm::RenderFrontFace::CLOCKWISE;
    pipeline.depthClipEnabled = !desc.noDepthClip;
    pipeline.depthFunction =
        desc.depthTest ? trelm::RenderComparisonFunction::LESS : trelm::RenderComparisonFunction::ALWAYS;
    // A write without a test still needs the depth stage enabled: with the test off and the write
    // on, ALWAYS passes each fragment and its depth is stored.
    pipeline.depthEnabled = desc.depthTest || desc.depthWrite;
    pipeline.depthWriteEnabled = desc.depthWrite;
    pipeline.depthBias = 0;
    pipeline.dynamicDepthBiasEnabled = false;
    pipeline.stencilEnabled = false;
    pipeline.stencilReadMask = 0xFF;
    pipeline.stencilWriteMask = 0xFF;
    for (trelm::RenderStencilFaceDesc* face : {&pipeline.stencilFrontFace, &pipeline.stencilBackFace}) {
        face->passOp = trelm::RenderStencilOp::KEEP;
        face->failOp = trelm::RenderStencilOp::KEEP;
        face->depthFailOp = trelm::RenderStencilOp::KEEP;
        face->compareFunction = trelm::RenderComparisonFunction::ALWAYS;
    }
    pipeline.multisampling = desc.multisampling;
    pipeline.alphaToCoverageEnabled = false;
    pipeline.renderTargetFormat[0] = desc.highPrecisionColor ? trelm::R16G16B16A16_UNORM : trelm::R8G8B8A8_UNORM;
    pipeline.renderTargetCount = 1;
    pipeline.depthTargetFormat = ShaderLibrary::DepthFormat;
    pipeline.logicOpEnabled = false;
    // Every slot gets defined values although only one target is in use. Slot 0 starts as a plain
    // overwrite, which the two cases below adjust.
    for (uint32_t target = 0; target < trelm::RenderMaxRenderTargets; target++) {
        trelm::RenderBlendDesc& blend = pipeline.renderTargetBlend[target];
        blend.blendEnabled = false;
        blend.srcBlend = target == 0 ? trelm::RenderBlend::ONE : trelm::RenderBlend::ZERO;
        blend.dstBlend = trelm::RenderBlend::ZERO;
        blend.blendOp = trelm::RenderBlendOperation::ADD;
        blend.srcBlendAlpha = target == 0 ? trelm::RenderBlend::ONE : trelm::RenderBlend::ZERO;
        blend.dstBlendAlpha = trelm::RenderBlend::ZERO;
        blend.blendOpAlpha = trelm::RenderBlendOperation::ADD;
        blend.renderTargetWriteMask = trelm::RenderColorWriteEnable::ALL;
    }
    trelm::RenderBlendDesc& blend = pipeline.renderTargetBlend[0];
    // Only the colour factors change, so the target's alpha is still overwritten unless addAlpha
    // is set too. With dual-source blending the weight is the alpha of the pixel shader's second
    // output, which leaves the first output's alpha free to be stored as it is; otherwise one
    // alpha serves as both.
    if (desc.alphaBlend) {
        const bool dualSource = desc.device->getCapabilities().dualSourceBlending;
        blend.blendEnabled = true;
        blend.srcBlend = dualSource ? trelm::RenderBlend::SRC1_ALPHA : trelm::RenderBlend::SRC_ALPHA;
        blend.dstBlend = dualSource ? trelm::RenderBlend::INV_SRC1_ALPHA : trelm::RenderBlend::INV_SRC_ALPHA;
        blend.blendOp = trelm::RenderBlendOperation::ADD;
    }
    // Without alphaBlend the colour factors are still ONE and ZERO, so colour is overwritten and
    // only alpha is summed: 0.25 onto 0.5 gives 0.75. With alphaBlend the colour factors set above
    // stay in force.
    if (desc.addAlpha) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = trelm::RenderBlend::ONE;
    }
    pipeline.inputSlots = rasterInputSlots.data();
    pipeline.inputSlotsCount = uint32_t(rasterInputSlots.size());
    pipeline.inputElements = rasterInputElements.data();
    pipeline.inputElementsCount = uint32_t(rasterInputElements.size());
    pipeline.specConstants = desc.specConstants.empty() ? nullptr : desc.specConstants.data();
    pipeline.specConstantsCount = uint32_t(desc.specConstants.size());
    return desc.device->createGraphicsPipeline(pipeline);
}

// Turns the output decorated with index 1 into an ordinary output at location 1 by rewriting two
// SPIR-V decorations in place. The module's size does not change, and nothing is written before
// both decorations are found, so a false result leaves the module as it was.
bool moveDualSourceOutput(std::vector<uint8_t>& module) {
    constexpr uint32_t OpDecorate = 71;
    constexpr uint32_t DecorationLocation = 30;
    constexpr uint32_t DecorationIndex = 32;
    constexpr uint32_t DecorationComponent = 31;
    const size_t wordCount = module.size() / 4;
    // The module is a byte vector, so words are copied in and out with memcpy and not read through
    // a cast pointer. They are taken in the host's byte order.
    auto word = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, module.data() + at * 4, 4);
        return value;
    };
    auto setWord = [&](size_t at, uint32_t value) { std::memcpy(module.data() + at * 4, &value, 4); };
    size_t indexAt = 0;
    // Instructions follow a five-word header, and the first word of each holds its length in words
    // in the high half and the opcode in the low half. As no instruction starts at word 0, an
    // indexAt of 0 can mean that nothing was found.
    for (size_t at = 5; at < wordCount && indexAt == 0;) {
        const uint32_t first = word(at);
        const uint32_t count = first >> 16;
        if (count == 0) {
            return false;
        }
        if ((first & 0xFFFFU) == OpDecorate && count == 4 && at + 4 <= wordCount && word(at + 2) == DecorationIndex &&
            word(at + 3) == 1) {
            indexAt = at;
        }
        at += count;
    }
    if (indexAt == 0) {
        return false;
    }
    const uint32_t target = word(indexAt + 1);
    // Starts again from the header because the location decoration of the same target may stand
    // before or after its index decoration.
    for (size_t at = 5; at < wordCount;) {
        const uint32_t first = word(at);
        const uint32_t count = first >> 16;
        if ((first & 0xFFFFU) == OpDecorate && count == 4 && at + 4 <= wordCount && word(at + 1) == target &&
            word(at + 2) == DecorationLocation) {
            // The old location becomes a decoration that changes nothing (component 0 of a
            // four-component output), so that no word moves; the index decoration names location 1.
            setWord(at + 2, DecorationComponent);
            setWord(at + 3, 0);
            setWord(indexAt + 2, DecorationLocation);
            setWord(indexAt + 3, 1);
            return true;
        }
        at += count;
    }
    return false;
}

} // namespace Vexil
