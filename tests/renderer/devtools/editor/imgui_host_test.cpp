// The inspector host on the software Vulkan driver with the validation layer: a frame drawn into
// an offscreen texture (the "Game editor" window with the frame-time plot over a cleared picture),
// and which SDL events it keeps from the program under the test's X server.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "lavapipe_test.h"
#include "manual_clock.h"
#include "temp_folder.h"
#include "vexil/frame_time_plot.h"
#include "vexil/imgui_host.h"
#include "vexil/timing.h"
#include "watchdog.h"
#include "x11_video.h"

namespace Vexil {
namespace {

constexpr uint32_t Width = 640;
constexpr uint32_t Height = 480;

class ImGuiHostTest : public test::LavapipeTest {
protected:
    void TearDown() override {
        host.shutdown();
        test::LavapipeTest::TearDown();
    }

    ImGuiHost host;
};

uint32_t pixelAt(const std::vector<uint8_t>& texels, uint32_t x, uint32_t y) {
    uint32_t value = 0;
    std::memcpy(&value, texels.data() + (size_t(y) * Width + x) * 4, 4);
    return value;
}

// The layout file goes through the program's own reader and writer, never through Dear ImGui by
// name: a window stands where the file puts it and the file holds it again after the shutdown; a
// FIFO in the file's place is neither read nor written, and nothing waits on it.
TEST_F(ImGuiHostTest, TheLayoutRoundTripsThroughMemoryAndAFifoHoldsNothingUp) {
    ImGuiTarget offscreen;
    offscreen.format = VK_FORMAT_R8G8B8A8_UNORM;
    offscreen.queue = queue();
    offscreen.width = Width;
    offscreen.height = Height;
    const test_support::TempFolder folder("imgui_layout");
    const std::string layout = "[Window][Game editor]\nPos=60,60\nSize=400,300\nCollapsed=0\n\n";
    const std::filesystem::path file = folder.path() / "vexil-imgui.ini";
    test_support::write_text(file, layout);
    const std::filesystem::path fifo = folder.path() / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& path : {file, fifo}) {
        SCOPED_TRACE(path.filename().string());
        test_support::Watchdog watchdog("an inspector frame over " + path.string(), std::chrono::seconds(30));
        ImGuiHost layoutHost;
        layoutHost.init(device(), offscreen, ImGuiHost::VulkanAPI);
        layoutHost.setIniFilename(path);
        EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr) << "Dear ImGui reads and writes no file itself";
        layoutHost.newFrame();
        ImGui::Begin("Game editor");
        const ImVec2 position = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        ImGui::End();
        layoutHost.endFrame();
        if (path == file) {
            EXPECT_EQ(position.x, 60.0f);
            EXPECT_EQ(position.y, 60.0f);
            EXPECT_EQ(size.x, 400.0f);
            EXPECT_EQ(size.y, 300.0f);
        }
        layoutHost.shutdown();
    }
    EXPECT_NE(test_support::read_text(file).find("[Window][Game editor]\nPos=60,60\nSize=400,300\n"), std::string::npos)
        << test_support::read_text(file);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"fifo.ini", "vexil-imgui.ini"}));
}

TEST_F(ImGuiHostTest, DrawsTheEndedFrameOverThePictureOffscreen) {
    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = Width;
    desc.height = Height;
    desc.format = trelm::RenderFormat::R8G8B8A8_UNORM;
    desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
    std::unique_ptr<trelm::RenderTexture> target = device()->createTexture(desc);
    const trelm::RenderTexture* colors[] = {target.get()};
    trelm::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colors;
    framebufferDesc.colorAttachmentsCount = 1;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer = device()->createFramebuffer(framebufferDesc);

    ImGuiTarget offscreen;
    offscreen.format = trelm::vulkan::nativeFormat(desc.format);
    offscreen.queue = queue();
    offscreen.width = Width;
    offscreen.height = Height;
    host.init(device(), offscreen, ImGuiHost::VulkanAPI);
    ImGui::GetIO().IniFilename = nullptr;

    // "draw" before the first ended frame records nothing.
    const auto render = [&] {
        run([&](trelm::RenderCommandList& list) {
            const trelm::RenderTextureBarrier toWrite = {target.get(), trelm::RenderTextureLayout::COLOR_WRITE};
            list.barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, trelm::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
            host.draw(&list);
        });
        return readRenderTarget(*target, desc);
    };
    const uint32_t clear = 0xFF000000u;
    {
        const std::vector<uint8_t> before = render();
        EXPECT_EQ(pixelAt(before, Width / 2, Height / 2), clear);
    }

    test_support::ManualClock clock;
    ProfilingTimer timer(120, clock);
    for (int i = 0; i < 120; i++) {
        timer.logValue(5.0 + (i % 10));
    }
    const PlotSeries series[] = {{"Present", &timer}};
    FrameTimePlot plot;
    const ImVec2 position(100.0f, 80.0f);
    const ImVec2 size(400.0f, 300.0f);
    for (int frame = 0; frame < 2; frame++) {
        host.newFrame();
        ImGui::SetNextWindowPos(position);
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("Game editor");
        EXPECT_TRUE(plot.draw("Frametimes", series, 150.0f));
        ImGui::End();
        host.endFrame();
    }
    const std::vector<uint8_t> texels = render();
    uint32_t sampled = 0;
    uint32_t differing = 0;
    for (uint32_t y = uint32_t(position.y) + 2; y < uint32_t(position.y + size.y) - 2; y += 4) {
        for (uint32_t x = uint32_t(position.x) + 2; x < uint32_t(position.x + size.x) - 2; x += 4) {
            sampled++;
            differing += pixelAt(texels, x, y) != clear ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, sampled) << "the window's background covers its rectangle";
    for (uint32_t y = 0; y < Height; y += 3) {
        for (uint32_t x = 0; x < Width; x += 3) {
            const bool inside =
                x >= position.x && x < position.x + size.x && y >= position.y && y < position.y + size.y;
            if (!inside) {
                ASSERT_EQ(pixelAt(texels, x, y), clear) << x << ", " << y;
            }
        }
    }
    // The legend's swatch of the first line, in the line's colour (R8G8B8A8 read as a word is ABGR).
    const ImVec4 entry = plot.legendEntry(0);
    const uint32_t swatch =
        pixelAt(texels, uint32_t(entry.x + (entry.w - entry.y) / 2), uint32_t((entry.y + entry.w) / 2));
    EXPECT_EQ(swatch, FrameTimePlot::seriesColor(0));
    // 0..20 the first time the plot was shown, then fitted to 5..14.
    EXPECT_LT(plot.yMax(), 20.0);
    EXPECT_GT(plot.yMax(), 14.0);
}

// Which events the host keeps from the program: the SDL back end of 1.86 leaves mouse motion and
// button releases unprocessed, text input is always the program's too.
class ImGuiHostEventTest : public ImGuiHostTest {
protected:
    void SetUp() override {
        ImGuiHostTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') {
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        }
        ASSERT_EQ(test_support::init_x11_video(), 0) << SDL_GetError();
        window = SDL_CreateWindow("inspector", 0, 0, 640, 480, SDL_WINDOW_SHOWN | SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        host.shutdown();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        ImGuiHostTest::TearDown();
    }

    // One frame with a window at (0, 0) of 300 x 200 holding a text field, focused when asked.
    void frame(bool focusTextField) {
        SDL_PumpEvents();
        host.newFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(300.0f, 200.0f));
        ImGui::Begin("Game editor");
        if (focusTextField) {
            ImGui::SetKeyboardFocusHere();
        }
        ImGui::InputText("Name", text, sizeof(text));
        ImGui::End();
        host.endFrame();
    }

    static SDL_Event event(uint32_t type) {
        SDL_Event e = {};
        e.type = type;
        if (type == SDL_KEYDOWN || type == SDL_KEYUP) {
            e.key.keysym.scancode = SDL_SCANCODE_A;
        }
        if (type == SDL_MOUSEWHEEL) {
            e.wheel.y = 1;
        }
        if (type == SDL_MOUSEBUTTONUP || type == SDL_MOUSEBUTTONDOWN) {
            e.button.button = SDL_BUTTON_LEFT;
        }
        if (type == SDL_TEXTINPUT) {
            std::strcpy(e.text.text, "a");
        }
        return e;
    }

    SDL_Window* window = nullptr;
    char text[32] = {};
};

TEST_F(ImGuiHostEventTest, KeepsKeysOnlyForAFocusedFieldAndTheWheelOnlyOverAWindow) {
    host.init(device(), ImGuiTarget{VK_FORMAT_B8G8R8A8_UNORM, queue(), window, 640, 480}, ImGuiHost::VulkanAPI);
    ImGui::GetIO().IniFilename = nullptr;
    // The pointer over the empty picture, right of the window.
    SDL_WarpMouseInWindow(window, 500, 400);
    for (int i = 0; i < 3; i++) {
        frame(false);
    }
    struct Case {
        const char* name;
        uint32_t type;
        bool consumed;
    };
    const Case unfocused[] = {
        {"key down", SDL_KEYDOWN, false},        {"key up", SDL_KEYUP, false},
        {"text input", SDL_TEXTINPUT, false},    {"mouse motion", SDL_MOUSEMOTION, false},
        {"button up", SDL_MOUSEBUTTONUP, false}, {"wheel off the window", SDL_MOUSEWHEEL, false},
    };
    for (const Case& c : unfocused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.handleSDLEvent(event(c.type)), c.consumed);
    }

    // A focused text field and the pointer over the window.
    SDL_WarpMouseInWindow(window, 100, 100);
    frame(true);
    frame(false);
    frame(false);
    // The X server moves the pointer in its own time, later on a busy machine: frames until the
    // host has it over the window.
    const auto pointerOverWindow = [] {
        const ImVec2 at = ImGui::GetIO().MousePos;
        return at.x >= 0.0f && at.x < 300.0f && at.y >= 0.0f && at.y < 200.0f;
    };
    for (int i = 0; i < 400 && !pointerOverWindow(); i++) {
        SDL_Delay(5);
        frame(false);
    }
    ASSERT_TRUE(pointerOverWindow()) << "the pointer never reached the window";
    ASSERT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
    const Case focused[] = {
        {"key down", SDL_KEYDOWN, true},         {"key up", SDL_KEYUP, true},
        {"text input", SDL_TEXTINPUT, false},    {"mouse motion", SDL_MOUSEMOTION, false},
        {"button up", SDL_MOUSEBUTTONUP, false}, {"wheel over the window", SDL_MOUSEWHEEL, true},
    };
    for (const Case& c : focused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host.handleSDLEvent(event(c.type)), c.consumed);
    }
}

// What the host tells of the input after each frame: the keyboard while a field has it, and still
// while a key whose press it took is down, as Return is after it ended the field's editing (so the
// game never sees that key held); let go at the key's release.
TEST_F(ImGuiHostEventTest, TellsTheKeyboardHeldWhileAKeyItTookIsDown) {
    host.init(device(), ImGuiTarget{VK_FORMAT_B8G8R8A8_UNORM, queue(), window, 640, 480}, ImGuiHost::VulkanAPI);
    ImGui::GetIO().IniFilename = nullptr;
    int told = 0;
    bool keyboard = false;
    host.inputCapture = [&](bool k, bool) {
        told++;
        keyboard = k;
    };
    SDL_WarpMouseInWindow(window, 500, 400);
    frame(false);
    frame(false);
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(keyboard);

    frame(true);
    frame(false);
    frame(false);
    ASSERT_TRUE(ImGui::GetIO().WantCaptureKeyboard);
    EXPECT_TRUE(keyboard);

    SDL_Event key = event(SDL_KEYDOWN);
    key.key.keysym.scancode = SDL_SCANCODE_RETURN;
    key.key.keysym.sym = SDLK_RETURN;
    EXPECT_TRUE(host.handleSDLEvent(key));
    for (int i = 0; i < 3; i++) {
        frame(false);
    }
    ASSERT_FALSE(ImGui::GetIO().WantCaptureKeyboard) << "Return did not end the editing";
    EXPECT_TRUE(keyboard) << "the keyboard was let go while the Return the host took is held";

    key.type = SDL_KEYUP;
    EXPECT_FALSE(host.handleSDLEvent(key));
    frame(false);
    EXPECT_FALSE(keyboard);
    // A press Dear ImGui does not want is the program's: it holds nothing.
    key.type = SDL_KEYDOWN;
    EXPECT_FALSE(host.handleSDLEvent(key));
    frame(false);
    EXPECT_FALSE(keyboard);
}

} // namespace
} // namespace Vexil
