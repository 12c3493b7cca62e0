// modload --fixtures DIR: writes two code mods into DIR/mods and loads them over the fixture game
// into game memory, then prints what the loader did. Mod A is translated live: it hooks the entry
// and the returns of func_80001300, raises its event "ev" from the entry hook and exports "f".
// Mod B is an ".offline.kzp" package with its native library: it replaces func_80000480, imports
// A's "f" and handles A's event. The output lists the placed sections, each relocated word before
// and after, the hook slots, the redirected functions, what one call of each redirected function
// runs in order, and after the unload whether each function's first 16 bytes are its own again.
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "code_mod_files.h"
#include "fixture_game.h"
#include "platform/log.h"
#include "tavric/config_path.h"
#include "tavric/game.h"
#include "tavric/mods/mod_hooks.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/overlays.h"
#include "tavric/pi.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace mods = tavric::mods;
namespace rd = tavric::rdram;
using namespace code_mod_files;

constexpr uint32_t log_address = 0x80100000u;

// Appends `id` to the log (t0 to t3 only): lui t0 ; lw t1 ; addiu t1 ; sw t1 ; sll t2 ; addu t2 ;
// addiu t3, zero, id ; sw t3.
std::vector<uint32_t> log_id(uint16_t id) {
    return {0x3C088010u, 0x8D090000u, 0x25290001u,      0xAD090000u,
            0x00095080u, 0x01485021u, 0x240B0000u | id, 0xAD4B0000u};
}

CodeMod mod_a() {
    CodeMod mod;
    // 0: entry hook: logs 1, raises "ev". 1: return hook: logs 2. 2: f: logs 3.
    std::vector<uint32_t> words = {0x27BDFFE8u, 0xAFBF0014u};
    for (uint32_t w : log_id(1)) {
        words.push_back(w);
    }
    const uint32_t event_call = static_cast<uint32_t>(words.size() * 4);
    for (uint32_t w : {0x0C000000u, 0u, 0x8FBF0014u, 0x03E00008u, 0x27BD0018u}) {
        words.push_back(w);
    }
    const uint32_t entry_size = static_cast<uint32_t>(words.size() * 4);
    for (uint16_t id : {2, 3}) {
        for (uint32_t w : log_id(id)) {
            words.push_back(w);
        }
        words.push_back(0x03E00008u);
        words.push_back(0);
    }
    mod.add_section(0x80400000u, be_words(words), 0, {{0, entry_size}, {entry_size, 40}, {entry_size + 40, 40}});
    mod.symbols.sections[0].relocs.push_back({event_call, t::R_MIPS_26, 0, t::event_target});
    // A data section holding the address of the entry hook.
    mod.add_section(0x80500000u, be_words({0x80400000u, 0}));
    mod.symbols.sections[1].relocs.push_back({0, t::R_MIPS_32, 0, t::local_section_target(0)});
    mod.symbols.hooks.push_back({0, fixture::main_rom, 0x80001300u, 0});
    mod.symbols.hooks.push_back({1, fixture::main_rom, 0x80001300u, 1});
    mod.symbols.events.push_back(mod.symbols.add_string("ev"));
    mod.export_function(2, "f");
    return mod;
}

CodeMod mod_b() {
    CodeMod mod;
    mod.add_section(0x80400000u, be_words({0x03E00008u, 0, 0x03E00008u, 0}), 0, {{0, 8}, {8, 8}});
    mod.export_function(0, "b_replacement");
    mod.export_function(1, "b_on_event");
    const uint32_t a = mod.add_dependency("a");
    mod.symbols.imports.push_back({mod.symbols.add_string("f"), a});
    mod.symbols.dependency_events.push_back({mod.symbols.add_string("ev"), a});
    mod.symbols.callbacks.push_back({0, 1});
    mod.symbols.replacements.push_back({0, fixture::boot_rom, 0x80000480u, 0});
    return mod;
}

std::string manifest(const std::string& id, const std::string& extra) {
    return "{\"game_id\": \"mm\", \"id\": \"" + id + "\", \"display_name\": \"Mod " + id +
           "\", \"version\": \"1.0.0\", \"authors\": [\"Ann\"], \"minimum_tavric_version\": \"0.0.0\"" + extra + "}";
}

std::string function_name(uint64_t address) {
    size_t count = 0;
    const fixture::NamedFunction* functions = fixture::functions(count);
    for (size_t i = 0; i < count; ++i) {
        if (reinterpret_cast<uint64_t>(functions[i].func) == address) {
            return functions[i].name;
        }
    }
    return fmt::format("0x{:X}", address);
}

const char* const step_names[] = {"", "a: entry hook", "a: return hook", "a: f", "b: replacement", "b: event callback"};

std::string run_and_describe(uint8_t* rdram, GameFunction* function, uint64_t a0, uint64_t a1) {
    rd::write_u32(rdram, log_address, 0);
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r4 = a0;
    ctx.r5 = a1;
    ctx.r29 = 0xFFFFFFFF80F00000ull;
    function(rdram, &ctx);
    std::string steps;
    const uint32_t count = rd::read_u32(rdram, log_address);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t id = rd::read_u32(rdram, log_address + 4 + 4 * i);
        steps += (i ? ", " : "") + std::string(id < 6 ? step_names[id] : "?");
    }
    return fmt::format("{}; v0 = {}", steps, static_cast<int64_t>(ctx.r2));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) != "--fixtures") {
        platform::log_line(platform::LogStream::StandardError, platform::LogLevel::Error, "modload",
                           "usage: modload --fixtures DIR");
        return 2;
    }
    const fs::path dir = argv[2];
    const fs::path mods_folder = dir / "mods";
    fs::create_directories(mods_folder / "a");
    const CodeMod a = mod_a();
    const CodeMod b = mod_b();
    zip_fixtures::write_file(mods_folder / "a" / "mod.json", zip_fixtures::text(manifest("a", "")));
    zip_fixtures::write_file(mods_folder / "a" / "mod_syms.bin", a.symbols.serialize());
    zip_fixtures::write_file(mods_folder / "a" / "mod_binary.bin", a.binary);
    zip_fixtures::write_zip(mods_folder / "b.offline.kzp",
                            {{"mod.json", zip_fixtures::text(manifest("b", ", \"dependencies\": [\"a\"]"))},
                             {"mod_syms.bin", b.symbols.serialize()},
                             {"mod_binary.bin", b.binary}});
    fs::copy_file(MODLOAD_B_LIBRARY, mods_folder / "b.offline.so", fs::copy_options::overwrite_existing);

    // The fixture game and its synthetic ROM.
    uint8_t* rdram = tavric::allocate_rdram();
    if (rdram == nullptr) {
        return 1;
    }
    fixture::register_tables();
    tavric::overlays::init_overlays();
    tavric::overlays::load_overlays(fixture::boot_rom, fixture::boot_vram, fixture::boot_size);
    tavric::overlays::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
    tavric::set_rom(fixture::rom_image());

    tavric::set_config_path(dir);
    mods::ModRegistry registry(std::chrono::milliseconds(10));
    registry.set_mod_list_path(dir / "mods.json");
    registry.set_mod_config_directory(dir / "mod_config");
    registry.register_mod_game_id("mm");
    mods::install_mod_hook_tables(&registry.hook_tables());
    registry.scan_mod_folder(mods_folder);
    registry.apply_mod_list();
    registry.enable_mod("a", true, false);
    registry.enable_mod("b", true, false);

    // The code file's words before placement, to show each relocation.
    const uint8_t* data = a.binary.data() + a.symbols.sections[1].image_offset;
    const uint32_t data_word =
        (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
    uint8_t before[2][16];
    std::memcpy(before[0], reinterpret_cast<const void*>(&func_80001300), 16);
    std::memcpy(before[1], reinterpret_cast<const void*>(&func_80000480), 16);

    tavric::GameEntry game;
    game.game_id = "mm.game";
    game.mod_game_id = "mm";
    uint32_t used = 0;
    const auto failures = registry.load_mods(game, "", rdram, mod_base, used);
    for (const auto& failure : failures) {
        fmt::print("failure: {} {} {}\n", failure.mod_id, static_cast<int>(failure.error), failure.error_param);
    }
    if (!failures.empty()) {
        return 1;
    }
    fmt::print("used: 0x{:X}\n", used);
    for (const char* id : {"a", "b"}) {
        const std::vector<int32_t> addresses = registry.mod_section_load_addresses(id);
        for (size_t i = 0; i < addresses.size(); ++i) {
            fmt::print("mod {} section {}: placed at 0x{:08X}\n", id, i, static_cast<uint32_t>(addresses[i]));
        }
    }
    const uint32_t word_address = static_cast<uint32_t>(registry.mod_section_load_addresses("a").at(1));
    fmt::print("relocation: mod a section 1 word at 0x{:08X}: 0x{:08X} -> 0x{:08X}\n", word_address, data_word,
               rd::read_u32(rdram, word_address));
    fmt::print("hook slots: {}\n", registry.hook_slot_count());
    for (size_t slot = 0; slot < registry.hook_tables().hook_slots().size(); ++slot) {
        const mods::HookSlot& hooks = registry.hook_tables().hook_slots()[slot];
        fmt::print("hook slot {}: {} hook(s), {}\n", slot, hooks.entries.size(),
                   hooks.at_return ? "at return" : "at entry");
    }
    for (const auto& [address, patched] : registry.patched_functions()) {
        fmt::print("redirected: {} ({})\n", function_name(address),
                   patched.mod_id.empty() ? "hooks" : "replaced by mod " + patched.mod_id);
    }
    fmt::print("call func_80001300(3, 4): {}\n", run_and_describe(rdram, &func_80001300, 3, 4));
    fmt::print("call func_80000480(): {}\n", run_and_describe(rdram, &func_80000480, 0, 0));

    registry.unload_mods();
    fmt::print("func_80001300 restored: {}\n",
               std::memcmp(before[0], reinterpret_cast<const void*>(&func_80001300), 16) == 0 ? "yes" : "no");
    fmt::print("func_80000480 restored: {}\n",
               std::memcmp(before[1], reinterpret_cast<const void*>(&func_80000480), 16) == 0 ? "yes" : "no");
    mods::install_mod_hook_tables(nullptr);
    registry.shutdown();
    return 0;
}
