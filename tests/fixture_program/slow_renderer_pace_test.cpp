// The fixture program behind a renderer slower than the game (the renderer's test hook
// "VEXIL_TEST_FRAME_DELAY_MS": every frame it renders takes that much longer, as on a weak GPU).
// The game keeps its own rate, 30 frames a second, whatever the renderer manages, and the picture
// keeps up with it: the HUD's frame number advances several times a second, each new number a few
// game frames behind the newest frame the game reported.
//
// The HUD is read straight from the X server many times a second (a screenshot through ImageMagick
// takes too long for that), the game's frames from its reports, each noted with the time the test
// first saw it. The rate is measured over several seconds, so that a loaded machine's hiccup does
// not decide it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "private_x_server.h"
#include "scene.h"
#include "scene_window.h"
#include "temp_folder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fixture {
namespace {

using PaceClock = std::chrono::steady_clock;

// The HUD's corner of the screen of an X display, read without leaving the process.
class HudReader {
public:
    HudReader(const std::string& display, uint32_t scale) : display_(XOpenDisplay(display.c_str())), scale_(scale) {}
    ~HudReader() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    HudReader(const HudReader&) = delete;
    HudReader& operator=(const HudReader&) = delete;

    bool connected() const { return display_ != nullptr; }

    // The game frame the HUD shows; empty when the HUD does not read as the font (nothing drawn
    // yet, or an image between two pictures).
    std::optional<uint32_t> frame() {
        const uint32_t width = (scene::kHudX + 8 * scene::kGlyphSize) * scale_;
        const uint32_t height = (scene::kHudY[2] + scene::kGlyphSize) * scale_;
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return std::nullopt;
        }
        test_support::Screenshot shot;
        shot.width = int(width);
        shot.height = int(height);
        shot.rgb.resize(size_t(width) * height * 3);
        const auto channel = [](unsigned long pixel, unsigned long mask) {
            if (mask == 0) {
                return uint8_t(0);
            }
            while ((mask & 1) == 0) {
                mask >>= 1;
                pixel >>= 1;
            }
            return uint8_t((pixel & mask) * 255 / mask);
        };
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const unsigned long pixel = XGetPixel(image, int(x), int(y));
                uint8_t* out = &shot.rgb[(size_t(y) * width + x) * 3];
                out[0] = channel(pixel, image->red_mask);
                out[1] = channel(pixel, image->green_mask);
                out[2] = channel(pixel, image->blue_mask);
            }
        }
        XDestroyImage(image);
        const auto hud = read_hud(shot, scale_);
        if (!hud || (*hud)[0].size() < 2 || (*hud)[0][0] != 0xF) {
            return std::nullopt;
        }
        uint32_t value = 0;
        for (size_t i = 1; i < (*hud)[0].size(); ++i) {
            value = value * 10 + (*hud)[0][i];
        }
        return value;
    }

private:
    Display* display_;
    const uint32_t scale_;
};

// The newest frame the game reported in `output` (0 before the first report).
uint32_t newest_reported_frame(const std::string& output) {
    const size_t at = output.rfind("fixture: frame ");
    if (at == std::string::npos) {
        return 0;
    }
    const size_t end = output.find('\n', at);
    if (end == std::string::npos) {
        // A line still being written: the one before it.
        return at == 0 ? 0 : newest_reported_frame(output.substr(0, at));
    }
    const auto state = model::parse_frame_report(output.substr(at, end - at));
    return state ? state->frame : 0;
}

// The program's environment for a renderer slowed by `delay` milliseconds a frame.
std::vector<std::string> pace_environment(const std::string& delay) {
    return {"SDL_AUDIODRIVER=dummy", "VEXIL_TEST_FRAME_DELAY_MS=" + delay, "VK_INSTANCE_LAYERS", "VK_LAYER_ENABLES"};
}

// What the test saw over its window of measurement.
struct Pace {
    double seconds = 0;        // the window's length
    double gameRate = 0;       // game frames reported per second
    double pictureRate = 0;    // HUD frame number changes per second
    uint32_t pictures = 0;     // HUD frame number changes
    double longestStillMs = 0; // the longest time the HUD showed one frame number
    uint32_t stillFrom = 0;    // the frame number it showed then
    // Newest reported frame minus the frame the HUD shows: the largest when a frame number first
    // shows (how old a picture is when it comes), the largest at any sample (just before the next
    // one comes), and the average over the samples.
    uint32_t largestLag = 0;
    uint32_t lagAt = 0;       // the HUD's frame then
    double averageNewLag = 0; // the average when a frame number first shows
    uint32_t largestLagAnyTime = 0;
    double averageLag = 0;
    double longestSampleMs = 0; // the longest step between two of the test's own samples
    uint32_t unreadSamples = 0; // samples whose HUD did not read
};

// Samples the HUD and the game's reports every few milliseconds for `window`, after the game has
// run `settle` (shader builds and the first pictures behind it).
Pace measure_pace(test_support::ChildProcess& program, HudReader& hud, std::chrono::milliseconds settle,
                  std::chrono::milliseconds window) {
    Pace pace;
    const auto settled = PaceClock::now() + settle;
    while (PaceClock::now() < settled && !program.ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto start = PaceClock::now();
    const uint32_t firstReport = newest_reported_frame(program.output());
    std::optional<uint32_t> shown;
    auto shownSince = start;
    auto lastSample = start;
    uint64_t lagSum = 0;
    uint32_t lagSamples = 0;
    uint64_t newLagSum = 0;
    uint32_t newPictures = 0;
    uint32_t lastReport = firstReport;
    while (PaceClock::now() - start < window && !program.ended()) {
        // The reports first: the HUD read after them can only be newer.
        lastReport = newest_reported_frame(program.output());
        const std::optional<uint32_t> frame = hud.frame();
        const auto now = PaceClock::now();
        pace.longestSampleMs =
            std::max(pace.longestSampleMs, std::chrono::duration<double, std::milli>(now - lastSample).count());
        lastSample = now;
        if (!frame) {
            pace.unreadSamples++;
        } else {
            const uint32_t lag = lastReport > *frame ? lastReport - *frame : 0;
            if (!shown || *frame != *shown) {
                if (shown) {
                    pace.pictures++;
                }
                shown = frame;
                shownSince = now;
                newLagSum += lag;
                newPictures++;
                if (lag > pace.largestLag) {
                    pace.largestLag = lag;
                    pace.lagAt = *frame;
                }
            }
            const double still = std::chrono::duration<double, std::milli>(now - shownSince).count();
            if (still > pace.longestStillMs) {
                pace.longestStillMs = still;
                pace.stillFrom = *shown;
            }
            pace.largestLagAnyTime = std::max(pace.largestLagAnyTime, lag);
            lagSum += lag;
            lagSamples++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pace.seconds = std::chrono::duration<double>(PaceClock::now() - start).count();
    pace.gameRate = double(lastReport - firstReport) / pace.seconds;
    pace.pictureRate = double(pace.pictures) / pace.seconds;
    pace.averageLag = lagSamples == 0 ? 0.0 : double(lagSum) / lagSamples;
    pace.averageNewLag = newPictures == 0 ? 0.0 : double(newLagSum) / newPictures;
    return pace;
}

std::string describe_pace(const Pace& pace) {
    return "over " + std::to_string(pace.seconds) + " s: game " + std::to_string(pace.gameRate) +
           " frames/s, picture " + std::to_string(pace.pictureRate) + " changes/s, longest still " +
           std::to_string(pace.longestStillMs) + " ms (frame " + std::to_string(pace.stillFrom) +
           "), lag of a new picture at most " + std::to_string(pace.largestLag) + " (HUD frame " +
           std::to_string(pace.lagAt) + ", on average " + std::to_string(pace.averageNewLag) +
           "), at any time at most " + std::to_string(pace.largestLagAnyTime) + ", on average " +
           std::to_string(pace.averageLag) + " game frames; the test's longest sample step " +
           std::to_string(pace.longestSampleMs) + " ms, " + std::to_string(pace.unreadSamples) + " samples unread";
}

// At 320 x 240 with 100 ms a rendered frame, a third of the game's rate: the game still reports at
// least 25 frames a second, and the HUD's frame number advances at least every 300 ms, a new number
// within 8 game frames of the newest frame reported on average (until the next one comes the game
// moves on by up to 300 ms more, which the first bound holds). On two busy cores a single picture
// can come a few frames older than that (a batch of two displayed frames of 100 ms each, and the
// test's own samples late), never as old as the longest still time allows: none past 12.
TEST(FixtureScene, WithARendererSlowerThanTheGameTheGameKeepsItsRateAndThePictureKeepsUp) {
    test_support::PrivateXServer server("320x240x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    // Without the validation layer, which slows every frame on top of the hook (other tests check
    // the renderer's calls): the renderer's pace is the hook's.
    auto program = start_program(server.display(), home.path(), pace_environment("100"));
    HudReader hud(server.display(), 1);
    ASSERT_TRUE(hud.connected()) << "no connection to the test's X server";
    ASSERT_TRUE(program.wait_until([&] { return hud.frame().has_value(); }, kStartLimit))
        << "the HUD never read as the font\n"
        << program.output();

    const Pace pace = measure_pace(program, hud, std::chrono::seconds(2), std::chrono::seconds(8));
    RecordProperty("pace", describe_pace(pace));
    EXPECT_GE(pace.gameRate, 25.0) << "the game ran at the renderer's pace " << describe_pace(pace);
    EXPECT_LE(pace.longestStillMs, 300.0) << "the picture stood still " << describe_pace(pace);
    EXPECT_LE(pace.averageNewLag, 8.0) << "the picture fell behind the game " << describe_pace(pace);
    EXPECT_LE(pace.largestLag, 12u) << "a picture came far behind the game " << describe_pace(pace);
    expect_clean_exit(program);
}

} // namespace
} // namespace fixture
