// The graphics option group: the renderer settings. The group requires confirmation; every load
// and every save of "graphics.json" ends in the renderer receiving the applied settings. The
// texts that follow other options (downsampling details, the framerate descriptions, MSAA
// availability) are kept in step here; every operation holds the groups' lock.
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_tabs_internal.h"
#include "menus_state.h"
#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/renderer_services.h"

namespace tavricui::config {

namespace {

using tavric::config::Config;
using tavric::config::ConfigOptionEnumOption;
using tavric::config::ConfigValue;
using tavric::config::OptionChangeContext;
using Lock = std::lock_guard<std::recursive_mutex>;

// True once create_graphics_tab has begun. The functions below that need the group check it
// through require_graphics, after taking the groups' lock.
std::atomic<bool>& graphics_created() { return menus_context().config_tabs.graphics_created; }

const std::vector<ConfigOptionEnumOption> res_choices{
    {0, "Original", "Original"}, {1, "Original2x", "Original 2x"}, {2, "Auto", "Auto"}};
// The values are the factors themselves, 0, 2 and 4, not positions in the list;
// read_downsampling_option and update_downsampling_details count on that.
const std::vector<ConfigOptionEnumOption> ds_choices{{0, "Off", "Off"}, {2, "2x", "2x"}, {4, "4x", "4x"}};
// These values are cast straight to the renderer's AspectRatio, and those of rr_choices to
// RefreshRate, so each number must equal the matching enumerator there.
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

void require_graphics() {
    if (!graphics_created().load(std::memory_order_acquire)) {
        throw std::runtime_error("Graphics config has not been created yet. Call create_graphics_tab() first.");
    }
}

// Records that a row must show a value changed outside the page. Caller holds the groups' lock.
void queue_value_update(Config& config, const std::string& id) {
    config.record_update(config.get_config_schema().options_by_id.at(id),
                         tavric::config::OptionUpdateKind::ValueReverted);
}

nlohmann::json write_downsampling(const ConfigValue& value) { return std::get<uint32_t>(value); }

} // namespace

// Shared by the framerate and manual-value rows, so both show the same text. A rate of 144 ends it
// with 144hz.
std::string build_refresh_rate_description(uint32_t refresh_rate) {
    return "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have "
           "issues with <tavric-color primary>Display</tavric-color> mode while using an external frame limiter, use "
           "<tavric-color primary>Manual</tavric-color> mode instead and configure it to that same frame limit.<br "
           "/><br /><tavric-color primary>Detected display refresh rate: " +
           std::to_string(refresh_rate) + "hz</tavric-color>";
}

// The renderer multiplies its render size by this value: only the offered factors read back,
// anything else (a 1e9 would ask for enormous render targets) reads as Off.
ConfigValue read_downsampling_option(const nlohmann::json& value) {
    // Stays 0, meaning Off, for a value that is no number, such as a string or null.
    int64_t factor = 0;
    if (value.is_number_integer()) {
        factor = value.get<int64_t>();
    } else if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        factor = number <= 4 ? static_cast<int64_t>(number) : 0;
    } else if (value.is_number_float()) {
        // The fraction is dropped, so 2.9 gives 2 and 4.5 gives 4. The range is checked before the
        // cast, because converting a double that int64_t cannot hold is undefined; NaN fails both
        // comparisons and gives 0.
        const double number = std::trunc(value.get<double>());
        factor = number >= -8.0 && number <= 8.0 ? static_cast<int64_t>(number) : 0;
    }
    // Integers arrive here without a range check, so this is where 3, -2 or 1000000000 turn into
    // 0.
    return static_cast<uint32_t>(factor == 2 || factor == 4 ? factor : 0);
}

Config& create_graphics_tab(const std::string& name) {
    Lock lock(option_groups_mutex());
    // Set before the options are added, so a callback that reaches require_graphics while the
    // group is being built does not throw. Other threads cannot use a half-built group through the
    // functions below, since those take the same lock before they check the flag.
    graphics_created().store(true, std::memory_order_release);
    Config& config = create_config_tab(name, "graphics", true);
    config.save_callback = [] { apply_graphics_config(); };
    config.load_callback = [] { apply_graphics_config(); };

    config.add_bool_option("developer_mode", "Dev Mode", "Enables developer features.", false, true);
    config.add_enum_option(
        "res_option", "Resolution",
        "Sets the output resolution of the game. <tavric-color primary>Original</tavric-color> matches the game's "
        "original 240p resolution. <tavric-color primary>Original 2x</tavric-color> will render at 480p. "
        "<tavric-color primary>Auto</tavric-color> will scale based on the game window's resolution.",
        res_choices, 2);
    // The details text depends on resolution and factor together, so a change of either rewrites
    // it. Here the new resolution is passed along, and the factor is read in the same context,
    // pending with pending and applied with applied.
    config.add_option_change_callback("res_option", [](ConfigValue value, ConfigValue, OptionChangeContext context) {
        update_downsampling_details(std::get<uint32_t>(value), context);
    });
    config.add_enum_option(
        "ds_option", "Downsampling Quality",
        "Renders at a higher resolution and scales it down to the output resolution for increased quality. Only "
        "available in <tavric-color primary>Original</tavric-color> and <tavric-color primary>Original "
        "2x</tavric-color> resolution.<br /><br />Note: <tavric-color primary>4x</tavric-color> downsampling quality "
        "at <tavric-color primary>Original 2x</tavric-color> resolution may cause performance issues on low end "
        "devices, as it will cause the game to render <tavric-color warning>at almost 4k internal "
        "resolution</tavric-color>.",
        ds_choices, 0);
    // The new factor is not passed on: update_downsampling_details reads ds_option itself, and
    // only the resolution has to be fetched here.
    config.add_option_change_callback("ds_option", [](ConfigValue, ConfigValue, OptionChangeContext context) {
        update_downsampling_details(std::get<uint32_t>(get_graphics_option_value("res_option", context)), context);
    });
    // Value 2 is Auto in res_choices; ds_option is disabled while it is selected.
    config.add_option_disabled_dependency("ds_option", "res_option", 2u);
    config.set_option_value_parser("ds_option", read_downsampling_option);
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
    // 60 only fills the text until update_refresh_rate_option puts in the detected rate, here and
    // in the manual row.
    config.add_enum_option("rr_option", "Framerate", build_refresh_rate_description(60), rr_choices, 1);
    config.add_number_option("rr_manual_value", "", build_refresh_rate_description(60), 20, 240, 1, 0, false, 60);
    // Hidden for Original (0) and Display (1), which leaves the manual number visible only with
    // Manual (2).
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

// Sends a complete new set of settings each time, read with get_option_value, so edits still
// waiting for confirmation are left out. std::get throws if an option holds another type than
// asked for: enum options hold uint32_t, switches bool and numbers double.
void apply_graphics_config() {
    Lock lock(option_groups_mutex());
    require_graphics();
    const Config& config = get_config("graphics");
    const auto u32 = [&](const char* id) { return std::get<uint32_t>(config.get_option_value(id)); };
    moravex::renderer::GraphicsConfig settings;
    settings.developer_mode = std::get<bool>(config.get_option_value("developer_mode"));
    settings.res_option = u32("res_option");
    settings.wm_option = u32("wm_option");
    settings.hr_option = u32("hr_option");
    settings.api_option = u32("api_option");
    settings.ar_option = static_cast<moravex::renderer::AspectRatio>(u32("ar_option"));
    settings.msaa_option = u32("msaa_option");
    settings.rr_option = static_cast<moravex::renderer::RefreshRate>(u32("rr_option"));
    settings.hpfb_option = u32("hpfb_option");
    settings.rr_manual_value = static_cast<int32_t>(std::get<double>(config.get_option_value("rr_manual_value")));
    settings.ds_option = u32("ds_option");
    moravex::set_graphics_config(settings);
}

void toggle_fullscreen() {
    Lock lock(option_groups_mutex());
    require_graphics();
    Config& config = get_config("graphics");
    // The toggle starts from the pending value, not the applied one. With Fullscreen (1) pending
    // and Windowed (0) applied, the key therefore gives Windowed.
    const uint32_t mode = std::get<uint32_t>(config.get_temp_option_value("wm_option"));
    config.set_option_value("wm_option", mode == 0 ? 1u : 0u);
    // The group waits for confirmation, so the value must be committed before
    // apply_graphics_config, which reads applied values only. Just this option is named; other
    // pending edits keep waiting.
    config.commit_option_value("wm_option");
    // A shown page's Window Mode row follows the key too.
    queue_value_update(config, "wm_option");
    apply_graphics_config();
}

// Without sample positions the whole option is disabled and the supported level is not asked for.
// Otherwise the level is compared with the values in msaa_choices: 0 or less disables 2X and 4X, 1
// disables only 4X, and 2 or more leaves every choice as it was.
void update_msaa_availability(bool sample_positions_supported) {
    Lock lock(option_groups_mutex());
    require_graphics();
    Config& config = get_config("graphics");
    if (!sample_positions_supported) {
        config.set_option_details("msaa_option", "Not available (missing sample positions support)");
        config.set_option_disabled("msaa_option", true);
        return;
    }
    const int level = renderer::get_max_msaa_level();
    if (level <= 0) {
        config.set_enum_option_value_disabled("msaa_option", 1, true);
        config.set_enum_option_value_disabled("msaa_option", 2, true);
    } else if (level == 1) {
        config.set_enum_option_value_disabled("msaa_option", 2, true);
    }
}

// Replaces the text built with 60 at creation; the group must exist, or require_graphics throws.
void update_refresh_rate_option(uint32_t refresh_rate) {
    Lock lock(option_groups_mutex());
    require_graphics();
    Config& config = get_config("graphics");
    const std::string description = build_refresh_rate_description(refresh_rate);
    config.set_option_description("rr_option", description);
    config.set_option_description("rr_manual_value", description);
}

// Lets callers stay within one set of values: Pending reads what is being edited, any other
// context what is applied. update_downsampling_details calls this with the lock already held,
// which works because the mutex is recursive.
ConfigValue get_graphics_option_value(const std::string& id, OptionChangeContext context) {
    Lock lock(option_groups_mutex());
    require_graphics();
    const Config& config = get_config("graphics");
    return context == OptionChangeContext::Pending ? config.get_temp_option_value(id) : config.get_option_value(id);
}

// The resolution is a res_option value and must come from the same context that is used here to
// read the factor; otherwise the text could pair a pending resolution with an applied factor.
void update_downsampling_details(uint32_t resolution, OptionChangeContext context) {
    Lock lock(option_groups_mutex());
    require_graphics();
    const uint32_t factor = std::get<uint32_t>(get_graphics_option_value("ds_option", context));
    // Left empty when downsampling is Off at a fixed resolution, which clears an earlier text.
    std::string details;
    if (resolution == 0 || resolution == 1) {
        static constexpr const char* texts[2][2] = {
            {"Rendered in 480p and scaled to 240p", "Rendered in 960p and scaled to 240p"},
            {"Rendered in 960p and scaled to 480p", "Rendered in 4K and scaled to 480p"},
        };
        if (factor == 2 || factor == 4) {
            // Integer division picks the column: 2 / 4 is 0 and 4 / 4 is 1. Resolution 1 with
            // factor 4 thus reads texts[1][1], rendered in 4K and scaled to 480p.
            details = texts[resolution][factor / 4];
        }
    } else {
        details = "Downsampling is not available at auto resolution";
    }
    get_config("graphics").set_option_details("ds_option", details);
}

} // namespace tavricui::config
