/*
 * Gathers the lights of a projection and condenses them into one estimated scene light.
 * addDirectionalLight merges lights of equal direction into one entry, summing colours by weight,
 * and addAmbientLight keeps a plain sum and count. Once the lights are gathered,
 * estimateLightColors takes the heaviest directional entry, or a fixed fallback if there is none,
 * and fills in the light description; it does not use the ambient sum.
 */
#include "vexil/scene_records.h"

#include <cmath>

namespace Vexil {

namespace {

// Where the estimate's light comes from, and its colour, when no directional light was gathered.
constexpr Float4 FallbackDirection{0.5f, 1.0f, 0.0f, 0.0f};
constexpr Float4 FallbackColor{0.8f, 0.7f, 0.6f, 0.0f};
// The float nearest 1e11: no attenuation within any scene.
constexpr float EstimatedAttenuationRadius = 99999997952.0f;

} // namespace

void ProjectionLights::addDirectionalLight(const RSPLightBytes& light, bool skipPointLights) {
    if (skipPointLights && light[3] != 0) {
        return;
    }
    const Float4 color{light[0] / 255.0f, light[1] / 255.0f, light[2] / 255.0f, 0.0f};
    // The direction bytes are signed: 0x7F gives 1.0, 0x81 gives -1.0, and 0x80 goes slightly past
    // it to about -1.008.
    const Float4 direction{int8_t(light[8]) / 127.0f, int8_t(light[9]) / 127.0f, int8_t(light[10]) / 127.0f, 0.0f};
    // The weight is the squared length of the colour, so bright lights dominate the mean: pure red
    // weighs 1, red at one half only 0.25.
    const float weight = color.x * color.x + color.y * color.y + color.z * color.z;
    for (LightEstimateEntry& entry : directional) {
        // Exact comparison works because equal bytes always give equal quotients.
        if (entry.direction == direction) {
            entry.weightedColor.x += color.x * weight;
            entry.weightedColor.y += color.y * weight;
            entry.weightedColor.z += color.z * weight;
            entry.weight += weight;
            return;
        }
    }
    directional.push_back(
        LightEstimateEntry{direction, Float4{color.x * weight, color.y * weight, color.z * weight, 0.0f}, weight});
}

// The sum is left undivided, with the count beside it. Only the red channel is returned, scaled to
// 0..1.
float ProjectionLights::addAmbientLight(const RSPLightBytes& light) {
    const float red = light[0] / 255.0f;
    ambientSum.x += red;
    ambientSum.y += light[1] / 255.0f;
    ambientSum.z += light[2] / 255.0f;
    ambientCount++;
    return red;
}

void estimateLightColors(const ProjectionLights& lights, LightDescription& out, float intensity, float distance) {
    const LightEstimateEntry* chosen = nullptr;
    for (const LightEstimateEntry& entry : lights.directional) {
        // Black lights weigh zero and are passed over, which also keeps the division below from
        // dividing by zero. On equal weights the earlier entry stays.
        if (entry.weight > 0.0f && (chosen == nullptr || entry.weight > chosen->weight)) {
            chosen = &entry;
        }
    }
    Float4 direction = FallbackDirection;
    Float4 color = FallbackColor;
    if (chosen != nullptr) {
        // Undoes the weighting: red 1.0 and red 0.5 from one direction sum to 1.125 with weight
        // 1.25, which gives 0.9.
        color = Float4{chosen->weightedColor.x / chosen->weight, chosen->weightedColor.y / chosen->weight,
                       chosen->weightedColor.z / chosen->weight, 0.0f};
        // A light whose direction bytes are all zero points nowhere: it keeps its colour and
        // comes from the fallback direction, so the position stays finite.
        const Float4& d = chosen->direction;
        if (d.x != 0.0f || d.y != 0.0f || d.z != 0.0f) {
            direction = d;
        }
    }
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    out.position[0] = direction.x / length * distance;
    out.position[1] = direction.y / length * distance;
    out.position[2] = direction.z / length * distance;
    // The direction is stored at its original length; only the position uses the normalised one.
    out.direction[0] = direction.x;
    out.direction[1] = direction.y;
    out.direction[2] = direction.z;
    out.diffuseColor[0] = color.x * intensity;
    out.diffuseColor[1] = color.y * intensity;
    out.diffuseColor[2] = color.z * intensity;
    out.attenuationRadius = EstimatedAttenuationRadius;
    out.pointRadius = distance * 0.01f;
    out.spotFalloffCosine = 1.0f;
    out.spotMaxCosine = 1.0f;
    out.specularColor[0] = color.x * intensity * 0.5f;
    out.specularColor[1] = color.y * intensity * 0.5f;
    out.specularColor[2] = color.z * intensity * 0.5f;
    out.shadowOffset = 0.0f;
    out.attenuationExponent = 1.0f;
    out.flickerIntensity = 0.0f;
    out.groupBits = 1;
}

} // namespace Vexil
