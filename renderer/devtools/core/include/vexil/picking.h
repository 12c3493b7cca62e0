#pragma once
// Draw-call picking without Dear ImGui: where the game picture lies in the swap chain, the hit
// test of a point of the picture against every draw call of a recorded frame, and the labels the
// popup and the debugger show for pairs and projections. The inspector turns a right click into a
// point of the picture with placePicture, runs pickDrawCalls, and opens its popup of the calls
// found (drawCallList, in the inspector library).
//
// Gfx Thread (the inspector's frame); no locks.

#include <cstdint>
#include <string>

#include "trelm/render_types.h"
#include "vexil/debugger_state.h"
#include "vexil/vi.h"

namespace Vexil {

struct Workload;

namespace Inspector {

// Where the presentation draws the picture in a swap chain of this size: the VI's view size when
// useVI is set, else 320 x 240, scaled by the picture scale (the first two used) over the divisor,
// fitted whole and centred, cropped by the VI's source crop (the viewport) and target crop (the
// scissor, rounded to whole pixels). False, with both outputs untouched, when the picture or the
// swap chain has no area.
bool placePicture(uint32_t swapChainWidth, uint32_t swapChainHeight, const VI& vi, const float pictureScale[2],
                  uint32_t divisor, bool useVI, trelm::RenderViewport& viewport, trelm::RenderRect& scissor);

// The hit test at a point of the picture (its pixels: (0, 0) top left, the draw calls' rectangles
// and screen positions are in the same space). Rectangle calls are hit when their 10.2 rectangle
// holds the point rounded to 10.2, all four edges inclusive, at the depth 1 - n / (the frame's draw
// calls), n counting the frame's draw calls before it, so later rectangles come first. Triangle
// calls are hit by the first of their triangles whose x-y plane holds the point at an interpolated
// depth within [0, 1]. With no hit nothing changes and the result is false; otherwise `callList`
// becomes the calls hit, nearest first, each once, and the result is true (the popup opens).
// Indices that lie outside the frame's arrays hit nothing.
bool pickDrawCalls(DebuggerState& debugger, const Workload& workload, float x, float y);

// "Framebuffers #" and the pair index.
std::string framebufferLabel(uint32_t pairIndex);
// The projection type's name ("Perspective", "Orthographic", "Rectangle", "Triangle", else
// "Unknown"), " #" and the projection index. A pair or projection the frame does not hold names
// its type "Unknown".
std::string callTypeName(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex);

} // namespace Inspector

} // namespace Vexil
