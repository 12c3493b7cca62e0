// The copy-to-RAM pass of the full sync and the resizing of the targets it draws into.

#include "vexil/framebuffer_sync.h"

#include <algorithm>

#include "platform/log.h"
#include "tavric/rdram.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"

namespace Vexil {

namespace {

// Plain integers, because the same values fill the usage part of a target's key and are compared
// with a framebuffer's lastUsage.
constexpr uint32_t ColorUsage = uint32_t(RenderTargetUsage::Color);
constexpr uint32_t DepthUsage = uint32_t(RenderTargetUsage::Depth);

} // namespace

// Brings depth targets to the size of their colour partners, then drops the cached framebuffers of
// all resized targets, since those were built on the textures before the resize. Callers add the
// targets they resized themselves to resizedTargets first.
void State::resizeTargets(bool syncDepth) {
    if (syncDepth) {
        for (const auto& [color, depth] : targetPairs) {
            if (color != nullptr && depth != nullptr &&
                depth->resize(context.framebufferGraphicsWorker, color->width, color->height)) {
                // A depth target resized here has to be in the set before the loop below runs, or
                // its cached framebuffers would survive.
                resizedTargets.insert(depth);
            }
        }
    }
    if (renderTargetCopyCache != nullptr) {
        for (RenderTarget* target : resizedTargets) {
            renderTargetCopyCache->removeTarget(target);
        }
    }
    // Emptied even when there is no cache, so that a later call does not handle the same resize
    // again.
    resizedTargets.clear();
}

// Both arguments are kept by reference and must outlive the object. The cursors, renderedPairs and
// uploadersListed carry over from one renderPairs call to the next and run does not reset them, so
// one object covers one pass over one workload.
FramebufferSync::FramebufferSync(State& owner, Workload& target) : state(owner), workload(target) {}

// Fills the members describing the current pair. They hold one pair at a time, so each loop calls
// this again for its own index. On false they may still describe an earlier pair, and the caller
// has to skip the index.
bool FramebufferSync::preparePair(uint32_t index) {
    const FramebufferPair& pair = workload.fbPairs.pairs[index];
    if (pair.drawColorArea.isEmpty()) {
        return false;
    }
    // The clamp comes before the cast; a bottom of -1 would otherwise become 4294967295 rows.
    drawHeight = uint32_t(std::max(pair.drawColorArea.bottom(true), 0));
    colorWidth = pair.colorWidth;
    // With a single row the copy can end at the drawn right edge. From two rows on, colorWidth is
    // also the distance between rows, so it must stay the full width or the rows after the first
    // would land at wrong addresses. In a 320-pixel image, an area ending at column 64 gives 64
    // for one row and 320 for two.
    if (drawHeight < 2) {
        colorWidth = std::min<uint32_t>(pair.colorWidth, uint32_t(std::max(pair.drawColorArea.right(true), 0)));
    }
    colorFramebuffer = &state.framebufferManager.get(pair.colorAddress, pair.colorSiz, pair.colorWidth, drawHeight);
    // A width of 0 means that no depth rows are written back; a null framebuffer means that the
    // pair uses no depth. A pair that names depth but has an empty depth area gets a framebuffer
    // with width 0.
    depthWidth = 0;
    depthFramebuffer = nullptr;
    if (pair.depthRead || pair.depthWrite) {
        if (!pair.drawDepthArea.isEmpty()) {
            depthWidth = pair.colorWidth;
            if (pair.drawDepthArea.bottom(true) <= 1) {
                depthWidth = std::min<uint32_t>(pair.colorWidth, uint32_t(std::max(pair.drawDepthArea.right(true), 0)));
            }
        }
        // Size code 2 is 16 bits per pixel. Depth takes the colour's width and drawHeight, not
        // those of its own drawn area, so both images cover the same rows.
        depthFramebuffer = &state.framebufferManager.get(pair.depthAddress, 2, pair.colorWidth, drawHeight);
        depthFramebuffer->usedAsDepth = true;
    }
    // Rows above the drawn area are left out of the write-back, so game memory there keeps what it
    // holds.
    colorTop = uint32_t(std::max(pair.drawColorArea.top(false), 0));
    colorBottom = drawHeight;
    depthTop = 0;
    depthBottom = 0;
    if (depthWidth != 0) {
        depthTop = uint32_t(std::max(pair.drawDepthArea.top(false), 0));
        depthBottom = uint32_t(std::max(pair.drawDepthArea.bottom(true), 0));
    }
    return true;
}

bool FramebufferSync::prepareTargets(uint32_t index) {
    if (!preparePair(index)) {
        return false;
    }
    // Starts from an empty key, so a pair without depth does not inherit the depth key of the pair
    // before it.
    targetKeys = TargetFramebufferKey();
    targetKeys.color = {colorFramebuffer->address, colorFramebuffer->width, colorFramebuffer->siz, ColorUsage};
    colorTarget = state.renderTargetManager.get(targetKeys.color);
    depthTarget = nullptr;
    // Taking the larger of the needed and the current size means that targets grow but do not
    // shrink, and that colour and depth agree: a colour target 240 rows high with a depth target
    // of 200 gives 240 for both.
    targetWidth = std::max(colorFramebuffer->width, colorTarget->width);
    targetHeight = std::max(drawHeight, colorTarget->height);
    if (depthFramebuffer != nullptr) {
        targetKeys.depth = {depthFramebuffer->address, depthFramebuffer->width, depthFramebuffer->siz, DepthUsage};
        depthTarget = state.renderTargetManager.get(targetKeys.depth);
        targetWidth = std::max(targetWidth, depthTarget->width);
        targetHeight = std::max(targetHeight, depthTarget->height);
    }
    return true;
}

// Opens a new recording. The pool's textures can be handed out again because renderPairs has
// waited for the GPU before run calls this a second time. The pair count returns to 0 along with
// the renderer's own numbering.
void FramebufferSync::restartRecording() {
    RenderWorker* worker = state.context.framebufferGraphicsWorker;
    state.texturePool.resetUse();
    worker->commandList->begin();
    state.rendererResources->beginWorkload(worker, false, workload.ditherNoiseStrength,
                                           state.renderTargetManager.multisampling);
    drawnPairs = 0;
}

// Sizes the targets of all pairs first, then goes through the pairs in order and cuts the
// recording where a pair needs earlier results in game memory. At a cut, renderPairs executes what
// was recorded, waits and writes the rows back before the next recording starts.
void FramebufferSync::run() {
    RenderWorker* worker = state.context.framebufferGraphicsWorker;
    // A named local, so that the reference below stays valid for the whole function when the
    // context has no configuration.
    const EmulatorConfiguration defaults;
    const EmulatorConfiguration& configuration =
        state.context.emulatorConfiguration != nullptr ? *state.context.emulatorConfiguration : defaults;
    state.targetPairs.clear();
    state.resizedTargets.clear();
    state.renderedPieces.clear();
    // Done for all pairs before anything is recorded: a target shared by several pairs then
    // already has the largest size they ask for when the first of them draws.
    for (uint32_t i = 0; i < workload.fbPairs.count; i++) {
        if (!prepareTargets(i)) {
            continue;
        }
        colorFramebuffer->changes.compact();
        if (depthFramebuffer != nullptr) {
            depthFramebuffer->changes.compact();
        }
        if (colorTarget->resize(worker, targetWidth, targetHeight)) {
            state.resizedTargets.insert(colorTarget);
            // With no rows counted as loaded, prepareContents fills the resized target anew, from
            // the other kind of target or by a clear and a load from game memory.
            colorFramebuffer->rowsLoaded = 0;
        }
        if (depthFramebuffer == nullptr) {
            if (state.dummyDepthTarget == nullptr) {
                state.dummyDepthTarget =
                    std::make_unique<RenderTarget>(0, DepthUsage, state.renderTargetManager.multisampling,
                                                   state.renderTargetManager.highPrecisionColor);
                // Not added to resizedTargets: the target is new, so no cached framebuffer can
                // refer to it yet.
                state.dummyDepthTarget->resize(worker, targetWidth, targetHeight);
            } else if (state.dummyDepthTarget->resize(worker, targetWidth, targetHeight)) {
                state.resizedTargets.insert(state.dummyDepthTarget.get());
            }
            state.targetPairs.emplace_back(colorTarget, state.dummyDepthTarget.get());
        } else if (depthTarget != nullptr) {
            state.targetPairs.emplace_back(colorTarget, depthTarget);
            if (depthTarget->resize(worker, targetWidth, targetHeight)) {
                state.resizedTargets.insert(depthTarget);
                depthFramebuffer->rowsLoaded = 0;
            }
        }
    }
    // Needed after the loop because a colour target can grow for a later pair when its depth
    // partner has already been sized for an earlier one.
    state.resizeTargets(true);
    if (state.context.textureCache != nullptr) {
        state.context.textureCache->incrementLock();
    }
    restartRecording();

    for (uint32_t i = 0; i < workload.fbPairs.count; i++) {
        FramebufferPair& pair = workload.fbPairs.pairs[i];
        if (!configuration.copyWithGPU) {
            // Without GPU copies, the pair's own flag is overridden and each pair after the first
            // forces a cut, so it finds the pixels of all earlier pairs in game memory.
            pair.syncRequired = i > 0;
        }
        if (pair.syncRequired) {
            // The end is exclusive: the pairs before i are finished here and pair i belongs to the
            // next recording. With five pairs and cuts at 2 and 4, the calls get 2, 4 and 5 and
            // cover pairs 0-1, 2-3 and 4.
            renderPairs(i);
            restartRecording();
        }
        // Comes after the cut, so that the loads see the rows just written back. It also moves
        // tileCursor, from which renderPairs tells how many tiles are new.
        state.replayPairLoads(workload, pair, loadCursor, tileCursor);
    }
    // Needed even for a workload without pairs, because it ends and executes the command list that
    // restartRecording began.
    renderPairs(workload.fbPairs.count);
}

// Makes the target hold the right pixels before drawing. If game memory changed, it clears and
// reloads; if the other kind of target was drawn last, it converts that; if nothing has been
// loaded, it clears and loads. The result tells only whether rows came from game memory, not
// whether a conversion took place.
bool FramebufferSync::prepareContents(Framebuffer& framebuffer, RenderTarget* target, bool changed, uint32_t usage,
                                      uint32_t imageFmt, uint32_t pairIndex, uint32_t rowWidth) {
    RenderWorker* worker = state.context.framebufferGraphicsWorker;
    bool copied = false;
    if (changed) {
        framebuffer.resetModifiedArea();
    } else if (framebuffer.changedSince(usage) && !framebuffer.drawnArea.isEmpty()) {
        // The other kind of target holds what was drawn last: its drawn area is converted over.
        RenderTarget* source = state.renderTargetManager.get(
            {framebuffer.address, framebuffer.width, framebuffer.siz, framebuffer.lastUsage});
        if (!source->isEmpty()) {
            // A reference into the framebuffer, not a copy, so the conversion must use it before
            // resetModifiedArea runs.
            const FixedRect& area = framebuffer.drawnArea;
            target->copyFromTarget(worker, source, area.left(false), area.top(false), area.width(false, true),
                                   area.height(false, true), *state.context.shaderLibrary);
            framebuffer.resetModifiedArea();
            copied = true;
        }
    }
    // Cleared only when none of the present pixels count. With 100 of 240 rows loaded and no
    // change, the clear is skipped and the remaining 140 rows are added.
    if ((!copied && framebuffer.rowsLoaded == 0) || changed) {
        if (usage == DepthUsage) {
            target->clearDepthTarget(worker);
        } else {
            target->clearColorTarget(worker);
        }
        // The clear wiped rows loaded earlier, so loadRows has to begin again at the top.
        framebuffer.rowsLoaded = 0;
    }
    return loadRows(framebuffer, target, pairIndex, rowWidth, imageFmt, usage);
}

bool FramebufferSync::loadRows(Framebuffer& framebuffer, RenderTarget* target, uint32_t pairIndex, uint32_t rowWidth,
                               uint32_t imageFmt, uint32_t usage) {
    // The height can grow after a load. With 200 rows loaded and a height of 240, only the last 40
    // are read.
    if (framebuffer.rowsLoaded >= framebuffer.height) {
        return false;
    }
    bool uploaded = false;
    // The size code doubles the bytes per pixel at each step, starting from half a byte: 320
    // pixels take 160 bytes with code 0 and (320 << 2) / 2 = 640 with code 2. The 64-bit type
    // keeps the products below from wrapping.
    const uint64_t rowBytes = (uint64_t(rowWidth) << framebuffer.siz) / 2;
    const uint64_t start = uint64_t(framebuffer.address) + framebuffer.rowsLoaded * rowBytes;
    const uint64_t wanted = (framebuffer.height - framebuffer.rowsLoaded) * rowBytes;
    // Only what lies inside the committed range of game memory is read.
    const uint64_t end = std::min<uint64_t>(start + wanted, tavric::rdram::committed_size) & ~uint64_t(3);
    // Nothing is read for rows of zero bytes, for a start that is not a multiple of four or for
    // one at or past the committed end.
    if (rowBytes != 0 && (start & 3) == 0 && start < end) {
        workload.ramBuffer.append(pairIndex, uint32_t(start), state.rdram + start, uint32_t(end - start));
        // The division drops a row cut off by the end of memory: 1000 remaining bytes at 640 per
        // row make one row.
        const uint32_t rows = uint32_t((end - start) / rowBytes);
        if (TexturePoolEntry* change = framebuffer.copyRAMRange(
                state.context.framebufferGraphicsWorker, workload.ramBuffer, state.texturePool, usage, imageFmt,
                pairIndex, framebuffer.rowsLoaded, rows, *state.context.shaderLibrary)) {
            target->copyFromRAM(state.context.framebufferGraphicsWorker, *change, rowWidth, rows,
                                framebuffer.rowsLoaded, *state.context.shaderLibrary);
            uploaded = true;
        }
    }
    // Set even when less or nothing was read, so the same rows are not tried again for the next
    // pair. A clear or a resize sets the count back.
    framebuffer.rowsLoaded = framebuffer.height;
    return uploaded;
}

void FramebufferSync::writeBack(Framebuffer& framebuffer, uint32_t rowWidth, uint32_t top, uint32_t bottom) {
    const uint64_t rowBytes = (uint64_t(rowWidth) << framebuffer.siz) / 2;
    const uint64_t end = uint64_t(framebuffer.address) + uint64_t(bottom) * rowBytes;
    // An empty row range writes nothing and so gives no warning. The computed end serves this
    // message alone; it does not limit the write.
    if (bottom > top && end > tavric::rdram::committed_size) {
        platform::log_warning("vexil",
                              "Vexil: the framebuffer at {:08X} reaches past game memory; its rows are written up to "
                              "the end of game memory.",
                              framebuffer.address);
    }
    // The view stops at the committed end, so nothing beyond it is written.
    framebuffer.writeRAMRows(GameMemoryView::of(state.rdram), rowWidth, top, bottom);
}

// Renders the pairs from renderedPairs up to, but not including, end. It needs the command list
// opened by restartRecording and leaves it ended and executed, with the drawn rows back in game
// memory.
void FramebufferSync::renderPairs(uint32_t end) {
    RenderWorker* worker = state.context.framebufferGraphicsWorker;
    const ShaderLibrary& library = *state.context.shaderLibrary;
    TextureCache* textureCache = state.context.textureCache;
    FramebufferRenderer& renderer = *state.rendererResources;
    const uint32_t first = renderedPairs;
    state.renderedPieces.push_back(end);

    // The operations of all these pairs are applied first because they can resize targets, which
    // has to be settled before framebuffers are looked up and draws recorded.
    for (uint32_t i = first; i < end; i++) {
        const FramebufferPair& pair = workload.fbPairs.pairs[i];
        state.framebufferManager.applyOperations(worker, pair.startOperations, resolutionScale,
                                                 state.renderTargetManager, state.resizedTargets);
        state.framebufferManager.applyOperations(worker, pair.endOperations, resolutionScale, state.renderTargetManager,
                                                 state.resizedTargets);
    }
    // Depth sizes are compared again only if an operation resized something; otherwise the pass in
    // run still holds.
    state.resizeTargets(!state.resizedTargets.empty());

    const EmulatorConfiguration defaults;
    const EmulatorConfiguration& configuration =
        state.context.emulatorConfiguration != nullptr ? *state.context.emulatorConfiguration : defaults;
    for (uint32_t i = first; i < end; i++) {
        // The recording loop below skips pairs by the same test, which keeps drawnPairs in step
        // with the order in which pairs are prepared here.
        if (!prepareTargets(i)) {
            continue;
        }
        RenderTarget* depth = depthTarget != nullptr ? depthTarget : state.dummyDepthTarget.get();
        TargetFramebufferCache::Entry& entry = state.renderTargetCopyCache->get(targetKeys, colorTarget, depth);
        FramebufferPairDrawParams params;
        params.worker = worker;
        params.targets = &entry;
        params.workload = &workload;
        params.pairIndex = i;
        params.fbWidth = workload.fbPairs.pairs[i].colorWidth;
        params.fbHeight = drawHeight;
        params.targetWidth = params.fbWidth;
        params.targetHeight = drawHeight;
        params.shaderCache = state.context.shaderCache;
        params.resolutionScale = resolutionScale;
        params.postBlendNoise = configuration.postBlendNoise;
        params.postBlendNoiseNegative = configuration.postBlendNoiseNegative;
        renderer.prepareFramebufferPair(params);
    }
    if (textureCache != nullptr) {
        // The map is copied after the pending uploads have finished, so the textures they bring
        // are in it.
        textureCache->waitForGPUUploads();
        renderer.copyTextureMap(*textureCache);
    }

    state.uploadersToWait.clear();
    // Declared at function level because tileUpload points to it until submitWorkload has run.
    BufferUploader::Upload tiles;
    const BufferUploader::Upload* tileUpload = nullptr;
    // Only tiles added since the last call are prepared: with tilesPrepared at 10 and tileCursor
    // at 25, that is 15 tiles from index 10.
    if (tileCursor > tilesPrepared && textureCache != nullptr) {
        renderer.prepareTiles(workload.textureTiles.data() + tilesPrepared, tileCursor - tilesPrepared,
                              workload.gpuTiles.data() + tilesPrepared, state.framebufferManager, *textureCache,
                              workload.timeStamp);
        // The upload takes the start of the whole array together with a begin and an end index,
        // while prepareTiles above got pointers already moved to the first new tile.
        tiles.data = workload.gpuTiles.data();
        tiles.begin = tilesPrepared;
        tiles.end = tileCursor;
        tiles.stride = sizeof(GPUTile);
        tiles.bufferFlags = trelm::RenderBufferFlag::STORAGE;
        tiles.target = &workload.drawBuffers[drawBufferSlot(DrawArray::GPUTiles)];
        tileUpload = &tiles;
        tilesPrepared = tileCursor;
    }
    FramebufferRendererFront* front = nullptr;
    // The first two uploaders and the front renderer are passed on once, in the first call. Later
    // calls give recordSetup an empty list and a null front.
    if (!uploadersListed) {
        state.uploadersToWait.push_back(state.context.bufferUploaders[0]);
        state.uploadersToWait.push_back(state.context.bufferUploaders[1]);
        front = state.framebufferRenderer.get();
        uploadersListed = true;
    }
    // The tiles travel in the renderer's batch: its uploader is the third one.
    renderer.submitWorkload(worker, workload, tileUpload);
    renderer.recordSetup(worker, state.uploadersToWait, front, workload.outputBuffers);

    for (uint32_t i = first; i < end; i++) {
        FramebufferPair& pair = workload.fbPairs.pairs[i];
        // Outside the test below, so the operations run even for a pair that draws nothing. They
        // are recorded before the pair's contents are prepared, and the end operations after its
        // copies to RAM.
        state.framebufferManager.process(worker, workload, workload.ramBuffer, library, textureCache,
                                         pair.startOperations, state.renderTargetManager, resolutionScale, i,
                                         workload.timeStamp);
        if (prepareTargets(i)) {
            prepareContents(*colorFramebuffer, colorTarget, pair.colorChanged, ColorUsage, pair.colorFmt, i,
                            pair.colorWidth);
            bool depthUpdated = false;
            if (depthFramebuffer != nullptr && depthTarget != nullptr) {
                // Read before lastUsage is updated further down: prepareContents does not report a
                // conversion from the colour target, yet it changes the depth contents just as an
                // upload does.
                const bool lastUsedAsColor = depthFramebuffer->lastUsage == ColorUsage;
                const bool uploaded = prepareContents(*depthFramebuffer, depthTarget, pair.depthChanged, DepthUsage,
                                                      DepthFramebufferFormat, i, pair.colorWidth);
                depthUpdated = lastUsedAsColor || uploaded;
            } else if (state.dummyDepthTarget != nullptr) {
                state.dummyDepthTarget->clearDepthTarget(worker);
            }
            // The renderer numbers the pairs it prepared since the recording restart.
            renderer.recordFramebufferPair(worker, drawnPairs++);
            state.framebufferManager.nextChangeId();
            colorFramebuffer->drawnArea.merge(pair.drawColorArea);
            colorFramebuffer->lastUsage = ColorUsage;
            // A pair that only reads depth already present in the depth target leaves the drawn
            // area and lastUsage as they are.
            if (depthFramebuffer != nullptr && depthWidth != 0 && (depthUpdated || pair.depthWrite)) {
                depthFramebuffer->drawnArea.merge(pair.drawDepthArea);
                depthFramebuffer->lastUsage = DepthUsage;
            }
            // This only records the copy, after the pair's draws. The pixels can be read once the
            // worker has been waited for below.
            colorFramebuffer->copyTargetToRAM(worker, colorTarget, colorWidth, colorTop, colorBottom, pair.colorFmt,
                                              state.readbackCounter++, library);
            if (depthWidth != 0 && depthTarget != nullptr) {
                depthFramebuffer->copyTargetToRAM(worker, depthTarget, depthWidth, depthTop, depthBottom,
                                                  DepthFramebufferFormat, state.readbackCounter++, library);
            }
        }
        state.framebufferManager.process(worker, workload, workload.ramBuffer, library, textureCache,
                                         pair.endOperations, state.renderTargetManager, resolutionScale, i,
                                         workload.timeStamp);
    }

    worker->commandList->end();
    // The recorded commands read buffers that the uploaders fill, so the uploads have to finish
    // before the list is executed.
    renderer.waitForUploaders();
    worker->execute();
    worker->wait();

    // Goes through the pairs in drawing order, so where two of them cover the same memory, the
    // later one's pixels remain. The targets are no longer needed, so preparePair is enough.
    for (uint32_t i = first; i < end; i++) {
        if (!preparePair(i)) {
            continue;
        }
        colorFramebuffer->markReadbacksFinished();
        // The drawn area can reach below the framebuffer; with a height of 240 and a bottom of
        // 300, rows are written up to 240.
        writeBack(*colorFramebuffer, colorWidth, colorTop, std::min(colorFramebuffer->height, colorBottom));
        if (depthWidth != 0 && depthFramebuffer != nullptr) {
            depthFramebuffer->markReadbacksFinished();
            writeBack(*depthFramebuffer, depthWidth, depthTop, std::min(depthFramebuffer->height, depthBottom));
        }
    }
    // The next call begins here, so no pair is rendered or written back twice.
    renderedPairs = end;
}

} // namespace Vexil
