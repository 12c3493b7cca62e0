#pragma once
// The texture replacement pane's decisions without Dear ImGui: what "Replace" does with the
// loaded packs, the path a chosen image is recorded under, and which pack's record of a texture
// the pane shows. The pane (game editor) draws them over one locked query of the texture cache
// (TextureCache::queryReplacements), so it never reads the cache's packs while another thread
// loads or edits them.
//
// Pure functions; any thread.

#include <cstdint>
#include <filesystem>
#include <string>

#include "vexil/texture_map.h"

namespace Vexil {

class TextureCache;

namespace Inspector {

// What the debugger hands the pane: the cache and the names of its three popups.
struct ReplacementPaneContext {
    TextureCache* textureCache = nullptr;
    std::string directoryOnlyPopup; // "Replace directory only"
    std::string outdatedPopup;      // "Replace outdated"
    std::string errorPopup;         // "Replace error"
};

// What pressing "Replace" leads to.
enum class ReplaceStep {
    DirectoryOnlyPopup, // the packs are not one folder
    OutdatedPopup,      // the database's hash version is 4 or less
    ChooseFile,         // the "Image Files" dialog
};
ReplaceStep replaceStep(bool singleDirectory, uint32_t hashVersion);

// What a chosen image becomes.
struct ChosenReplacement {
    enum class Kind {
        Nothing,    // no file was chosen
        ErrorPopup, // the file has no path inside the pack folder
        Add,        // addReplacement with relativePath
    };
    Kind kind = Kind::Nothing;
    std::string relativePath; // UTF-8, '/' separators
};
// The chosen file's path relative to the pack folder, both first resolved as far as they exist.
// A file outside the folder (a relative path that leaves it through "..", or none at all, as on
// another drive) gives the error popup: a pack only ever names its own files.
ChosenReplacement chooseReplacement(const std::filesystem::path& chosen, const std::filesystem::path& packFolder);

// The record the pane shows: the last loaded pack's that holds the texture; null when none does.
const ReplacementResolvedPath* findReplacementRecord(const ReplacementQuery& query);

} // namespace Inspector

} // namespace Vexil
