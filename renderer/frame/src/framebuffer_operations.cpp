// The GPU work of framebuffer operations: tile copies (type 2) copy a region of a framebuffer's
// render target into a texture draws sample, reinterpretations (type 3) read a tile copy again with
// another pixel size, format or palette, and WriteChanges (type 1) draw CPU-written pixels into a
// render target.
//
// applyOperations sizes every tile copy and target of a workload before anything is drawn, so the
// targets that grow are known (their attachment sets are dropped) before the first pair records.
// process then records one list: the operations' own steps (which may clear and refill resized
// targets), then all tile-copy draws behind one set of barriers, then all reinterpretations, which
// read the copies.
#include <algorithm>
#include <cmath>

#include "tavric/rdram.h"
#include "trelm/render_texture_desc.h"
#include "vexil/descriptor_sets.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/ram_buffer.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/texture.h"
#include "vexil/texture_cache.h"
#include "vexil/workload.h"

namespace Vexil {

namespace {

using trelm::RenderTextureLayout;
using Type = FramebufferOperationType;

// A tile whose right edge is at or before its left gives 0 or a negative size here. The lower
// bound of 1 turns that into a one-texel copy, because a texture cannot have a zero dimension.
uint32_t clampDimension(long value) { return uint32_t(std::clamp<long>(value, 1, MaxScaledDimension)); }

// The sum is taken in 64 bits so that adding 31 cannot wrap. 321 gives 352, and 320 stays 320.
uint32_t roundUp32(uint32_t value) { return uint32_t((uint64_t(value) + 31) & ~uint64_t(31)); }

} // namespace

// Makes the copy's texture and framebuffer fit copy.width and copy.height, which must be set
// before the call. A texture that is already large enough is kept, so textureWidth and
// textureHeight are the allocated size while width and height are the part in use.
void FramebufferManager::prepareTileCopyTexture(RenderWorker* worker, TileCopy& copy, bool highPrecisionColor) {
    // One dimension that is too small replaces the texture, and the new size comes from the
    // current request alone. A 352 by 256 texture still serves a 330 by 240 copy, but a 360 by 200
    // copy replaces it with one of 384 by 224. The framebuffer goes first because it was created
    // over the texture.
    if (copy.texture != nullptr && (copy.textureWidth < copy.width || copy.textureHeight < copy.height)) {
        copy.framebuffer.reset();
        copy.texture.reset();
    }
    if (copy.texture == nullptr) {
        copy.textureWidth = roundUp32(copy.width);
        copy.textureHeight = roundUp32(copy.height);
        // The texture is used in two ways: process draws tile copies into it as a render target,
        // and recordReinterpret binds it as the output of a compute shader. Either kind of
        // operation may own the entry, so both uses are asked for at creation.
        copy.texture = worker->device->createTexture(trelm::texture2DDesc(
            copy.textureWidth, copy.textureHeight, RenderTarget::colorBufferFormat(highPrecisionColor),
            trelm::RenderTextureFlag::RENDER_TARGET | trelm::RenderTextureFlag::STORAGE |
                trelm::RenderTextureFlag::UNORDERED_ACCESS));
        // Stays set until recordTileCopy or recordReinterpret hands the texture to newTextures, so
        // process gives a new texture its first layout change and discard exactly once.
        copy.textureCreated = true;
    }
    if (copy.framebuffer == nullptr) {
        const trelm::RenderTexture* colors[1] = {copy.texture.get()};
        trelm::RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        copy.framebuffer = worker->device->createFramebuffer(desc);
    }
}

// Decides the size and place of a copy and grows the targets it reads, without recording the copy
// itself. The results stay in the tileCopies entry, where recordTileCopy finds them later.
void FramebufferManager::setupTileCopy(RenderWorker* worker, const FramebufferOperation& operation,
                                       const ResolutionScale& scale, RenderTargetManager& targets,
                                       std::unordered_set<RenderTarget*>& resized) {
    // The lookup creates the entry when the id is new, so a failure can be noted in it. The
    // invalid flag makes both record methods skip the copy, even if a texture from an earlier use
    // is still there.
    TileCopy& copy = tileCopies[operation.tileId];
    copy.id = operation.tileId;
    Framebuffer* framebuffer = find(operation.address);
    if (framebuffer == nullptr) {
        copy.invalid = true;
        return;
    }
    // A target that holds a drawing is read at the scale it was drawn at, which need not be the
    // sampling pair's: a view the game draws to sample it is drawn at the game's aspect in a window
    // wider than the game's picture (drawnAtOutputAspect), and a tall one at half the scale. A target
    // the copy makes is filled from game memory at the pair's scale.
    const RenderTarget* drawn = targets.get(RenderTargetKey{framebuffer->address, framebuffer->width, framebuffer->siz,
                                                            uint32_t(RenderTargetUsage::Color)});
    const ResolutionScale& sourceScale = drawn->isEmpty() ? scale : drawn->resolutionScale;
    const FramebufferTile& tile = operation.tile;
    copy.address = operation.address;
    // Width and left edge are scaled and rounded separately. A tile from 10 to 21 at scale 1.5
    // gets width 17 (16.5 rounded) and left 15, so it covers target pixels 15 to 32. The 64-bit
    // subtraction lets a reversed tile become negative and reach the clamp instead of wrapping.
    copy.width = clampDimension(std::lroundf(float(int64_t(tile.right) - int64_t(tile.left)) * sourceScale.x));
    copy.height = clampDimension(std::lroundf(float(int64_t(tile.bottom) - int64_t(tile.top)) * sourceScale.y));
    // An edge may be 0, unlike a size, so the lower bound differs from clampDimension. Negative
    // tile coordinates start at the target's first pixel.
    copy.left = uint32_t(std::clamp<long>(std::lroundf(float(tile.left) * sourceScale.x), 0, MaxScaledDimension));
    copy.top = uint32_t(std::clamp<long>(std::lroundf(float(tile.top) * sourceScale.y), 0, MaxScaledDimension));
    // The entry outlives one use of its id, and setupReinterpret may have written other shifts and
    // masks into it. A shift of 0 and a mask of all ones put the neutral values back.
    copy.ulScaleS = true;
    copy.texelShift[0] = copy.texelShift[1] = 0;
    copy.texelMask[0] = copy.texelMask[1] = 0xFFFFFFFFu;
    // The dither offset is the copy's origin in target pixels. setupReinterpret passes it on to
    // copies made from this one, so their dithering keeps the position the pixels had in the
    // target.
    copy.ditherOffset[0] = copy.left;
    copy.ditherOffset[1] = copy.top;
    copy.ditherMode = tile.ditherMode;
    copy.colorResized = false;
    copy.depthResized = false;
    copy.invalid = false;
    // Must come after width and height are set, since the texture is sized from them.
    prepareTileCopyTexture(worker, copy, targets.highPrecisionColor);

    uint32_t scaledWidth = 0;
    uint32_t scaledHeight = 0;
    int32_t alignOffset = 0;
    computeScaledSize(framebuffer->width, framebuffer->height, sourceScale, scaledWidth, scaledHeight, alignOffset);
    // Resizes one target of the framebuffer and reports whether it changed. Only a changed target
    // takes the new scale and joins resized, which tells the caller whose attachment sets to drop.
    // When the colour target already held a drawing, sourceScale refers to that target's own
    // field, so the depth target takes over the colour target's scale.
    const auto grow = [&](RenderTargetUsage usage) {
        RenderTarget* target =
            targets.get(RenderTargetKey{framebuffer->address, framebuffer->width, framebuffer->siz, uint32_t(usage)});
        if (!target->resize(worker, scaledWidth, scaledHeight)) {
            return false;
        }
        target->resolutionScale = sourceScale;
        resized.insert(target);
        return true;
    };
    // The two flags are read by recordTileCopy, which clears a resized target and refills it from
    // game memory before anything is copied out of it.
    copy.colorResized = grow(RenderTargetUsage::Color);
    // The depth target is sized like the colour target because recordTileCopy may copy the drawn
    // area from depth to colour.
    if (framebuffer->usedAsDepth) {
        copy.depthResized = grow(RenderTargetUsage::Depth);
    }
}

// Derives the destination copy from the source copy's size, so the source must have been set up
// earlier, in this list or a previous one. When the source has no texture the destination is left
// untouched and recordReinterpret drops the operation.
void FramebufferManager::setupReinterpret(RenderWorker* worker, const FramebufferOperation& operation,
                                          bool highPrecisionColor) {
    const ReinterpretTileOperation& fields = operation.reinterpret;
    TileCopy& source = tileCopies[fields.sourceTileId];
    source.id = fields.sourceTileId;
    if (source.texture == nullptr) {
        source.invalid = true;
        return;
    }
    uint32_t width = source.width;
    float ratio = 1.0f;
    // Each step of siz doubles the bits of a pixel, so the same row holds half as many. From siz 1
    // to siz 2 a source 640 wide becomes 320 wide with ratio 2, the number of source texels per
    // destination texel. The limit of 31 keeps the shift defined for 32-bit values.
    if (fields.sourceSiz < fields.destinationSiz) {
        const uint32_t shift = std::min<uint32_t>(fields.destinationSiz - fields.sourceSiz, 31);
        width >>= shift;
        ratio = float(1u << shift);
    } else if (fields.sourceSiz > fields.destinationSiz) {
        // The opposite case: from siz 2 to siz 0 the shift is 2, so 160 texels become 640 and the
        // ratio is 0.25. The shift is done in 64 bits and capped afterwards, because the widened
        // row could pass 32 bits.
        const uint32_t shift = std::min<uint32_t>(fields.sourceSiz - fields.destinationSiz, 31);
        width = uint32_t(std::min<uint64_t>(uint64_t(width) << shift, MaxScaledDimension));
        ratio = 1.0f / float(1u << shift);
    }
    // This lookup may add an entry while the source reference is still in use, so the code depends
    // on a map that keeps references valid on insertion.
    TileCopy& destination = tileCopies[fields.destinationTileId];
    destination.id = fields.destinationTileId;
    destination.ulScaleS = fields.ulScaleS != 0;
    destination.texelShift[0] = fields.texelShift[0];
    destination.texelShift[1] = fields.texelShift[1];
    destination.texelMask[0] = fields.texelMask[0];
    destination.texelMask[1] = fields.texelMask[1];
    // Narrowing can shift a small width down to 0, for example 1 >> 1, so the lower bound is
    // applied again here.
    destination.width = std::clamp<uint32_t>(width, 1, MaxScaledDimension);
    destination.height = std::clamp<uint32_t>(source.height, 1, MaxScaledDimension);
    destination.ratio = ratio;
    destination.ditherOffset[0] = source.ditherOffset[0];
    destination.ditherOffset[1] = source.ditherOffset[1];
    destination.ditherMode = source.ditherMode;
    // A source that has a texture counts as valid again from here on. A reinterpretation can
    // therefore read pixels kept from an earlier copy even when the source's framebuffer was not
    // found this time.
    source.invalid = false;
    prepareTileCopyTexture(worker, destination, highPrecisionColor);
}

// Walks the list in order, since a reinterpretation takes its size from a copy set up before it.
// WriteChanges operations need no sizing and are passed over. Targets are only added to resized,
// so a caller can collect them over several calls.
void FramebufferManager::applyOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                                         const ResolutionScale& scale, RenderTargetManager& targets,
                                         std::unordered_set<RenderTarget*>& resized) {
    for (const FramebufferOperation& operation : operations) {
        if (operation.type == Type::ReinterpretTile) {
            setupReinterpret(worker, operation, targets.highPrecisionColor);
        } else if (operation.type == Type::CreateTileCopy) {
            setupTileCopy(worker, operation, scale, targets, resized);
        }
    }
}

// Brings the source target up to date on the command list at once, but only queues the copy's draw
// in tileCopyDraws. process records the queued draws after every operation has had its turn.
void FramebufferManager::recordTileCopy(RenderWorker* worker, const FramebufferOperation& operation,
                                        const RAMBuffer& ramBuffer, const ShaderLibrary& library,
                                        RenderTargetManager& targets, uint32_t pairIndex) {
    // Uses find rather than the index operator so that an id never set up does not create an
    // entry.
    const auto found = tileCopies.find(operation.tileId);
    Framebuffer* framebuffer = find(operation.address);
    if (found == tileCopies.end() || found->second.invalid || framebuffer == nullptr ||
        found->second.texture == nullptr) {
        return;
    }
    TileCopy& copy = found->second;
    const RenderTargetKey colorKey{framebuffer->address, framebuffer->width, framebuffer->siz,
                                   uint32_t(RenderTargetUsage::Color)};
    RenderTarget* color = targets.get(colorKey);
    if (color->isEmpty()) {
        return;
    }
    // A resized target is cleared and then filled from game memory over the framebuffer's full
    // height. Without a change from copyRAMRange the cleared target is used as it is.
    if (copy.colorResized) {
        color->clearColorTarget(worker);
        TexturePoolEntry* change =
            framebuffer->copyRAMRange(worker, ramBuffer, texturePool, uint32_t(RenderTargetUsage::Color),
                                      framebuffer->fmt, pairIndex, 0, framebuffer->height, library);
        if (change != nullptr) {
            color->copyFromRAM(worker, *change, framebuffer->width, framebuffer->height, 0, library);
        }
    }
    if (framebuffer->lastUsage == uint32_t(RenderTargetUsage::Depth)) {
        const RenderTargetKey depthKey{framebuffer->address, framebuffer->width, framebuffer->siz,
                                       uint32_t(RenderTargetUsage::Depth)};
        RenderTarget* depth = targets.get(depthKey);
        // The depth target has to be refilled before the copy below reads it. The colour refill
        // above also comes first, so the depth pixels land on top of it inside the drawn area.
        if (copy.depthResized) {
            depth->clearDepthTarget(worker);
            TexturePoolEntry* change =
                framebuffer->copyRAMRange(worker, ramBuffer, texturePool, uint32_t(RenderTargetUsage::Depth),
                                          DepthFramebufferFormat, pairIndex, 0, framebuffer->height, library);
            if (change != nullptr) {
                depth->copyFromRAM(worker, *change, framebuffer->width, framebuffer->height, 0, library);
            }
        }
        const FixedRect& area = framebuffer->drawnArea;
        color->copyFromTarget(worker, depth, area.left(false), area.top(false), area.width(false, false),
                              area.height(false, false), library);
        framebuffer->resetModifiedArea();
    }
    // Has to be recorded before the copy's draw, which samples the target through sampledTexture.
    color->resolve(worker, library);
    // Several tiles may be cut from one target, which is listed once for the barriers.
    if (std::find(tileCopySources.begin(), tileCopySources.end(), color) == tileCopySources.end()) {
        tileCopySources.push_back(color);
    }
    // The set is written once and kept on the target. It names the texture the target has now, so
    // code that replaces that texture must also drop the set, or later draws would sample the old
    // one.
    if (color->tileSourceDescriptorSet == nullptr) {
        color->tileSourceDescriptorSet = std::make_unique<TextureDescriptorSet>(worker->device);
        color->tileSourceDescriptorSet->descriptorSet->setTexture(
            color->tileSourceDescriptorSet->gInput, color->sampledTexture(), RenderTextureLayout::SHADER_READ,
            color->sampledTextureView());
    }
    // The draw holds plain pointers into the copy and the target, so neither may be released or
    // resized before process has recorded the draw.
    TileCopyDraw draw;
    draw.destination = copy.texture.get();
    draw.framebuffer = copy.framebuffer.get();
    draw.set = color->tileSourceDescriptorSet->descriptorSet.get();
    draw.rect[0] = float(copy.left);
    draw.rect[1] = float(copy.top);
    // The region is cut off at the target's edge. With a target 960 wide, a copy at left 800 with
    // width 320 keeps 160 pixels. At left 1000 the result is -40, which the test below rejects.
    // The signed 64-bit difference is what lets it go negative.
    draw.rect[2] =
        float(int64_t(std::min<uint64_t>(color->width, uint64_t(copy.left) + copy.width)) - int64_t(copy.left));
    draw.rect[3] =
        float(int64_t(std::min<uint64_t>(color->height, uint64_t(copy.top) + copy.height)) - int64_t(copy.top));
    // A region beyond the target (its framebuffer shrank since the tile was made) has nothing to
    // copy, and an empty viewport is not allowed.
    if (draw.rect[2] > 0.0f && draw.rect[3] > 0.0f) {
        tileCopyDraws.push_back(draw);
    }
    // Done even when the draw was rejected, so that a new texture still leaves its initial layout.
    if (copy.textureCreated) {
        newTextures.push_back(copy.texture.get());
        copy.textureCreated = false;
    }
}

// Created on first use and then kept. The upload buffer is a member as well, because the GPU reads
// it only when the command list runs, long after this method has returned.
trelm::RenderTexture* FramebufferManager::placeholderPalette(RenderWorker* worker) {
    if (tlutPlaceholder != nullptr) {
        return tlutPlaceholder.get();
    }
    constexpr uint32_t Texels = 4;
    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_1D;
    desc.width = Texels;
    desc.format = trelm::R8_UINT;
    tlutPlaceholder = worker->device->createTexture(desc);
    // Its texels are made zero, so whatever the shader reads of it is a zero palette.
    trelm::RenderBufferDesc uploadDesc;
    uploadDesc.size = 256;
    uploadDesc.heapType = trelm::RenderHeapType::UPLOAD;
    tlutPlaceholderUpload = worker->device->createBuffer(uploadDesc);
    if (void* mapped = tlutPlaceholderUpload->map()) {
        std::fill_n(static_cast<uint8_t*>(mapped), uploadDesc.size, uint8_t(0));
        tlutPlaceholderUpload->unmap();
    }
    // The upload goes on the worker's current list. The reinterpretations are recorded on the same
    // list later in process, so the zeros are in place before a shader reads them.
    trelm::RenderCommandList* list = worker->commandList.get();
    const trelm::RenderTextureBarrier toCopy[] = {{tlutPlaceholder.get(), RenderTextureLayout::COPY_DEST}};
    list->barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
    list->copyTextureRegion(trelm::RenderTextureCopyLocation::Subresource(tlutPlaceholder.get()),
                            trelm::RenderTextureCopyLocation::PlacedFootprint(tlutPlaceholderUpload.get(),
                                                                              trelm::R8_UINT, Texels, 1, 1, Texels));
    const trelm::RenderTextureBarrier toRead[] = {{tlutPlaceholder.get(), RenderTextureLayout::SHADER_READ}};
    list->barriers(trelm::RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 1);
    return tlutPlaceholder.get();
}

// Fills the shader constants and a descriptor set and queues the dispatch. The work is recorded by
// process after the tile-copy draws, so a source copied in the same list already holds its pixels.
void FramebufferManager::recordReinterpret(RenderWorker* worker, const FramebufferOperation& operation,
                                           const ShaderLibrary& library, TextureCache* textureCache,
                                           uint64_t timeStamp) {
    const ReinterpretTileOperation& fields = operation.reinterpret;
    const auto source = tileCopies.find(fields.sourceTileId);
    const auto destination = tileCopies.find(fields.destinationTileId);
    if (source == tileCopies.end() || source->second.invalid || source->second.texture == nullptr ||
        destination == tileCopies.end() || destination->second.texture == nullptr) {
        return;
    }
    TileCopy& output = destination->second;
    ReinterpretDispatch dispatch;
    FbReinterpretCB& constants = dispatch.constants;
    constants.resolution[0] = output.width;
    constants.resolution[1] = output.height;
    constants.sampleScale = output.ratio;
    constants.srcSiz = fields.sourceSiz;
    constants.srcFmt = fields.sourceFmt;
    constants.dstSiz = fields.destinationSiz;
    constants.dstFmt = fields.destinationFmt;
    // Zero tells the shader that there is no palette, so real formats are sent one higher: format
    // 0 arrives as 1.
    constants.tlutFormat = fields.tlutHash != 0 ? fields.tlutFormat + 1 : 0;
    constants.ditherPattern = output.ditherMode;
    // The copy's id separates the noise of different copies, and changeCounter varies it over
    // time. Unsigned wrap-around does no harm to a seed.
    constants.ditherRandomSeed = uint32_t(output.id) + uint32_t(changeCounter);
    constants.ditherOffset[0] = output.ditherOffset[0];
    constants.ditherOffset[1] = output.ditherOffset[1];
    constants.usesHDR = library.usesHDR ? 1 : 0;
    if (output.textureCreated) {
        newTextures.push_back(output.texture.get());
        output.textureCreated = false;
    }

    // Each dispatch takes a set of its own, since rewriting a set that an earlier dispatch uses
    // would change what that dispatch reads. The pool grows by one set when it runs out and is
    // used again from the start after the count is reset.
    if (reinterpretSets.size() <= reinterpretSetCount) {
        reinterpretSets.push_back(std::make_unique<FramebufferRAMCopyDescriptorSet>(worker->device));
    }
    FramebufferRAMCopyDescriptorSet& set = *reinterpretSets[reinterpretSetCount++];
    set.descriptorSet->setTexture(set.gInputColor, source->second.texture.get(), RenderTextureLayout::SHADER_READ);
    set.descriptorSet->setTexture(set.gOutput, output.texture.get(), RenderTextureLayout::GENERAL);
    // A palette the cache does not hold reads as zeros: the set may be new (its palette never
    // written) or reused (holding another frame's palette).
    const trelm::RenderTexture* palette = nullptr;
    uint32_t textureIndex = 0;
    if (fields.tlutHash != 0 && textureCache != nullptr &&
        textureCache->useTextureIndex(fields.tlutHash, timeStamp, textureIndex)) {
        const Texture* cached = textureCache->getTexture(textureIndex);
        palette = cached != nullptr ? cached->tmem.get() : nullptr;
    }
    if (palette == nullptr) {
        palette = placeholderPalette(worker);
    }
    set.descriptorSet->setTexture(set.gInputTLUT, palette, RenderTextureLayout::SHADER_READ);

    dispatch.source = source->second.texture.get();
    dispatch.destination = output.texture.get();
    dispatch.set = set.descriptorSet.get();
    reinterpretDispatches.push_back(dispatch);
}

// Draws CPU-written pixels into the target the framebuffer was last used as, colour or depth. Here
// tileId is a key into the change pool, not into tileCopies. A framebuffer without a last usage, a
// missing change or an empty target means there is nothing to do.
void FramebufferManager::writeChanges(RenderWorker* worker, const FramebufferOperation& operation, TexturePool& changes,
                                      const ShaderLibrary& library, RenderTargetManager& targets) {
    Framebuffer* framebuffer = find(operation.address);
    if (framebuffer == nullptr || framebuffer->lastUsage == 0) {
        return;
    }
    const auto change = changes.entries.find(operation.tileId);
    if (change == changes.entries.end()) {
        return;
    }
    RenderTarget* target = targets.get(
        RenderTargetKey{framebuffer->address, framebuffer->width, framebuffer->siz, framebuffer->lastUsage});
    if (target->isEmpty()) {
        return;
    }
    target->copyFromRAM(worker, change->second, framebuffer->width, framebuffer->height, 0, library);
}

// Needs applyOperations to have run on the same list, because it relies on the sizes, textures and
// resize flags stored there.
void FramebufferManager::process(RenderWorker* worker, Workload& workload, const RAMBuffer& ramBuffer,
                                 const ShaderLibrary& library, TextureCache* textureCache,
                                 const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                                 const ResolutionScale&, uint32_t pairIndex, uint64_t timeStamp) {
    tileCopyDraws.clear();
    tileCopySources.clear();
    reinterpretDispatches.clear();
    newTextures.clear();
    textureBarriers.clear();

    // Clears, refills and CPU-written changes go onto the command list during this loop, while
    // copies and reinterpretations are only queued. A WriteChanges that stands after a tile copy
    // in the list is therefore still recorded ahead of that copy's draw.
    for (const FramebufferOperation& operation : operations) {
        switch (operation.type) {
        case Type::ReinterpretTile: recordReinterpret(worker, operation, library, textureCache, timeStamp); break;
        case Type::CreateTileCopy: recordTileCopy(worker, operation, ramBuffer, library, targets, pairIndex); break;
        case Type::WriteChanges: writeChanges(worker, operation, workload.fbChangePool, library, targets); break;
        default: break;
        }
    }

    trelm::RenderCommandList* list = worker->commandList.get();
    // A texture named twice in one barrier list (two draws into one copy) is named once.
    const auto addBarrier = [&](trelm::RenderTexture* texture, RenderTextureLayout layout) {
        // Only the texture is compared, so the first layout asked for wins and a later request for
        // the same texture is ignored until the next flush.
        const bool listed =
            std::any_of(textureBarriers.begin(), textureBarriers.end(),
                        [&](const trelm::RenderTextureBarrier& barrier) { return barrier.texture == texture; });
        if (!listed) {
            textureBarriers.push_back({texture, layout});
        }
    };
    const auto flushBarriers = [&](trelm::RenderBarrierStages stages) {
        list->barriers(stages, nullptr, 0, textureBarriers.data(), uint32_t(textureBarriers.size()));
        textureBarriers.clear();
    };
    // A new texture has no contents worth keeping. It is put in the render-target layout and
    // discarded before its first real use, including textures that only a reinterpretation will
    // write.
    if (!newTextures.empty()) {
        for (trelm::RenderTexture* texture : newTextures) {
            addBarrier(texture, RenderTextureLayout::COLOR_WRITE);
        }
        flushBarriers(trelm::RenderBarrierStage::GRAPHICS);
        for (trelm::RenderTexture* texture : newTextures) {
            list->discardTexture(texture);
        }
    }

    if (!tileCopyDraws.empty()) {
        for (const TileCopyDraw& draw : tileCopyDraws) {
            addBarrier(draw.destination, RenderTextureLayout::COLOR_WRITE);
        }
        for (RenderTarget* source : tileCopySources) {
            addBarrier(source->sampledTexture(), RenderTextureLayout::SHADER_READ);
        }
        flushBarriers(trelm::RenderBarrierStage::GRAPHICS);
        list->setPipeline(library.textureCopy.getPipeline());
        list->setGraphicsPipelineLayout(library.textureCopy.pipelineLayout.get());
        // Copies cut from the same target share a descriptor set, so consecutive ones skip the
        // rebinding.
        const trelm::RenderDescriptorSet* boundSet = nullptr;
        for (const TileCopyDraw& draw : tileCopyDraws) {
            list->setFramebuffer(draw.framebuffer);
            trelm::RenderViewport viewport;
            viewport.width = draw.rect[2];
            viewport.height = draw.rect[3];
            list->setViewports(&viewport, 1);
            const trelm::RenderRect scissor{0, 0, int32_t(std::lroundf(draw.rect[2])),
                                            int32_t(std::lroundf(draw.rect[3]))};
            list->setScissors(&scissor, 1);
            if (draw.set != boundSet) {
                list->setGraphicsDescriptorSet(draw.set, 0);
                boundSet = draw.set;
            }
            TextureCopyCB constants;
            // The region's origin and size are given in target pixels. For a region 320 by 240
            // that starts at 240, 0 the scroll is 240, 0 and the scale 320, 240, the same size as
            // the viewport.
            constants.uvScroll[0] = draw.rect[0];
            constants.uvScroll[1] = draw.rect[1];
            constants.uvScale[0] = draw.rect[2];
            constants.uvScale[1] = draw.rect[3];
            list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
            // A single triangle large enough to cover the viewport. No vertex buffer is bound
            // here, so the shader has to form the corners from the vertex index.
            list->drawInstanced(3, 1, 0, 0);
        }
        // The copies become readable for compute as well as graphics, since both the
        // reinterpretations below and later draws may read them.
        for (const TileCopyDraw& draw : tileCopyDraws) {
            addBarrier(draw.destination, RenderTextureLayout::SHADER_READ);
        }
        flushBarriers(trelm::RenderBarrierStage::GRAPHICS_AND_COMPUTE);
    }

    if (!reinterpretDispatches.empty()) {
        for (const ReinterpretDispatch& dispatch : reinterpretDispatches) {
            addBarrier(dispatch.destination, RenderTextureLayout::GENERAL);
        }
        for (const ReinterpretDispatch& dispatch : reinterpretDispatches) {
            // A source that another dispatch in this list writes has already been listed as
            // GENERAL, so only sources that nothing here writes are moved to the read layout.
            const bool written =
                std::any_of(reinterpretDispatches.begin(), reinterpretDispatches.end(),
                            [&](const ReinterpretDispatch& other) { return other.destination == dispatch.source; });
            if (!written) {
                addBarrier(dispatch.source, RenderTextureLayout::SHADER_READ);
            }
        }
        flushBarriers(trelm::RenderBarrierStage::COMPUTE);
        list->setPipeline(library.fbReinterpret.getPipeline());
        list->setComputePipelineLayout(library.fbReinterpret.pipelineLayout.get());
        for (const ReinterpretDispatch& dispatch : reinterpretDispatches) {
            list->setComputeDescriptorSet(dispatch.set, 0);
            list->setComputePushConstants(0, &dispatch.constants, 0, sizeof(dispatch.constants));
            // One group covers 8 by 8 texels, and the division rounds up so that a partial block
            // at the edge is covered: 321 texels need 41 groups, 320 need 40.
            list->dispatch((dispatch.constants.resolution[0] + 7) / 8, (dispatch.constants.resolution[1] + 7) / 8, 1);
        }
        for (const ReinterpretDispatch& dispatch : reinterpretDispatches) {
            addBarrier(dispatch.destination, RenderTextureLayout::SHADER_READ);
        }
        flushBarriers(trelm::RenderBarrierStage::GRAPHICS_AND_COMPUTE);
    }
}

void FramebufferManager::processVI(RenderWorker* worker, Workload& workload, const RAMBuffer& ramBuffer,
                                   const ShaderLibrary& library, TextureCache* textureCache,
                                   const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                                   const ResolutionScale& scale, uint32_t pairIndex, uint64_t timeStamp,
                                   std::unordered_set<RenderTarget*>& resized) {
    resetDescriptorSetCount();
    applyOperations(worker, operations, scale, targets, resized);
    process(worker, workload, ramBuffer, library, textureCache, operations, targets, scale, pairIndex, timeStamp);
}

// Sizes everything in the list but records only the CPU-written changes. Textures made for copies
// here receive no pixels yet, and their textureCreated flag waits for a later process call.
void FramebufferManager::processVI(RenderWorker* worker, TexturePool& changes, const ShaderLibrary& library,
                                   const std::vector<FramebufferOperation>& operations, RenderTargetManager& targets,
                                   const ResolutionScale& scale, std::unordered_set<RenderTarget*>& resized) {
    resetDescriptorSetCount();
    applyOperations(worker, operations, scale, targets, resized);
    for (const FramebufferOperation& operation : operations) {
        if (operation.type == Type::WriteChanges) {
            writeChanges(worker, operation, changes, library, targets);
        }
    }
}

// Releases each framebuffer before the texture it was created over. The textures go at once, so
// the GPU must have finished with the copies.
void FramebufferManager::clearTileCopies() {
    for (auto& [id, copy] : tileCopies) {
        copy.framebuffer.reset();
        copy.texture.reset();
    }
    tileCopies.clear();
}

} // namespace Vexil
