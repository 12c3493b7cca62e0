#pragma once
// What the menus and the game module hand to the renderer outside the render context: the
// copy-frames flag and the texture-pack actions that the render context applies before a display
// list; and what the render context publishes for the menus: the highest MSAA level.
//
// Any thread unless said otherwise.

#include <cstddef>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tavric/config.h"
#include "tavric/mod_registry_interface.h"

namespace Vexil {
class TextureCache;
struct ReplacementDirectory;
} // namespace Vexil

namespace tavricui::renderer {

// Whether each finished frame is also written back into game memory; the renderer copies it
// into its configuration when a game starts.
void set_copy_frames_to_ram(bool enabled);
bool get_copy_frames_to_ram();

// The highest MSAA level the device offers the renderer's targets (0 none, 1 2x, 2 4x, 3 8x),
// published by the render context once its device exists; 0 until then.
void set_max_msaa_level(int level);
int get_max_msaa_level();

// Whether the renderer's inspector holds the keyboard (a text field of it has focus, or a key
// pressed into it is still down) and wants the mouse (the pointer is over its windows), published
// by the render context after each inspector frame and cleared when the inspector closes; the
// game's input holds no key (no mouse) meanwhile.
void set_inspector_input_capture(bool keyboard, bool mouse);
bool inspector_captures_keyboard();
bool inspector_captures_mouse();

// --- Texture packs ---
//
// Mods carry texture packs, and the mod system enables, disables and reorders them on threads
// other than the Gfx Thread, whose texture cache holds the loaded packs. Producers therefore only
// queue small actions into one process-wide lock-free queue; the render context's consumer
// (apply_texture_pack_actions, first in a graphics task) drains it and reloads the cache's packs
// when anything changed. Actions queued before the renderer exists wait in the queue.

struct TexturePackEnableAction {
    std::string mod_id;
};
struct TexturePackDisableAction {
    std::string mod_id;
};
// The mod's pack is no longer held back by its HD option.
struct TexturePackSecondaryEnableAction {
    std::string mod_id;
};
// The mod's pack is held back by its HD option.
struct TexturePackSecondaryDisableAction {
    std::string mod_id;
};
// Reload the packs, for example after a change of the load order.
struct TexturePackUpdateAction {};

using TexturePackAction =
    std::variant<TexturePackEnableAction, TexturePackDisableAction, TexturePackSecondaryEnableAction,
                 TexturePackSecondaryDisableAction, TexturePackUpdateAction>;

// The id of the mod option that holds a mod's pack back while it is false (bool) or 0 (enum of
// two values).
inline constexpr const char* hd_texture_pack_option_id = "_tavric_texture_pack_enabled";

// Producers. Any thread; the queue takes no lock. The mod is named by its index in `registry`,
// which is called directly, since the registry raises its content events with its own lock held.
// After the enable action, the mod's HD option (when it has a well-formed one) queues the
// secondary enable or disable for its current value.
void enable_texture_pack(tavric::mods::ModRegistryInterface& registry, size_t mod_index);
void disable_texture_pack(tavric::mods::ModRegistryInterface& registry, size_t mod_index);
void disable_texture_pack(const std::string& mod_id);
void secondary_enable_texture_pack(const std::string& mod_id);
void secondary_disable_texture_pack(const std::string& mod_id);
void trigger_texture_pack_update();

// Whether `option` is a mod's HD texture-pack option: the id above on a bool option or on an enum
// of exactly two values. With `report`, an option of that id in any other shape is explained in a
// message box. The mod menu calls it when the user changes a mod option and, on true, queues the
// secondary enable (true, or an enum value not 0) or disable for the mod.
bool is_hd_texture_pack_option(const tavric::config::ConfigOption& option, bool report);

// Takes one queued action; false when the queue is empty. The render context's consumer.
bool take_texture_pack_action(TexturePackAction& action);

// What the render context's texture cache does with a new pack list (Gfx Thread).
class TexturePackLoader {
public:
    virtual ~TexturePackLoader() = default;
    // Replaces the loaded packs with `directories`, the later pack winning over an earlier one.
    virtual void load_packs(const std::vector<Vexil::ReplacementDirectory>& directories) = 0;
    // Unloads every pack.
    virtual void clear_packs() = 0;
};

// The render context's loader: the packs go to its texture cache, which reports a pack it cannot
// open and is then left without packs.
class TextureCachePackLoader final : public TexturePackLoader {
public:
    explicit TextureCachePackLoader(Vexil::TextureCache& cache) : cache_(cache) {}
    void load_packs(const std::vector<Vexil::ReplacementDirectory>& directories) override;
    void clear_packs() override;

private:
    Vexil::TextureCache& cache_;
};

// The packs the render context knows of. Gfx Thread only.
struct TexturePackSets {
    std::unordered_set<std::string> enabled_texture_packs;
    std::unordered_set<std::string> secondary_disabled_texture_packs;
};

// Drains the queue into `sets`; when anything was taken, hands `loader` the enabled packs that
// are not held back, highest load-order position first (a mod missing from the order first of
// all), each as its mod's package path, or clears the packs when none remain. Takes the mod
// system's lock per lookup; call it holding no lock. Returns whether anything was taken.
bool apply_texture_pack_actions(TexturePackSets& sets, TexturePackLoader& loader);

} // namespace tavricui::renderer
