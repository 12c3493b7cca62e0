// Hooks on base code: collecting the hooked game and patch-code functions, translating them again
// with their hook calls, redirecting the compiled functions to the new code, and naming that code
// for crash reports.
#include "tavric/mods/base_hooks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "tavric/mods/mod_errors.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/overlays.h"

namespace tavric::mods {

namespace {

// The crash-report owner of the functions translated again: no mod id holds a '/', as ids are
// plain file names.
constexpr const char* hooked_code_owner = "/hooked game functions";

// The host code of every function the handle translated from `input`, named by the console address
// of the game (or patch-code) function it stands in for, as translated game functions are named.
void add_hooked_function_ranges(const BaseHookInput& input, const LiveDovoviilerCodeHandle& handle,
                                std::vector<platform::CrashCodeOwners::Range>& ranges) {
    // The code list runs parallel to `input.functions`, so entry j is the host code of function j.
    // A section owns the functions from its `first_function` up to the next section's, and the
    // last one runs to the end of the list. A section whose hooks were all deferred has an empty
    // range and adds nothing.
    const std::vector<ModCodeHandle::HostCode> code = handle.function_code();
    for (size_t i = 0; i < input.sections.size(); ++i) {
        const BaseHookInput::Section& section = input.sections[i];
        const uint64_t end =
            i + 1 < input.sections.size() ? input.sections[i + 1].first_function : input.functions.size();
        for (uint64_t j = section.first_function; j < end && j < code.size(); ++j) {
            ranges.push_back(
                {code[j].start, code[j].size,
                 fmt::format("hooked game function func_{:08X}", section.section_ram + input.functions[j].offset)});
        }
    }
}

// Where one collection pass finds its sections: the game's, or the patch code's.
struct SectionSource {
    // Held by reference, so the map must outlive the collection pass.
    const std::unordered_map<uint32_t, uint16_t>& by_rom;
    uint32_t (*ram_address)(uint16_t);
    bool (*function_record)(uint16_t, uint32_t, FunctionRecord&);
    std::span<const RelocEntry> (*relocs)(uint16_t);
    // Only the game pass may mark a section relocatable; patch-code sections are recorded as not
    // relocatable even when they have relocations.
    bool game;
};

// Fills `input` in one forward walk, so the targets must arrive grouped by section, then by
// function, with function addresses rising within a section. A function met again after another
// one would be added twice, and a falling address would miss relocations the cursor has already
// passed. `patched` is null in the patch-code pass, where nothing is deferred. On failure `input`
// stays partly filled and must not be used.
bool collect(const std::vector<HookTarget>& targets, const SectionSource& source, const PatchedGameFunctions* patched,
             BaseHookInput& input, ModLoadErrorDetails& failure) {
    uint32_t current_section = 0xFFFFFFFFu;
    uint32_t current_function = 0xFFFFFFFFu;
    uint32_t section_ram = 0;
    uint16_t section_index = 0;
    std::span<const RelocEntry> relocs;
    size_t cursor = 0;
    bool deferred = false;
    std::pair<uint16_t, size_t> deferred_to{0, 0};
    // Blames the mod whose hook is being handled and returns false, so the loop can leave with
    // `return fail(...)`.
    auto fail = [&](CodeModLoadingError error, const HookTarget& target) {
        failure = {target.mod_id, ModLoadingError::FailedToLoadCode,
                   code_mod_load_error_to_string(error) + ":" +
                       function_target_text(target.section_rom, target.function_vram)};
        return false;
    };
    for (const HookTarget& target : targets) {
        if (target.section_rom != current_section) {
            auto found = source.by_rom.find(target.section_rom);
            if (found == source.by_rom.end()) {
                return fail(CodeModLoadingError::InvalidHook, target);
            }
            section_index = found->second;
            section_ram = source.ram_address(section_index);
            relocs = source.relocs(section_index);
            // Stored before the section's functions are added, so the current list sizes are its
            // first function and first relocation index. No end is stored: readers take the next
            // section's start, which is why sections must stay in the order they were pushed.
            input.sections.push_back({target.section_rom, section_ram, section_index, input.functions.size(),
                                      input.relocations.size(), source.game && !relocs.empty()});
            current_section = target.section_rom;
            // Two sections may hold a function at the same console address, so the function must
            // count as new after a section change. The cursor restarts too, as it indexes the
            // relocations of this section alone.
            current_function = 0xFFFFFFFFu;
            cursor = 0;
        }
        if (target.function_vram != current_function) {
            // Records and relocations are keyed by offset in the section: a function at 0x80001040
            // in a section at 0x80001000 has offset 0x40.
            const uint32_t offset = target.function_vram - section_ram;
            FunctionRecord record{};
            if (!source.function_record(section_index, offset, record)) {
                return fail(CodeModLoadingError::InvalidHook, target);
            }
            // The function exists but has no original instructions recorded to translate again,
            // hence a different error from an unknown function.
            if (record.rom_size == 0) {
                return fail(CodeModLoadingError::CannotBeHooked, target);
            }
            deferred = false;
            // The patch code may already replace this game function. Hooking the original would
            // then be useless, so its hooks are set aside for the replacement, which `patched`
            // gives as a patch section and a function index. The test runs once per function, and
            // its result holds for all the adjacent targets of that function.
            if (patched != nullptr) {
                if (auto replaced = patched->find(record.func); replaced != patched->end()) {
                    deferred = true;
                    deferred_to = replaced->second;
                }
            }
            if (!deferred) {
                input.functions.push_back({offset, record.rom_size});
                input.compiled_code.push_back(record.func);
                input.function_mod_ids.push_back(target.mod_id);
                // The cursor moves past relocations before the function and stays there, so the
                // section's list is walked once for all its functions; this relies on relocations
                // sorted by offset. With offset 0x40 and size 0x20, entries from 0x40 up to but
                // not including 0x60 are copied. The 64-bit sum keeps the end from wrapping.
                while (cursor < relocs.size() && relocs[cursor].offset < offset) {
                    ++cursor;
                }
                for (size_t r = cursor; r < relocs.size() && relocs[r].offset < uint64_t{offset} + record.rom_size;
                     ++r) {
                    input.relocations.push_back(
                        {relocs[r].offset, relocs[r].target_section, relocs[r].target_section_offset, relocs[r].type});
                }
            }
            current_function = target.function_vram;
        }
        if (deferred) {
            // Added per hook, not per function: an entry hook and a return hook on one replaced
            // function give two entries, each with its own slot and mod.
            input.deferred.push_back({deferred_to.first, deferred_to.second, target.section_rom, target.function_vram,
                                      target.at_return, target.slot, target.mod_id});
        } else if (target.at_return) {
            // The hooked function is the last one pushed, because its targets are adjacent; its
            // index is therefore the list size minus one.
            input.return_hooks[input.functions.size() - 1] = target.slot;
        } else {
            input.entry_hooks[input.functions.size() - 1] = target.slot;
        }
    }
    return true;
}

} // namespace

// x86-64 code for `mov rax, target` followed by `jmp rax`. The absolute address reaches any
// distance, unlike a 32-bit relative jump, and the 12 bytes fit in the 16 that are saved before a
// redirect. The target is stored lowest byte first: 0x1122334455667788 becomes 88 77 66 55 44 33
// 22 11.
std::array<uint8_t, 12> jump_stub(uint64_t target) {
    std::array<uint8_t, 12> stub{0x48, 0xB8};
    for (int i = 0; i < 8; ++i) {
        stub[2 + i] = static_cast<uint8_t>(target >> (8 * i));
    }
    stub[10] = 0xFF;
    stub[11] = 0xE0;
    return stub;
}

// Section 0x1000 and function 0x80001040 give "section: 0x1000 func: 0x80001040"; only the
// function address is padded to eight digits.
std::string function_target_text(uint32_t section_rom, uint32_t function_vram) {
    return fmt::format("section: 0x{:x} func: 0x{:08x}", section_rom, function_vram);
}

// The first pass. Hooks on functions that the patch code replaces end up in `input.deferred`
// instead of the function list, for the second pass to resolve.
bool collect_game_hook_targets(const std::vector<HookTarget>& targets, const PatchedGameFunctions& patched,
                               BaseHookInput& input, ModLoadErrorDetails& failure) {
    const SectionSource source{overlays::get_section_index_by_rom(), &overlays::get_section_ram_address,
                               &overlays::get_section_function_record, &overlays::get_section_relocs, true};
    return collect(targets, source, &patched, input, failure);
}

bool collect_patch_hook_targets(const std::vector<HookTarget>& targets, BaseHookInput& input,
                                ModLoadErrorDetails& failure) {
    const SectionSource source{overlays::get_patch_sections_by_rom(), &overlays::get_patch_section_ram_address,
                               &overlays::get_patch_function_record, &overlays::get_patch_section_relocs, false};
    return collect(targets, source, nullptr, input, failure);
}

// `function_index` counts over all sections of `input`. An index outside the list gives a failure
// without a mod id or a location.
ModLoadErrorDetails base_hook_failure(const BaseHookInput& input, uint64_t function_index, const std::string& cause) {
    std::string where;
    // Searched from the back because an empty section shares its start with the one after it. With
    // starts 0, 2 and 2 and five functions, function 2 belongs to the third section, which a
    // forward search for the same condition would not find.
    for (size_t i = input.sections.size(); i-- > 0;) {
        const BaseHookInput::Section& section = input.sections[i];
        if (section.first_function <= function_index && function_index < input.functions.size()) {
            where = " (" +
                    function_target_text(section.section_rom,
                                         section.section_ram + input.functions[function_index].offset) +
                    ")";
            break;
        }
    }
    const std::string mod_id =
        function_index < input.function_mod_ids.size() ? input.function_mod_ids[function_index] : std::string();
    return {mod_id, ModLoadingError::FailedToLoadCode,
            code_mod_load_error_to_string(CodeModLoadingError::InternalError) + ":" + cause + where};
}

// Copies the collected functions into a context the translator can take, keeping their order, so
// function j of the context is function j of `input`. Returns false when a function reaches past
// the end of `code`; `outside`, if given, then receives its index and the context is incomplete.
bool build_base_hook_context(const BaseHookInput& input, std::span<const uint8_t> code, N64Tavric::CodeContext& context,
                             uint64_t* outside) {
    context = N64Tavric::CodeContext{};
    context.image.assign(code.begin(), code.end());
    context.call_through_lookup = true;
    for (size_t i = 0; i < input.sections.size(); ++i) {
        const BaseHookInput::Section& in = input.sections[i];
        N64Tavric::CodeSection section;
        section.name = "patch_section_" + std::to_string(i);
        section.image_offset = in.section_rom;
        section.address = in.section_ram;
        section.relocatable = in.relocatable;
        const uint64_t functions_end =
            i + 1 < input.sections.size() ? input.sections[i + 1].first_function : input.functions.size();
        const uint64_t relocs_end =
            i + 1 < input.sections.size() ? input.sections[i + 1].first_relocation : input.relocations.size();
        for (uint64_t r = in.first_relocation; r < relocs_end; ++r) {
            const BaseHookInput::Relocation& reloc = input.relocations[r];
            N64Tavric::CodeReloc out;
            out.address = in.section_ram + reloc.offset;
            out.target_offset = reloc.target_offset;
            out.target_section = static_cast<uint16_t>(reloc.target_section);
            // Only a relocation against the event section carries a symbol index, and its target
            // offset is that index.
            out.symbol_index = out.target_section == N64Tavric::EVENT_SECTION ? reloc.target_offset : 0;
            out.type = static_cast<uint8_t>(reloc.type);
            // Sections here are numbered by their position in `input`, while a relocation keeps
            // the target section number from its own table. Marking the target external keeps the
            // two numberings apart.
            out.external_target = true;
            section.relocs.push_back(out);
        }
        context.sections.push_back(std::move(section));
        for (uint64_t j = in.first_function; j < functions_end; ++j) {
            const BaseHookInput::Function& in_function = input.functions[j];
            // Computed in 64 bits so that the bounds check cannot wrap. Section ROM address
            // 0x1000, offset 0x40 and size 0x20 need at least 0x1060 bytes of code.
            const uint64_t start = uint64_t{in.section_rom} + in_function.offset;
            if (start + in_function.size > code.size()) {
                if (outside != nullptr) {
                    *outside = j;
                }
                return false;
            }
            N64Tavric::CodeFunction function;
            function.name = "patch_function_" + std::to_string(j);
            function.address = in.section_ram + in_function.offset;
            function.image_offset = static_cast<uint32_t>(start);
            function.section_index = static_cast<uint16_t>(i);
            // Whole instructions only, copied in the byte order of the image without swapping.
            function.words.resize(in_function.size / 4);
            std::memcpy(function.words.data(), code.data() + start, function.words.size() * 4);
            // The size before the push is the index the function is about to get. The entry is a
            // list because functions of different sections can share one address.
            context.functions_at_address[function.address].push_back(context.functions.size());
            context.functions.push_back(std::move(function));
        }
    }
    return true;
}

// Translates, binds calls and only then redirects, so a failure in the earlier steps leaves the
// compiled functions untouched. A null return frees the new code; jumps already written by then
// are taken back by `unload_mods`, which a failed load calls.
std::unique_ptr<LiveDovoviilerCodeHandle> ModRegistry::create_base_hook_code_handle(const BaseHookInput& input,
                                                                                    std::span<const uint8_t> code,
                                                                                    ModLoadErrorDetails& failure) {
    N64Tavric::CodeContext context;
    uint64_t outside = 0;
    if (!build_base_hook_context(input, code, context, &outside)) {
        failure = base_hook_failure(input, outside, "the function lies outside the game's code");
        return nullptr;
    }
    // Gives the program's own section index for each section position in the context.
    std::vector<uint64_t> base_sections;
    for (const BaseHookInput::Section& section : input.sections) {
        base_sections.push_back(section.section_index);
    }
    auto handle = std::make_unique<LiveDovoviilerCodeHandle>(context, runtime_code_bindings(0), input.entry_hooks,
                                                             input.return_hooks, std::move(base_sections), true);
    if (!handle->is_usable()) {
        if (const auto& refused = handle->translation_failure()) {
            failure = base_hook_failure(
                input, refused->function_index,
                refused->refused_address
                    ? fmt::format("the translator refused the instruction at 0x{:08X}", *refused->refused_address)
                    : std::string("the translator refused the function"));
        } else {
            // No single function is known to be at fault here, so index 0 names the first hooked
            // function and its mod.
            failure = base_hook_failure(input, 0, "the translated code could not be made ready to run");
        }
        return nullptr;
    }
    std::string error;
    if (handle->bind_reference_symbols(context, error) != CodeModLoadingError::Good) {
        failure = base_hook_failure(input, 0, "a call could not be bound: " + error);
        return nullptr;
    }
    // `compiled_code` runs parallel to the translated functions. The empty mod id marks the jump
    // as one for a hooked base function rather than a mod's replacement.
    for (size_t j = 0; j < input.compiled_code.size(); ++j) {
        const ModFunction function = handle->function_at(j);
        if (!std::holds_alternative<GameFunction*>(function) ||
            !redirect_function(reinterpret_cast<uint64_t>(input.compiled_code[j]),
                               reinterpret_cast<uint64_t>(std::get<GameFunction*>(function)), "")) {
            failure = base_hook_failure(input, j, "its compiled code could not be redirected to the new code");
            return nullptr;
        }
    }
    return handle;
}

// Works in up to two passes: the game's functions first, then the patch-code functions that stand
// in for hooked game functions. `targets` must already be in the order `collect` needs.
std::vector<ModLoadErrorDetails> ModRegistry::regenerate_hooked_functions(const std::vector<HookTarget>& targets,
                                                                          const PatchedGameFunctions& patched,
                                                                          std::span<const uint8_t> rom) {
    const std::string internal = code_mod_load_error_to_string(CodeModLoadingError::InternalError);
    BaseHookInput game;
    ModLoadErrorDetails failure;
    if (!collect_game_hook_targets(targets, patched, game, failure)) {
        return {failure};
    }
    // Named once every handle of this load is in place: a failure below frees the first one.
    std::vector<platform::CrashCodeOwners::Range> hooked_code;
    // Empty when every hook was deferred; the first handle then stays unset.
    if (!game.functions.empty()) {
        base_hook_code_handles_[0] = create_base_hook_code_handle(game, rom, failure);
        if (!base_hook_code_handles_[0]) {
            return {failure};
        }
        add_hooked_function_ranges(game, *base_hook_code_handles_[0], hooked_code);
    }
    if (game.deferred.empty()) {
        crash_code_owners_.set_ranges(hooked_code_owner, std::move(hooked_code));
        return {};
    }
    std::vector<HookTarget> patch_targets;
    // Each deferred hook keeps its slot, mod and entry or return kind; only its target changes,
    // from the game function to the patch function's own section and address.
    for (const BaseHookInput::Deferred& entry : game.deferred) {
        const auto section = static_cast<uint16_t>(entry.patch_section);
        const FunctionRecord* record = overlays::get_patch_function_record_by_index(section, entry.patch_function);
        if (record == nullptr) {
            return {{"", ModLoadingError::FailedToLoadCode, internal}};
        }
        patch_targets.push_back({overlays::get_patch_section_rom_address(section),
                                 overlays::get_patch_section_ram_address(section) + record->offset, entry.at_return,
                                 entry.slot, entry.mod_id});
    }
    // The deferred hooks follow the order of the game functions, which need not match that of
    // their replacements, so they are sorted into the grouping `collect` relies on. Entry and
    // return hooks of one function may come in either order, as they go into separate tables.
    std::sort(patch_targets.begin(), patch_targets.end(), [](const HookTarget& a, const HookTarget& b) {
        return a.section_rom != b.section_rom ? a.section_rom < b.section_rom : a.function_vram < b.function_vram;
    });
    BaseHookInput patch_code;
    if (!collect_patch_hook_targets(patch_targets, patch_code, failure)) {
        return {failure};
    }
    base_hook_code_handles_[1] = create_base_hook_code_handle(patch_code, overlays::get_patch_data(), failure);
    if (!base_hook_code_handles_[1]) {
        base_hook_code_handles_[0].reset();
        return {failure};
    }
    add_hooked_function_ranges(patch_code, *base_hook_code_handles_[1], hooked_code);
    crash_code_owners_.set_ranges(hooked_code_owner, std::move(hooked_code));
    return {};
}

} // namespace tavric::mods
