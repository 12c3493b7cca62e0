#pragma once
// What the menus and the game module hand to the renderer outside the render context: the
// copy-frames flag read when a game starts, and the texture-pack actions that the render context
// applies before its next display list; and what the render context publishes for the menus:
// the highest MSAA level.
//
// Any thread.

#include <cstddef>
#include <string>
#include <vector>

#include "tavric/mod_registry_interface.h"

namespace tavricui::renderer {

// Whether each finished frame is also written back into game memory; the renderer copies it
// into its configuration when a game starts.
void set_copy_frames_to_ram(bool enabled);
bool get_copy_frames_to_ram();

// The highest MSAA level the device offers the renderer's targets (0 none, 1 2x, 2 4x, 3 8x),
// published by the render context once its device exists; 0 until then.
void set_max_msaa_level(int level);
int get_max_msaa_level();

struct TexturePackAction {
    enum class Kind { Enable, Disable, Update, SecondaryEnable, SecondaryDisable };
    Kind kind = Kind::Update;
    std::string mod_id; // empty for Update
};

// Queue an action for the render context. The mod is named by its index in the registry.
void enable_texture_pack(tavric::mods::ModRegistryInterface& registry, size_t mod_index);
void disable_texture_pack(tavric::mods::ModRegistryInterface& registry, size_t mod_index);
void trigger_texture_pack_update();
// The mod's texture pack on or off as a secondary pack (the mod option menus), by mod id.
void secondary_enable_texture_pack(const std::string& mod_id);
void secondary_disable_texture_pack(const std::string& mod_id);

// Takes every queued action in queue order. Called by the render context.
std::vector<TexturePackAction> take_texture_pack_actions();

} // namespace tavricui::renderer
