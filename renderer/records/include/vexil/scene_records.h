#pragma once
// Records of materials and lights: the per-draw material values, the scene lights of a frame, and
// the light-estimation data a projection gathers from the game's lights while its draws are
// recorded (from which the full sync may estimate one light for the projection).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexil/matrix_math.h"

namespace Vexil {

// One per draw call, in draw order (the same layout is a material preset's description).
struct MaterialDescription {
    float rspLightDiffuseMix = 0.0f;
    uint32_t reservedWord = 0; // 0 in a draw's defaults
    float ignoreNormalFactor = 0.0f;
    float uvDetailScale = 0.0f;
    float reflectionFactor = 0.0f;
    float reflectionFresnelFactor = 0.0f;
    float roughnessFactor = 0.0f;
    float refractionFactor = 0.0f;
    float shadowCatcherFactor = 0.0f;
    float specularColor[3] = {};
    float specularExponent = 0.0f;
    float solidAlphaMultiplier = 0.0f;
    float shadowAlphaMultiplier = 0.0f;
    float depthOrderBias = 0.0f;
    float depthDecalBias = 0.0f;
    float shadowRayBias = 0.0f;
    float selfLight[3] = {};
    uint32_t lightGroupMaskBits = 0;
    float diffuseColorMix[4] = {};
    // In a preset: which attributes it sets; in a draw's record: copied from the draw call.
    uint32_t enabledAttributes = 0;
};

// A scene light.
struct LightDescription {
    float position[3] = {};
    float direction[3] = {};
    float diffuseColor[3] = {};
    float attenuationRadius = 0.0f;
    float pointRadius = 0.0f;
    float spotFalloffCosine = 0.0f;
    float spotMaxCosine = 0.0f;
    float specularColor[3] = {};
    float shadowOffset = 0.0f;
    float attenuationExponent = 0.0f;
    float flickerIntensity = 0.0f;
    uint32_t groupBits = 0;
};

// Both records are copied whole (a draw call's material record, a frame's light list, the GPU's
// copies): every field sits where the one before it ends.
static_assert(sizeof(MaterialDescription) == 108);
static_assert(offsetof(MaterialDescription, rspLightDiffuseMix) == 0);
static_assert(offsetof(MaterialDescription, reservedWord) == 4);
static_assert(offsetof(MaterialDescription, ignoreNormalFactor) == 8);
static_assert(offsetof(MaterialDescription, uvDetailScale) == 12);
static_assert(offsetof(MaterialDescription, reflectionFactor) == 16);
static_assert(offsetof(MaterialDescription, reflectionFresnelFactor) == 20);
static_assert(offsetof(MaterialDescription, roughnessFactor) == 24);
static_assert(offsetof(MaterialDescription, refractionFactor) == 28);
static_assert(offsetof(MaterialDescription, shadowCatcherFactor) == 32);
static_assert(offsetof(MaterialDescription, specularColor) == 36);
static_assert(offsetof(MaterialDescription, specularExponent) == 48);
static_assert(offsetof(MaterialDescription, solidAlphaMultiplier) == 52);
static_assert(offsetof(MaterialDescription, shadowAlphaMultiplier) == 56);
static_assert(offsetof(MaterialDescription, depthOrderBias) == 60);
static_assert(offsetof(MaterialDescription, depthDecalBias) == 64);
static_assert(offsetof(MaterialDescription, shadowRayBias) == 68);
static_assert(offsetof(MaterialDescription, selfLight) == 72);
static_assert(offsetof(MaterialDescription, lightGroupMaskBits) == 84);
static_assert(offsetof(MaterialDescription, diffuseColorMix) == 88);
static_assert(offsetof(MaterialDescription, enabledAttributes) == 104);

static_assert(sizeof(LightDescription) == 80);
static_assert(offsetof(LightDescription, position) == 0);
static_assert(offsetof(LightDescription, direction) == 12);
static_assert(offsetof(LightDescription, diffuseColor) == 24);
static_assert(offsetof(LightDescription, attenuationRadius) == 36);
static_assert(offsetof(LightDescription, pointRadius) == 40);
static_assert(offsetof(LightDescription, spotFalloffCosine) == 44);
static_assert(offsetof(LightDescription, spotMaxCosine) == 48);
static_assert(offsetof(LightDescription, specularColor) == 52);
static_assert(offsetof(LightDescription, shadowOffset) == 64);
static_assert(offsetof(LightDescription, attenuationExponent) == 68);
static_assert(offsetof(LightDescription, flickerIntensity) == 72);
static_assert(offsetof(LightDescription, groupBits) == 76);

// The accumulators read one light as the microcode lays it out, bytes in game order: bytes 0-2
// colour, byte 3 the type byte (set for a point light), bytes 8-10 a directional light's signed
// direction.
using RSPLightBytes = uint8_t[16];

// Lights with exactly the same direction share one entry.
struct LightEstimateEntry {
    Float4 direction;     // signed bytes / 127
    Float4 weightedColor; // sum of colour x weight
    float weight = 0.0f;  // sum of the squared colour lengths
};

// What a projection gathers of the game's lights while its draws are recorded: its directional
// lights, weighted by brightness, and the running sum of its ambient colours.
struct ProjectionLights {
    std::vector<LightEstimateEntry> directional;
    Float4 ambientSum; // red, green, blue in 0..1 each, summed
    uint32_t ambientCount = 0;

    // Empties the entries without giving up their storage and zeroes the ambient sum and count.
    // Inline: every projection a frame opens resets its lights.
    void reset() {
        directional.clear();
        ambientSum = Float4();
        ambientCount = 0;
    }
    // Adds the light's colour x weight and its weight (the squared colour length) to the entry of
    // its direction, or appends one. Nothing happens for a point light when skipPointLights is set.
    void addDirectionalLight(const RSPLightBytes& light, bool skipPointLights);
    // Adds the light's colour to the ambient sum and returns its red component.
    float addAmbientLight(const RSPLightBytes& light);
};

// The one light a projection's gathered lights stand for: the brightest directional entry (the
// first of equal weights), or a light from (0.5, 1, 0) in (0.8, 0.7, 0.6) without one, at
// `distance` along its direction with its colour times `intensity`.
void estimateLightColors(const ProjectionLights& lights, LightDescription& out, float intensity, float distance);

} // namespace Vexil
