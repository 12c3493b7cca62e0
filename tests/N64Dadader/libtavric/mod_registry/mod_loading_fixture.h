#pragma once
// Loading mod code for tests: the registry of registry_fixture.h over game memory from the
// runtime's allocator and the fixture game's tables, with code mods written as loose folders (or
// ".offline.kzp" packages beside a built native library) from symbol files the test describes.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "code_mod_files.h"
#include "fixture_game.h"
#include "registry_fixture.h"
#include "tavric/mods/mod_errors.h"
#include "tavric/mods/mod_hooks.h"
#include "tavric/overlays.h"
#include "tavric/pi.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"

namespace registry_test {

using namespace code_mod_files;

class ModLoadingTest : public RegistryTest {
protected:
    uint8_t* rdram = nullptr;
    mods::ModHookTables* previous_tables = nullptr;
    uint32_t used = 0;
    std::optional<tavric::overlays::ScopedOverlayContext> overlays_;

    void SetUp() override {
        RegistryTest::SetUp();
        tavric::set_project_version(tavric::Version{0, 2, 6, {}});
        rdram = tavric::allocate_rdram();
        ASSERT_NE(rdram, nullptr);
        overlays_.emplace();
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
        overlays_.reset();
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
