#pragma once
// Installing dropped or chosen mod packages: the configuration modal opens on its "mods" tab, the
// packages are staged into the mods folder behind a waiting prompt, and then the staging is either
// removed again with the errors shown, committed at once, or kept while the player is asked
// whether installed mods may be overwritten.
//
// One staging at most waits for that answer, program-wide: a new drop cancels it first, so its
// staged files never outlive their prompt.
//
// Threads. drop_files runs on the main thread (files dropped on the window) or on the UI thread
// (the mod menu's dialog), with no UI context open; the prompt's actions run on the UI thread.

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "tavric/version.h"

namespace tavricui {

// Installs what the paths name. Returns after committing, after showing the errors, or while the
// overwrite prompt is showing. Nothing happens while a game runs; before the configuration modal
// exists the drop is refused with a warning.
void drop_files(const std::list<std::filesystem::path>& paths);

// One package that replaces installed files.
struct ModOverwriteInfo {
    std::string installed_name;
    std::string new_name;
    tavric::Version installed_version;
    tavric::Version new_version;
};

// The overwrite prompt's text: a line per package, "Name (1.0.0 -> 1.1.0)" when the names agree,
// else "Old (1.0.0) -> New (2.0.0)".
std::string mod_overwrite_text(const std::vector<ModOverwriteInfo>& infos);

// Whether a staging waits for the overwrite answer. Any thread.
bool has_pending_mod_install();

// Takes the errors of an overwrite's commit that are still to be shown (empty when none). The mod
// menu shows them at its Update: a prompt's own action cannot open a prompt. UI thread.
std::string take_unshown_install_errors();

} // namespace tavricui
