// The slots of the texture cache and the replacement images of the loaded packs.

#include "vexil/texture_map.h"

#define XXH_STATIC_LINKING_ONLY // XXH3_state_t is kept on the stack
#include <xxhash.h>

#include <algorithm>

namespace Vexil {

// --- ReplacementMap ---

uint64_t ReplacementMap::keyOf(uint32_t packIndex, const std::string& relativePath) {
    // The index goes in as exactly four bytes ahead of the path, so the same path in two packs
    // gets two keys, and the split between index and path stays unambiguous on any host.
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    const uint8_t index[4] = {uint8_t(packIndex), uint8_t(packIndex >> 8), uint8_t(packIndex >> 16),
                              uint8_t(packIndex >> 24)};
    XXH3_64bits_update(&state, index, sizeof(index));
    XXH3_64bits_update(&state, relativePath.data(), relativePath.size());
    return XXH3_64bits_digest(&state);
}

// Takes ownership and returns a plain pointer, which stays good until evictCached or reset moves
// the image to released. Callers must go on with the returned pointer, since for a known key it is
// not the texture they passed in.
Texture* ReplacementMap::addLoadedTexture(std::unique_ptr<Texture> texture, uint32_t packIndex,
                                          const std::string& relativePath, bool counted,
                                          std::vector<std::unique_ptr<Texture>>& released) {
    const uint64_t key = keyOf(packIndex, relativePath);
    auto found = loadedTextures.find(key);
    if (found != loadedTextures.end()) {
        // Slots may show the image already held; the newcomer is the same file.
        released.push_back(std::move(texture));
        return found->second.texture.get();
    }
    LoadedReplacement& entry = loadedTextures[key];
    entry.packIndex = packIndex;
    entry.relativePath = relativePath;
    entry.texture = std::move(texture);
    // end() marks an image that is not in the idle list. An uncounted one stays that way: it has
    // no textureEntries record, so reference calls ignore it and evictCached doesn't reach it.
    entry.idleIterator = idleTextures.end();
    Texture* entered = entry.texture.get();
    if (counted) {
        // A counted image starts idle, so it can be evicted until a slot takes a reference. The
        // front of the list is evicted last.
        idleTextures.push_front(entered);
        entry.idleIterator = idleTextures.begin();
        textureEntries[entered] = key;
        cachedBytes += entered->memorySize;
    }
    return entered;
}

// Returns null when the image isn't loaded. A lookup doesn't change the idle order.
Texture* ReplacementMap::getFromRelativePath(uint32_t packIndex, const std::string& relativePath) const {
    auto found = loadedTextures.find(keyOf(packIndex, relativePath));
    return found != loadedTextures.end() ? found->second.texture.get() : nullptr;
}

bool ReplacementMap::isCounted(const Texture* texture) const { return textureEntries.count(texture) != 0; }

// A counted image is in the idle list exactly while it has no references. The first one takes it
// out and adds its size to usedBytes; further ones just raise the count, so an image shown by
// three slots is added once.
void ReplacementMap::incrementReference(Texture* texture) {
    auto entry = textureEntries.find(texture);
    if (entry == textureEntries.end()) {
        return;
    }
    LoadedReplacement& loaded = loadedTextures.at(entry->second);
    if (loaded.references == 0) {
        idleTextures.erase(loaded.idleIterator);
        loaded.idleIterator = idleTextures.end();
        usedBytes += texture->memorySize;
    }
    loaded.references++;
}

void ReplacementMap::decrementReference(Texture* texture) {
    auto entry = textureEntries.find(texture);
    if (entry == textureEntries.end()) {
        return;
    }
    LoadedReplacement& loaded = loadedTextures.at(entry->second);
    // Without this, a surplus call would wrap the count or list the image as idle twice.
    if (loaded.references == 0) {
        return;
    }
    loaded.references--;
    if (loaded.references == 0) {
        // The image stays loaded, and so stays in cachedBytes, in case it is shown again soon. At
        // the front it is the last in line for eviction.
        idleTextures.push_front(texture);
        loaded.idleIterator = idleTextures.begin();
        usedBytes -= texture->memorySize;
    }
}

// Removes the longest idle images until the total fits. With a limit of 100, 150 cached and idle
// sizes of 30 and 40 from the back, both go and 80 remain. Images in use are left alone, so the
// total can stay above the limit.
void ReplacementMap::evictCached(std::vector<std::unique_ptr<Texture>>& released) {
    while (cachedBytes > cachedBytesLimit && !idleTextures.empty()) {
        Texture* texture = idleTextures.back();
        idleTextures.pop_back();
        // Copied, because the textureEntries record that holds it is erased below.
        const uint64_t key = textureEntries.at(texture);
        auto loaded = loadedTextures.find(key);
        if (loaded->second.packIndex < streamedPaths.size()) {
            // The path must stop counting as streamed once its image is gone. This has to come
            // before the entry is erased, as relativePath lives in it.
            streamedPaths[loaded->second.packIndex].erase(loaded->second.relativePath);
        }
        cachedBytes -= texture->memorySize;
        released.push_back(std::move(loaded->second.texture));
        textureEntries.erase(texture);
        loadedTextures.erase(loaded);
    }
}

// Hands the images to the caller instead of destroying them. A slot still showing one has a plain
// pointer to it, which is good just as long as the caller keeps released alive.
void ReplacementMap::reset(std::vector<std::unique_ptr<Texture>>& released) {
    for (auto& [key, loaded] : loadedTextures) {
        released.push_back(std::move(loaded.texture));
    }
    for (auto& [path, lowMip] : lowMipTextures) {
        released.push_back(std::move(lowMip.texture));
    }
    loadedTextures.clear();
    textureEntries.clear();
    idleTextures.clear();
    lowMipTextures.clear();
    directories.clear();
    hashVersions.clear();
    pendingStreams.clear();
    singleDirectory = false;
    databaseUnread = false;
    usedBytes = 0;
    cachedBytes = 0;
}

// --- TextureMap ---

TextureMap::~TextureMap() {
    // The slots own these textures through plain pointers; freed slots hold null, which delete
    // accepts. Replacements belong to replacementMap and are not deleted here.
    for (Texture* texture : textures) {
        delete texture;
    }
}

// Reuses the slot freed last, or grows every per-slot array by one. A new per-slot array must be
// extended here too, or its indices fall out of step.
uint32_t TextureMap::takeSlot() {
    if (!freeSlots.empty()) {
        const uint32_t slot = freeSlots.back();
        freeSlots.pop_back();
        return slot;
    }
    // Read before the arrays grow, so that the old count is the index of the new slot.
    const uint32_t slot = slotCount();
    textures.push_back(nullptr);
    textureDimensions.push_back({0.0f, 0.0f, 0.0f});
    replacements.push_back(nullptr);
    replacementDimensions.push_back({0.0f, 0.0f, 0.0f});
    replacementShiftHalf.push_back(false);
    replacementReferenced.push_back(false);
    textureScales.push_back({1.0f, 1.0f});
    hashes.push_back(0);
    versions.push_back(0);
    creationTimes.push_back(0);
    accessIterators.push_back(accessList.end());
    return slot;
}

// Gives back the reference if one was taken and returns the slot to its own texture. The version
// is not raised here; the callers do that.
void TextureMap::dropReplacement(uint32_t slot) {
    if (replacements[slot] != nullptr && replacementReferenced[slot]) {
        replacementMap.decrementReference(replacements[slot]);
    }
    replacements[slot] = nullptr;
    replacementShiftHalf[slot] = false;
    replacementReferenced[slot] = false;
    textureScales[slot] = {1.0f, 1.0f};
}

// A known hash keeps its slot, so indices already handed out still lead to it. Its old texture
// moves to evictedTextures instead of being deleted at once, and its replacement is dropped, so
// replace has to be called again.
void TextureMap::add(uint64_t hash, uint64_t creationTime, std::unique_ptr<Texture> texture) {
    uint32_t slot;
    auto existing = hashMap.find(hash);
    if (existing != hashMap.end()) {
        slot = existing->second;
        evictedTextures.emplace_back(textures[slot]);
        textures[slot] = nullptr;
        accessList.erase(accessIterators[slot]);
        accessIterators[slot] = accessList.end();
    } else {
        slot = takeSlot();
        hashMap[hash] = slot;
    }
    dropReplacement(slot);
    // The size must be read before release() below empties the pointer.
    textureDimensions[slot] = {float(texture->width), float(texture->height), 1.0f};
    textures[slot] = texture.release();
    hashes[slot] = hash;
    creationTimes[slot] = creationTime;
    versions[slot]++;
    changeCounter++;
    accessList.push_front({slot, creationTime});
    accessIterators[slot] = accessList.begin();
}

void TextureMap::replace(uint64_t hash, Texture* replacement, bool shiftHalf, bool referenced) {
    auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        return;
    }
    const uint32_t slot = found->second;
    // The same image again updates just the shift. Taking another reference here would leave one
    // over, since dropReplacement gives back one per slot.
    if (replacements[slot] == replacement) {
        replacementShiftHalf[slot] = shiftHalf;
        return;
    }
    dropReplacement(slot);
    replacements[slot] = replacement;
    replacementShiftHalf[slot] = shiftHalf;
    replacementReferenced[slot] = referenced;
    // A texture registered without pixels may have no size; its replacement then keeps its own.
    const Texture* texture = textures[slot];
    // Replacement size over original size: 256 texels standing in for 64 give 4.0.
    textureScales[slot] = {float(replacement->width) / float(std::max(texture->width, 1u)),
                           float(replacement->height) / float(std::max(texture->height, 1u))};
    replacementDimensions[slot] = {float(replacement->width), float(replacement->height), float(replacement->mipmaps)};
    versions[slot]++;
    changeCounter++;
    if (referenced) {
        replacementMap.incrementReference(replacement);
    }
}

// Looks up a hash and marks its slot as used. On a miss it returns false with index 0 and leaves
// dimensions and hasReplacement unwritten, so callers must check the result first.
bool TextureMap::use(uint64_t hash, uint64_t time, bool replacementsShown, uint32_t& textureIndex,
                     float (&textureScale)[2], float (&dimensions)[3], bool& hasReplacement, bool& hasMipmaps,
                     bool& shiftHalf) {
    textureScale[0] = 1.0f;
    textureScale[1] = 1.0f;
    hasMipmaps = false;
    shiftHalf = false;
    auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        textureIndex = 0;
        return false;
    }
    const uint32_t slot = found->second;
    textureIndex = slot;
    const Texture* replacement = replacements[slot];
    if (replacementsShown && replacement != nullptr) {
        hasReplacement = true;
        textureScale[0] = textureScales[slot][0];
        textureScale[1] = textureScales[slot][1];
        std::copy(replacementDimensions[slot].begin(), replacementDimensions[slot].end(), dimensions);
        hasMipmaps = replacement->mipmaps >= 2;
        shiftHalf = replacementShiftHalf[slot];
    } else {
        hasReplacement = false;
        std::copy(textureDimensions[slot].begin(), textureDimensions[slot].end(), dimensions);
    }
    AccessIterator entry = accessIterators[slot];
    // The last use must not move backwards: time 40 on an entry last used at 50 keeps 50. It also
    // keeps lastUse from falling below the creation time, which evict subtracts from it.
    const uint64_t lastUse = std::max(time, entry->lastUse);
    accessList.erase(entry);
    accessList.push_front({slot, lastUse});
    accessIterators[slot] = accessList.begin();
    return true;
}

// Walks from the least recently used entry to the front. now must not be earlier than a recorded
// last use, because the unsigned difference would wrap and count as a very long idle time.
bool TextureMap::evict(uint64_t now, std::vector<uint64_t>& evictedHashes) {
    evictedHashes.clear();
    auto entry = accessList.end();
    while (entry != accessList.begin()) {
        --entry;
        const uint32_t slot = entry->slot;
        const uint64_t lastUse = entry->lastUse;
        // The longer a texture was in use, the longer it may sit idle. Created at 100 and last
        // used at 1100, it goes after 1000 idle units; one used just once goes after 128, and none
        // waits beyond 2048.
        const uint64_t threshold = std::clamp<uint64_t>(lastUse - creationTimes[slot], 128, 2048);
        if (now - lastUse < threshold) {
            // An entry used right now ends the walk, since those nearer the front were touched
            // later. Other survivors are just passed over, because an entry further on may have a
            // shorter threshold.
            if (lastUse == now) {
                break;
            }
            continue;
        }
        // The hash is needed here and for hashMap before it is cleared below. The list lets the
        // caller forget these hashes elsewhere, as TextureManager::removeHashes does.
        evictedHashes.push_back(hashes[slot]);
        evictedTextures.emplace_back(textures[slot]);
        textures[slot] = nullptr;
        dropReplacement(slot);
        hashMap.erase(hashes[slot]);
        hashes[slot] = 0;
        creationTimes[slot] = 0;
        freeSlots.push_back(slot);
        accessIterators[slot] = accessList.end();
        // Whoever bound the slot's texture must see that it is gone before it is deleted.
        versions[slot]++;
        changeCounter++;
        // erase returns the neighbour towards the back, so the decrement at the top of the loop
        // lands on the next entry towards the front.
        entry = accessList.erase(entry);
    }
    return !evictedHashes.empty();
}

} // namespace Vexil
