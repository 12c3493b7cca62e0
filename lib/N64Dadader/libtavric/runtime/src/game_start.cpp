#include "tavric/game_start.h"

#include <atomic>
#include <filesystem>
#include <optional>

#include "moravex/threads.h"
#include "runtime_state.h"
#include "tavric/errors.h"
#include "tavric/game.h"
#include "tavric/host_call.h"
#include "tavric/mod_facade.h"
#include "tavric/mod_heap.h"
#include "tavric/overlays.h"
#include "tavric/pi.h"
#include "tavric/rdram.h"
#include "tavric/saves.h"

namespace tavric {

namespace {

GameStartState& game_start() { return runtime_context().game_start; }

const char* const stored_rom_error = "Error opening stored ROM! Please restart this program.";

// Back to the launcher after a failed boot. A start requested while the boot ran stays pending
// (the state stays at 1, the next attempt takes it). A quit request that came while the boot ran
// found the state at 1 and could not end the wait to come; it is honoured here.
void abandon_boot(uint64_t taken_start) {
    {
        std::lock_guard lock(game_start_mutex());
        GameSelection& s = game_start().selection;
        s.taken = false;
        if (s.start_count != taken_start) {
            return;
        }
        // Under the lock, so that a start_game cannot set 1 just before this store.
        game_start().start_state.store(game_start_idle);
    }
    if (game_start().exit_flag.load()) {
        int32_t expected = game_start_idle;
        game_start().start_state.compare_exchange_strong(expected, game_start_quit);
    }
    game_start().start_state.notify_all();
}

// The boot values the console's boot code leaves in low memory.
void write_boot_values(uint8_t* rdram) {
    rdram::write_u32(rdram, boot_tv_type_address, 1);
    // A 64-bit store on the console's little-endian host copy: the base word, then a zero word.
    rdram::write_u32(rdram, boot_rom_base_address, 0xB0000000u);
    rdram::write_u32(rdram, boot_rom_base_address + 4, 0);
    rdram::write_u32(rdram, boot_memory_size_address, 0x800000u);
}

// Loads the game's mods. Returns false, after reporting every failure in one text, when any mod
// did not load; `used` receives the bytes of game memory the mods' code occupies.
bool load_game_mods(const GameEntry& entry, const std::string& game_mode, uint8_t* rdram, uint32_t& used) {
    used = 0;
    if (entry.mod_game_id.empty()) {
        return true;
    }
    std::string text;
    {
        std::lock_guard lock(mod_mutex());
        mods::ModRegistryInterface* registry = installed_mod_registry();
        if (registry == nullptr) {
            return true;
        }
        const std::vector<mods::ModLoadErrorDetails> failures =
            registry->load_mods(entry, game_mode, rdram, mod_code_base, used);
        if (failures.empty()) {
            return true;
        }
        text = "Error loading mods:\n\n";
        for (const auto& failure : failures) {
            // Looked up on the registry itself: the facade would take mod_mutex a second time.
            const std::optional<mods::ModDetails> details = registry->get_details_for_mod(failure.mod_id);
            text += details ? details->display_name : failure.mod_id;
            text += ": ";
            text += registry->mod_load_error_to_string(failure.error);
            if (!failure.error_param.empty()) {
                text += " (" + failure.error_param + ")";
            }
            text += "\n";
        }
    }
    report_error(text);
    return false;
}

} // namespace

std::mutex& game_start_mutex() { return game_start().mutex; }

bool exit_requested() { return game_start().exit_flag.load(); }

void start_game(const std::string& game_id, const std::string& game_mode) {
    std::lock_guard lock(game_start_mutex());
    GameSelection& s = game_start().selection;
    s.game_mode = game_mode;
    s.game_id = game_id;
    ++s.start_count;
    game_start().start_state.store(game_start_requested);
    game_start().start_state.notify_all();
    std::lock_guard mods_lock(mod_mutex());
    if (mods::ModRegistryInterface* registry = installed_mod_registry()) {
        registry->set_latest_game_mode(game_mode);
    }
}

void request_quit() {
    game_start().exit_flag.store(true);
    int32_t expected = game_start_idle;
    game_start().start_state.compare_exchange_strong(expected, game_start_quit);
    game_start().start_state.notify_all();
    std::lock_guard lock(game_start_mutex());
    GameSelection& s = game_start().selection;
    if (!s.taken) {
        s.game_id.reset();
    }
}

bool is_game_started() { return game_start().start_state.load() != game_start_idle; }

int32_t get_game_start_state() { return game_start().start_state.load(); }

std::string get_current_game_id() {
    std::lock_guard lock(game_start_mutex());
    return game_start().selection.game_id.value();
}

bool run_game_start(uint8_t* rdram, CpuContext* ctx) {
    int32_t state = game_start().start_state.load();
    while (state == game_start_idle) {
        game_start().start_state.wait(game_start_idle);
        state = game_start().start_state.load();
    }
    if (state != game_start_requested) {
        return true;
    }

    std::string game_id;
    std::string game_mode;
    uint64_t taken_start = 0;
    {
        std::lock_guard lock(game_start_mutex());
        GameSelection& s = game_start().selection;
        // A quit that overtook the start: nothing to boot.
        if (game_start().exit_flag.load() || !s.game_id) {
            return true;
        }
        game_id = *s.game_id;
        game_mode = s.game_mode;
        taken_start = s.start_count;
        s.taken = true;
    }

    const std::optional<GameEntry> entry = find_game(game_id);
    if (!entry || !load_stored_rom(game_id)) {
        report_error(stored_rom_error);
        abandon_boot(taken_start);
        return false;
    }

    overlays::init_overlays();
    overlays::load_overlays(boot_rom_offset, static_cast<uint32_t>(entry->entrypoint_address), boot_code_size);
    if (!copy_rom_to_rdram(rdram, static_cast<uint32_t>(entry->entrypoint_address), boot_rom_cart_address,
                           boot_code_size)) {
        // A stored image too short for its boot code is as unusable as a missing one.
        report_error(stored_rom_error);
        abandon_boot(taken_start);
        return false;
    }
    overlays::write_patch_data(rdram, patch_code_address);
    tavric_set_fpr_mode(ctx, false);
    write_boot_values(rdram);
    if (entry->on_init != nullptr) {
        entry->on_init(rdram, ctx);
    }

    uint32_t mods_size = 0;
    if (!load_game_mods(*entry, game_mode, rdram, mods_size)) {
        abandon_boot(taken_start);
        return false;
    }
    init_mod_heap(rdram, mod_code_base + mods_size);

    try {
        init_saves(game_id, entry->save_type);
    } catch (const std::filesystem::filesystem_error& e) {
        fatal_error(std::string("Failed to set up the save memory: ") + e.what(), "init_saves");
    }

    if (entry->entrypoint == nullptr) {
        fatal_error("The game " + game_id + " has no entry function", "run_game_start");
    }
    try {
        entry->entrypoint(rdram, ctx);
    } catch (const moravex::thread_terminated&) {
    }
    return true;
}

void run_thread_function(uint8_t* rdram, uint32_t entry_address, uint32_t sp, uint32_t arg) {
    const std::string game_id = get_current_game_id();
    const GameEntry entry = find_game(game_id).value();
    CpuContext ctx;
    tavric_init_context(&ctx);
    host_call::set_arg(&ctx, 0, arg);
    host_call::set_stack_pointer(&ctx, sp);
    if (entry.on_thread_start != nullptr) {
        entry.on_thread_start(rdram, &ctx);
    }
    get_function(entry_address)(rdram, &ctx);
}

} // namespace tavric
