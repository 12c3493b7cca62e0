#pragma once
// "controls.json": the input profiles and the controllers the program has met.
//
// Current form: {"version": 3, "profiles": [...], "controllers": [...]}. A profile is
// {"key", "name", "device" ("Controller" or "Keyboard"), "custom", "mappings"}, where
// "mappings" holds one member per game input (named as the enumerator) with an array of its two
// bindings {"input_type", "input_id"}. A controller is {"guid": {"serial", "vendor", "product",
// "version", "crc16"}, "profile": the key of its profile}. Members are written in name order,
// indented by four spaces. An older form without "version" held only the two single-player
// mappings as "keyboard" and "controller"; it is still read, never written.
//
// Reading is forgiving: missing members take defaults, elements of the wrong shape are skipped,
// and the built-in profiles always end up with bindings, from the file or from the defaults.
// Writing goes through a temporary file and keeps the previous file as ".bak"; readers fall
// back to the ".bak" when the file is missing or does not parse.
//
// Loading runs once on the main thread at start-up, before the runtime starts; saving runs on
// the UI thread. Both reach the profiles only through input_profiles.h.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tavricinput/input_types.h"

namespace tavricinput {

// Creates the built-in profiles and reads the file into the profile store. True when the file
// (or its backup) was read in full; when neither parses, the built-in profiles get the
// defaults and the result is false.
bool load_input_profiles(const std::filesystem::path& path);

// Writes every profile and known controller. False when the file could not be written; the
// previous file then stays in place.
bool save_input_profiles(const std::filesystem::path& path);

// Reads the "mappings"-shaped object `value[member]` into the profile: per input the first two
// array elements become its bindings (a one-element array leaves the second as it was); an
// input the object lacks takes the device's defaults where there are any. False, with nothing
// read, when `value` is not an object or its member is missing or not an object.
bool load_profile_mappings(const nlohmann::json& value, int32_t profile, InputDevice device, const std::string& member);

// Parses the file, or its ".bak" when the file is missing or does not parse. False when
// neither parses.
bool read_json_file(const std::filesystem::path& path, nlohmann::json& out);

// Writes the value (members in name order, indented by four spaces) through a temporary file of
// its own and keeps the previous file as ".bak". False when any step failed (the reason is logged).
bool write_json_file(const std::filesystem::path& path, const nlohmann::json& value);

} // namespace tavricinput
