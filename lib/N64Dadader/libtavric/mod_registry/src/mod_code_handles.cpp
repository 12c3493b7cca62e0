// The three kinds of mod code handle, and the checks and bindings shared by native libraries and
// prebuilt code.
#include <algorithm>

#include <fmt/format.h>

#include "platform/log.h"
#include "tavric/mods/mod_code_handle.h"
#include "tavric/mods/mod_hooks.h"
#include "tavric/overlays.h"

namespace tavric::mods {

namespace {

// The ELF relocation type for the 26-bit target field of the MIPS j and jal instructions.
constexpr uint8_t reloc_mips_26 = 4;

// Tells whether a relocation is a jump to a function outside the mod that is neither an event nor
// an import. Counting and binding both use this test, which keeps the table size and the filled
// slots in step.
bool is_reference_jump(const N64Tavric::CodeReloc& reloc) {
    return reloc.type == reloc_mips_26 && reloc.external_target && reloc.target_section != N64Tavric::EVENT_SECTION &&
           reloc.target_section != N64Tavric::IMPORT_SECTION;
}

// Both numbers are printed in hexadecimal, though the section has no prefix: section 26 with
// offset 64 reads "section: 1a func offset: 0x40".
std::string reference_symbol_text(uint16_t section, uint32_t offset) {
    return fmt::format("section: {:x} func offset: 0x{:x}", section, offset);
}

} // namespace

// Gathers the host functions and tables that mod code calls back into. The event index is the one
// value that differs between calls by argument; the rest comes from the runtime.
ModCodeBindings runtime_code_bindings(uint32_t base_event_index) {
    ModCodeBindings bindings;
    bindings.base_event_index = base_event_index;
    bindings.tavric_trigger_event = &tavric_trigger_event;
    bindings.get_function = &get_function;
    bindings.cop0_status_write = &cop0_status_write;
    bindings.cop0_status_read = &cop0_status_read;
    bindings.switch_error = &switch_error;
    bindings.do_break = &do_break;
    // The pointer refers to the runtime's own address array, not a copy, so that storage must
    // outlive the code bound to it.
    const std::span<int32_t> sections = overlays::section_addresses();
    bindings.reference_section_addresses = sections.data();
    bindings.reference_section_count = sections.size();
    return bindings;
}

// Version 1 is accepted and -1 stands for a library that declares none. For other values text
// receives the number as unsigned, so 2 gives "2" and -2 gives "4294967294"; in the first two
// cases text is left alone.
CodeModLoadingError check_native_library_api_version(int32_t declared, std::string& text) {
    if (declared == 1) {
        return CodeModLoadingError::Good;
    }
    if (declared == -1) {
        return CodeModLoadingError::NoSpecifiedApiVersion;
    }
    text = std::to_string(static_cast<uint32_t>(declared));
    return CodeModLoadingError::UnsupportedApiVersion;
}

// Gives the number of slots bind_reference_symbols_from_relocs fills. Each jump counts, so two
// jumps to the same function need two slots.
size_t count_reference_jumps(const std::vector<N64Tavric::CodeSection>& sections) {
    size_t count = 0;
    for (const N64Tavric::CodeSection& section : sections) {
        for (const N64Tavric::CodeReloc& reloc : section.relocs) {
            count += is_reference_jump(reloc) ? 1 : 0;
        }
    }
    return count;
}

// Fills table in section order, then relocation order, so slot k belongs to the k-th reference
// jump and skipped relocations use no slot. The table must hold at least count_reference_jumps
// entries, since no size is passed. On an unknown target, error names it and the slots filled so
// far keep their values.
CodeModLoadingError bind_reference_symbols_from_relocs(const std::vector<N64Tavric::CodeSection>& sections,
                                                       GameFunction** table, std::string& error) {
    size_t k = 0;
    for (const N64Tavric::CodeSection& section : sections) {
        for (const N64Tavric::CodeReloc& reloc : section.relocs) {
            if (!is_reference_jump(reloc)) {
                continue;
            }
            GameFunction* function = overlays::get_section_function(reloc.target_section, reloc.target_offset);
            if (function == nullptr) {
                error = reference_symbol_text(reloc.target_section, reloc.target_offset);
                return CodeModLoadingError::InvalidReferenceSymbol;
            }
            table[k++] = function;
        }
    }
    return CodeModLoadingError::Good;
}

// ---- DynamicLibraryCodeHandle ----

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path,
                                                   const N64Tavric::CodeContext& context,
                                                   const ModCodeBindings& bindings)
    : library_(std::make_unique<platform::DynamicLibrary>(path)) {
    if (!library_->is_loaded()) {
        usable_ = false;
        return;
    }
    // The version is optional at this stage: without the symbol the member keeps its earlier
    // value, and the library is not marked unusable for it.
    if (const auto* version = static_cast<const int32_t*>(library_->symbol("tavric_api_version"))) {
        declared_api_version_ = *version;
    }
    functions_.resize(context.functions.size());
    for (size_t i = 0; i < context.functions.size(); ++i) {
        const std::string& name = context.functions[i].name;
        // A function without a name is exported under its index, so an unnamed function at index 3
        // is looked up as "mod_func_3".
        const std::string export_name = name.empty() ? "mod_func_" + std::to_string(i) : name;
        functions_[i] = reinterpret_cast<GameFunction*>(library_->symbol(export_name.c_str()));
        if (functions_[i] == nullptr) {
            usable_ = false;
            return;
        }
        // Appended once per function found, and the loop stops at the first missing one, so entry
        // i here describes functions_[i].
        function_code_.push_back(
            {reinterpret_cast<const void*>(functions_[i]), library_->symbol_size(export_name.c_str())});
    }
    import_count_ = context.imports.size();
    section_count_ = context.sections.size();
    // Uses the same relocation test as the later binding pass, so the size check on
    // reference_symbol_funcs covers each slot that pass will write.
    const size_t reference_jumps = count_reference_jumps(context.sections);

    // Every fixed export is looked up; a missing one, or an array shorter than the mod needs, leaves
    // the library unusable.
    auto find = [&](const char* name, size_t needed_bytes = 0) -> void* {
        // A failed lookup clears usable_ but does not stop the others. With 8-byte pointers, three
        // imports need a 24-byte imported_funcs; with none, the symbol must still exist but its
        // size is not checked.
        void* address = library_->symbol(name);
        if (address == nullptr || (needed_bytes > 0 && library_->symbol_size(name) < needed_bytes)) {
            usable_ = false;
        }
        return address;
    };
    imported_funcs_ = static_cast<GameFunction**>(find("imported_funcs", import_count_ * sizeof(void*)));
    reference_symbol_funcs_ =
        static_cast<GameFunction**>(find("reference_symbol_funcs", reference_jumps * sizeof(void*)));
    base_event_index_ = static_cast<uint32_t*>(find("base_event_index"));
    // These symbols are variables in the library that hold pointers. What is kept here is the
    // address of each variable, through which the binding is stored further down.
    void* trigger_event = find("tavric_trigger_event");
    void* get_function_slot = find("get_function");
    void* status_write = find("cop0_status_write");
    void* status_read = find("cop0_status_read");
    void* switch_error_slot = find("switch_error");
    void* do_break_slot = find("do_break");
    void* reference_sections = find("reference_section_addresses");
    section_addresses_ = static_cast<int32_t*>(find("section_addresses", section_count_ * sizeof(int32_t)));
    // Must come before the writes below, as some of the addresses may be null when a lookup
    // failed.
    if (!usable_) {
        return;
    }
    *base_event_index_ = bindings.base_event_index;
    *static_cast<decltype(bindings.tavric_trigger_event)*>(trigger_event) = bindings.tavric_trigger_event;
    *static_cast<decltype(bindings.get_function)*>(get_function_slot) = bindings.get_function;
    *static_cast<decltype(bindings.cop0_status_write)*>(status_write) = bindings.cop0_status_write;
    *static_cast<decltype(bindings.cop0_status_read)*>(status_read) = bindings.cop0_status_read;
    *static_cast<decltype(bindings.switch_error)*>(switch_error_slot) = bindings.switch_error;
    *static_cast<decltype(bindings.do_break)*>(do_break_slot) = bindings.do_break;
    *static_cast<int32_t**>(reference_sections) = bindings.reference_section_addresses;
}

uint32_t DynamicLibraryCodeHandle::code_api_version() const { return static_cast<uint32_t>(declared_api_version_); }

// An index past the mod's imports is ignored. The function must hold a GameFunction*; std::get
// throws std::bad_variant_access for another alternative.
void DynamicLibraryCodeHandle::bind_import(uint64_t index, ModFunction function) {
    if (index < import_count_) {
        imported_funcs_[index] = std::get<GameFunction*>(function);
    }
}

CodeModLoadingError DynamicLibraryCodeHandle::bind_reference_symbols(const N64Tavric::CodeContext& context,
                                                                     std::string& error) {
    return bind_reference_symbols_from_relocs(context.sections, reference_symbol_funcs_, error);
}

// Reads back the library's own variable, which the constructor set from the bindings, so the
// handle must be usable.
uint32_t DynamicLibraryCodeHandle::first_event_index() const { return *base_event_index_; }

// Writes straight into the array exported by the library, whose length the constructor checked
// against section_count_. An index past the end is ignored.
void DynamicLibraryCodeHandle::set_section_load_address(uint64_t section, int32_t address) {
    if (section < section_count_) {
        section_addresses_[section] = address;
    }
}

// Gives an empty ModFunction for an index past the end. Indexes follow the order of
// context.functions.
ModFunction DynamicLibraryCodeHandle::function_at(uint64_t index) const {
    if (index >= functions_.size()) {
        return {};
    }
    return functions_[index];
}

// ---- PvezudevozoCodeHandle ----

PvezudevozoCodeHandle::PvezudevozoCodeHandle(const PrebuiltCodeRecord& record, const N64Tavric::CodeContext& context,
                                             const ModCodeBindings& bindings)
    : record_(&record), usable_(record.function_count == context.functions.size()),
      import_count_(context.imports.size()), section_count_(context.sections.size()) {
    // The record is kept by pointer and not owned, so it must outlive the handle. A record whose
    // function count differs from the mod's is left untouched; otherwise just the event index and
    // the section address table are taken from the bindings.
    if (!usable_) {
        return;
    }
    *record.base_event_index = bindings.base_event_index;
    *record.reference_section_addresses = bindings.reference_section_addresses;
}

// Same rule as for a native library, except that the slot lies in the record's import table. The
// bound is the import count of the mod's context.
void PvezudevozoCodeHandle::bind_import(uint64_t index, ModFunction function) {
    if (index < import_count_) {
        record_->imported_functions[index] = std::get<GameFunction*>(function);
    }
}

// The record's table must follow the same section and relocation order that the shared function
// walks.
CodeModLoadingError PvezudevozoCodeHandle::bind_reference_symbols(const N64Tavric::CodeContext& context,
                                                                  std::string& error) {
    return bind_reference_symbols_from_relocs(context.sections, record_->reference_symbol_functions, error);
}

void PvezudevozoCodeHandle::set_section_load_address(uint64_t section, int32_t address) {
    if (section < section_count_) {
        record_->section_addresses[section] = address;
    }
}

// A null entry within the record is treated like an index past the end: both give an empty
// ModFunction.
ModFunction PvezudevozoCodeHandle::function_at(uint64_t index) const {
    if (index >= record_->function_count || record_->functions[index] == nullptr) {
        return {};
    }
    return record_->functions[index];
}

// ---- LiveDovoviilerCodeHandle ----

LiveDovoviilerCodeHandle::LiveDovoviilerCodeHandle(const N64Tavric::CodeContext& context,
                                                   const ModCodeBindings& bindings,
                                                   const std::unordered_map<uint64_t, uint64_t>& entry_hooks,
                                                   const std::unordered_map<uint64_t, uint64_t>& return_hooks,
                                                   std::vector<uint64_t> base_sections, bool regenerated)
    : first_event_index_(bindings.base_event_index), result_(std::make_unique<N64Tavric::LiveGeneratorResult>()) {
    // Code that is not regenerated belongs to the mod and gets its own address array, zeroed by
    // make_unique. A mod without sections still gets one element while the count stays 0, so
    // set_section_load_address writes nothing.
    if (!regenerated) {
        own_section_count_ = context.sections.size();
        own_section_addresses_ = std::make_unique<int32_t[]>(own_section_count_ == 0 ? 1 : own_section_count_);
    }
    N64Tavric::LiveGeneratorSetup setup;
    setup.base_event_index = bindings.base_event_index;
    setup.cop0_status_write = bindings.cop0_status_write;
    setup.cop0_status_read = bindings.cop0_status_read;
    setup.switch_error = bindings.switch_error;
    setup.do_break = bindings.do_break;
    setup.get_function = bindings.get_function;
    setup.idle_loop = &idle_scheduler_loop;
    setup.trigger_event = bindings.tavric_trigger_event;
    setup.external_section_addresses = bindings.reference_section_addresses;
    setup.external_section_count = bindings.reference_section_count;
    // Regenerated code uses the runtime's section table for its local sections as well as its
    // external ones. Otherwise local addresses come from the handle's own array, which
    // set_section_load_address fills after construction.
    if (regenerated) {
        setup.local_section_addresses = bindings.reference_section_addresses;
        setup.local_section_count = bindings.reference_section_count;
    } else {
        setup.local_section_addresses = own_section_addresses_.get();
        setup.local_section_count = own_section_count_;
    }
    setup.run_hook = &run_hook;
    setup.entry_hooks = entry_hooks;
    setup.return_hooks = return_hooks;
    setup.runtime_section_indexes = std::move(base_sections);

    N64Tavric::LiveGenerator generator(context.functions.size(), setup);
    bool translated = true;
    for (uint64_t i = 0; i < context.functions.size(); ++i) {
        // Code lies at console addresses from 0x80000000 up: 0 stays "no instruction named".
        uint32_t refused = 0;
        // Translation stops at the first function that fails. Its index is kept together with the
        // refused instruction address, or with nullopt when the translator left refused at 0.
        if (!N64Tavric::translate_function_live(generator, context, i, nullptr, {}, true, &refused)) {
            translation_failure_ =
                TranslationFailure{i, refused != 0 ? std::optional<uint32_t>(refused) : std::nullopt};
            translated = false;
            break;
        }
    }
    // Runs even after a failed translation, because result_ is queried below in both cases.
    generator.finish(*result_);
    // The load's notices (the translator's tail calls) reach the console now, before the code
    // is bound and run.
    platform::program_log().flush();
    // Both conditions are needed: translation can succeed for each function and the finished
    // result still be bad. The generator is local to this constructor, so its reason is saved
    // before it goes away.
    usable_ = translated && result_->good();
    if (!usable_) {
        failure_reason_ = generator.failure_reason();
    }
}

// The target is passed on as a plain 64-bit address, for the result to place in the generated
// jumps to this import. As in the other handles, std::get throws unless the function holds a
// GameFunction*.
void LiveDovoviilerCodeHandle::bind_import(uint64_t index, ModFunction function) {
    result_->populate_import_symbol_jumps(index, reinterpret_cast<uint64_t>(std::get<GameFunction*>(function)));
}

// Takes the jump list from the generated result, not from relocations, so the context is unused.
// On an unknown target it stops with error filled in, and the jumps set before it stay set.
CodeModLoadingError LiveDovoviilerCodeHandle::bind_reference_symbols(const N64Tavric::CodeContext&,
                                                                     std::string& error) {
    for (uint64_t k = 0; k < result_->get_reference_symbol_jump_count(); ++k) {
        const uint64_t key = result_->get_reference_symbol_jump(k);
        // The key packs the section in its low 16 bits and the offset in its high 32:
        // 0x0000012000000005 is section 5, offset 0x120. Bits 16 to 31 are not used here.
        const auto section = static_cast<uint16_t>(key & 0xFFFF);
        const auto offset = static_cast<uint32_t>(key >> 32);
        GameFunction* function = overlays::get_section_function(section, offset);
        if (function == nullptr) {
            error = reference_symbol_text(section, offset);
            return CodeModLoadingError::InvalidReferenceSymbol;
        }
        result_->set_reference_symbol_jump(k, reinterpret_cast<uint64_t>(function));
    }
    return CodeModLoadingError::Good;
}

// Takes effect on the handle's own array, whose count the constructor assigns just for code that
// is not regenerated.
void LiveDovoviilerCodeHandle::set_section_load_address(uint64_t section, int32_t address) {
    if (section < own_section_count_) {
        own_section_addresses_[section] = address;
    }
}

// Works out each function's extent from where the next one starts, as the result gives entry
// points without sizes. The vector matches the function indexes; null entries, and all entries of
// a bad result, keep a default HostCode.
std::vector<ModCodeHandle::HostCode> LiveDovoviilerCodeHandle::function_code() const {
    const std::vector<GameFunction*>& entries = result_->functions();
    std::vector<HostCode> code(entries.size());
    if (!result_->good()) {
        return code;
    }
    std::vector<uintptr_t> starts;
    for (GameFunction* entry : entries) {
        if (entry != nullptr) {
            starts.push_back(reinterpret_cast<uintptr_t>(entry));
        }
    }
    // Sorted by address because index order need not be address order. The last function in memory
    // is bounded by the end of the generated code.
    std::sort(starts.begin(), starts.end());
    const uintptr_t end = reinterpret_cast<uintptr_t>(result_->code()) + result_->code_size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto start = reinterpret_cast<uintptr_t>(entries[i]);
        if (entries[i] == nullptr || start >= end) {
            continue;
        }
        // upper_bound finds the first strictly greater start, so entries sharing an address get
        // the same full size and not 0. With starts 0x1000, 0x1040, 0x1040 and end 0x10A0, the
        // sizes are 0x40, 0x60 and 0x60. Anything lying between two functions counts towards the
        // first.
        const auto next = std::upper_bound(starts.begin(), starts.end(), start);
        code[i] = {reinterpret_cast<const void*>(start), (next != starts.end() ? *next : end) - start};
    }
    return code;
}

// An index past the end and a function with no generated entry both give an empty ModFunction.
ModFunction LiveDovoviilerCodeHandle::function_at(uint64_t index) const {
    if (index >= result_->functions().size() || result_->functions()[index] == nullptr) {
        return {};
    }
    return result_->functions()[index];
}

} // namespace tavric::mods
