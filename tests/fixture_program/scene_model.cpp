/*
 * Predicts single points and colours of the scene's picture from a frame's reported state.
 * parse_frame_report turns the report line into a FrameState, and the SceneModel constructor turns
 * that into two world-to-clip matrices that the later queries only read. Positions run from a face
 * texel through model and world space to clip space and pixels, while colours multiply a texel by
 * the shade of the face's turned normal. small_view_colour goes the other way, from a pixel along
 * a ray back to a face texel, and then joins the same colour path.
 */
#include "scene_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "scene.h"

namespace fixture::model {

namespace {

using fixture::scene::kFaces;

constexpr double kRadians = M_PI / 180.0;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(const Vec3& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(const Vec3& a) { return scale(a, 1.0 / std::sqrt(dot(a, a))); }

// Column-vector rotations about the y and x axes.
Vec3 spin_y(const Vec3& p, double degrees) {
    // For column vectors, yet the same turn as rotation_y in the frame data: at 90 degrees +x goes
    // to -z.
    const double c = std::cos(degrees * kRadians), s = std::sin(degrees * kRadians);
    return {c * p[0] + s * p[2], p[1], -s * p[0] + c * p[2]};
}
Vec3 spin_x(const Vec3& p, double degrees) {
    const double c = std::cos(degrees * kRadians), s = std::sin(degrees * kRadians);
    return {p[0], c * p[1] - s * p[2], s * p[1] + c * p[2]};
}

// World to clip space for a camera at `eye` looking at `target`, as rows acting on (x, y, z, 1).
std::array<std::array<double, 4>, 4> camera(const Vec3& eye, const Vec3& target, double fovy, double aspect,
                                            double near, double far) {
    const Vec3 forward = unit(sub(target, eye));
    const Vec3 right = unit(cross(forward, {0.0, 1.0, 0.0}));
    const Vec3 up = cross(right, forward);
    const double f = 1.0 / std::tan(fovy * kRadians / 2.0);
    // Clip rows: x = f / aspect (right . (p - eye)), y = f (up . (p - eye)), w = forward . (p - eye),
    // z from the depth range.
    std::array<std::array<double, 4>, 4> rows{};
    // Folding -axis . eye into the fourth entry makes the row give k times axis . (p - eye)
    // without a separate translation.
    const auto row = [&](const Vec3& axis, double k) {
        return std::array<double, 4>{axis[0] * k, axis[1] * k, axis[2] * k, -dot(axis, eye) * k};
    };
    rows[0] = row(right, f / aspect);
    rows[1] = row(up, f);
    rows[3] = row(forward, 1.0);
    // With near = 1 and far = 3, a is 2 and b is -3: a distance of 1 gives z = -1 and a distance
    // of 3 gives z = 3, which after the division by w are depths of -1 and 1.
    const double a = (far + near) / (far - near), b = -2.0 * far * near / (far - near);
    rows[2] = {forward[0] * a, forward[1] * a, forward[2] * a, -dot(forward, eye) * a + b};
    return rows;
}

ScreenPoint apply(const std::array<std::array<double, 4>, 4>& rows, const Vec3& p, double width, double height) {
    double clip[4];
    for (size_t i = 0; i < 4; ++i) {
        clip[i] = rows[i][0] * p[0] + rows[i][1] * p[1] + rows[i][2] * p[2] + rows[i][3];
    }
    // Clip y points up and screen y down, hence the minus. At a width of 320, x / w = 0.5 lands at
    // 160 x 1.5 = 240. The depth returned is w, the distance along the view: it is negative behind
    // the camera, where x and y are no visible position, and must not be zero.
    return {width / 2.0 * (1.0 + clip[0] / clip[3]), height / 2.0 * (1.0 - clip[1] / clip[3]), clip[3]};
}

Rgb widen(const scene::Rgb5& c) { return {scene::widen5(c.r), scene::widen5(c.g), scene::widen5(c.b)}; }

// The combiner's product of two 8-bit values: (a x (b + b / 128) + 128) / 256.
int product(int a, int b) { return (a * (b + (b >> 7)) + 128) >> 8; }

// The texture's face axes: s grows along u and t along -v; u x v is the face's normal.
std::array<Vec3, 3> axes_of(uint32_t face) {
    const scene::Face& f = kFaces[face];
    Vec3 n{};
    n[size_t(f.axis)] = f.sign;
    const auto axes = scene::face_axes(f);
    return {n, axes[0], axes[1]};
}

} // namespace

// The match starts at the first "frame " in the line, so other text may come before it. All nine
// values must be read or the result is empty. The renderer's counts are searched for separately,
// and if they are absent or incomplete the state is still returned without them.
std::optional<FrameState> parse_frame_report(const std::string& line) {
    FrameState s;
    unsigned frame = 0, angle = 0, colour = 0, paused = 0, buttons = 0, boot = 0;
    int yaw = 0, x = 0, y = 0;
    const size_t at = line.find("frame ");
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at,
                    "frame %u: angle %u, yaw %d, colour %u, paused %u, stick %d %d, buttons 0x%x, boot %u", &frame,
                    &angle, &yaw, &colour, &paused, &x, &y, &buttons, &boot) != 9) {
        return std::nullopt;
    }
    s.frame = frame;
    s.angle = angle;
    s.yaw = yaw;
    s.colour = colour;
    s.paused = paused;
    s.stick_x = x;
    s.stick_y = y;
    s.buttons = buttons;
    s.boot = boot;
    const size_t counts = line.find("renderer: ");
    unsigned targets = 0, textures = 0, framebuffers = 0;
    if (counts != std::string::npos &&
        std::sscanf(line.c_str() + counts, "renderer: %u targets, %u textures, %u framebuffers", &targets, &textures,
                    &framebuffers) == 3) {
        s.renderer = std::array<uint32_t, 3>{targets, textures, framebuffers};
    }
    return s;
}

SceneModel::SceneModel(const FrameState& state) : state_(state) {
    const double yaw = double(state.yaw) * scene::kYawUnit * kRadians;
    const Vec3 toward = sub(scene::kTarget, scene::kEye);
    // Turning right moves the view direction from -z towards +x.
    const Vec3 turned = {toward[0] * std::cos(yaw) - toward[2] * std::sin(yaw), toward[1],
                         toward[0] * std::sin(yaw) + toward[2] * std::cos(yaw)};
    main_eye_ = scene::kEye;
    // camera takes a target point, not a direction, so the eye is added back to the turned vector.
    main_ = camera(scene::kEye, add(scene::kEye, turned), scene::kFovY, 4.0 / 3.0, scene::kNear, scene::kFar);
    small_ = camera(scene::kSmallEye, scene::kCubeCentre, scene::kSmallFovY, 1.0, scene::kSmallNear, scene::kSmallFar);
}

ScreenPoint SceneModel::project(const Vec3& world) const {
    return apply(main_, world, scene::kScreenWidth, scene::kScreenHeight);
}

ScreenPoint SceneModel::project_small(const Vec3& world) const {
    return apply(small_, world, scene::kSmallSize, scene::kSmallSize);
}

Vec3 SceneModel::rotate(const Vec3& model) const {
    // The inner call runs first: spin, then tilt, the order of the game's cube matrix. Swapping
    // them would tilt the spin axis itself.
    return spin_x(spin_y(model, double(state_.angle) * scene::kDegreesPerStep), scene::kCubeTilt);
}

Vec3 SceneModel::to_world(const Vec3& model) const { return add(rotate(model), scene::kCubeCentre); }

Vec3 SceneModel::face_point(uint32_t face, double s, double t) const {
    const auto [n, u, v] = axes_of(face);
    const double h = scene::kCubeHalf;
    // Texel 0 to 32 spans the face: s = 0 gives -h along u, 16 the middle and 32 gives +h, while t
    // = 0 gives +h along v and 32 gives -h.
    return to_world(add(scale(n, h), add(scale(u, h * (s / 16.0 - 1.0)), scale(v, h * (1.0 - t / 16.0)))));
}

Vec3 SceneModel::face_normal(uint32_t face) const { return rotate(axes_of(face)[0]); }

bool SceneModel::faces_camera(uint32_t face) const {
    // Texel (16, 16) is the face's centre, but any point of its plane would give the same sign. A
    // face seen exactly edge-on gives 0 and counts as turned away.
    return dot(face_normal(face), sub(main_eye_, face_point(face, 16, 16))) > 0.0;
}

bool SceneModel::faces_small_camera(uint32_t face) const {
    return dot(face_normal(face), sub(scene::kSmallEye, face_point(face, 16, 16))) > 0.0;
}

double SceneModel::inside_margin(uint32_t face, double s, double t) const {
    const ScreenPoint p = project(face_point(face, s, t));
    const ScreenPoint corners[4] = {project(face_point(face, 0, 0)), project(face_point(face, 32, 0)),
                                    project(face_point(face, 32, 32)), project(face_point(face, 0, 32))};
    double margin = std::numeric_limits<double>::max();
    // Signed distances to the four edges, the interior on the side of the outline's centre.
    const double cx = (corners[0].x + corners[2].x) / 2.0, cy = (corners[0].y + corners[2].y) / 2.0;
    // The corners may run either way round on the screen, so the centre's sign decides which side
    // of each edge is inside. The smallest distance wins: in a 10 x 10 square the point (3, 5)
    // gives 3, 5, 7 and 5, so the margin is 3. Distances are to the edges' whole lines, so outside
    // a corner the result is not the distance to that corner.
    for (int i = 0; i < 4; ++i) {
        const ScreenPoint& a = corners[i];
        const ScreenPoint& b = corners[(i + 1) % 4];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double length = std::hypot(ex, ey);
        const double side = ((p.x - a.x) * ey - (p.y - a.y) * ex) / length;
        const double centre = ((cx - a.x) * ey - (cy - a.y) * ex) / length;
        margin = std::min(margin, centre >= 0 ? side : -side);
    }
    return margin;
}

Rgb SceneModel::shade(const Vec3& world_normal) const {
    // The light's direction as the game stores it: signed bytes of the unit vector.
    const Vec3 wanted = unit({scene::kLightDirection[0], scene::kLightDirection[1], scene::kLightDirection[2]});
    const Vec3 stored =
        unit({std::round(wanted[0] * 127.0), std::round(wanted[1] * 127.0), std::round(wanted[2] * 127.0)});
    // A face turned away from the light gets 0 instead of a negative amount, which leaves the
    // ambient colour alone.
    const double lit = std::max(0.0, dot(unit(world_normal), stored));
    const auto& colours = scene::kLightColours[state_.colour & 3];
    Rgb out{};
    for (size_t c = 0; c < 3; ++c) {
        // Ambient plus scaled directional light, held at 255: 40 + 200 x 0.5 gives 140, and 100 +
        // 200 x 1 gives 255.
        out[c] = std::min(255, int(std::lround(colours[1][c] + colours[0][c] * lit)));
    }
    return out;
}

// Coordinates are not wrapped: outside 0 to 31 an RGBA16 texel counts as border and a CI4 texel
// gets index 1. The border is two texels wide, so the interior runs from 2 to 29.
Rgb SceneModel::texel(bool ci4, double s, double t) {
    const int x = int(std::floor(s)), y = int(std::floor(t));
    if (!ci4) {
        const bool border = x < 2 || y < 2 || x >= 30 || y >= 30;
        return widen(border ? scene::kRgba16Border : scene::kRgba16Interior);
    }
    const auto in = [](int v, int from, int to) { return v >= from && v <= to; };
    uint32_t index = 1;
    if (in(x, 12, 19) && in(y, 12, 19)) {
        index = 2;
    } else if (in(y, 4, 7) && in(x, 4, 7)) {
        index = 3;
    } else if (in(y, 4, 7) && in(x, 24, 27)) {
        index = 4;
    } else if (in(y, 24, 27) && in(x, 4, 7)) {
        index = 5;
    } else if (in(y, 24, 27) && in(x, 24, 27)) {
        index = 6;
    }
    return widen(scene::kPalette[index]);
}

Rgb SceneModel::face_colour(uint32_t face, double s, double t) const {
    return lit(face, texel(kFaces[face].ci4, s, t));
}

Rgb SceneModel::lit(uint32_t face, const Rgb& texel_colour) const {
    // A face is flat, so one normal and one shade serve all its texels.
    const Rgb light = shade(face_normal(face));
    return {product(texel_colour[0], light[0]), product(texel_colour[1], light[1]), product(texel_colour[2], light[2])};
}

Rgb SceneModel::small_view_colour(double x, double y) const {
    // The ray through the pixel, into the cube's model space.
    const Vec3 forward = unit(sub(scene::kCubeCentre, scene::kSmallEye));
    const Vec3 right = unit(cross(forward, {0.0, 1.0, 0.0}));
    const Vec3 up = cross(right, forward);
    const double half = std::tan(scene::kSmallFovY * kRadians / 2.0);
    // Pixel 32 is the middle of the 64-pixel view and gives 0; x = 64 gives +half. y is reversed
    // because rows count downwards.
    const double nx = (x - 32.0) / 32.0 * half, ny = (32.0 - y) / 32.0 * half;
    const Vec3 direction = unit(add(forward, add(scale(right, nx), scale(up, ny))));
    // Undo the rotation: x first, then y.
    const auto unrotate = [&](const Vec3& v) {
        // The angle is unsigned, so it becomes a double before the minus; negating it first would
        // wrap round.
        return spin_y(spin_x(v, -scene::kCubeTilt), -double(state_.angle) * scene::kDegreesPerStep);
    };
    const Vec3 origin = unrotate(sub(scene::kSmallEye, scene::kCubeCentre));
    const Vec3 d = unrotate(direction);
    double enter = -std::numeric_limits<double>::max(), leave = std::numeric_limits<double>::max();
    int axis = -1;
    for (int i = 0; i < 3; ++i) {
        const double h = scene::kCubeHalf;
        // Distances along the ray to the two planes across this axis. A ray parallel to them
        // divides by zero and gets infinities: of opposite signs between the planes, which sets no
        // limit, and of the same sign outside them, which makes a miss.
        const double t0 = (-h - origin[size_t(i)]) / d[size_t(i)], t1 = (h - origin[size_t(i)]) / d[size_t(i)];
        const double near = std::min(t0, t1), far = std::max(t0, t1);
        // The ray is inside the cube only once it has passed the last of the three near planes,
        // and that plane's axis names the face. Spans of 2 to 6, 3 to 5 and 1 to 8 give enter = 3,
        // leave = 5 and axis 1.
        if (near > enter) {
            enter = near;
            axis = i;
        }
        leave = std::min(leave, far);
    }
    // A negative entry means that the cube lies behind the eye or surrounds it.
    if (axis < 0 || enter > leave || enter < 0.0) {
        return widen(scene::kSmallClearColour);
    }
    const Vec3 hit = add(origin, scale(d, enter));
    const int sign = hit[size_t(axis)] > 0 ? 1 : -1;
    for (uint32_t face = 0; face < kFaces.size(); ++face) {
        if (kFaces[face].axis == axis && kFaces[face].sign == sign) {
            const auto [n, u, v] = axes_of(face);
            // The inverse of face_point's mapping: a hit at -h along u gives s = 0 and at +h gives
            // 32.
            const double s = (dot(hit, u) / scene::kCubeHalf + 1.0) * 16.0;
            const double t = (1.0 - dot(hit, v) / scene::kCubeHalf) * 16.0;
            return face_colour(face, s, t);
        }
    }
    return widen(scene::kSmallClearColour);
}

// Full intensity leaves the primitive colour as it is: for 100, (255 x 100 + 128) >> 8 is 100.
Rgb SceneModel::quad_colour() {
    // The IA8 texel's intensity (15 of 15) times the primitive colour.
    return {product(255, scene::kQuadPrimColour[0]), product(255, scene::kQuadPrimColour[1]),
            product(255, scene::kQuadPrimColour[2])};
}

double SceneModel::quad_alpha() {
    // The texel's alpha (8 of 15, widened to 0x88) times the primitive's (255).
    const int alpha = (scene::kIa8Interior & 0xF) * 17;
    return product(alpha, 255) / 255.0;
}

Vec3 SceneModel::panel_point(double s, double t) {
    const auto& r = scene::kPanelRect;
    // t = 0 is the upper edge r[3] and t = 64 the lower edge r[1].
    return {r[0] + (r[2] - r[0]) * s / 64.0, r[3] - (r[3] - r[1]) * t / 64.0, scene::kPanelZ};
}

} // namespace fixture::model
