/*
 * Turns raw light bytes into running totals. One path sums plain colours and counts them; the
 * other keeps one entry per distinct direction, where brighter lights pull harder on the summed
 * colour.
 */
#include "vexil/scene_records.h"

namespace Vexil {

float ColorAccumulator::addLightColor(const RSPLightBytes& light) {
    const float red = light[0] / 255.0f;
    sum.x += red;
    sum.y += light[1] / 255.0f;
    sum.z += light[2] / 255.0f;
    count++;
    return red;
}

void LightEstimate::addLight(const RSPLightBytes& light, bool skipPointLights) {
    if (skipPointLights && light[3] != 0) {
        return;
    }
    const Float4 color{light[0] / 255.0f, light[1] / 255.0f, light[2] / 255.0f, 0.0f};
    // The direction bytes are signed: 0x7F gives 1.0 and 0x81 gives -1.0.
    const Float4 direction{int8_t(light[8]) / 127.0f, int8_t(light[9]) / 127.0f, int8_t(light[10]) / 127.0f, 0.0f};
    const float weight = color.x * color.x + color.y * color.y + color.z * color.z;
    for (LightEstimateEntry& entry : entries) {
        // Exact comparison suffices, since equal bytes always divide to equal floats.
        if (entry.direction == direction) {
            entry.weightedColor.x += color.x * weight;
            entry.weightedColor.y += color.y * weight;
            entry.weightedColor.z += color.z * weight;
            entry.weight += weight;
            return;
        }
    }
    entries.push_back(
        LightEstimateEntry{direction, Float4{color.x * weight, color.y * weight, color.z * weight, 0.0f}, weight});
}

} // namespace Vexil
