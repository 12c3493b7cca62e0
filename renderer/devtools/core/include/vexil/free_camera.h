#pragma once
// The inspector's free camera: a view of the recorded frame from a viewpoint of the developer's,
// seeded from one of the frame's perspective projections and moved by dragging with the middle
// mouse button (pan; with left Ctrl dolly, with left Alt rotate in place). The debugger state
// holds it and the display-list state copies it into every frame it hands on, where it replaces
// the view and projection of the perspective projection of its target group.
//
// Matrices are the renderer's (matrix_math.h): row vectors, so row 3 of `view` holds its
// translation and row 3 of `inverseView` the camera's position. Every change keeps `inverseView`
// the inverse of `view`; a change that would make either singular or not finite leaves both as
// they were, so the GPU never receives an infinite or NaN camera.
//
// Called on the Gfx Thread (the inspector's frame); no locks.

#include <cstdint>

#include "vexil/matrix_math.h"

namespace Vexil {

struct Workload;

struct FreeCamera {
    bool enabled = false;                 // replaces the frame's perspective projection
    uint32_t target = 0;                  // the transform group whose perspective projection it replaces: always 0
    Matrix4 view = IdentityMatrix;        // world to camera
    Matrix4 inverseView = IdentityMatrix; // camera to world
    Matrix4 projection;                   // all zero until seeded
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fieldOfView = 0.75f; // vertical, radians

    // Enables the camera (target 0) and seeds it from the estimated view and projection of the
    // given projection of the recorded frame, with the planes and field of view estimated from the
    // projection. Indices that name nothing, or a singular view, only enable it.
    void enableFrom(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex);
};

// A mouse position or a display size in pixels, truncated from the inspector's floats.
struct CursorPosition {
    int32_t x = 0;
    int32_t y = 0;
};

// What the camera reads of one inspector frame's input.
struct FreeCameraInput {
    CursorPosition cursor;
    CursorPosition displaySize;
    bool middleButton = false;
    bool leftCtrl = false;
    bool leftAlt = false;
    bool wantsMouse = false; // the pointer is over an inspector window
};

namespace Inspector {

// One inspector frame's movement while the camera is enabled and the inspector does not want the
// mouse: with the middle button down, the cursor's move since `previous` as fractions dx, dy of the
// display moves the camera by the step s = (far - near) / 5. Ctrl (tested first) dollies by
// s (dx + dy) along the view axis; Alt turns the camera in place by 5 dx about the world's y axis
// and 5 dy about its own x axis; otherwise it pans by (s dx, -s dy). `previous` becomes the cursor
// in every case.
void updateFreeCamera(CursorPosition& previous, FreeCamera& camera, const FreeCameraInput& input);

} // namespace Inspector

} // namespace Vexil
