#pragma once
// Live-translated code mods for the fixture program's tests: written as loose folders into the
// mods folder of a home's program configuration, enabled in its "mods.json", with the fixture's
// ROM stored beside them so that --boot starts the game; and the fixture program started so.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "fixture_rom.h"
#include "mod_symbol_file.h"
#include "tavriciled/game_config.h"
#include "temp_folder.h"

namespace fixture {

// A hook of a mod function on a function of the main code section.
struct CodeModHook {
    uint32_t function_index; // of the mod
    uint32_t game_function;  // in the main code section
    bool at_return;
};

inline std::filesystem::path program_config(const std::filesystem::path& home) {
    return home / ".config" / "KarvoTavriciled";
}

// The mod `id` (shown as `name`) of one section at 0x80400000 holding `code`, its functions given
// as {offset, size}, with `hooks`.
inline void write_code_mod(const std::filesystem::path& home, const std::string& id, const std::string& name,
                           const std::vector<uint32_t>& code, std::vector<n64tavric_test::SymFunction> functions,
                           const std::vector<CodeModHook>& hooks = {}) {
    const std::filesystem::path folder = program_config(home) / "mods" / id;
    std::filesystem::create_directories(folder);
    n64tavric_test::ModSymbolFile symbols;
    n64tavric_test::SymSection section;
    section.address = 0x80400000u;
    section.size = static_cast<uint32_t>(code.size() * 4);
    section.functions = std::move(functions);
    symbols.sections.push_back(section);
    for (const CodeModHook& hook : hooks) {
        symbols.hooks.push_back(
            {hook.function_index, tavriciled::main_code_rom, hook.game_function, hook.at_return ? 1u : 0u});
    }
    const std::vector<uint8_t> syms = symbols.serialize();
    std::string binary;
    binary.reserve(code.size() * 4);
    for (uint32_t w : code) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            binary.push_back(static_cast<char>(w >> shift));
        }
    }
    test_support::write_text(folder / "mod_syms.bin", std::string(syms.begin(), syms.end()));
    test_support::write_text(folder / "mod_binary.bin", binary);
    test_support::write_text(
        folder / "mod.json",
        "{\"game_id\":\"karvo1\",\"id\":\"" + id + "\",\"display_name\":\"" + name +
            "\",\"version\":\"1.0.0\",\"authors\":[\"Ann\"],\"minimum_tavric_version\":\"0.0.0\"}");
}

// Enables the mods `ids` (in that order) and stores the fixture's ROM.
inline void enable_code_mods(const std::filesystem::path& home, const std::vector<std::string>& ids) {
    std::string list;
    for (const std::string& id : ids) {
        list += (list.empty() ? "\"" : ",\"") + id + "\"";
    }
    test_support::write_text(program_config(home) / "mods.json", "{\"latest_game_mode\":\"\",\"enabled_mods\":[" +
                                                                     list + "],\"mod_order\":[" + list + "]}");
    const std::vector<uint8_t> rom = make_rom();
    test_support::write_text(program_config(home) / (tavriciled::game_entries().front().game_id + ".z64"),
                             std::string(rom.begin(), rom.end()));
}

// The fixture program started with --boot in `home`, its mods loaded at the game's start.
inline test_support::ChildProcess start_booting(const std::filesystem::path& home) {
    return test_support::ChildProcess::exec(TAVRICILED_FIXTURE_PROGRAM, {"--boot"},
                                            {"HOME=" + home.string(), "XDG_CONFIG_HOME", "SDL_AUDIODRIVER=dummy"});
}

} // namespace fixture
