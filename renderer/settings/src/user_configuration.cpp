/*
 * Converts the settings record to JSON text and back, and brings its fields into range. Reading
 * parses the stream, finds the "configuration" object and lets the library call the from_json
 * overloads here, which fill a fresh record; writing runs the to_json overloads the other way.
 * Enumerations travel as text through constant tables. Reading does not clamp, so a caller that
 * needs values in range runs validate() afterwards. An unrecognised enumeration text costs only
 * its own field, while a value that cannot be converted throws, and readUserConfiguration() then
 * falls back to a whole record of defaults.
 */
#include "vexil/user_configuration.h"
#include "platform/log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace Vexil {

namespace {

using Config = UserConfiguration;

// N is written out for each table. Too many rows do not compile, and a forgotten row would be
// filled with value 0 and empty text, which the order check below rejects.
template <typename Enum, std::size_t N>
using EnumTable = std::array<std::pair<Enum, std::string_view>, N>;

// One table per enumeration, in value order. The first row is what an unknown text reads as
// and what an out-of-table value writes as.
constexpr EnumTable<Config::GraphicsAPI, 4> graphicsAPITable = {{
    {Config::GraphicsAPI::D3D12, "D3D12"},
    {Config::GraphicsAPI::Vulkan, "Vulkan"},
    {Config::GraphicsAPI::Metal, "Metal"},
    {Config::GraphicsAPI::Automatic, "Automatic"},
}};
// The first row need not be the field's default. Here an unknown text reads as Original, while a
// missing key keeps WindowIntegerScale.
constexpr EnumTable<Config::Resolution, 3> resolutionTable = {{
    {Config::Resolution::Original, "Original"},
    {Config::Resolution::WindowIntegerScale, "WindowIntegerScale"},
    {Config::Resolution::Manual, "Manual"},
}};
constexpr EnumTable<Config::Antialiasing, 4> antialiasingTable = {{
    {Config::Antialiasing::None, "None"},
    {Config::Antialiasing::MSAA2X, "MSAA2X"},
    {Config::Antialiasing::MSAA4X, "MSAA4X"},
    {Config::Antialiasing::MSAA8X, "MSAA8X"},
}};
constexpr EnumTable<Config::Filtering, 3> filteringTable = {{
    {Config::Filtering::Nearest, "Nearest"},
    {Config::Filtering::Linear, "Linear"},
    {Config::Filtering::AntiAliasedPixelScaling, "AntiAliasedPixelScaling"},
}};
// Shared by aspectRatio and extAspectRatio, so a changed text affects both keys.
constexpr EnumTable<Config::AspectRatio, 3> aspectRatioTable = {{
    {Config::AspectRatio::Original, "Original"},
    {Config::AspectRatio::Expand, "Expand"},
    {Config::AspectRatio::Manual, "Manual"},
}};
constexpr EnumTable<Config::Upscale2D, 3> upscale2DTable = {{
    {Config::Upscale2D::Original, "Original"},
    {Config::Upscale2D::ScaledOnly, "ScaledOnly"},
    {Config::Upscale2D::All, "All"},
}};
constexpr EnumTable<Config::RefreshRate, 3> refreshRateTable = {{
    {Config::RefreshRate::Original, "Original"},
    {Config::RefreshRate::Display, "Display"},
    {Config::RefreshRate::Manual, "Manual"},
}};
constexpr EnumTable<Config::InternalColorFormat, 3> internalColorFormatTable = {{
    {Config::InternalColorFormat::Standard, "Standard"},
    {Config::InternalColorFormat::High, "High"},
    {Config::InternalColorFormat::Automatic, "Automatic"},
}};
// An unknown text turns the feature to Disabled, while a missing key leaves it at Automatic.
constexpr EnumTable<Config::HardwareResolve, 3> hardwareResolveTable = {{
    {Config::HardwareResolve::Disabled, "Disabled"},
    {Config::HardwareResolve::Enabled, "Enabled"},
    {Config::HardwareResolve::Automatic, "Automatic"},
}};

// A reordered enumeration must fail the build, not a settings file.
template <typename Enum, std::size_t N>
constexpr bool rowsInValueOrder(const EnumTable<Enum, N>& table) {
    // Row i must hold value i, so the values run from 0 without gaps. A value appended to an
    // enumeration without a row still passes, so it needs its row here and a higher bound in
    // validate().
    for (std::size_t i = 0; i < N; i++) {
        if (static_cast<std::size_t>(table[i].first) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rowsInValueOrder(graphicsAPITable) && rowsInValueOrder(resolutionTable) &&
              rowsInValueOrder(antialiasingTable) && rowsInValueOrder(filteringTable) &&
              rowsInValueOrder(aspectRatioTable) && rowsInValueOrder(upscale2DTable) &&
              rowsInValueOrder(refreshRateTable) && rowsInValueOrder(internalColorFormatTable) &&
              rowsInValueOrder(hardwareResolveTable));

// Searches by value instead of indexing, so a value outside the enumeration cannot read past the
// table: Resolution 7 matches no row and is written as "Original".
template <typename Enum, std::size_t N>
void enumToJson(nlohmann::json& j, Enum value, const EnumTable<Enum, N>& table) {
    for (const auto& [rowValue, text] : table) {
        if (rowValue == value) {
            j = text;
            return;
        }
    }
    j = table[0].second;
}

// Never throws for a wrong value: a number, a null or a text that differs only in case ends at the
// first row. For graphicsAPI both 1 and "vulkan" therefore read as D3D12, and only the exact
// "Vulkan" selects Vulkan.
template <typename Enum, std::size_t N>
void enumFromJson(const nlohmann::json& j, Enum& value, const EnumTable<Enum, N>& table) {
    if (j.is_string()) {
        const std::string& text = j.get_ref<const std::string&>();
        for (const auto& [rowValue, rowText] : table) {
            if (rowText == text) {
                value = rowValue;
                return;
            }
        }
    }
    value = table[0].first;
}

// `last` is the highest valid value, not the count. With last = 2, a value of 7 becomes 2 and -1
// becomes 0. Comparing as int32_t works because each enumeration passed in has that underlying
// type.
template <typename Enum>
Enum clampEnum(Enum value, int32_t last) {
    return static_cast<Enum>(std::clamp(static_cast<int32_t>(value), 0, last));
}

// A missing key gives the field's default; a present one converts or throws.
template <typename T>
void readMember(const nlohmann::json& j, const char* key, T& field) {
    // The field already holds its default from the fresh record, so leaving it alone is what
    // supplies the default.
    const auto it = j.find(key);
    if (it != j.end()) {
        field = it->template get<T>();
    }
}

// A floating-point number in an integer field is truncated as the library does, but first
// brought into range: converting an out-of-range double to an integer is undefined.
template <>
void readMember<int32_t>(const nlohmann::json& j, const char* key, int32_t& field) {
    const auto it = j.find(key);
    if (it == j.end()) {
        return;
    }
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Only NaN differs from itself; it needs its own case because std::clamp would hand it
        // back unchanged. Otherwise 2.9 gives 2, -2.9 gives -2 and 1e12 gives 2147483647. Both
        // bounds are exact as doubles.
        field = value != value ? 0 : static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
        return;
    }
    // Other kinds go through the library's conversion, which throws for a string or a null.
    field = it->get<int32_t>();
}

} // namespace

// Each enumeration bound is the index of the last row in its table and has to grow with it. The
// fields are clamped independently of one another, and a second call changes nothing.
void UserConfiguration::validate() {
    graphicsAPI = clampEnum(graphicsAPI, 3);
    resolution = clampEnum(resolution, 2);
    // Acts as an on/off switch kept in an integer: 3 becomes 1 and -1 becomes 0.
    displayBuffering = displayBuffering > 0 ? 1 : 0;
    antialiasing = clampEnum(antialiasing, 3);
    aspectRatio = clampEnum(aspectRatio, 2);
    extAspectRatio = clampEnum(extAspectRatio, 2);
    upscale2D = clampEnum(upscale2D, 2);
    resolutionMultiplier = std::clamp(resolutionMultiplier, 0.0, 32.0);
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
    filtering = clampEnum(filtering, 2);
    // The lower bound is the single-precision 0.1 widened to double, slightly above the double
    // 0.1, so a file value of 0.1 comes out as about 0.1000000015.
    aspectTarget = std::clamp(aspectTarget, MinimumAspectTarget, 100.0);
    extAspectTarget = std::clamp(extAspectTarget, MinimumAspectTarget, 100.0);
    refreshRate = clampEnum(refreshRate, 2);
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
    internalColorFormat = clampEnum(internalColorFormat, 2);
    hardwareResolve = clampEnum(hardwareResolve, 2);
    // Metal lies inside the enumeration's range, so the clamp above lets it through and it has to
    // be replaced separately. Running after the clamp, this sees only values from 0 to 3.
    if (graphicsAPI == GraphicsAPI::Metal) {
        graphicsAPI = GraphicsAPI::Automatic;
    }
}

uint32_t UserConfiguration::msaaSampleCount() const { return sampleCountFor(antialiasing); }

// For the values 0 to 3 the result equals 1 shifted left by the value, so MSAA4X (2) gives 4. The
// switch also gives a usable count for a record that has not been through validate().
uint32_t UserConfiguration::sampleCountFor(Antialiasing value) {
    switch (value) {
    case Antialiasing::MSAA2X: return 2;
    case Antialiasing::MSAA4X: return 4;
    case Antialiasing::MSAA8X: return 8;
    default: return 1;
    }
}

// Turns down the same single value that validate() replaces. D3D12 and Automatic both pass, so a
// true result does not mean that resolveGraphicsAPI() would pick that back end.
bool UserConfiguration::isGraphicsAPISupported(GraphicsAPI value) { return value != GraphicsAPI::Metal; }

UserConfiguration::GraphicsAPI UserConfiguration::resolveGraphicsAPI(GraphicsAPI value) {
    // An explicit choice is returned as it is, Metal and D3D12 included; this does not check for
    // support.
    if (value != GraphicsAPI::Automatic) {
        return value;
    }
    // D3D12 would come first only on a Windows build that carries its back end and does not run
    // under a compatibility layer; no such build exists, so the answer is fixed.
    return GraphicsAPI::Vulkan;
}

// The library finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the enumerations. Without them its generic enumeration conversion would store
// numbers instead of text.
void to_json(nlohmann::json& j, UserConfiguration::GraphicsAPI value) { enumToJson(j, value, graphicsAPITable); }
void from_json(const nlohmann::json& j, UserConfiguration::GraphicsAPI& value) {
    enumFromJson(j, value, graphicsAPITable);
}
void to_json(nlohmann::json& j, UserConfiguration::Resolution value) { enumToJson(j, value, resolutionTable); }
void from_json(const nlohmann::json& j, UserConfiguration::Resolution& value) {
    enumFromJson(j, value, resolutionTable);
}
void to_json(nlohmann::json& j, UserConfiguration::Antialiasing value) { enumToJson(j, value, antialiasingTable); }
void from_json(const nlohmann::json& j, UserConfiguration::Antialiasing& value) {
    enumFromJson(j, value, antialiasingTable);
}
void to_json(nlohmann::json& j, UserConfiguration::Filtering value) { enumToJson(j, value, filteringTable); }
void from_json(const nlohmann::json& j, UserConfiguration::Filtering& value) { enumFromJson(j, value, filteringTable); }
void to_json(nlohmann::json& j, UserConfiguration::AspectRatio value) { enumToJson(j, value, aspectRatioTable); }
void from_json(const nlohmann::json& j, UserConfiguration::AspectRatio& value) {
    enumFromJson(j, value, aspectRatioTable);
}
void to_json(nlohmann::json& j, UserConfiguration::Upscale2D value) { enumToJson(j, value, upscale2DTable); }
void from_json(const nlohmann::json& j, UserConfiguration::Upscale2D& value) { enumFromJson(j, value, upscale2DTable); }
void to_json(nlohmann::json& j, UserConfiguration::RefreshRate value) { enumToJson(j, value, refreshRateTable); }
void from_json(const nlohmann::json& j, UserConfiguration::RefreshRate& value) {
    enumFromJson(j, value, refreshRateTable);
}
void to_json(nlohmann::json& j, UserConfiguration::InternalColorFormat value) {
    enumToJson(j, value, internalColorFormatTable);
}
void from_json(const nlohmann::json& j, UserConfiguration::InternalColorFormat& value) {
    enumFromJson(j, value, internalColorFormatTable);
}
void to_json(nlohmann::json& j, UserConfiguration::HardwareResolve value) {
    enumToJson(j, value, hardwareResolveTable);
}
void from_json(const nlohmann::json& j, UserConfiguration::HardwareResolve& value) {
    enumFromJson(j, value, hardwareResolveTable);
}

// The braces become a JSON object because each element is a pair that starts with a string. The
// keys must match those in from_json below: a key spelled differently on one side is ignored when
// read, and the field silently returns to its default.
void to_json(nlohmann::json& j, const UserConfiguration& config) {
    j = nlohmann::json{
        {"graphicsAPI", config.graphicsAPI},
        {"resolution", config.resolution},
        {"displayBuffering", config.displayBuffering},
        {"antialiasing", config.antialiasing},
        {"resolutionMultiplier", config.resolutionMultiplier},
        {"downsampleMultiplier", config.downsampleMultiplier},
        {"filtering", config.filtering},
        {"aspectRatio", config.aspectRatio},
        {"aspectTarget", config.aspectTarget},
        {"extAspectRatio", config.extAspectRatio},
        {"extAspectTarget", config.extAspectTarget},
        {"upscale2D", config.upscale2D},
        {"threePointFiltering", config.threePointFiltering},
        {"refreshRate", config.refreshRate},
        {"refreshRateTarget", config.refreshRateTarget},
        {"internalColorFormat", config.internalColorFormat},
        {"hardwareResolve", config.hardwareResolve},
        {"idleWorkActive", config.idleWorkActive},
        {"developerMode", config.developerMode},
    };
}

void from_json(const nlohmann::json& j, UserConfiguration& config) {
    // Without this check an array or a number would pass as a record of defaults, since find() on
    // anything but an object reports no match.
    if (!j.is_object()) {
        // The library's own error for reading a member of something that is not an object.
        throw nlohmann::json::type_error::create(306, "cannot use value() with " + std::string(j.type_name()), &j);
    }
    // Members go into a fresh record first. A conversion that throws halfway leaves `config`
    // untouched, and a missing key gives the default, not what `config` held before. Unknown keys
    // are ignored.
    UserConfiguration read;
    readMember(j, "graphicsAPI", read.graphicsAPI);
    readMember(j, "resolution", read.resolution);
    readMember(j, "displayBuffering", read.displayBuffering);
    readMember(j, "antialiasing", read.antialiasing);
    readMember(j, "resolutionMultiplier", read.resolutionMultiplier);
    readMember(j, "downsampleMultiplier", read.downsampleMultiplier);
    readMember(j, "filtering", read.filtering);
    readMember(j, "aspectRatio", read.aspectRatio);
    readMember(j, "aspectTarget", read.aspectTarget);
    readMember(j, "extAspectRatio", read.extAspectRatio);
    readMember(j, "extAspectTarget", read.extAspectTarget);
    readMember(j, "upscale2D", read.upscale2D);
    readMember(j, "threePointFiltering", read.threePointFiltering);
    readMember(j, "refreshRate", read.refreshRate);
    readMember(j, "refreshRateTarget", read.refreshRateTarget);
    readMember(j, "internalColorFormat", read.internalColorFormat);
    readMember(j, "hardwareResolve", read.hardwareResolve);
    readMember(j, "idleWorkActive", read.idleWorkActive);
    readMember(j, "developerMode", read.developerMode);
    config = read;
}

// Every way through the try block or its handler assigns the whole of `config`, so nothing of its
// earlier content survives a read, successful or not.
bool readUserConfiguration(UserConfiguration& config, std::istream& stream, std::string_view source) {
    try {
        nlohmann::json root;
        // Empty input is a parse error too, so an empty file ends in the handler below and returns
        // false.
        stream >> root;
        if (!root.is_object()) {
            throw nlohmann::json::type_error::create(306, "cannot use value() with " + std::string(root.type_name()),
                                                     &root);
        }
        UserConfiguration read;
        const auto it = root.find("configuration");
        // An object without this key is not an error: the record keeps its defaults and the read
        // can still succeed.
        if (it != root.end()) {
            // Calls from_json above, whose exceptions reach the handler here. A "configuration" of
            // null is rejected there as not being an object.
            read = it->get<UserConfiguration>();
        }
        config = read;
        return !stream.bad();
    } catch (const nlohmann::json::exception& e) {
        if (source.empty()) {
            platform::log_error("renderer", "JSON parsing error: {}", e.what());
        } else {
            platform::log_error("renderer", "JSON parsing error in {}: {}", source, e.what());
        }
        config = UserConfiguration();
        return false;
    }
}

// Writes the values as they stand, without calling validate().
bool writeUserConfiguration(const UserConfiguration& config, std::ostream& stream) {
    // The doubled braces matter: the inner pair is one key with its value, and the outer pair
    // makes the object around it.
    const nlohmann::json root = {{"configuration", config}};
    stream << root.dump(4) << '\n';
    // Pushes buffered text out before the state is tested, so that an error in the final write can
    // still show in the result.
    stream.flush();
    return !stream.bad();
}

} // namespace Vexil
