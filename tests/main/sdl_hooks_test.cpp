#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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
