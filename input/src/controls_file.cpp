// "controls.json" (see controls_file.h for the forms). The reader never trusts a member's type:
// an element of the wrong shape is skipped, a binding of the wrong shape keeps its value, and no
// file ends the program.

#include "tavricinput/controls_file.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "input_context.h"
#include "platform/file_backup.h"
#include "platform/log.h"
#include "tavricinput/default_mappings.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_texts.h"

namespace tavricinput {

namespace {

using nlohmann::json;

constexpr int current_version = 3;

enum class ControlsRead { Missing, NotRead, Damaged, Read };

// Reads and parses one controls file. Damaged: a regular file there that could not be read or does
// not parse; the player's bytes that a save must not write over.
ControlsRead parse_file(const std::filesystem::path& path, json& out) {
    std::string text;
    switch (platform::read_settings_file(path, text, {"controls file", "input"})) {
    case platform::FileTextRead::Missing: return ControlsRead::Missing;
    case platform::FileTextRead::NotRegular: return ControlsRead::NotRead;
    case platform::FileTextRead::Unreadable: return ControlsRead::Damaged;
    case platform::FileTextRead::Read: break;
    }
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        platform::log_warning("input", "[WARN] Could not parse the controls file {}", path.c_str());
        return ControlsRead::Damaged;
    }
    out = std::move(parsed);
    return ControlsRead::Read;
}

// A JSON number as a whole number: a floating value is cut toward zero, one beyond the 64-bit
// range or not finite is refused.
bool read_integer(const json& value, int64_t& out) {
    if (value.is_number_unsigned()) {
        out = static_cast<int64_t>(value.get<uint64_t>());
        return true;
    }
    if (value.is_number_integer()) {
        out = value.get<int64_t>();
        return true;
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) {
            return false;
        }
        out = static_cast<int64_t>(number);
        return true;
    }
    return false;
}

const json* member(const json& object, std::string_view name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// False, leaving `out` alone, for anything but an object with numeric "input_type" and
// "input_id".
bool read_binding(const json& value, InputField& out) {
    const json* type = member(value, "input_type");
    const json* id = member(value, "input_id");
    int64_t type_number = 0;
    int64_t id_number = 0;
    if (type == nullptr || id == nullptr || !read_integer(*type, type_number) || !read_integer(*id, id_number)) {
        return false;
    }
    out = {static_cast<uint32_t>(type_number), static_cast<int32_t>(id_number)};
    return true;
}

void reset_to_defaults(int32_t profile, InputDevice device) {
    for (uint32_t i = 0; i < game_input_count; ++i) {
        reset_input_binding(profile, device, static_cast<GameInput>(i));
    }
}

InputDevice device_from_text(const json& value) {
    if (value.is_string() && value.get_ref<const std::string&>() == "Keyboard") {
        return InputDevice::Keyboard;
    }
    return InputDevice::Controller;
}

const char* device_text(InputDevice device) { return device == InputDevice::Keyboard ? "Keyboard" : "Controller"; }

// A text member, or the empty text when it is missing; false when it has another type.
bool read_text(const json& object, std::string_view name, std::string& out) {
    const json* value = member(object, name);
    if (value == nullptr) {
        out.clear();
        return true;
    }
    if (!value->is_string()) {
        return false;
    }
    out = value->get<std::string>();
    return true;
}

// Reads one element of "profiles"; returns the profile it filled, or -1 when it was skipped.
int32_t read_profile(const json& element) {
    if (!element.is_object()) {
        return -1;
    }
    std::string key;
    std::string name;
    if (!read_text(element, "key", key) || !read_text(element, "name", name)) {
        return -1;
    }
    const json* device_value = member(element, "device");
    const json* custom_value = member(element, "custom");
    if (key.empty() || name.empty() || device_value == nullptr) {
        return -1;
    }
    if (custom_value != nullptr && !custom_value->is_boolean()) {
        return -1;
    }
    const bool custom = custom_value != nullptr && custom_value->get<bool>();
    const int32_t profile = add_input_profile(key, name, device_from_text(*device_value), custom);
    // A key already in the store (a built-in one, or one the file repeats) keeps its profile's
    // device, whose defaults fill what the element lacks.
    const InputDevice device = get_input_profile_device(profile);
    if (!load_profile_mappings(element, profile, device, "mappings")) {
        reset_to_defaults(profile, device);
    }
    return profile;
}

// Reads one element of "controllers"; skipped unless it is whole and names an existing profile.
void read_controller(const json& element) {
    const json* guid = member(element, "guid");
    const json* profile_key = member(element, "profile");
    if (guid == nullptr || !guid->is_object() || profile_key == nullptr || !profile_key->is_string()) {
        return;
    }
    const int32_t profile = find_input_profile(profile_key->get<std::string>());
    if (profile == -1) {
        return;
    }
    const json* serial = member(*guid, "serial");
    if (serial == nullptr || !serial->is_string()) {
        return;
    }
    int64_t numbers[4] = {};
    const char* names[4] = {"vendor", "product", "version", "crc16"};
    for (size_t i = 0; i < 4; ++i) {
        const json* value = member(*guid, names[i]);
        if (value == nullptr || !read_integer(*value, numbers[i])) {
            return;
        }
    }
    set_controller_profile(make_controller_guid(serial->get<std::string>(), static_cast<uint32_t>(numbers[0]),
                                                static_cast<uint32_t>(numbers[1]), static_cast<uint32_t>(numbers[2]),
                                                static_cast<uint32_t>(numbers[3])),
                           profile);
}

json mappings_to_json(const InputProfile& profile) {
    json mappings = json::object();
    for (uint32_t i = 0; i < game_input_count; ++i) {
        json bindings = json::array();
        for (const InputField& binding : profile.mappings[i]) {
            bindings.push_back({{"input_type", binding.input_type}, {"input_id", binding.input_id}});
        }
        mappings[get_game_input_enum_name(static_cast<GameInput>(i))] = std::move(bindings);
    }
    return mappings;
}

} // namespace

bool load_profile_mappings(const json& value, int32_t profile, InputDevice device, const std::string& member_name) {
    const json* mappings = member(value, member_name);
    if (mappings == nullptr || !mappings->is_object()) {
        return false;
    }
    for (uint32_t i = 0; i < game_input_count; ++i) {
        const auto input = static_cast<GameInput>(i);
        const json* bindings = member(*mappings, get_game_input_enum_name(input));
        if (bindings == nullptr || !bindings->is_array()) {
            const std::vector<InputField> defaults = get_default_mapping(device, input);
            for (size_t b = 0; b < bindings_per_input && b < defaults.size(); ++b) {
                set_input_binding(profile, input, b, defaults[b]);
            }
            continue;
        }
        for (size_t b = 0; b < bindings_per_input && b < bindings->size(); ++b) {
            InputField field;
            if (read_binding((*bindings)[b], field)) {
                set_input_binding(profile, input, b, field);
            }
        }
    }
    return true;
}

bool read_json_file(const std::filesystem::path& path, json& out) {
    ControlsFileState& file = input_context().controls_file;
    std::lock_guard lock(file.mutex);
    file.unreadable.clear();
    const ControlsRead read = parse_file(path, out);
    if (read == ControlsRead::Read) {
        // Another top level reads as the older form and finds nothing in it: the file is kept too.
        if (!out.is_object()) {
            file.unreadable.add(path);
        }
        return true;
    }
    if (read == ControlsRead::Damaged) {
        file.unreadable.add(path);
    }
    const std::filesystem::path backup = platform::backup_file_path(path);
    const ControlsRead backup_read = parse_file(backup, out);
    if (backup_read == ControlsRead::Damaged || (backup_read == ControlsRead::Read && !out.is_object())) {
        file.unreadable.add(backup);
    }
    return backup_read == ControlsRead::Read;
}

bool write_json_file(const std::filesystem::path& path, const json& value) {
    // Bytes that are not UTF-8 (a controller's serial can hold any) are written as U+FFFD rather
    // than failing the whole file.
    const std::string text = value.dump(4, ' ', false, json::error_handler_t::replace);
    std::string failure;
    if (!platform::write_file_with_backup(path, text, &failure)) {
        platform::log_warning("input", "[WARN] {}", failure);
        return false;
    }
    return true;
}

bool load_input_profiles(const std::filesystem::path& path) {
    create_builtin_profiles();
    const int32_t keyboard_sp = get_sp_keyboard_profile_index();
    const int32_t controller_sp = get_sp_controller_profile_index();

    json document;
    if (!read_json_file(path, document)) {
        reset_to_defaults(keyboard_sp, InputDevice::Keyboard);
        reset_to_defaults(controller_sp, InputDevice::Controller);
        return false;
    }
    if (member(document, "version") == nullptr) {
        if (!load_profile_mappings(document, keyboard_sp, InputDevice::Keyboard, "keyboard")) {
            reset_to_defaults(keyboard_sp, InputDevice::Keyboard);
        }
        if (!load_profile_mappings(document, controller_sp, InputDevice::Controller, "controller")) {
            reset_to_defaults(controller_sp, InputDevice::Controller);
        }
        return true;
    }

    // A built-in profile the file does not fill gets the defaults: without bindings the game
    // could not be played, and the next save would store that.
    bool keyboard_filled = false;
    bool controller_filled = false;
    const auto fill_unread_builtins = [&] {
        if (!keyboard_filled) {
            reset_to_defaults(keyboard_sp, InputDevice::Keyboard);
        }
        if (!controller_filled) {
            reset_to_defaults(controller_sp, InputDevice::Controller);
        }
    };
    const json* profiles = member(document, "profiles");
    if (profiles == nullptr || !profiles->is_array()) {
        fill_unread_builtins();
        return false;
    }
    for (const json& element : *profiles) {
        const int32_t profile = read_profile(element);
        keyboard_filled = keyboard_filled || profile == keyboard_sp;
        controller_filled = controller_filled || profile == controller_sp;
    }
    fill_unread_builtins();

    const json* controllers = member(document, "controllers");
    if (controllers == nullptr || !controllers->is_array()) {
        return false;
    }
    for (const json& element : *controllers) {
        read_controller(element);
    }
    return true;
}

bool save_input_profiles(const std::filesystem::path& path) {
    const StoredBindings stored = get_stored_bindings();
    json profiles = json::array();
    for (const InputProfile& profile : stored.profiles) {
        profiles.push_back({
            {"key", profile.key},
            {"name", profile.name},
            {"device", device_text(profile.device)},
            {"custom", profile.custom},
            {"mappings", mappings_to_json(profile)},
        });
    }
    json controllers = json::array();
    for (const KnownController& known : stored.controllers) {
        const bool has_profile = known.profile >= 0 && static_cast<size_t>(known.profile) < stored.profiles.size();
        controllers.push_back({
            {"guid",
             {
                 {"serial", known.guid.serial},
                 {"vendor", known.guid.vendor},
                 {"product", known.guid.product},
                 {"version", known.guid.version},
                 {"crc16", known.guid.crc16},
             }},
            {"profile", has_profile ? stored.profiles[static_cast<size_t>(known.profile)].key : std::string()},
        });
    }
    json document = json::object();
    document["version"] = current_version;
    document["profiles"] = std::move(profiles);
    document["controllers"] = std::move(controllers);
    {
        // A file the last load could not read keeps the player's bindings: it is moved aside first,
        // and while it cannot be, nothing is written over it.
        ControlsFileState& file = input_context().controls_file;
        std::lock_guard lock(file.mutex);
        if (!file.unreadable.set_aside()) {
            return false;
        }
    }
    return write_json_file(path, document);
}

} // namespace tavricinput
