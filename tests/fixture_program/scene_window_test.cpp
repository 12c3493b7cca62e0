// The fixture program as a player starts it ("TavriciledFixture --boot") on an X server of the
// test's own, on the software Vulkan driver with the validation layer: its window's picture
// checked against the CPU model of the scene (scene_model.h) at the game frame the HUD shows and
// the frame report names, keyboard input through the default profile, its sound through SDL's disk
// audio driver, the renderer's counts over 600 frames, and the boot count kept on the controller
// pak from one run to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fixture_rom.h"
#include "private_x_server.h"
#include "scene.h"
#include "scene_model.h"
#include "scene_window.h"
#include "screenshot.h"
#include "tavriciled/game_config.h"
#include "temp_folder.h"

// After the others: the X headers' macros (None, Bool) clash with their names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace fixture {
namespace {

namespace fs = std::filesystem;
using model::FrameState;
using model::Rgb;
using model::SceneModel;
using test_support::ChildProcess;
using test_support::Screenshot;

uint32_t visible_faces(const SceneModel& m) {
    uint32_t count = 0;
    for (uint32_t f = 0; f < scene::kFaces.size(); ++f) {
        count += m.faces_camera(f) ? 1 : 0;
    }
    return count;
}

// The cube's faces at their centres and the CI4 faces' four markers, where nothing else lies in
// front: the colour the model gives within a tolerance. Returns the points checked; `below_horizon`
// counts those that lie where the ground lies behind the cube.
struct FaceChecks {
    uint32_t centres = 0;
    uint32_t markers_faces = 0; // CI4 faces whose four markers were all checked
    uint32_t below_horizon = 0;
};

FaceChecks check_faces(const Screenshot& shot, const SceneModel& m, const std::string& when) {
    FaceChecks checks;
    // The ground's far edge on the screen: below it the ground is drawn, after the cube.
    const double horizon = m.project({0.0, 0.0, -3600.0}).y;
    const auto check_point = [&](uint32_t face, double s, double t, const char* what) {
        if (m.inside_margin(face, s, t) < 3.0) {
            return false;
        }
        const model::ScreenPoint p = m.project(m.face_point(face, s, t));
        Rgb expected = m.face_colour(face, s, t);
        if (under_quad(m, p.x, p.y, kQuadBorder)) {
            // Under the half-transparent quad: its colour over the face's.
            const Rgb quad = SceneModel::quad_colour();
            const double a = SceneModel::quad_alpha();
            for (size_t c = 0; c < 3; ++c) {
                expected[c] = int(std::lround(quad[c] * a + expected[c] * (1.0 - a)));
            }
        } else if (covered(m, p.x, p.y, 3.0)) {
            return false;
        }
        const uint8_t* pixel = shot.pixel(int(p.x), int(p.y));
        EXPECT_TRUE(near(pixel, expected, 10))
            << when << ": face " << face << " " << what << " at (" << int(p.x) << ", " << int(p.y) << "): screen "
            << text(pixel) << ", model " << text(expected);
        checks.below_horizon += p.y > horizon + 3 ? 1 : 0;
        return true;
    };
    for (uint32_t face = 0; face < scene::kFaces.size(); ++face) {
        if (!m.faces_camera(face)) {
            continue;
        }
        checks.centres += check_point(face, 16.0, 16.0, "centroid") ? 1 : 0;
        if (scene::kFaces[face].ci4) {
            uint32_t markers = 0;
            for (const auto& [s, t] : {std::pair{6.0, 6.0}, {26.0, 6.0}, {6.0, 26.0}, {26.0, 26.0}}) {
                // A marker is 4 x 4 texels: check only where it spans a few pixels either way.
                double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
                for (const auto& [ds, dt] : {std::pair{-2.0, -2.0}, {2.0, -2.0}, {2.0, 2.0}, {-2.0, 2.0}}) {
                    const model::ScreenPoint corner = m.project(m.face_point(face, s + ds, t + dt));
                    x0 = std::min(x0, corner.x);
                    y0 = std::min(y0, corner.y);
                    x1 = std::max(x1, corner.x);
                    y1 = std::max(y1, corner.y);
                }
                if (x1 - x0 < 4 || y1 - y0 < 4) {
                    continue;
                }
                markers += check_point(face, s, t, "marker") ? 1 : 0;
            }
            checks.markers_faces += markers == 4 ? 1 : 0;
        }
    }
    return checks;
}

// The ground along the column x = 24 from the bottom of the screen to its far edge: the fog's
// colour grows towards the horizon.
void check_fog(const Screenshot& shot, const SceneModel& m) {
    const double horizon = m.project({0.0, 0.0, -3600.0}).y;
    const Rgb fog = {scene::kFogColour[0], scene::kFogColour[1], scene::kFogColour[2]};
    const auto distance = [&](int y) {
        const uint8_t* p = shot.pixel(24, y);
        return std::abs(p[0] - fog[0]) + std::abs(p[1] - fog[1]) + std::abs(p[2] - fog[2]);
    };
    const int top = int(std::ceil(horizon)) + 3;
    const int bottom = int(scene::kScreenHeight) - 1;
    ASSERT_LT(top, bottom - 100) << "the ground is not on the screen";
    for (int y = bottom; y > top; --y) {
        EXPECT_LE(distance(y - 1), distance(y) + 2) << "the fog thins towards the horizon at row " << y;
    }
    EXPECT_LT(distance(top), distance(bottom) / 3) << "the ground does not fade into the fog";
}

// A point of a visible face under the half-transparent quad (inside its opaque border) and one of
// the same face and texel colour beside it, when the cube's angle has them.
struct BlendPoints {
    uint32_t face = 0;
    std::pair<double, double> under, beside; // texels
};

std::optional<BlendPoints> blend_points(const SceneModel& m) {
    for (uint32_t face = 0; face < scene::kFaces.size(); ++face) {
        if (!m.faces_camera(face)) {
            continue;
        }
        const bool ci4 = scene::kFaces[face].ci4;
        std::optional<std::pair<double, double>> under, beside;
        for (double t = 2.5; t < 30 && !under; t += 1.0) {
            for (double s = 2.5; s < 30 && !under; s += 1.0) {
                const model::ScreenPoint p = m.project(m.face_point(face, s, t));
                if (m.inside_margin(face, s, t) >= 3.0 && under_quad(m, p.x, p.y, kQuadBorder)) {
                    under = {s, t};
                }
            }
        }
        if (!under) {
            continue;
        }
        const Rgb texel = SceneModel::texel(ci4, under->first, under->second);
        for (double t = 2.5; t < 30 && !beside; t += 1.0) {
            for (double s = 2.5; s < 30 && !beside; s += 1.0) {
                const model::ScreenPoint p = m.project(m.face_point(face, s, t));
                if (m.inside_margin(face, s, t) >= 3.0 && !covered(m, p.x, p.y, 3.0) &&
                    SceneModel::texel(ci4, s, t) == texel) {
                    beside = {s, t};
                }
            }
        }
        if (beside) {
            return BlendPoints{face, *under, *beside};
        }
    }
    return std::nullopt;
}

// The first blend point is the quad's colour blended over the second by the quad's alpha.
void check_blend(const Screenshot& shot, const SceneModel& m, const BlendPoints& points) {
    const model::ScreenPoint pu = m.project(m.face_point(points.face, points.under.first, points.under.second));
    const model::ScreenPoint pb = m.project(m.face_point(points.face, points.beside.first, points.beside.second));
    const uint8_t* blended = shot.pixel(int(pu.x), int(pu.y));
    const uint8_t* cube = shot.pixel(int(pb.x), int(pb.y));
    const Rgb quad = SceneModel::quad_colour();
    const double a = SceneModel::quad_alpha();
    Rgb expected{};
    for (size_t c = 0; c < 3; ++c) {
        expected[c] = int(std::lround(quad[c] * a + cube[c] * (1.0 - a)));
    }
    EXPECT_TRUE(near(blended, expected, 8))
        << "the quad over face " << points.face << " at (" << int(pu.x) << ", " << int(pu.y) << "): screen "
        << text(blended) << ", the blend of " << text(quad) << " over " << text(cube) << " is " << text(expected);
}

// The panel at the small view's centre: the small view's picture there, which is the cube.
void check_panel(const Screenshot& shot, const SceneModel& m) {
    const double s = 32.5, t = 28.5; // off the seam of the panel's two halves
    const Rgb expected = m.small_view_colour(s, t);
    const Rgb clear = {scene::widen5(scene::kSmallClearColour.r), scene::widen5(scene::kSmallClearColour.g),
                       scene::widen5(scene::kSmallClearColour.b)};
    ASSERT_NE(expected, clear) << "the small view's centre does not show the cube";
    const model::ScreenPoint p = m.project(SceneModel::panel_point(s, t));
    ASSERT_TRUE(p.x >= 0 && p.x < scene::kScreenWidth && p.y >= 0 && p.y < scene::kScreenHeight);
    const uint8_t* pixel = shot.pixel(int(p.x), int(p.y));
    EXPECT_TRUE(near(pixel, expected, 12)) << "the panel at (" << int(p.x) << ", " << int(p.y) << "): screen "
                                           << text(pixel) << ", the small view's centre " << text(expected);
}

// Keys through the program's window, as a player's keyboard sends them.
class Keyboard {
public:
    explicit Keyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~Keyboard() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    bool find_window() {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (display_ == nullptr ||
            XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
            return false;
        }
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
                window_ = children[i];
            }
        }
        XFree(children);
        return window_ != 0;
    }

    void key(KeySym key, bool down) {
        XKeyEvent event{};
        event.display = display_;
        event.window = window_;
        event.root = DefaultRootWindow(display_);
        event.time = CurrentTime;
        event.same_screen = True;
        event.keycode = XKeysymToKeycode(display_, key);
        event.type = down ? KeyPress : KeyRelease;
        XSendEvent(display_, window_, True, down ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&event));
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_ = 0;
};

// The left channel of SDL's disk audio file (32-bit float stereo) between two byte offsets.
std::vector<float> recorded(const fs::path& file, uint64_t from, uint64_t to) {
    std::ifstream in(file, std::ios::binary);
    from &= ~uint64_t{7};
    in.seekg(std::streamoff(from));
    std::vector<float> left;
    float frame[2];
    for (uint64_t at = from; at + 8 <= to && in.read(reinterpret_cast<char*>(frame), 8); at += 8) {
        left.push_back(frame[0]);
    }
    return left;
}

// The tone's frequency in a recording: the median interval between rising zero crossings within
// sound (silence where the game fell behind the device is skipped), interpolated between samples.
double tone_frequency(const std::vector<float>& samples, double rate) {
    std::vector<double> periods;
    double last = -1.0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f && samples[i] - samples[i - 1] > 0.02f) {
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (last >= 0.0 && at - last < rate / 100.0) {
                periods.push_back(at - last);
            }
            last = at;
        }
    }
    if (periods.size() < 50) {
        return 0.0;
    }
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
    return rate / periods[periods.size() / 2];
}

TEST(FixtureScene, PlaysItsSceneMovedByTheKeyboardWithItsToneForSixHundredFrames) {
    test_support::PrivateXServer server("320x240x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    const fs::path audio = home.path() / "audio.raw";
    auto program =
        start_program(server.display(), home.path(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio.string()});
    ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(45) != 0; }, kStartLimit))
        << program.output();
    Keyboard keyboard(server.display());
    ASSERT_TRUE(keyboard.find_window());

    // A key held until the game has read its button in a frame, then let go: that frame's report.
    const auto tap = [&](KeySym key, uint32_t button) -> std::optional<FrameState> {
        const auto reports = frame_reports(program.output());
        const uint32_t last = reports.empty() ? 0 : reports.rbegin()->first;
        keyboard.key(key, true);
        const auto seen =
            wait_for_report(program, [&](const FrameState& s) { return s.frame > last && (s.buttons & button) != 0; });
        keyboard.key(key, false);
        return seen;
    };

    // The cube turns a step a frame; Start (Return) pauses it, so the pictures below hold still.
    ASSERT_TRUE(tap(XK_Return, 0x1000)) << "Start did not reach the game";
    const auto paused = wait_for_report(program, [](const FrameState& s) { return s.paused == 1; });
    ASSERT_TRUE(paused) << program.output();
    const auto later = wait_for_report(program, [&](const FrameState& s) { return s.frame >= paused->frame + 10; });
    ASSERT_TRUE(later);
    EXPECT_EQ(later->angle, paused->angle) << "the rotation did not pause";
    const auto before = frame_reports(program.output()).at(paused->frame - 10);
    EXPECT_EQ(before.angle + 10, paused->angle) << "the cube did not turn a step a frame";

    // The picture against the model at the frame the HUD shows; at an angle where the quad lies over
    // a face and beside it the same face shows (Start again turns the cube on a few steps).
    std::optional<Shown> first;
    FrameState shown;
    std::optional<BlendPoints> blend;
    uint32_t paused_from = paused->frame;
    for (int attempt = 0; attempt < 8 && !blend; ++attempt) {
        first = take_shown(server.display(), home.path(), paused_from);
        ASSERT_TRUE(first) << "no screenshot with a HUD that reads as the font";
        ASSERT_TRUE(
            program.wait_until([&] { return frame_reports(program.output()).count(first->frame) != 0; }, kFrameLimit));
        shown = frame_reports(program.output()).at(first->frame);
        ASSERT_EQ(shown.paused, 1u) << "frame " << shown.frame << " shown, paused from frame " << paused_from << "\n"
                                    << program.output();
        blend = blend_points(SceneModel(shown));
        if (!blend) {
            ASSERT_TRUE(tap(XK_Return, 0x1000));
            ASSERT_TRUE(wait_for_report(program, [&](const FrameState& s) { return s.angle >= shown.angle + 5; }));
            // Paused again from the frame that read Start: frames before it, still paused from the
            // last pause while the first Start waited to be read, come before the turn.
            const auto pause = tap(XK_Return, 0x1000);
            ASSERT_TRUE(pause);
            const auto again =
                wait_for_report(program, [&](const FrameState& s) { return s.paused == 1 && s.frame >= pause->frame; });
            ASSERT_TRUE(again);
            paused_from = again->frame;
        }
    }
    ASSERT_TRUE(blend) << "no angle with a face under and beside the quad";
    EXPECT_EQ(first->boot, shown.boot);
    EXPECT_EQ(first->buttons, shown.buttons);
    const SceneModel scene(shown);
    ASSERT_GE(visible_faces(scene), 2u);
    const FaceChecks faces = check_faces(first->shot, scene, "frame " + std::to_string(shown.frame));
    EXPECT_GE(faces.centres, 2u) << "too few faces to check";
    EXPECT_GE(faces.markers_faces, 1u) << "no CI4 face with its four markers in view";
    EXPECT_GE(faces.below_horizon, 1u) << "no face point where the ground lies behind the cube";
    check_fog(first->shot, scene);
    check_blend(first->shot, scene, *blend);
    check_panel(first->shot, scene);

    // The right arrow (the stick to the right) turns the camera right: the cube moves left. The
    // tone rises.
    const uint64_t tone_before = fs::file_size(audio);
    keyboard.key(XK_Right, true);
    const auto turned = wait_for_report(program, [](const FrameState& s) { return s.yaw >= 150; });
    ASSERT_TRUE(turned) << program.output();
    const uint64_t tone_turned = fs::file_size(audio);
    const auto turning = take_shown(server.display(), home.path(), turned->frame);
    keyboard.key(XK_Right, false);
    ASSERT_TRUE(turning);
    ASSERT_TRUE(
        program.wait_until([&] { return frame_reports(program.output()).count(turning->frame) != 0; }, kFrameLimit));
    const FrameState moved = frame_reports(program.output()).at(turning->frame);
    ASSERT_GT(moved.yaw, 0);
    const SceneModel moved_scene(moved);
    const model::Vec3 centre = {scene::kCubeCentre[0], scene::kCubeCentre[1], scene::kCubeCentre[2]};
    EXPECT_LT(moved_scene.project(centre).x, scene.project(centre).x - 20.0) << "the cube did not move left";
    EXPECT_GE(check_faces(turning->shot, moved_scene, "turned to yaw " + std::to_string(moved.yaw)).centres, 1u);

    // A (E in the default keyboard profile) changes the cube's colour: the lights' next set.
    ASSERT_TRUE(tap(XK_e, 0x8000)) << "A did not reach the game";
    const auto recoloured = wait_for_report(program, [](const FrameState& s) { return s.colour == 1; });
    ASSERT_TRUE(recoloured) << program.output();
    const auto red = take_shown(server.display(), home.path(), recoloured->frame);
    ASSERT_TRUE(red);
    ASSERT_TRUE(
        program.wait_until([&] { return frame_reports(program.output()).count(red->frame) != 0; }, kFrameLimit));
    const FrameState red_state = frame_reports(program.output()).at(red->frame);
    ASSERT_EQ(red_state.colour, 1u);
    const SceneModel red_scene(red_state);
    EXPECT_GE(check_faces(red->shot, red_scene, "colour set 1").centres, 1u);
    FrameState white_state = red_state;
    white_state.colour = 0;
    const SceneModel white_scene(white_state);
    bool differs = false;
    for (uint32_t face = 0; face < scene::kFaces.size(); ++face) {
        differs = differs || (red_scene.faces_camera(face) &&
                              red_scene.face_colour(face, 16, 16) != white_scene.face_colour(face, 16, 16));
    }
    EXPECT_TRUE(differs) << "the colour set changes no face's colour";

    // Six hundred frames: the renderer holds as many targets, textures and framebuffers as after
    // the first sixty.
    ASSERT_TRUE(
        program.wait_until([&] { return frame_reports(program.output()).count(600) != 0; }, std::chrono::seconds(300)))
        << program.output();
    const auto reports = frame_reports(program.output());
    ASSERT_TRUE(reports.at(60).renderer.has_value());
    const std::array<uint32_t, 3> counts = *reports.at(60).renderer;
    for (uint32_t frame = 61; frame <= 600; ++frame) {
        ASSERT_TRUE(reports.count(frame) != 0 && reports.at(frame).renderer.has_value()) << frame;
        EXPECT_EQ(*reports.at(frame).renderer, counts) << "frame " << frame;
    }

    expect_clean_exit(program);

    // The tone before the key (the half second before it) and while it was held (from half a second
    // after the key, past the audio queued then): its frequency within 2 % and higher while held.
    const double second = 48000.0 * 8.0;
    ASSERT_GT(tone_before, uint64_t(second));
    const double base = tone_frequency(recorded(audio, tone_before - uint64_t(0.6 * second), tone_before), 48000.0);
    EXPECT_NEAR(base, scene::tone_frequency(0), scene::tone_frequency(0) * 0.02);
    ASSERT_GT(tone_turned, tone_before + uint64_t(0.8 * second)) << "too little sound while the key was held";
    const double raised = tone_frequency(recorded(audio, tone_before + uint64_t(0.5 * second), tone_turned), 48000.0);
    EXPECT_NEAR(raised, scene::tone_frequency(moved.stick_x), scene::tone_frequency(moved.stick_x) * 0.02);
    EXPECT_GT(raised, base * 1.2);
}

TEST(FixtureScene, TheSecondRunShowsBootCountTwoFromTheControllerPak) {
    test_support::PrivateXServer server("320x240x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    for (uint32_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        auto program = start_program(server.display(), home.path(), {"SDL_AUDIODRIVER=dummy"});
        ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(5) != 0; }, kStartLimit))
            << program.output();
        EXPECT_NE(program.output().find("fixture: saves: boot count " + std::to_string(run) + ", pak status 0\n"),
                  std::string::npos)
            << program.output();
        const auto shown = take_shown(server.display(), home.path());
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->boot, run);
        program.send(SIGTERM);
        bool timed_out = false;
        const int status = program.wait_for_exit(std::chrono::seconds(60), &timed_out);
        ASSERT_FALSE(timed_out) << program.output();
        ASSERT_TRUE(WIFEXITED(status)) << program.output();
        EXPECT_EQ(WEXITSTATUS(status), 0) << program.output();
        EXPECT_TRUE(fs::exists(home.path() / ".config" / "KarvoTavriciled" / "saves" / "controllerpak_1.mpk"));
    }
}

// The HUD's copy-mode rectangles are drawn at the console's resolution: in a window of another shape
// than the game's, each texel still covers exactly `scale` x `scale` screen pixels, with the window's
// extra width split on both sides. With "Expand" the target is wider than the game's picture, and
// the rectangles are placed by the aspect-corrected scale, not by the target's horizontal one.
TEST(FixtureScene, TheHudReadsPixelExactInWindowsWiderThanTheGame) {
    const struct {
        const char* screen;
        const char* aspect;
        uint32_t scale; // the window's height over the console's 240 lines
    } cases[] = {
        {"960x480", "Expand", 2},
        {"1280x720", "Expand", 3},
        {"960x480", "Original", 2},
    };
    // Each shape on its own: a failed one does not hide the others.
    const auto check = [](const auto& c) {
        test_support::PrivateXServer server(std::string(c.screen) + "x24");
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        test_support::TempFolder home;
        const fs::path folder = home.path() / ".config" / "KarvoTavriciled";
        fs::create_directories(folder);
        std::ofstream(folder / "graphics.json") << "{\"ar_option\": \"" << c.aspect << "\"}\n";
        auto program = start_program(server.display(), home.path(), {"SDL_AUDIODRIVER=dummy"}, c.screen);
        ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(45) != 0; }, kStartLimit))
            << program.output();
        const uint32_t width = uint32_t(std::stoul(c.screen));
        const uint32_t left = (width - scene::kScreenWidth * c.scale) / 2;
        const auto shown = take_shown(server.display(), home.path(), 45, c.scale, left);
        ASSERT_TRUE(shown) << "no screenshot with a HUD that reads as the font at " << c.scale << " times its size";
        EXPECT_EQ(shown->boot, 1u);
        EXPECT_EQ(shown->buttons, 0u);
        expect_clean_exit(program);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " " + c.aspect);
        check(c);
    }
}

// The small view's clear colour, and how far from it a colour of the cube is told apart (its face in
// shadow is dark blue too; the clear colour reaches the screen exactly).
constexpr int kClearTolerance = 4;
Rgb small_clear_colour() {
    return {scene::widen5(scene::kSmallClearColour.r), scene::widen5(scene::kSmallClearColour.g),
            scene::widen5(scene::kSmallClearColour.b)};
}

// Where the cube meets row `t` of the small view (its pixels), by the model: the left and right edges
// of what stands apart from the clear colour.
std::optional<std::pair<double, double>> small_view_cube_row(const SceneModel& m, double t) {
    const Rgb clear = small_clear_colour();
    std::optional<std::pair<double, double>> edges;
    constexpr double kStep = 1.0 / 16.0;
    for (double s = kStep / 2.0; s < double(scene::kSmallSize); s += kStep) {
        const Rgb colour = m.small_view_colour(s, t);
        bool apart = false;
        for (size_t c = 0; c < 3; ++c) {
            apart = apart || std::abs(colour[c] - clear[c]) > kClearTolerance;
        }
        if (apart) {
            edges = std::pair{edges ? edges->first : s - kStep / 2.0, s + kStep / 2.0};
        }
    }
    return edges;
}

// The panel shows the small view, which the game draws into a 64 x 64 framebuffer and samples
// through tile copies of it. Along a row of the panel, the cube's edges on the screen stand where the
// model puts them at the window's scale (`scale` screen pixels a console pixel, the console's x 0 at
// screen x `left`), within about a texel of the panel: the view keeps its shape in a window of any
// shape.
void check_panel_shape(const Shown& shown, const SceneModel& m, uint32_t scale, uint32_t left) {
    const auto on_screen = [&](double s, double t) {
        const model::ScreenPoint p = m.project(SceneModel::panel_point(s, t));
        return std::array<double, 2>{double(left) + p.x * scale, p.y * scale};
    };
    // A screen row near the panel's row 28.5 (off the seam of its two halves), and the small view's
    // row that the row's pixel centres show.
    const double near_row = 28.5;
    const int y = int(on_screen(0.0, near_row)[1]);
    const double texel_height = on_screen(0.0, near_row + 1.0)[1] - on_screen(0.0, near_row)[1];
    const double t = near_row + (double(y) + 0.5 - on_screen(0.0, near_row)[1]) / texel_height;
    const auto cube = small_view_cube_row(m, t);
    ASSERT_TRUE(cube) << "the small view's row shows no cube";
    const auto panel_left = on_screen(0.0, t), panel_right = on_screen(double(scene::kSmallSize), t);
    const double texel = (panel_right[0] - panel_left[0]) / double(scene::kSmallSize);
    const double expected_left = on_screen(cube->first, t)[0], expected_right = on_screen(cube->second, t)[0];

    // The panel's pixels along the row that are not the small view's clear colour.
    const Rgb clear = small_clear_colour();
    int first = -1, last = -1;
    for (int x = int(std::ceil(panel_left[0] + texel)); x < int(panel_right[0] - texel); ++x) {
        if (!near(shown.shot.pixel(x, y), clear, kClearTolerance)) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    ASSERT_GE(first, 0) << "no cube on the panel's row " << y;
    const double tolerance = 1.5 * texel + 1.0;
    const std::string report = "frame " + std::to_string(shown.frame) + ": the panel's cube spans x " +
                               std::to_string(first) + " to " + std::to_string(last + 1) + " on row " +
                               std::to_string(y) + ", the model's " + std::to_string(expected_left) + " to " +
                               std::to_string(expected_right) + " (a texel is " + std::to_string(texel) + " px)";
    EXPECT_NEAR(double(first), expected_left, tolerance) << report;
    EXPECT_NEAR(double(last + 1), expected_right, tolerance) << report;
}

// The small view on the panel in windows wider than the game's picture: its cube as wide as the model
// gives it at the window's scale, with "Expand" (the target of the frame wider than the game's
// picture) as with "Original".
TEST(FixtureScene, ThePanelKeepsTheSmallViewsShapeInWindowsWiderThanTheGame) {
    const struct {
        const char* screen;
        const char* aspect;
        uint32_t scale; // the window's height over the console's 240 lines
    } cases[] = {
        {"960x480", "Expand", 2},
        {"1280x720", "Expand", 3},
        {"1500x240", "Expand", 1},
        {"960x480", "Original", 2},
    };
    const auto check = [](const auto& c) {
        test_support::PrivateXServer server(std::string(c.screen) + "x24");
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        test_support::TempFolder home;
        const fs::path folder = home.path() / ".config" / "KarvoTavriciled";
        fs::create_directories(folder);
        // The game's own rate: each picture is the game frame its HUD shows.
        std::ofstream(folder / "graphics.json")
            << "{\"ar_option\": \"" << c.aspect << "\", \"rr_option\": \"Original\"}\n";
        auto program = start_program(server.display(), home.path(), {"SDL_AUDIODRIVER=dummy"}, c.screen);
        ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(45) != 0; }, kStartLimit))
            << program.output();
        const uint32_t width = uint32_t(std::stoul(c.screen));
        const uint32_t left = (width - scene::kScreenWidth * c.scale) / 2;
        uint32_t from_frame = 45;
        for (int picture = 0; picture < 3; ++picture) {
            const auto shown = take_shown(server.display(), home.path(), from_frame, c.scale, left);
            ASSERT_TRUE(shown) << "no screenshot with a HUD that reads as the font at " << c.scale << " times its size";
            from_frame = shown->frame + 5;
            ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(shown->frame) != 0; },
                                           kFrameLimit));
            check_panel_shape(*shown, SceneModel(frame_reports(program.output()).at(shown->frame)), c.scale, left);
        }
        expect_clean_exit(program);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " " + c.aspect);
        check(c);
    }
}

// ---- Frame interpolation: the scene's 30 game frames a second presented at 60 Hz ----

// The window at twice the console's size: the renderer draws at that scale ("Auto" resolution), so
// that the cube's two degrees a game frame move a marker by two or three pixels.
constexpr uint32_t kScale = 2;

// The program's graphics settings: the output framerate a manual 60 (the display's rate under Xvfb
// may be unknown) or the game's own.
void write_graphics_settings(const fs::path& home, bool manual_60) {
    const fs::path folder = home / ".config" / "KarvoTavriciled";
    fs::create_directories(folder);
    std::ofstream(folder / "graphics.json")
        << "{\"rr_option\": \"" << (manual_60 ? "Manual" : "Original") << "\", \"rr_manual_value\": 60}\n";
}

// A CI4 face's marker (4 x 4 texels around texel (s, t)) on the screen: its outline's corners in
// screen pixels and the centroid of that outline.
struct MarkerOutline {
    std::array<std::array<double, 2>, 4> corners{};
    std::array<double, 2> centroid{};
    double area = 0.0;
};

MarkerOutline marker_outline(const SceneModel& m, uint32_t face, double s, double t) {
    MarkerOutline outline;
    const std::pair<double, double> offsets[4] = {{-2.0, -2.0}, {2.0, -2.0}, {2.0, 2.0}, {-2.0, 2.0}};
    for (size_t i = 0; i < 4; ++i) {
        const model::ScreenPoint p = m.project(m.face_point(face, s + offsets[i].first, t + offsets[i].second));
        outline.corners[i] = {p.x * kScale, p.y * kScale};
    }
    // The polygon's centroid (shoelace).
    double area2 = 0.0, cx = 0.0, cy = 0.0;
    for (size_t i = 0; i < 4; ++i) {
        const auto& a = outline.corners[i];
        const auto& b = outline.corners[(i + 1) % 4];
        const double cross = a[0] * b[1] - b[0] * a[1];
        area2 += cross;
        cx += (a[0] + b[0]) * cross;
        cy += (a[1] + b[1]) * cross;
    }
    outline.area = std::abs(area2) / 2.0;
    outline.centroid = {cx / (3.0 * area2), cy / (3.0 * area2)};
    return outline;
}

// A marker to follow from game frame N - 1 to N: on a face turned to the camera in both, away from
// the face's edges, the quad, the panel and the HUD, large enough to measure; the one that moves
// furthest.
struct Marker {
    uint32_t face = 0;
    double s = 0.0, t = 0.0;
    MarkerOutline from, to; // at frames N - 1 and N
    Rgb colour_from{}, colour_to{};
};

std::optional<Marker> pick_marker(const SceneModel& before, const SceneModel& after) {
    std::optional<Marker> best;
    double moved = 0.0;
    for (uint32_t face = 0; face < scene::kFaces.size(); ++face) {
        if (!scene::kFaces[face].ci4 || !before.faces_camera(face) || !after.faces_camera(face)) {
            continue;
        }
        for (const auto& [s, t] : {std::pair{6.0, 6.0}, {26.0, 6.0}, {6.0, 26.0}, {26.0, 26.0}}) {
            Marker marker{face,
                          s,
                          t,
                          marker_outline(before, face, s, t),
                          marker_outline(after, face, s, t),
                          before.face_colour(face, s, t),
                          after.face_colour(face, s, t)};
            bool clear = marker.from.area > 10.0 * kScale * kScale && marker.to.area > 10.0 * kScale * kScale;
            for (const SceneModel* m : {&before, &after}) {
                const model::ScreenPoint c = m->project(m->face_point(face, s, t));
                clear = clear && m->inside_margin(face, s, t) > 4.0 && !covered(*m, c.x, c.y, 12.0);
            }
            const double d = std::hypot(marker.to.centroid[0] - marker.from.centroid[0],
                                        marker.to.centroid[1] - marker.from.centroid[1]);
            if (clear && d > moved) {
                moved = d;
                best = marker;
            }
        }
    }
    return best;
}

// The marker's pixels on the screen near both outlines (the marker's colour, lit as in either frame,
// within a tolerance): their centroid, in screen pixels, and their count. A pixel counts at its
// upper-left corner: the picture stands half a screen pixel right of and below the model's points,
// in every frame alike (interpolated or not, at either scale), and this keeps that constant out of
// the comparison.
struct Measured {
    std::array<double, 2> centroid{};
    double count = 0.0;
};

Measured measure_marker(const Screenshot& shot, const Marker& marker) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const MarkerOutline* outline : {&marker.from, &marker.to}) {
        for (const auto& corner : outline->corners) {
            x0 = std::min(x0, corner[0]);
            y0 = std::min(y0, corner[1]);
            x1 = std::max(x1, corner[0]);
            y1 = std::max(y1, corner[1]);
        }
    }
    constexpr int kMargin = 3;
    constexpr int kTolerance = 10;
    Measured measured;
    double sx = 0.0, sy = 0.0;
    for (int y = std::max(0, int(y0) - kMargin); y <= std::min(shot.height - 1, int(y1) + kMargin); ++y) {
        for (int x = std::max(0, int(x0) - kMargin); x <= std::min(shot.width - 1, int(x1) + kMargin); ++x) {
            const uint8_t* pixel = shot.pixel(x, y);
            bool match = true;
            for (size_t c = 0; c < 3; ++c) {
                const int low = std::min(marker.colour_from[c], marker.colour_to[c]) - kTolerance;
                const int high = std::max(marker.colour_from[c], marker.colour_to[c]) + kTolerance;
                match = match && pixel[c] >= low && pixel[c] <= high;
            }
            if (match) {
                sx += x;
                sy += y;
                measured.count += 1.0;
            }
        }
    }
    if (measured.count > 0.0) {
        measured.centroid = {sx / measured.count, sy / measured.count};
    }
    return measured;
}

// Where a measured point lies on the segment from `a` to `b`: the fraction along it (0 at a, 1 at
// b) and the distance from the segment's line, in pixels.
struct OnSegment {
    double along = 0.0;  // fraction
    double from_a = 0.0; // pixels along the segment from a
    double from_b = 0.0; // and from b
    double off = 0.0;    // pixels off the line
};

OnSegment on_segment(const std::array<double, 2>& p, const std::array<double, 2>& a, const std::array<double, 2>& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double length = std::hypot(dx, dy);
    const double along = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length;
    OnSegment result;
    result.along = along / length;
    result.from_a = along;
    result.from_b = length - along;
    result.off = std::abs((p[0] - a[0]) * dy - (p[1] - a[1]) * dx) / length;
    return result;
}

// Screenshots while the cube turns, each at the game frame N its HUD reads (every HUD pixel equal to
// the font's at twice its size: the HUD stands where the game drew it, in the pictures between game
// frames too): the followed marker's centroid against the CPU model's at game frames N - 1 and N.
// Interpolating, every one lies on the segment between the two within half a pixel and some lie
// strictly between them; without, every one is at frame N's.
void check_interpolation(bool interpolating) {
    test_support::PrivateXServer server("640x480x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    write_graphics_settings(home.path(), interpolating);
    auto program = start_program(server.display(), home.path(), {"SDL_AUDIODRIVER=dummy"}, "640x480");
    ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(45) != 0; }, kStartLimit))
        << program.output();

    constexpr double kPixel = kScale / 4.0;
    constexpr int kWanted = 40;
    constexpr int kBetween = 3;
    int measured = 0, between = 0, at_to = 0;
    std::ostringstream log;
    uint32_t from_frame = 0;
    for (int attempt = 0; attempt < 600 && (measured < kWanted || (interpolating && between < kBetween)); ++attempt) {
        const auto shown = take_shown(server.display(), home.path(), from_frame, kScale);
        ASSERT_TRUE(shown) << "no screenshot with a HUD that reads as the font at twice its size";
        from_frame = shown->frame + 1;
        ASSERT_TRUE(
            program.wait_until([&] { return frame_reports(program.output()).count(shown->frame) != 0; }, kFrameLimit));
        const auto reports = frame_reports(program.output());
        if (shown->frame < 2 || reports.count(shown->frame - 1) == 0) {
            continue;
        }
        const FrameState& before = reports.at(shown->frame - 1);
        const FrameState& after = reports.at(shown->frame);
        ASSERT_EQ(after.paused, 0u);
        ASSERT_EQ(after.angle, before.angle + 1) << "the cube did not turn a step in frame " << after.frame;
        const SceneModel model_before(before), model_after(after);
        const auto marker = pick_marker(model_before, model_after);
        if (!marker) {
            continue;
        }
        const double length = std::hypot(marker->to.centroid[0] - marker->from.centroid[0],
                                         marker->to.centroid[1] - marker->from.centroid[1]);
        if (length < 4.0 * kPixel) {
            continue; // too short a move to tell its ends from its middle
        }
        const Measured seen = measure_marker(shown->shot, *marker);
        const OnSegment on = on_segment(seen.centroid, marker->from.centroid, marker->to.centroid);
        log << "frame " << shown->frame << ": face " << marker->face << " marker (" << marker->s << ", " << marker->t
            << "), " << seen.count << " px of " << marker->to.area << ", at " << on.along << " of " << length << " px, "
            << on.off << " px off; from N: " << seen.centroid[0] - marker->to.centroid[0] << ", "
            << seen.centroid[1] - marker->to.centroid[1] << "\n";
        ++measured;
        // The marker whole and alone in its box: its pixel count near its outline's area.
        EXPECT_NEAR(seen.count, marker->to.area, marker->to.area * 0.2 + 2.0 * kScale * kScale)
            << "frame " << shown->frame << ": the marker's pixels do not add up to its outline\n"
            << log.str();
        EXPECT_LE(on.off, kPixel) << "frame " << shown->frame << ": the marker is off its path\n" << log.str();
        if (interpolating) {
            EXPECT_GE(on.from_a, -kPixel) << "frame " << shown->frame << ": before frame N - 1's place\n" << log.str();
            EXPECT_GE(on.from_b, -kPixel) << "frame " << shown->frame << ": past frame N's place\n" << log.str();
        } else {
            EXPECT_LE(std::abs(on.from_b), kPixel)
                << "frame " << shown->frame << ": not at frame N's place without interpolation\n"
                << log.str();
        }
        between += (on.from_a > kPixel && on.from_b > kPixel) ? 1 : 0;
        at_to += std::abs(on.from_b) <= kPixel ? 1 : 0;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    ASSERT_GE(measured, kWanted) << "too few screenshots with a marker to follow\n" << log.str();
    if (interpolating) {
        // The renderer interpolates while the game's rate holds steady; on a loaded machine the game
        // falls behind its 30 frames a second at times, so the screenshots go on until a few pictures
        // between game frames were seen.
        EXPECT_GE(between, kBetween) << "too few pictures between two game frames\n" << log.str();
    } else {
        EXPECT_EQ(between, 0) << log.str();
        EXPECT_EQ(at_to, measured) << log.str();
    }

    expect_clean_exit(program);
}

TEST(FixtureScene, AtSixtyHertzInterpolatedPicturesShowTheCubeBetweenItsGameFrames) { check_interpolation(true); }

TEST(FixtureScene, AtTheGamesOwnRateEachGameFrameIsShownAsItIs) { check_interpolation(false); }

} // namespace
} // namespace fixture
