// Linking one mod's code to the rest of the system: its calls into game functions, its imports,
// its event callbacks, its hooks, its section addresses and its replacements of game functions.
#include <cstring>

#include "platform/log.h"
#include "platform/native_library.h"
#include "tavric/errors.h"
#include "tavric/mod_facade.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/overlays.h"

namespace tavric::mods {

namespace {

// An import from a declared dependency that is not loaded: the mod may run without it as long as it
// never calls the import. The constant holds the import index above the opened index.
void unmet_dependency_handler(uint8_t*, CpuContext*, uint64_t constant) {
    // link_mod packs this value as (import index << 32) | mod index, so import 3 of mod 5 arrives
    // as 0x300000005 and splits back into 5 and 3.
    const auto mod_index = static_cast<size_t>(constant & 0xFFFFFFFFu);
    const auto import_index = static_cast<size_t>(constant >> 32);
    const std::string display_name = tavric::mods::get_mod_display_name(mod_index);
    const auto [dependency, function] = tavric::mods::get_mod_function_name(mod_index, import_index);
    report_error("Fatal error in mod \"" + display_name + "\": Called function \"" + function +
                 "\" in unmet optional dependency \"" + dependency + "\".\n");
    exit_with_status("lib/N64Dadader/libtavric/src/mods", __LINE__, "unmet_dependency_handler", 1);
}

} // namespace

// A name among the code exports wins over a native export of the same name, but only while the mod
// has a code handle; without one the native table decides. link_mod asks this about the mod itself
// and about its loaded dependencies, so the handles of all code mods must exist before the first
// mod is linked.
std::optional<ModFunction> ModRegistry::find_mod_export(const OpenedMod& mod, const std::string& name) const {
    if (auto found = mod.exports_by_name.find(name); found != mod.exports_by_name.end() && mod.code_handle) {
        const ModFunction function = mod.code_handle->function_at(found->second);
        if (std::holds_alternative<GameFunction*>(function)) {
            return function;
        }
        // A code export that does not resolve to a direct function pointer counts as not found,
        // and the native exports are not tried in its place.
        return std::nullopt;
    }
    if (auto found = mod.native_exports_by_name.find(name); found != mod.native_exports_by_name.end()) {
        return ModFunction{reinterpret_cast<GameFunction*>(found->second)};
    }
    return std::nullopt;
}

// Turns the event's place within its own mod into an index in the table shared by all mods. With
// first_event_index() at 12, the mod's event 3 becomes 15. An unknown name and a mod without host
// code both give no value.
std::optional<uint32_t> ModRegistry::find_mod_event(const OpenedMod& mod, const std::string& name) const {
    auto found = mod.events_by_name.find(name);
    if (found == mod.events_by_name.end() || !mod.code_handle) {
        return std::nullopt;
    }
    return mod.code_handle->first_event_index() + static_cast<uint32_t>(found->second);
}

// Makes a game function jump to a mod's function by overwriting its first 12 bytes. An address can
// be redirected once per load; the saved bytes let unload_mods undo it, and the saved mod id lets
// link_mod name the owner when a second mod wants the same function.
bool ModRegistry::redirect_function(uint64_t address, uint64_t target, const std::string& mod_id) {
    if (patched_functions_.contains(address)) {
        // Saving now would keep the first jump's bytes as the function's own.
        return false;
    }
    PatchedFunction saved;
    // This copy has to come before the write below, as the function's own first bytes exist
    // nowhere else in the registry.
    std::memcpy(saved.original.data(), reinterpret_cast<const void*>(address), saved.original.size());
    saved.mod_id = mod_id;
    patched_functions_.emplace(address, std::move(saved));
    const std::array<uint8_t, 12> stub = jump_stub(target);
    std::string error;
    if (!platform::CodeWindow::write(reinterpret_cast<void*>(address), stub.data(), stub.size(), error)) {
        platform::log_error("mods", "Failed to redirect the function at 0x{:X}: {}", address, error);
        return false;
    }
    return true;
}

// Binds everything in a fixed order and stops at the first failure. What was registered up to then
// stays in the tables, and load_mods clears it through unload_mods. Both code_context and
// code_handle are dereferenced unchecked, so the mod must have passed load_mod_symbols and
// load_mod_code. The error text is the detail that code_failure_text appends; where it is cleared,
// only the error's name is reported.
CodeModLoadingError ModRegistry::link_mod(OpenedMod& mod, size_t mod_index, const PatchedGameFunctions& patched,
                                          std::string& error) {
    const N64Tavric::CodeContext& context = *mod.code_context;
    ModCodeHandle& handle = *mod.code_handle;
    const ModManifest& manifest = mod.manifest;

    const CodeModLoadingError references = handle.bind_reference_symbols(context, error);
    if (references != CodeModLoadingError::Good) {
        return references;
    }

    for (size_t i = 0; i < context.imports.size(); ++i) {
        const N64Tavric::ImportEntry& import = context.imports[i];
        // The conditional yields a temporary string whose life the reference extends, so the name
        // stays valid for the whole pass. An index past the dependency list gives an empty name,
        // which is then looked up like any other id.
        const std::string& dependency =
            import.dependency_index < context.dependencies.size() ? context.dependencies[import.dependency_index] : "";
        std::optional<ModFunction> function;
        if (dependency == "*") {
            // "*" stands for the base program. A plain export is bound directly; one that needs to
            // know which mod calls it goes through a trampoline carrying this mod's index.
            if (GameFunction* base = overlays::find_base_export(import.name)) {
                function = base;
            } else if (overlays::ModIdExport with_id = overlays::find_base_export_with_mod_id(import.name)) {
                N64Tavric::Trampoline trampoline = N64Tavric::build_trampoline(with_id, mod_index);
                if (trampoline.entry == 0) {
                    error.clear();
                    return CodeModLoadingError::InternalError;
                }
                function = reinterpret_cast<GameFunction*>(trampoline.entry);
                // The entry address is read before the move, and the registry keeps the trampoline
                // because the import goes on pointing into it until unload_mods frees it.
                trampolines_.push_back(std::move(trampoline));
            }
        } else if (dependency == ".") {
            // "." stands for the mod itself, so its own exports are searched.
            function = find_mod_export(mod, import.name);
        } else if (auto loaded = loaded_mod_ids_.find(dependency); loaded != loaded_mod_ids_.end()) {
            function = find_mod_export(opened_mods_[loaded->second], import.name);
        } else if (manifest.dependencies_by_id.contains(dependency)) {
            // Only optional dependencies get this far, since check_dependencies has already failed
            // the load for a required one that is absent. The import index is widened to 64 bits
            // before the shift, and the mod index must fit in the low 32 bits.
            N64Tavric::Trampoline trampoline =
                N64Tavric::build_trampoline(&unmet_dependency_handler, (uint64_t{i} << 32) | mod_index);
            if (trampoline.entry == 0) {
                error.clear();
                return CodeModLoadingError::InternalError;
            }
            function = reinterpret_cast<GameFunction*>(trampoline.entry);
            trampolines_.push_back(std::move(trampoline));
        } else {
            error = "Failed to find import dependency while loading code: " + dependency;
            return CodeModLoadingError::InternalError;
        }
        // The dependency is known here but has no usable function of that name; the text reads
        // like "*:name".
        if (!function) {
            error = dependency + ":" + import.name;
            return CodeModLoadingError::InvalidImport;
        }
        handle.bind_import(i, *function);
    }

    for (const N64Tavric::EventCallback& callback : context.callbacks) {
        if (callback.dependency_event_index >= context.dependency_events.size()) {
            error = "Failed to find callback dependency while loading code: ";
            return CodeModLoadingError::InternalError;
        }
        const N64Tavric::DependencyEvent& event = context.dependency_events[callback.dependency_event_index];
        const std::string& dependency =
            event.dependency_index < context.dependencies.size() ? context.dependencies[event.dependency_index] : "";
        std::optional<uint32_t> event_index;
        if (dependency == "*") {
            // A negative result means that the base program has no such event, and event_index
            // then stays empty for the check below.
            const int64_t base = overlays::find_base_event(event.name);
            if (base >= 0) {
                event_index = static_cast<uint32_t>(base);
            }
        } else if (dependency == ".") {
            event_index = find_mod_event(mod, event.name);
        } else if (auto loaded = loaded_mod_ids_.find(dependency); loaded != loaded_mod_ids_.end()) {
            event_index = find_mod_event(opened_mods_[loaded->second], event.name);
        } else {
            auto declared = manifest.dependencies_by_id.find(dependency);
            if (declared != manifest.dependencies_by_id.end() && declared->second < manifest.dependencies.size() &&
                manifest.dependencies[declared->second].optional) {
                // An absent optional dependency cannot raise its event, so the callback is dropped
                // without an error. An import in the same position gets a handler instead, because
                // the mod's code could still call it.
                continue;
            }
            error = "Failed to find callback dependency while loading code: " + dependency;
            return CodeModLoadingError::InternalError;
        }
        // The table was sized from event_count_ before linking began, so an index at or past its
        // size belongs to no event of this load.
        if (!event_index || *event_index >= hook_tables_.event_callbacks().size()) {
            error = dependency + ":" + event.name;
            return CodeModLoadingError::InvalidCallbackEvent;
        }
        const ModFunction function = handle.function_at(callback.function_index);
        if (!std::holds_alternative<GameFunction*>(function)) {
            error.clear();
            return CodeModLoadingError::InternalError;
        }
        hook_tables_.register_event_callback(*event_index, mod_index, std::get<GameFunction*>(function));
    }

    for (const N64Tavric::CodeHook& hook : context.hooks) {
        // load_mod_symbols reserved a slot for each hook under this same key. Entry and return
        // hooks of one function differ in the last part and so have separate slots, while mods
        // hooking the same point share one.
        auto slot = hook_slots_.find({hook.game_section_vrom, hook.game_function_address, hook.at_return()});
        const ModFunction function = handle.function_at(hook.function_index);
        if (slot == hook_slots_.end() || !std::holds_alternative<GameFunction*>(function)) {
            error = "Failed to register hook";
            return CodeModLoadingError::InternalError;
        }
        hook_tables_.add_hook(slot->second, mod_index, std::get<GameFunction*>(function));
    }

    for (size_t i = 0; i < context.sections.size() && i < mod.section_load_addresses.size(); ++i) {
        // These are the addresses load_mod_symbols chose, handed over so that the host code works
        // with the places where the sections now lie in game memory.
        handle.set_section_load_address(i, mod.section_load_addresses[i]);
    }

    for (const N64Tavric::CodeReplacement& replacement : context.replacements) {
        GameFunction* game_function =
            overlays::get_function_by_section_rom(replacement.game_section_vrom, replacement.game_function_address);
        if (game_function == nullptr) {
            error = function_target_text(replacement.game_section_vrom, replacement.game_function_address);
            return CodeModLoadingError::InvalidFunctionReplacement;
        }
        // force() lets a mod replace a function that the base program has already patched. It does
        // not get past the next check, so two replacements of one function conflict even when both
        // are forced.
        if (!replacement.force() && patched.contains(game_function)) {
            error = function_target_text(replacement.game_section_vrom, replacement.game_function_address);
            return CodeModLoadingError::BaseTavricConflict;
        }
        const auto address = reinterpret_cast<uint64_t>(game_function);
        if (auto earlier = patched_functions_.find(address); earlier != patched_functions_.end()) {
            error = earlier->second.mod_id;
            return CodeModLoadingError::ModConflict;
        }
        const ModFunction function = handle.function_at(replacement.function_index);
        // The order of the tests matters: std::get would throw on another alternative, so it runs
        // only after the type check has passed.
        if (!std::holds_alternative<GameFunction*>(function) ||
            !redirect_function(address, reinterpret_cast<uint64_t>(std::get<GameFunction*>(function)),
                               manifest.mod_id)) {
            error.clear();
            return CodeModLoadingError::InternalError;
        }
    }
    return CodeModLoadingError::Good;
}

} // namespace tavric::mods
