#pragma once
// "mods.json", the mod list file: which mods the player enabled, the load order and the game
// mode last started. One JSON object written with an indent of 4:
//   "enabled_mods"      array of mod ids (the player's choices; auto-enabled mods are not listed)
//   "latest_game_mode"  string, empty when no game mode was started
//   "mod_order"         array of the ids of every opened mod, in load order
// A reader accepts any of the keys missing and ignores others.
//
// The file is outside input: a key of the wrong shape reads as nothing, and a file that does not
// parse falls back to its ".bak". When neither parses, the damaged file is moved aside by a rename,
// as ".bad" (".bad1", ... when taken; never a copy, never over an earlier one), before anything can
// write over it. Writes go through the settings-file writer (platform/file_backup.h).
//
// Any thread; callers serialise the writes of one path (the registry's save thread is the only
// writer).

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tavric::mods {

// Reads the file at `path`, else its ".bak". False, every output unchanged, when neither can be
// opened and parsed. Otherwise, for an object: a well-formed "enabled_mods" (strings only) is
// added to `enabled`, a well-formed "mod_order" replaces `order` (one that holds anything but
// strings empties it, one that is no array leaves it), a string "latest_game_mode" replaces
// `latest_game_mode` and any other value empties it; a value that is no object reads nothing.
// True then. Each problem found is logged with the file's path.
bool load_mod_list(const std::filesystem::path& path, std::string& latest_game_mode, std::set<std::string>& enabled,
                   std::vector<std::string>& order);

// Writes the file through a temporary file of its own, keeping the previous file as ".bak". False,
// leaving the file and its ".bak" as they were and no temporary file behind, when any step fails
// (the reason is logged).
bool save_mod_list(const std::filesystem::path& path, const std::string& latest_game_mode,
                   const std::set<std::string>& enabled, const std::vector<std::string>& order);

} // namespace tavric::mods
