#pragma once
// A CPU model of the fixture scene for the tests that check the program's picture: where the
// cameras put a world point on the screen, what the lights make of the cube's faces, and the texels
// of the textures at a face point, from the scene's parameters (scene.h) and a frame's reported
// state, in double precision. Written apart from the renderer and from the game's data preparation:
// its matrices are its own, and it draws nothing (no rasteriser): it answers for single points.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fixture::model {

using Vec3 = std::array<double, 3>;
using Rgb = std::array<int, 3>;

// A frame's state as its report line gives it ("frame N: angle A, yaw Y, colour C, ...").
struct FrameState {
    uint32_t frame = 0;
    uint32_t angle = 0;
    int32_t yaw = 0;
    uint32_t colour = 0;
    uint32_t paused = 0;
    int stick_x = 0;
    int stick_y = 0;
    uint32_t buttons = 0;
    uint32_t boot = 0;
    // The renderer's counts, when the report carries them.
    std::optional<std::array<uint32_t, 3>> renderer;
};
std::optional<FrameState> parse_frame_report(const std::string& line);

// A point on the screen (console pixels, the picture's upper-left corner at 0) and its depth
// along the camera's view.
struct ScreenPoint {
    double x = 0.0;
    double y = 0.0;
    double depth = 0.0;
};

// The scene in one frame's state.
class SceneModel {
public:
    explicit SceneModel(const FrameState& state);

    // Projections by the main camera (320 x 240) and the small view's (64 x 64).
    ScreenPoint project(const Vec3& world) const;
    ScreenPoint project_small(const Vec3& world) const;

    // A point of cube face f (scene.h's kFaces order) at texel (s, t) of its texture, in world units.
    Vec3 face_point(uint32_t face, double s, double t) const;
    Vec3 face_normal(uint32_t face) const;
    // Whether the face turns towards the main camera, or the small view's.
    bool faces_camera(uint32_t face) const;
    bool faces_small_camera(uint32_t face) const;
    // The screen distance from a face point's projection to the face's projected outline (negative
    // outside it).
    double inside_margin(uint32_t face, double s, double t) const;

    // The colour a lit face shows at texel (s, t): the texel times the lights' shade.
    Rgb face_colour(uint32_t face, double s, double t) const;
    // The colour a lit face shows where its texture gives `texel_colour` (a replacement image's).
    Rgb lit(uint32_t face, const Rgb& texel_colour) const;
    // The small view's picture at its pixel (x, y): the face its ray meets first and the colour
    // there, or the small view's clear colour.
    Rgb small_view_colour(double x, double y) const;

    // The texel of a face's texture at (s, t) (CI4 through the palette, or RGBA16).
    static Rgb texel(bool ci4, double s, double t);
    // The quad's colour and alpha, and the panel's world point at texel (s, t) of the small view.
    static Rgb quad_colour();
    static double quad_alpha();
    static Vec3 panel_point(double s, double t);

private:
    Vec3 to_world(const Vec3& model) const;
    Vec3 rotate(const Vec3& model) const;
    Rgb shade(const Vec3& world_normal) const;

    FrameState state_;
    std::array<std::array<double, 4>, 4> main_{};  // world to clip, row vectors
    std::array<std::array<double, 4>, 4> small_{}; // the small view's
    Vec3 main_eye_{};
};

} // namespace fixture::model
