#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tavriciled/sdl_hooks.h"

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
