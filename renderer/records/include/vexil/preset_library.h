#pragma once
// Presets: rules that give matching draw calls a material (draw-call presets), the materials, the
// light presets whose lights a frame or a material adds to the scene, and scene values. The
// display-list state owns one library, empty when made; the inspector fills it. At every full sync
// each recorded draw call's key is matched against the rules.
//
// Every preset reads and writes itself as a JSON object (preset_json.cpp, with the reading rules
// of preset_json.h): a reader takes a fixed fallback for each absent key, a writer writes every
// key, and a value of the wrong JSON type raises nlohmann's type error out of readJSON with the
// preset partly read.
//
// Gfx Thread only (the inspector edits it on the same thread between frames).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vexil/scene_records.h"

namespace Vexil {

struct DrawCall;
struct TextureTile;

// What every preset kind shares: whether it takes part.
struct PresetBase {
    bool enabled = true;

    PresetBase() = default;
    PresetBase(const PresetBase&) = default;
    PresetBase(PresetBase&&) = default;
    PresetBase& operator=(const PresetBase&) = default;
    PresetBase& operator=(PresetBase&&) = default;
    virtual ~PresetBase() = default;

    // "enabled" (false when absent). Every derived reader calls this first. True.
    virtual bool readJSON(const nlohmann::json& in);
    // Sets "enabled" (a null value becomes an object first). True.
    virtual bool writeJSON(nlohmann::json& out) const;
};

// What a rule compares of a draw call; hashed as its 88 bytes lie: the eight hashes, the five
// words, then four bytes that are always zero.
struct DrawCallKey {
    uint64_t tmemHashes[8] = {}; // slot i: tile i's TMEM hash, 0 none
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint32_t zero = 0;

    // Every non-zero hash of this key is among the other key's hashes before its first zero slot.
    bool hashesFoundIn(const DrawCallKey& other) const;
    // Sets "tmemHashes" (all eight) and the five words in `out`.
    void toJSON(nlohmann::json& out) const;
    // Every field from `in` or its fallback 0; "textureHashes" makes every hash all ones, "combine"
    // (64 bits) stands for both combiner words.
    void fromJSON(const nlohmann::json& in);
};
static_assert(sizeof(DrawCallKey) == 88);
static_assert(offsetof(DrawCallKey, combineL) == 64 && offsetof(DrawCallKey, geometryMode) == 80);
static_assert(std::has_unique_object_representations_v<DrawCallKey>, "the key is hashed as its bytes lie");

// Which parts of the key a rule compares: attribute bits 7 combiner, 8 texture hashes, 9 other
// mode (under the two masks), 11 geometry mode (under its mask); the other bits do nothing.
struct DrawCallMask {
    static constexpr uint64_t Combine = 1u << 7;
    static constexpr uint64_t Texture = 1u << 8;
    static constexpr uint64_t OtherMode = 1u << 9;
    static constexpr uint64_t GeometryMode = 1u << 11;

    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint64_t attribute = 0;

    void toJSON(nlohmann::json& out) const;
    void fromJSON(const nlohmann::json& in);
};

struct PresetDrawCall : PresetBase {
    DrawCallKey key;
    DrawCallMask mask; // all zero: matches every draw call
    std::string materialPresetName;

    // The key of a recorded draw call: its shader description's first four words, its geometry
    // mode and the hashes of its first eight tiles that do not sample a framebuffer.
    static DrawCallKey makeKey(const DrawCall& drawCall, const std::vector<TextureTile>& tiles);
    // Whether the key passes every test the mask turns on; `enabled` is not looked at.
    bool matches(const DrawCallKey& key) const;

    // "key", "mask" and "materialPresetName"; the older "filter" (a key, compared whole, with its
    // attribute bits in "enabledAttributes") stands for the first two.
    bool readJSON(const nlohmann::json& in) override;
    bool writeJSON(nlohmann::json& out) const override;
};

struct PresetMaterial : PresetBase {
    MaterialDescription description; // its enabledAttributes say which values a draw call takes
    std::string lightPresetName;     // lights added for every draw call that gets the material
    // Above 0: the added lights' colours tinted by, and their radii attenuated by, the draw call's
    // primitive or environment colour.
    float lightPrimColorTint = 0.0f;
    float lightPrimAlphaAttenuation = 0.0f;
    float lightEnvColorTint = 0.0f;
    float lightEnvAlphaAttenuation = 0.0f;
    float lightScale = 1.0f; // the added lights' distance from the draw call and radius
    bool interpolationEnabled = true;

    // False, with only `enabled` read, for an object without "description".
    bool readJSON(const nlohmann::json& in) override;
    bool writeJSON(nlohmann::json& out) const override;
};

struct PresetLights : PresetBase {
    struct Light {
        LightDescription description;
        bool enabled = true;
    };
    std::map<std::string, Light> lights; // by name; names are not empty

    // False, lights untouched, for an object without "lights". The entries of "lights" (an array,
    // or an object's member values in key order) are stored by their "name", replacing a light of
    // the same name; an entry with an empty name is skipped unread.
    bool readJSON(const nlohmann::json& in) override;
    // Appends one entry per light, in name order, to the array "lights"; no lights, no "lights".
    bool writeJSON(nlohmann::json& out) const override;
};

// The values the renderer keeps for a scene; a default-constructed one holds the defaults every
// batch starts from. The names are the JSON keys. An absent key reads as 0 (false for
// "enabled"), except "estimateAmbientLight" (true) and "ambientLightIntensity" (0.03).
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

    bool readJSON(const nlohmann::json& in) override;
    bool writeJSON(nlohmann::json& out) const override;
};

// The presets by name (ordered byte by byte) and the match cache. Results are kept by the key's
// XXH3 hash and rules are tested once per hash, so every edit of the rules or the materials goes
// through the calls below, which empty the cache; light presets are looked up when a match is
// applied and scene presets take part in no match.
class PresetLibrary {
public:
    using DrawCallPresets = std::map<std::string, PresetDrawCall>;
    using MaterialPresets = std::map<std::string, PresetMaterial>;
    using LightPresets = std::map<std::string, PresetLights>;
    using ScenePresets = std::map<std::string, PresetScene>;

    const DrawCallPresets& presets() const { return presets_; }
    const MaterialPresets& materialPresets() const { return materialPresets_; }
    const LightPresets& lightPresets() const { return lightPresets_; }
    const ScenePresets& scenePresets() const { return scenePresets_; }

    // Adds the preset under its name or replaces the one there; remove* tell whether there was one.
    void setPreset(const std::string& name, const PresetDrawCall& preset);
    bool removePreset(const std::string& name);
    void setMaterialPreset(const std::string& name, const PresetMaterial& preset);
    bool removeMaterialPreset(const std::string& name);
    void setLightPreset(const std::string& name, const PresetLights& preset);
    bool removeLightPreset(const std::string& name);
    void setScenePreset(const std::string& name, const PresetScene& preset);
    bool removeScenePreset(const std::string& name);

    // The indices (for material()) of the materials of every enabled rule that matches the key, in
    // rule-name order; a rule whose material does not exist gives nothing. Valid until the next
    // call or edit.
    const std::vector<uint32_t>& matchDrawCall(const DrawCallKey& key);
    // A copy of the material preset as it was when a match first used it.
    const PresetMaterial& material(uint32_t index) const { return materials[index]; }
    // The name that copy was used under.
    const std::string& materialName(uint32_t index) const { return materialNames[index]; }
    // Forgets every match and material copy.
    void clearCache();

private:
    DrawCallPresets presets_;
    MaterialPresets materialPresets_;
    LightPresets lightPresets_;
    ScenePresets scenePresets_;
    std::vector<PresetMaterial> materials;                     // copies the matches refer to
    std::vector<std::string> materialNames;                    // their names
    std::unordered_map<std::string, uint32_t> materialIndices; // material name -> index in materials
    std::unordered_map<uint64_t, std::vector<uint32_t>> keyMaterials;
};

} // namespace Vexil
