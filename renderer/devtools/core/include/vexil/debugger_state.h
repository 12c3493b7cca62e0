#pragma once
// The debugger's settings and selections, shared by the debugger, the draw-call details and
// draw-call picking; the display-list state holds one (`debugger`) for its whole life and copies
// its views and camera into every frame it hands on, so the frame side and the presentation see
// them. Also the colours the debugger paints draw calls with and the names it shows for the
// console's image formats and pixel sizes.
//
// Gfx Thread only; no locks.

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "vexil/free_camera.h"

namespace Vexil {

struct Workload;

// Where one draw call lies in a recorded frame.
struct CallIndices {
    uint32_t pair = 0;       // framebuffer pair
    uint32_t projection = 0; // within the pair
    uint32_t call = 0;       // within the projection

    auto operator<=>(const CallIndices&) const = default;

    // No call: indices no frame holds (every index of a frame is below its count).
    static const CallIndices None;
};

inline constexpr CallIndices CallIndices::None = {UINT32_MAX, UINT32_MAX, UINT32_MAX};

struct DebuggerState {
    int32_t highlightedLoadOperation = -1; // frame-wide index whose node the next selection opens
    int32_t highlightedTextureTile = -1;   // likewise, a texture tile
    CallIndices selectedCall;
    CallIndices hoveredCall = CallIndices::None; // the call under the hovered popup row, None without
    bool selectionChanged = false;               // a selection since the debugger last drew
    std::vector<CallIndices> callList;           // the rows of the draw-call popup
    bool paused = false;                         // the picture is frozen on the last recorded frame
    bool viewDepthBuffer = false;                // show the viewed pair's depth image instead of its colour
    int32_t viewFramebuffer = -1;                // -1 the whole frame; n: pairs 0 to n only, showing pair n
    uint32_t viewedImageAddress = 0;             // game-memory address of the image shown for viewFramebuffer
    int32_t viewDrawCall = -1;                   // -1 all draw calls; n: draw calls 0 to n only
    float interpolationWeight = 1.0f;            // the current frame's weight when a paused frame is drawn again
    FreeCamera camera;
    bool viewTransformGroups = false; // colour draw calls by transform group
    bool viewNativeSamplers = false;  // colour draw calls by their native samplers

    // What the frame side and the presentation read, into the frame's debugger fields:
    // debuggerLimits = (viewDepthBuffer, viewFramebuffer, viewedImageAddress, viewDrawCall),
    // pausedInterpolationWeight = interpolationWeight, and the camera (cameraOverride its enabled
    // flag, cameraRows its view, projection and inverse view, cameraValue64 its near and far
    // planes' bits, cameraValue32 its target).
    void copyViewsInto(Workload& target) const;
};

// Highlight colours as 32-bit colour words (red in the top byte), made with encodeRGBA8.
struct HighlightColors {
    uint32_t hover = 0;      // every draw call under a hovered header or popup row
    uint32_t groupZero = 0;  // transform group id 0
    uint32_t noTextures = 0; // native-sampler view: a draw call without texture tiles
    uint32_t noneNative = 0; // native-sampler view: no tile uses a native sampler
    uint32_t someNative = 0; // some tiles do
    uint32_t allNative = 0;  // every tile does

    static HighlightColors make();
};

namespace Inspector {

// "G_IM_FMT_RGBA" (0), "G_IM_FMT_CI" (2), "G_IM_FMT_IA" (3), "G_IM_FMT_I" (4), else "Unknown (n)".
std::string imageFormatName(int32_t format);
// "G_IM_SIZ_4b" to "G_IM_SIZ_32b" (0 to 3), else "Unknown (n)".
std::string pixelSizeName(int32_t size);

} // namespace Inspector

} // namespace Vexil
