#pragma once
// Presets: rules that give matching draw calls a material (draw-call presets), the materials, and
// the light presets whose lights a frame or a material adds to the scene. The display-list state
// owns one library, empty when made; the inspector fills it. At every full sync each recorded draw
// call's key is matched against the rules.
//
// Gfx Thread only (the inspector edits it on the same thread between frames).

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexil/scene_records.h"

namespace Vexil {

struct DrawCall;
struct TextureTile;

// What a rule compares of a draw call; 88 bytes, hashed as they lie.
struct DrawCallKey {
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint32_t pad = 0;
    uint64_t tmemHashes[8] = {};

    // Every non-zero hash of this key is among the other key's hashes before its first zero slot.
    bool hashesFoundIn(const DrawCallKey& other) const;
};
static_assert(sizeof(DrawCallKey) == 88);

// Which parts of the key a rule compares: attribute bits 7 combiner, 8 texture hashes, 9 other
// mode (under the two masks), 11 geometry mode (under its mask).
struct DrawCallMask {
    uint32_t attribute = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
};

struct PresetDrawCall {
    bool enabled = true;
    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;

    // The key of a recorded draw call: its shader description's first four words, its geometry
    // mode and the hashes of its first eight tiles that do not sample a framebuffer.
    static DrawCallKey makeKey(const DrawCall& drawCall, const std::vector<TextureTile>& tiles);
    bool matches(const DrawCallKey& key) const;
};

struct PresetMaterial {
    MaterialDescription description; // its last word is enabledAttributes
    bool interpolationEnabled = true;
    std::string lightPresetName;
    float lightPrimColorTint = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f;
};

struct PresetLight {
    bool enabled = true;
    LightDescription description;
};

struct PresetLights {
    bool enabled = true;
    std::map<std::string, PresetLight> lights; // by name
};

struct PresetBase {
    bool enabled = true;
};

// The values the renderer keeps for a scene; a default-constructed one holds the defaults every
// batch starts from. The names are the preset file's keys.
struct PresetScene : PresetBase {
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    float ambientBaseColor[3] = {0.03f, 0.03f, 0.03f};
    float ambientNoGIColor[3] = {0.03f, 0.03f, 0.03f}; // without global illumination
    float eyeLightDiffuseColor[3] = {0.008f, 0.008f, 0.008f};
    float eyeLightSpecularColor[3] = {0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;
};

class PresetLibrary {
public:
    std::map<std::string, PresetDrawCall> presets;             // rules, by name
    std::map<std::string, PresetMaterial> materialPresets;     // by name
    std::map<std::string, PresetLights> lightPresets;          // by name
    std::vector<PresetMaterial> materials;                     // copies the matches refer to
    std::unordered_map<std::string, uint32_t> materialIndices; // material name -> index in materials

    // The indices into `materials` of every enabled rule that matches the key, in rule-name order.
    // Results are kept by the key's XXH3 hash: rules are tested once per hash until clearCache.
    const std::vector<uint32_t>& matchDrawCall(const DrawCallKey& key);
    // After an edit of the rules or materials.
    void clearCache();

private:
    std::unordered_map<uint64_t, std::vector<uint32_t>> keyMaterials;
};

} // namespace Vexil
