// The fixture program in a large window with a renderer slower than the game: the workload thread
// takes 100 ms longer over every frame it renders (the renderer's test hook
// "VEXIL_TEST_FRAME_DELAY_MS"), three of the game's frames at 30 a second, as on a weak GPU. The
// picture falls behind the game, but it never stands still: the frame number the HUD shows keeps
// growing while the game reports new frames.
#include <gtest/gtest.h>

#include <string>

#include "private_x_server.h"
#include "scene.h"
#include "scene_window.h"
#include "temp_folder.h"

namespace fixture {
namespace {

TEST(FixtureScene, WithARendererSlowerThanTheGameTheHudFrameNumberKeepsGrowing) {
    // 1280 x 960: the console's picture at four times its size, the HUD's texels 4 x 4 pixels.
    constexpr uint32_t kSlowScale = 4;
    test_support::PrivateXServer server("1280x960x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    test_support::TempFolder home;
    auto program = start_program(server.display(), home.path(),
                                 {"SDL_AUDIODRIVER=dummy", "VEXIL_TEST_FRAME_DELAY_MS=100"}, "1280x960");
    ASSERT_TRUE(program.wait_until([&] { return frame_reports(program.output()).count(10) != 0; }, kStartLimit))
        << program.output();
    auto shown = take_shown(server.display(), home.path(), 0, kSlowScale);
    ASSERT_TRUE(shown) << "no screenshot with a HUD that reads as the font";

    // Each round: the game reports ten frames past the one the HUD showed, then the HUD must show a
    // later frame within the few seconds take_shown tries for.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const uint32_t before = shown->frame;
        ASSERT_TRUE(wait_for_report(program, [&](const model::FrameState& s) { return s.frame >= before + 10; }))
            << program.output();
        shown = take_shown(server.display(), home.path(), before + 1, kSlowScale);
        const auto reports = frame_reports(program.output());
        ASSERT_TRUE(shown) << "the HUD still showed frame " << before << " while the game had reported frames up to "
                           << (reports.empty() ? 0 : reports.rbegin()->first);
    }
    expect_clean_exit(program);
}

} // namespace
} // namespace fixture
