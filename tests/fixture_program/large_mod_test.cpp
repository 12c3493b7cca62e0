// Large code mods in the fixture program: a mod whose translated code does not fit in the
// translator's block, installed and enabled beside a mod of one 524288-word function (2 MiB of
// code, which once aborted every start), stops the game's start with the failing mod's name and
// the reason; the large mod is not among the failures, and the program goes on to a clean exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "code_mod_folder.h"
#include "large_functions.h"
#include "scene_window.h"

TEST(FixtureLargeMods, CodeThatDoesNotFitStopsTheStartWithTheModAndTheReason) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    test_support::TempFolder home;
    const std::vector<uint32_t> huge = n64tavric_test::calling_function(1000, 4'100'000);
    fixture::write_code_mod(home.path(), "huge", "Huge Mod", huge, {{0, static_cast<uint32_t>(4 * huge.size())}});
    fixture::write_code_mod(home.path(), "large", "Large Mod", n64tavric_test::counting_function(524288),
                            {{0, 4 * 524288}});
    fixture::enable_code_mods(home.path(), {"large", "huge"});

    auto program = fixture::start_booting(home.path());
    const std::string expected = "Error loading mods:\n\nHuge Mod: Failed to load mod code (Failed to dovoviile "
                                 "mod:function 0: its code does not fit in the 1024 MiB the translated code of a "
                                 "mod may take)\n";
    // Until the failure's whole text is out, the game has started or the program crashed.
    const bool reported = program.wait_until(
        [&] {
            const std::string text = program.output();
            const size_t failure = text.find("Error loading mods:");
            return (failure != std::string::npos && text.find("take)\n", failure) != std::string::npos) ||
                   text.find("fixture game started") != std::string::npos || text.find("Crash:") != std::string::npos;
        },
        std::chrono::seconds(120));
    const std::string output = program.output();
    ASSERT_TRUE(reported) << output;
    EXPECT_NE(output.find(expected), std::string::npos) << output;
    EXPECT_EQ(output.find("Large Mod:"), std::string::npos) << output;
    EXPECT_EQ(output.find("fixture game started"), std::string::npos) << output;
    fixture::expect_clean_exit(program);
}
