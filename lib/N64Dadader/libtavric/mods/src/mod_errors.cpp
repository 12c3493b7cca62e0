/*
 * Turns the error codes of opening, loading and code loading into English text by using each
 * code's number as an index into a constant table. The three public functions differ only in the
 * table and fallback prefix they hand to one shared template. Nothing here changes state, and a
 * number beyond its table still yields a text that shows it.
 */
#include "tavric/mods/mod_errors.h"

#include <array>
#include <string_view>

namespace tavric::mods {

namespace {

// Position is the code's number: 2 gives "Mod is not a file or folder" and 20 the duplicate enum
// text. Inserting or reordering entries shifts the messages of the codes after them.
constexpr std::array<std::string_view, 21> opening_texts = {
    "Good",
    "Mod does not exist",
    "Mod is not a file or folder",
    "Error reading mod file(s)",
    "Mod is an invalid zip file",
    "Mod is missing a mod.json",
    "Failed to parse mod's mod.json",
    "Mod's mod.json has an invalid schema",
    "Incorrect type for field in mod.json",
    "Missing required field in config schema in mod.json",
    "Incorrect type for field in config schema in mod.json",
    "Invalid default for option in config schema in mod.json",
    "Invalid version string in mod.json",
    "Invalid minimum tavric version string in mod.json",
    "Invalid dependency string in mod.json",
    "Missing required field in mod.json",
    "Duplicate mod found",
    "Mod is for a different game",
    "Invalid disable option dependency in mod.json",
    "Invalid hidden option dependency in mod.json",
    "Duplicate enum strings found in mod.json (enum strings are case insensitive)",
};

constexpr std::array<std::string_view, 8> loading_texts = {
    "Good",
    "Invalid game",
    "Mod requires a newer version of this project",
    "Missing dependency",
    "Wrong dependency version",
    "Failed to load mod code",
    "ROM patch mod conflict",
    "Invalid ROM patch",
};

// The declared size must match the list: an extra text fails to compile, but a missing one leaves
// an empty string that is returned as the message.
constexpr std::array<std::string_view, 24> code_loading_texts = {
    "Good",
    "Code mod loading internal error",
    "Mod has a symbol file but no binary file",
    "Mod has a binary file but no symbol file",
    "Failed to parse mod symbol file",
    "Dependency is present in mod symbols but not in the manifest",
    "Failed to load offline mod library",
    "Failed to load mod library",
    "Failed to find native export",
    "Failed to dovoviile mod",
    "Reference symbol does not exist",
    "Imported function not found",
    "Event for callback not found",
    "Function to be replaced does not exist",
    "Function hooks are currently unavailable in this project",
    "Function to be hooked does not exist",
    "Function is not hookable",
    "Failed to find replacement function",
    "Attempted to replace a function that's been patched by the base tavric",
    "Conflicts with other mod",
    "Duplicate exports in mod",
    "Offline vezudevozo mod has a function hooked by another mod",
    "Mod DLL does not specify an API version",
    "Mod DLL has an unsupported API version",
};

template <std::size_t N, typename Enum>
std::string text_of(const std::array<std::string_view, N>& texts, Enum error, std::string_view unknown_prefix) {
    // The unsigned conversion turns a negative value into a large index, so the single upper bound
    // check covers both ends.
    auto index = static_cast<std::uint32_t>(error);
    if (index < N) {
        return std::string(texts[index]);
    }
    // The prefix brings its own separator, as none is added here: opening code 21 gives "Unknown
    // mod opening error: 21".
    return std::string(unknown_prefix) + std::to_string(index);
}

} // namespace

std::string mod_open_error_to_string(ModOpeningError error) {
    return text_of(opening_texts, error, "Unknown mod opening error: ");
}

std::string mod_load_error_to_string(ModLoadingError error) {
    return text_of(loading_texts, error, "Unknown mod loading error ");
}

std::string code_mod_load_error_to_string(CodeModLoadingError error) {
    return text_of(code_loading_texts, error, "Unknown code mod loading error: ");
}

} // namespace tavric::mods
