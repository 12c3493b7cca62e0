// Framebuffer pair preparation: every decision that depends on a draw call's state is made here,
// once, so that recording only compares and binds.
//
// Screen mapping. The pair's target is W = resolutionScale.x x fbWidth pixels wide; the game's
// picture occupies gameW = resolutionScale.y x fbWidth of it, so a target wider than the game's
// aspect leaves extraHalf on each side. Content is squeezed horizontally by the aspect factor A
// (game over target aspect, when the pair's scissor area has about the game's aspect) towards an
// anchor: its origin (left edge 0, centre 512, right edge 1024) blended with the centre by
// aspectBlend, or the centre without an origin (0x800). Full-width content without an origin is
// stretched instead (factor 1). Three rounding rules meet here and each is part of the output:
// scissors floor their left and ceil their right edge, lround their top and bottom and align an
// anchored edge by the integer remainder of the rounded vertical scale; the clamp rectangle and
// rectangle edges use roundf and the float remainder by the vertical scale.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vexil/framebuffer_renderer.h"
#include "vexil/pixel_formats.h"
#include "vexil/raster_shader.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"

namespace Vexil {

namespace {

constexpr uint32_t CycleFill = 3;
constexpr uint32_t CycleCopy = 2;
// These three are single bits of omL and are tested with a plain non-zero check. DecalMode below
// is a two-bit field in which both bits must be set, so it is compared with the whole mask; a
// non-zero check would also accept its values 1 and 2.
constexpr uint32_t DepthCompare = 1U << 4;
constexpr uint32_t DepthUpdate = 1U << 5;
constexpr uint32_t CoverageWrap = 1U << 8;
constexpr uint32_t DecalMode = 3U << 10;

// The anchor of an origin in console pixels, as the clamp rectangle and rectangle edges use it.
float anchorOf(uint16_t origin, uint32_t fbWidth, float blend) {
    // With fbWidth 320, origin 1024 and blend 1 the anchor is 320. With blend 0.5 it is 240,
    // halfway to the centre. The product is divided as an integer before blending, so the origin
    // itself falls on a whole console pixel. From NoOrigin upwards the blend plays no part.
    if (origin < NoOrigin) {
        return float((fbWidth * origin) / 1024) * blend + float(fbWidth / 2) * (1.0f - blend);
    }
    return float(fbWidth) * 0.5f;
}

// The integer anchor scissors use.
int32_t scissorAnchor(uint16_t origin, uint32_t fbWidth, float blend) {
    // Differs from anchorOf in being rounded to a whole pixel. With an odd width of 321 and no
    // origin it gives 160, where anchorOf gives 160.5.
    if (origin < NoOrigin) {
        return int32_t(std::lroundf(float((fbWidth * origin) / 1024) * blend + (1.0f - blend) * float(fbWidth / 2)));
    }
    return int32_t(fbWidth / 2);
}

// An edge in console pixels moved towards its anchor and scaled to target pixels (roundf).
float scaledEdge(int32_t edge, float anchor, float factor, float scale) {
    // The anchor is the one point the factor does not move. Edge 320 with anchor 160, factor 0.75
    // and scale 4 gives (160 * 0.75 + 160) * 4 = 1120.
    return std::roundf(((float(edge) - anchor) * factor + anchor) * scale);
}

// These types take their vertices from the workload's transformed output and have a viewport to
// place. All others use the screen-space RDP arrays.
bool isProjected(ProjectionType type) {
    return type == ProjectionType::Perspective || type == ProjectionType::Orthographic;
}

} // namespace

// Turns a rectangle in console coordinates into target pixels. The two vertical edges may have
// different anchors, so a rectangle can be pulled towards one side or have its sides moved apart.
// A null rectangle gives an empty result.
trelm::RenderRect scaleScissor(const FixedRect& rect, const float (&scale)[2], uint32_t fbWidth, float factor,
                               float blend, int32_t shift, uint16_t leftOrigin, uint16_t rightOrigin) {
    if (rect.isNull()) {
        return trelm::RenderRect{0, 0, 0, 0};
    }
    const int32_t leftAnchor = scissorAnchor(leftOrigin, fbWidth, blend);
    const int32_t rightAnchor = scissorAnchor(rightOrigin, fbWidth, blend);
    trelm::RenderRect result;
    // With fbWidth 320, scale 4 by 3, factor 0.75 and no origins, a rectangle from 0 to 320 runs
    // from (-160 * 0.75 + 160) * 4 = 160 to 1120, the centred 960 pixels of the game's picture.
    // Rounding outwards keeps partly covered columns inside.
    result.left = int32_t(std::floor((float(rect.left(true) - leftAnchor) * factor + float(leftAnchor)) * scale[0]));
    result.right = int32_t(std::ceil((float(rect.right(true) - rightAnchor) * factor + float(rightAnchor)) * scale[0]));
    result.top = int32_t(std::lroundf(float(rect.top(true)) * scale[1]));
    result.bottom = int32_t(std::lroundf(float(rect.bottom(true)) * scale[1]));
    // A vertical scale that rounds to 0 aligns nothing (the remainder by it would be undefined).
    const int32_t alignment = std::max<int32_t>(int32_t(std::lroundf(scale[1])), 1);
    // Aligns the edge to a multiple of the vertical scale and then moves it left by shift. For
    // left 100, alignment 3 and shift 2 the result is 100 - (1 + 2) = 97. The remainder takes the
    // sign of the edge, so a negative edge moves towards zero.
    if (leftOrigin < NoOrigin) {
        result.left = result.left - (result.left % alignment + shift);
    }
    if (rightOrigin < NoOrigin) {
        result.right = result.right - (shift + result.right % alignment);
    }
    return result;
}

// Prepares one pair completely: first its constants and descriptors, then the workload's buffer
// views, then one instruction for each draw call it reaches. The instructions go into a shared
// list, and the pair's record keeps the indices of its own.
void FramebufferRenderer::prepareFramebufferPair(const FramebufferPairDrawParams& params) {
    // Each call takes the next record, so the constants and sets of pairs prepared earlier stay as
    // they are until those pairs are drawn.
    const uint32_t pairNumber = pairCounter++;
    FramebufferPairRecord& record = pairRecord(params.worker, pairNumber);
    bindPairDescriptors(record, params);
    RasterShaderUber* uber = params.shaderCache->getUberShader();
    pipelineLayout = uber->pipelineLayout.get();
    Workload& workload = *params.workload;
    bindWorkloadBuffers(workload);

    // Records are reused under the same number, so the lists of the previous use are emptied
    // first.
    record.instructionLists.clear();
    record.groups.clear();
    record.targets = params.targets;
    const FramebufferPair& pair = workload.fbPairs.pairs[params.pairIndex];
    const PairPlacement placement = placePair(params, pair);
    record.viewport = trelm::RenderViewport{0.0f, 0.0f, placement.width, placement.height, 0.0f, 1.0f};
    pairInstructions.clear();
    // The walk carries the number of prepared draws, the open vertex-test group, the write
    // position for tested indices and the warning flag across all projections of the pair. A group
    // opened in one projection can therefore continue into the next.
    PairWalk walk;
    for (uint32_t p = 0; p < pair.projectionCount && walk.prepared < params.maxDrawCalls; p++) {
        prepareProjection(params, placement, *uber, p, walk);
    }
    // All instructions of the pair form one list and one group. A pair that produced none adds
    // neither, though its targets and viewport are still set.
    if (!pairInstructions.empty()) {
        record.instructionLists.push_back(pairInstructions);
        record.groups.push_back({uint32_t(record.instructionLists.size() - 1), 0});
    }
}

// Records are held by pointer, so a reference returned here stays valid when the vector grows for
// later pairs.
FramebufferPairRecord& FramebufferRenderer::pairRecord(RenderWorker* worker, uint32_t pairNumber) {
    while (pairRecords.size() < size_t(pairNumber) + 1) {
        auto record = std::make_unique<FramebufferPairRecord>();
        trelm::RenderBufferDesc desc;
        // FramebufferParams is copied whole into this buffer by bindPairDescriptors, so it has to
        // stay within 256 bytes.
        desc.size = 256;
        desc.heapType = trelm::RenderHeapType::UPLOAD;
        desc.flags = trelm::RenderBufferFlag::CONSTANT;
        record->constantBuffer = worker->device->createBuffer(desc);
        record->setA = std::make_unique<RasterFramebufferDescriptorSet>(worker->device);
        record->setB = std::make_unique<RasterFramebufferDescriptorSet>(worker->device);
        pairRecords.push_back(std::move(record));
    }
    return *pairRecords[pairNumber];
}

// Fills two sets that differ only in gBackgroundDepth: set A names the pair's depth target when it
// has one, while set B always names the dummy. This lets a draw be bound without reading the depth
// target, which a depth-writing draw must not sample.
void FramebufferRenderer::bindPairDescriptors(FramebufferPairRecord& record, const FramebufferPairDrawParams& params) {
    FramebufferParams constants;
    // Dividing by the scale brings the target's size back to console pixels: 1280 pixels at scale
    // 4 give 320.
    constants.resolution[0] = float(params.targetWidth) / params.resolutionScale.x;
    constants.resolution[1] = float(params.targetHeight) / params.resolutionScale.y;
    constants.resolutionScale[0] = params.resolutionScale.x;
    constants.resolutionScale[1] = params.resolutionScale.y;
    constants.horizontalMisalignment = params.horizontalMisalignment;
    if (void* mapped = record.constantBuffer->map()) {
        std::memcpy(mapped, &constants, sizeof(constants));
        record.constantBuffer->unmap();
    }

    TargetFramebufferCache::Entry& targets = *params.targets;
    RenderTarget* colorTarget = targets.colorTarget;
    // A pair without a colour target binds the dummy instead, because both sets need a texture in
    // this binding.
    trelm::RenderTexture* colorTexture = colorTarget != nullptr ? colorTarget->sampledTexture() : colorDummy.get();
    trelm::RenderTextureView* colorView =
        colorTarget != nullptr ? colorTarget->sampledTextureView() : colorDummyView.get();
    for (RasterFramebufferDescriptorSet* set : {record.setA.get(), record.setB.get()}) {
        set->descriptorSet->setBuffer(set->FbParams, record.constantBuffer.get(), sizeof(FramebufferParams));
        set->descriptorSet->setTexture(set->binding1, colorTexture, trelm::RenderTextureLayout::SHADER_READ, colorView);
    }
    // A pair that only fills rectangles has no depth target and never reads one.
    if (targets.depthTarget != nullptr) {
        record.setA->descriptorSet->setTexture(record.setA->gBackgroundDepth, targets.depthTarget->texture.get(),
                                               trelm::RenderTextureLayout::DEPTH_READ,
                                               targets.depthTarget->textureView.get());
    } else {
        record.setA->descriptorSet->setTexture(record.setA->gBackgroundDepth, depthDummy.get(),
                                               trelm::RenderTextureLayout::DEPTH_READ, depthDummyView.get());
    }
    record.setB->descriptorSet->setTexture(record.setB->gBackgroundDepth, depthDummy.get(),
                                           trelm::RenderTextureLayout::DEPTH_READ, depthDummyView.get());
}

// Points the shared vertex and index views at this workload. They span the whole workload rather
// than one pair, and draws pick their part through the instruction's first index.
void FramebufferRenderer::bindWorkloadBuffers(Workload& workload) {
    const uint32_t vertexCount = uint32_t(workload.srcWorldIndices.size());
    for (size_t i = 0; i < inputSlots.size(); i++) {
        inputSlots[i] = rasterInputSlots[i];
    }
    // The sizes are bytes per vertex times the vertex count, 16, 8 and 16 for the three streams,
    // so 100 vertices need 1600, 800 and 1600 bytes. The screen-space views below follow the same
    // pattern with their own count.
    projectedViews[0] = {workload.outputBuffers[0].buffer.get(), 16 * vertexCount};
    projectedViews[1] = {workload.outputBuffers[1].buffer.get(), 8 * vertexCount};
    projectedViews[2] = {workload.outputBuffers[2].buffer.get(), 16 * vertexCount};
    // Positions are stored as four values per vertex, hence the division.
    const uint32_t screenVertexCount = uint32_t(workload.rdpPositions.size() / 4);
    screenViews[0] = {workload.drawBuffers[drawBufferSlot(DrawArray::RDPPositions)].gpuBuffer.get(),
                      16 * screenVertexCount};
    screenViews[1] = {workload.drawBuffers[drawBufferSlot(DrawArray::RDPTexCoords)].gpuBuffer.get(),
                      8 * screenVertexCount};
    screenViews[2] = {workload.drawBuffers[drawBufferSlot(DrawArray::RDPColors)].gpuBuffer.get(),
                      16 * screenVertexCount};
    faceIndexView.buffer = workload.drawBuffers[drawBufferSlot(DrawArray::FaceIndices)].gpuBuffer.get();
    faceIndexView.size = uint32_t(workload.srcFaceIndices.size() * sizeof(uint32_t)) & ~3U;
    faceIndexView.format = trelm::R32_UINT;
    // This buffer holds the indices for draws flagged TestedIndices. The view covers its full
    // capacity, since the offsets into it are only handed out later, while the draws are prepared.
    OutputBuffer& tested = workload.outputBuffers[6];
    testedIndexView.buffer = tested.buffer.get();
    testedIndexView.size = uint32_t(tested.capacity);
    testedIndexView.format = trelm::R32_UINT;
    testedIndexBuffer = tested.buffer.get();
}

// Works out the values shared by all draws of the pair. With scale 4 by 3 and fbWidth 320, W is
// 1280 and gameW 960, which leaves extraHalf at 160 and xRatio at 0.75.
FramebufferRenderer::PairPlacement FramebufferRenderer::placePair(const FramebufferPairDrawParams& params,
                                                                  const FramebufferPair& pair) {
    PairPlacement placement;
    placement.scale[0] = params.resolutionScale.x;
    placement.scale[1] = params.resolutionScale.y;
    placement.fbWidth = params.fbWidth;
    const float W = placement.scale[0] * float(params.fbWidth);
    placement.width = W;
    placement.height = float(params.targetHeight);
    placement.halfWidth = W / 2.0f;
    placement.halfHeight = placement.height / 2.0f;
    const float gameW = placement.scale[1] * float(params.fbWidth);
    placement.extraHalf = placement.halfWidth - gameW / 2.0f;
    placement.xRatio = gameW / W;
    placement.area = pair.scissorArea;
    const FixedRect& area = pair.scissorArea;
    const float areaWidth = float(int64_t(area.right(true)) - int64_t(area.left(false)));
    const float areaHeight = float(int64_t(area.bottom(true)) - int64_t(area.top(false)));
    // The scissor area counts as having the game's aspect within a tenth. At a game aspect of 4:3
    // an area of 320 by 240 passes, and on a 16:9 target the factor becomes 0.75. An area of 320
    // by 180 is a third too wide and keeps factor 1, as does one of zero height, whose quotient
    // fails the comparison.
    placement.aspect = std::fabs(areaWidth / areaHeight / params.gameAspect - 1.0f) < 0.1f
                           ? params.gameAspect / params.targetAspect
                           : 1.0f;
    placement.blend = params.aspectBlend;
    placement.shift = params.horizontalMisalignment;
    return placement;
}

// Turns a projection's draw calls into instructions. A projection with a null area, or one whose
// viewport data is out of range, is skipped whole and its draws do not count towards maxDrawCalls.
void FramebufferRenderer::prepareProjection(const FramebufferPairDrawParams& params, const PairPlacement& placement,
                                            RasterShaderUber& uber, uint32_t projectionIndex, PairWalk& walk) {
    Workload& workload = *params.workload;
    const FramebufferPair& pair = workload.fbPairs.pairs[params.pairIndex];
    const Projection& projection = pair.projections[projectionIndex];
    if (projection.area.isNull()) {
        return;
    }
    ProjectionPlacement placed;
    placed.factor = placement.aspect;
    // Clip space is 2 units wide over W pixels, so 1 / W moves content by half a pixel.
    // prepareDraw applies the matching vertical half pixel with the opposite sign.
    placed.offsetX = 1.0f / placement.width;
    if (isProjected(projection.type) && !placeProjectedViewport(placement, workload, projection, placed)) {
        return;
    }
    const bool hasColor = params.targets->colorTarget != nullptr;
    for (uint32_t k = 0; k < projection.drawCallCount && walk.prepared < params.maxDrawCalls; k++) {
        const DrawCall& d = projection.drawCalls[k];
        // One entry is added for every draw call, whatever instruction it becomes, so this list
        // and instructions grow in step.
        renderIndices.push_back({d.index, d.faceIndicesStart, d.tileIndex, d.tileCount, d.highlightColor});
        RenderInstruction instruction;
        if (d.cycleType() == CycleFill) {
            prepareClear(placement, pair, d, hasColor, instruction);
        } else if (d.vertexTestZ == 1) {
            // Opens a vertex-test group. The index count starts at 0 and is raised by prepareDraw
            // for each draw that follows, so the test is complete only once the group has ended.
            instruction.kind = RenderInstructionKind::VertexTest;
            instruction.vertexTest.resolutionScale[0] = placement.scale[0];
            instruction.vertexTest.resolutionScale[1] = placement.scale[1];
            instruction.vertexTest.vertexIndex = d.vertexTestIndex;
            // Skips the three indices of the first triangle, which belongs to the test draw
            // itself; the indices to be tested start after it.
            instruction.vertexTest.srcIndexStart = d.faceIndicesStart + 3;
            // The write position is not reset between groups, so each group's output starts where
            // the previous one stopped.
            instruction.vertexTest.dstIndexStart = walk.testedOffset;
            instruction.vertexTest.indexCount = 0;
            // This is the index the test instruction will have when it is appended at the end of
            // this loop step.
            walk.group = int64_t(instructions.size());
        } else if (d.vertexTestZ == 2) {
            // Closes the group. Later draws read the original face indices again, and the draw
            // itself leaves an empty instruction.
            instruction.kind = RenderInstructionKind::None;
            walk.group = -1;
        } else {
            prepareDraw(params, placement, placed, projection, d, uber, walk, instruction);
        }
        // A pair without a colour image gets no graphics state: only its clears can be drawn.
        if (!hasColor && instruction.kind != RenderInstructionKind::Clear &&
            instruction.kind != RenderInstructionKind::None) {
            // The instruction is emptied rather than removed, so indices already taken, such as
            // that of the open group, stay right. One warning per pair names the first draw
            // affected.
            instruction.kind = RenderInstructionKind::None;
            if (!walk.skippedWarned) {
                WorkloadMessage message;
                message.kind = WorkloadMessageKind::DrawCall;
                message.text = "A framebuffer pair without a color image holds draws: only its clears were drawn.";
                message.indices[0] = params.pairIndex;
                message.indices[1] = projectionIndex;
                message.indices[2] = k;
                workload.warnings.push_back(std::move(message));
                walk.skippedWarned = true;
            }
        }
        // The index is noted before the instruction is appended, so it names exactly that
        // instruction.
        pairInstructions.push_back(uint32_t(instructions.size()));
        instructions.push_back(instruction);
        walk.prepared++;
    }
}

// Sets the horizontal scale and offset of a projected viewport and the rectangle its draws are
// clamped to. It returns false, and places nothing, when the transform index lies outside one of
// the three arrays it reads.
bool FramebufferRenderer::placeProjectedViewport(const PairPlacement& placement, const Workload& workload,
                                                 const Projection& projection, ProjectionPlacement& placed) {
    const uint32_t index = projection.transformIndex;
    if (index >= workload.rspViewports.size() || size_t(index) * 4 + 4 > workload.viewportClipRatios.size() ||
        index >= workload.viewportOrigins.size()) {
        return false;
    }
    const float(&scale)[2] = placement.scale;
    const FixedRect& area = placement.area;
    const float W = placement.width;
    const float extraHalf = placement.extraHalf;
    const float t = placement.blend;
    const RSPViewport& viewport = workload.rspViewports[index];
    const int16_t* ratio = &workload.viewportClipRatios[size_t(index) * 4];
    const uint16_t origin = workload.viewportOrigins[index];
    // Each edge is the viewport's centre minus a clip ratio times its half size, in quarter pixels
    // as FixedRect stores them. With translate 160, scale 160 and ratios 1 and -1 the edges are 0
    // and 1280, that is 0 to 320 pixels. Ratios or scales of the other sign swap the edges, so
    // they are sorted below.
    const int32_t x0 = int32_t(std::lroundf((viewport.translate[0] - float(ratio[0]) * viewport.scale[0]) * 4.0f));
    const int32_t y0 = int32_t(std::lroundf((viewport.translate[1] - float(ratio[1]) * viewport.scale[1]) * 4.0f));
    const int32_t x1 = int32_t(std::lroundf((viewport.translate[0] - float(ratio[2]) * viewport.scale[0]) * 4.0f));
    const int32_t y1 = int32_t(std::lroundf((viewport.translate[1] - float(ratio[3]) * viewport.scale[1]) * 4.0f));
    const FixedRect clip(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    const FixedRect q = projection.area.intersection(clip);
    // Stretching is decided on the visible part, after cutting with the projection's area. Besides
    // spanning the pair's width it must be wider than it is high, so a narrow or empty viewport is
    // squeezed instead.
    if (!q.isEmpty() && origin == NoOrigin && q.ulx <= area.ulx && area.lrx <= q.lrx &&
        q.width(true, true) > q.height(true, true)) {
        placed.factor = 1.0f;
        placed.screenScaleX = 1.0f;
        placed.offsetX = 1.0f / W;
    } else {
        placed.factor = placement.aspect;
        placed.screenScaleX = placement.xRatio;
        if (origin >= NoOrigin) {
            placed.offsetX = 1.0f / W;
        } else {
            // Moves the squeezed picture towards its origin. With extraHalf 160, halfWidth 640 and
            // blend 1, origin 0 gives -0.25, origin 512 gives 0 and origin 1024 gives +0.25. At
            // xRatio 0.75 the left edge then reaches -0.75 - 0.25 = -1, the target's border. With
            // blend 0 the picture stays centred.
            placed.offsetX =
                ((float(origin) * extraHalf / 512.0f) * t + extraHalf * (1.0f - t) - extraHalf) / placement.halfWidth +
                1.0f / W;
        }
    }
    const float anchor = anchorOf(origin, placement.fbWidth, t);
    float vl = scaledEdge(clip.left(true), anchor, placed.factor, scale[0]);
    float vr = scaledEdge(clip.right(true), anchor, placed.factor, scale[0]);
    // Anchored edges are brought to a multiple of the vertical scale: 100 at scale 3 becomes 99. A
    // centred viewport is left as rounded.
    if (origin < NoOrigin) {
        vl -= std::fmod(vl, scale[1]);
        vr -= std::fmod(vr, scale[1]);
    }
    const float vt = std::roundf(float(clip.top(true)) * scale[1]);
    const float vb = std::roundf(float(clip.bottom(true)) * scale[1]);
    // The edges can be fractional only after alignment to a fractional scale. Rounding outwards
    // then keeps the partly covered pixels.
    placed.clamp = {int32_t(std::floor(vl)), int32_t(std::floor(vt)), int32_t(std::ceil(vr)), int32_t(std::ceil(vb))};
    placed.clamped = true;
    return true;
}

// Turns a fill-mode draw into a clear of a rectangle, with its value already decoded to floats.
void FramebufferRenderer::prepareClear(const PairPlacement& placement, const FramebufferPair& pair, const DrawCall& d,
                                       bool hasColor, RenderInstruction& instruction) {
    instruction.kind = RenderInstructionKind::Clear;
    ColorFloats value;
    // A non-zero highlight colour replaces the game's fill colour. Without a colour image the low
    // 16 bits are decoded as a depth, kept in the first component. Otherwise the colour image's
    // pixel size selects the decoding.
    if (d.highlightColor != 0) {
        value = decodeRGBA8(d.highlightColor);
    } else if (!hasColor) {
        value = {decodeDepth(uint16_t(d.fillColor & 0xFFFF)), 0.0f, 0.0f, 0.0f};
    } else {
        value = pair.colorSiz == 3 ? decodeRGBA8(d.fillColor) : decodeRGBA16(d.fillColor);
    }
    std::copy(value.begin(), value.end(), instruction.clearValue);
    const FixedRect& area = placement.area;
    // A fill that reaches both sides of the scissor area is stretched with factor 1 and no shift,
    // so the extra width of a wide target is cleared too. A narrower one is squeezed like the rest
    // of the picture.
    if (d.rect.ulx <= area.ulx && area.lrx <= d.rect.lrx) {
        instruction.rect = scaleScissor(d.rect, placement.scale, placement.fbWidth, 1.0f, placement.blend, 0,
                                        d.rectLeftOrigin, d.rectRightOrigin);
    } else {
        instruction.rect = scaleScissor(d.rect, placement.scale, placement.fbWidth, placement.aspect, placement.blend,
                                        int32_t(std::trunc(placement.shift)), d.rectLeftOrigin, d.rectRightOrigin);
    }
}

// Chooses the pipeline, the screen transform and the scissor for a draw, then the index range
// according to the projection's type.
void FramebufferRenderer::prepareDraw(const FramebufferPairDrawParams& params, const PairPlacement& placement,
                                      const ProjectionPlacement& placed, const Projection& projection,
                                      const DrawCall& d, RasterShaderUber& uber, PairWalk& walk,
                                      RenderInstruction& instruction) {
    const ShaderDescription& description = d.shaderDescription;
    instruction.description = description;
    std::shared_ptr<RasterShader> specialised;
    if (!params.ubershadersOnly) {
        specialised = params.shaderCache->getGPUShader(description);
    }
    // The specialised pipeline is used as soon as the cache returns one. Until then, or when only
    // ubershaders are wanted, the ubershader variant is picked from the three states below.
    if (specialised != nullptr) {
        instruction.pipeline = specialised->pipeline.get();
    } else {
        // In copy mode depth is neither tested nor written. A decal draw gets no pipeline depth
        // test even with its compare bit set, while its depth write is decided separately: omL
        // 0xC30 gives depthTest false and depthWrite true.
        const bool copy = ((description.omH >> 20) & 3U) == CycleCopy;
        const bool depthTest =
            !copy && (description.omL & DepthCompare) != 0 && (description.omL & DecalMode) != DecalMode;
        const bool depthWrite = !copy && (description.omL & DepthUpdate) != 0;
        const bool addAlpha = (description.omL & CoverageWrap) != 0;
        instruction.pipeline = uber.getPipeline(depthTest, depthWrite, addAlpha);
    }
    // With zeroDrawCounts the instruction keeps its pipeline and placement but draws no triangles.
    instruction.count = params.zeroDrawCounts ? 0 : d.triangleCount;
    instruction.flags = walk.group >= 0 ? RenderInstructionFlag::TestedIndices : 0;
    instruction.screenScale[0] = placed.screenScaleX;
    instruction.screenScale[1] = 1.0f;
    instruction.screenOffset[0] = placed.offsetX;
    instruction.screenOffset[1] = -1.0f / placement.height;
    if (isProjected(projection.type)) {
        instruction.kind = RenderInstructionKind::Triangles;
        // Inside a vertex-test group the draw reads the tested index buffer, at the position the
        // group's output has reached.
        instruction.first = walk.group >= 0 ? walk.testedOffset : d.faceIndicesStart;
        instruction.rect = scaleScissor(d.scissorRect, placement.scale, placement.fbWidth, placed.factor,
                                        placement.blend, 0, d.scissorLeftOrigin, d.scissorRightOrigin);
        // The scissor is narrowed to the viewport's clamp rectangle, so a projected draw stays
        // inside both.
        if (placed.clamped) {
            instruction.rect.left = std::max(instruction.rect.left, placed.clamp.left);
            instruction.rect.top = std::max(instruction.rect.top, placed.clamp.top);
            instruction.rect.right = std::min(instruction.rect.right, placed.clamp.right);
            instruction.rect.bottom = std::min(instruction.rect.bottom, placed.clamp.bottom);
        }
        if (walk.group >= 0) {
            // Adds this draw's indices to the open test and moves the write position past them.
            // Two draws of 10 and 4 triangles in a first group start at 0 and 30, and the test
            // ends with 42 indices.
            instructions[size_t(walk.group)].vertexTest.indexCount += 3 * d.triangleCount;
            walk.testedOffset += 3 * d.triangleCount;
        }
    } else if (projection.type == ProjectionType::Rectangle) {
        placeRectangle(params, placement, d, uber, instruction);
    } else {
        instruction.kind = RenderInstructionKind::ScreenTriangles;
        instruction.first = d.rdpFaceIndicesStart;
        instruction.rect = scaleScissor(d.scissorRect, placement.scale, placement.fbWidth, placement.aspect,
                                        placement.blend, 0, d.scissorLeftOrigin, d.scissorRightOrigin);
    }
}

// Places a rectangle by a scale and an offset of its own, since it has no viewport. Its edges are
// worked out in target pixels first and converted to clip space afterwards.
void FramebufferRenderer::placeRectangle(const FramebufferPairDrawParams& params, const PairPlacement& placement,
                                         const DrawCall& d, RasterShaderUber& uber, RenderInstruction& instruction) {
    const Workload& workload = *params.workload;
    const float(&scale)[2] = placement.scale;
    const FixedRect& area = placement.area;
    const uint32_t fbWidth = placement.fbWidth;
    const float t = placement.blend;
    const float W = placement.width;
    const float H = placement.height;
    const float halfW = placement.halfWidth;
    const float halfH = placement.halfHeight;
    instruction.kind = RenderInstructionKind::Rectangle;
    instruction.first = d.rdpFaceIndicesStart;
    bool copied = false;
    // A single tile taken from a framebuffer is enough to mark the draw as copied, and the loop
    // stops there. Tile indices beyond the workload's tiles are ignored.
    for (uint32_t j = 0; j < d.tileCount && !copied; j++) {
        const size_t tile = size_t(d.tileIndex) + j;
        copied = tile < workload.textureTiles.size() && workload.textureTiles[tile].framebufferFastPath != 0;
    }
    const bool full = d.rectLeftOrigin == NoOrigin && d.rectRightOrigin == NoOrigin && d.rect.ulx <= area.ulx &&
                      area.lrx <= d.rect.lrx;
    float rectangleFactor = 1.0f;
    float rectangleShift = 0.0f;
    // An ordinary rectangle is squeezed unless rectFlag is 1. A copied or full-width one is
    // stretched unless rectFlag is 2. The shift is applied together with the squeeze, never alone.
    if ((!copied && !full && d.rectFlag != 1) || ((copied || full) && d.rectFlag == 2)) {
        rectangleFactor = placement.aspect;
        rectangleShift = placement.shift;
    }
    float left = scaledEdge(d.rect.left(true), anchorOf(d.rectLeftOrigin, fbWidth, t), rectangleFactor, scale[0]);
    float right = scaledEdge(d.rect.right(true), anchorOf(d.rectRightOrigin, fbWidth, t), rectangleFactor, scale[0]);
    // Only anchored edges are aligned and shifted. A left edge of 163 at vertical scale 3 with
    // shift 2 becomes 163 - 1 - 2 = 160.
    if (d.rectLeftOrigin < NoOrigin) {
        left = left - std::fmod(left, scale[1]) - rectangleShift;
    }
    if (d.rectRightOrigin < NoOrigin) {
        right = right - std::fmod(right, scale[1]) - rectangleShift;
    }
    const float top = std::roundf(float(d.rect.top(true)) * scale[1]);
    const float bottom = std::roundf(float(d.rect.bottom(true)) * scale[1]);
    instruction.screenScale[0] = (right - left) / W;
    instruction.screenScale[1] = (bottom - top) / H;
    // The rectangle's own console pixels: where its edges were placed, not the pair's resolution
    // scale, which under a wider target holds the aspect scale.
    const int32_t consoleWidth = d.rect.right(true) - d.rect.left(true);
    // Maps console pixels to target pixels along x. Edges placed at 160 and 1120 for console
    // pixels 0 to 320 give a scale of 3 and an origin of 160. An empty or reversed rectangle skips
    // this, which also avoids a division by zero.
    if (consoleWidth > 0 && right > left) {
        instruction.gridScaleX = (right - left) / float(consoleWidth);
        instruction.gridOriginX = left - float(d.rect.left(true)) * instruction.gridScaleX;
    }
    // The rectangle's centre in clip space plus half a pixel. For edges 160 and 1120 with halfW
    // 640 the centre is 640 and the offset only 1 / W. The vertical line subtracts the other way
    // round because clip space points up while rows count down.
    instruction.screenOffset[0] = (left + (right - left) / 2.0f - halfW) / halfW + 1.0f / W;
    instruction.screenOffset[1] = (halfH - (top + (bottom - top) / 2.0f)) / halfH - 1.0f / H;
    if (params.postBlendNoise) {
        const ShaderDescription& description = d.shaderDescription;
        const bool noiseDither = ((description.omH >> 6) & 3U) == 2;
        const bool depthUsed = (description.omL & (DepthCompare | DepthUpdate)) != 0;
        // Noise is added after blending only for draws whose two-bit field at bit 6 of omH is 2
        // and which neither test nor write depth.
        if (noiseDither && !depthUsed) {
            instruction.flags |= RenderInstructionFlag::PostBlendNoise;
            // A workload with draws other than fills waited for the ubershader's pipelines, the
            // post-blend ones among them.
            postBlendDitherNoiseAddPipeline = uber.postBlendDitherNoiseAddPipeline.get();
            postBlendDitherNoiseSubPipeline = uber.postBlendDitherNoiseSubPipeline.get();
            postBlendDitherNoiseSubNegativePipeline = uber.postBlendDitherNoiseSubNegativePipeline.get();
        }
        // Depends on the parameter alone, so this flag can be set on a rectangle that did not get
        // PostBlendNoise.
        if (params.postBlendNoiseNegative) {
            instruction.flags |= RenderInstructionFlag::PostBlendNoiseNegative;
        }
    }
    // Uses the factor and shift chosen for the rectangle, so scissor and edges move together. The
    // scissor works in whole pixels, so the shift is cut towards zero: 2.7 becomes 2.
    instruction.rect = scaleScissor(d.scissorRect, scale, fbWidth, rectangleFactor, t,
                                    int32_t(std::trunc(rectangleShift)), d.scissorLeftOrigin, d.scissorRightOrigin);
}

} // namespace Vexil
