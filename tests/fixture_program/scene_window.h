#pragma once
// What the fixture program's window tests share: the program started as a player starts it
// ("TavriciledFixture --boot") on the test's own X server with the validation layer, its clean
// end, its frame reports, screenshots whose HUD reads as the font (with the game frame they show)
// and the parts of the screen the quad, the panel and the HUD cover.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fixture_rom.h"
#include "scene.h"
#include "scene_model.h"
#include "screenshot.h"
#include "tavriciled/game_config.h"

namespace fixture {

namespace fs = std::filesystem;
using model::FrameState;
using model::Rgb;
using model::SceneModel;
using test_support::ChildProcess;
using test_support::Screenshot;

inline constexpr auto kStartLimit = std::chrono::seconds(120);
inline constexpr auto kFrameLimit = std::chrono::seconds(120);

// The fixture program with its ROM stored in `home`, in a window of `window` filling the screen (320 x
// 240 unless said), with the validation layer and `env` added.
inline ChildProcess start_program(const std::string& display, const fs::path& home, const std::vector<std::string>& env,
                                  const std::string& window = "320x240") {
    const fs::path stored =
        home / ".config" / "KarvoTavriciled" / (tavriciled::game_entries().front().game_id + ".z64");
    if (!fs::exists(stored)) {
        fs::create_directories(stored.parent_path());
        const std::vector<uint8_t> rom = make_rom();
        std::ofstream(stored, std::ios::binary)
            .write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
    }
    std::vector<std::string> all{"DISPLAY=" + display,
                                 "WAYLAND_DISPLAY",
                                 "XAUTHORITY",
                                 "HOME=" + home.string(),
                                 "XDG_CONFIG_HOME",
                                 "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation",
                                 "VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"};
    all.insert(all.end(), env.begin(), env.end());
    return ChildProcess::exec(TAVRICILED_FIXTURE_PROGRAM, {"--boot", "--window", window}, all);
}

// Asks the program to quit as the window system does and checks that it ended cleanly: status 0,
// no message of the validation layer, no crash report.
inline void expect_clean_exit(ChildProcess& program) {
    program.send(SIGTERM);
    bool timed_out = false;
    const int status = program.wait_for_exit(std::chrono::seconds(60), &timed_out);
    const std::string output = program.output();
    ASSERT_FALSE(timed_out) << output;
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_EQ(output.find("Validation Error"), std::string::npos) << output;
    EXPECT_EQ(output.find("Validation Warning"), std::string::npos) << output;
    EXPECT_EQ(output.find("Crash:"), std::string::npos) << output;
}

// The frame reports the program wrote so far, by frame.
inline std::map<uint32_t, FrameState> frame_reports(const std::string& output) {
    std::map<uint32_t, FrameState> reports;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("fixture: frame ", 0) == 0) {
            if (const auto state = model::parse_frame_report(line)) {
                reports[state->frame] = *state;
            }
        }
    }
    return reports;
}

// Waits for the first report that satisfies `wanted`.
inline std::optional<FrameState> wait_for_report(ChildProcess& program,
                                                 const std::function<bool(const FrameState&)>& wanted) {
    std::optional<FrameState> found;
    program.wait_until(
        [&] {
            for (const auto& [frame, state] : frame_reports(program.output())) {
                if (wanted(state)) {
                    found = state;
                    return true;
                }
            }
            return false;
        },
        kFrameLimit);
    return found;
}

inline bool is(const uint8_t* pixel, const Rgb& colour) {
    return pixel[0] == colour[0] && pixel[1] == colour[1] && pixel[2] == colour[2];
}

inline bool near(const uint8_t* pixel, const Rgb& colour, int tolerance) {
    for (size_t c = 0; c < 3; ++c) {
        if (std::abs(int(pixel[c]) - colour[c]) > tolerance) {
            return false;
        }
    }
    return true;
}

inline std::string text(const uint8_t* pixel) {
    return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
}

inline std::string text(const Rgb& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// The HUD's three lines read from the screen: each 8 x 8 cell must equal a glyph of the I4 font drawn
// on the sky, each texel as `scale` x `scale` screen pixels (white where the glyph is set, the sky's
// colour elsewhere), exactly; a cell of sky alone ends its line. Empty when a cell matches no glyph.
// `left`: the screen x of the console's x 0 (a window wider than the game's picture).
inline std::optional<std::array<std::vector<uint32_t>, 3>> read_hud(const Screenshot& shot, uint32_t scale = 1,
                                                                    uint32_t left = 0) {
    const Rgb sky = {scene::widen5(scene::kSkyColour.r), scene::widen5(scene::kSkyColour.g),
                     scene::widen5(scene::kSkyColour.b)};
    const Rgb white = {255, 255, 255};
    std::array<std::vector<uint32_t>, 3> lines;
    for (size_t line = 0; line < 3; ++line) {
        for (uint32_t cell = 0; cell < 8; ++cell) {
            const uint32_t x0 = scene::kHudX + cell * scene::kGlyphSize, y0 = scene::kHudY[line];
            const auto matches = [&](int glyph) {
                for (uint32_t y = 0; y < scene::kGlyphSize; ++y) {
                    const uint8_t bits = glyph < 0 ? 0 : scene::glyph_row(uint32_t(glyph), y);
                    for (uint32_t x = 0; x < scene::kGlyphSize; ++x) {
                        const bool set = (bits & (0x80 >> x)) != 0;
                        for (uint32_t dy = 0; dy < scale; ++dy) {
                            for (uint32_t dx = 0; dx < scale; ++dx) {
                                if (!is(shot.pixel(int(left + (x0 + x) * scale + dx), int((y0 + y) * scale + dy)),
                                        set ? white : sky)) {
                                    return false;
                                }
                            }
                        }
                    }
                }
                return true;
            };
            if (matches(-1)) {
                break;
            }
            int found = -1;
            for (int glyph = 0; glyph < 16 && found < 0; ++glyph) {
                found = matches(glyph) ? glyph : -1;
            }
            if (found < 0) {
                return std::nullopt;
            }
            lines[line].push_back(uint32_t(found));
        }
    }
    return lines;
}

// A screenshot whose HUD reads, with the frame it shows.
struct Shown {
    Screenshot shot;
    uint32_t frame = 0;
    uint32_t boot = 0;
    uint32_t buttons = 0;
};

// The screen can show a frame or two behind the game's reports, longer on a loaded machine: a
// screenshot of a frame before `from_frame` is taken again. `scale`: screen pixels per console pixel;
// `left`: the screen x of the console's x 0.
inline std::optional<Shown> take_shown(const std::string& display, const fs::path& folder, uint32_t from_frame = 0,
                                       uint32_t scale = 1, uint32_t left = 0) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        Shown shown;
        shown.shot = Screenshot::take(display, folder / "screen.ppm");
        if (shown.shot.width < int(left + scene::kScreenWidth * scale) ||
            shown.shot.height < int(scene::kScreenHeight * scale)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        const auto hud = read_hud(shown.shot, scale, left);
        if (hud && (*hud)[0].size() >= 2 && (*hud)[0][0] == 0xF && (*hud)[1].size() >= 2 && (*hud)[2].size() == 5) {
            const auto number = [](const std::vector<uint32_t>& digits, uint32_t base) {
                uint32_t value = 0;
                for (size_t i = 1; i < digits.size(); ++i) {
                    value = value * base + digits[i];
                }
                return value;
            };
            shown.frame = number((*hud)[0], 10);
            shown.boot = number((*hud)[1], 10);
            shown.buttons = number((*hud)[2], 16);
            if (shown.frame >= from_frame) {
                return shown;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// The quad's and the panel's places on the screen, and the HUD's: points there show something else.
inline bool covered(const SceneModel& m, double x, double y, double margin) {
    const auto in_outline = [&](const model::Vec3(&corners)[4]) {
        double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
        for (const auto& corner : corners) {
            const model::ScreenPoint p = m.project(corner);
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        return x >= x0 - margin && x <= x1 + margin && y >= y0 - margin && y <= y1 + margin;
    };
    const auto& q = scene::kQuadRect;
    const auto& p = scene::kPanelRect;
    const model::Vec3 quad[4] = {{q[0], q[1], scene::kQuadZ},
                                 {q[2], q[1], scene::kQuadZ},
                                 {q[2], q[3], scene::kQuadZ},
                                 {q[0], q[3], scene::kQuadZ}};
    const model::Vec3 panel[4] = {{p[0], p[1], scene::kPanelZ},
                                  {p[2], p[1], scene::kPanelZ},
                                  {p[2], p[3], scene::kPanelZ},
                                  {p[0], p[3], scene::kPanelZ}};
    const bool hud = y < 40 && x < 80;
    const bool screen =
        x < margin || y < margin || x > scene::kScreenWidth - margin || y > scene::kScreenHeight - margin;
    return in_outline(quad) || in_outline(panel) || hud || screen;
}

// The quad's opaque two-texel border, in pixels, with room.
inline constexpr double kQuadBorder = 10.0;

// Whether the quad covers (x, y) by its screen outline, at least `margin` inside.
inline bool under_quad(const SceneModel& m, double x, double y, double margin) {
    const auto& q = scene::kQuadRect;
    const model::ScreenPoint a = m.project({q[0], q[1], scene::kQuadZ});
    const model::ScreenPoint b = m.project({q[2], q[3], scene::kQuadZ});
    // The quad faces the camera; its outline is a trapezoid whose inner box is enough here.
    const model::ScreenPoint c = m.project({q[0], q[3], scene::kQuadZ});
    const model::ScreenPoint d = m.project({q[2], q[1], scene::kQuadZ});
    const double left = std::max(a.x, c.x), right = std::min(b.x, d.x), top = std::max(b.y, c.y),
                 bottom = std::min(a.y, d.y);
    return x >= left + margin && x <= right - margin && y >= top + margin && y <= bottom - margin;
}

} // namespace fixture
