// Option groups in JSON files: the plain form (options keyed by id) for the program's groups and
// the mod form {"mod_id", "mod_version", "tavric_version", "storage"} in "mod_config".
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/file_backup.h"
#include "platform/log.h"
#include "tavric/config.h"
#include "tavric/config_path.h"
#include "tavric/version.h"

namespace tavric::config {

namespace {

// A whole-number option is stored as a 32-bit integer: truncate toward zero, clamp to the range,
// and store 0 for a value that is not a number.
int32_t to_stored_integer(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    constexpr double low = static_cast<double>(std::numeric_limits<int32_t>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<int32_t>::max());
    if (value <= low) {
        return std::numeric_limits<int32_t>::min();
    }
    if (value >= high) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(value);
}

const nlohmann::json& member_or_null(const nlohmann::json& object, const std::string& key) {
    static const nlohmann::json null_value;
    if (!object.is_object()) {
        return null_value;
    }
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

// Whether a stored JSON value has the shape its option type expects; null (an absent member)
// counts as fitting, since a new option simply takes its default.
bool fits_type(const nlohmann::json& value, ConfigOptionType type) {
    if (value.is_null()) {
        return true;
    }
    switch (type) {
    case ConfigOptionType::Enum:
    case ConfigOptionType::String: return value.is_string();
    case ConfigOptionType::Number: return value.is_number();
    case ConfigOptionType::Bool: return value.is_boolean();
    case ConfigOptionType::None: break;
    }
    return true;
}

// The group's file name comes from a mod's id for mod groups: one that would reach outside the
// storage folder is refused.
bool file_name_allowed(const std::string& file_name) {
    if (platform::is_plain_file_name(file_name)) {
        return true;
    }
    platform::log_warning("options", "[WARN] Refused option file name \"{}\"", file_name.c_str());
    return false;
}

// Whether the token is one JSON number as a whole: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
    size_t i = 0;
    const auto digits = [&] {
        const size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    if (i < token.size() && token[i] == '-') {
        ++i;
    }
    const size_t start = i;
    const size_t whole = digits();
    if (whole == 0 || (whole > 1 && token[start] == '0')) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (digits() == 0) {
            return false;
        }
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    return i == token.size();
}

// Whether a JSON number's text lies beyond a double (1e400), which the JSON library refuses along
// with the whole text. A number too small for a double reads as 0 and is no overflow.
bool beyond_a_double(std::string_view token) {
    if (!is_json_number(token)) {
        return false;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Only a token that is one number as a whole: "1e400e5" is no number, and the JSON reader
    // refuses it as it stands.
    if (error != std::errc::result_out_of_range || end != token.data() + token.size()) {
        return false;
    }
    // Only now the direction matters: an overflow reads as infinity in the C locale.
    const locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale == static_cast<locale_t>(nullptr)) {
        return false;
    }
    const std::string text(token);
    const bool overflow = std::isinf(::strtod_l(text.c_str(), nullptr, c_locale));
    ::freelocale(c_locale);
    return overflow;
}

// The text with every number beyond a double replaced by the largest double of its sign, which the
// option's range then holds like any other number out of range; nothing when no number needs it.
// Strings are passed over whole, escapes included.
std::optional<std::string> cap_numbers_beyond_a_double(std::string_view text) {
    std::optional<std::string> capped;
    size_t copied = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            in_string = c != '"';
            i += c == '\\' ? 2 : 1;
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++i;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) {
            ++end;
        }
        if (beyond_a_double(text.substr(i, end - i))) {
            if (!capped) {
                capped.emplace();
            }
            capped->append(text.substr(copied, i - copied));
            capped->append(c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308");
            copied = end;
        }
        i = end;
    }
    if (capped) {
        capped->append(text.substr(copied));
    }
    return capped;
}

// How a number read from a file is shown in a message: a number that was beyond a double reads as
// the largest one, which no one writes.
std::string shown_number(double number) {
    if (std::abs(number) == std::numeric_limits<double>::max()) {
        return number > 0 ? "beyond the largest number" : "beyond the smallest number";
    }
    return fmt::format("{}", number);
}

// A number read from a file is held to its option's range, so a hand-edited or damaged file never
// gives the program a value its page could not set (a deadzone past 100 % zeroes every stick). A
// range that holds no value between its ends (a mod option without "min" and "max") is no range.
ConfigValue held_to_range(const ConfigOption& option, const ConfigValue& value, const std::filesystem::path& source) {
    const auto& details = std::get<NumberOptionDetails>(option.details);
    const double* number = std::get_if<double>(&value);
    if (number == nullptr || !(details.min < details.max)) {
        return value;
    }
    const double held = std::clamp(*number, details.min, details.max);
    if (held == *number) {
        return value;
    }
    platform::log_warning("options", "[WARN] Option \"{}\" in {} is {}, outside its range {} to {}; {} is used",
                          option.id.c_str(), source.c_str(), shown_number(*number), details.min, details.max, held);
    return held;
}

} // namespace

std::filesystem::path get_config_storage_path(bool is_mod_config) {
    const std::filesystem::path folder = get_stored_config_path();
    return is_mod_config ? folder / "mod_config" : folder;
}

nlohmann::json Config::encode_option(const ConfigOption& option, const ConfigValue& value) const {
    if (auto serializer = value_serializers_.find(option.id); serializer != value_serializers_.end()) {
        return serializer->second(value);
    }
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const uint32_t current = std::get<uint32_t>(value);
        for (const auto& choice : std::get<EnumOptionDetails>(option.details).options) {
            if (choice.value == current) {
                return choice.key;
            }
        }
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    case ConfigOptionType::Number: {
        const double number = std::get<double>(value);
        if (std::get<NumberOptionDetails>(option.details).precision == 0) {
            return to_stored_integer(number);
        }
        return number;
    }
    case ConfigOptionType::String: return std::get<std::string>(value);
    case ConfigOptionType::Bool: return std::get<bool>(value);
    case ConfigOptionType::None: break;
    }
    return nlohmann::json(nlohmann::json::value_t::discarded);
}

nlohmann::json Config::options_to_json() const {
    nlohmann::json object = nlohmann::json::object();
    for (size_t i = 0; i < schema_.options.size(); ++i) {
        const ConfigOption& option = schema_.options[i];
        // An id added twice holds the later option's value, perhaps of another type: that option
        // writes the member.
        if (index_of(option.id) != i) {
            continue;
        }
        nlohmann::json encoded = encode_option(option, value_or_default(values_, i));
        if (!encoded.is_discarded()) {
            object[option.id] = std::move(encoded);
        }
    }
    return object;
}

nlohmann::json Config::to_json() const {
    if (!is_mod_config_) {
        return options_to_json();
    }
    return nlohmann::json{
        {"mod_id", id_},
        {"mod_version", mod_version_},
        {"tavric_version", get_project_version().to_string()},
        {"storage", options_to_json()},
    };
}

bool Config::save_config(const nlohmann::json& json) {
    const std::filesystem::path folder = get_config_storage_path(is_mod_config_);
    const std::filesystem::path path = folder / file_name_;
    bool ok = false;
    std::string failure;
    if (file_name_allowed(file_name_) && unreadable_files_.set_aside()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        ok = platform::write_file_with_backup(path, json.dump(4), &failure);
    }
    if (!ok) {
        platform::log_error("options", "[ERROR] Could not write the option file {}{}{}", path.c_str(),
                            failure.empty() ? "" : ": ", failure);
    }
    if (save_callback) {
        save_callback();
    }
    if (!ok && save_failure_callback) {
        save_failure_callback(path);
    }
    return ok;
}

ConfigValue Config::value_from_json(const nlohmann::json& value, const ConfigOption& option) const {
    if (auto parser = value_parsers_.find(option.id); parser != value_parsers_.end()) {
        return parser->second(value);
    }
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto& details = std::get<EnumOptionDetails>(option.details);
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            for (const auto& choice : details.options) {
                if (equal_ignoring_ascii_case(choice.key, text)) {
                    return choice.value;
                }
            }
        }
        return details.default_value;
    }
    case ConfigOptionType::Number:
        if (value.is_number()) {
            return value.get<double>();
        }
        return std::get<NumberOptionDetails>(option.details).default_value;
    case ConfigOptionType::String:
        if (value.is_string()) {
            return value.get<std::string>();
        }
        return std::get<StringOptionDetails>(option.details).default_value;
    case ConfigOptionType::Bool:
        if (value.is_boolean()) {
            return value.get<bool>();
        }
        return std::get<BoolOptionDetails>(option.details).default_value;
    case ConfigOptionType::None: break;
    }
    return std::monostate{};
}

// Reads and parses one file. A missing file is silent; a file that cannot be read or parsed, or
// whose top level is not an object, is reported with the reason and counts as unreadable.
Config::DocumentRead Config::read_document(const std::filesystem::path& path, nlohmann::json& out) const {
    std::string text;
    switch (platform::read_settings_file(path, text, {"option file", "options"})) {
    case platform::FileTextRead::Missing: return DocumentRead::Missing;
    case platform::FileTextRead::NotRegular: return DocumentRead::NotRegular;
    case platform::FileTextRead::Unreadable: return DocumentRead::Damaged;
    case platform::FileTextRead::Read: break;
    }
    const std::optional<std::string> capped = cap_numbers_beyond_a_double(text);
    nlohmann::json document = nlohmann::json::parse(capped ? *capped : text, nullptr, false);
    if (document.is_discarded()) {
        platform::log_warning("options", "[WARN] Could not parse the option file {}", path.c_str());
        return DocumentRead::Damaged;
    }
    if (!document.is_object()) {
        platform::log_warning("options", "[WARN] The option file {} does not hold a JSON object", path.c_str());
        return DocumentRead::Damaged;
    }
    out = std::move(document);
    return DocumentRead::Read;
}

bool Config::load_config(const ConfigCheck& check) {
    if (!file_name_allowed(file_name_)) {
        return false;
    }
    const std::filesystem::path path = get_config_storage_path(is_mod_config_) / file_name_;
    nlohmann::json document;
    std::filesystem::path source_path = path;
    unreadable_files_.clear();
    if (const DocumentRead file = read_document(path, document); file != DocumentRead::Read) {
        if (file == DocumentRead::Damaged) {
            unreadable_files_.add(path);
        }
        // The backup's name follows links to the file, so it is looked for only when needed.
        source_path = platform::backup_file_path(path);
        const DocumentRead backup = read_document(source_path, document);
        if (backup == DocumentRead::Damaged) {
            unreadable_files_.add(source_path);
        }
        if (backup != DocumentRead::Read) {
            if (requires_confirmation_) {
                revert_temp_config();
            }
            if (!is_mod_config_) {
                apply();
            }
            update_all_dependents();
            option_updates.clear();
            loaded_ = true;
            return true;
        }
    }
    if (check && !check(document)) {
        // No value is taken from a rejected file, but the disabled and hidden states must still
        // follow the values the options keep (a new group has never evaluated them).
        update_all_dependents();
        return false;
    }
    const nlohmann::json& source = is_mod_config_ ? member_or_null(document, "storage") : document;
    for (size_t i = 0; i < schema_.options.size(); ++i) {
        const ConfigOption& option = schema_.options[i];
        const nlohmann::json& stored = member_or_null(source, option.id);
        if (!value_parsers_.contains(option.id) && !fits_type(stored, option.type)) {
            platform::log_warning("options", "[WARN] Option \"{}\" in {} has the wrong type; its default is used",
                                  option.id.c_str(), source_path.c_str());
        }
        ConfigValue value = value_from_json(stored, option);
        if (option.type == ConfigOptionType::Number && stored.is_number() && !value_parsers_.contains(option.id)) {
            value = held_to_range(option, value, source_path);
        }
        values_[option.id] = value;
        if (requires_confirmation_) {
            temp_values_[option.id] = value;
        }
        notify(i, value, value, OptionChangeContext::Load);
    }
    update_all_dependents();
    option_updates.clear();
    loaded_ = true;
    if (load_callback) {
        load_callback();
    }
    return true;
}

} // namespace tavric::config
