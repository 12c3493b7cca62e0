// The runtime end to end with the real render context: the fixture game's graphics task draws
// through a planted F3DEX2 microcode into a framebuffer that the game then shows, in a window of
// an X server of the test's own, on the software Vulkan driver with the validation layer.
// start_runtime ends the process when it has shut down, so the run is a death test: the child
// drives the game, checks a screenshot of the window and prints its verdict; the render context
// reports, once destroyed, the renderer threads still alive and the validation messages its
// standard output caught; the parent checks the exit status and the order of the last lines.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "combiner_words.h"
#include "display_list_writer.h"
#include "e2e_game.h"
#include "game_memory.h"
#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "moravex/video.h"
#include "private_x_server.h"
#include "screenshot.h"
#include "synthetic_rom.h"
#include "tavric/game.h"
#include "tavric/game_start.h"
#include "tavric/rdram.h"
#include "tavric/runtime.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/program_ui_host.h"
#include "temp_folder.h"
#include "vexil/gbi_database.h"
#include "vexil/vexil_context.h"
#include "watchdog.h"

namespace {

namespace rd = tavric::rdram;
using Vexil::test::DisplayListWriter;
using Vexil::test::Layout;
using Vexil::test::TestVertex;

constexpr const char* game_id = "e2erender";
// The death test's child runs the test body again; these name the parent's X server and folder.
constexpr const char* display_variable = "TAVRIC_RENDER_E2E_DISPLAY";
constexpr const char* folder_variable = "TAVRIC_RENDER_E2E_FOLDER";

// The window fills the private screen, two screen pixels per console pixel.
constexpr int window_width = 640;
constexpr int window_height = 480;

// The list's records, after the game's own data.
constexpr uint32_t viewport_at = 0x221000;
constexpr uint32_t projection_at = 0x221040;
constexpr uint32_t model_at = 0x221080;
constexpr uint32_t small_model_at = 0x2210C0;
constexpr uint32_t vertices_at = 0x221100;

using Rgb = std::array<uint8_t, 3>;
// Both colours are exact in five bits per channel, so the 16-bit framebuffer keeps them.
constexpr Rgb fill_rgb = {33, 66, 231};      // 4, 8, 28
constexpr Rgb triangle_rgb = {247, 181, 41}; // 30, 22, 5
constexpr Rgb primitive_rgb = {24, 206, 99}; // 3, 25, 12
constexpr uint32_t fill_pixel = (4u << 11) | (8u << 6) | (28u << 1) | 1u;
// The triangle's corners in console pixels (the viewport maps -1..1 onto the 320 x 240 image).
constexpr int triangle_centroid_x = 160;
constexpr int triangle_centroid_y = 160;
// The same corners scaled by 0.2 and moved by (-0.6, 0.6): (32, 72), (96, 72) and (64, 24), left of
// the first triangle and clear of the fill sample at (6, 6).
constexpr int small_triangle_centroid_x = 64;
constexpr int small_triangle_centroid_y = 56;
// What the output filter may change in a channel away from edges.
constexpr int tolerance = 12;

struct Seen {
    std::mutex mutex;
    std::vector<std::string> problems; // guarded by mutex
    std::atomic<int> dummy_frames{0};
    std::atomic<int> screen_updates{0};
    std::atomic<uint32_t> display_list{0};
    std::atomic<bool> verdict_printed{false};
    // Standard output of the child, where the validation layer writes; read after the renderer ended.
    std::FILE* output = nullptr;

    void problem(const std::string& text) {
        std::lock_guard lock(mutex);
        problems.push_back(text);
    }
};
Seen seen;

void expect(bool ok, const std::string& what) {
    if (!ok) {
        seen.problem(what);
    }
}

template <typename Condition>
void wait_until(Condition done) {
    while (!done()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The frame the task draws: the image filled with one colour, a shaded triangle over its lower
// part, and a small triangle in the primitive colour at the upper left (the vertices' shade colour
// differs from it, so only the primitive colour's path shows it), closed by a full sync. The first
// triangle's matrices are identities, so the vertices' -1..1 span the viewport.
void write_frame(uint8_t* rdram) {
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const float small[4][4] = {{0.2f, 0, 0, 0}, {0, 0.2f, 0, 0}, {0, 0, 1, 0}, {-0.6f, 0.6f, 0, 1}};
    Vexil::test::writeFixedPointMatrix(rdram, projection_at, identity);
    Vexil::test::writeFixedPointMatrix(rdram, model_at, identity);
    Vexil::test::writeFixedPointMatrix(rdram, small_model_at, small);
    Vexil::test::writeViewport(rdram, viewport_at, {640, 480, 511}, {640, 480, 512});
    const auto corner = [](int16_t x, int16_t y) {
        return TestVertex{x, y, 0, 0, 0, 0, {triangle_rgb[0], triangle_rgb[1], triangle_rgb[2], 255}};
    };
    // Screen corners (0, 240), (320, 240) and (160, 0).
    Vexil::test::writeVertices(rdram, vertices_at, {corner(-1, -1), corner(1, -1), corner(0, 1)});

    constexpr uint32_t fill_cycle = 3u << 20;
    // The opaque surface mode in both cycles: the combined colour x 0 + itself x 1, forced.
    constexpr uint32_t opaque_surface = 0x0F0A4000;
    // G_CC_SHADE in both cycles.
    constexpr uint32_t shade_mux0 = 0xFFFFFF;
    constexpr uint32_t shade_mux1 = 0xFFFE793C;
    constexpr uint32_t g_shade = 0x4;
    // PRIMITIVE for colour and alpha in both cycles.
    constexpr Vexil::test::Cycle primitive{15, 15, 31, 3, 7, 7, 7, 3};
    constexpr auto primitive_words = Vexil::test::combinerWords(primitive, primitive);
    constexpr uint32_t g_setprimcolor = 0xFAu << 24;
    constexpr uint32_t prim_color =
        (uint32_t(primitive_rgb[0]) << 24) | (uint32_t(primitive_rgb[1]) << 16) | (primitive_rgb[2] << 8) | 255u;
    DisplayListWriter(rdram, rd::offset(e2e::display_list), Layout::F3DEX2)
        .colorImage(0, 2, 320, rd::offset(e2e::framebuffer))
        .scissor(0, 0, 0, 320 << 2, 240 << 2)
        .rdpOtherMode(fill_cycle, 0)
        .fillColor((fill_pixel << 16) | fill_pixel)
        .fillRectangle(0, 0, 319 << 2, 239 << 2)
        .pipeSync()
        .rdpOtherMode(0, opaque_surface)
        .combine(shade_mux0, shade_mux1)
        .viewport(viewport_at)
        .matrix(projection_at, true, true, false)
        .matrix(model_at, false, true, false)
        .geometryMode(0xFFFFFF, g_shade)
        .vertices(vertices_at, 3, 0)
        .triangle(0, 1, 2)
        .pipeSync()
        .raw(g_setprimcolor, prim_color)
        .combine(primitive_words.second, primitive_words.first)
        .matrix(small_model_at, false, true, false)
        .vertices(vertices_at, 3, 0)
        .triangle(0, 1, 2)
        .fullSync()
        .end();
}

// The microcode the game names, planted where the task says, with the rows that identify it.
void plant_microcode(uint8_t* rdram, Vexil::GBIDatabase& database) {
    Vexil::test::plantMicrocode(rdram, &database, "planted F3DEX2", Vexil::GBIFamily::F3DEX2,
                                rd::offset(e2e::graphics_ucode), 0x1390, rd::offset(e2e::graphics_ucode_data), 0x420,
                                40);
}

std::vector<std::string> renderer_threads() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("Vexil", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

std::string captured_output() {
    std::fflush(stdout);
    std::string text;
    std::array<char, 4096> buffer{};
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fileno(seen.output), buffer.data(), buffer.size(), at)) > 0; at += n) {
        text.append(buffer.data(), size_t(n));
    }
    return text;
}

// The real render context with what the test watches around it.
class WatchedContext final : public moravex::renderer::RendererContext {
public:
    explicit WatchedContext(std::unique_ptr<moravex::renderer::RendererContext> real) : real_(std::move(real)) {}
    ~WatchedContext() override {
        real_.reset();
        std::string report = "render context destroyed";
        for (const std::string& name : renderer_threads()) {
            report += "; thread left: " + name;
        }
        const std::string output = captured_output();
        if (output.find("Validation") != std::string::npos || output.find("VUID") != std::string::npos) {
            report += "; validation messages:\n" + output;
        }
        std::fprintf(stderr, "%s\n", report.c_str());
        std::fflush(stderr);
    }
    bool valid() override { return real_->valid(); }
    uint32_t get_setup_result() override { return real_->get_setup_result(); }
    uint32_t get_chosen_api() override { return real_->get_chosen_api(); }
    bool update_config(const moravex::renderer::GraphicsConfig& old_config,
                       const moravex::renderer::GraphicsConfig& new_config) override {
        return real_->update_config(old_config, new_config);
    }
    void enable_instant_present() override { real_->enable_instant_present(); }
    void send_dl(const moravex::OSTask* task) override {
        seen.display_list = task->data_ptr;
        real_->send_dl(task);
    }
    void send_dummy_workload(uint32_t framebuffer) override {
        ++seen.dummy_frames;
        real_->send_dummy_workload(framebuffer);
    }
    void update_screen() override {
        ++seen.screen_updates;
        real_->update_screen();
    }
    void shutdown() override {
        // The driver's verdict comes first, so the order of the lines is fixed.
        wait_until([] { return seen.verdict_printed.load(); });
        real_->shutdown();
        std::fprintf(stderr, "render context shut down\n");
    }
    uint32_t get_display_framerate() override { return real_->get_display_framerate(); }
    float get_resolution_scale() override { return real_->get_resolution_scale(); }

private:
    std::unique_ptr<moravex::renderer::RendererContext> real_;
};

void create_render_context(std::unique_ptr<moravex::renderer::RendererContext>& out, uint8_t* rdram,
                           moravex::WindowHandle window, bool developer_mode) {
    std::unique_ptr<moravex::renderer::RendererContext> real;
    tavricui::renderer::create_vexil_context(real, rdram, window, true, developer_mode);
    if (Vexil::GBIDatabase* database = tavricui::renderer::microcode_database(*real)) {
        plant_microcode(rdram, *database);
        write_frame(rdram);
    } else {
        seen.problem("the render context has no microcode database (set-up result " +
                     std::to_string(real->get_setup_result()) + ")");
    }
    out = std::make_unique<WatchedContext>(std::move(real));
}

uint64_t init_window_system() { return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0 ? 1 : 0; }
void create_window(moravex::WindowHandle& out, uint64_t) {
    SDL_Window* window = SDL_CreateWindow("renderer end to end", 0, 0, window_width, window_height, SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        seen.problem(std::string("SDL_CreateWindow: ") + SDL_GetError());
    }
    out.window = window;
    out.thread_id = static_cast<uint32_t>(SDL_ThreadID());
}
void update_window_system(uint64_t) { SDL_PumpEvents(); }

// The colour on screen: the game keeps the launcher's VI mode, whose gamma correction is on, so the
// VI raises each channel to the power 1 / 2.2.
Rgb shown_by_the_vi(const Rgb& color) {
    Rgb shown{};
    for (size_t i = 0; i < 3; ++i) {
        shown[i] = uint8_t(std::lround(255.0 * std::pow(color[i] / 255.0, 1.0 / 2.2)));
    }
    return shown;
}

bool near(const uint8_t* pixel, const Rgb& color) {
    const Rgb expected = shown_by_the_vi(color);
    for (size_t i = 0; i < 3; ++i) {
        if (std::abs(int(pixel[i]) - int(expected[i])) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string describe(const uint8_t* pixel) {
    return std::to_string(pixel[0]) + "," + std::to_string(pixel[1]) + "," + std::to_string(pixel[2]);
}

// Screenshots until the window shows the frame (the first presents may still show the launcher's).
void expect_the_frame_on_screen(const std::string& display, const std::filesystem::path& folder) {
    const int scale = window_width / 320;
    const int corner_x = 6 * scale, corner_y = 6 * scale;
    const int centroid_x = triangle_centroid_x * scale, centroid_y = triangle_centroid_y * scale;
    const int small_x = small_triangle_centroid_x * scale, small_y = small_triangle_centroid_y * scale;
    std::string last = "no screenshot";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const test_support::Screenshot shot = test_support::Screenshot::take(display, folder / "screen.ppm");
        if (shot.width >= window_width && shot.height >= window_height) {
            const uint8_t* corner = shot.pixel(corner_x, corner_y);
            const uint8_t* centroid = shot.pixel(centroid_x, centroid_y);
            const uint8_t* small_centroid = shot.pixel(small_x, small_y);
            if (near(corner, fill_rgb) && near(centroid, triangle_rgb) && near(small_centroid, primitive_rgb)) {
                return;
            }
            last = "corner " + describe(corner) + ", centroid " + describe(centroid) + ", primitive centroid " +
                   describe(small_centroid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    seen.problem("the window never showed the frame: " + last);
}

void draw_a_frame_and_quit(const std::string& display, const std::filesystem::path& folder) {
    // Ends a child that hangs; never destroyed, as the process ends inside start_runtime.
    static test_support::Watchdog watchdog("the renderer's end-to-end run", std::chrono::seconds(300));
    seen.output = std::tmpfile();
    if (seen.output == nullptr || ::dup2(fileno(seen.output), STDOUT_FILENO) < 0) {
        std::fprintf(stderr, "standard output could not be captured\n");
        std::exit(5);
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    tavric::set_config_path(folder);
    // The program registers the UI's fonts before it starts the runtime, whose UI loads them.
    tavricui::register_primary_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans");
    tavricui::register_extra_font("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    // And hands the UI framework its host, through which the launcher leaves once a game runs.
    tavricui::set_ui_host(tavricui::program_ui_host());
    const std::vector<uint8_t> rom = runtime_test::make_rom();
    tavric::GameEntry entry = runtime_test::make_game_entry(game_id, rom, e2e::boot_vram, e2e::boot_function());
    entry.mod_game_id.clear();
    tavric::register_game(entry);
    runtime_test::store_rom(folder, game_id, rom);
    e2e::register_tables();
    // The program makes the graphics options before the renderer, which reports to them.
    tavricui::config::create_graphics_tab("Graphics");

    std::thread driver([display, folder] {
        wait_until([] { return seen.dummy_frames >= 2 && seen.screen_updates > 0; });
        tavric::start_game(game_id, "");
        wait_until([] { return e2e::report().finished.load(); });
        expect(e2e::report().steps() == e2e::expected_steps(), "the game's steps differ from the expected ones");
        expect(seen.display_list == e2e::display_list, "the graphics task did not reach the render context");
        expect_the_frame_on_screen(display, folder);
        tavric::request_quit();
        {
            std::lock_guard lock(seen.mutex);
            if (seen.problems.empty()) {
                std::fprintf(stderr, "RENDER E2E OK\n");
            }
            for (const auto& p : seen.problems) {
                std::fprintf(stderr, "RENDER E2E PROBLEM: %s\n", p.c_str());
            }
        }
        seen.verdict_printed = true;
    });
    driver.detach();

    tavric::StartupConfig config;
    config.version = {0, 2, 6, ""};
    config.renderer_hooks.create_render_context = create_render_context;
    config.window_hooks = {init_window_system, create_window, update_window_system};
    config.input_hooks = {[] {}, e2e::get_input, nullptr, e2e::get_connected_device_info};
    config.rsp_hooks.get_rsp_microcode = [](const moravex::OSTask* task) -> moravex::RspMicrocode {
        return task->type == 2 ? e2e::audio_microcode : nullptr;
    };
    tavric::start_runtime(config);
    std::fprintf(stderr, "start_runtime returned instead of ending the process\n");
    std::exit(4);
}

TEST(RuntimeRendererEndToEnd, TheGamesFrameReachesTheWindowAndAQuitEndsEveryRendererThread) {
    std::optional<test_support::PrivateXServer> server;
    std::optional<test_support::TempFolder> folder;
    if (std::getenv(display_variable) == nullptr) {
        server.emplace("640x480x24");
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        folder.emplace("renderer-e2e");
        ::setenv(display_variable, server->display().c_str(), 1);
        ::setenv(folder_variable, folder->path().c_str(), 1);
    }
    const std::string display = std::getenv(display_variable);
    const std::filesystem::path path = std::getenv(folder_variable);
    EXPECT_EXIT(draw_a_frame_and_quit(display, path), ::testing::ExitedWithCode(0),
                "RENDER E2E OK\n(.|\n)*render context shut down\nrender context destroyed\n$");
    ::unsetenv(display_variable);
    ::unsetenv(folder_variable);
}

} // namespace
