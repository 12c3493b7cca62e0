// A mod author's hooking mod in the fixture program: a live-translated code mod in the mods folder
// of the program's configuration, enabled in "mods.json", hooks a function of the fixture game,
// and the game started with --boot shows what the hooks did in its frame reports; a hook on a
// function the translator cannot translate again stops the start with the mod's name and the
// cause.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "code_mod_folder.h"
#include "scene_window.h"

namespace {

namespace fs = std::filesystem;
namespace t = n64tavric_test;

constexpr auto hook_test_limit = std::chrono::seconds(120);

// Writes a live-translated code mod of `code` (one section, its functions as {offset, size}) with
// `hooks` on the main code section into `home`'s mods folder and enables it alone.
void install_hooking_mod(const fs::path& home, const std::string& id, const std::string& name,
                         const std::vector<uint32_t>& code, std::vector<t::SymFunction> functions,
                         const std::vector<fixture::CodeModHook>& hooks) {
    fixture::write_code_mod(home, id, name, code, std::move(functions), hooks);
    fixture::enable_code_mods(home, {id});
}

} // namespace

// The state update (func_80002800) hooked at its entry and its return: the entry hook copies the
// frame count, before the body adds this frame, into the camera's turn; the return hook sets the
// rotation to three times the frame count the body left. So frame N reports angle 3N and yaw
// N - 1 (the stick rests): both hooks ran, each on its side of the body, and the body itself
// still counted the frames.
TEST(FixtureHookMods, EntryAndReturnHooksOnAFixtureFunctionRunInTheGame) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    ASSERT_EQ(tavriciled::main_code_rom, fixture::kMainCodeRom);
    ASSERT_EQ(tavriciled::main_code_address, fixture::kMainCodeAddress);
    const std::vector<uint32_t> code = {
        // Entry hook: yaw = frame.
        0x3C088011u, // lui   t0, 0x8011
        0x8D090000u, // lw    t1, 0x00(t0)
        0x03E00008u, // jr    ra
        0xAD090008u, // sw    t1, 0x08(t0)
        // Return hook: angle = 3 x frame.
        0x3C088011u, // lui   t0, 0x8011
        0x8D090000u, // lw    t1, 0x00(t0)
        0x00095040u, // sll   t2, t1, 1
        0x012A4821u, // addu  t1, t1, t2
        0x03E00008u, // jr    ra
        0xAD090004u, // sw    t1, 0x04(t0)
    };
    test_support::TempFolder home;
    install_hooking_mod(home.path(), "frame_hooks", "Frame Hooks", code, {{0, 16}, {16, 24}},
                        {{0, fixture::kStateUpdateAddress, false}, {1, fixture::kStateUpdateAddress, true}});

    auto program = fixture::start_booting(home.path());
    const bool framed = program.wait_until(
        [&] {
            const std::string text = program.output();
            return text.find("fixture: frame 4: ") != std::string::npos ||
                   text.find("Error loading mods") != std::string::npos;
        },
        hook_test_limit);
    const std::string output = program.output();
    ASSERT_TRUE(framed) << output;
    ASSERT_EQ(output.find("Error loading mods"), std::string::npos) << output;
    for (uint32_t frame = 1; frame <= 4; ++frame) {
        const std::string line = "fixture: frame " + std::to_string(frame) + ": angle " + std::to_string(3 * frame) +
                                 ", yaw " + std::to_string(frame - 1) + ", colour 0, paused 0, stick 0 0";
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    }
    fixture::expect_clean_exit(program);
}

// The ROM holds no code for the frame loop (func_80002700), only the image's byte pattern, whose
// first word the translator refuses: the start stops before the game runs, naming the mod, the
// cause and the function.
TEST(FixtureHookMods, AHookOnAFunctionTheTranslatorRefusesNamesTheModAndTheCause) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    }
    const uint32_t frame_loop = 0x80002700u;
    test_support::TempFolder home;
    install_hooking_mod(home.path(), "loop_hook", "Loop Hook", {0x03E00008u, 0x00000000u}, {{0, 8}},
                        {{0, frame_loop, false}});

    auto program = fixture::start_booting(home.path());
    const std::string expected = "Error loading mods:\n\nLoop Hook: Failed to load mod code (Code mod loading "
                                 "internal error:the translator refused the instruction at 0x80002700 (section: "
                                 "0x800000 func: 0x80002700))\n";
    // Until the failure's whole text is out, or the game has started.
    const bool reported = program.wait_until(
        [&] {
            const std::string text = program.output();
            const size_t failure = text.find("Error loading mods:");
            return (failure != std::string::npos && text.find("))\n", failure) != std::string::npos) ||
                   text.find("fixture game started") != std::string::npos;
        },
        hook_test_limit);
    const std::string output = program.output();
    ASSERT_TRUE(reported) << output;
    EXPECT_NE(output.find(expected), std::string::npos) << output;
    EXPECT_EQ(output.find("fixture game started"), std::string::npos) << output;
    fixture::expect_clean_exit(program);
}
