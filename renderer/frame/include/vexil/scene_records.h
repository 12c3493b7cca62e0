#pragma once
// Records of materials and lights: the per-draw material values, the scene lights of a frame, and
// the light-estimation data a projection gathers from the game's lights while its draws are
// recorded (from which the full sync may estimate one light for the projection).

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

static_assert(sizeof(MaterialDescription) == 108);
static_assert(sizeof(LightDescription) == 80);

// The accumulators read one light as the microcode lays it out, bytes in game order: bytes 0-2
// colour, byte 3 the type byte (set for a point light), bytes 8-10 a directional light's signed
// direction.
using RSPLightBytes = uint8_t[16];

// The running ambient colour of a projection.
struct ColorAccumulator {
    Float4 sum; // red, green, blue in 0..1 each, summed
    uint32_t count = 0;

    // Adds the light's colour and returns its red component.
    float addLightColor(const RSPLightBytes& light);
};

// Lights with exactly the same direction share one entry.
struct LightEstimateEntry {
    Float4 direction;     // signed bytes / 127
    Float4 weightedColor; // sum of colour x weight
    float weight = 0.0f;  // sum of the squared colour lengths
};

// The directional lights of a projection, weighted by brightness.
struct LightEstimate {
    std::vector<LightEstimateEntry> entries;

    // Nothing happens for a point light when skipPointLights is set.
    void addLight(const RSPLightBytes& light, bool skipPointLights);
};

// The light-estimation data of a projection (its projection lights).
struct ProjectionLights {
    LightEstimate directional;
    ColorAccumulator ambient;

    // Empties the entries without giving up their storage and zeroes the ambient sum and count.
    // Inline: every projection a frame opens clears its lists.
    void clearLists() {
        directional.entries.clear();
        ambient = ColorAccumulator();
    }
};

} // namespace Vexil
