/*
 * Hands the debugger's view settings to a workload, builds the highlight colours and names image
 * formats and pixel sizes. The settings are copied into plain numeric fields of the workload, so
 * later changes to the debugger state reach it only through another copy.
 */
#include "vexil/debugger_state.h"

#include <bit>
#include <string>

#include "vexil/pixel_formats.h"
#include "vexil/workload.h"

namespace Vexil {

namespace {

void copyRows(const Matrix4& matrix, Float4* rows) {
    for (int r = 0; r < 4; r++) {
        rows[r] = Float4{matrix.m[r][0], matrix.m[r][1], matrix.m[r][2], matrix.m[r][3]};
    }
}

// Keeps the raw number visible, so a value of 7 reads "Unknown (7)".
std::string unknownName(int32_t value) { return "Unknown (" + std::to_string(value) + ")"; }

} // namespace

void DebuggerState::copyViewsInto(Workload& target) const {
    target.debuggerLimits[0] = viewDepthBuffer ? 1 : 0;
    target.debuggerLimits[1] = viewFramebuffer;
    target.debuggerLimits[2] = int32_t(viewedImageAddress);
    target.debuggerLimits[3] = viewDrawCall;
    target.pausedInterpolationWeight = interpolationWeight;
    target.cameraOverride = camera.enabled ? 1 : 0;
    // The three matrices share one array of rows: view in 0 to 3, projection in 4 to 7, inverse
    // view in 8 to 11.
    copyRows(camera.view, &target.cameraRows[0]);
    copyRows(camera.projection, &target.cameraRows[4]);
    copyRows(camera.inverseView, &target.cameraRows[8]);
    // Packs the bit patterns of both floats, near plane in the low 32 bits and far plane in the
    // high 32. A near plane of 1.0 stores 0x3F800000 in the low half.
    target.cameraValue64 = uint64_t(std::bit_cast<uint32_t>(camera.nearPlane)) |
                           (uint64_t(std::bit_cast<uint32_t>(camera.farPlane)) << 32);
    target.cameraValue32 = camera.target;
}

HighlightColors HighlightColors::make() {
    HighlightColors colors;
    colors.hover = encodeRGBA8({1.0f, 0.0f, 1.0f, 0.5f});
    colors.groupZero = encodeRGBA8({0.25f, 0.25f, 0.25f, 0.5f});
    colors.noTextures = encodeRGBA8({0.25f, 0.25f, 0.25f, 0.5f});
    colors.noneNative = encodeRGBA8({0.75f, 0.25f, 0.25f, 0.5f});
    colors.someNative = encodeRGBA8({0.25f, 0.25f, 0.75f, 0.5f});
    colors.allNative = encodeRGBA8({0.25f, 0.75f, 0.25f, 0.5f});
    return colors;
}

namespace Inspector {

std::string imageFormatName(int32_t format) {
    switch (format) {
    case 0: return "G_IM_FMT_RGBA";
    case 2: return "G_IM_FMT_CI";
    case 3: return "G_IM_FMT_IA";
    case 4: return "G_IM_FMT_I";
    default: return unknownName(format);
    }
}

std::string pixelSizeName(int32_t size) {
    switch (size) {
    case 0: return "G_IM_SIZ_4b";
    case 1: return "G_IM_SIZ_8b";
    case 2: return "G_IM_SIZ_16b";
    case 3: return "G_IM_SIZ_32b";
    default: return unknownName(size);
    }
}

} // namespace Inspector

} // namespace Vexil
