// The presets' JSON forms: the reading rules (fallbacks, accepted types, the older draw-call form)
// in one table, canonical texts that read and write back byte for byte, and the writers' rules.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexil/preset_json.h"
#include "vexil/preset_library.h"

namespace Vexil {
namespace {

using json = nlohmann::json;

// Checks how presets are read from JSON and written back. The tests parse a text with
// nlohmann::json, hand it to a preset or to a free function such as fromJSON or vectorFromJSON,
// and compare the resulting fields, the returned flag or the kind of exception. The reading rules
// sit in one table whose rows carry their own checks as lambdas. The round trip works on whole
// texts, so a lost key or a changed number type shows up as a difference. Each test builds its own
// presets, so no state passes from one test to another.
constexpr uint64_t AllOnes = ~uint64_t(0);

// TypeError and OutOfRange stand for two separate nlohmann exception classes, neither derived from
// the other, so a row expecting one fails when the other is thrown.
enum class Outcome { Reads, TypeError, OutOfRange };

// One row of the table. A throwing row needs only a lambda that performs the read; a reading row
// puts its expectations after the read in the same lambda.
struct ReadCase {
    const char* name;
    const char* text;
    Outcome outcome;
    // Reads the parsed text; the checks run only when the read is expected to succeed.
    std::function<void(const json&)> read;
};

// A vector read into fresh storage, for the checks below.
std::vector<float> vector3(const json& in) {
    // The start values are -1, which none of the vectors read through here contains, so an element
    // that the read leaves unwritten shows in the comparison.
    float v[3] = {-1.0f, -1.0f, -1.0f};
    vectorFromJSON(in, v);
    return {v[0], v[1], v[2]};
}

TEST(PresetJSON, EveryReadingRule) {
    const std::vector<ReadCase> cases = {
        {"{} reads a disabled preset", "{}", Outcome::Reads,
         [](const json& in) {
             // The same empty object goes to four preset types because their return values differ:
             // the base and the draw call accept it, while a material needs its description and a
             // light preset needs its lights.
             PresetBase base;
             EXPECT_TRUE(base.readJSON(in));
             EXPECT_FALSE(base.enabled);
             PresetDrawCall rule;
             EXPECT_TRUE(rule.readJSON(in));
             EXPECT_FALSE(rule.enabled);
             // Attribute 0 selects no comparison, so such a rule would match any draw call; it is
             // the false enabled flag that keeps it out of a library's matches.
             EXPECT_EQ(rule.mask.attribute, 0u);
             PresetMaterial material;
             // The false return reports the missing description. The enabled flag is checked
             // separately, because the return value says nothing about it.
             EXPECT_FALSE(material.readJSON(in)) << "no description";
             EXPECT_FALSE(material.enabled);
             PresetLights lights;
             // The light put in beforehand shows that a read which returns false leaves the
             // existing lights in place.
             lights.lights["kept"] = {};
             EXPECT_FALSE(lights.readJSON(in)) << "no lights";
             EXPECT_EQ(lights.lights.size(), 1u);
         }},
        {"a number is not a flag", R"({"enabled": 1})", Outcome::TypeError,
         [](const json& in) { PresetBase().readJSON(in); }},
        {"a key of an array", "[]", Outcome::TypeError, [](const json& in) { PresetScene().readJSON(in); }},
        {"a 3-vector takes the first three", "[1, 2, 3, 4]", Outcome::Reads,
         [](const json& in) {
             // The fourth element is ignored, not refused; only a vector that is too short is an
             // error.
             EXPECT_EQ(vector3(in), (std::vector<float>{1.0f, 2.0f, 3.0f}));
         }},
        {"a 3-vector takes booleans", "[true, 0, 2.5]", Outcome::Reads,
         [](const json& in) {
             // nlohmann converts a boolean to a float as 0 or 1, so true becomes 1.0 here and no
             // type error arises.
             EXPECT_EQ(vector3(in), (std::vector<float>{1.0f, 0.0f, 2.5f}));
         }},
        {"a 3-vector of two", "[1, 2]", Outcome::OutOfRange, [](const json& in) { vector3(in); }},
        {"a 3-vector of a string", R"("1, 2, 3")", Outcome::TypeError, [](const json& in) { vector3(in); }},
        {"a 3-vector of null", "null", Outcome::TypeError, [](const json& in) { vector3(in); }},
        {"a 3-vector of an object", R"({"x": 1})", Outcome::TypeError, [](const json& in) { vector3(in); }},
        {"32-bit fields cut fractions and keep the low 32 bits",
         R"({"combineL": 1099511627781.7, "combineH": -2.9, "otherModeL": -1, "otherModeH": true,
             "geometryMode": 4294967298})",
         Outcome::Reads,
         [](const json& in) {
             // The fraction is cut first and the low 32 bits are taken afterwards. 1099511627781.7
             // is 2^40 + 5.7, which becomes 2^40 + 5 and then 5.
             DrawCallKey key;
             key.fromJSON(in);
             EXPECT_EQ(key.combineL, 5u) << "2^40 + 5.7";
             // -2.9 is cut toward zero to -2, whose low word is 0xFFFFFFFE. Rounding down to -3
             // would give 0xFFFFFFFD.
             EXPECT_EQ(key.combineH, 0xFFFFFFFEu);
             EXPECT_EQ(key.otherModeL, 0xFFFFFFFFu);
             EXPECT_EQ(key.otherModeH, 1u);
             // 4294967298 is 2^32 + 2, so the upper part is dropped and 2 is left.
             EXPECT_EQ(key.geometryMode, 2u);
         }},
        {"a 64-bit field refuses booleans", R"({"combine": true})", Outcome::TypeError,
         [](const json& in) { DrawCallKey().fromJSON(in); }},
        {"a 64-bit mask refuses booleans", R"({"attribute": false})", Outcome::TypeError,
         [](const json& in) { DrawCallMask().fromJSON(in); }},
        {"a name must be a string", R"({"enabled": true, "materialPresetName": 3})", Outcome::TypeError,
         [](const json& in) { PresetDrawCall().readJSON(in); }},
        {"the older filter form",
         R"({"enabled": true, "filter": {"combine": 4294967298, "enabledAttributes": 128},
             "mask": {"attribute": 7}})",
         Outcome::Reads,
         [](const json& in) {
             // The older form packs both combine words into one 64-bit number: 4294967298 is 1 *
             // 2^32 + 2, so the low word 2 goes to combineL and the high word 1 to combineH.
             PresetDrawCall rule;
             EXPECT_TRUE(rule.readJSON(in));
             EXPECT_TRUE(rule.enabled);
             EXPECT_EQ(rule.key.combineL, 2u);
             EXPECT_EQ(rule.key.combineH, 1u);
             // The older filter carries no masks of its own, so the three mask words become all
             // ones and every bit of those fields takes part in a comparison.
             EXPECT_EQ(rule.mask.otherModeL, 0xFFFFFFFFu);
             EXPECT_EQ(rule.mask.otherModeH, 0xFFFFFFFFu);
             EXPECT_EQ(rule.mask.geometryMode, 0xFFFFFFFFu);
             EXPECT_EQ(rule.mask.attribute, 0x80u) << "\"mask\" is not read beside \"filter\"";
         }},
        {"the older filter's attribute bits are sign-extended", R"({"filter": {"enabledAttributes": -1}})",
         Outcome::Reads,
         [](const json& in) {
             // The bits are widened as a signed number, so -1 fills all 64 bits. Widening an
             // unsigned 32-bit value would leave the upper half zero.
             PresetDrawCall rule;
             rule.readJSON(in);
             EXPECT_EQ(rule.mask.attribute, AllOnes);
         }},
        {"ten hashes keep eight", R"({"tmemHashes": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]})", Outcome::Reads,
         [](const json& in) {
             // The ninth and tenth hashes have no slot and are dropped without an error; the first
             // eight keep their order.
             DrawCallKey key;
             key.fromJSON(in);
             for (uint64_t i = 0; i < 8; i++) {
                 EXPECT_EQ(key.tmemHashes[i], i + 1);
             }
         }},
        {"three hashes leave five zeros", R"({"tmemHashes": [1, 2, 18446744073709551615]})", Outcome::Reads,
         [](const json& in) {
             DrawCallKey key;
             // Filling the slots with 0xAB first proves that the five zeros are written by the
             // read and are not left over from construction.
             std::memset(key.tmemHashes, 0xAB, sizeof(key.tmemHashes));
             key.fromJSON(in);
             // 18446744073709551615 is 2^64 - 1. It arrives whole only if it is read as an
             // unsigned 64-bit integer, since a double cannot hold it exactly.
             EXPECT_EQ(key.tmemHashes[2], AllOnes);
             for (int i = 3; i < 8; i++) {
                 EXPECT_EQ(key.tmemHashes[i], 0u) << i;
             }
         }},
        {"textureHashes makes every hash all ones", R"({"tmemHashes": [1, 2], "textureHashes": null})", Outcome::Reads,
         [](const json& in) {
             // Only the presence of "textureHashes" counts: its value here is null, and it still
             // overrides the 1 and 2 given in "tmemHashes".
             DrawCallKey key;
             key.fromJSON(in);
             for (uint64_t hash : key.tmemHashes) {
                 EXPECT_EQ(hash, AllOnes);
             }
         }},
        {"hashes that are not an array", R"({"tmemHashes": {"0": 1}})", Outcome::TypeError,
         [](const json& in) { DrawCallKey().fromJSON(in); }},
        {"an empty-named light is skipped unread", R"({"enabled": true, "lights": [{"name": "", "enabled": 5}]})",
         Outcome::Reads,
         [](const json& in) {
             // The entry has the number 5 as its flag and no description, and either would throw
             // if it were read. The preset still returns true, because "lights" is present even
             // though no light is kept.
             PresetLights lights;
             EXPECT_TRUE(lights.readJSON(in));
             EXPECT_TRUE(lights.lights.empty());
         }},
        {"a named light's enabled must be a boolean",
         R"({"lights": [{"name": "lamp", "description": {}, "enabled": 1}]})", Outcome::TypeError,
         [](const json& in) { PresetLights().readJSON(in); }},
        {"a light entry without a description", R"({"lights": [{"name": "lamp", "enabled": true}]})",
         Outcome::OutOfRange, [](const json& in) { PresetLights().readJSON(in); }},
        {"lights as an object, names from their entries, the second of a name stays",
         R"({"lights": {"b": {"name": "same", "description": {"pointRadius": 2}, "enabled": true},
                        "a": {"name": "same", "description": {"pointRadius": 1}, "enabled": false},
                        "c": {"name": "other", "description": {}, "enabled": true}}})",
         Outcome::Reads,
         [](const json& in) {
             // nlohmann keeps object members sorted by key, so "a" is read before "b" although the
             // text has them the other way round. The light "same" is first stored with radius 1
             // and disabled, then replaced with radius 2 and enabled.
             PresetLights lights;
             lights.lights["kept"] = {};
             EXPECT_TRUE(lights.readJSON(in));
             // Three lights are "kept", "same" and "other". The assertion returns from this lambda
             // only, so the later rows still run.
             ASSERT_EQ(lights.lights.size(), 3u);
             EXPECT_EQ(lights.lights.at("same").description.pointRadius, 2.0f) << "member \"b\" comes after \"a\"";
             EXPECT_TRUE(lights.lights.at("same").enabled);
             // Reading adds to the lights already in the preset or replaces those of the same
             // name; it does not clear the map first.
             EXPECT_EQ(lights.lights.count("kept"), 1u);
         }},
        {"a light description's fallbacks", "{}", Outcome::Reads,
         [](const json& in) {
             // Only some components are sampled, chosen where the fallback is easy to confuse:
             // direction falls back to a vector pointing down the y axis, while position falls
             // back to the origin.
             LightDescription d;
             fromJSON(in, d);
             EXPECT_EQ(d.direction[1], -10.0f);
             EXPECT_EQ(d.attenuationRadius, 500.0f);
             EXPECT_EQ(d.pointRadius, 5.0f);
             EXPECT_EQ(d.spotFalloffCosine, 1.0f);
             EXPECT_EQ(d.diffuseColor[2], 1.0f);
             EXPECT_EQ(d.specularColor[0], 0.5f);
             EXPECT_EQ(d.shadowOffset, 5.0f);
             EXPECT_EQ(d.groupBits, 1u);
             EXPECT_EQ(d.position[0], 0.0f);
         }},
        {"a material description's fallbacks and a negative attribute word", R"({"enabledAttributes": -1})",
         Outcome::Reads,
         [](const json& in) {
             MaterialDescription d;
             // These values differ from the fallbacks, so the checks show that a missing key
             // overwrites what the description held before.
             d.reservedWord = 9;
             d.roughnessFactor = 4.0f;
             fromJSON(in, d);
             EXPECT_EQ(d.specularColor[0], 1.0f);
             EXPECT_EQ(d.specularExponent, 1.0f);
             EXPECT_EQ(d.solidAlphaMultiplier, 1.0f);
             EXPECT_EQ(d.shadowAlphaMultiplier, 1.0f);
             EXPECT_EQ(d.roughnessFactor, 0.0f);
             // reservedWord is not among the keys of the canonical material text, yet reading
             // resets it to 0, so an old value cannot survive in a reused description.
             EXPECT_EQ(d.reservedWord, 0u);
             // As in the draw-call key, -1 keeps its low 32 bits and turns into all ones.
             EXPECT_EQ(d.enabledAttributes, 0xFFFFFFFFu);
         }},
        {"a scene from {} drops to its fallbacks", "{}", Outcome::Reads,
         [](const json& in) {
             // The reader's fallbacks are not the constructor's values. A constructed scene is
             // enabled with an exposure of 0.35 and an update time of 1.1, yet reading {} leaves
             // it disabled with 0 for both.
             PresetScene scene;
             EXPECT_TRUE(scene.readJSON(in));
             EXPECT_FALSE(scene.enabled);
             // This flag falls back to true, unlike enabled, so the two cannot share one default
             // for missing booleans.
             EXPECT_TRUE(scene.estimateAmbientLight);
             EXPECT_EQ(scene.ambientLightIntensity, 0.03f);
             EXPECT_EQ(scene.tonemapExposure, 0.0f);
             EXPECT_EQ(scene.ambientBaseColor[0], 0.0f);
             EXPECT_EQ(scene.lumaUpdateTime, 0.0f);
         }},
        {"a scene's float takes a boolean", R"({"tonemapWhite": true})", Outcome::Reads,
         [](const json& in) {
             PresetScene scene;
             scene.readJSON(in);
             EXPECT_EQ(scene.tonemapWhite, 1.0f);
         }},
        {"a scene's flag refuses a number", R"({"estimateAmbientLight": 1})", Outcome::TypeError,
         [](const json& in) { PresetScene().readJSON(in); }},
        {"a scene colour of two", R"({"ambientBaseColor": [1, 2]})", Outcome::OutOfRange,
         [](const json& in) { PresetScene().readJSON(in); }},
    };
    for (const ReadCase& c : cases) {
        // The trace adds the row's name to a failure inside its lambda, which would otherwise
        // report only a position in the table.
        SCOPED_TRACE(c.name);
        // Parsing stays outside the expected throw, so a malformed text in a row fails the test
        // instead of passing as one of the two expected errors.
        const json in = json::parse(c.text);
        switch (c.outcome) {
        case Outcome::Reads: c.read(in); break;
        // The expectation fails both when nothing is thrown and when another exception type comes
        // out.
        case Outcome::TypeError: EXPECT_THROW(c.read(in), json::type_error); break;
        case Outcome::OutOfRange: EXPECT_THROW(c.read(in), json::out_of_range); break;
        }
    }
}

// The wording comes from nlohmann's own conversion to bool, so this holds only while the flag is
// read through that conversion or with the same message. The empty description leaves the flag as
// the only fault in the entry.
TEST(PresetJSON, TheBooleanTypeErrorNamesTheType) {
    const json in = json::parse(R"({"lights": [{"name": "lamp", "description": {}, "enabled": 1}]})");
    PresetLights lights;
    try {
        lights.readJSON(in);
        FAIL() << "no error";
    } catch (const json::type_error& e) {
        // Only a part of the message is searched for, because the library puts its own prefix with
        // an error number in front of it.
        EXPECT_NE(std::string(e.what()).find("type must be boolean, but is number"), std::string::npos) << e.what();
    }
}

// A float field takes no number past the float's range (JSON has no infinity to write it back as);
// the error names the field. The largest float still reads.
TEST(PresetJSON, NumbersPastTheFloatsRangeAreRefusedNamingTheirField) {
    // The reader is stored as a function so that presets of different types share one loop; field
    // is the JSON key that the message must mention.
    struct Case {
        const char* text;
        std::function<void(const json&)> read;
        const char* field;
    };
    const auto scene = [](const json& in) { PresetScene().readJSON(in); };
    const auto material = [](const json& in) { PresetMaterial().readJSON(in); };
    const auto lights = [](const json& in) { PresetLights().readJSON(in); };
    // The largest float is about 3.4028e38, so 3.5e38 and 1e39 are already too large. All the
    // numbers fit a double, so parsing succeeds and the refusal comes from reading the preset. The
    // rows cover both signs, single fields, vector elements and nested descriptions.
    const std::vector<Case> cases = {
        {R"({"tonemapWhite": 1e39})", scene, "tonemapWhite"},
        {R"({"lumaUpdateTime": -1e300})", scene, "lumaUpdateTime"},
        {R"({"ambientBaseColor": [0, 3.5e38, 0]})", scene, "ambientBaseColor"},
        {R"({"description": {"specularExponent": 1e39}})", material, "specularExponent"},
        {R"({"description": {"diffuseColorMix": [0, 0, 0, -1e39]}})", material, "diffuseColorMix"},
        {R"({"description": {}, "lightScale": 1e300})", material, "lightScale"},
        {R"({"lights": [{"name": "lamp", "enabled": true, "description": {"pointRadius": 1e39}}]})", lights,
         "pointRadius"},
        {R"({"lights": [{"name": "lamp", "enabled": true, "description": {"position": [1e300, 0, 0]}}]})", lights,
         "position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // Parsing is inside the try here, and the parser also throws out_of_range for a number
            // too large for a double. The message checks below tell the two errors apart.
            c.read(json::parse(c.text));
            // This records the failure without leaving the test, so the remaining rows are still
            // tried.
            ADD_FAILURE() << "read";
        } catch (const json::out_of_range& e) {
            const std::string what = e.what();
            // The quotes around the key keep a longer name that merely contains it from passing.
            // For a vector it is the array's key that must appear.
            EXPECT_NE(what.find(std::string("\"") + c.field + "\""), std::string::npos) << what;
            EXPECT_NE(what.find("does not fit a 32-bit float"), std::string::npos) << what;
        }
    }

    // The limit applies to the rounded value. -3.4028235e38 lies slightly beyond the largest float
    // as a double, but its nearest float is that largest one, so it is accepted.
    PresetScene largest;
    largest.readJSON(json::parse(R"({"tonemapWhite": 3.4028234663852886e38, "tonemapBlack": -3.4028235e38})"));
    EXPECT_EQ(largest.tonemapWhite, std::numeric_limits<float>::max());
    EXPECT_EQ(largest.tonemapBlack, -std::numeric_limits<float>::max());
}

// Each kind's canonical text (every key, sorted, indent 4) reads and writes back byte for byte.
TEST(PresetJSON, CanonicalTextsRoundTrip) {
    // make returns a pointer to the base class, so one loop drives all the kinds through the
    // virtual readJSON and writeJSON. The pointer does not pass ownership.
    struct Case {
        const char* name;
        std::function<PresetBase*()> make;
        const char* text;
    };
    // The presets live outside the table and are captured by reference, so they must outlast the
    // loop that calls make.
    PresetDrawCall rule;
    PresetMaterial material;
    PresetLights lights;
    PresetScene scene;
    // The fractions are sums of powers of two, such as 0.375 = 0.25 + 0.125, so they survive the
    // step from float to double with short digits. A value like 0.1 would be written as
    // 0.10000000149011612 and break the comparison.
    const std::vector<Case> cases = {
        {"draw call", [&] { return &rule; }, R"({
    "enabled": true,
    "key": {
        "combineH": 4294967295,
        "combineL": 1,
        "geometryMode": 512,
        "otherModeH": 3,
        "otherModeL": 4,
        "tmemHashes": [
            18446744073709551615,
            2,
            0,
            0,
            0,
            0,
            0,
            0
        ]
    },
    "mask": {
        "attribute": 18446744073709551615,
        "geometryMode": 16,
        "otherModeH": 0,
        "otherModeL": 48
    },
    "materialPresetName": "metal"
})"},
        {"material", [&] { return &material; }, R"({
    "description": {
        "depthDecalBias": 0.25,
        "depthOrderBias": -1.5,
        "diffuseColorMix": [
            0.5,
            0.25,
            0.125,
            1.0
        ],
        "enabledAttributes": 4294967295,
        "ignoreNormalFactor": 1.0,
        "lightGroupMaskBits": 4294967295,
        "reflectionFactor": 0.5,
        "reflectionFresnelFactor": 2.0,
        "refractionFactor": 3.0,
        "roughnessFactor": 0.75,
        "rspLightDiffuseMix": 0.0625,
        "selfLight": [
            1.0,
            0.0,
            -2.0
        ],
        "shadowAlphaMultiplier": 0.5,
        "shadowCatcherFactor": 8.0,
        "shadowRayBias": 16.0,
        "solidAlphaMultiplier": 0.375,
        "specularColor": [
            0.5,
            1.5,
            2.5
        ],
        "specularExponent": 32.0,
        "uvDetailScale": 4.0
    },
    "enabled": false,
    "interpolationEnabled": false,
    "lightEnvAlphaAttenuation": 0.5,
    "lightEnvColorTint": 0.25,
    "lightPresetName": "lamps",
    "lightPrimAlphaAttenuation": 1.0,
    "lightPrimColorTint": 0.125,
    "lightScale": 2.0
})"},
        {"lights", [&] { return &lights; }, R"({
    "enabled": true,
    "lights": [
        {
            "description": {
                "attenuationExponent": 2.0,
                "attenuationRadius": 100.0,
                "diffuseColor": [
                    1.0,
                    0.5,
                    0.25
                ],
                "direction": [
                    0.0,
                    -1.0,
                    0.0
                ],
                "flickerIntensity": 0.5,
                "groupBits": 6,
                "pointRadius": 3.0,
                "position": [
                    10.0,
                    20.0,
                    -30.0
                ],
                "shadowOffset": 1.5,
                "specularColor": [
                    0.5,
                    0.5,
                    0.5
                ],
                "spotFalloffCosine": 0.75,
                "spotMaxCosine": 0.875
            },
            "enabled": false,
            "name": "a lamp"
        },
        {
            "description": {
                "attenuationExponent": 1.0,
                "attenuationRadius": 500.0,
                "diffuseColor": [
                    1.0,
                    1.0,
                    1.0
                ],
                "direction": [
                    0.0,
                    -10.0,
                    0.0
                ],
                "flickerIntensity": 0.0,
                "groupBits": 1,
                "pointRadius": 5.0,
                "position": [
                    0.0,
                    0.0,
                    0.0
                ],
                "shadowOffset": 5.0,
                "specularColor": [
                    0.5,
                    0.5,
                    0.5
                ],
                "spotFalloffCosine": 1.0,
                "spotMaxCosine": 1.0
            },
            "enabled": true,
            "name": "b lamp"
        }
    ]
})"},
        {"scene", [&] { return &scene; }, R"({
    "ambientBaseColor": [
        0.25,
        0.5,
        0.75
    ],
    "ambientLightIntensity": 2.0,
    "ambientNoGIColor": [
        1.0,
        2.0,
        3.0
    ],
    "enabled": true,
    "estimateAmbientLight": false,
    "eyeLightDiffuseColor": [
        0.125,
        0.0,
        0.0
    ],
    "eyeLightSpecularColor": [
        0.0,
        0.0625,
        0.0
    ],
    "giBackgroundStrength": 0.5,
    "giDiffuseStrength": 1.5,
    "lumaUpdateTime": 1.25,
    "luminanceRange": 4.0,
    "minLuminance": 0.375,
    "tonemapBlack": 0.015625,
    "tonemapExposure": 0.5,
    "tonemapWhite": 1.0
})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresetBase* preset = c.make();
        ASSERT_TRUE(preset->readJSON(json::parse(c.text)));
        // Each row writes into a fresh null value, because writing keeps keys that are already
        // there and would otherwise mix the kinds.
        json out;
        ASSERT_TRUE(preset->writeJSON(out));
        // The keys come out sorted because nlohmann's default object is ordered, and the lights
        // come out by name. The text also fixes the number types: a float field prints as 1.0, an
        // integer field as 1.
        EXPECT_EQ(out.dump(4), c.text);
    }
}

TEST(PresetJSON, TheWritersRules) {
    // Into null: an object whose "enabled" is a boolean.
    json out;
    PresetBase base;
    // The flag is set to false so that the written value must come from the preset and is present
    // even when it is off.
    base.enabled = false;
    EXPECT_TRUE(base.writeJSON(out));
    EXPECT_TRUE(out.is_object());
    EXPECT_TRUE(out.at("enabled").is_boolean());

    // Keys already there stay; the same key is replaced.
    json scene = json::parse(R"({"mine": 1, "tonemapBlack": "old"})");
    // The old text under "tonemapBlack" has the wrong type on purpose: the writer replaces the
    // value whatever its type was.
    PresetScene().writeJSON(scene);
    EXPECT_EQ(scene.at("mine"), 1);
    EXPECT_TRUE(scene.at("tonemapBlack").is_number_float());
    EXPECT_TRUE(scene.at("enabled").get<bool>()) << "a constructed scene is enabled";

    // A constructed scene written and read back keeps the constructor's values.
    PresetScene read;
    // The exposure is changed first so that 0.35 can only come from the JSON. The other two fields
    // need no such step: a key left out by the writer would have read back as 0.
    read.tonemapExposure = 9.0f;
    read.readJSON(scene);
    EXPECT_EQ(read.tonemapExposure, 0.35f);
    EXPECT_EQ(read.ambientBaseColor[1], 0.03f);
    EXPECT_EQ(read.lumaUpdateTime, 1.1f);

    // A value that cannot take the write.
    json number = 3;
    // A number cannot take a member by key, and nlohmann reports that as a type error; the writer
    // lets it pass to the caller.
    EXPECT_THROW(base.writeJSON(number), json::type_error);
    PresetLights lamps;
    // One light is needed here, since a preset without lights writes nothing under "lights". The
    // reader accepts an object in that place, but the writer does not add to one.
    lamps.lights["one"] = {};
    json lightsObject = json::parse(R"({"lights": {}})");
    EXPECT_THROW(lamps.writeJSON(lightsObject), json::type_error);

    // A light preset without lights writes no "lights", so it reads back as false.
    json empty;
    PresetLights none;
    none.writeJSON(empty);
    EXPECT_FALSE(empty.contains("lights"));
    EXPECT_FALSE(PresetLights().readJSON(empty));

    // The older forms are never written.
    json rule;
    // Both older keys would change the meaning of what is read back: "filter" makes the reader
    // ignore "mask", and "textureHashes" turns every hash into all ones.
    PresetDrawCall().writeJSON(rule);
    EXPECT_FALSE(rule.contains("filter"));
    EXPECT_FALSE(rule.at("key").contains("combine"));
    EXPECT_FALSE(rule.at("key").contains("textureHashes"));
    // All eight slots are written, zeros included, so a hash keeps its position.
    EXPECT_EQ(rule.at("key").at("tmemHashes").size(), 8u);

    // Floats go through double and back exactly.
    const float v[3] = {0.1f, 0.2f, 0.3f};
    json array;
    vectorToJSON(v, array);
    float back[3] = {};
    vectorFromJSON(array, back);
    // Comparing bytes demands the same bits, not just nearby values. Every float fits a double
    // exactly, so even 0.1f must come back unchanged.
    EXPECT_EQ(std::memcmp(v, back, sizeof(v)), 0);
}

} // namespace
} // namespace Vexil
