/*
 * Converts material and light descriptions to and from nlohmann::json objects, with one strict set
 * of rules for reading numbers, flags, strings and fixed-size float vectors. Reading goes from a
 * fromJSON overload through a key reader, which looks the key up and either takes the caller's
 * fallback or passes the value to a converter that checks its JSON type. Writing needs no checks
 * and fills the object key by key. Failures leave as the library's own exceptions. No state is
 * kept between calls, but each key must be spelled alike in the toJSON and fromJSON of its struct,
 * since an unknown key is silently ignored.
 */
#include "vexil/preset_json.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Vexil {

namespace {

using json = nlohmann::json;

// The low 64 bits, two's complement, of the integer part of d: exact for every finite double, with
// no conversion out of range (0 for NaN and the infinities, which JSON text cannot hold).
uint64_t truncatedBits(double d) {
    if (!std::isfinite(d)) {
        return 0;
    }
    constexpr double TwoTo64 = 18446744073709551616.0;
    // fmod keeps the sign of its first operand, so t can be negative here. For example, 2^64 +
    // 4096 gives 4096, and -1.5 gives -1.
    const double t = std::fmod(std::trunc(d), TwoTo64); // exact, and below 2^64 in size
    if (t < 0.0) {
        // Converting a negative double straight to an unsigned type is undefined, so the magnitude
        // is converted and then negated in modular arithmetic: -1 becomes 0 - 1, which is
        // 0xFFFFFFFFFFFFFFFF.
        return uint64_t(0) - uint64_t(-t);
    }
    return uint64_t(t);
}

template <size_t N>
void writeVector(const float (&vector)[N], json& out) {
    // Whatever out held is replaced, so the null entry that operator[] creates for a new key can
    // be passed in directly.
    out = json::array();
    for (float v : vector) {
        // Widening a float to double is exact, so narrowing it again on reading gives the same
        // value.
        out.push_back(double(v));
    }
}

template <size_t N>
void readVector(const json& in, float (&vector)[N], const char* field) {
    if (!in.is_array()) {
        raiseJSONTypeError(in, "array");
    }
    for (size_t i = 0; i < N; i++) {
        // An array shorter than N makes at() throw, with the elements before i already
        // overwritten; entries past N are ignored. field only labels range errors and may be null.
        vector[i] = jsonToFloat(in.at(i), field);
    }
}

// The fallback stands in for an absent key only. A key that is present but holds null, or anything
// else that is not an array, raises a type error.
template <size_t N>
void readVectorKeyOf(const json& object, const char* key, float (&vector)[N], const float (&fallback)[N]) {
    if (const json* value = findJSONKey(object, key)) {
        readVector(*value, vector, key);
    } else {
        std::copy(std::begin(fallback), std::end(fallback), vector);
    }
}

} // namespace

// Never returns, which is why the converters below can end their switch with it and have no return
// after it. The id 302 is the one the library itself uses for a value of the wrong type.
void raiseJSONTypeError(const json& value, const char* expected) {
    throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                   &value);
}

// Accepts any JSON number, and booleans as 1 or 0. Only the upper range is guarded: 1e39 is
// refused, while 1e-50 quietly becomes 0.
float jsonToFloat(const json& value, const char* field) {
    switch (value.type()) {
    case json::value_t::number_float: {
        // JSON text holds no infinity, so a number past the float's range would be written back
        // as null, and would reach the GPU as an infinity: it is refused.
        const float f = float(value.get<double>());
        if (std::isinf(f)) {
            throw json::out_of_range::create(406,
                                             (field != nullptr ? "\"" + std::string(field) + "\": " : std::string()) +
                                                 "the number " + value.dump() + " does not fit a 32-bit float",
                                             &value);
        }
        return f;
    }
    // Integers need no range check, as even the largest 64-bit value, about 1.8e19, is far below
    // the float limit of about 3.4e38. They may be rounded, though: 16777217 becomes 16777216.
    case json::value_t::number_integer: return float(value.get<int64_t>());
    case json::value_t::number_unsigned: return float(value.get<uint64_t>());
    case json::value_t::boolean: return value.get<bool>() ? 1.0f : 0.0f;
    default: raiseJSONTypeError(value, "number");
    }
}

// Never fails on a number's size: fractions are dropped and the low 32 bits kept. So 3.9 gives 3,
// -1 gives 4294967295 and 4294967296 gives 0.
uint32_t jsonToUint32(const json& value) {
    switch (value.type()) {
    case json::value_t::number_float: return uint32_t(truncatedBits(value.get<double>()));
    case json::value_t::number_integer: return uint32_t(uint64_t(value.get<int64_t>()));
    case json::value_t::number_unsigned: return uint32_t(value.get<uint64_t>());
    case json::value_t::boolean: return value.get<bool>() ? 1u : 0u;
    default: raiseJSONTypeError(value, "number");
    }
}

// Reinterprets the low 32 bits as signed, so 4294967295 and -1 both read as -1.
int32_t jsonToInt32(const json& value) { return int32_t(jsonToUint32(value)); }

// Wraps like the 32-bit version, but a boolean is a type error here instead of counting as 1 or 0.
uint64_t jsonToUint64(const json& value) {
    switch (value.type()) {
    case json::value_t::number_float: return truncatedBits(value.get<double>());
    case json::value_t::number_integer: return uint64_t(value.get<int64_t>());
    case json::value_t::number_unsigned: return value.get<uint64_t>();
    default: raiseJSONTypeError(value, "number");
    }
}

// Strict in one direction: the numbers 0 and 1 are not taken as flags, although jsonToFloat and
// jsonToUint32 do take booleans as numbers.
bool jsonToBool(const json& value) {
    if (!value.is_boolean()) {
        raiseJSONTypeError(value, "boolean");
    }
    return value.get<bool>();
}

std::string jsonToString(const json& value) {
    if (!value.is_string()) {
        raiseJSONTypeError(value, "string");
    }
    return value.get<std::string>();
}

// Returns null only when the key is absent; a key holding JSON null gives a valid pointer to that
// value. The pointer refers into object, so it must not outlive it or be kept across changes to
// it. Anything but an object raises an error, so a malformed preset is not mistaken for one with
// every key missing.
const json* findJSONKey(const json& object, const char* key) {
    if (!object.is_object()) {
        throw json::type_error::create(
            306, std::string("cannot read the key \"") + key + "\" of " + object.type_name() + ", only of an object",
            &object);
    }
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const json& requiredJSONKey(const json& object, const char* key) {
    if (const json* value = findJSONKey(object, key)) {
        return *value;
    }
    return object.at(key); // raises the out-of-range error naming the key
}

float readFloatKey(const json& object, const char* key, float fallback) {
    const json* value = findJSONKey(object, key);
    // The key is passed on so that an out-of-range error can name the field.
    return value != nullptr ? jsonToFloat(*value, key) : fallback;
}

uint32_t readUint32Key(const json& object, const char* key, uint32_t fallback) {
    const json* value = findJSONKey(object, key);
    return value != nullptr ? jsonToUint32(*value) : fallback;
}

int32_t readInt32Key(const json& object, const char* key, int32_t fallback) {
    const json* value = findJSONKey(object, key);
    return value != nullptr ? jsonToInt32(*value) : fallback;
}

uint64_t readUint64Key(const json& object, const char* key, uint64_t fallback) {
    const json* value = findJSONKey(object, key);
    return value != nullptr ? jsonToUint64(*value) : fallback;
}

bool readBoolKey(const json& object, const char* key, bool fallback) {
    const json* value = findJSONKey(object, key);
    return value != nullptr ? jsonToBool(*value) : fallback;
}

std::string readStringKey(const json& object, const char* key, const std::string& fallback) {
    const json* value = findJSONKey(object, key);
    return value != nullptr ? jsonToString(*value) : fallback;
}

void vectorToJSON(const float (&vector)[3], json& out) { writeVector(vector, out); }
void vectorToJSON(const float (&vector)[4], json& out) { writeVector(vector, out); }
void vectorFromJSON(const json& in, float (&vector)[3]) { readVector(in, vector, nullptr); }
void vectorFromJSON(const json& in, float (&vector)[4]) { readVector(in, vector, nullptr); }

void readVectorKey(const json& object, const char* key, float (&vector)[3], const float (&fallback)[3]) {
    readVectorKeyOf(object, key, vector, fallback);
}

void readVectorKey(const json& object, const char* key, float (&vector)[4], const float (&fallback)[4]) {
    readVectorKeyOf(object, key, vector, fallback);
}

// The first operator[] turns a null out into an object; keys already there that are not written
// here stay as they are.
void toJSON(const MaterialDescription& d, json& out) {
    out["ignoreNormalFactor"] = double(d.ignoreNormalFactor);
    out["uvDetailScale"] = double(d.uvDetailScale);
    out["reflectionFactor"] = double(d.reflectionFactor);
    out["reflectionFresnelFactor"] = double(d.reflectionFresnelFactor);
    out["roughnessFactor"] = double(d.roughnessFactor);
    out["refractionFactor"] = double(d.refractionFactor);
    out["shadowCatcherFactor"] = double(d.shadowCatcherFactor);
    vectorToJSON(d.specularColor, out["specularColor"]);
    out["specularExponent"] = double(d.specularExponent);
    out["solidAlphaMultiplier"] = double(d.solidAlphaMultiplier);
    out["shadowAlphaMultiplier"] = double(d.shadowAlphaMultiplier);
    out["depthOrderBias"] = double(d.depthOrderBias);
    out["depthDecalBias"] = double(d.depthDecalBias);
    out["shadowRayBias"] = double(d.shadowRayBias);
    vectorToJSON(d.selfLight, out["selfLight"]);
    // Bit masks are stored as integers, without the cast to double used for the floats.
    out["lightGroupMaskBits"] = d.lightGroupMaskBits;
    vectorToJSON(d.diffuseColorMix, out["diffuseColorMix"]);
    out["rspLightDiffuseMix"] = double(d.rspLightDiffuseMix);
    out["enabledAttributes"] = d.enabledAttributes;
}

// Assigns every field it handles, from the key or from a default, so an empty object yields a
// complete default material and nothing of d's earlier values shows through. If a value is
// refused, the exception leaves d partly updated.
void fromJSON(const json& in, MaterialDescription& d) {
    static constexpr float Ones[3] = {1.0f, 1.0f, 1.0f};
    static constexpr float Zeros3[3] = {};
    static constexpr float Zeros4[4] = {};
    // Has no key in the JSON, so it is set here to keep a stale value from remaining.
    d.reservedWord = 0;
    d.ignoreNormalFactor = readFloatKey(in, "ignoreNormalFactor", 0.0f);
    d.uvDetailScale = readFloatKey(in, "uvDetailScale", 0.0f);
    d.reflectionFactor = readFloatKey(in, "reflectionFactor", 0.0f);
    d.reflectionFresnelFactor = readFloatKey(in, "reflectionFresnelFactor", 0.0f);
    d.roughnessFactor = readFloatKey(in, "roughnessFactor", 0.0f);
    d.refractionFactor = readFloatKey(in, "refractionFactor", 0.0f);
    d.shadowCatcherFactor = readFloatKey(in, "shadowCatcherFactor", 0.0f);
    readVectorKey(in, "specularColor", d.specularColor, Ones);
    d.specularExponent = readFloatKey(in, "specularExponent", 1.0f);
    d.solidAlphaMultiplier = readFloatKey(in, "solidAlphaMultiplier", 1.0f);
    d.shadowAlphaMultiplier = readFloatKey(in, "shadowAlphaMultiplier", 1.0f);
    d.depthOrderBias = readFloatKey(in, "depthOrderBias", 0.0f);
    d.depthDecalBias = readFloatKey(in, "depthDecalBias", 0.0f);
    d.shadowRayBias = readFloatKey(in, "shadowRayBias", 0.0f);
    readVectorKey(in, "selfLight", d.selfLight, Zeros3);
    d.lightGroupMaskBits = readUint32Key(in, "lightGroupMaskBits", 0);
    readVectorKey(in, "diffuseColorMix", d.diffuseColorMix, Zeros4);
    d.rspLightDiffuseMix = readFloatKey(in, "rspLightDiffuseMix", 0.0f);
    // The trip through int32_t loses no bits: -1 and 4294967295 in the JSON both end as
    // 0xFFFFFFFF.
    d.enabledAttributes = uint32_t(readInt32Key(in, "enabledAttributes", 0));
}

void toJSON(const LightDescription& d, json& out) {
    vectorToJSON(d.position, out["position"]);
    vectorToJSON(d.direction, out["direction"]);
    out["attenuationRadius"] = double(d.attenuationRadius);
    out["pointRadius"] = double(d.pointRadius);
    out["spotFalloffCosine"] = double(d.spotFalloffCosine);
    out["spotMaxCosine"] = double(d.spotMaxCosine);
    vectorToJSON(d.diffuseColor, out["diffuseColor"]);
    vectorToJSON(d.specularColor, out["specularColor"]);
    out["shadowOffset"] = double(d.shadowOffset);
    out["attenuationExponent"] = double(d.attenuationExponent);
    out["flickerIntensity"] = double(d.flickerIntensity);
    out["groupBits"] = d.groupBits;
}

// Works like the material overload, including the partly filled d after an exception, but with its
// own defaults: an absent specularColor is 0.5 grey here and 1.0 there.
void fromJSON(const json& in, LightDescription& d) {
    static constexpr float Origin[3] = {};
    // Not of unit length, and nothing here normalizes it or a direction read from the JSON.
    static constexpr float Down[3] = {0.0f, -10.0f, 0.0f};
    static constexpr float White[3] = {1.0f, 1.0f, 1.0f};
    static constexpr float Grey[3] = {0.5f, 0.5f, 0.5f};
    readVectorKey(in, "position", d.position, Origin);
    readVectorKey(in, "direction", d.direction, Down);
    d.attenuationRadius = readFloatKey(in, "attenuationRadius", 500.0f);
    d.pointRadius = readFloatKey(in, "pointRadius", 5.0f);
    d.spotFalloffCosine = readFloatKey(in, "spotFalloffCosine", 1.0f);
    d.spotMaxCosine = readFloatKey(in, "spotMaxCosine", 1.0f);
    readVectorKey(in, "diffuseColor", d.diffuseColor, White);
    readVectorKey(in, "specularColor", d.specularColor, Grey);
    d.shadowOffset = readFloatKey(in, "shadowOffset", 5.0f);
    d.attenuationExponent = readFloatKey(in, "attenuationExponent", 1.0f);
    d.flickerIntensity = readFloatKey(in, "flickerIntensity", 0.0f);
    // Defaults to the lowest bit set, not to an empty mask as lightGroupMaskBits does.
    d.groupBits = readUint32Key(in, "groupBits", 1);
}

} // namespace Vexil
