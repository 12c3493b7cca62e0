// The graphics option group: the renderer settings. The group requires confirmation; every load
// and every save of "graphics.json" ends in the renderer receiving the applied settings.
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_tabs_internal.h"
#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "tavricui/config_tabs.h"

namespace tavricui::config {

namespace {

using tavric::config::Config;
using tavric::config::ConfigOptionEnumOption;
using tavric::config::ConfigValue;

// Set once at start-up on the main thread; read by any thread afterwards.
std::atomic<bool> graphics_created{false};

// Built at run time because the rate is inserted near the end. Both framerate options use it, so
// their descriptions stay the same.
std::string refresh_rate_description(uint32_t rate) {
    return "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have "
           "issues with <tavric-color primary>Display</tavric-color> mode while using an external frame limiter, use "
           "<tavric-color primary>Manual</tavric-color> mode instead and configure it to that same frame limit.<br "
           "/><br /><tavric-color primary>Detected display refresh rate: " +
           std::to_string(rate) + "hz</tavric-color>";
}

// The number that opens each choice is the value apply_graphics_config passes to the renderer, so
// renumbering a choice changes what the renderer receives.
const std::vector<ConfigOptionEnumOption> res_choices{
    {0, "Original", "Original"}, {1, "Original2x", "Original 2x"}, {2, "Auto", "Auto"}};
// These numbers are not list positions: 2x is 2 and 4x is 4, and read_downsampling returns such
// numbers without checking them against this list.
const std::vector<ConfigOptionEnumOption> ds_choices{{0, "Off", "Off"}, {2, "2x", "2x"}, {4, "4x", "4x"}};
const std::vector<ConfigOptionEnumOption> ar_choices{{0, "Original", "Original"}, {1, "Expand", "Expand"}};
const std::vector<ConfigOptionEnumOption> wm_choices{{0, "Windowed", "Windowed"}, {1, "Fullscreen", "Fullscreen"}};
const std::vector<ConfigOptionEnumOption> rr_choices{
    {0, "Original", "Original"}, {1, "Display", "Display"}, {2, "Manual", "Manual"}};
const std::vector<ConfigOptionEnumOption> msaa_choices{{0, "None", "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}};
const std::vector<ConfigOptionEnumOption> hr_choices{
    {0, "Original", "Original"}, {1, "Clamp16x9", "16:9"}, {2, "Expand", "Expand"}};
const std::vector<ConfigOptionEnumOption> api_choices{
    {0, "Auto", "Auto"}, {1, "D3D12", "D3D12"}, {2, "Vulkan", "Vulkan"}};
const std::vector<ConfigOptionEnumOption> hpfb_choices{{0, "Auto", "Auto"}, {1, "On", "On"}, {2, "Off", "Off"}};

// The acquire load pairs with the release store in create_graphics_tab. Calling too early is
// reported as an exception instead of a lookup in a group that does not exist.
void require_graphics() {
    if (!graphics_created.load(std::memory_order_acquire)) {
        throw std::runtime_error("Graphics config has not been created yet. Call create_graphics_tab() first.");
    }
}

// "ds_option" is stored as a plain number; any number (truncated) or a boolean reads back.
ConfigValue read_downsampling(const nlohmann::json& value) {
    // JSON booleans are not numbers, so they need their own branch: true reads as 1 and false as
    // 0.
    if (value.is_boolean()) {
        return static_cast<uint32_t>(value.get<bool>() ? 1 : 0);
    }
    // The conversion to 32 bits keeps the low bits, so 4 stays 4 and -1 becomes 4294967295.
    if (value.is_number_unsigned() || value.is_number_integer()) {
        return static_cast<uint32_t>(value.get<int64_t>());
    }
    if (value.is_number_float()) {
        // A number beyond the 64-bit range has no truncated value: it reads as Off.
        const double number = std::trunc(value.get<double>());
        // Converting a double outside the int64_t range is undefined, so the range is tested
        // first. The upper bound is exclusive because 2^63 itself does not fit, and the test is
        // negated so that NaN, which fails every comparison, also ends up here.
        if (!(number >= -0x1p63 && number < 0x1p63)) {
            return static_cast<uint32_t>(0);
        }
        // Goes through int64_t because a negative double cannot be converted directly to an
        // unsigned type with a defined result. For example, 2.9 was truncated to 2 and stays 2.
        return static_cast<uint32_t>(static_cast<int64_t>(number));
    }
    // Strings, null, arrays and objects read as Off.
    return static_cast<uint32_t>(0);
}

// Throws std::bad_variant_access if the option holds anything but a uint32_t, the type
// read_downsampling returns.
nlohmann::json write_downsampling(const ConfigValue& value) { return std::get<uint32_t>(value); }

} // namespace

Config& create_graphics_tab(const std::string& name) {
    // Set before the callbacks below are installed, so require_graphics passes whenever one of
    // them runs.
    graphics_created.store(true, std::memory_order_release);
    Config& config = create_config_tab(name, "graphics", true);
    // The callbacks capture nothing: apply_graphics_config looks the group up again by the id
    // "graphics", which must therefore match the id given to create_config_tab.
    config.save_callback = [] { apply_graphics_config(); };
    config.load_callback = [] { apply_graphics_config(); };

    config.add_bool_option("developer_mode", "Dev Mode", "Enables developer features.", false, true);
    config.add_enum_option(
        "res_option", "Resolution",
        "Sets the output resolution of the game. <tavric-color primary>Original</tavric-color> matches the game's "
        "original 240p resolution. <tavric-color primary>Original 2x</tavric-color> will render at 480p. "
        "<tavric-color primary>Auto</tavric-color> will scale based on the game window's resolution.",
        res_choices, 2);
    config.add_enum_option(
        "ds_option", "Downsampling Quality",
        "Renders at a higher resolution and scales it down to the output resolution for increased quality. Only "
        "available in <tavric-color primary>Original</tavric-color> and <tavric-color primary>Original "
        "2x</tavric-color> resolution.<br /><br />Note: <tavric-color primary>4x</tavric-color> downsampling quality "
        "at <tavric-color primary>Original 2x</tavric-color> resolution may cause performance issues on low end "
        "devices, as it will cause the game to render <tavric-color warning>at almost 4k internal "
        "resolution</tavric-color>.",
        ds_choices, 0);
    // 2 is Auto in res_choices, so downsampling is disabled while the resolution follows the
    // window. The value must change along with res_choices.
    config.add_option_disabled_dependency("ds_option", "res_option", 2u);
    // Reader and writer have to agree on the format: a stored 4 is read as 4 and written back as
    // 4.
    config.set_option_value_parser("ds_option", read_downsampling);
    config.set_option_value_serializer("ds_option", write_downsampling);
    config.add_enum_option(
        "ar_option", "Aspect Ratio",
        "Sets the horizontal aspect ratio. <tavric-color primary>Original</tavric-color> uses the game's original 4:3 "
        "aspect ratio. <tavric-color primary>Expand</tavric-color> will adjust to match the game window's aspect "
        "ratio.",
        ar_choices, 1);
    config.add_enum_option(
        "wm_option", "Window Mode",
        "Sets whether the game should display <tavric-color primary>Windowed</tavric-color> or <tavric-color "
        "primary>Fullscreen</tavric-color>. You can also use <tavric-color primary>F11</tavric-color> or "
        "<tavric-color primary>Alt + Enter</tavric-color> to toggle this option.",
        wm_choices, 0);
    config.add_enum_option("rr_option", "Framerate", refresh_rate_description(60), rr_choices, 1);
    config.add_number_option("rr_manual_value", "", refresh_rate_description(60), 20, 240, 1, 0, false, 60);
    // 0 and 1 are Original and Display in rr_choices, so the manual rate shows only for Manual,
    // which is 2.
    config.add_option_hidden_dependency("rr_manual_value", "rr_option", 0u, 1u);
    config.add_enum_option(
        "msaa_option", "MS Anti-Aliasing",
        "Sets the multisample anti-aliasing (MSAA) quality level. This reduces jagged edges in the final image at the "
        "expense of rendering performance.<br /><br /><tavric-color primary>Note: This option won't be available if "
        "your GPU does not support programmable MSAA sample positions, as it is currently required to avoid rendering "
        "glitches.</tavric-color>",
        msaa_choices, 1);
    config.add_enum_option("hr_option", "HUD Placement",
                           "Adjusts the placement of HUD elements to fit the selected aspect ratio. <tavric-color "
                           "primary>Expand</tavric-color> will use the aspect ratio of the game's output window.",
                           hr_choices, 1);
    config.add_enum_option("api_option", "Graphics API", "Selects the graphics API to use.", api_choices, 0, true);
    config.add_enum_option("hpfb_option", "High Precision Framebuffer",
                           "Sets whether to use a high precision framebuffer.", hpfb_choices, 2, true);
    return config;
}

// Collects all settings in one struct and hands it over in a single call, so the renderer gets a
// complete set and not one option at a time. Throws if create_graphics_tab has not been called.
void apply_graphics_config() {
    require_graphics();
    const Config& config = get_config("graphics");
    // Enum options are held as uint32_t; std::get throws if the id names an option of another
    // type, such as the bool or the number option.
    const auto u32 = [&](const char* id) { return std::get<uint32_t>(config.get_option_value(id)); };
    moravex::renderer::GraphicsConfig settings;
    settings.developer_mode = std::get<bool>(config.get_option_value("developer_mode"));
    settings.res_option = u32("res_option");
    settings.wm_option = u32("wm_option");
    settings.hr_option = u32("hr_option");
    settings.api_option = u32("api_option");
    // The cast is unchecked, so the numbers in ar_choices must match the AspectRatio enumerators.
    // The same holds for rr_choices and RefreshRate below.
    settings.ar_option = static_cast<moravex::renderer::AspectRatio>(u32("ar_option"));
    settings.msaa_option = u32("msaa_option");
    settings.rr_option = static_cast<moravex::renderer::RefreshRate>(u32("rr_option"));
    settings.hpfb_option = u32("hpfb_option");
    // Number options are held as double, and the conversion drops any fraction: 59.9 would become
    // 59.
    settings.rr_manual_value = static_cast<int32_t>(std::get<double>(config.get_option_value("rr_manual_value")));
    settings.ds_option = u32("ds_option");
    moravex::set_graphics_config(settings);
}

// Clears only the flag and leaves the config group alone. Afterwards apply_graphics_config throws
// until create_graphics_tab is called again.
void reset_graphics_tab_for_tests() { graphics_created.store(false); }

} // namespace tavricui::config
