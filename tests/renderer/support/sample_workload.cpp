/*
 * Builds a small fixed scene as a workload and draws it with the framebuffer renderer, returning
 * the pixels and vertex outputs for comparison. The SampleWorkload constructor writes the scene
 * twice, once into the workload's arrays and once into the reference scene and vertices, so both
 * sides start from the same numbers. Its six draws are a fill, three triangles, a decal rectangle
 * and a copy rectangle, and each one's index is also its place in the draw record arrays.
 * renderSampleWorkload then uploads the texture and buffers, records everything on one command
 * list, runs it and reads the results back. Uploads must be complete before the list executes, and
 * the readback buffers are mapped only after the worker's wait.
 */
#include "sample_workload.h"

#include <cstring>
#include <random>

#include "combiner_words.h"
#include "vexil/draw_buffers.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/interpolation_passes.h"
#include "vexil/render_flags.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"
#include "vexil/texture_cache.h"
#include "vexil/world_transform_pass.h"
#include "vulkan_test_harness.h"

namespace Vexil::test {

namespace {

// The combine command's two words for one cycle used in both cycle slots (one-cycle mode).
ShaderDescription combinerOf(const Cycle& c) {
    const auto [low, high] = combinerWords(c, c);
    ShaderDescription description;
    description.ccL = low;
    description.ccH = high;
    return description;
}

constexpr Cycle Primitive{15, 15, 31, 3, 7, 7, 7, 3};

// P x A + M x B in both blender cycles: the pixel over memory by the pixel's alpha.
constexpr uint32_t PixelOverMemory = (1U << 22) | (1U << 20);
// The values down to ForceBlend are bits of omL, while the two cycle values after them belong in
// omH, so the groups must not be mixed in one word.
constexpr uint32_t DepthCompare = 1U << 4;
constexpr uint32_t DepthUpdate = 1U << 5;
constexpr uint32_t DecalMode = 3U << 10;
constexpr uint32_t ForceBlend = 1U << 14;
constexpr uint32_t FillCycle = 3U << 20;
constexpr uint32_t CopyCycle = 2U << 20;

// Maps 0 to 0.0 and 255 to 1.0, so 51 becomes 0.2.
float channel(uint8_t byte) { return float(byte) / 255.0f; }

// Rectangles are held in quarter pixels, hence the shifts by two: an edge at pixel 50 is stored as
// 200.
const FixedRect FullScissor(0, 0, int32_t(SampleWorkload::Width) << 2, int32_t(SampleWorkload::Height) << 2);

// Fills in what the draws share; the caller adds the geometry, rectangle and tile. The index must
// be the draw's place in the record arrays. omH is widened before its shift, since shifting a
// 32-bit value by 32 is undefined, and so its bit 20 ends up as bit 52 of otherMode.
DrawCall drawOf(uint32_t index, const ShaderDescription& description, uint32_t fillColor = 0) {
    DrawCall d;
    d.index = index;
    d.scissorRect = FullScissor;
    d.scissorLeftOrigin = NoOrigin;
    d.scissorRightOrigin = NoOrigin;
    d.rectLeftOrigin = NoOrigin;
    d.rectRightOrigin = NoOrigin;
    d.otherMode = uint64_t(description.omL) | (uint64_t(description.omH) << 32);
    d.fillColor = fillColor;
    d.shaderDescription = description;
    return d;
}

} // namespace

SampleWorkload::SampleWorkload() : workload(std::make_unique<Workload>()) {
    // The seed is fixed and the C++ standard defines this generator's sequence, so the texture
    // bytes are the same on every run.
    std::mt19937 random(33);
    for (uint8_t& byte : tmem) {
        byte = uint8_t(random());
    }
    tile.fmt = 0;
    tile.siz = 2;
    tile.address = 0;
    // Two bytes a texel: 16 texels make a row of 32 bytes, which the tile descriptors below give
    // as 4 units of 8 bytes.
    tile.stride = textureSize * 2;

    ShaderDescription shaded = combinerOf(Shade);
    // This is the only draw that updates depth. The decal compares against it without updating, so
    // it has to be drawn after this triangle; the other draws leave depth alone.
    shaded.omL = PixelOverMemory | DepthCompare | DepthUpdate;
    shaded.flags = RenderFlags::SmoothShade;
    ShaderDescription textured = combinerOf(TextureTimesShade);
    textured.omL = PixelOverMemory;
    textured.flags = RenderFlags::SmoothShade | RenderFlags::UsesTexel0 | (1U << RenderFlags::Tile0SamplerShift);
    ShaderDescription blended = combinerOf(Shade);
    blended.omL = PixelOverMemory | ForceBlend;
    blended.flags = RenderFlags::SmoothShade;
    decalDescription = combinerOf(Primitive);
    decalDescription.omL = PixelOverMemory | DepthCompare | DecalMode;
    decalDescription.flags = RenderFlags::Rectangle | RenderFlags::SmoothShade;
    copyDescription = combinerOf(Primitive);
    copyDescription.omH = CopyCycle;
    copyDescription.flags = RenderFlags::Rectangle | RenderFlags::UsesTexel0 | (1U << RenderFlags::Tile0SamplerShift);

    // Texture coordinates follow s = x / 2 + 1/4 (and t likewise), so every pixel centre lies a
    // quarter texel away from a texel's edge.
    const auto texturedVertex = [](double x, double y) {
        return SampleVertex{x, y, {255, 230, 200, 255}, x / 2.0 + 0.25, y / 2.0 + 0.25};
    };
    triangles[0] = {{{{40, 30, {255, 40, 40, 255}}, {200, 50, {40, 255, 40, 255}}, {90, 200, {40, 40, 255, 255}}}},
                    shaded};
    // The coordinates run far past the 16-texel tile, for example s = 150.25 at x = 300, so this
    // triangle also depends on the tile's wrapping.
    triangles[1] = {{{texturedVertex(150, 60), texturedVertex(300, 90), texturedVertex(180, 220)}}, textured};
    // Alpha 128 is about 0.502, so each pixel keeps roughly half of what was drawn beneath it,
    // which makes the result depend on draw order.
    triangles[2] = {
        {{{120, 120, {250, 200, 30, 128}}, {260, 130, {250, 200, 30, 128}}, {200, 230, {250, 200, 30, 128}}}}, blended};

    Workload& w = *workload;
    w.begin(TimeStamp);
    // Transform 0: the viewport maps x and y of -1 to 1 onto the image, depth 0 onto 0.5.
    w.rspViewports[0] = RSPViewport{{160.0f, 120.0f, 0.5f}, 0.0f, {160.0f, 120.0f, 0.5f}, 0.0f};
    w.viewportOrigins[0] = NoOrigin;
    ReferenceMatrix identity{};
    for (int i = 0; i < 4; i++) {
        identity[i][i] = 1.0;
    }
    // The same viewport and transform again for the reference calculation, in its own types. They
    // must change together with the workload's viewport above.
    scene.viewports = {{{160.0, 120.0, 0.5}, {160.0, 120.0, 0.5}}};
    scene.viewProjections = {identity};
    scene.worlds = {identity};
    for (const SampleTriangle& triangle : triangles) {
        for (const SampleVertex& v : triangle.vertices) {
            // Turns image pixels into the -1 to 1 range that the viewport maps back, with y
            // flipped because image rows run downwards: the vertex at (40, 30) becomes (-0.75,
            // 0.75).
            const float x = float((v.x - 160.0) / 160.0);
            const float y = float((120.0 - v.y) / 120.0);
            // Read before this vertex joins srcWorldIndices, so the size is the vertex's own
            // index: 0 for the first, 8 for the last. Pushing to srcWorldIndices earlier would put
            // every index one too high.
            w.srcFaceIndices.push_back(uint32_t(w.srcWorldIndices.size()));
            // The src arrays run in step, with three values a vertex for positions, two for
            // texture coordinates, four for colours and one for the indices. Leaving one out for a
            // vertex would shift that array for all later vertices.
            w.srcPos.insert(w.srcPos.end(), {x, y, 0.0f});
            w.srcVel.insert(w.srcVel.end(), {0.0f, 0.0f, 0.0f});
            w.srcTc.insert(w.srcTc.end(), {float(v.s), float(v.t)});
            w.srcTcVel.insert(w.srcTcVel.end(), {0.0f, 0.0f});
            w.srcCol.insert(w.srcCol.end(), v.color.begin(), v.color.end());
            w.srcViewProjIndices.push_back(0);
            w.srcWorldIndices.push_back(0);
            w.srcFogIndices.push_back(0);
            w.srcLightIndices.push_back(0);
            w.srcLightCounts.push_back(0);
            w.srcLookAtIndices.push_back(0);
            ReferenceVertex reference;
            // Takes the rounded floats and not the exact quotients, so the reference begins from
            // the very values the workload holds.
            reference.position = {x, y, 0.0};
            reference.texcoord = {float(v.s), float(v.t)};
            reference.bytes = v.color;
            vertices.push_back(reference);
        }
    }
    // The decal rectangle: a unit quad (y up) of two triangles that the draw's screen transform
    // places, at the triangles' depth.
    for (const auto& [x, y] :
         {std::pair{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}}) {
        w.rdpPositions.insert(w.rdpPositions.end(), {x, y, float(TriangleDepth), 1.0f});
        w.rdpTexCoords.insert(w.rdpTexCoords.end(), {0.0f, 0.0f});
        w.rdpColors.insert(w.rdpColors.end(), {channel(decalColor[0]), channel(decalColor[1]), channel(decalColor[2]),
                                               channel(decalColor[3])});
    }

    // The copy rectangle's quad, its texture coordinates one texel a pixel from copyTexel at its
    // upper-left corner, as a texture rectangle's are.
    const float copyS[2] = {float(copyTexel[0]), float(copyTexel[0] + copyRect[2] - copyRect[0])};
    // copyRect is left, top, right, bottom with the far edges exclusive. A rectangle from y = 10
    // to 30 that starts at texel 2 gets t from 2 to 22, one texel for each of its 20 rows.
    const float copyT[2] = {float(copyTexel[1]), float(copyTexel[1] + copyRect[3] - copyRect[1])};
    for (const auto& [x, y] :
         {std::pair{-1.0f, 1.0f}, {1.0f, 1.0f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}}) {
        w.rdpPositions.insert(w.rdpPositions.end(), {x, y, 0.0f, 1.0f});
        // The quad's y points up while t grows downwards, so the corners with positive y take the
        // first t.
        w.rdpTexCoords.insert(w.rdpTexCoords.end(), {x < 0.0f ? copyS[0] : copyS[1], y > 0.0f ? copyT[0] : copyT[1]});
        w.rdpColors.insert(w.rdpColors.end(), {1.0f, 1.0f, 1.0f, 1.0f});
    }

    // The texture's tile: RGBA16, 16 texels wrapping on both axes.
    RDPTile rdpTile;
    rdpTile.fmt = tile.fmt;
    rdpTile.siz = tile.siz;
    rdpTile.stride = tile.stride;
    rdpTile.address = tile.address;
    rdpTile.masks = textureSize;
    rdpTile.maskt = textureSize;
    rdpTile.shifts = 1.0f;
    rdpTile.shiftt = 1.0f;
    // The last texel in quarter texels: (16 - 1) << 2 is 60.
    rdpTile.lrs = float((textureSize - 1) << 2);
    rdpTile.lrt = float((textureSize - 1) << 2);
    rdpTile.nativeSampler = 1;
    w.rdpTiles.push_back(rdpTile);
    // An empty entry at the same index as the tile's entries in rdpTiles and textureTiles. It is
    // uploaded only after prepareTiles has run on it.
    w.gpuTiles.push_back(GPUTile());
    TextureTile textureTile;
    textureTile.tile.fmt = uint8_t(tile.fmt);
    textureTile.tile.siz = uint8_t(tile.siz);
    textureTile.tile.line = uint16_t(tile.stride / 8);
    // The hash is what joins this tile to the texture that renderSampleWorkload queues under the
    // same value.
    textureTile.hash = TextureHash;
    textureTile.sampleWidth = uint16_t(textureSize);
    textureTile.sampleHeight = uint16_t(textureSize);
    textureTile.valid = 1;
    w.textureTiles.push_back(textureTile);

    // Draw records 0 to 5.
    const ShaderDescription fill{0, 0, 0, FillCycle, 0};
    // The order must match the indices given to drawOf below: the fill is 0, the triangles 1 to 3,
    // the decal 4 and the copy 5.
    const ShaderDescription descriptions[6] = {fill, shaded, textured, blended, decalDescription, copyDescription};
    for (const ShaderDescription& d : descriptions) {
        RDPParams params;
        for (int i = 0; i < 4; i++) {
            params.primColor[i] = channel(decalColor[size_t(i)]);
        }
        w.instanceRDPParams.push_back(params);
        w.dynamicRenderParams.push_back({d.ccL, d.ccH, d.omL, d.omH, d.flags});
    }

    w.addFramebufferPair(ColorAddress, 0, 2, uint16_t(Width), DepthAddress);
    FramebufferPair& pair = w.fbPairs.current();
    pair.appendProjection(0, ProjectionType::Rectangle);
    // The 16-bit colour fills both halves of the word, as a fill writes two 16-bit pixels at a
    // time: 0xABCD would become 0xABCDABCD.
    DrawCall fillDraw = drawOf(0, fill, (uint32_t(FillColor) << 16) | FillColor);
    // The corner is the last pixel plus three quarters, so the fill reaches the whole image: a
    // width of 320 gives 319 * 4 + 3 = 1279.
    fillDraw.rect = FixedRect(0, 0, int32_t((Width - 1) << 2) | 3, int32_t((Height - 1) << 2) | 3);
    pair.appendDrawCall(fillDraw);
    pair.mergeScissor(fillDraw.scissorRect);
    pair.appendProjection(0, ProjectionType::Orthographic);
    for (uint32_t i = 0; i < 3; i++) {
        DrawCall d = drawOf(1 + i, triangles[i].description);
        d.triangleCount = 1;
        // Each triangle has three consecutive face indices, so the third one starts at 6.
        d.faceIndicesStart = 3 * i;
        // Only the second triangle samples the texture, so only it names a tile.
        if (i == 1) {
            d.tileIndex = 0;
            d.tileCount = 1;
        }
        pair.appendDrawCall(d);
        pair.mergeScissor(d.scissorRect);
    }
    pair.appendProjection(0, ProjectionType::Rectangle);
    DrawCall decal = drawOf(4, decalDescription);
    decal.triangleCount = 2;
    // Here the right and bottom edges are exclusive and lie on whole pixels, unlike those of the
    // fill and the copy.
    decal.rect = FixedRect(decalRect[0] << 2, decalRect[1] << 2, decalRect[2] << 2, decalRect[3] << 2);
    decal.rdpFaceIndicesStart = 0;
    pair.appendDrawCall(decal);
    pair.mergeScissor(decal.scissorRect);
    // A copy cycle's rectangle draws its lower-right pixel too: the recorded corner is that pixel's
    // with its three quarters.
    DrawCall copy = drawOf(5, copyDescription);
    copy.triangleCount = 2;
    copy.rect =
        FixedRect(copyRect[0] << 2, copyRect[1] << 2, ((copyRect[2] - 1) << 2) | 3, ((copyRect[3] - 1) << 2) | 3);
    // The steps have ten fraction bits, so 1024 is one texel a pixel, in agreement with the copy
    // quad's texture coordinates.
    copy.rectDsdx = 1 << 10;
    copy.rectDtdy = 1 << 10;
    // The decal's quad took the first six rdp vertices, so the copy's six begin at 6.
    copy.rdpFaceIndicesStart = 6;
    copy.tileIndex = 0;
    copy.tileCount = 1;
    pair.appendDrawCall(copy);
    pair.mergeScissor(copy.scissorRect);
}

// Gives the descriptions in draw order without the fill's, so entry i belongs to draw i + 1.
std::vector<ShaderDescription> SampleWorkload::drawDescriptions() const {
    return {triangles[0].description, triangles[1].description, triangles[2].description, decalDescription,
            copyDescription};
}

namespace {

std::unique_ptr<trelm::RenderBuffer> readbackBuffer(trelm::RenderDevice* device, uint64_t size) {
    trelm::RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = trelm::RenderHeapType::READBACK;
    return device->createBuffer(desc);
}

// Copies the buffer out, so the result outlives the mapping. The buffer must hold at least count
// values of T and the GPU must have finished writing it. If mapping fails, the caller gets count
// zeros and no error.
template <typename T>
std::vector<T> mapped(trelm::RenderBuffer& buffer, size_t count) {
    std::vector<T> values(count);
    if (const void* data = buffer.map()) {
        std::memcpy(values.data(), data, count * sizeof(T));
        buffer.unmap();
    }
    return values;
}

} // namespace

// The caller's caches are used and left in place, while the worker, targets and uploaders last
// only for this call. With worldTransforms the transform passes run too and three more outputs are
// read back; without it those three vectors of the result stay empty.
SampleRender renderSampleWorkload(trelm::RenderDevice* device, const ShaderLibrary& library, ShaderCache& shaderCache,
                                  TextureCache& textureCache, bool ubershadersOnly, bool worldTransforms) {
    SampleWorkload sample;
    Workload& w = *sample.workload;
    constexpr uint32_t Width = SampleWorkload::Width;
    constexpr uint32_t Height = SampleWorkload::Height;

    TileDescriptor loadTile;
    loadTile.fmt = uint8_t(sample.tile.fmt);
    loadTile.siz = uint8_t(sample.tile.siz);
    loadTile.line = uint16_t(sample.tile.stride / 8);
    textureCache.queueUpload(SampleWorkload::TextureHash, SampleWorkload::TimeStamp, sample.tmem.data(),
                             uint32_t(sample.tmem.size()), sample.textureSize, sample.textureSize, 0, loadTile, true);
    {
        trelm::test::Watchdog watchdog("waiting for the sample's texture upload");
        textureCache.waitForGPUUploads();
    }

    RenderWorker worker(device, "Sample Workload", trelm::RenderCommandListType::DIRECT);
    BufferGenerationCounter generations;
    BufferUploader rendererUploader(device, generations);
    FramebufferRenderer renderer(device, library, rendererUploader);
    FramebufferRendererFront front(device);
    BufferUploader drawUploader(device, generations);
    BufferUploader transformUploader(device, generations);
    BufferUploader tileUploader(device, generations);

    // What the display-list side hands over at the full sync: the draw buffers and output buffers,
    // and the transforms the workload thread uploads before it fills the vertex set.
    DrawBuffers drawBuffers(w);
    drawBuffers.recordCounts();
    drawBuffers.ensureCapacity(device);
    drawBuffers.upload(&worker, drawUploader);
    // Describes an upload of the whole array into its draw buffer. It keeps a pointer to the
    // array's data, so the array must not grow until the uploaders have been waited for.
    const auto storage = [&](const auto& array, DrawArray slot) {
        BufferUploader::Upload upload;
        upload.data = array.data();
        upload.end = array.size();
        upload.stride = sizeof(array[0]);
        upload.bufferFlags = trelm::RenderBufferFlag::STORAGE;
        upload.target = &w.drawBuffers[drawBufferSlot(slot)];
        return upload;
    };
    // With the transform pass the world matrices are its upload (of the same values).
    std::vector<BufferUploader::Upload> transformUploads = {
        storage(w.viewProjTransforms, DrawArray::ViewProjTransforms)};
    if (!worldTransforms) {
        transformUploads.push_back(storage(w.worldTransforms, DrawArray::WorldTransforms));
    }
    transformUploader.submit(&worker, transformUploads);

    // An interpolated frame after a matched batch: the transform pass's uploads, then the world
    // transforms of the workload's vertices, scheduled for the pair's recording.
    WorkloadRing ring{};
    ring[0] = &w;
    WorkloadProcessor current;
    WorkloadProcessor previous;
    // The previous processor never processes a scene; its count is set by hand to stand for an
    // earlier batch.
    previous.processed = 1;
    current.processScene(ring, std::vector<uint32_t>{0});
    InterpolationPassArgs args;
    args.worker = &worker;
    args.ring = &ring;
    args.current = &current;
    args.previous = &previous;
    TransformInterpolationPass transformPass;
    WorldTransformPass worldPass(device);
    // The tile uploader is listed already, though its upload is submitted only after prepareTiles;
    // that still comes before recordSetup receives the list.
    std::vector<BufferUploader*> uploaders = {&drawUploader, &transformUploader, &tileUploader};
    if (worldTransforms) {
        transformPass.reset(device, generations);
        transformPass.run(args);
        transformPass.finish(args);
        uploaders.push_back(transformPass.uploader());
    }
    // As the workload thread does: the passes, then the draw set, then the world-transform pass.
    fillDrawDescriptorSet(front, {&worker, &w, 0.0f, 1.0f});
    if (worldTransforms) {
        worldPass.prepare(args, w);
    }

    RenderTargetManager targets;
    const RenderTargetKey colorKey = {SampleWorkload::ColorAddress, Width, 2, uint32_t(RenderTargetUsage::Color)};
    const RenderTargetKey depthKey = {SampleWorkload::DepthAddress, Width, 2, uint32_t(RenderTargetUsage::Depth)};
    RenderTarget* color = targets.get(colorKey);
    RenderTarget* depth = targets.get(depthKey);
    // Both targets get their size before the framebuffer entry is made from them.
    color->resize(&worker, Width, Height);
    depth->resize(&worker, Width, Height);
    TargetFramebufferCache framebuffers(device);
    TargetFramebufferCache::Entry& entry = framebuffers.get({colorKey, depthKey, 0}, color, depth);
    FramebufferManager framebufferManager;

    // Held until the worker's wait is over, so the lock covers both the recording and the GPU's
    // use of the textures.
    textureCache.incrementLock();
    renderer.copyTextureMap(textureCache);
    renderer.beginWorkload(&worker, false, 1.0f, trelm::RenderMultisampling());
    FramebufferPairDrawParams params;
    params.worker = &worker;
    params.targets = &entry;
    params.workload = &w;
    params.pairIndex = 0;
    params.fbWidth = Width;
    params.fbHeight = Height;
    // Target and framebuffer sizes are equal, as are the two aspects, so one pixel of the sample's
    // coordinates is one pixel of the result.
    params.targetWidth = Width;
    params.targetHeight = Height;
    params.shaderCache = &shaderCache;
    params.gameAspect = 4.0f / 3.0f;
    params.targetAspect = 4.0f / 3.0f;
    params.ubershadersOnly = ubershadersOnly;
    renderer.prepareFramebufferPair(params);
    renderer.prepareTiles(w.textureTiles.data(), uint32_t(w.textureTiles.size()), w.gpuTiles.data(), framebufferManager,
                          textureCache, w.timeStamp);

    // The GPU tiles, once they have their textures.
    tileUploader.submit(&worker, {storage(w.gpuTiles, DrawArray::GPUTiles)});

    const uint32_t vertexCount = uint32_t(w.srcWorldIndices.size());
    std::unique_ptr<trelm::RenderBuffer> pixels = readbackBuffer(device, uint64_t(Width) * Height * 4);
    // The vertex-processing outputs, then those of the world-transform pass.
    const uint32_t outputCount = worldTransforms ? 6 : 3;
    // In bytes a vertex, 16 is four floats and 8 is two, so the nine vertices need 144 or 72
    // bytes. The order is that of the workload's output buffers, and the reads at the end use the
    // same counts.
    const uint64_t outputSizes[6] = {16ULL * vertexCount, 8ULL * vertexCount,  16ULL * vertexCount,
                                     16ULL * vertexCount, 16ULL * vertexCount, 16ULL * vertexCount};
    std::unique_ptr<trelm::RenderBuffer> outputs[6];
    for (uint32_t i = 0; i < outputCount; i++) {
        outputs[i] = readbackBuffer(device, outputSizes[i]);
    }
    trelm::RenderCommandList* list = worker.commandList.get();
    list->begin();
    renderer.submitWorkload(&worker, w);
    // Only depth is cleared here, since the first draw fills the whole colour image.
    depth->clearDepthTarget(&worker);
    renderer.recordSetup(&worker, uploaders, &front, w.outputBuffers);
    // Has to precede the pair's recording, which is what the pass is scheduled for; a null pass
    // means no world transform.
    renderer.scheduleWorldTransform(worldTransforms ? &worldPass : nullptr, &w.outputBuffers);
    renderer.recordFramebufferPair(&worker, 0);

    const trelm::RenderTextureBarrier toCopy = {color->texture.get(), trelm::RenderTextureLayout::COPY_SOURCE};
    trelm::RenderBufferBarrier outputsToCopy[6];
    for (uint32_t i = 0; i < outputCount; i++) {
        outputsToCopy[i] = {w.outputBuffers[i].buffer.get(), trelm::RenderBufferAccess::READ};
    }
    // The draws and passes must finish writing the image and the output buffers before the copies
    // below read them.
    list->barriers(trelm::RenderBarrierStage::COPY, outputsToCopy, outputCount, &toCopy, 1);
    // The last Width is the row length in texels, so rows follow each other without padding and
    // fill exactly the Width * Height * 4 bytes of the buffer.
    list->copyTextureRegion(
        trelm::RenderTextureCopyLocation::PlacedFootprint(pixels.get(), trelm::R8G8B8A8_UNORM, Width, Height, 1, Width),
        trelm::RenderTextureCopyLocation::Subresource(color->texture.get()));
    for (uint32_t i = 0; i < outputCount; i++) {
        list->copyBufferRegion(outputs[i].get(), w.outputBuffers[i].buffer.get(), outputSizes[i]);
    }
    // Entry 0 is the pixel buffer, so output i sits at i + 1 and the barrier count is outputCount
    // + 1.
    trelm::RenderBufferBarrier toRead[7] = {{pixels.get(), trelm::RenderBufferAccess::READ}};
    for (uint32_t i = 0; i < outputCount; i++) {
        toRead[i + 1] = {outputs[i].get(), trelm::RenderBufferAccess::READ};
    }
    list->barriers(trelm::RenderBarrierStage::COPY, toRead, outputCount + 1, nullptr, 0);
    list->end();
    {
        trelm::test::Watchdog watchdog("waiting for the sample workload");
        // The recorded commands read the uploaded buffers, so the uploads must be finished before
        // the list is executed.
        renderer.waitForUploaders();
        worker.execute();
        worker.wait();
    }
    textureCache.decrementLock();

    SampleRender result;
    result.pixels = mapped<uint8_t>(*pixels, size_t(Width) * Height * 4);
    result.positions = mapped<float>(*outputs[0], size_t(vertexCount) * 4);
    result.texcoords = mapped<float>(*outputs[1], size_t(vertexCount) * 2);
    result.colors = mapped<float>(*outputs[2], size_t(vertexCount) * 4);
    if (worldTransforms) {
        result.worldPositions = mapped<float>(*outputs[3], size_t(vertexCount) * 4);
        result.worldNormals = mapped<float>(*outputs[4], size_t(vertexCount) * 4);
        result.worldVelocities = mapped<float>(*outputs[5], size_t(vertexCount) * 4);
        // Destroyed only where it was set up, and only now that the GPU no longer uses its
        // buffers.
        transformPass.destroy();
    }
    return result;
}

} // namespace Vexil::test
