// Loading a game's mods: selection of the enabled mods of the game, their minimum program version,
// the ROM patch, dependencies, the placement of every code mod's sections in game memory, then
// their host code (mod_code_loading.cpp), linking (mod_linking.cpp) and the hooks on base code
// (base_hooks.cpp). Every stage runs for all mods before its failures are looked at; any failure
// undoes the whole load.
#include <algorithm>
#include <optional>

#include "n64tavric/mod_code.h"
#include "platform/log.h"
#include "platform/native_library.h"
#include "tavric/mods/code_fingerprint.h"
#include "tavric/mods/mod_errors.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/mods/rom_patch.h"
#include "tavric/overlays.h"
#include "tavric/pi.h"
#include "tavric/rdram.h"

namespace tavric::mods {

namespace {

std::string version_numbers(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// Joins the error's name and its detail with a colon, or gives the name alone when there is no
// detail.
std::string code_failure_text(CodeModLoadingError error, const std::string& text) {
    std::string param = code_mod_load_error_to_string(error);
    if (!text.empty()) {
        param += ":" + text;
    }
    return param;
}

// The relocation type for a whole 32-bit address word, the one kind that load_mod_symbols adjusts
// in game memory.
constexpr uint8_t reloc_mips_32 = 2;

// One of a code mod's two files: found and read whole, or found past its limit and left unread.
struct CodeFileRead {
    std::vector<uint8_t> bytes;
    // Stays false both for a missing file and for one past the limit; too_large tells the two
    // apart.
    bool found = false;
    bool too_large = false;
};

// The size is asked for only after a read that found nothing. A missing file has no size and stays
// merely not found, while a size above the limit sets too_large. A file of exactly the limit is
// not too large.
CodeFileRead read_code_file(ModFileHandle& handle, const std::string& name, uint64_t limit) {
    CodeFileRead read;
    read.bytes = handle.read_file(name, read.found, limit);
    if (!read.found) {
        const std::optional<uint64_t> size = handle.file_size(name);
        read.too_large = size && *size > limit;
    }
    return read;
}

} // namespace

// Queues a mod's code for the load in progress. The mod's id must already be in loaded_mod_ids_,
// otherwise nothing is queued, and load_mods reads the queue right after select_mods, so a later
// call has no effect on that load's stages.
void ModRegistry::on_code_content_enabled(size_t mod_index) {
    if (mod_index >= opened_mods_.size()) {
        return;
    }
    auto loaded = loaded_mod_ids_.find(opened_mods_[mod_index].manifest.mod_id);
    if (loaded != loaded_mod_ids_.end()) {
        code_mods_to_load_.push_back(loaded->second);
    }
}

// Returns a copy. An unknown id gives an empty list, as does a mod whose sections have not been
// placed.
std::vector<int32_t> ModRegistry::mod_section_load_addresses(const std::string& mod_id) const {
    const OpenedMod* mod = find_mod(mod_id);
    return mod != nullptr ? mod->section_load_addresses : std::vector<int32_t>{};
}

size_t ModRegistry::native_library_count(const std::string& mod_id) const {
    const OpenedMod* mod = find_mod(mod_id);
    return mod != nullptr ? mod->native_libraries.size() : 0;
}

// Linking registers callbacks and hooks in the order the mods were queued, so this runs once all
// of them are in the tables. A mod whose index lies past the known positions is given -1.
void ModRegistry::sort_by_load_order() {
    const LoadOrderPosition position = [this](size_t mod_index) {
        return mod_index < mod_order_positions_.size() ? mod_order_positions_[mod_index] : int64_t{-1};
    };
    hook_tables_.sort_event_callbacks(position);
    hook_tables_.sort_hooks(position);
}

// Addresses left by an earlier load are dropped first, because a mod without code never reaches
// load_mod_symbols, which would otherwise clear them. A mod that fails the version test is not
// told that it is enabled.
ModLoadingError ModRegistry::check_minimum_program_version(size_t mod_index, std::string& error_param) {
    OpenedMod& mod = opened_mods_[mod_index];
    mod.section_load_addresses.clear();
    if (is_older(get_project_version(), mod.manifest.minimum_tavric_version)) {
        error_param = mod.manifest.minimum_tavric_version.to_string();
        return ModLoadingError::MinimumVersionNotMet;
    }
    call_on_enabled(mod_index);
    return ModLoadingError::Good;
}

// Gathers every unmet required dependency instead of stopping at the first, so the player sees
// them together. It reads loaded_mod_ids_, which must therefore already hold all selected mods.
void ModRegistry::check_dependencies(size_t mod_index, std::vector<std::pair<ModLoadingError, std::string>>& out) {
    out.clear();
    OpenedMod& mod = opened_mods_[mod_index];
    if (!mod.manifest.dependencies.empty()) {
        // One declared dependency, even an optional one, is enough to stop the mod from being
        // switched while the game runs.
        mod.runtime_toggleable = false;
    }
    for (const ModDependency& dependency : mod.manifest.dependencies) {
        if (dependency.optional) {
            continue;
        }
        auto loaded = loaded_mod_ids_.find(dependency.mod_id);
        if (loaded == loaded_mod_ids_.end()) {
            out.emplace_back(ModLoadingError::MissingDependency, dependency.mod_id);
            continue;
        }
        OpenedMod& dependency_mod = opened_mods_[loaded->second];
        if (is_older(dependency_mod.manifest.version, dependency.version)) {
            // The text comes out like: requires mod "abc" 1.2.0, got 1.1.5.
            out.emplace_back(ModLoadingError::WrongDependencyVersion,
                             "requires mod \"" + dependency.mod_id + "\" " + version_numbers(dependency.version) +
                                 ", got " + version_numbers(dependency_mod.manifest.version));
        }
        // The restriction applies to both ends: a loaded mod that another one requires cannot be
        // switched at run time either, whichever of the two is checked first.
        dependency_mod.runtime_toggleable = false;
    }
}

// Reads and checks a mod's code files, places its sections in game memory from load_address on,
// and reserves its event numbers and hook slots. Every failure returns before game memory,
// event_count_ or the hook slots change, so a refused mod leaves nothing behind there. On success,
// used is the distance from load_address to the end of the placement, which is where the next mod
// begins.
CodeModLoadingError ModRegistry::load_mod_symbols(uint8_t* rdram, const N64Tavric::SectionIndexByRom& sections_by_rom,
                                                  OpenedMod& mod, uint32_t load_address, bool has_rom, uint32_t& used,
                                                  std::string& error) {
    used = 0;
    error.clear();
    // A retry starts from empty maps: a name of an earlier load must not survive into this one.
    mod.exports_by_name.clear();
    mod.events_by_name.clear();
    mod.section_load_addresses.clear();
    mod.prebuilt_code = nullptr;
    // Each file is read within its limit: a package member past it is refused unpacked, as a few
    // bytes of a package may stand for gigabytes.
    CodeFileRead symbols;
    CodeFileRead binary;
    if (mod.manifest.file_handle) {
        symbols = read_code_file(*mod.manifest.file_handle, "mod_syms.bin", N64Tavric::max_mod_symbol_file_bytes);
        binary = read_code_file(*mod.manifest.file_handle, "mod_binary.bin", 4 * N64Tavric::max_mod_code_words);
    }
    // This must come before the two tests below, because a file past its limit also has found
    // unset and would be reported as missing.
    if (symbols.too_large || binary.too_large) {
        error = symbols.too_large ? N64Tavric::symbol_file_size_refusal() : N64Tavric::code_file_size_refusal();
        return CodeModLoadingError::FailedToParseSyms;
    }
    if (symbols.found && !binary.found) {
        return CodeModLoadingError::HasSymsButNoBinary;
    }
    if (binary.found && !symbols.found) {
        return CodeModLoadingError::HasBinaryButNoSyms;
    }
    // The hash covers both files, so a change to either one misses the table and leaves
    // prebuilt_code null. On a match the mod points into the table, whose entry must outlive that
    // use.
    const auto prebuilt = prebuilt_code_table_.find(hash_mod_code_files(binary.bytes, symbols.bytes));
    mod.prebuilt_code = prebuilt != prebuilt_code_table_.end() ? &prebuilt->second : nullptr;
    if (!mod.code_context) {
        mod.code_context = std::make_unique<N64Tavric::CodeContext>();
    }
    N64Tavric::CodeContext& context = *mod.code_context;
    // The reader checks the files, their sections' places in game memory and their relocations
    // as the tools do; its line saying why (none for a file that is not a symbol file at all) goes
    // to the player with the failure, which names the mod. Nothing is written before all of it
    // passed: the symbol file is outside input and must not reach beyond its code file or game
    // memory.
    N64Tavric::ModCodePlacement placement;
    if (N64Tavric::read_mod_code(symbols.bytes, binary.bytes, sections_by_rom, load_address, context, placement,
                                 &error) != N64Tavric::ModSymbolsResult::ok) {
        return CodeModLoadingError::FailedToParseSyms;
    }
    // Hooking needs the game's image, which hook_base_functions passes on to regenerate the hooked
    // functions, so a mod with hooks is refused here when there is none.
    if (!has_rom && !context.hooks.empty()) {
        return CodeModLoadingError::HooksUnavailable;
    }
    // An index past the function list is skipped, and emplace keeps the first of two exports with
    // the same name.
    for (uint64_t function_index : context.exports) {
        if (function_index < context.functions.size()) {
            mod.exports_by_name.emplace(context.functions[function_index].name, function_index);
        }
    }
    for (size_t i = 0; i < context.events.size(); ++i) {
        // The stored number is the event's place within this mod; find_mod_event adds the mod's
        // first index to it later.
        mod.events_by_name.emplace(context.events[i], i);
    }
    // Code may name only dependencies that the manifest declares, apart from "*" and ".". link_mod
    // relies on this when it looks up an absent dependency in the manifest.
    for (const std::string& dependency : context.dependencies) {
        if (dependency != "*" && dependency != "." && !mod.manifest.dependencies_by_id.contains(dependency)) {
            return CodeModLoadingError::MissingDependencyInManifest;
        }
    }
    std::vector<int32_t>& addresses = placement.section_addresses;
    const uint64_t next = placement.end;
    // A mod without sections needs no game memory and may go on with a null pointer.
    if (rdram == nullptr && !context.sections.empty()) {
        return CodeModLoadingError::InternalError;
    }

    for (size_t i = 0; i < context.sections.size(); ++i) {
        const N64Tavric::CodeSection& section = context.sections[i];
        // A section with a fixed address is not placed by the registry: no bytes are copied for it
        // and no bss is cleared.
        if (section.fixed_address) {
            continue;
        }
        const auto placed = static_cast<uint32_t>(addresses[i]);
        rdram::copy_to_rdram(rdram, placed, binary.bytes.data() + section.image_offset, section.size);
        // The bss follows directly after the section's bytes and is not in the code file, so it is
        // zeroed by hand. A section of 0x200 bytes placed at 0x80800000 with 0x40 bytes of bss
        // gets zeros from 0x80800200 to 0x8080023F.
        for (uint32_t b = 0; b < section.bss_size; ++b) {
            rdram::write_u8(rdram, placed + section.size + b, 0);
        }
    }
    // The adjustment reads each word back from game memory and adds to it, so the sections must
    // have been copied first, and it must run once per copy.
    for (size_t i = 0; i < context.sections.size(); ++i) {
        const N64Tavric::CodeSection& section = context.sections[i];
        for (const N64Tavric::CodeReloc& reloc : section.relocs) {
            // Other relocation types and references to targets outside the mod are left untouched
            // in game memory.
            if (reloc.type != reloc_mips_32 || reloc.external_target) {
                continue;
            }
            // The reader made sure the word lies in its section and the target is a section.
            const N64Tavric::CodeSection& target = context.sections[reloc.target_section];
            const uint32_t word_address = reloc.address - section.address + static_cast<uint32_t>(addresses[i]);
            // The shift is computed modulo 2^32, so a move downwards works too. For a target
            // section linked at 0x81000000 and placed at 0x80800000 the delta is 0xFF800000, and a
            // word holding 0x81000020 becomes 0x80800020.
            const uint32_t delta = static_cast<uint32_t>(addresses[reloc.target_section]) - target.address;
            rdram::write_u32(rdram, word_address, rdram::read_u32(rdram, word_address) + delta);
        }
    }
    // The local reference is emptied by this move, so it comes after the last use of the
    // addresses.
    mod.section_load_addresses = std::move(addresses);
    used = static_cast<uint32_t>(next - load_address);
    // Nothing below can refuse the mod, so the shared counters grow only for a mod that was
    // placed. The next mod's events are numbered from the new count.
    event_count_ += static_cast<uint32_t>(context.events.size());
    for (const N64Tavric::CodeHook& hook : context.hooks) {
        const auto key = std::make_tuple(hook.game_section_vrom, hook.game_function_address, hook.at_return());
        // A new key takes the current size as its slot, so with slots 0 and 1 in use it gets 2,
        // and a key already present keeps its slot. The id list grows in the same step, which
        // keeps it indexed by slot and makes the first mod to ask the one named for it.
        if (hook_slots_.emplace(key, hook_slots_.size()).second) {
            hook_slot_mod_ids_.push_back(mod.manifest.mod_id);
        }
    }
    context.image.insert(context.image.end(), binary.bytes.begin(), binary.bytes.end());
    return CodeModLoadingError::Good;
}

// Brings the registry back to the state before a load, from any stage of one. load_mods calls it
// before each new load and after a failed one, so it has to cope with empty and half-filled
// tables. The game functions get their bytes back first, before the trampolines used by the
// replacing mod code are freed.
void ModRegistry::unload_mods() {
    for (const auto& [address, patched] : patched_functions_) {
        std::string error;
        if (!platform::CodeWindow::write(reinterpret_cast<void*>(address), patched.original.data(),
                                         patched.original.size(), error)) {
            // A failed restore is only logged, so that the remaining functions still get their
            // bytes back.
            platform::log_error("mods", "Failed to restore the function at 0x{:X}: {}", address, error);
        }
    }
    patched_functions_.clear();
    crash_code_owners_.clear();
    loaded_mod_ids_.clear();
    hook_slots_.clear();
    hook_slot_mod_ids_.clear();
    hook_slot_flags_.clear();
    for (N64Tavric::Trampoline& trampoline : trampolines_) {
        N64Tavric::free_trampoline(trampoline);
    }
    trampolines_.clear();
    hook_tables_.clear_event_callbacks();
    hook_tables_.clear_hooks();
    // The base program's events come first in the table, so the numbering of mod events starts
    // again right after them.
    event_count_ = static_cast<uint32_t>(overlays::num_base_events());
    loaded_game_index_ = -1;
    code_mods_to_load_.clear();
    loaded_code_size_ = 0;
    // The content kinds keep what the load told them: the mods stay the player's choice, and a
    // texture pack stays on after a start that failed.
}

// Picks the mods of this game that the player or the program enabled. A mod with its own game mode
// is taken only when that mode is being started.
std::vector<ModLoadErrorDetails> ModRegistry::select_mods(int64_t game_index, const std::string& game_mode,
                                                          std::vector<size_t>& selected) {
    std::vector<ModLoadErrorDetails> failures;
    for (size_t i = 0; i < opened_mods_.size(); ++i) {
        const ModManifest& manifest = opened_mods_[i].manifest;
        if (!is_mod_of_game(i, game_index)) {
            continue;
        }
        if (!enabled_mods_.contains(manifest.mod_id) && !auto_enabled_mods_.contains(manifest.mod_id)) {
            continue;
        }
        if (manifest.custom_gamemode && manifest.mod_id != game_mode) {
            continue;
        }
        selected.push_back(i);
        // The id is entered before the version check, because that check calls call_on_enabled,
        // and on_code_content_enabled ignores a mod whose id is not here yet.
        loaded_mod_ids_.emplace(manifest.mod_id, i);
        platform::log_info("mods", "Loading mod {}", manifest.mod_id);
        std::string param;
        if (check_minimum_program_version(i, param) != ModLoadingError::Good) {
            failures.push_back({manifest.mod_id, ModLoadingError::MinimumVersionNotMet, param});
        }
    }
    return failures;
}

std::vector<ModLoadErrorDetails> ModRegistry::apply_rom_patch(const std::vector<size_t>& selected,
                                                              std::span<const uint8_t>& rom,
                                                              std::vector<uint8_t>& rom_copy) {
    // At most one mod may carry one.
    std::vector<ModLoadErrorDetails> failures;
    std::optional<size_t> patch_mod;
    for (size_t i : selected) {
        const std::vector<size_t>& kinds = opened_mods_[i].mod_content_types;
        if (std::find(kinds.begin(), kinds.end(), patch_content_type_) == kinds.end()) {
            continue;
        }
        if (!patch_mod) {
            patch_mod = i;
        } else {
            // Each further patch is reported against the first one found, so three mods with a
            // patch give two failures that both name the first.
            failures.push_back({opened_mods_[i].manifest.mod_id, ModLoadingError::RomPatchConflict,
                                "conflicts with " + opened_mods_[*patch_mod].manifest.display_name});
        }
    }
    // Nothing is applied while there is a conflict, and having no patch at all counts as success.
    if (!failures.empty() || !patch_mod) {
        return failures;
    }
    OpenedMod& mod = opened_mods_[*patch_mod];
    bool exists = false;
    std::vector<uint8_t> patch;
    if (mod.manifest.file_handle) {
        patch = mod.manifest.file_handle->read_file("patch.bps", exists);
    }
    if (!exists) {
        return {{mod.manifest.mod_id, ModLoadingError::FailedToLoadPatch, "Internal error"}};
    }
    std::vector<uint8_t> patched;
    // The patch is applied to the stored ROM and not to the rom span, which may hold a
    // decompressed image by now.
    if (apply_bps_patch(get_rom(), patch, patched) != 0) {
        return {{mod.manifest.mod_id, ModLoadingError::FailedToLoadPatch, ""}};
    }
    // The load goes on reading the image as it was before the patch.
    if (rom_copy.empty()) {
        // The span may still point into the stored ROM, which set_rom is about to replace, so its
        // bytes move to the caller's buffer first. If that buffer is already filled, the span
        // points there and needs no copy.
        rom_copy.assign(rom.begin(), rom.end());
        rom = rom_copy;
    }
    set_rom(std::move(patched));
    return {};
}

std::vector<ModLoadErrorDetails> ModRegistry::check_all_dependencies(const std::vector<size_t>& selected) {
    std::vector<ModLoadErrorDetails> failures;
    std::vector<std::pair<ModLoadingError, std::string>> unmet;
    for (size_t i : selected) {
        check_dependencies(i, unmet);
        for (auto& [error, text] : unmet) {
            failures.push_back({opened_mods_[i].manifest.mod_id, error, std::move(text)});
        }
    }
    return failures;
}

// Lays the code mods one after another from base_address. A mod that fails takes up no memory and
// no event numbers, so the next one is tried at the same address and every mod still gets its own
// verdict. first_event_index is indexed by opened mod, not by position in code_mods.
std::vector<ModLoadErrorDetails> ModRegistry::place_code_mods(uint8_t* rdram, uint32_t base_address, bool has_rom,
                                                              const std::vector<size_t>& code_mods,
                                                              std::vector<uint32_t>& first_event_index,
                                                              uint32_t& total_used) {
    std::vector<ModLoadErrorDetails> failures;
    N64Tavric::SectionIndexByRom sections_by_rom(overlays::get_section_index_by_rom().begin(),
                                                 overlays::get_section_index_by_rom().end());
    first_event_index.assign(opened_mods_.size(), 0);
    // Kept in 64 bits so that a sum past the 32-bit address range is noticed below instead of
    // wrapping to a low address.
    uint64_t next_address = base_address;
    total_used = 0;
    for (size_t i : code_mods) {
        const uint32_t events_before = event_count_;
        uint32_t mod_used = 0;
        std::string text;
        const CodeModLoadingError result =
            next_address > UINT32_MAX ? CodeModLoadingError::FailedToParseSyms
                                      : load_mod_symbols(rdram, sections_by_rom, opened_mods_[i],
                                                         static_cast<uint32_t>(next_address), has_rom, mod_used, text);
        if (result != CodeModLoadingError::Good) {
            event_count_ = events_before;
            failures.push_back(
                {opened_mods_[i].manifest.mod_id, ModLoadingError::FailedToLoadCode, code_failure_text(result, text)});
            continue;
        }
        total_used += mod_used;
        next_address += mod_used;
        // With 40 base events and a first mod that adds 3, the first mod gets 40 and the second
        // 43.
        first_event_index[i] = events_before;
    }
    return failures;
}

std::vector<ModLoadErrorDetails> ModRegistry::load_and_link_code(const std::vector<size_t>& code_mods,
                                                                 const std::vector<uint32_t>& first_event_index,
                                                                 const PatchedGameFunctions& patched_game_functions) {
    // The tables are sized only now that every mod has been placed and the counts are final.
    // link_mod checks event indices against this size.
    hook_tables_.resize_event_callbacks(event_count_);
    hook_tables_.resize_hook_slots(hook_slots_.size());
    hook_slot_flags_.assign(hook_slots_.size(), false);

    // Host code.
    std::vector<ModLoadErrorDetails> failures;
    for (size_t i : code_mods) {
        std::string text;
        const CodeModLoadingError result = load_mod_code(opened_mods_[i], first_event_index[i], text);
        if (result != CodeModLoadingError::Good) {
            failures.push_back(
                {opened_mods_[i].manifest.mod_id, ModLoadingError::FailedToLoadCode, code_failure_text(result, text)});
        }
    }
    // Linking dereferences each mod's code handle and may look into those of its dependencies,
    // including mods later in the list, so no mod is linked unless host code loaded for all of
    // them.
    if (!failures.empty()) {
        return failures;
    }

    // Linking.
    for (size_t i : code_mods) {
        std::string text;
        const CodeModLoadingError result = link_mod(opened_mods_[i], i, patched_game_functions, text);
        if (result != CodeModLoadingError::Good) {
            failures.push_back(
                {opened_mods_[i].manifest.mod_id, ModLoadingError::FailedToLoadCode, code_failure_text(result, text)});
        }
    }
    return failures;
}

std::vector<ModLoadErrorDetails> ModRegistry::hook_base_functions(const PatchedGameFunctions& patched_game_functions,
                                                                  std::span<const uint8_t> rom) {
    std::vector<HookTarget> targets;
    for (const auto& [key, slot] : hook_slots_) {
        const auto& [section_rom, function_vram, at_return] = key;
        // Marks in the table whether the slot runs at the function's return or at its entry; this
        // is done for every slot, including those that need no regeneration.
        hook_tables_.set_hook_slot_flag(slot, at_return ? 1 : 0);
        if (!hook_slot_flags_[slot]) {
            // Slots whose flag is still false become targets, each with the id of the first mod
            // that asked for it.
            targets.push_back({section_rom, function_vram, at_return, slot, hook_slot_mod_ids_[slot]});
        }
    }
    if (targets.empty()) {
        return {};
    }
    // Sorting by section and then by address puts the entry and return hooks of one function side
    // by side; their order between themselves is not fixed.
    std::sort(targets.begin(), targets.end(), [](const HookTarget& a, const HookTarget& b) {
        return a.section_rom != b.section_rom ? a.section_rom < b.section_rom : a.function_vram < b.function_vram;
    });
    return regenerate_hooked_functions(targets, patched_game_functions, rom);
}

// Runs the stages in turn, each one only if those before it had no failures. An empty result means
// success. On failure used stays 0 and unload_mods has already run.
std::vector<ModLoadErrorDetails> ModRegistry::load_mods(const GameEntry& game, const std::string& game_mode,
                                                        uint8_t* rdram, uint32_t base_address, uint32_t& used) {
    used = 0;
    const int64_t game_index = game_index_of(game.mod_game_id);
    if (game_index < 0) {
        return {{game.mod_game_id, ModLoadingError::InvalidGame, ""}};
    }
    // The caller starts the mod heap after what the loaded mods use.
    if (!patched_functions_.empty()) {
        platform::log_info("mods", "Mods already loaded!");
        used = loaded_code_size_;
        return {};
    }
    // A start after a successful one begins afresh; nothing it loaded stays loaded.
    unload_mods();

    std::span<const uint8_t> rom = get_rom();
    std::vector<uint8_t> rom_copy;
    if (game.has_compressed_code) {
        // Without a decompressor the image becomes empty, which place_code_mods receives as having
        // no ROM, and mods with hooks are then refused.
        rom_copy = game.decompress_rom ? game.decompress_rom(rom) : std::vector<uint8_t>{};
        rom = rom_copy;
    }
    // Taken before any mod is linked, this set lets link_mod tell the base program's own patches
    // from replacements made by mods.
    const PatchedGameFunctions patched_game_functions = overlays::get_patched_base_functions();

    // Each stage runs for every mod; its failures, if any, undo the whole load.
    std::vector<size_t> selected;
    std::vector<ModLoadErrorDetails> failures = select_mods(game_index, game_mode, selected);
    if (failures.empty()) {
        failures = apply_rom_patch(selected, rom, rom_copy);
    }
    if (failures.empty()) {
        failures = check_all_dependencies(selected);
    }
    std::vector<uint32_t> first_event_index;
    uint32_t total_used = 0;
    // The queue is filled while select_mods enables the mods, so it is copied only after that
    // stage; the later stages all walk this same copy.
    const std::vector<size_t> code_mods = code_mods_to_load_;
    if (failures.empty()) {
        failures = place_code_mods(rdram, base_address, !rom.empty(), code_mods, first_event_index, total_used);
    }
    if (failures.empty()) {
        failures = load_and_link_code(code_mods, first_event_index, patched_game_functions);
    }
    if (failures.empty()) {
        failures = hook_base_functions(patched_game_functions, rom);
    }
    if (!failures.empty()) {
        unload_mods();
        return failures;
    }
    // Sorting waits until linking and hooking have succeeded, when no more callbacks or hooks will
    // be added by this load.
    sort_by_load_order();
    loaded_game_index_ = game_index;
    loaded_code_size_ = total_used;
    used = total_used;
    return {};
}

} // namespace tavric::mods
