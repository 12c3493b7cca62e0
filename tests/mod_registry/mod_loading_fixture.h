#pragma once
// Loading mod code for tests: the registry of registry_fixture.h over game memory from the
// runtime's allocator and the fixture game's tables, with code mods written as loose folders (or
// ".offline.kzp" packages beside a built native library) from symbol files the test describes.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_game.h"
#include "mod_symbol_file.h"
#include "registry_fixture.h"
#include "tavric/mods/mod_errors.h"
#include "tavric/mods/mod_hooks.h"
#include "tavric/overlays.h"
#include "tavric/pi.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"

namespace registry_test {

namespace t = n64tavric_test;

inline constexpr uint32_t mod_base = 0x81000000u;

// MIPS words as they stand in a code file or a ROM: big-endian.
inline std::vector<uint8_t> be_words(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(w >> shift));
        }
    }
    return bytes;
}

// jr ra ; addiu v0, zero, value
inline std::vector<uint32_t> return_constant(uint16_t value) { return {0x03E00008u, 0x24020000u | value}; }

// A code mod's two files.
struct CodeMod {
    t::ModSymbolFile symbols;
    std::vector<uint8_t> binary;

    // A section of `bytes` (linked at `address`), its functions given as {offset, size}.
    uint32_t add_section(uint32_t address, const std::vector<uint8_t>& bytes, uint32_t bss = 0,
                         std::vector<t::SymFunction> functions = {}, uint32_t flags = 0) {
        t::SymSection section;
        section.flags = flags;
        section.image_offset = static_cast<uint32_t>(binary.size());
        section.address = address;
        section.size = static_cast<uint32_t>(bytes.size());
        section.bss_size = bss;
        section.functions = std::move(functions);
        binary.insert(binary.end(), bytes.begin(), bytes.end());
        while (binary.size() % 16 != 0) {
            binary.push_back(0);
        }
        symbols.sections.push_back(std::move(section));
        return static_cast<uint32_t>(symbols.sections.size() - 1);
    }
    void export_function(uint32_t function_index, const std::string& name) {
        symbols.exports.push_back({function_index, symbols.add_string(name)});
    }
    uint32_t add_dependency(const std::string& id) {
        symbols.dependencies.push_back(symbols.add_string(id));
        return static_cast<uint32_t>(symbols.dependencies.size() - 1);
    }
};

class ModLoadingTest : public RegistryTest {
protected:
    uint8_t* rdram = nullptr;
    mods::ModHookTables* previous_tables = nullptr;
    uint32_t used = 0;

    void SetUp() override {
        RegistryTest::SetUp();
        tavric::set_project_version(tavric::Version{0, 2, 6, {}});
        rdram = tavric::allocate_rdram();
        ASSERT_NE(rdram, nullptr);
        tavric::overlays::reset_for_tests();
        fixture::register_tables();
        tavric::overlays::init_overlays();
        tavric::overlays::load_overlays(fixture::boot_rom, fixture::boot_vram, fixture::boot_size);
        tavric::overlays::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
        tavric::set_rom({});
        mods::install_mod_hook_tables(&registry->hook_tables());
    }

    void TearDown() override {
        // The fixture game's functions get their own bytes back before the code they jump to goes.
        registry->unload_mods();
        mods::install_mod_hook_tables(nullptr);
        RegistryTest::TearDown();
        tavric::overlays::reset_for_tests();
        tavric::set_rom({});
        tavric::free_rdram(rdram);
    }

    // An empty mods folder and a new registry: a registry keeps a successful load for good.
    void fresh() {
        registry->unload_mods();
        mods::install_mod_hook_tables(nullptr);
        restart();
        std::filesystem::remove_all(mods_folder);
        std::filesystem::create_directories(mods_folder);
        mods::install_mod_hook_tables(&registry->hook_tables());
    }

    // A loose code mod.
    void code_folder(const std::string& id, const CodeMod& mod, const std::function<void(json&)>& edit = {}) {
        folder_mod(id, manifest(id, edit), {{"mod_syms.bin", mod.symbols.serialize()}, {"mod_binary.bin", mod.binary}});
    }

    // "<stem>.offline.kzp" with the mod's files, and the library beside it as "<stem>.offline.so".
    void offline_package(const std::string& id, const std::string& stem, const CodeMod& mod,
                         const std::filesystem::path& library) {
        package_mod(stem + ".offline.kzp", manifest(id),
                    {{"mod_syms.bin", mod.symbols.serialize()}, {"mod_binary.bin", mod.binary}});
        std::filesystem::copy_file(library, mods_folder / (stem + ".offline.so"));
    }

    // Scans, enables the ids and loads the game "mm" into game memory.
    std::vector<mods::ModLoadErrorDetails> load_enabled(const std::vector<std::string>& ids) {
        scan_and_apply();
        for (const std::string& id : ids) {
            registry->enable_mod(id, true, false);
        }
        return load_code();
    }

    std::vector<mods::ModLoadErrorDetails> load_code() {
        tavric::GameEntry game;
        game.game_id = "mm.game";
        game.mod_game_id = "mm";
        return registry->load_mods(game, "", rdram, mod_base, used);
    }

    static std::string failure_text(mods::CodeModLoadingError error, const std::string& text = "") {
        std::string param = mods::code_mod_load_error_to_string(error);
        return text.empty() ? param : param + ":" + text;
    }
};

// Prints a failure list for a test's message.
inline std::string describe(const std::vector<mods::ModLoadErrorDetails>& failures) {
    std::string text;
    for (const auto& f : failures) {
        text += f.mod_id + " " + std::to_string(static_cast<int>(f.error)) + " \"" + f.error_param + "\"\n";
    }
    return text;
}

} // namespace registry_test
