// The JSON forms of the presets (preset_library.h), read by the rules of preset_json.h.

#include <algorithm>

#include "vexil/preset_json.h"
#include "vexil/preset_library.h"

namespace Vexil {

namespace {
using json = nlohmann::json;
} // namespace

// Without the key the preset reads as disabled, and matchDrawCall passes over a draw call preset
// until it is enabled.
bool PresetBase::readJSON(const json& in) {
    enabled = readBoolKey(in, "enabled", false);
    return true;
}

bool PresetBase::writeJSON(json& out) const {
    out["enabled"] = enabled;
    return true;
}

// Every hash slot is written, zeros included, so each hash keeps its position when the array is
// read back.
void DrawCallKey::toJSON(json& out) const {
    json& hashes = out["tmemHashes"];
    hashes = json::array();
    for (uint64_t hash : tmemHashes) {
        hashes.push_back(hash);
    }
    out["combineL"] = combineL;
    out["combineH"] = combineH;
    out["otherModeL"] = otherModeL;
    out["otherModeH"] = otherModeH;
    out["geometryMode"] = geometryMode;
}

void DrawCallKey::fromJSON(const json& in) {
    *this = DrawCallKey();
    // The hashes under "textureHashes" are not read. All slots become all ones, which is nonzero,
    // so a Texture test still looks for that value instead of skipping the slots as empty. This
    // key wins if "tmemHashes" is present as well.
    if (findJSONKey(in, "textureHashes") != nullptr) {
        std::fill(std::begin(tmemHashes), std::end(tmemHashes), ~uint64_t(0));
    } else if (const json* hashes = findJSONKey(in, "tmemHashes")) {
        if (!hashes->is_array()) {
            raiseJSONTypeError(*hashes, "array");
        }
        // A shorter array leaves the remaining slots as the reset above set them, and entries past
        // the eighth are ignored.
        for (size_t i = 0; i < std::min<size_t>(8, hashes->size()); i++) {
            tmemHashes[i] = jsonToUint64((*hashes)[i]);
        }
    }
    // One 64-bit number may hold both combiner words, the low half being combineL:
    // 0x1122334455667788 gives combineL 0x55667788 and combineH 0x11223344. toJSON writes the two
    // separate keys instead.
    if (const json* combine = findJSONKey(in, "combine")) {
        const uint64_t words = jsonToUint64(*combine);
        combineL = uint32_t(words);
        combineH = uint32_t(words >> 32);
    } else {
        combineL = readUint32Key(in, "combineL", 0);
        combineH = readUint32Key(in, "combineH", 0);
    }
    otherModeL = readUint32Key(in, "otherModeL", 0);
    otherModeH = readUint32Key(in, "otherModeH", 0);
    geometryMode = readUint32Key(in, "geometryMode", 0);
}

void DrawCallMask::toJSON(json& out) const {
    out["otherModeL"] = otherModeL;
    out["otherModeH"] = otherModeH;
    out["geometryMode"] = geometryMode;
    out["attribute"] = attribute;
}

// A missing field reads as zero. For the three words that means no bit is compared, and for the
// attribute that no test is switched on, so an empty object gives a mask that lets every key
// through.
void DrawCallMask::fromJSON(const json& in) {
    otherModeL = readUint32Key(in, "otherModeL", 0);
    otherModeH = readUint32Key(in, "otherModeH", 0);
    geometryMode = readUint32Key(in, "geometryMode", 0);
    attribute = readUint64Key(in, "attribute", 0);
}

// Both forms overwrite the key and the mask completely, so reading into a preset that was used
// before leaves nothing of the old filter behind. If "filter" is present, "key" and "mask" are not
// looked at.
bool PresetDrawCall::readJSON(const json& in) {
    if (!PresetBase::readJSON(in)) {
        return false;
    }
    if (const json* filter = findJSONKey(in, "filter")) {
        // The older form: a key compared whole, its attribute bits a signed 32-bit number.
        key.fromJSON(*filter);
        // All ones make every differing bit count, which is how the whole-word comparison of this
        // form is expressed with masks.
        mask.otherModeL = 0xFFFFFFFFu;
        mask.otherModeH = 0xFFFFFFFFu;
        mask.geometryMode = 0xFFFFFFFFu;
        // Going through int64_t extends the sign: -1 becomes 64 set bits and so switches on every
        // attribute. A direct step through uint32_t would fill only the low half.
        mask.attribute = uint64_t(int64_t(readInt32Key(*filter, "enabledAttributes", 0)));
    } else {
        key = DrawCallKey();
        if (const json* value = findJSONKey(in, "key")) {
            key.fromJSON(*value);
        }
        mask = DrawCallMask();
        if (const json* value = findJSONKey(in, "mask")) {
            mask.fromJSON(*value);
        }
    }
    materialPresetName = readStringKey(in, "materialPresetName", std::string());
    return true;
}

// Only the key and mask form is written, so a preset read from a "filter" is saved in the newer
// form.
bool PresetDrawCall::writeJSON(json& out) const {
    if (!PresetBase::writeJSON(out)) {
        return false;
    }
    key.toJSON(out["key"]);
    mask.toJSON(out["mask"]);
    out["materialPresetName"] = materialPresetName;
    return true;
}

// Returns false without a description. By then the base has already replaced enabled while the
// other fields keep their old values, so a failed read leaves the object half changed.
bool PresetMaterial::readJSON(const json& in) {
    if (!PresetBase::readJSON(in)) {
        return false;
    }
    const json* value = findJSONKey(in, "description");
    if (value == nullptr) {
        return false;
    }
    fromJSON(*value, description);
    lightPresetName = readStringKey(in, "lightPresetName", std::string());
    lightPrimColorTint = readFloatKey(in, "lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = readFloatKey(in, "lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = readFloatKey(in, "lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = readFloatKey(in, "lightEnvAlphaAttenuation", 0.0f);
    // A factor of one leaves a product unchanged, hence this fallback differs from the zeros of
    // the tints and attenuations above.
    lightScale = readFloatKey(in, "lightScale", 1.0f);
    interpolationEnabled = readBoolKey(in, "interpolationEnabled", true);
    return true;
}

bool PresetMaterial::writeJSON(json& out) const {
    if (!PresetBase::writeJSON(out)) {
        return false;
    }
    toJSON(description, out["description"]);
    out["lightPresetName"] = lightPresetName;
    // Every float has an exact double, so the widening loses nothing: 0.1f is stored as
    // 0.10000000149011612 and narrows back to the same float.
    out["lightPrimColorTint"] = double(lightPrimColorTint);
    out["lightPrimAlphaAttenuation"] = double(lightPrimAlphaAttenuation);
    out["lightEnvColorTint"] = double(lightEnvColorTint);
    out["lightEnvAlphaAttenuation"] = double(lightEnvAlphaAttenuation);
    out["lightScale"] = double(lightScale);
    out["interpolationEnabled"] = interpolationEnabled;
    return true;
}

// Entries are added to what the map already holds. An entry whose name is already there replaces
// it, so of two equal names in the list the later one stays.
bool PresetLights::readJSON(const json& in) {
    if (!PresetBase::readJSON(in)) {
        return false;
    }
    const json* list = findJSONKey(in, "lights");
    if (list == nullptr) {
        return false;
    }
    // nlohmann's iteration: an array's elements, an object's member values in key order, nothing
    // for null, and any other value as the one element (whose "name" then raises the type error).
    for (const json& entry : *list) {
        const std::string name = jsonToString(requiredJSONKey(entry, "name"));
        // The name is tested first, so an entry with an empty name is dropped without its
        // description or enabled flag being looked at.
        if (name.empty()) {
            continue;
        }
        Light light;
        fromJSON(requiredJSONKey(entry, "description"), light.description);
        // The flag is required for each light, while the preset's own flag falls back to false.
        light.enabled = jsonToBool(requiredJSONKey(entry, "enabled"));
        lights.insert_or_assign(name, light);
    }
    return true;
}

bool PresetLights::writeJSON(json& out) const {
    if (!PresetBase::writeJSON(out)) {
        return false;
    }
    for (const auto& [name, light] : lights) {
        // The map key is written out as the entry's "name", from which readJSON rebuilds the map.
        json entry;
        entry["name"] = name;
        toJSON(light.description, entry["description"]);
        entry["enabled"] = light.enabled;
        // Indexing creates a null value the first time, and push_back turns that null into an
        // array.
        out["lights"].push_back(std::move(entry));
    }
    return true;
}

// Every key has a fallback, so even an empty object gives a complete scene, though a disabled one.
// A field added here needs its fallback too, or it would keep the value from an earlier read.
bool PresetScene::readJSON(const json& in) {
    if (!PresetBase::readJSON(in)) {
        return false;
    }
    static constexpr float Black[3] = {};
    estimateAmbientLight = readBoolKey(in, "estimateAmbientLight", true);
    ambientLightIntensity = readFloatKey(in, "ambientLightIntensity", 0.03f);
    readVectorKey(in, "ambientBaseColor", ambientBaseColor, Black);
    readVectorKey(in, "ambientNoGIColor", ambientNoGIColor, Black);
    readVectorKey(in, "eyeLightDiffuseColor", eyeLightDiffuseColor, Black);
    readVectorKey(in, "eyeLightSpecularColor", eyeLightSpecularColor, Black);
    giDiffuseStrength = readFloatKey(in, "giDiffuseStrength", 0.0f);
    giBackgroundStrength = readFloatKey(in, "giBackgroundStrength", 0.0f);
    tonemapExposure = readFloatKey(in, "tonemapExposure", 0.0f);
    tonemapWhite = readFloatKey(in, "tonemapWhite", 0.0f);
    tonemapBlack = readFloatKey(in, "tonemapBlack", 0.0f);
    minLuminance = readFloatKey(in, "minLuminance", 0.0f);
    luminanceRange = readFloatKey(in, "luminanceRange", 0.0f);
    lumaUpdateTime = readFloatKey(in, "lumaUpdateTime", 0.0f);
    return true;
}

// Writes each key that readJSON looks for, so a saved scene does not depend on the fallbacks and
// stays the same if they are changed.
bool PresetScene::writeJSON(json& out) const {
    if (!PresetBase::writeJSON(out)) {
        return false;
    }
    out["estimateAmbientLight"] = estimateAmbientLight;
    out["ambientLightIntensity"] = double(ambientLightIntensity);
    vectorToJSON(ambientBaseColor, out["ambientBaseColor"]);
    vectorToJSON(ambientNoGIColor, out["ambientNoGIColor"]);
    vectorToJSON(eyeLightDiffuseColor, out["eyeLightDiffuseColor"]);
    vectorToJSON(eyeLightSpecularColor, out["eyeLightSpecularColor"]);
    out["giDiffuseStrength"] = double(giDiffuseStrength);
    out["giBackgroundStrength"] = double(giBackgroundStrength);
    out["tonemapExposure"] = double(tonemapExposure);
    out["tonemapWhite"] = double(tonemapWhite);
    out["tonemapBlack"] = double(tonemapBlack);
    out["minLuminance"] = double(minLuminance);
    out["luminanceRange"] = double(luminanceRange);
    out["lumaUpdateTime"] = double(lumaUpdateTime);
    return true;
}

} // namespace Vexil
