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

#include "child_process.h"
#include "fixture_rom.h"
#include "mod_symbol_file.h"
#include "scene_window.h"
#include "tavriciled/game_config.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace t = n64tavric_test;

constexpr auto hook_test_limit = std::chrono::seconds(120);

std::vector<uint8_t> big_endian_words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(w >> shift));
        }
    }
    return bytes;
}

struct HookSpec {
    uint32_t function_index; // of the mod
    uint32_t game_function;  // in the main code section
    bool at_return;
};

// Writes a live-translated code mod of `code` (one section, its functions as {offset, size}) with
// `hooks` on the main code section into `home`'s mods folder and enables it alone.
void install_hooking_mod(const fs::path& home, const std::string& id, const std::string& name,
                         const std::vector<uint32_t>& code, std::vector<t::SymFunction> functions,
                         const std::vector<HookSpec>& hooks) {
    const fs::path config = home / ".config" / "KarvoTavriciled";
    const fs::path folder = config / "mods" / id;
    fs::create_directories(folder);
    t::ModSymbolFile symbols;
    t::SymSection section;
    section.address = 0x80400000u;
    section.size = static_cast<uint32_t>(code.size() * 4);
    section.functions = std::move(functions);
    symbols.sections.push_back(section);
    for (const HookSpec& hook : hooks) {
        symbols.hooks.push_back(
            {hook.function_index, tavriciled::main_code_rom, hook.game_function, hook.at_return ? 1u : 0u});
    }
    const std::vector<uint8_t> syms = symbols.serialize();
    const std::vector<uint8_t> binary = big_endian_words(code);
    test_support::write_text(folder / "mod_syms.bin", std::string(syms.begin(), syms.end()));
    test_support::write_text(folder / "mod_binary.bin", std::string(binary.begin(), binary.end()));
    test_support::write_text(
        folder / "mod.json",
        "{\"game_id\":\"karvo1\",\"id\":\"" + id + "\",\"display_name\":\"" + name +
            "\",\"version\":\"1.0.0\",\"authors\":[\"Ann\"],\"minimum_tavric_version\":\"0.0.0\"}");
    test_support::write_text(config / "mods.json", "{\"latest_game_mode\":\"\",\"enabled_mods\":[\"" + id +
                                                       "\"],\"mod_order\":[\"" + id + "\"]}");
    const std::vector<uint8_t> rom = fixture::make_rom();
    test_support::write_text(config / (tavriciled::game_entries().front().game_id + ".z64"),
                             std::string(rom.begin(), rom.end()));
}

test_support::ChildProcess start_booting_fixture(const fs::path& home) {
    return test_support::ChildProcess::exec(TAVRICILED_FIXTURE_PROGRAM, {"--boot"},
                                            {"HOME=" + home.string(), "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy"});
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

    auto program = start_booting_fixture(home.path());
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

    auto program = start_booting_fixture(home.path());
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
