// A code mod's two files loaded and linked over the fixture game, as a game start loads the
// enabled mods: the symbol file read with the code file, its sections placed in game memory and
// relocated, its code translated live, its exports, imports, events, callbacks, replacements and
// hooks linked, then everything unloaded again. The input is the symbol file's length (a 32-bit
// little-endian word), the symbol file, then the code file; the mod is a loose folder with a fixed
// manifest, opened through the registry's real scan.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fixture_game.h"
#include "fuzz_support.h"
#include "tavric/config_path.h"
#include "tavric/game.h"
#include "tavric/mods/mod_hooks.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/overlays.h"
#include "tavric/pi.h"
#include "tavric/rdram_block.h"
#include "tavric/version.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view manifest = R"({"game_id": "mm", "id": "fz", "display_name": "Fuzz", "version": "1.0.0",
"authors": ["Fuzz"], "minimum_tavric_version": "0.0.0", "enabled_by_default": true})";

struct Setup {
    test_support::TempFolder folder{"mod-linking"};
    uint8_t* rdram = nullptr;
    const tavric::overlays::ScopedOverlayContext overlays;

    Setup() {
        tavric::set_config_path(folder.path());
        tavric::set_project_version(tavric::Version{0, 2, 6, {}});
        rdram = tavric::allocate_rdram();
        fixture::register_tables();
        tavric::overlays::init_overlays();
        tavric::overlays::load_overlays(fixture::boot_rom, fixture::boot_vram, fixture::boot_size);
        tavric::overlays::load_overlays(fixture::main_rom, fixture::main_vram, fixture::main_size);
        tavric::set_rom({});
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (setup.rdram == nullptr) {
        return 0;
    }
    fuzz::Input input(data, size);
    const std::span<const uint8_t> symbols = input.take(input.u32());
    const std::span<const uint8_t> binary = input.rest();
    const fs::path mods = setup.folder.path() / "mods";
    fs::remove_all(mods);
    fs::remove(setup.folder.path() / "mods.json");
    fs::create_directories(mods / "fz");
    fuzz::write_file(mods / "fz" / "mod.json", {reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size()});
    fuzz::write_file(mods / "fz" / "mod_syms.bin", symbols);
    fuzz::write_file(mods / "fz" / "mod_binary.bin", binary);

    tavric::mods::ModRegistry registry(std::chrono::milliseconds(10));
    registry.set_mod_list_path(setup.folder.path() / "mods.json");
    registry.set_mod_config_directory(setup.folder.path() / "mod_config");
    registry.register_mod_game_id("mm");
    tavric::mods::install_mod_hook_tables(&registry.hook_tables());
    registry.scan_mod_folder(mods);
    registry.apply_mod_list();
    registry.enable_mod("fz", true, false);
    tavric::GameEntry game;
    game.game_id = "mm.game";
    game.mod_game_id = "mm";
    uint32_t used = 0;
    registry.load_mods(game, "", setup.rdram, 0x81000000u, used);
    registry.unload_mods();
    tavric::mods::install_mod_hook_tables(nullptr);
    registry.shutdown();
    return 0;
}
