#pragma once
// Hooks on base code: game functions (and the patch code's functions that take the place of some)
// were compiled ahead of time without hook calls. A hooked one is translated again from its MIPS
// code with the live translator, this time with the calls, and the compiled function's first bytes
// become a jump to the new code. Replacing a game function by a mod's writes the same jump.
//
// Used on the thread that loads mods, under the mod mutex, before any game thread runs.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "n64tavric/code_context.h"
#include "tavric/contract.h"
#include "tavric/mod_registry_interface.h"

namespace tavric::mods {

// One unprocessed hook slot.
struct HookTarget {
    uint32_t section_rom = 0;
    uint32_t function_vram = 0;
    bool at_return = false;
    uint64_t slot = 0;
    // The mod whose hook made the slot: a target that cannot be hooked is reported as its failure.
    std::string mod_id;
};

// What one collection pass gathers for the translator.
struct BaseHookInput {
    struct Section {
        uint32_t section_rom = 0;
        uint32_t section_ram = 0;
        uint16_t section_index = 0;
        uint64_t first_function = 0;
        uint64_t first_relocation = 0;
        bool relocatable = false;
    };
    struct Function {
        uint32_t offset = 0;
        uint32_t size = 0;
    };
    struct Relocation {
        uint32_t offset = 0;
        uint32_t target_section = 0;
        uint32_t target_offset = 0;
        uint32_t type = 0;
    };
    struct Deferred {
        uint64_t patch_section = 0;
        uint64_t patch_function = 0;
        uint32_t section_rom = 0;
        uint32_t function_vram = 0;
        bool at_return = false;
        uint64_t slot = 0;
        std::string mod_id;
    };
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<Relocation> relocations;
    std::vector<GameFunction*> compiled_code;
    // Per function: the mod of the first target that collected it.
    std::vector<std::string> function_mod_ids;
    std::unordered_map<uint64_t, uint64_t> entry_hooks;
    std::unordered_map<uint64_t, uint64_t> return_hooks;
    std::vector<Deferred> deferred;
};

// Host address of a compiled game function -> {patch section, function index in it}: the game
// functions the program's own patch code replaces.
using PatchedGameFunctions = std::unordered_map<GameFunction*, std::pair<uint16_t, size_t>>;

// The 12 bytes of the jump written at a redirected function's entry, inside its 16-byte window:
// load the 64-bit address into RAX, jump to RAX.
std::array<uint8_t, 12> jump_stub(uint64_t target);

// The failure text of a hook or replacement target: "section: 0x<rom>" and " func: 0x<vram, 8 digits>".
std::string function_target_text(uint32_t section_rom, uint32_t function_vram);

// Collection against the game's sections (with the set of patched game functions; hooks on those
// are deferred) and against the patch sections. False at the first target that cannot be hooked;
// `failure` then names the target's mod and holds FailedToLoadCode with the CodeModLoadingError text,
// ":" and the target text.
bool collect_game_hook_targets(const std::vector<HookTarget>& targets, const PatchedGameFunctions& patched,
                               BaseHookInput& input, ModLoadErrorDetails& failure);
bool collect_patch_hook_targets(const std::vector<HookTarget>& targets, BaseHookInput& input,
                                ModLoadErrorDetails& failure);

// The translator's context of the collected functions, their words taken from `code` at each
// function's ROM address. False when a function's words lie outside `code`; `outside` (if given)
// then receives that function's index.
bool build_base_hook_context(const BaseHookInput& input, std::span<const uint8_t> code, N64Tavric::CodeContext& context,
                             uint64_t* outside = nullptr);

// The failure of a base-hook translation at collected function `function_index`: the first mod
// hooking it, FailedToLoadCode, and "Code mod loading internal error:", the cause, " (", the
// function's target text, ")".
ModLoadErrorDetails base_hook_failure(const BaseHookInput& input, uint64_t function_index, const std::string& cause);

} // namespace tavric::mods
