// The framebuffer renderer's texture bindings: the texture fields of the GPU tiles, and the way the
// shaders reach a tile's texture slot.
//
// With descriptor indexing a slot indexes one bindless array; only slots whose version changed are
// written (an unchanged map costs one comparison), and a slot that holds no texture gets the tile
// dummy, so no element keeps a texture the cache deletes once the frame's lock count falls.
// Without it, every draw binds a set of eight tile textures and samplers, keyed by (sampler, stamp)
// words: a stamp names one state of a slot (a decoded texture, or none when the shaders read the
// slot's TMEM bytes from the pool buffer), so equal draws share a set, and a pooled set only has
// the bindings rewritten whose word changed. Framebuffer tile copies take free slots for the
// workload; their slot's applied version is reset so the slot is written again later.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "trelm/render_texture_desc.h"
#include "vexil/framebuffer_manager.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/render_flags.h"
#include "vexil/render_worker.h"
#include "vexil/texture_cache.h"

namespace Vexil {

// Runs FNV-1a over the eight bytes of each word, lowest byte first, then mixes that result into
// the running hash. The shifts of the running hash make word order count, so the same texture and
// sampler in tile 0 and in tile 1 give different hashes. Equal keys give equal hashes, which the
// lookup in tileKeyMap relies on.
uint64_t hashTileTextureKey(const TileTextureKey& key) {
    uint64_t hash = 0;
    for (uint64_t word : key) {
        uint64_t fnv = 0xCBF29CE484222325ULL;
        for (int byte = 0; byte < 8; byte++) {
            fnv ^= (word >> (8 * byte)) & 0xFF;
            fnv *= 0x100000001B3ULL;
        }
        hash ^= fnv + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
    }
    return hash;
}

// Takes one consistent copy of the map under its lock, so the later steps of the workload read
// slots, versions and the replacement switch without it. It must run before prepareTiles, because
// it also drops the last workload's tile copy bindings and barriers and sets slotCount back to the
// size of the map.
void FramebufferRenderer::copyTextureMap(TextureCache& textureCache) {
    std::lock_guard<std::mutex> lock(textureCache.textureMapMutex);
    const TextureMap& map = textureCache.textureMap;
    versions = map.versions;
    textures = map.textures;
    replacements = map.replacements;
    // This is a copy of the free list: slots that prepareTiles pops from it are taken for this
    // workload only and stay free in the cache.
    freeSlots = map.freeSlots;
    slotCount = uint32_t(map.textures.size());
    mapVersion = map.changeCounter;
    replacementsEnabled = map.replacementMapEnabled.load(std::memory_order_relaxed);
    extraBindings.clear();
    pendingTextureBarriers.clear();
}

// Fills the texture fields of each valid tile, either from a framebuffer tile copy or from the
// texture cache. A tile that is not valid, or whose copy is not found, keeps what its GPUTile
// already held.
void FramebufferRenderer::prepareTiles(const TextureTile* tiles, uint32_t tileCount, GPUTile* gpuTiles,
                                       FramebufferManager& framebufferManager, TextureCache& textureCache,
                                       uint64_t time) {
    for (uint32_t i = 0; i < tileCount; i++) {
        const TextureTile& tile = tiles[i];
        if (tile.valid != 1) {
            continue;
        }
        GPUTile& g = gpuTiles[i];
        if (tile.framebufferFastPath != 0) {
            const auto found = framebufferManager.tileCopies.find(tile.hash);
            if (found == framebufferManager.tileCopies.end()) {
                continue;
            }
            const TileCopy& copy = found->second;
            // The scale is the ratio of the copy's size to the loaded size: a copy 640 wide for a
            // tile loaded as 32 wide gives 20. The upper-left scale follows it only on the axes
            // where the copy asks for that, and is 1 otherwise.
            g.tcScale[0] = float(copy.width) / float(tile.loadedWidth);
            g.tcScale[1] = float(copy.height) / float(tile.loadedHeight);
            g.ulScale[0] = copy.ulScaleS ? g.tcScale[0] : 1.0f;
            g.ulScale[1] = copy.ulScaleT ? g.tcScale[1] : 1.0f;
            g.texelShift[0] = int32_t(copy.texelShift[0]);
            g.texelShift[1] = int32_t(copy.texelShift[1]);
            g.texelMask[0] = int32_t(copy.texelMask[0]);
            g.texelMask[1] = int32_t(copy.texelMask[1]);
            uint32_t slot;
            // A free slot inside the map is preferred, since slots past its end make the texture
            // array grow. With no free slot and slotCount at 100, the copy takes slot 100 and
            // slotCount becomes 101. Two tiles that use the same copy still take a slot each.
            if (!freeSlots.empty()) {
                slot = freeSlots.back();
                freeSlots.pop_back();
            } else {
                slot = slotCount++;
            }
            extraBindings.push_back({copy.texture.get(), slot, nullptr});
            pendingTextureBarriers.push_back({copy.texture.get(), trelm::RenderTextureLayout::SHADER_READ});
            g.textureIndex = slot;
            g.textureDimensions[0] = float(copy.textureWidth);
            g.textureDimensions[1] = float(copy.textureHeight);
            g.textureDimensions[2] = 1.0f;
            // Replaces the low five bits and keeps bit 5 and above. The XOR sets bits 1 and 2 and
            // inverts the reinterpretation value in bit 0: 0 gives 7 and 1 gives 6. Bits 3 and 4,
            // which the other branch uses for raw TMEM and mipmaps, end up clear.
            g.flags = (g.flags & ~0x1FU) | (uint32_t(tile.needsReinterpretation) ^ 7U);
        } else {
            uint32_t index = 0;
            bool hasReplacement = false;
            bool hasMipmaps = false;
            bool shiftHalf = false;
            // The switch this frame took with its copy of the map, which its bindings follow: an F4
            // since then reaches the next frame whole.
            textureCache.useTexture(tile.hash, time, replacementsEnabled, index, g.tcScale, g.textureDimensions,
                                    hasReplacement, hasMipmaps, shiftHalf);
            g.ulScale[0] = g.tcScale[0];
            g.ulScale[1] = g.tcScale[1];
            // A shift of 0 and a mask of -1, which has all bits set, are the neutral values, so
            // nothing set for a tile copy stays behind in a tile that now uses a cached texture.
            g.texelShift[0] = 0;
            g.texelShift[1] = 0;
            g.texelMask[0] = -1;
            g.texelMask[1] = -1;
            g.textureIndex = index;
            // All six low bits are rebuilt, so no flag of an earlier use survives. A replacement
            // rules out the raw TMEM bit, because the slot then holds an ordinary texture. For
            // example, a replacement with mipmaps and no half shift gives 0x12.
            uint32_t flags = g.flags & ~0x3FU;
            flags |= hasReplacement ? 1U << 1 : 0;
            flags |= (!hasReplacement && tile.rawTMEM != 0) ? 1U << 3 : 0;
            flags |= hasMipmaps ? 1U << 4 : 0;
            flags |= shiftHalf ? 1U << 5 : 0;
            g.flags = flags;
        }
    }
}

// Forgets what was written to the slots, so the next scan sees a mismatch for each slot with a
// nonzero version. The replacement switch is stored here too, so that one change of it causes one
// reset and not a reset on every call.
void FramebufferRenderer::resetAppliedState() {
    appliedVersions.clear();
    appliedMapVersion = 0;
    appliedReplacements = replacementsEnabled;
}

// Creates the dummy on first use and records its one layout transition on the worker's command
// list. That list must therefore be open for recording, and the call must come before the draws
// that can read the dummy.
void FramebufferRenderer::ensureTileDummy(RenderWorker* worker) {
    if (tileDummy == nullptr) {
        tileDummy = worker->device->createTexture(trelm::texture2DDesc(1, 1, trelm::R8G8B8A8_UNORM));
        tileDummy->setName("Framebuffer Renderer Tile Dummy");
    }
    if (!tileDummyTransitioned) {
        const trelm::RenderTextureBarrier barrier = {tileDummy.get(), trelm::RenderTextureLayout::SHADER_READ};
        worker->commandList->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        tileDummyTransitioned = true;
    }
}

// Binds the workload's buffers and, with descriptor indexing, brings the texture array up to date.
// The array is written in a fixed order: changed map slots, then dummies over old copies, then
// this workload's copies. It needs the state left by copyTextureMap and prepareTiles, slotCount
// above all.
void FramebufferRenderer::updateRasterDescriptorSets(RenderWorker* worker, const Workload& workload) {
    if (!noDescriptorIndexing) {
        ensureTileDummy(worker);
        // The sum is done in 64 bits so that adding one cannot wrap. A new array has lost all
        // earlier writes, hence the reset of the applied state; the list of old copy slots can be
        // dropped because every element is about to get the dummy.
        if (textureArraySet == nullptr || uint64_t(textureArraySet->capacity) < uint64_t(slotCount) + 1) {
            textureArraySet = std::make_unique<TextureCacheDescriptorSet::textureArray>(
                TextureCacheDescriptorSet::textureArray::capacityFor(slotCount), worker->device);
            resetAppliedState();
            copySlotsPastMap.clear();
            // No element of a new array is left unwritten: a slot index that names no texture (a
            // hash the cache does not hold gives slot 0) reads the dummy.
            for (uint32_t element = 0; element < textureArraySet->capacity; element++) {
                textureArraySet->descriptorSet->setTexture(textureArraySet->gTextures + element, tileDummy.get(),
                                                           trelm::RenderTextureLayout::SHADER_READ);
            }
        } else if (appliedReplacements != replacementsEnabled) {
            resetAppliedState();
        }
    }

    const auto& buffers = workload.drawBuffers;
    trelm::RenderDescriptorSet& set = *rasterSet->descriptorSet;
    const auto structured = [&](uint32_t binding, const trelm::RenderBuffer* buffer, uint32_t stride) {
        const trelm::RenderBufferStructuredView view = {stride, 0};
        set.setBuffer(binding, buffer, 0, &view, nullptr);
    };
    set.setBuffer(rasterSet->FrParams, frameParamsBuffer.gpuBuffer.get(), sizeof(FrameParams));
    structured(rasterSet->instanceRenderIndices, renderIndicesBuffer.gpuBuffer.get(), sizeof(RenderIndices));
    structured(rasterSet->instanceRDPParams, buffers[drawBufferSlot(DrawArray::RDPParams)].gpuBuffer.get(),
               sizeof(RDPParams));
    structured(rasterSet->RDPTiles, buffers[drawBufferSlot(DrawArray::RDPTiles)].gpuBuffer.get(), sizeof(RDPTile));
    structured(rasterSet->GPUTiles, buffers[drawBufferSlot(DrawArray::GPUTiles)].gpuBuffer.get(), sizeof(GPUTile));
    structured(rasterSet->DynamicRenderParams, buffers[drawBufferSlot(DrawArray::RenderParams)].gpuBuffer.get(),
               sizeof(RenderParams));
    if (noDescriptorIndexing) {
        return;
    }

    trelm::RenderDescriptorSet& array = *textureArraySet->descriptorSet;
    // Slots added since the last call start at version 0. The size follows slotCount, which also
    // counts copies placed past the map, so the scan below is bounded by both lists.
    appliedVersions.resize(slotCount, 0);
    if (mapVersion != appliedMapVersion) {
        for (size_t i = 0; i < versions.size() && i < appliedVersions.size(); i++) {
            if (versions[i] == appliedVersions[i]) {
                continue;
            }
            // Recorded before the empty test, so a slot that lost its texture is set to the dummy
            // once and not on every later scan.
            appliedVersions[i] = versions[i];
            const uint32_t element = textureArraySet->gTextures + uint32_t(i);
            const Texture* texture = i < textures.size() ? textures[i] : nullptr;
            if (texture == nullptr) {
                array.setTexture(element, tileDummy.get(), trelm::RenderTextureLayout::SHADER_READ);
                continue;
            }
            const Texture* replacement = i < replacements.size() ? replacements[i] : nullptr;
            const trelm::RenderTexture* bound = nullptr;
            if (replacementsEnabled && replacement != nullptr) {
                bound = replacement->texture.get();
            } else {
                // With the bindless array a texture that has not been decoded is read through its
                // own TMEM texture; the path without descriptor indexing reads those bytes from
                // the pool buffer instead.
                bound = texture->texture != nullptr ? texture->texture.get() : texture->tmem.get();
            }
            array.setTexture(element, bound, trelm::RenderTextureLayout::SHADER_READ);
        }
        appliedMapVersion = mapVersion;
    }
    // Copies of the last workload in slots past the map's: nothing names those slots any more.
    for (uint32_t slot : copySlotsPastMap) {
        // If the map has since grown over the slot, the scan above looks after it, and a dummy
        // written here would replace the map's texture.
        if (slot >= versions.size() && slot < textureArraySet->capacity) {
            array.setTexture(textureArraySet->gTextures + slot, tileDummy.get(),
                             trelm::RenderTextureLayout::SHADER_READ);
        }
    }
    copySlotsPastMap.clear();
    // Copies are written last, so a slot used by a copy in both the last workload and this one
    // ends with the new copy and not the dummy.
    for (const ExtraBinding& binding : extraBindings) {
        array.setTexture(textureArraySet->gTextures + binding.slot, binding.texture,
                         trelm::RenderTextureLayout::SHADER_READ, binding.view);
        if (binding.slot < appliedVersions.size()) {
            appliedVersions[binding.slot] = 0;
        }
        // Slots past the map have no version that could trigger a rewrite, so they are remembered
        // here and given the dummy on the next call.
        if (binding.slot >= versions.size()) {
            copySlotsPastMap.push_back(binding.slot);
        }
    }
    // The next workload scans the slots even when the map is unchanged, so a copy's slot goes back
    // to what the map holds there before the copy's texture can be released.
    if (!extraBindings.empty()) {
        // Any value other than mapVersion forces the scan: with the map at 12 this stores 11, and
        // a next call that still sees 12 compares the versions again.
        appliedMapVersion = mapVersion - 1;
    }
}

// The set is made once, but its buffers are bound on every call because they belong to the
// workload passed in. The source index range covers just the indices in use, so 300 indices bind
// 1200 bytes, while the output is bound at its full capacity.
void FramebufferRenderer::updateVertexTestZDescriptorSet(RenderWorker* worker, const Workload& workload) {
    if (vertexTestSet == nullptr) {
        vertexTestSet = std::make_unique<RasterBufferDescriptorSet>(worker->device);
    }
    trelm::RenderDescriptorSet& set = *vertexTestSet->descriptorSet;
    const trelm::RenderBufferStructuredView view16 = {16, 0};
    const trelm::RenderBufferStructuredView view4 = {4, 0};
    set.setBuffer(vertexTestSet->screenPos, workload.outputBuffers[0].buffer.get(), 0, &view16, nullptr);
    set.setBuffer(vertexTestSet->srcFaceIndices,
                  workload.drawBuffers[drawBufferSlot(DrawArray::FaceIndices)].gpuBuffer.get(),
                  workload.srcFaceIndices.size() * sizeof(uint32_t), &view4, nullptr);
    const OutputBuffer& tested = workload.outputBuffers[6];
    set.setBuffer(vertexTestSet->dstFaceIndices, tested.buffer.get(), tested.capacity, &view4, nullptr);
}

// Gives each changed slot a record and a stamp for updateTileTextureSets, and queues the TMEM
// bytes of slots without a decoded texture. Slot d owns the bytes from d * TMEMSlotBytes. It uses
// the same applied versions as the texture array path, so whichever of the two runs first consumes
// the changes.
void FramebufferRenderer::uploadTMEMPool(std::vector<BufferUploader::Upload>& uploadList) {
    if (appliedReplacements != replacementsEnabled) {
        resetAppliedState();
    }
    const uint32_t n = uint32_t(versions.size());
    appliedVersions.resize(n, 0);
    slotRecords.resize(n);
    // At least one slot is staged even for an empty map, so the first upload below has data to
    // read and the pool buffer can be created.
    const size_t stagingBytes = size_t(std::max(n, 1u)) * TMEMSlotBytes;
    if (tmemStaging.size() < stagingBytes) {
        tmemStaging.resize(stagingBytes, 0);
    }
    dirtyRanges.clear();
    if (mapVersion != appliedMapVersion) {
        for (uint32_t d = 0; d < n; d++) {
            if (versions[d] == appliedVersions[d]) {
                continue;
            }
            appliedVersions[d] = versions[d];
            SlotRecord& slot = slotRecords[d];
            // Starting from a default record drops the old texture pointer, so a slot that is now
            // empty or raw does not keep naming it.
            slot = SlotRecord();
            const Texture* texture = d < textures.size() ? textures[d] : nullptr;
            if (texture == nullptr) {
                continue;
            }
            const Texture* replacement = d < replacements.size() ? replacements[d] : nullptr;
            if (replacementsEnabled && replacement != nullptr) {
                slot.texture = replacement->texture.get();
            } else if (texture->texture != nullptr) {
                slot.texture = texture->texture.get();
            } else {
                uint8_t* staged = tmemStaging.data() + size_t(d) * TMEMSlotBytes;
                const size_t copied = std::min<size_t>(TMEMSlotBytes, texture->bytesTMEM.size());
                if (copied > 0) {
                    std::memcpy(staged, texture->bytesTMEM.data(), copied);
                }
                // Clears the rest of the slot, so a shorter load does not leave the tail of the
                // slot's former bytes behind.
                std::memset(staged + copied, 0, TMEMSlotBytes - copied);
                // Nearby slots are merged to keep the uploads few. After the range {3, 4}, slot 20
                // extends it to {3, 21}, while slot 21 would start a new range. The slots between
                // are sent again from staging, which still holds their last bytes.
                if (dirtyRanges.empty() || d > dirtyRanges.back().end + 16) {
                    dirtyRanges.push_back({d, d + 1});
                } else {
                    dirtyRanges.back().end = d + 1;
                }
            }
            // A new stamp for each change makes the key words built from this slot differ from the
            // old ones, which forces the sets that use it to be rewritten.
            slot.stamp = ++stampCounter;
        }
        appliedMapVersion = mapVersion;
    }
    const uint32_t end = dirtyRanges.empty() ? 1 : dirtyRanges.back().end;
    BufferUploader::Upload upload;
    // The upload holds a raw pointer into the staging vector, so the vector must not be resized
    // before the queued uploads have been submitted.
    upload.data = tmemStaging.data();
    upload.stride = TMEMSlotBytes;
    upload.bufferFlags = trelm::RenderBufferFlag::STORAGE;
    upload.target = &tmemPoolBuffer;
    // A buffer that is large enough receives just the dirty ranges, possibly none. Otherwise
    // everything from slot 0 to the last dirty slot is sent: slots uploaded earlier fitted in the
    // smaller buffer, so they lie below that end and are covered too.
    if (tmemPoolBuffer.gpuBuffer != nullptr && tmemPoolBuffer.capacity >= uint64_t(end) * TMEMSlotBytes) {
        for (const SlotRange& range : dirtyRanges) {
            upload.begin = range.first;
            upload.end = range.end;
            uploadList.push_back(upload);
        }
    } else {
        upload.begin = 0;
        upload.end = end;
        uploadList.push_back(upload);
    }
}

// Gives each drawing instruction the index of a set with its eight textures and samplers. It reads
// the records made by uploadTMEMPool and the pool's GPU buffer, so it has to follow the submission
// of that upload.
void FramebufferRenderer::updateTileTextureSets(RenderWorker* worker, const std::vector<GPUTile>& gpuTiles,
                                                const std::vector<RDPTile>& rdpTiles) {
    ensureTileDummy(worker);
    if (tmemPoolSet == nullptr) {
        tmemPoolSet = std::make_unique<TextureCacheDescriptorSet::byteAddressBuffer>(worker->device);
    }
    if (tmemPoolBuffer.gpuBuffer.get() != tmemPoolSetBuffer) {
        tmemPoolSet->descriptorSet->setBuffer(tmemPoolSet->gTMEMPool, tmemPoolBuffer.gpuBuffer.get(),
                                              tmemPoolBuffer.capacity);
        tmemPoolSetBuffer = tmemPoolBuffer.gpuBuffer.get();
    }

    extraBindingMap.clear();
    for (const ExtraBinding& binding : extraBindings) {
        // Copies get a new stamp on every call, so a set filled for an earlier workload never
        // passes as a match, even if the slot number is the same.
        extraBindingMap[binding.slot] = {binding.texture, binding.view, ++stampCounter};
    }
    tileKeyMap.clear();
    instructionSetIndices.assign(instructions.size(), 0);

    uint32_t used = 0;
    const size_t drawCount = std::min(renderIndices.size(), instructions.size());
    for (size_t i = 0; i < drawCount; i++) {
        const RenderInstruction& instruction = instructions[i];
        if (instruction.kind != RenderInstructionKind::Triangles &&
            instruction.kind != RenderInstructionKind::ScreenTriangles &&
            instruction.kind != RenderInstructionKind::Rectangle) {
            continue;
        }
        const RenderIndices& indices = renderIndices[i];
        const uint32_t flags = instruction.description.flags;
        ExtraEntry entries[8];
        TileTextureKey key;
        uint32_t samplers[8];
        for (uint32_t j = 0; j < 8; j++) {
            // Tiles the draw does not sample keep the dummy and stamp 0, so what lies in those
            // tiles cannot make two otherwise equal draws differ.
            entries[j] = {tileDummy.get(), nullptr, 0};
            const uint64_t t = uint64_t(indices.rdpTileIndex) + j;
            const bool sampled = j < indices.rdpTileCount;
            if (sampled && t < gpuTiles.size()) {
                const uint32_t u = gpuTiles[t].textureIndex;
                const auto extra = extraBindingMap.find(u);
                if (extra != extraBindingMap.end()) {
                    // Raw TMEM slots have no texture in their record and fall through to the dummy
                    // with stamp 0. Draws that differ only in which raw slot they read can thus
                    // share a set.
                    entries[j] = extra->second;
                } else if (u < slotCount && u < textures.size() && textures[u] != nullptr && u < slotRecords.size() &&
                           slotRecords[u].texture != nullptr) {
                    entries[j] = {slotRecords[u].texture, nullptr, slotRecords[u].stamp};
                }
            }
            uint32_t sampler;
            if ((flags & RenderFlags::DynamicTiles) == 0) {
                // Without dynamic tiles the flags hold two samplers: tile 0 has its own, and tiles
                // 1 to 7 all take the second.
                sampler = j == 0 ? (flags >> RenderFlags::Tile0SamplerShift) & 15
                                 : (flags >> RenderFlags::Tile1SamplerShift) & 15;
            } else {
                sampler = (sampled && t < rdpTiles.size()) ? rdpTiles[t].nativeSampler & 15 : 0;
            }
            samplers[j] = sampler >= SamplerTableSize ? 0 : sampler;
            // The sampler fills the low four bits and the stamp sits above them: sampler 3 with
            // stamp 5 gives 3 + 80 = 83.
            key[j] = uint64_t(samplers[j]) | (entries[j].stamp << 4);
        }
        const auto found = tileKeyMap.find(key);
        if (found != tileKeyMap.end()) {
            instructionSetIndices[i] = found->second;
            continue;
        }
        const uint32_t c = used;
        if (c == tileSets.size()) {
            tileSets.push_back(std::make_unique<TextureCacheDescriptorSet::textureAndSamplers>(worker->device));
            TileTextureKey none;
            // Filling the new key with the largest value makes the comparison below fail for each
            // word, so all eight bindings of a new set get written.
            none.fill(UINT64_MAX);
            tileSetKeys.push_back(none);
        }
        TextureCacheDescriptorSet::textureAndSamplers& set = *tileSets[c];
        for (uint32_t j = 0; j < 8; j++) {
            // The stored keys outlive the call, so a set reused at the same position keeps the
            // bindings whose texture state and sampler are unchanged.
            if (tileSetKeys[c][j] == key[j]) {
                continue;
            }
            set.descriptorSet->setTexture(set.gTileTexture[j], entries[j].texture,
                                          trelm::RenderTextureLayout::SHADER_READ, entries[j].view);
            set.descriptorSet->setSampler(set.gTileSampler[j], samplerTable[samplers[j]]);
            tileSetKeys[c][j] = key[j];
        }
        tileKeyMap.emplace(key, c);
        used = c + 1;
        instructionSetIndices[i] = c;
    }
}

} // namespace Vexil
