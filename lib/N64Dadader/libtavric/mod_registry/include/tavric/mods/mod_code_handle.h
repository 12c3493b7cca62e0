#pragma once
// The host code of one code mod, behind one interface whatever made it: code built into the program
// for the mod's exact files (PvezudevozoCodeHandle, over an entry of the registry's prebuilt code
// table), a native library shipped beside an ".offline.kzp" package (DynamicLibraryCodeHandle), or
// the live translator run over the mod's MIPS code while it loads (LiveDovoviilerCodeHandle; also
// used for game functions translated again with hook calls). Linking and the base-function hooks
// reach the code only through it.
//
// Handles are made, bound and destroyed on the thread that loads mods, under the mod mutex; the code
// they expose runs on game threads afterwards.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "n64tavric/code_context.h"
#include "n64tavric/live_generator.h"
#include "platform/native_library.h"
#include "tavric/contract.h"
#include "tavric/mods/mod_errors.h"

namespace tavric::mods {

// A function handed to or taken from a handle; reading an empty one throws std::bad_variant_access.
using ModFunction = std::variant<std::monostate, GameFunction*>;

// What a new handle is given of the runtime.
struct ModCodeBindings {
    uint32_t base_event_index = 0;
    void (*tavric_trigger_event)(uint8_t* rdram, CpuContext* ctx, uint32_t event_index) = nullptr;
    GameFunction* (*get_function)(uint32_t address) = nullptr;
    void (*cop0_status_write)(CpuContext* ctx, uint32_t value) = nullptr;
    gpr (*cop0_status_read)(CpuContext* ctx) = nullptr;
    void (*switch_error)(const char* function, uint32_t jr_address, uint32_t table_address) = nullptr;
    void (*do_break)(uint32_t address) = nullptr;
    // The runtime's section address table (current load address of each game section) and its size.
    int32_t* reference_section_addresses = nullptr;
    size_t reference_section_count = 0;
};

// The runtime's entry points and section address table, with the given first event index.
ModCodeBindings runtime_code_bindings(uint32_t base_event_index);

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    virtual bool is_usable() const = 0;
    virtual uint32_t code_api_version() const = 0;
    // Import `index` of the code calls `function` from now on.
    virtual void bind_import(uint64_t index, ModFunction function) = 0;
    // Points every call into a game function at the runtime's function; InvalidReferenceSymbol with a
    // text naming the first target that names no function.
    virtual CodeModLoadingError bind_reference_symbols(const N64Tavric::CodeContext& context, std::string& error) = 0;
    virtual uint32_t first_event_index() const = 0;
    virtual void set_section_load_address(uint64_t section, int32_t address) = 0;
    // The host code of the mod's function `index`; empty when there is none.
    virtual ModFunction function_at(uint64_t index) const = 0;

    // Where a function's host code lies, for crash reports.
    struct HostCode {
        const void* start = nullptr;
        size_t size = 0; // 0: not known
    };
    // The host code of every function, by function index, where the handle knows it (code translated
    // or loaded for the mod); empty for code built into the program, which its own debugging
    // information names.
    virtual std::vector<HostCode> function_code() const { return {}; }
};

// The native library's exported version of the mod code interface: 0 (Good) for 1,
// NoSpecifiedApiVersion for -1 (no export; `text` untouched), UnsupportedApiVersion for anything else
// with `text` set to the value as an unsigned decimal.
CodeModLoadingError check_native_library_api_version(int32_t declared, std::string& text);

// The number of reference jumps a native library's `reference_symbol_funcs` holds: the 26-bit jump
// relocations into game sections (not into events or imports), section by section.
size_t count_reference_jumps(const std::vector<N64Tavric::CodeSection>& sections);

// Fills table[k] with the game function of the k-th reference jump. InvalidReferenceSymbol, with
// "section: <index hex> func offset: 0x<offset hex>", for a target that names no function.
CodeModLoadingError bind_reference_symbols_from_relocs(const std::vector<N64Tavric::CodeSection>& sections,
                                                       GameFunction** table, std::string& error);

// A native library that exports every function of the mod (by its symbol-file name, or
// "mod_func_<index>"), `tavric_api_version` and the eleven fixed exports through which the program
// binds the code. An array export declaring fewer entries than the mod needs makes the library
// unusable: the program would write past its end.
class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const N64Tavric::CodeContext& context,
                             const ModCodeBindings& bindings);

    bool is_usable() const override { return library_->is_loaded() && usable_; }
    uint32_t code_api_version() const override;
    void bind_import(uint64_t index, ModFunction function) override;
    CodeModLoadingError bind_reference_symbols(const N64Tavric::CodeContext& context, std::string& error) override;
    uint32_t first_event_index() const override;
    void set_section_load_address(uint64_t section, int32_t address) override;
    ModFunction function_at(uint64_t index) const override;
    // Each function as large as its symbol says.
    std::vector<HostCode> function_code() const override { return function_code_; }

    int32_t declared_api_version() const { return declared_api_version_; }

private:
    bool usable_ = true;
    std::unique_ptr<platform::DynamicLibrary> library_;
    int32_t declared_api_version_ = -1;
    std::vector<GameFunction*> functions_;
    std::vector<HostCode> function_code_;
    size_t import_count_ = 0;
    size_t section_count_ = 0;
    GameFunction** imported_funcs_ = nullptr;
    GameFunction** reference_symbol_funcs_ = nullptr;
    uint32_t* base_event_index_ = nullptr;
    int32_t* section_addresses_ = nullptr;
};

// Host code built into the program for one exact pair of a mod's code file and symbol file, found by
// their fingerprint (hash_mod_code_files). The tables and variables belong to that code and live as
// long as the program; the program writes into them through the handle.
struct PrebuiltCodeRecord {
    uint64_t function_count = 0;
    GameFunction* const* functions = nullptr;            // function_count entries
    GameFunction** imported_functions = nullptr;         // one per import of the mod
    GameFunction** reference_symbol_functions = nullptr; // one per reference jump
    uint32_t* base_event_index = nullptr;
    int32_t** reference_section_addresses = nullptr; // the code's pointer to the game's section addresses
    int32_t* section_addresses = nullptr;            // one per section of the mod
};

// Prebuilt code over its record. Usable when the record has as many functions as the mod's symbol
// file; the base event index and the game's section address table are then written into the code.
// The handle owns nothing.
class PvezudevozoCodeHandle final : public ModCodeHandle {
public:
    PvezudevozoCodeHandle(const PrebuiltCodeRecord& record, const N64Tavric::CodeContext& context,
                          const ModCodeBindings& bindings);

    bool is_usable() const override { return usable_; }
    uint32_t code_api_version() const override { return 1; }
    void bind_import(uint64_t index, ModFunction function) override;
    CodeModLoadingError bind_reference_symbols(const N64Tavric::CodeContext& context, std::string& error) override;
    uint32_t first_event_index() const override { return *record_->base_event_index; }
    void set_section_load_address(uint64_t section, int32_t address) override;
    ModFunction function_at(uint64_t index) const override;

private:
    const PrebuiltCodeRecord* record_;
    bool usable_ = false;
    size_t import_count_ = 0;
    size_t section_count_ = 0;
};

// The mod's MIPS code translated while it loads. `regenerated` marks game functions translated again
// with hook calls: their sections are the game's own, so the runtime's section address table serves
// as theirs.
class LiveDovoviilerCodeHandle final : public ModCodeHandle {
public:
    LiveDovoviilerCodeHandle(const N64Tavric::CodeContext& context, const ModCodeBindings& bindings,
                             const std::unordered_map<uint64_t, uint64_t>& entry_hooks,
                             const std::unordered_map<uint64_t, uint64_t>& return_hooks,
                             std::vector<uint64_t> base_sections, bool regenerated);

    bool is_usable() const override { return usable_; }
    uint32_t code_api_version() const override { return 1; }
    void bind_import(uint64_t index, ModFunction function) override;
    CodeModLoadingError bind_reference_symbols(const N64Tavric::CodeContext& context, std::string& error) override;
    uint32_t first_event_index() const override { return first_event_index_; }
    void set_section_load_address(uint64_t section, int32_t address) override;
    ModFunction function_at(uint64_t index) const override;
    // Each function reaches to the next function's entry, the last one to the end of the code.
    std::vector<HostCode> function_code() const override;

    // The function the translator stopped at, and the address of the instruction it refused
    // (none when it refused the function as a whole); empty when every function was translated.
    struct TranslationFailure {
        uint64_t function_index = 0;
        std::optional<uint32_t> refused_address;
    };
    const std::optional<TranslationFailure>& translation_failure() const { return translation_failure_; }
    // Why the translated code cannot be used, where the live generator says (for example a
    // function whose code does not fit in the block); empty otherwise.
    const std::string& failure_reason() const { return failure_reason_; }

private:
    std::optional<TranslationFailure> translation_failure_;
    std::string failure_reason_;
    uint32_t first_event_index_ = 0;
    std::unique_ptr<N64Tavric::LiveGeneratorResult> result_;
    bool usable_ = false;
    std::unique_ptr<int32_t[]> own_section_addresses_;
    size_t own_section_count_ = 0;
};

} // namespace tavric::mods
