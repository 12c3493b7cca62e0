/*
 * Keeps a colour or depth texture that frames are drawn into, and moves images between it, other
 * targets and data uploaded from RAM. The texture is created by growing the target to a size;
 * framebuffers, descriptor sets and helper textures are then built on first use and dropped
 * together when the texture is replaced. Clears and draws into the main texture mark a resolve as
 * pending, and resolving a multisampled colour target clears that mark. Downsampling resolves
 * first and then filters in a compute pass. The work is recorded into the worker's command list,
 * so the order of calls is the order on the GPU.
 */
#include "vexil/render_target.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "trelm/render_texture_desc.h"
#include "vexil/descriptor_sets.h"
#include "vexil/render_worker.h"
#include "vexil/shader_constants.h"
#include "vexil/shader_library.h"
#include "vexil/texture_pool.h"

namespace Vexil {

namespace {

using trelm::RenderTextureLayout;

std::unique_ptr<trelm::RenderTextureView> makeView(trelm::RenderTexture* texture, trelm::RenderFormat format) {
    trelm::RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = trelm::RenderTextureViewDimension::TEXTURE_2D;
    return texture->createTextureView(desc);
}

// Records texture transitions only; the buffer part of the call is left empty. The list's storage
// lives until the end of the caller's full expression, which covers the call that reads it through
// begin().
void barriers(RenderWorker* worker, trelm::RenderBarrierStages stages,
              std::initializer_list<trelm::RenderTextureBarrier> textures) {
    worker->commandList->barriers(stages, nullptr, 0, textures.begin(), uint32_t(textures.size()));
}

// The depth range is the full 0 to 1, so depth written by the copy draws is not rescaled by the
// viewport. The scissor is separate because the viewport may have fractional edges, as in
// copyFromRAM, while the scissor is in whole pixels.
void setViewportAndScissor(trelm::RenderCommandList* list, float x, float y, float w, float h,
                           const trelm::RenderRect& scissor) {
    trelm::RenderViewport viewport;
    viewport.x = x;
    viewport.y = y;
    viewport.width = w;
    viewport.height = h;
    viewport.minDepth = 0.0f;
    viewport.maxDepth = 1.0f;
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
}

// Binds the pipeline together with its own layout. The callers do this before they set descriptor
// sets and push constants, since those are interpreted through the layout.
void bindGraphics(trelm::RenderCommandList* list, const ShaderRecord& record) {
    list->setPipeline(record.getPipeline());
    list->setGraphicsPipelineLayout(record.pipelineLayout.get());
}

} // namespace

// Only settles the format; no texture exists until resize creates one. The format is what later
// tells the copy methods which shader fits, so it has to agree with isDepth().
RenderTarget::RenderTarget(uint32_t targetAddress, uint32_t targetUsage, const trelm::RenderMultisampling& sampling,
                           bool highPrecision)
    : multisampling(sampling), address(targetAddress), usage(targetUsage), highPrecisionColor(highPrecision) {
    format = isDepth() ? depthBufferFormat : colorBufferFormat(highPrecision);
}

RenderTarget::~RenderTarget() { releaseTextures(); }

// Releases dependants before what they refer to: descriptor sets, then framebuffers, then views,
// and the main textures last. A new object that refers to any of these textures must be reset here
// too, or it would outlive a resize and keep pointing at the old texture.
void RenderTarget::releaseTextures() {
    tileCopyDescriptorSet.reset();
    downsampleDescriptorSet.reset();
    copyDescriptorSet.reset();
    tileSourceDescriptorSet.reset();
    sourceDescriptorSet.reset();
    resolvedFramebuffer.reset();
    framebuffer.reset();
    dummyTexture.reset();
    downsampledTexture.reset();
    resolvedTextureView.reset();
    textureView.reset();
    resolvedTexture.reset();
    texture.reset();
}

void RenderTarget::resetTextures() { releaseTextures(); }

// Grows the target and never shrinks it: each dimension keeps its larger value, so a 640 x 480
// target asked for 320 x 600 becomes 640 x 600. Returns true only when the textures were replaced;
// the old image is not carried over, so the caller has to draw or clear again.
bool RenderTarget::resize(RenderWorker* worker, uint32_t newWidth, uint32_t newHeight) {
    if (newWidth <= width && newHeight <= height) {
        return false;
    }
    resetTextures();
    // A texture needs at least one pixel in each dimension.
    width = std::max({newWidth, width, 1u});
    height = std::max({newHeight, height, 1u});
    // The multiplier used by downsample is at least 1, so 0 never matches it and the reduced
    // texture is made again at the new size.
    downsampledMultiplier = 0;

    trelm::RenderClearValue clearValue;
    clearValue.format = format;
    trelm::RenderTextureDesc desc = trelm::texture2DDesc(width, height, format);
    desc.multisampling = multisampling;
    desc.committed = true;
    // Only the address is stored here and the value is filled in below, so clearValue must be
    // complete before createTexture and stay in scope for both textures.
    desc.optimizedClearValue = &clearValue;
    if (isDepth()) {
        // The same depth that clearDepthTarget clears to; the colour below likewise matches
        // clearColorTarget. An optimized clear value helps only when the clear uses the same
        // value, so change them together.
        clearValue.depth = 1.0f;
        clearValue.stencil = 0;
        desc.flags = trelm::RenderTextureFlag::DEPTH_TARGET;
    } else {
        clearValue.color = {0.0f, 0.0f, 0.0f, 1.0f};
        desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
    }
    texture = worker->device->createTexture(desc);
    textureView = makeView(texture.get(), format);
    texture->setName((isDepth() ? "Render Target Depth #" : "Render Target Color #") + std::to_string(address));
    // Goes up with each new main texture, so a remembered number that differs from it means the
    // texture has been replaced since.
    generation++;

    // Only multisampled colour targets get a resolved texture. Elsewhere it stays null, which
    // resolve takes as nothing to do and shaderCopy as the sign to draw into the main texture.
    if (!isDepth() && multisampling.sampleCount >= 2) {
        // The description is reused with just the multisampling put back to its default, so size,
        // format, flags and clear value stay equal to those of the texture resolved into it.
        desc.multisampling = trelm::RenderMultisampling();
        resolvedTexture = worker->device->createTexture(desc);
        resolvedTextureView = makeView(resolvedTexture.get(), format);
        resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
    }
    return true;
}

// Makes the colour attachment that accompanies a depth target in its framebuffer. It takes the
// target's size and multisampling because the attachments of one framebuffer have to agree in
// sample count. It is kept until the textures are released, so repeated calls cost nothing.
void RenderTarget::setupDummy(RenderWorker* worker) {
    if (dummyTexture != nullptr) {
        return;
    }
    trelm::RenderTextureDesc desc =
        trelm::texture2DDesc(std::max(width, 1u), std::max(height, 1u), colorBufferFormat(highPrecisionColor),
                             trelm::RenderTextureFlag::RENDER_TARGET);
    desc.multisampling = multisampling;
    dummyTexture = worker->device->createTexture(desc);
    dummyTexture->setName("Render Target Dummy");
}

// Built once and kept until releaseTextures, so it always refers to the current texture. A depth
// target is paired with the dummy colour texture; a colour target has no depth attachment.
void RenderTarget::makeFramebuffer(RenderWorker* worker) {
    if (framebuffer != nullptr) {
        return;
    }
    trelm::RenderFramebufferDesc desc;
    const trelm::RenderTexture* colors[1] = {};
    if (isDepth()) {
        setupDummy(worker);
        colors[0] = dummyTexture.get();
        desc.depthAttachment = texture.get();
    } else {
        colors[0] = texture.get();
    }
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    framebuffer = worker->device->createFramebuffer(desc);
}

// Wraps the resolved texture, so it may be called only when that texture exists; shaderCopy checks
// this first.
void RenderTarget::makeResolvedFramebuffer(RenderWorker* worker) {
    if (resolvedFramebuffer != nullptr) {
        return;
    }
    const trelm::RenderTexture* colors[1] = {resolvedTexture.get()};
    trelm::RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    resolvedFramebuffer = worker->device->createFramebuffer(desc);
}

void RenderTarget::clearColorTarget(RenderWorker* worker) {
    if (isEmpty()) {
        return;
    }
    makeFramebuffer(worker);
    trelm::RenderCommandList* list = worker->commandList.get();
    barriers(worker, trelm::RenderBarrierStage::GRAPHICS, {{texture.get(), RenderTextureLayout::COLOR_WRITE}});
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, trelm::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    // The resolved texture is now out of date. The flag is also set on targets that have none,
    // where resolve returns early and it has no effect.
    resolvePending = true;
}

void RenderTarget::clearDepthTarget(RenderWorker* worker) {
    if (isEmpty()) {
        return;
    }
    setupDummy(worker);
    makeFramebuffer(worker);
    trelm::RenderCommandList* list = worker->commandList.get();
    // The dummy is bound as the colour attachment even though only depth is cleared, so it needs
    // its transition to a writable layout as well.
    barriers(
        worker, trelm::RenderBarrierStage::GRAPHICS,
        {{texture.get(), RenderTextureLayout::DEPTH_WRITE}, {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}});
    list->setFramebuffer(framebuffer.get());
    list->clearDepthStencil(true, false, 1.0f, 0);
    resolvePending = true;
}

// Converts between the two kinds of target: depth into colour or colour into depth. Two targets of
// the same kind are left untouched, with no error. The rectangle has the same position in both and
// is clipped to this target's size, not to the source's.
void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, int32_t x, int32_t y, int32_t w,
                                  int32_t h, const ShaderLibrary& library) {
    if (isEmpty() || source == nullptr || source->isEmpty()) {
        return;
    }
    const int64_t ownWidth = width;
    const int64_t ownHeight = height;
    // The sums are made in 64 bits so that x + w cannot overflow. With a width of 320, x = -10 and
    // w = 50 give left 0 and right 40; x = 400 gives 320 for both, an empty rectangle. Using left
    // as the lower bound makes a negative w empty too, instead of inverted.
    const int64_t left = std::clamp<int64_t>(x, 0, ownWidth);
    const int64_t right = std::clamp<int64_t>(int64_t(x) + w, left, ownWidth);
    const int64_t top = std::clamp<int64_t>(y, 0, ownHeight);
    const int64_t bottom = std::clamp<int64_t>(int64_t(y) + h, top, ownHeight);
    if (left == right || top == bottom) {
        return;
    }

    const bool multisampledSource = source->multisampling.sampleCount > 1;
    const ShaderRecord* record = nullptr;
    // Each side is compared with the colour format of its own precision flag, as source and
    // destination may differ in it.
    const bool toColor = format == colorBufferFormat(highPrecisionColor) && source->format == depthBufferFormat;
    const bool toDepth = format == depthBufferFormat && source->format == colorBufferFormat(source->highPrecisionColor);
    if (toColor) {
        record = multisampledSource ? &library.renderTargetCopyColorMS : &library.renderTargetCopyColor;
    } else if (toDepth) {
        setupDummy(worker);
        record = multisampledSource ? &library.renderTargetCopyDepthMS : &library.renderTargetCopyDepth;
    } else {
        return;
    }
    makeFramebuffer(worker);
    // The set is stored on the source because it describes the source's texture: it serves copies
    // into different targets and is dropped when the source is resized.
    if (source->sourceDescriptorSet == nullptr) {
        source->sourceDescriptorSet = std::make_unique<RenderTargetTextureDescriptorSet>(worker->device);
        source->sourceDescriptorSet->descriptorSet->setTexture(source->sourceDescriptorSet->gInput,
                                                               source->texture.get(), RenderTextureLayout::SHADER_READ,
                                                               source->textureView.get());
    }

    trelm::RenderCommandList* list = worker->commandList.get();
    if (toColor) {
        barriers(worker, trelm::RenderBarrierStage::GRAPHICS,
                 {{texture.get(), RenderTextureLayout::COLOR_WRITE},
                  {source->texture.get(), RenderTextureLayout::SHADER_READ}});
    } else {
        barriers(worker, trelm::RenderBarrierStage::GRAPHICS,
                 {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                  {source->texture.get(), RenderTextureLayout::SHADER_READ},
                  {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}});
    }
    // The transitions come before the framebuffer is bound, and the source must be readable by
    // then because the draw samples it.
    list->setFramebuffer(framebuffer.get());
    setViewportAndScissor(list, float(left), float(top), float(right - left), float(bottom - top),
                          trelm::RenderRect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)});
    bindGraphics(list, *record);
    list->setGraphicsDescriptorSet(source->sourceDescriptorSet->descriptorSet.get(), 0);
    RenderTargetCopyCB constants;
    // Follows the precision of the destination, not of the source.
    constants.usesHDR = highPrecisionColor ? 1 : 0;
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list->drawInstanced(3, 1, 0, 0);
    resolvePending = true;
}

// Draws the texture bound in the given set into the resolved texture if there is one, otherwise
// into the main texture. It records no transitions: the caller must already have made the source
// readable and the destination writable.
void RenderTarget::shaderCopy(RenderWorker* worker, trelm::RenderDescriptorSet* set, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h, const ShaderLibrary& library) {
    trelm::RenderCommandList* list = worker->commandList.get();
    if (resolvedTexture != nullptr) {
        makeResolvedFramebuffer(worker);
        list->setFramebuffer(resolvedFramebuffer.get());
    } else {
        makeFramebuffer(worker);
        list->setFramebuffer(framebuffer.get());
    }
    bindGraphics(list, library.textureCopyMS);
    setViewportAndScissor(list, float(x), float(y), float(w), float(h),
                          trelm::RenderRect{int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h)});
    list->setGraphicsDescriptorSet(set, 0);
    TextureCopyCB constants;
    // The offset and size are handed over in pixels, not as fractions of the texture.
    constants.uvScroll[0] = float(x);
    constants.uvScroll[1] = float(y);
    constants.uvScale[0] = float(w);
    constants.uvScale[1] = float(h);
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list->drawInstanced(3, 1, 0, 0);
}

// Resolves another target's main texture into this one's, over the area both share: 640 x 480 and
// 960 x 400 give 640 x 400. Pixels outside that area are not written by the hardware path.
void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary& library) {
    if (isEmpty() || source == nullptr || source->isEmpty()) {
        return;
    }
    const uint32_t commonWidth = std::min(width, source->width);
    const uint32_t commonHeight = std::min(height, source->height);
    // The region form with an explicit mode needs the device's resolveModes capability besides the
    // library's setting; without it the shader does the work. The whole-texture call in resolve
    // depends on the setting alone.
    if (library.usesHardwareResolve && worker->device->getCapabilities().resolveModes) {
        barriers(worker, trelm::RenderBarrierStage::COPY,
                 {{source->texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                  {texture.get(), RenderTextureLayout::RESOLVE_DEST}});
        const trelm::RenderRect rect{0, 0, int32_t(commonWidth), int32_t(commonHeight)};
        worker->commandList->resolveTextureRegion(texture.get(), 0, 0, source->texture.get(), &rect,
                                                  trelm::RenderResolveMode::AVERAGE);
    } else {
        barriers(worker, trelm::RenderBarrierStage::GRAPHICS,
                 {{source->texture.get(), RenderTextureLayout::SHADER_READ},
                  {texture.get(), RenderTextureLayout::COLOR_WRITE}});
        if (source->copyDescriptorSet == nullptr) {
            source->copyDescriptorSet = std::make_unique<TextureDescriptorSet>(worker->device);
            source->copyDescriptorSet->descriptorSet->setTexture(
                source->copyDescriptorSet->gInput, source->texture.get(), RenderTextureLayout::SHADER_READ,
                source->textureView.get());
        }
        shaderCopy(worker, source->copyDescriptorSet->descriptorSet.get(), 0, 0, commonWidth, commonHeight, library);
    }
    // The image now has the source's scale and alignment, so these values go with it: copyFromRAM
    // places rows by the scale, and downsample reads the multiplier and the remainder.
    resolutionScale = source->resolutionScale;
    downsampleMultiplier = source->downsampleMultiplier;
    alignOffset = source->alignOffset;
    alignRemainder = source->alignRemainder;
}

// Brings the resolved texture up to date with the main one. It does work only after something was
// drawn or cleared, so it can be called before each read at no cost.
void RenderTarget::resolve(RenderWorker* worker, const ShaderLibrary& library) {
    if (!resolvePending || resolvedTexture == nullptr) {
        return;
    }
    if (library.usesHardwareResolve) {
        barriers(worker, trelm::RenderBarrierStage::COPY,
                 {{texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                  {resolvedTexture.get(), RenderTextureLayout::RESOLVE_DEST}});
        worker->commandList->resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        barriers(worker, trelm::RenderBarrierStage::GRAPHICS,
                 {{texture.get(), RenderTextureLayout::SHADER_READ},
                  {resolvedTexture.get(), RenderTextureLayout::COLOR_WRITE}});
        // The set always describes this target's own main texture, so the one made here also
        // serves when another target resolves from this one, and the other way round.
        if (copyDescriptorSet == nullptr) {
            copyDescriptorSet = std::make_unique<TextureDescriptorSet>(worker->device);
            copyDescriptorSet->descriptorSet->setTexture(copyDescriptorSet->gInput, texture.get(),
                                                         RenderTextureLayout::SHADER_READ, textureView.get());
        }
        shaderCopy(worker, copyDescriptorSet->descriptorSet.get(), 0, 0, width, height, library);
    }
    resolvePending = false;
}

void RenderTarget::downsample(RenderWorker* worker, const ShaderLibrary& library) {
    if (isEmpty()) {
        return;
    }
    // Must come before the filter pass is recorded, or drawing still held in the multisampled
    // texture would be missing from the reduced image.
    resolve(worker, library);
    // A multiplier of 0 would divide by zero; it means no reduction.
    const uint32_t multiplier = std::max(downsampleMultiplier, 1u);
    if (downsampledMultiplier != multiplier) {
        // The set refers to the reduced texture, so it goes first; both are made again below for
        // the new multiplier.
        downsampleDescriptorSet.reset();
        downsampledTexture.reset();
    }
    // The division rounds down: 1281 pixels at a multiplier of 2 give 640. The lower bound of 1
    // covers a target smaller than the multiplier, such as 1 / 4 = 0.
    const uint32_t downsampledWidth = std::max(width / multiplier, 1u);
    const uint32_t downsampledHeight = std::max(height / multiplier, 1u);
    if (downsampledTexture == nullptr) {
        downsampledTexture = worker->device->createTexture(
            trelm::texture2DDesc(downsampledWidth, downsampledHeight, colorBufferFormat(highPrecisionColor),
                                 trelm::RenderTextureFlag::STORAGE | trelm::RenderTextureFlag::UNORDERED_ACCESS));
        downsampledTexture->setName("Render Target Downsampled");
        downsampledMultiplier = multiplier;
    }
    if (downsampleDescriptorSet == nullptr) {
        downsampleDescriptorSet = std::make_unique<BoxFilterDescriptorSet>(worker->device);
        downsampleDescriptorSet->descriptorSet->setTexture(downsampleDescriptorSet->gInput, sampledTexture(),
                                                           RenderTextureLayout::SHADER_READ, sampledTextureView());
        downsampleDescriptorSet->descriptorSet->setTexture(downsampleDescriptorSet->gOutput, downsampledTexture.get(),
                                                           RenderTextureLayout::GENERAL);
    }
    trelm::RenderCommandList* list = worker->commandList.get();
    barriers(worker, trelm::RenderBarrierStage::COMPUTE,
             {{sampledTexture(), RenderTextureLayout::SHADER_READ},
              {downsampledTexture.get(), RenderTextureLayout::GENERAL}});
    list->setPipeline(library.boxFilter.getPipeline());
    list->setComputePipelineLayout(library.boxFilter.pipelineLayout.get());
    BoxFilterCB constants;
    constants.Resolution[0] = int32_t(width);
    constants.Resolution[1] = int32_t(height);
    constants.ResolutionScale[0] = int32_t(multiplier);
    constants.ResolutionScale[1] = int32_t(multiplier);
    // Only the horizontal remainder is passed on; the vertical one is fixed at 0.
    constants.Misalignment[0] = int32_t(alignRemainder);
    constants.Misalignment[1] = 0;
    list->setComputePushConstants(0, &constants, 0, sizeof(constants));
    list->setComputeDescriptorSet(downsampleDescriptorSet->descriptorSet.get(), 0);
    // One group for every 8 pixels, rounded up so that a partial group at the edge is still run:
    // 640 pixels take 80 groups and 641 take 81. The divisor has to match the group size of the
    // shader.
    list->dispatch((downsampledWidth + 7) / 8, (downsampledHeight + 7) / 8, 1);
}

// Draws an uploaded block of rows over the target's present image, starting at row rowStart of the
// unscaled image. The entry supplies a value texture, a mask texture and the descriptor set that
// the draw uses.
void RenderTarget::copyFromRAM(RenderWorker* worker, const TexturePoolEntry& change, uint32_t changeWidth,
                               uint32_t changeHeight, uint32_t rowStart, const ShaderLibrary& library) {
    if (isEmpty() || changeWidth == 0 || changeHeight == 0) {
        return;
    }
    const ShaderRecord* record = nullptr;
    if (format == colorBufferFormat(highPrecisionColor)) {
        record = &library.fbChangesDrawColor;
    } else if (format == depthBufferFormat) {
        setupDummy(worker);
        record = &library.fbChangesDrawDepth;
    } else {
        return;
    }
    makeFramebuffer(worker);
    if (isDepth()) {
        barriers(worker, trelm::RenderBarrierStage::GRAPHICS,
                 {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                  {change.valueTexture.get(), RenderTextureLayout::SHADER_READ},
                  {change.maskTexture.get(), RenderTextureLayout::SHADER_READ},
                  {dummyTexture.get(), RenderTextureLayout::COLOR_WRITE}});
    } else {
        barriers(worker, trelm::RenderBarrierStage::GRAPHICS,
                 {{texture.get(), RenderTextureLayout::COLOR_WRITE},
                  {change.valueTexture.get(), RenderTextureLayout::SHADER_READ},
                  {change.maskTexture.get(), RenderTextureLayout::SHADER_READ}});
    }

    // The uniform scale is the smaller of the two; the image is centred along the other axis.
    const float sx = resolutionScale.x;
    const float sy = resolutionScale.y;
    float x;
    float y;
    float w;
    float h;
    // For 320 x 10 changes at row 20 with scales 4 and 3, x = 0.5 x 320 x 1 = 160, y = 60, w = 960
    // and h = 30, which leaves 160 pixels on each side of the 1280. With scales 2 and 3 the other
    // branch gives y = 60 + 0.5 x 10 x 1 = 65, w = 640 and h = 20.
    if (sx > sy) {
        x = 0.5f * float(changeWidth) * (sx - sy);
        y = float(rowStart) * sy;
        w = float(changeWidth) * sy;
        h = float(changeHeight) * sy;
    } else {
        x = 0.0f;
        y = float(rowStart) * sy + 0.5f * float(changeHeight) * (sy - sx);
        w = float(changeWidth) * sx;
        h = float(changeHeight) * sx;
    }
    // Written as a negated comparison so that a NaN from the scales is turned away as well as zero
    // and negative sizes. Nothing has been drawn at this point, so no resolve is marked.
    if (!(w > 0.0f) || !(h > 0.0f)) {
        return;
    }
    trelm::RenderCommandList* list = worker->commandList.get();
    list->setFramebuffer(framebuffer.get());
    // The scissor is widened to whole pixels so that it never cuts the viewport: x = 10.5 with w =
    // 20 gives 10 to 31.
    setViewportAndScissor(list, x, y, w, h,
                          trelm::RenderRect{int32_t(std::floor(x)), int32_t(std::floor(y)), int32_t(std::ceil(x + w)),
                                            int32_t(std::ceil(y + h))});
    bindGraphics(list, *record);
    FbChangesDrawCommonCB constants;
    // The size in unscaled pixels; the enlargement comes from the viewport alone.
    constants.Resolution[0] = changeWidth;
    constants.Resolution[1] = changeHeight;
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list->setGraphicsDescriptorSet(change.drawSet.get(), 0);
    list->drawInstanced(3, 1, 0, 0);
    resolvePending = true;
}

} // namespace Vexil
