/*
 * Matches draw calls against the stored presets and hands back the indices of the materials to
 * apply. makeKey condenses a draw call and its tiles into a DrawCallKey; matchDrawCall hashes that
 * key, answers from the cache if it can, and otherwise tests the presets and stores the answer.
 * The indices are positions in materials and materialNames, so these lists and the cache are
 * emptied together whenever a draw call or material preset is set or removed.
 */
#include "vexil/preset_library.h"

#include <xxhash.h>

#include "vexil/draw_call.h"
#include "vexil/rdp_records.h"

namespace Vexil {

// The test runs one way, so matches calls it in both directions: {A} is found in {A,B}, but not
// the reverse. With no nonzero hash there is nothing to look for and the result is true.
bool DrawCallKey::hashesFoundIn(const DrawCallKey& other) const {
    for (uint64_t hash : tmemHashes) {
        if (hash == 0) {
            continue;
        }
        bool found = false;
        for (uint64_t candidate : other.tmemHashes) {
            if (candidate == 0) {
                break;
            }
            if (candidate == hash) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

DrawCallKey PresetDrawCall::makeKey(const DrawCall& drawCall, const std::vector<TextureTile>& tiles) {
    DrawCallKey key;
    key.combineL = drawCall.shaderDescription.ccL;
    key.combineH = drawCall.shaderDescription.ccH;
    key.otherModeL = drawCall.shaderDescription.omL;
    key.otherModeH = drawCall.shaderDescription.omH;
    key.geometryMode = drawCall.geometryMode;
    for (uint32_t i = 0; i < drawCall.tileCount && i < 8; i++) {
        // The sum is made in 64 bits, so a start near the top of the 32-bit range fails the size
        // test below instead of wrapping round to tile 0.
        const uint64_t index = uint64_t(drawCall.tileIndex) + i;
        if (index >= tiles.size()) {
            break;
        }
        const TextureTile& tile = tiles[index];
        if (tile.hash != 0 && tile.fromFramebuffer == 0) {
            key.tmemHashes[i] = tile.hash;
        }
    }
    return key;
}

// Each attribute bit switches one test on, so a preset with none of these bits set matches every
// key.
bool PresetDrawCall::matches(const DrawCallKey& d) const {
    const DrawCallKey& p = key;
    if ((mask.attribute & DrawCallMask::Texture) != 0 && !(p.hashesFoundIn(d) && d.hashesFoundIn(p))) {
        return false;
    }
    // One equal combiner word is enough.
    if ((mask.attribute & DrawCallMask::Combine) != 0 && p.combineL != d.combineL && p.combineH != d.combineH) {
        return false;
    }
    // XOR leaves the bits that differ and the mask keeps those that count: 0x0C against 0x08 gives
    // 0x04, which a mask of 0x08 ignores and a mask of 0x04 rejects.
    if ((mask.attribute & DrawCallMask::OtherMode) != 0 && (((d.otherModeL ^ p.otherModeL) & mask.otherModeL) != 0 ||
                                                            ((d.otherModeH ^ p.otherModeH) & mask.otherModeH) != 0)) {
        return false;
    }
    if ((mask.attribute & DrawCallMask::GeometryMode) != 0 &&
        ((d.geometryMode ^ p.geometryMode) & mask.geometryMode) != 0) {
        return false;
    }
    return true;
}

const std::vector<uint32_t>& PresetLibrary::matchDrawCall(const DrawCallKey& key) {
    const uint64_t hash = XXH3_64bits(&key, sizeof(key));
    // The empty list goes in before the search, so a key that matches nothing is remembered too.
    // The returned reference is valid until the next clearCache.
    auto [found, inserted] = keyMaterials.try_emplace(hash);
    if (!inserted) {
        return found->second;
    }
    for (const auto& [name, rule] : presets_) {
        if (!rule.enabled || !rule.matches(key)) {
            continue;
        }
        const auto material = materialPresets_.find(rule.materialPresetName);
        if (material == materialPresets_.end()) {
            continue;
        }
        // The size is taken before the push, so it is the new material's position. Presets that
        // name the same material share one index, which can then appear more than once in a key's
        // list.
        auto [index, added] = materialIndices.try_emplace(rule.materialPresetName, uint32_t(materials.size()));
        if (added) {
            materials.push_back(material->second);
            materialNames.push_back(rule.materialPresetName);
        }
        found->second.push_back(index->second);
    }
    return found->second;
}

void PresetLibrary::setPreset(const std::string& name, const PresetDrawCall& preset) {
    presets_.insert_or_assign(name, preset);
    clearCache();
}

bool PresetLibrary::removePreset(const std::string& name) {
    const bool removed = presets_.erase(name) != 0;
    clearCache();
    return removed;
}

void PresetLibrary::setMaterialPreset(const std::string& name, const PresetMaterial& preset) {
    materialPresets_.insert_or_assign(name, preset);
    clearCache();
}

bool PresetLibrary::removeMaterialPreset(const std::string& name) {
    const bool removed = materialPresets_.erase(name) != 0;
    clearCache();
    return removed;
}

// matchDrawCall reads no light presets, so the cached lists stay valid here.
void PresetLibrary::setLightPreset(const std::string& name, const PresetLights& preset) {
    lightPresets_.insert_or_assign(name, preset);
}

bool PresetLibrary::removeLightPreset(const std::string& name) { return lightPresets_.erase(name) != 0; }

void PresetLibrary::setScenePreset(const std::string& name, const PresetScene& preset) {
    scenePresets_.insert_or_assign(name, preset);
}

bool PresetLibrary::removeScenePreset(const std::string& name) { return scenePresets_.erase(name) != 0; }

void PresetLibrary::clearCache() {
    keyMaterials.clear();
    materials.clear();
    materialNames.clear();
    materialIndices.clear();
}

} // namespace Vexil
