// The inspector in the fixture program as a developer uses it: "TavriciledFixture --boot" in
// developer mode on an X server of the test's own with the validation layer, F1, and the mouse
// driven by xdotool onto widgets the item log (VEXIL_ITEM_LOG) names. Keys typed into its text
// fields never reach the game. The Configuration tab's choices reach "vexil.json" in the config
// folder (a resolution change through a discard of the render targets, a filtering change without
// one); and a pack author's round trip: dumping the
// textures the scene draws into a folder a fake "zenity" names, a ".qpz" pack made from the cube's
// CI4 dump with an image of its own placed in the mods folder, and the cube's CI4 faces showing
// that image at the next start.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <stb_image_write.h>

#include "private_x_server.h"
#include "scene_window.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

namespace fixture {
namespace {

constexpr const char* kDiscardLine = "Discarding the render targets for the new configuration.";

// xdotool's path on PATH, or empty.
std::string find_xdotool() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "xdotool";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return "";
}

// A widget's rectangle as the item log printed it, in window pixels.
struct ItemBox {
    int x = 0, y = 0, w = 0, h = 0;
};

// The layout the program printed last, when it was printed whole: each item's label and
// rectangle. Lines of other threads may stand between its lines.
std::optional<std::map<std::string, ItemBox>> last_layout(const std::string& output) {
    const std::string header = "Inspector layout: ";
    const size_t at = output.rfind(header);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const size_t expected = std::stoul(output.substr(at + header.size()));
    std::map<std::string, ItemBox> items;
    size_t lines = 0;
    std::istringstream rest(output.substr(at));
    for (std::string line; std::getline(rest, line);) {
        const std::string head = "Inspector item \"";
        if (line.rfind(head, 0) != 0) {
            continue;
        }
        std::string label;
        size_t i = head.size();
        for (; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
            }
            label += line[i];
        }
        ItemBox box;
        if (i >= line.size() ||
            std::sscanf(line.c_str() + i + 1, " x=%d y=%d w=%d h=%d", &box.x, &box.y, &box.w, &box.h) != 4) {
            return std::nullopt; // a line still being written
        }
        items[label] = box;
        ++lines;
    }
    if (lines != expected) {
        return std::nullopt;
    }
    return items;
}

// The program's output without its frame reports.
std::string without_frames(const std::string& output) {
    std::istringstream lines(output);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("fixture: frame ", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

// The developer's hands: keys and clicks through xdotool (the mouse through the X server's test
// extension, as a real pointer moves), onto the widgets the item log names.
class Developer {
public:
    Developer(std::string xdotool, std::string display, ChildProcess& program)
        : xdotool_(std::move(xdotool)), display_(std::move(display)), program_(program) {}

    // xdotool's output, or nothing when it failed.
    std::optional<std::string> run(const std::vector<std::string>& args) {
        auto child = ChildProcess::exec(xdotool_, args, {"DISPLAY=" + display_});
        bool timed_out = false;
        const int status = child.wait_for_exit(std::chrono::seconds(30), &timed_out);
        if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "xdotool " << testing::PrintToString(args) << " failed: " << child.output();
            return std::nullopt;
        }
        return child.output();
    }

    // The program's window: the one visible window with a name on the test's X server.
    bool find_window() {
        const auto found = run({"search", "--onlyvisible", "--name", "."});
        if (!found) {
            return false;
        }
        std::istringstream lines(*found);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                window_ = line;
            }
        }
        return !window_.empty();
    }

    bool key(const std::string& name) { return run({"key", "--window", window_, name}).has_value(); }
    const std::string& window() const { return window_; }

    // Waits until the last printed layout holds `label`.
    std::optional<ItemBox> wait_for_item(const std::string& label, std::chrono::milliseconds limit = kFrameLimit) {
        std::optional<ItemBox> box;
        program_.wait_until(
            [&] {
                const auto layout = last_layout(program_.output());
                if (layout && layout->count(label) != 0) {
                    box = layout->at(label);
                    return true;
                }
                return false;
            },
            limit);
        return box;
    }

    // Moves the pointer onto the widget's middle, then presses and releases the left button.
    bool click(const std::string& label) {
        const auto box = wait_for_item(label);
        if (!box) {
            ADD_FAILURE() << "the item log never showed \"" << label << "\"\n" << without_frames(program_.output());
            return false;
        }
        const int x = box->x + box->w / 2, y = box->y + box->h / 2;
        if (!run({"mousemove", "--window", window_, std::to_string(x - 1), std::to_string(y)})) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!run({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)})) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return run({"click", "1"}).has_value();
    }

    // Presses the left button at `fraction` of the widget's width from its left edge, on its middle
    // line: where a slider takes a value.
    bool click_at(const std::string& label, double fraction) {
        const auto box = wait_for_item(label);
        if (!box) {
            ADD_FAILURE() << "the item log never showed \"" << label << "\"\n" << without_frames(program_.output());
            return false;
        }
        const int x = box->x + int(box->w * fraction), y = box->y + box->h / 2;
        if (!run({"mousemove", "--window", window_, std::to_string(x), std::to_string(y)})) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return run({"click", "1"}).has_value();
    }

    // Opens the combo `combo` and picks its entry `entry`. A click that a busy program took before its
    // layout settled can leave the combo closed, so the combo is clicked again while the entry stays
    // out of the log.
    bool choose(const std::string& combo, const std::string& entry) {
        const std::string label = combo + "/" + entry;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!click(combo)) {
                return false;
            }
            if (wait_for_item(label, std::chrono::seconds(20))) {
                return click(label);
            }
        }
        ADD_FAILURE() << "the combo \"" << combo << "\" never showed \"" << entry << "\"\n"
                      << without_frames(program_.output());
        return false;
    }

private:
    std::string xdotool_;
    std::string display_;
    ChildProcess& program_;
    std::string window_;
};

fs::path config_folder(const fs::path& home) { return home / ".config" / "KarvoTavriciled"; }

// Developer mode, and the "Game editor" window where a developer put it in a 640 x 480 window.
void prepare_developer(const fs::path& home) {
    const fs::path config = config_folder(home);
    fs::create_directories(config);
    std::ofstream(config / "graphics.json") << "{\"developer_mode\": true}\n";
    std::ofstream(config / "vexil-imgui.ini") << "[Window][Game editor]\nPos=8,8\nSize=620,460\nCollapsed=0\n\n";
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// The settings of "vexil.json" in the config folder (its "configuration" object), or null while
// the file is missing or not yet whole.
nlohmann::json read_configuration(const fs::path& home) {
    std::ifstream in(config_folder(home) / "vexil.json");
    if (!in) {
        return nullptr;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_object() && parsed.contains("configuration") && parsed["configuration"].is_object()
               ? parsed["configuration"]
               : nlohmann::json(nullptr);
}

// Starts the program in developer mode with the item log and opens the inspector with F1.
struct InspectorSession {
    InspectorSession(const test_support::PrivateXServer& server, const fs::path& home, const std::string& xdotool,
                     std::vector<std::string> env)
        : program([&] {
              env.push_back("SDL_AUDIODRIVER=dummy");
              env.push_back("VEXIL_ITEM_LOG=1");
              return start_program(server.display(), home, env, "640x480");
          }()),
          developer(xdotool, server.display(), program) {}

    bool open() {
        if (!program.wait_until([&] { return frame_reports(program.output()).count(10) != 0; }, kStartLimit)) {
            ADD_FAILURE() << "the game did not reach frame 10\n" << program.output();
            return false;
        }
        if (!developer.find_window() || !developer.key("F1")) {
            return false;
        }
        if (!developer.wait_for_item("Configuration")) {
            ADD_FAILURE() << "F1 opened no inspector with an item log\n" << program.output();
            return false;
        }
        // As a developer does, a first click on the editor's title bar, which changes nothing:
        // under Xvfb the first press on the window is not taken by a tab.
        return developer.click("Game editor");
    }

    ChildProcess program;
    Developer developer;
};

#define REQUIRE_XDOTOOL(path)                                                                                          \
    const std::string path = find_xdotool();                                                                           \
    if (path.empty()) {                                                                                                \
        GTEST_SKIP() << "xdotool is not installed (tools/install-deps.sh installs it): the inspector cannot be "       \
                        "driven in the program";                                                                       \
    }

// "Resolution Mode" to "Original": published with a discard of the render targets, which the
// workload thread carries out and logs, then written to "vexil.json". "Filtering" to "Linear":
// the file is written again, without a discard.
TEST(FixtureInspector, TheConfigurationTabsChoicesReachTheConfigurationFileThroughTheWorkloadThread) {
    REQUIRE_XDOTOOL(xdotool);
    test_support::PrivateXServer server("640x480x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    prepare_developer(home.path());
    InspectorSession session(server, home.path(), xdotool, {});
    ChildProcess& program = session.program;
    ASSERT_TRUE(session.open());
    Developer& developer = session.developer;
    EXPECT_EQ(count(program.output(), kDiscardLine), 0u) << program.output();
    const nlohmann::json before = read_configuration(home.path());
    ASSERT_TRUE(before.is_null() || before.value("resolution", "") != "Original") << before.dump();

    ASSERT_TRUE(developer.choose("Resolution Mode", "Original"));
    nlohmann::json written;
    const bool saved = program.wait_until(
        [&] {
            written = read_configuration(home.path());
            return !written.is_null() && written.value("resolution", "") == "Original";
        },
        kFrameLimit);
    ASSERT_TRUE(saved) << written.dump() << "\n" << program.output();
    EXPECT_EQ(count(program.output(), kDiscardLine), 1u) << program.output();
    EXPECT_NE(written.value("filtering", ""), "Linear");

    ASSERT_TRUE(developer.choose("Filtering", "Linear"));
    const bool rewritten = program.wait_until(
        [&] {
            written = read_configuration(home.path());
            return !written.is_null() && written.value("filtering", "") == "Linear";
        },
        kFrameLimit);
    ASSERT_TRUE(rewritten) << written.dump() << "\n" << program.output();
    EXPECT_EQ(written.value("resolution", ""), "Original") << written.dump();
    // The workload thread takes a change (and would discard then) before the file is written.
    EXPECT_EQ(count(program.output(), kDiscardLine), 1u) << "filtering discarded the render targets\n"
                                                         << program.output();
    expect_clean_exit(program);
}

// The game's newest frame report.
std::optional<FrameState> newest_report(ChildProcess& program) {
    const auto reports = frame_reports(program.output());
    if (reports.empty()) {
        return std::nullopt;
    }
    return reports.rbegin()->second;
}

// Waits until the game reported `frames` more frames than it had; that report.
std::optional<FrameState> frames_later(ChildProcess& program, uint32_t frames) {
    const auto now = newest_report(program);
    const uint32_t from = now ? now->frame : 0;
    return wait_for_report(program, [&](const FrameState& s) { return s.frame >= from + frames; });
}

// Keys typed into the inspector's text field stay there: the game reads its keyboard's state, which
// no event filter hides, so while the field has the keyboard Right does not turn the camera and
// Return does not pause, not even once Return ended the field's editing while both are still held;
// once the inspector is closed, the same keys do both.
TEST(FixtureInspector, KeysTypedIntoATextFieldStayInTheInspector) {
    REQUIRE_XDOTOOL(xdotool);
    test_support::PrivateXServer server("640x480x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    prepare_developer(home.path());
    InspectorSession session(server, home.path(), xdotool, {});
    ChildProcess& program = session.program;
    ASSERT_TRUE(session.open());
    Developer& developer = session.developer;
    const auto hold = [&](const std::string& key, bool down) {
        return developer.run({down ? "keydown" : "keyup", "--window", developer.window(), key}).has_value();
    };

    ASSERT_TRUE(developer.click("Downsample Multiplier"));
    const auto focused = frames_later(program, 10);
    ASSERT_TRUE(focused) << program.output();
    ASSERT_EQ(focused->paused, 0u);

    // Each key held for many of the game's frames (it reads the keyboard once a frame).
    ASSERT_TRUE(hold("Right", true));
    const auto right = frames_later(program, 30);
    ASSERT_TRUE(hold("Return", true));
    const auto both = frames_later(program, 30);
    ASSERT_TRUE(hold("Return", false));
    ASSERT_TRUE(hold("Right", false));
    ASSERT_TRUE(right && both) << program.output();
    EXPECT_EQ(right->yaw, focused->yaw) << "Right typed into the field turned the camera";
    EXPECT_EQ(both->yaw, focused->yaw) << "Right turned the camera once Return ended the editing";
    EXPECT_EQ(both->buttons & 0x1000u, 0u) << "the game read Start";
    const auto released = frames_later(program, 10);
    ASSERT_TRUE(released) << program.output();
    EXPECT_EQ(released->paused, 0u) << "Return typed into the field paused the game";
    EXPECT_EQ(released->yaw, focused->yaw);

    // Closed, the inspector lets the keyboard go. A text field that still has the keyboard takes
    // F1 as typed text, as it takes any key: a click on the editor's own tab leaves the field first.
    ASSERT_TRUE(developer.click("Configuration"));
    ASSERT_TRUE(frames_later(program, 10));
    ASSERT_TRUE(developer.key("F1"));
    ASSERT_TRUE(frames_later(program, 10));
    ASSERT_TRUE(hold("Right", true));
    const auto turned = wait_for_report(program, [&](const FrameState& s) { return s.yaw != focused->yaw; });
    ASSERT_TRUE(hold("Right", false));
    EXPECT_TRUE(turned) << "Right did not turn the camera once the inspector was closed\n"
                        << without_frames(program.output());
    ASSERT_TRUE(hold("Return", true));
    const auto paused = wait_for_report(program, [](const FrameState& s) { return s.paused == 1; });
    ASSERT_TRUE(hold("Return", false));
    EXPECT_TRUE(paused) << "Return did not pause the game once the inspector was closed\n"
                        << without_frames(program.output());
    expect_clean_exit(program);
}

// The dump of a texture with a palette: its hash, from "<hash>.v5.tile.json" naming a TLUT.
struct Dumped {
    std::string hash;
    nlohmann::json tile;
};

std::vector<Dumped> palette_dumps(const fs::path& folder) {
    std::vector<Dumped> found;
    if (!fs::is_directory(folder)) {
        return found;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string suffix = ".v5.tile.json";
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const nlohmann::json tile = nlohmann::json::parse(text, nullptr, false);
        if (!tile.is_discarded() && tile.value("tlut", "None") != "None") {
            found.push_back({name.substr(0, name.size() - suffix.size()), tile});
        }
    }
    return found;
}

// The replacement image: the CI4 texture's 32 x 32 texels at twice the size, its left half (s below
// 16) one colour, its right half another.
const Rgb kLeft = {250, 60, 200};
const Rgb kRight = {40, 230, 60};

zip_fixtures::Bytes replacement_png(const fs::path& folder) {
    constexpr int size = 64;
    std::vector<uint8_t> pixels(size * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const Rgb& c = x < size / 2 ? kLeft : kRight;
            uint8_t* p = &pixels[size_t(y * size + x) * 4];
            p[0] = uint8_t(c[0]);
            p[1] = uint8_t(c[1]);
            p[2] = uint8_t(c[2]);
            p[3] = 255;
        }
    }
    const fs::path file = folder / "cube.png";
    EXPECT_NE(stbi_write_png(file.c_str(), size, size, 4, pixels.data(), size * 4), 0);
    std::ifstream in(file, std::ios::binary);
    return zip_fixtures::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A CI4 face's points left and right of its texture's middle, where nothing covers them, against
// the replacement's colours lit as the model lights the face; the other faces' middles against
// their own texture's. The number of CI4 points checked; mismatches go to `report`.
int check_replaced_faces(const Screenshot& shot, const SceneModel& m, uint32_t scale, std::string& report) {
    int checked = 0;
    for (uint32_t face = 0; face < scene::kFaces.size(); ++face) {
        if (!m.faces_camera(face)) {
            continue;
        }
        if (!scene::kFaces[face].ci4) {
            const model::ScreenPoint p = m.project(m.face_point(face, 16.0, 16.0));
            if (m.inside_margin(face, 16.0, 16.0) >= 4.0 && !covered(m, p.x, p.y, 4.0)) {
                const uint8_t* pixel = shot.pixel(int(p.x * scale), int(p.y * scale));
                if (!near(pixel, m.face_colour(face, 16.0, 16.0), 12)) {
                    report += "RGBA16 face " + std::to_string(face) + ": screen " + text(pixel) + ", its texture lit " +
                              text(m.face_colour(face, 16.0, 16.0)) + "\n";
                }
            }
            continue;
        }
        for (const auto& [s, t, colour] : {std::tuple{8.0, 10.0, kLeft}, std::tuple{8.0, 22.0, kLeft},
                                           std::tuple{24.0, 10.0, kRight}, std::tuple{24.0, 22.0, kRight}}) {
            const model::ScreenPoint p = m.project(m.face_point(face, s, t));
            if (m.inside_margin(face, s, t) < 4.0 || covered(m, p.x, p.y, 4.0)) {
                continue;
            }
            const Rgb expected = m.lit(face, colour);
            const uint8_t* pixel = shot.pixel(int(p.x * scale), int(p.y * scale));
            ++checked;
            if (!near(pixel, expected, 12)) {
                report += "face " + std::to_string(face) + " at texel (" + std::to_string(int(s)) + ", " +
                          std::to_string(int(t)) + "): screen " + text(pixel) + ", the replacement lit " +
                          text(expected) + ", the game's texture lit " + text(m.face_colour(face, s, t)) + "\n";
            }
        }
    }
    return checked;
}

TEST(FixtureInspector, APackMadeFromTheCubesDumpedTextureReplacesItsFacesAtTheNextStart) {
    REQUIRE_XDOTOOL(xdotool);
    test_support::PrivateXServer server("640x480x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    test_support::TempFolder files;
    prepare_developer(home.path());
    // The folder dialog: a "zenity" first on PATH that answers the dump folder.
    const fs::path dumps = files.path() / "dumps";
    fs::create_directories(dumps);
    const fs::path dialog = files.path() / "bin" / "zenity";
    fs::create_directories(dialog.parent_path());
    std::ofstream(dialog) << "#!/bin/sh\necho '" << dumps.string() << "'\n";
    fs::permissions(dialog, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string search = dialog.parent_path().string() + (path != nullptr ? std::string(":") + path : "");

    std::string hash;
    {
        InspectorSession session(server, home.path(), xdotool, {"PATH=" + search});
        ChildProcess& program = session.program;
        ASSERT_TRUE(session.open());
        ASSERT_TRUE(session.developer.click("Textures"));
        ASSERT_TRUE(session.developer.click("Start dumping textures"));
        ASSERT_TRUE(session.developer.wait_for_item("Stop dumping textures")) << program.output();
        std::vector<Dumped> found;
        ASSERT_TRUE(program.wait_until(
            [&] {
                found = palette_dumps(dumps);
                return !found.empty();
            },
            kFrameLimit))
            << "no texture with a palette was dumped\n"
            << program.output();
        expect_clean_exit(program);
        // The scene's one texture with a palette: the cube's 32 x 32 CI4.
        found = palette_dumps(dumps);
        ASSERT_EQ(found.size(), 1u);
        hash = found[0].hash;
        EXPECT_EQ(found[0].tile.value("tlut", ""), "RGBA16") << found[0].tile.dump();
        EXPECT_EQ(found[0].tile.value("width", 0), 32) << found[0].tile.dump();
        EXPECT_EQ(found[0].tile.value("height", 0), 32) << found[0].tile.dump();
        ASSERT_EQ(hash.size(), 16u);
        EXPECT_EQ(fs::file_size(dumps / (hash + ".v5.tmem")), 4096u);
        EXPECT_TRUE(fs::exists(dumps / (hash + ".v5.rice.palette.rdram")));
    }

    // The pack: "vexil.json" naming the dumped hash, and the image, in "cube_pack.qpz", enabled.
    const fs::path mods = config_folder(home.path()) / "mods";
    fs::create_directories(mods);
    const std::string database = "{\"configuration\": {\"configurationVersion\": 3, \"hashVersion\": 5},"
                                 " \"textures\": [{\"path\": \"cube\", \"hashes\": {\"vexil\": \"" +
                                 hash + "\"}}]}";
    zip_fixtures::write_zip(mods / "cube_pack.qpz",
                            {{"vexil.json", zip_fixtures::Bytes(database.begin(), database.end())},
                             {"cube.png", replacement_png(files.path())}});
    std::ofstream(config_folder(home.path()) / "mods.json")
        << "{\"latest_game_mode\":\"\",\"enabled_mods\":[\"cube_pack\"],\"mod_order\":[\"cube_pack\"]}";

    auto program = start_program(server.display(), home.path(), {"SDL_AUDIODRIVER=dummy"}, "640x480");
    ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(10) != 0; }, kStartLimit))
        << program.output();
    // The pack streams its image in: screenshots until one shows it on every checked point.
    constexpr uint32_t scale = 2;
    std::string report;
    int checked = 0;
    uint32_t from_frame = 0;
    for (int attempt = 0; attempt < 60; ++attempt) {
        const auto shown = take_shown(server.display(), files.path(), from_frame, scale);
        ASSERT_TRUE(shown) << "no screenshot with a HUD that reads as the font at twice its size";
        from_frame = shown->frame + 1;
        ASSERT_TRUE(
            program.wait_until([&] { return frame_reports(program.output()).count(shown->frame) != 0; }, kFrameLimit));
        const SceneModel m(frame_reports(program.output()).at(shown->frame));
        report.clear();
        checked = check_replaced_faces(shown->shot, m, scale, report);
        if (checked >= 2 && report.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_GE(checked, 2) << "too few points of CI4 faces in view";
    EXPECT_TRUE(report.empty()) << report << program.output();
    EXPECT_NE(program.output().find("Opening mod cube_pack"), std::string::npos) << program.output();
    expect_clean_exit(program);
}

// The newest frame the game reported, 0 before its first.
uint32_t latest_frame(const std::string& output) {
    const auto reports = frame_reports(output);
    return reports.empty() ? 0 : reports.rbegin()->first;
}

// Whether two screenshots differ in the left half of the screen, which the editor leaves to the game.
bool left_half_differs(const Screenshot& a, const Screenshot& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) {
        return true;
    }
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width / 2; ++x) {
            if (!std::equal(a.pixel(x, y), a.pixel(x, y) + 3, b.pixel(x, y))) {
                return true;
            }
        }
    }
    return false;
}

// The Debugger tab's pause: the game goes on making its frames (they are dropped: the screen holds
// the frame it showed, its HUD still), and a move of the "View Draw Call" slider draws the held
// frame again with the draw calls up to the slider's value only, which changes the picture.
TEST(FixtureInspector, TheGameRunsWhileTheDebuggerIsPausedAndTheHeldPictureFollowsItsSliders) {
    REQUIRE_XDOTOOL(xdotool);
    test_support::PrivateXServer server("640x480x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    test_support::TempFolder files;
    prepare_developer(home.path());
    // The editor on the right half: the left half shows the game with its HUD.
    std::ofstream(config_folder(home.path()) / "vexil-imgui.ini")
        << "[Window][Game editor]\nPos=330,8\nSize=300,460\nCollapsed=0\n\n";
    InspectorSession session(server, home.path(), xdotool, {});
    ChildProcess& program = session.program;
    ASSERT_TRUE(session.open());
    Developer& developer = session.developer;
    ASSERT_TRUE(developer.click("Debugger"));
    ASSERT_TRUE(developer.click("Pause (F4)"));
    ASSERT_TRUE(developer.wait_for_item("Resume (F4)")) << without_frames(program.output());

    const uint32_t paused_at = latest_frame(program.output());
    ASSERT_TRUE(program.wait_until([&] { return latest_frame(program.output()) >= paused_at + 60; }, kFrameLimit))
        << "paused, the game made " << latest_frame(program.output()) - paused_at << " frames\n"
        << without_frames(program.output());
    constexpr uint32_t scale = 2;
    const auto held = take_shown(server.display(), files.path(), 0, scale);
    ASSERT_TRUE(held) << "no screenshot with a HUD that reads as the font at twice its size";
    const uint32_t game_then = latest_frame(program.output());
    ASSERT_TRUE(program.wait_until([&] { return latest_frame(program.output()) >= game_then + 30; }, kFrameLimit))
        << without_frames(program.output());
    const auto still = take_shown(server.display(), files.path(), 0, scale);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->frame, held->frame) << "the picture moved on while paused";
    EXPECT_FALSE(left_half_differs(held->shot, still->shot)) << "the held picture changed by itself";
    EXPECT_LT(held->frame + 30, latest_frame(program.output()));

    // A quarter along the slider (its label takes the right part of the widget): a draw call of
    // the frame's first half.
    ASSERT_TRUE(developer.click_at("View Draw Call", 0.25));
    Screenshot shot;
    const bool changed = program.wait_until(
        [&] {
            shot = Screenshot::take(server.display(), files.path() / "screen.ppm");
            return !shot.rgb.empty() && left_half_differs(shot, still->shot);
        },
        kFrameLimit);
    EXPECT_TRUE(changed) << "the held picture did not follow the slider\n" << without_frames(program.output());
    const uint32_t game_now = latest_frame(program.output());
    EXPECT_TRUE(program.wait_until([&] { return latest_frame(program.output()) >= game_now + 30; }, kFrameLimit))
        << "the game stopped after the slider moved\n"
        << without_frames(program.output());
    expect_clean_exit(program);
}

} // namespace
} // namespace fixture
