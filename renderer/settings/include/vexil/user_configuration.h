#pragma once
// The renderer's user settings: the record, its defaults and ranges, the text form of every
// enumeration, and the JSON form of the settings file. Plain data without a lock: the
// application's copy changes on the Gfx Thread only; other threads read the copy kept in the
// shared resources under their configuration mutex.

#include <cstdint>
#include <iosfwd>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace Vexil {

struct UserConfiguration {
    enum class GraphicsAPI : int32_t { D3D12, Vulkan, Metal, Automatic };
    enum class Resolution : int32_t { Original, WindowIntegerScale, Manual };
    enum class Antialiasing : int32_t { None, MSAA2X, MSAA4X, MSAA8X };
    enum class Filtering : int32_t { Nearest, Linear, AntiAliasedPixelScaling };
    enum class AspectRatio : int32_t { Original, Expand, Manual };
    enum class Upscale2D : int32_t { Original, ScaledOnly, All };
    enum class RefreshRate : int32_t { Original, Display, Manual };
    enum class InternalColorFormat : int32_t { Standard, High, Automatic };
    enum class HardwareResolve : int32_t { Disabled, Enabled, Automatic };

    // 16/9 and 0.1 as single-precision values widened to double, as the settings always held them.
    static constexpr double DefaultAspectTarget = double(16.0f / 9.0f);
    static constexpr double MinimumAspectTarget = double(0.1f);

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    int32_t displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = DefaultAspectTarget;
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = DefaultAspectTarget;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    int32_t refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    // Clamps every field to its range; Metal becomes Automatic.
    void validate();
    uint32_t msaaSampleCount() const;
    // 2, 4 or 8 for the MSAA levels; 1 for None and for anything out of range.
    static uint32_t sampleCountFor(Antialiasing antialiasing);
    static bool isGraphicsAPISupported(GraphicsAPI graphicsAPI);
    // Automatic becomes the back end to try first: Vulkan here, where no D3D12 back end is built.
    static GraphicsAPI resolveGraphicsAPI(GraphicsAPI graphicsAPI);

    bool operator==(const UserConfiguration&) const = default;
};

// Reads one JSON value from `stream` into `config`. A malformed or mistyped file prints
// "JSON parsing error: ..." (with "in <source>" when a source is named) to standard error, leaves
// every field at its default and returns false. Returns false when the stream is left bad.
bool readUserConfiguration(UserConfiguration& config, std::istream& stream, std::string_view source = {});
// Writes the record as {"configuration": {...}}, keys sorted, indent 4, one final newline.
bool writeUserConfiguration(const UserConfiguration& config, std::ostream& stream);

void to_json(nlohmann::json& j, const UserConfiguration& config);
void from_json(const nlohmann::json& j, UserConfiguration& config);
void to_json(nlohmann::json& j, UserConfiguration::GraphicsAPI value);
void from_json(const nlohmann::json& j, UserConfiguration::GraphicsAPI& value);
void to_json(nlohmann::json& j, UserConfiguration::Resolution value);
void from_json(const nlohmann::json& j, UserConfiguration::Resolution& value);
void to_json(nlohmann::json& j, UserConfiguration::Antialiasing value);
void from_json(const nlohmann::json& j, UserConfiguration::Antialiasing& value);
void to_json(nlohmann::json& j, UserConfiguration::Filtering value);
void from_json(const nlohmann::json& j, UserConfiguration::Filtering& value);
void to_json(nlohmann::json& j, UserConfiguration::AspectRatio value);
void from_json(const nlohmann::json& j, UserConfiguration::AspectRatio& value);
void to_json(nlohmann::json& j, UserConfiguration::Upscale2D value);
void from_json(const nlohmann::json& j, UserConfiguration::Upscale2D& value);
void to_json(nlohmann::json& j, UserConfiguration::RefreshRate value);
void from_json(const nlohmann::json& j, UserConfiguration::RefreshRate& value);
void to_json(nlohmann::json& j, UserConfiguration::InternalColorFormat value);
void from_json(const nlohmann::json& j, UserConfiguration::InternalColorFormat& value);
void to_json(nlohmann::json& j, UserConfiguration::HardwareResolve value);
void from_json(const nlohmann::json& j, UserConfiguration::HardwareResolve& value);

} // namespace Vexil
