/*
 * Gives the three stages of bringing in a mod, opening it, loading it for a game and linking its
 * code, a separate result type each, with a function that turns each result into text. Zero means
 * success in all three, and the other numbers have a meaning only within their own type. The
 * registry's folder scan returns opening results next to the mod's path, and the registry forwards
 * the texts for opening and loading.
 */
#pragma once
// Numbered mod failures and their fixed texts. Any thread.

#include <cstdint>
#include <string>

namespace tavric::mods {

// The result of opening one mod.
enum class ModOpeningError : std::uint32_t {
    // The scan reports every value other than this one as a failed mod.
    Good = 0,
    DoesNotExist = 1,
    NotModFileOrFolder = 2,
    FileError = 3,
    InvalidZip = 4,
    NoManifest = 5,
    FailedToParseManifest = 6,
    InvalidManifestSchema = 7,
    IncorrectManifestFieldType = 8,
    MissingConfigSchemaField = 9,
    IncorrectConfigSchemaType = 10,
    InvalidConfigSchemaDefault = 11,
    InvalidVersionString = 12,
    InvalidMinimumVersionString = 13,
    InvalidDependencyString = 14,
    MissingManifestField = 15,
    DuplicateMod = 16,
    WrongGame = 17,
    InvalidDisableOptionDependency = 18,
    InvalidHiddenOptionDependency = 19,
    DuplicateEnumStrings = 20,
};

// The result of loading one enabled mod for a game.
enum class ModLoadingError : std::uint32_t {
    Good = 0,
    InvalidGame = 1,
    MinimumVersionNotMet = 2,
    MissingDependency = 3,
    WrongDependencyVersion = 4,
    FailedToLoadCode = 5,
    RomPatchConflict = 6,
    FailedToLoadPatch = 7,
};

// The result of loading and linking a mod's code.
enum class CodeModLoadingError : std::uint32_t {
    Good = 0,
    InternalError = 1,
    HasSymsButNoBinary = 2,
    HasBinaryButNoSyms = 3,
    FailedToParseSyms = 4,
    MissingDependencyInManifest = 5,
    FailedToLoadOfflineLibrary = 6,
    FailedToLoadNativeLibrary = 7,
    FailedToFindNativeExport = 8,
    FailedToTranslate = 9,
    InvalidReferenceSymbol = 10,
    InvalidImport = 11,
    InvalidCallbackEvent = 12,
    InvalidFunctionReplacement = 13,
    HooksUnavailable = 14,
    InvalidHook = 15,
    CannotBeHooked = 16,
    FailedToFindReplacement = 17,
    BaseTavricConflict = 18,
    ModConflict = 19,
    DuplicateExport = 20,
    OfflineModHooked = 21,
    NoSpecifiedApiVersion = 22,
    UnsupportedApiVersion = 23,
};

// The type selects the text: 16 is DuplicateMod when opening but CannotBeHooked when linking code,
// so a bare number must not be passed between stages.
std::string mod_open_error_to_string(ModOpeningError error);
std::string mod_load_error_to_string(ModLoadingError error);
std::string code_mod_load_error_to_string(CodeModLoadingError error);

} // namespace tavric::mods
