// The JSON form of a replacement database. Reading is lenient where old packs differ (missing keys,
// unknown enumeration strings, the legacy hash key) and strict about types: a key of the wrong
// JSON type fails the whole read with the JSON library's type error, before anything is kept.

#include "platform/log.h"
#include "vexil/replacement_database.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace Vexil {

namespace {

using nlohmann::json;

// The position of a name is the numeric value of its enumerator: readEnum casts the index and
// enumName indexes with the value. Reordering either side alone changes the meaning of files
// already written.
constexpr const char* OperationNames[] = {"preload", "stream", "stall", "auto"};
constexpr const char* ShiftNames[] = {"none", "half", "auto"};
constexpr const char* AutoPathNames[] = {"vexil", "rice"};

// Compares the exact type, so null is rejected where an object or array is required.
void requireType(const json& value, json::value_t type, const char* typeName) {
    if (value.type() != type) {
        throw json::type_error::create(302, std::string("type must be ") + typeName + ", but is " + value.type_name(),
                                       &value);
    }
}

void requireObject(const json& value) { requireType(value, json::value_t::object, "object"); }
void requireArray(const json& value) { requireType(value, json::value_t::array, "array"); }

// The index of the name equal to the value; 0 for any other value of any type.
template <size_t N>
uint32_t enumIndex(const json& value, const char* const (&names)[N]) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        for (uint32_t i = 0; i < N; i++) {
            if (text == names[i]) {
                return i;
            }
        }
    }
    return 0;
}

// A missing key and an unknown value differ: the first gives `missing`, the second the enumerator
// with value 0. The comparison is case-sensitive, so an operation of "Stream" is unknown and reads
// as "preload".
template <typename Enum, size_t N>
Enum readEnum(const json& object, const char* key, Enum missing, const char* const (&names)[N]) {
    auto found = object.find(key);
    return found == object.end() ? missing : Enum(enumIndex(*found, names));
}

template <typename Enum, size_t N>
const char* enumName(Enum value, const char* const (&names)[N]) {
    const uint32_t index = uint32_t(value);
    // A value beyond the table gets the first name instead of a read past the array.
    return index < N ? names[index] : names[0];
}

// Any JSON number or boolean. A number whose value a u32 cannot hold (negative, too large) reads
// as `missing`, as an absent key does.
uint32_t readNumber(const json& object, const char* key, uint32_t missing) {
    auto found = object.find(key);
    if (found == object.end()) {
        return missing;
    }
    const json& value = *found;
    switch (value.type()) {
    // The library's parser stores non-negative integers as unsigned, so 4294967296 arrives here
    // and reads as `missing`.
    case json::value_t::number_unsigned: {
        const uint64_t number = value.get<uint64_t>();
        return number <= std::numeric_limits<uint32_t>::max() ? uint32_t(number) : missing;
    }
    // Negative numbers from a file come here, as may signed values put into the JSON by code, so
    // both ends of the range are tested.
    case json::value_t::number_integer: {
        const int64_t number = value.get<int64_t>();
        return number >= 0 && number <= int64_t(std::numeric_limits<uint32_t>::max()) ? uint32_t(number) : missing;
    }
    case json::value_t::number_float: {
        // Truncated toward zero, as a cast does when the result fits.
        const double number = value.get<double>();
        // The range is tested before the cast, because casting a double that does not fit is
        // undefined. -0.5 reads as 0, and NaN fails both comparisons and reads as `missing`.
        return number > -1.0 && number < 4294967296.0 ? uint32_t(number) : missing;
    }
    default: return value.get<uint32_t>(); // booleans as 0 or 1; any other type throws
    }
}

// Only an absent key gives the empty string; a null or a number under the key throws.
std::string readString(const json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? std::string() : found->get<std::string>();
}

std::string slashes(std::string text) {
    for (char& c : text) {
        if (c == '\\') {
            c = '/';
        }
    }
    return text;
}

// The array under `key`, each element handed to `read`; nothing when the key is missing.
template <typename Read>
void readArray(const json& root, const char* key, Read read) {
    auto found = root.find(key);
    if (found == root.end()) {
        return;
    }
    requireArray(*found);
    for (const json& element : *found) {
        read(element);
    }
}

} // namespace

// Replaces the whole database: members the JSON leaves out end up with their defaults, not with
// what this object held before.
void ReplacementDatabase::fromJSON(const json& root) {
    requireObject(root);
    // Everything is read into this local database and moved into place at the end, so an exception
    // on the way leaves the current one unchanged.
    ReplacementDatabase database;
    auto configurationValue = root.find("configuration");
    if (configurationValue != root.end()) {
        const json& object = *configurationValue;
        requireObject(object);
        ReplacementConfiguration& settings = database.configuration;
        // Has to be read before defaultShift, whose fallback depends on it. A missing version
        // counts as 1.
        settings.configurationVersion = readNumber(object, "configurationVersion", 1);
        settings.autoPath = readEnum(object, "autoPath", ReplacementAutoPath::Vexil, AutoPathNames);
        settings.defaultOperation = readEnum(object, "defaultOperation", ReplacementOperation::Stream, OperationNames);
        // Files before version 3 did not shift by default.
        const ReplacementShift shiftDefault =
            settings.configurationVersion >= 3 ? ReplacementShift::Half : ReplacementShift::None;
        // A version 2 file without this key gets None, a version 3 file Half. toJSON writes the
        // chosen value out, so an old pack keeps it after being saved as version 3.
        settings.defaultShift = readEnum(object, "defaultShift", shiftDefault, ShiftNames);
        settings.hashVersion = readNumber(object, "hashVersion", 1);
    }
    readArray(root, "textures", [&](const json& element) {
        requireObject(element);
        ReplacementTexture texture;
        texture.path = readString(element, "path");
        auto hashes = element.find("hashes");
        if (hashes != element.end()) {
            requireObject(*hashes);
            // The legacy key is consulted only if "vexil" is absent; an empty "vexil" string is
            // taken as it is.
            texture.hashes.vexil =
                hashes->contains("vexil") ? readString(*hashes, "vexil") : readString(*hashes, "vexilv1");
            texture.hashes.rice = readString(*hashes, "rice");
        }
        // A missing operation becomes Auto, which leaves the choice to the filters and the default
        // when buildIndex resolves the entry.
        texture.operation = readEnum(element, "operation", ReplacementOperation::Auto, OperationNames);
        texture.shift = readEnum(element, "shift", ReplacementShift::Auto, ShiftNames);
        database.textures.push_back(std::move(texture));
    });
    readArray(root, "operationFilters", [&](const json& element) {
        requireObject(element);
        ReplacementOperationFilter filter;
        // buildIndex matches wildcards against paths with forward slashes, so a backslash left in
        // the pattern would never match one.
        filter.wildcard = slashes(readString(element, "wildcard"));
        filter.operation = readEnum(element, "operation", ReplacementOperation::Stream, OperationNames);
        database.operationFilters.push_back(std::move(filter));
    });
    readArray(root, "shiftFilters", [&](const json& element) {
        requireObject(element);
        ReplacementShiftFilter filter;
        filter.wildcard = slashes(readString(element, "wildcard"));
        filter.shift = readEnum(element, "shift", ReplacementShift::Half, ShiftNames);
        database.shiftFilters.push_back(std::move(filter));
    });
    readArray(root, "extraFiles",
              [&](const json& element) { database.extraFiles.push_back(element.get<std::string>()); });
    // Builds the hash lookup while the entries are still in the local database, so both move over
    // together. Duplicated hashes point to their first entry until buildIndex runs.
    database.resetLookups();
    // The version read only chose the missing default shift; the database is now the current format.
    database.configuration.configurationVersion = 3;
    *this = std::move(database);
}

// Discards whatever root held. The hash goes out under "vexil" even if it was read from the legacy
// key.
void ReplacementDatabase::toJSON(json& root) const {
    root = json::object();
    root["configuration"] = {
        {"autoPath", enumName(configuration.autoPath, AutoPathNames)},
        {"defaultOperation", enumName(configuration.defaultOperation, OperationNames)},
        {"defaultShift", enumName(configuration.defaultShift, ShiftNames)},
        {"configurationVersion", 3u},
        {"hashVersion", configuration.hashVersion},
    };
    // Starts as an explicit array, like the filter lists below: a default json value is null, so
    // an empty list would be written as null and fail requireArray on the next read.
    json texturesValue = json::array();
    for (const ReplacementTexture& texture : textures) {
        json entry = {{"path", texture.path},
                      {"hashes", {{"vexil", texture.hashes.vexil}, {"rice", texture.hashes.rice}}}};
        // Auto is left out because a missing key reads back as Auto.
        if (texture.operation != ReplacementOperation::Auto) {
            entry["operation"] = enumName(texture.operation, OperationNames);
        }
        if (texture.shift != ReplacementShift::Auto) {
            entry["shift"] = enumName(texture.shift, ShiftNames);
        }
        texturesValue.push_back(std::move(entry));
    }
    root["textures"] = std::move(texturesValue);
    json operationFiltersValue = json::array();
    // The filters are written in their stored order, which must survive a save because the last
    // match wins.
    for (const ReplacementOperationFilter& filter : operationFilters) {
        operationFiltersValue.push_back(
            {{"wildcard", filter.wildcard}, {"operation", enumName(filter.operation, OperationNames)}});
    }
    root["operationFilters"] = std::move(operationFiltersValue);
    json shiftFiltersValue = json::array();
    for (const ReplacementShiftFilter& filter : shiftFilters) {
        shiftFiltersValue.push_back({{"wildcard", filter.wildcard}, {"shift", enumName(filter.shift, ShiftNames)}});
    }
    root["shiftFilters"] = std::move(shiftFiltersValue);
    root["extraFiles"] = extraFiles;
}

// The document is built and turned into text before the first byte goes out, so a JSON error, such
// as a string that is not valid UTF-8, returns false with nothing written to the stream.
bool ReplacementDatabase::writeJSON(std::ostream& stream) const {
    try {
        json root;
        toJSON(root);
        stream << root.dump(4) << '\n';
        // Flushing before the test lets a write error that shows up only when buffered bytes leave
        // the stream count as a failure.
        stream.flush();
        return !stream.bad();
    } catch (const json::exception& error) {
        platform::log_error("textures", "JSON writing error: {}", error.what());
        return false;
    }
}

} // namespace Vexil
