#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tavriciled/sdl_hooks.h"
#include "temp_folder.h"

TEST(SdlAudio, DummyDeviceQueuesConvertedGameAudio) {
    // Tests run with SDL_AUDIODRIVER=dummy.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    tavriciled::open_audio_device(48000);
    tavriciled::set_main_volume_source([] { return 100.0; });
    tavriciled::set_frequency(32000);
    std::vector<int16_t> samples(2048, 1000);
    tavriciled::queue_samples(samples.data(), samples.size());
    // The dummy device plays in real time, so some of the block may already be gone; what is
    // left is bounded by the converted block.
    EXPECT_LE(tavriciled::get_frames_remaining(), 2048u);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

namespace {

// The threads of this process.
int thread_count() {
    return int(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

} // namespace

// While the game queues nothing the device closes after a while, and with it SDL's device
// thread, which would wake for every device buffer; the game's next samples open it again.
TEST(SdlAudio, TheDeviceClosesWhileTheGameIsQuietAndOpensForItsNextSamples) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    const int threads = thread_count();
    tavriciled::open_audio_device(48000);
    tavriciled::set_main_volume_source([] { return 100.0; });
    tavriciled::set_frequency(48000);
    struct Step {
        const char* what;
        size_t samples;     // queued before the intervals
        uint32_t intervals; // VI intervals that pass
        bool open;          // the device is open after them
    };
    const uint32_t limit = tavriciled::quiet_intervals_before_close;
    // A second of audio: far more than the dummy device plays while the steps run.
    const size_t second = 2 * 48000;
    const Step steps[] = {
        {"quiet for one interval less than the limit", 0, limit - 1, true},
        {"quiet for the limit", 0, 1, false},
        {"still quiet", 0, limit, false},
        {"the game queues a second of audio", second, 1, true},
        {"quiet for the limit, the audio still queued", 0, limit, true},
    };
    const std::vector<int16_t> samples(second, 1000);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.samples != 0) {
            tavriciled::queue_samples(samples.data(), step.samples);
            EXPECT_GT(tavriciled::get_frames_remaining(), 0u);
        }
        for (uint32_t i = 0; i < step.intervals; ++i) {
            tavriciled::audio_interval();
        }
        EXPECT_EQ(tavriciled::audio_device_open(), step.open);
        // SDL's device thread runs only while the device is open.
        EXPECT_EQ(thread_count(), threads + (step.open ? 1 : 0));
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// A device that cannot be opened again (here: the audio subsystem was shut down) leaves the
// blocks unplayed and is reported once, not for every block.
TEST(SdlAudio, ADeviceThatCannotOpenAgainIsReportedOnce) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    tavriciled::open_audio_device(48000);
    for (uint32_t i = 0; i < tavriciled::quiet_intervals_before_close; ++i) {
        tavriciled::audio_interval();
    }
    ASSERT_FALSE(tavriciled::audio_device_open());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    const std::vector<int16_t> samples(512, 1000);
    ::testing::internal::CaptureStderr();
    for (int block = 0; block < 3; ++block) {
        tavriciled::queue_samples(samples.data(), samples.size());
    }
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(tavriciled::audio_device_open());
    EXPECT_EQ(tavriciled::get_frames_remaining(), 0u);
    size_t lines = 0;
    for (size_t at = reported.find("opening audio device again"); at != std::string::npos;
         at = reported.find("opening audio device again", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << reported;
}

TEST(SdlWindow, GameWindowHasTheTitleAndSize) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    tavriciled::init_sdl();
    const auto handle = tavriciled::create_game_window(640, 480);
    ASSERT_NE(tavriciled::game_window(), nullptr);
    EXPECT_EQ(handle.window, tavriciled::game_window());
    EXPECT_STREQ(SDL_GetWindowTitle(tavriciled::game_window()), "Karvo: Tavriciled");
    int w = 0, h = 0;
    SDL_GetWindowSize(tavriciled::game_window(), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_TRUE(SDL_GetWindowFlags(tavriciled::game_window()) & SDL_WINDOW_RESIZABLE);
    SDL_DestroyWindow(tavriciled::game_window());
    SDL_Quit();
}

// The mappings file shipped beside the program loads without a complaint, and a line a player adds
// for a pad of their own is taken up.
TEST(SdlControllerMappings, TheShippedFileLoadsAndTakesAPlayersLine) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tavriciled::load_controller_mappings(TAVRICILED_CONTROLLER_MAPPINGS), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    test_support::TempFolder folder("mappings");
    const std::filesystem::path file = folder.path() / "tavriccontrollerdb.txt";
    const std::string guid = "03000000aa55000001a0000010010000";
    test_support::write_text(file, test_support::read_text(TAVRICILED_CONTROLLER_MAPPINGS) + guid +
                                       ",Workshop Pad,a:b0,b:b1,start:b7,leftx:a0,lefty:a1,platform:Linux,\n");
    EXPECT_EQ(tavriciled::load_controller_mappings(file), 1);
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid.c_str()));
    ASSERT_NE(mapping, nullptr);
    EXPECT_NE(std::string(mapping).find("Workshop Pad,a:b0"), std::string::npos) << mapping;
    SDL_free(mapping);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tavriciled::load_controller_mappings(folder.path() / "missing.txt"), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to load controller mappings: "), std::string::npos);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
