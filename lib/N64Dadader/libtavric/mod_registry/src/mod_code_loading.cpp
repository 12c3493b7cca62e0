// Making a code mod's host code: the handle (code built into the program for the mod's files, a
// native library beside an ".offline.kzp" package, or the live translation of its MIPS code), the
// native libraries its manifest lists, and every function registered with the runtime's lookup at
// its placed address, and named for crash reports.
#include "platform/loaded_code.h"
#include "platform/native_library.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/overlays.h"

namespace tavric::mods {

namespace {

// The size check comes first because the subtraction would wrap for a text shorter than the
// suffix. With ".offline.kzp" (12 characters), "a.offline.kzp" (13) is compared from offset 1 and
// matches.
bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads the version from an exported int32_t variable, not from a function call. A library without
// that symbol reports -1, and the caller passes that on to the version check like any other
// number.
int32_t declared_version(const platform::DynamicLibrary& library) {
    const auto* version = static_cast<const int32_t*>(library.symbol("tavric_api_version"));
    return version != nullptr ? *version : -1;
}

} // namespace

// Opens one library from the manifest, checks its declared version, then resolves each listed
// export into the mod's shared name table. It stops at the first failure with the culprit in
// error. What was added up to then stays in the mod until load_mod_code clears both containers on
// its next attempt.
CodeModLoadingError ModRegistry::load_native_libraries(OpenedMod& mod, const NativeLibraryManifest& entry,
                                                       std::string& error) {
    const std::string file_name = entry.name + platform::library_extension();
    // The library is looked for next to the mod's package or folder, not inside it.
    const std::filesystem::path path = mod.manifest.mod_root_path.parent_path() / file_name;
    // The mod takes ownership before any check, because the addresses stored below point into this
    // library and hold only while it stays loaded.
    mod.native_libraries.push_back(std::make_unique<platform::DynamicLibrary>(path));
    const platform::DynamicLibrary& library = *mod.native_libraries.back();
    if (!library.is_loaded()) {
        error = file_name;
        return CodeModLoadingError::FailedToLoadNativeLibrary;
    }
    std::string version_text;
    const CodeModLoadingError version = check_native_library_api_version(declared_version(library), version_text);
    if (version != CodeModLoadingError::Good) {
        error = version_text.empty() ? file_name : file_name + ":" + version_text;
        return version;
    }
    for (const std::string& name : entry.exports) {
        // The table spans all of the mod's libraries, so a name is refused when an earlier
        // library, or an earlier entry of this list, has already supplied it.
        if (mod.native_exports_by_name.contains(name)) {
            error = name;
            return CodeModLoadingError::DuplicateExport;
        }
        void* address = library.symbol(name.c_str());
        if (address == nullptr) {
            error = entry.name + ":" + name;
            return CodeModLoadingError::FailedToFindNativeExport;
        }
        mod.native_exports_by_name.emplace(name, address);
    }
    return CodeModLoadingError::Good;
}

// Builds the code handle first, then loads the native libraries, then registers the functions, and
// names the code for crash reports last. The sections must already have their load addresses,
// since registration computes each placed address from them. The first failure returns at once.
CodeModLoadingError ModRegistry::load_mod_code(OpenedMod& mod, uint32_t first_event_index, std::string& error) {
    const N64Tavric::CodeContext& context = *mod.code_context;

    // A replacement that other mods hook carries their hooks itself.
    std::unordered_map<uint64_t, uint64_t> entry_hooks;
    std::unordered_map<uint64_t, uint64_t> return_hooks;
    // Each replacement is looked up twice under the game function's section and address: false
    // finds the slot that runs at entry, true the one at return. The maps lead from the
    // replacement's function index to the slot number, the form the live translation takes.
    for (const N64Tavric::CodeReplacement& replacement : context.replacements) {
        auto entry = hook_slots_.find({replacement.game_section_vrom, replacement.game_function_address, false});
        if (entry != hook_slots_.end()) {
            entry_hooks.emplace(replacement.function_index, entry->second);
            hook_slot_flags_[entry->second] = true;
        }
        auto at_return = hook_slots_.find({replacement.game_section_vrom, replacement.game_function_address, true});
        if (at_return != hook_slots_.end()) {
            return_hooks.emplace(replacement.function_index, at_return->second);
            hook_slot_flags_[at_return->second] = true;
        }
    }
    const ModCodeBindings bindings = runtime_code_bindings(first_event_index);

    // The previous attempt's code goes: a crash report no longer names it.
    crash_code_owners_.set_ranges(mod.manifest.mod_id, {});
    // The crash ranges are withdrawn before this frees the code they describe. A failure while the
    // new handle is being made therefore leaves the mod with neither ranges nor a handle.
    mod.code_handle.reset();
    const std::string package_name = mod.manifest.mod_root_path.filename().string();
    // Prebuilt code is chosen ahead of the package name, so a mod that has it never opens a
    // library beside an ".offline.kzp" package.
    if (mod.prebuilt_code != nullptr) {
        // Prebuilt code cannot take another mod's hooks into a replacement.
        if (!entry_hooks.empty() || !return_hooks.empty()) {
            return CodeModLoadingError::OfflineModHooked;
        }
        auto handle = std::make_unique<PvezudevozoCodeHandle>(*mod.prebuilt_code, context, bindings);
        if (!handle->is_usable()) {
            error = mod.manifest.mod_id;
            return CodeModLoadingError::FailedToLoadOfflineLibrary;
        }
        mod.code_handle = std::move(handle);
    } else if (ends_with(package_name, ".offline.kzp")) {
        // Only the live translation below receives the hook maps; a finished library has no way to
        // take them, so the mod is refused when either map has an entry.
        if (!entry_hooks.empty() || !return_hooks.empty()) {
            return CodeModLoadingError::OfflineModHooked;
        }
        std::filesystem::path library_path = mod.manifest.mod_root_path;
        // Only the last extension is swapped: where libraries end in ".so", "foo.offline.kzp"
        // leads to "foo.offline.so".
        library_path.replace_extension(platform::library_extension());
        auto handle = std::make_unique<DynamicLibraryCodeHandle>(library_path, context, bindings);
        if (!handle->is_usable()) {
            error = library_path.string();
            return CodeModLoadingError::FailedToLoadOfflineLibrary;
        }
        // Read before the move, which leaves the local handle empty. After a failed version check
        // the mod still holds this handle, until the next attempt resets it.
        const int32_t declared = handle->declared_api_version();
        mod.code_handle = std::move(handle);
        std::string version_text;
        const CodeModLoadingError version = check_native_library_api_version(declared, version_text);
        if (version != CodeModLoadingError::Good) {
            const std::string file_name = library_path.filename().string();
            error = version_text.empty() ? file_name : file_name + ":" + version_text;
            return version;
        }
    } else {
        auto handle = std::make_unique<LiveDovoviilerCodeHandle>(context, bindings, entry_hooks, return_hooks,
                                                                 std::vector<uint64_t>{}, false);
        if (!handle->is_usable()) {
            error = handle->failure_reason();
            return CodeModLoadingError::FailedToTranslate;
        }
        mod.code_handle = std::move(handle);
    }

    // A retry loads the libraries afresh; the earlier attempt's handles go.
    mod.native_exports_by_name.clear();
    // The name table is emptied first because its addresses point into the libraries released
    // here.
    mod.native_libraries.clear();
    for (const NativeLibraryManifest& entry : mod.manifest.native_libraries) {
        const CodeModLoadingError result = load_native_libraries(mod, entry, error);
        if (result != CodeModLoadingError::Good) {
            return result;
        }
    }

    for (size_t i = 0; i < context.functions.size(); ++i) {
        const N64Tavric::CodeFunction& function = context.functions[i];
        // The section index is used on two arrays that may differ in length, so it is checked
        // against both before either is read.
        if (function.section_index >= context.sections.size() ||
            function.section_index >= mod.section_load_addresses.size()) {
            return CodeModLoadingError::FailedToParseSyms;
        }
        // The handle returns a variant; only a host function pointer can be registered with the
        // lookup.
        const ModFunction host = mod.code_handle->function_at(i);
        if (!std::holds_alternative<GameFunction*>(host)) {
            return CodeModLoadingError::InternalError;
        }
        // The function keeps its offset within its section. One at 0x80801240 in a section linked
        // at 0x80801000 and loaded at 0x80900000 is registered at 0x80900240.
        const uint32_t placed = function.address - context.sections[function.section_index].address +
                                static_cast<uint32_t>(mod.section_load_addresses[function.section_index]);
        overlays::set_function_address(placed, std::get<GameFunction*>(host));
    }

    std::vector<platform::CrashCodeOwners::Range> ranges;
    const std::vector<ModCodeHandle::HostCode> code = mod.code_handle->function_code();
    // Host code and functions are paired by index, bounded by the shorter list. A function without
    // a name is labelled by its index, such as "mod_func_7".
    for (size_t i = 0; i < code.size() && i < context.functions.size(); ++i) {
        const std::string& name = context.functions[i].name;
        ranges.push_back(
            {code[i].start, code[i].size,
             "mod " + mod.manifest.mod_id + ", function " + (name.empty() ? "mod_func_" + std::to_string(i) : name)});
    }
    // The libraries the manifest lists, whole: their own symbols name the function.
    for (size_t i = 0; i < mod.native_libraries.size() && i < mod.manifest.native_libraries.size(); ++i) {
        const platform::DynamicLibrary& library = *mod.native_libraries[i];
        const std::string label = "mod " + mod.manifest.mod_id + ", library " + mod.manifest.native_libraries[i].name +
                                  platform::library_extension();
        // The version symbol serves as an address known to lie inside the library, from which its
        // executable segments are found.
        for (const platform::CodeSpan& span : platform::executable_segments_of(library.symbol("tavric_api_version"))) {
            ranges.push_back({span.start, span.size, label});
        }
    }
    crash_code_owners_.set_ranges(mod.manifest.mod_id, std::move(ranges));
    return CodeModLoadingError::Good;
}

} // namespace tavric::mods
