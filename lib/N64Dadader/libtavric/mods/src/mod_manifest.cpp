/*
 * Turns the JSON bytes of a mod manifest into a ModManifest and, when a config group is passed,
 * fills that group from the manifest's option schema. parse_manifest reads the fields in a fixed
 * order through small readers that share one lookup and one way of reporting. The first failure
 * ends the parse, so the error code and parameter describe that one alone, and fields read earlier
 * keep their values. A caller should therefore discard the manifest and the group after an error.
 */
#include "tavric/mods/mod_manifest.h"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/file_backup.h"
#include "tavric/mods/mod_json.h"
#include "tavric/mods/mod_option_schema.h"

namespace tavric::mods {

namespace {

using nlohmann::json;

// Null means the key is absent. A key present with a JSON null gives a pointer to that null, which
// then fails the readers' type checks. The pointer refers into `object` and lives no longer than
// it.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

ModOpeningError fail(std::string& error_param, const std::string& param, ModOpeningError code) {
    error_param = param;
    return code;
}

// The field readers: 8 for a present key of the wrong JSON type, 15 for an absent required one,
// the key being the error parameter either way.

// A string or a bool; an absent optional one takes `default_value`.
template <typename T>
ModOpeningError read_manifest_value(const json& manifest, const char* key, bool required, std::string& error_param,
                                    T& out, const T& default_value = {}) {
    // The type check below knows two cases and would test any other T as a string.
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, bool>);
    const json* value = member(manifest, key);
    if (value == nullptr) {
        if (required) {
            return fail(error_param, key, ModOpeningError::MissingManifestField);
        }
        out = default_value;
        return ModOpeningError::Good;
    }
    // Tested before the get, which throws when the JSON type does not match.
    if (std::is_same_v<T, bool> ? !value->is_boolean() : !value->is_string()) {
        return fail(error_param, key, ModOpeningError::IncorrectManifestFieldType);
    }
    out = value->get<T>();
    return ModOpeningError::Good;
}

ModOpeningError read_manifest_string_array(const json& manifest, const char* key, bool required,
                                           std::string& error_param, std::vector<std::string>& out) {
    const json* value = member(manifest, key);
    if (value == nullptr) {
        // An absent optional array leaves `out` as it was; it is not cleared.
        return required ? fail(error_param, key, ModOpeningError::MissingManifestField) : ModOpeningError::Good;
    }
    if (!json_get_string_array(*value, out)) {
        return fail(error_param, key, ModOpeningError::IncorrectManifestFieldType);
    }
    return ModOpeningError::Good;
}

// Always required. Text that is no version gives `bad_text` with the text as the parameter.
ModOpeningError read_manifest_version(const json& manifest, const char* key, std::string& error_param, Version& out,
                                      ModOpeningError bad_text) {
    std::string text;
    // A missing or non-string field returns here with the key as the parameter; only a string that
    // fails to parse gets as far as `bad_text`.
    if (ModOpeningError result = read_manifest_value(manifest, key, true, error_param, text);
        result != ModOpeningError::Good) {
        return result;
    }
    if (!Version::from_string(text, out)) {
        return fail(error_param, text, bad_text);
    }
    return ModOpeningError::Good;
}

ModOpeningError read_dependencies(const json& manifest, const char* key, bool optional, std::string& error_param,
                                  ModManifest& out) {
    std::vector<std::string> texts;
    if (ModOpeningError result = read_manifest_string_array(manifest, key, false, error_param, texts);
        result != ModOpeningError::Good) {
        return result;
    }
    for (const std::string& text : texts) {
        ModDependency dependency;
        if (!parse_dependency(text, dependency)) {
            return fail(error_param, text, ModOpeningError::InvalidDependencyString);
        }
        dependency.optional = optional;
        // The index is the list size before the push. As both dependency fields fill the same
        // list, two required entries get 0 and 1 and the first optional one gets 2. This line must
        // stay ahead of the push, which moves the id away.
        out.dependencies_by_id.emplace(dependency.mod_id, out.dependencies.size());
        out.dependencies.push_back(std::move(dependency));
    }
    return ModOpeningError::Good;
}

ModOpeningError read_native_libraries(const json& manifest, std::string& error_param, ModManifest& out) {
    const json* libraries = member(manifest, "native_libraries");
    if (libraries == nullptr) {
        return ModOpeningError::Good;
    }
    if (!libraries->is_object()) {
        return fail(error_param, "native_libraries", ModOpeningError::IncorrectManifestFieldType);
    }
    // Each key is a library name and its value the array of its exports: {"x": ["f", "g"]} gives
    // one entry with two exports. An empty array is accepted.
    for (const auto& [name, exports] : libraries->items()) {
        NativeLibraryManifest library;
        library.name = name;
        // The name is joined to the mods folder when the library is loaded.
        if (!platform::is_plain_file_name(library.name) || !json_get_string_array(exports, library.exports)) {
            return fail(error_param, "native_libraries", ModOpeningError::IncorrectManifestFieldType);
        }
        out.native_libraries.push_back(std::move(library));
    }
    return ModOpeningError::Good;
}

ModOpeningError read_config_schema(const json& manifest, std::string& error_param, config::Config* config) {
    const json* schema = member(manifest, "config_schema");
    if (schema == nullptr) {
        return ModOpeningError::Good;
    }
    if (!schema->is_object()) {
        return fail(error_param, "config_schema", ModOpeningError::IncorrectManifestFieldType);
    }
    const json* options = member(*schema, "options");
    // The schema may be left out, but once it is there it must have "options", if only as an empty
    // array.
    if (options == nullptr) {
        return fail(error_param, "options", ModOpeningError::MissingConfigSchemaField);
    }
    if (!options->is_array()) {
        return fail(error_param, "options", ModOpeningError::IncorrectManifestFieldType);
    }
    // The first pass runs with or without a config, so a bad option fails the manifest either way.
    for (const json& option : *options) {
        if (ModOpeningError result = parse_config_option(option, config, error_param);
            result != ModOpeningError::Good) {
            return result;
        }
    }
    // The second pass looks the dependencies up in the group and has nothing to work on without
    // one.
    if (config == nullptr) {
        return ModOpeningError::Good;
    }
    // Every option is in the group now, so a dependency may name one declared after it.
    for (const json& option : *options) {
        switch (parse_option_dependencies(option, *config)) {
        case ModOpeningError::Good: break;
        case ModOpeningError::InvalidHiddenOptionDependency:
            return fail(error_param, "hidden_from", ModOpeningError::InvalidHiddenOptionDependency);
        // Any other failure code ends up here and is reported as a "disabled_from" error.
        default: return fail(error_param, "disabled_from", ModOpeningError::InvalidDisableOptionDependency);
        }
    }
    return ModOpeningError::Good;
}

// Plain ranges keep the answer independent of the locale and well defined for negative char
// values, which isalpha does not promise.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Accepts "*", "." or an identifier: a letter or underscore, then letters, digits and underscores.
// "a_1" passes; "1a", "a-b" and the empty string do not.
bool is_dependency_id(const std::string& id) {
    if (id == "*" || id == ".") {
        return true;
    }
    if (id.empty() || !(is_ascii_letter(id[0]) || id[0] == '_')) {
        return false;
    }
    for (char c : id) {
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
    }
    return true;
}

} // namespace

bool parse_dependency(const std::string& text, ModDependency& out) {
    // "x:1.2.3" splits into the id "x" and the version text "1.2.3". Without a colon, find gives
    // npos, substr takes the whole text as the id and the version stays default-constructed.
    const size_t colon = text.find(':');
    std::string id = text.substr(0, colon);
    if (!is_dependency_id(id)) {
        return false;
    }
    Version version;
    if (colon != std::string::npos && !Version::from_string(text.substr(colon + 1), version)) {
        return false;
    }
    // Written only after both halves have parsed, so a false return leaves `out` unchanged.
    out.mod_id = std::move(id);
    out.version = std::move(version);
    return true;
}

ModOpeningError parse_manifest(ModManifest& manifest, std::span<const std::uint8_t> manifest_bytes,
                               std::string& error_param, config::Config* config) {
    // Strict JSON: no comments, no exceptions. Within one object a repeated key keeps its last value.
    const json root = json::parse(manifest_bytes.begin(), manifest_bytes.end(), nullptr, false);
    // With exceptions off, a syntax error shows up as a discarded value. Text such as "[]" is
    // valid JSON and fails the object check instead. Neither case sets error_param, so it keeps
    // what the caller had in it.
    if (root.is_discarded()) {
        return ModOpeningError::FailedToParseManifest;
    }
    if (!root.is_object()) {
        return ModOpeningError::InvalidManifestSchema;
    }

    std::string game_id;
    ModOpeningError result = read_manifest_value(root, "game_id", true, error_param, game_id);
    if (result != ModOpeningError::Good) {
        return result;
    }
    // The manifest names one game, but the list can hold several; the id is appended to whatever
    // the list already has.
    manifest.mod_game_ids.push_back(std::move(game_id));

    result = read_manifest_value(root, "id", true, error_param, manifest.mod_id);
    if (result != ModOpeningError::Good) {
        return result;
    }
    // The id names the mod's option file, save folder and installed files: it must stay one entry
    // of a folder.
    if (!platform::is_plain_file_name(manifest.mod_id)) {
        // The parameter is a whole phrase here, not just the key, because the field may well be a
        // string and the code alone would mislead.
        return fail(error_param, "id: must be a plain name, not empty and not a path",
                    ModOpeningError::IncorrectManifestFieldType);
    }

    const std::pair<const char*, std::string*> texts[] = {
        {"display_name", &manifest.display_name},
        {"description", &manifest.description},
        {"short_description", &manifest.short_description},
    };
    for (const auto& [key, target] : texts) {
        // The entry is recognised by the address of its target: display_name must be present,
        // while the two descriptions become empty when absent.
        const bool required = target == &manifest.display_name;
        result = read_manifest_value(root, key, required, error_param, *target);
        if (result != ModOpeningError::Good) {
            return result;
        }
    }

    result =
        read_manifest_version(root, "version", error_param, manifest.version, ModOpeningError::InvalidVersionString);
    if (result != ModOpeningError::Good) {
        return result;
    }
    result = read_manifest_string_array(root, "authors", true, error_param, manifest.authors);
    if (result != ModOpeningError::Good) {
        return result;
    }
    result = read_manifest_version(root, "minimum_tavric_version", error_param, manifest.minimum_tavric_version,
                                   ModOpeningError::InvalidMinimumVersionString);
    if (result != ModOpeningError::Good) {
        return result;
    }
    // Absent means enabled; the next field, custom_gamemode, defaults to false.
    result = read_manifest_value(root, "enabled_by_default", false, error_param, manifest.enabled_by_default, true);
    if (result != ModOpeningError::Good) {
        return result;
    }
    result = read_manifest_value(root, "custom_gamemode", false, error_param, manifest.custom_gamemode, false);
    if (result != ModOpeningError::Good) {
        return result;
    }
    result = read_dependencies(root, "dependencies", false, error_param, manifest);
    if (result != ModOpeningError::Good) {
        return result;
    }
    result = read_dependencies(root, "optional_dependencies", true, error_param, manifest);
    if (result != ModOpeningError::Good) {
        return result;
    }
    result = read_native_libraries(root, error_param, manifest);
    if (result != ModOpeningError::Good) {
        return result;
    }
    // Comes last, so the config group is not touched unless every other field was accepted.
    return read_config_schema(root, error_param, config);
}

} // namespace tavric::mods
