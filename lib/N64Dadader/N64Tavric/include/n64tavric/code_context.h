#pragma once
// One body of MIPS code that the live translator turns into host code: its sections with their
// relocations, its functions with their instruction words, the code image they come from and,
// for a mod, what the code asks of and offers to the rest of the system.
//
// A context has no lock: it is filled and read by one thread at a time (the thread that loads
// mods). Names are byte strings copied from the symbol file; they carry no terminator and may
// hold any byte value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace N64Tavric {

// Reserved target-section numbers of a relocation; never section indexes.
inline constexpr uint16_t EVENT_SECTION = 0xFFFC;
inline constexpr uint16_t IMPORT_SECTION = 0xFFFD;

struct CodeReloc {
    uint32_t address = 0;       // console address of the relocated word
    uint32_t target_offset = 0; // offset inside the target section; 0 for imports and events
    uint32_t symbol_index = 0;  // index into imports or events; 0 otherwise
    uint16_t target_section = 0;
    uint8_t type = 0; // ELF MIPS relocation type: 2, 4, 5 or 6
    bool external_target = false;
};

struct CodeSection {
    uint32_t image_offset = 0;
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t bss_size = 0;
    std::vector<CodeReloc> relocs;
    std::string name;
    bool relocatable = false;
    bool fixed_address = false;
};

// The indexes of the functions that start at one address, in the order they were added. Nearly
// every address starts one function, and a symbol file may name millions: one index is held in
// place, and only a second takes a heap block.
class FunctionIndexes {
public:
    FunctionIndexes() = default;
    FunctionIndexes(const FunctionIndexes& other);
    FunctionIndexes& operator=(const FunctionIndexes& other);
    FunctionIndexes(FunctionIndexes&& other) noexcept;
    FunctionIndexes& operator=(FunctionIndexes&& other) noexcept;
    ~FunctionIndexes() = default;

    void push_back(uint64_t index);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint64_t* begin() const { return more_ ? more_.get() : &first_; }
    const uint64_t* end() const { return begin() + size_; }
    uint64_t operator[](size_t i) const { return begin()[i]; }
    bool operator==(const std::vector<uint64_t>& indexes) const;

private:
    uint64_t first_ = 0;
    std::unique_ptr<uint64_t[]> more_; // every index once there are two or more
    uint32_t size_ = 0;
    uint32_t capacity_ = 0; // of more_
};

struct CodeFunction {
    uint32_t address = 0;
    uint32_t image_offset = 0;
    // The four image bytes of each instruction read as a little-endian value: the big-endian
    // instruction byte-swapped. Swap back before decoding.
    std::vector<uint32_t> words;
    std::string name; // empty, or the name under which the function is exported
    uint16_t section_index = 0;
};

struct ImportEntry {
    std::string name;
    uint64_t dependency_index = 0;
};

struct DependencyEvent {
    uint64_t dependency_index = 0;
    std::string name;
};

struct EventCallback {
    uint64_t function_index = 0;
    uint64_t dependency_event_index = 0;
};

struct CodeReplacement {
    uint32_t function_index = 0;
    uint32_t game_section_vrom = 0;
    uint32_t game_function_address = 0;
    uint32_t flags = 0;

    // Replace the game function even when the system's own patch code already replaces it.
    bool force() const { return flags & 1u; }
};

struct CodeHook {
    uint32_t function_index = 0;
    uint32_t game_section_vrom = 0;
    uint32_t game_function_address = 0;
    uint32_t flags = 0;

    // Run when the game function returns rather than when it is entered.
    bool at_return() const { return flags & 1u; }
};

class CodeContext {
public:
    std::vector<CodeSection> sections;
    std::vector<CodeFunction> functions;
    // Every function that starts at an address, in the order the functions were added.
    std::unordered_map<uint32_t, FunctionIndexes> functions_at_address;
    std::vector<uint8_t> image;
    bool call_through_lookup = false;
    std::vector<std::string> dependencies;
    std::unordered_map<std::string, uint64_t> dependency_index_of;
    std::vector<ImportEntry> imports;
    std::vector<DependencyEvent> dependency_events;
    // One map per dependency, same position as in dependencies.
    std::vector<std::unordered_map<std::string, uint64_t>> dependency_event_index_of;
    std::vector<CodeReplacement> replacements;
    std::vector<uint64_t> exports;
    std::vector<EventCallback> callbacks;
    std::vector<std::string> events;
    std::vector<CodeHook> hooks;

    // False, changing nothing, when the id is already registered.
    bool register_dependency(const std::string& mod_id);
    // The caller has checked the dependency index.
    void register_import(std::string name, uint64_t dependency_index);
    // False, changing nothing, when the dependency index is out of range. A name already
    // registered for that dependency gives the existing index.
    bool register_dependency_event(const std::string& name, uint64_t dependency_index, uint64_t& event_index);
    bool register_callback(uint64_t dependency_event_index, uint64_t function_index);
    void register_event(std::string name);
};

} // namespace N64Tavric
