/*
 * Carries renderer settings and texture-pack requests between threads through one shared state in
 * menus_context(). The settings are atomics, stored with release and loaded with acquire, so they
 * need no lock. The texture-pack calls load nothing themselves: they queue actions by mod id,
 * which apply_texture_pack_actions later drains through take_texture_pack_action to rebuild the
 * pack list. A pack is wanted only while its mod is enabled and not secondarily disabled, the
 * second state following the mod's HD option.
 */
#include "tavricui_menus/renderer_services.h"

#include <atomic>
#include <utility>

#include "concurrentqueue.h"
#include "menus_state.h"
#include "tavricui/program_config.h"

namespace tavricui::renderer {

namespace {

RendererServicesState& services() { return menus_context().renderer; }

std::atomic<int>& max_msaa_level() { return services().max_msaa_level; }

// Order holds only among actions pushed by the same thread; an enable and a disable of one mod
// pushed from two threads may be drained either way round.
moodycamel::ConcurrentQueue<TexturePackAction>& action_queue() { return services().texture_pack_actions; }

void push(TexturePackAction action) { action_queue().enqueue(std::move(action)); }

// Queues the secondary action for the mod's current HD option value. Options in another shape
// are left to is_hd_texture_pack_option to report when the player changes them.
void apply_hd_option(tavric::mods::ModRegistryInterface& registry, const std::string& mod_id) {
    const tavric::config::ConfigSchema& schema = registry.get_mod_config_schema(mod_id);
    const auto found = schema.options_by_id.find(hd_texture_pack_option_id);
    // The map yields a position in options, so it is checked against the size before it serves as
    // an index.
    if (found == schema.options_by_id.end() || found->second >= schema.options.size()) {
        return;
    }
    const tavric::config::ConfigOption& option = schema.options[found->second];
    const bool is_bool = option.type == tavric::config::ConfigOptionType::Bool;
    const auto* enum_details = std::get_if<tavric::config::EnumOptionDetails>(&option.details);
    const bool is_enum = option.type == tavric::config::ConfigOptionType::Enum && enum_details != nullptr &&
                         enum_details->options.size() == 2;
    if (!is_bool && !is_enum) {
        return;
    }
    const tavric::config::ConfigValue value = registry.get_mod_config_value(mod_id, hd_texture_pack_option_id);
    // Stays false when the type held by the value does not fit the option's type, which queues a
    // secondary disable. For a two-value enum, 0 disables and 1 enables.
    bool enabled = false;
    if (const auto* number = std::get_if<uint32_t>(&value); number != nullptr && is_enum) {
        enabled = *number != 0;
    } else if (const auto* flag = std::get_if<bool>(&value); flag != nullptr && is_bool) {
        enabled = *flag;
    }
    // Both outcomes are queued because the set of secondary disables outlives a drain: a mod
    // switched off earlier stays in it until an enable action erases it.
    if (enabled) {
        secondary_enable_texture_pack(mod_id);
    } else {
        secondary_disable_texture_pack(mod_id);
    }
}

} // namespace

void set_copy_frames_to_ram(bool enabled) { services().copy_frames_to_ram.store(enabled, std::memory_order_release); }

bool get_copy_frames_to_ram() { return services().copy_frames_to_ram.load(std::memory_order_acquire); }

void set_max_msaa_level(int level) { max_msaa_level().store(level, std::memory_order_release); }

int get_max_msaa_level() { return max_msaa_level().load(std::memory_order_acquire); }

// The two stores are separate, so a reader between them can see the new keyboard flag with the old
// mouse flag.
void set_inspector_input_capture(bool keyboard, bool mouse) {
    services().inspector_keyboard.store(keyboard, std::memory_order_release);
    services().inspector_mouse.store(mouse, std::memory_order_release);
}

bool inspector_captures_keyboard() { return services().inspector_keyboard.load(std::memory_order_acquire); }

bool inspector_captures_mouse() { return services().inspector_mouse.load(std::memory_order_acquire); }

void enable_texture_pack(tavric::mods::ModRegistryInterface& registry, size_t mod_index) {
    const std::string mod_id = registry.get_mod_id(mod_index);
    push(TexturePackEnableAction{mod_id});
    apply_hd_option(registry, mod_id);
}

void disable_texture_pack(tavric::mods::ModRegistryInterface& registry, size_t mod_index) {
    disable_texture_pack(registry.get_mod_id(mod_index));
}

void disable_texture_pack(const std::string& mod_id) { push(TexturePackDisableAction{mod_id}); }

void secondary_enable_texture_pack(const std::string& mod_id) { push(TexturePackSecondaryEnableAction{mod_id}); }

void secondary_disable_texture_pack(const std::string& mod_id) { push(TexturePackSecondaryDisableAction{mod_id}); }

// Alters neither set of mod ids, but any drained action causes a rebuild, so a changed mod order
// takes effect.
void trigger_texture_pack_update() { push(TexturePackUpdateAction{}); }

bool take_texture_pack_action(TexturePackAction& action) { return action_queue().try_dequeue(action); }

// Accepts the same shapes as apply_hd_option, a bool or an enum of exactly two values; the two
// tests must stay in step.
bool is_hd_texture_pack_option(const tavric::config::ConfigOption& option, bool report) {
    if (option.id != hd_texture_pack_option_id) {
        return false;
    }
    if (option.type == tavric::config::ConfigOptionType::Bool) {
        return true;
    }
    if (option.type == tavric::config::ConfigOptionType::Enum) {
        const auto* details = std::get_if<tavric::config::EnumOptionDetails>(&option.details);
        if (details != nullptr && details->options.size() == 2) {
            return true;
        }
        if (report) {
            message_box("Mod has the special config option id for enabling an HD texture pack "
                        "(\"_tavric_texture_pack_enabled\"), but the config option doesn't have exactly 2 values.");
        }
        return false;
    }
    if (report) {
        message_box("Mod has the special config option id for enabling an HD texture pack "
                    "(\"_tavric_texture_pack_enabled\"), but the config option is not an enum.");
    }
    return false;
}

} // namespace tavricui::renderer
