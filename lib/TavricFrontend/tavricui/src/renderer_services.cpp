/*
 * Keeps two atomic settings and a mutex-guarded queue of texture pack requests that threads can
 * share. Each enable, disable or update call appends one action, and take_texture_pack_actions
 * hands over the whole batch in the order it was pushed. Nothing is applied here: an action only
 * waits until a caller takes it.
 */
#include "tavricui/renderer_services.h"

#include <atomic>
#include <mutex>

namespace tavricui::renderer {

namespace {

std::atomic<bool> copy_frames_to_ram{false};
// Written by the render context on the Gfx Thread, read by the graphics options.
std::atomic<int>& max_msaa_level() {
    static std::atomic<int> level{0};
    return level;
}

struct ActionQueue {
    std::mutex mutex; // guards actions
    std::vector<TexturePackAction> actions;
};

ActionQueue& action_queue() {
    static ActionQueue q;
    return q;
}

void push(TexturePackAction action) {
    std::lock_guard lock(action_queue().mutex);
    action_queue().actions.push_back(std::move(action));
}

} // namespace

void set_copy_frames_to_ram(bool enabled) { copy_frames_to_ram.store(enabled, std::memory_order_release); }

bool get_copy_frames_to_ram() { return copy_frames_to_ram.load(std::memory_order_acquire); }

void set_max_msaa_level(int level) { max_msaa_level().store(level, std::memory_order_release); }

int get_max_msaa_level() { return max_msaa_level().load(std::memory_order_acquire); }

void enable_texture_pack(tavric::mods::ModRegistryInterface& registry, size_t mod_index) {
    // The index is turned into an id at once, so a later change of mod order can't redirect the
    // queued action.
    push({TexturePackAction::Kind::Enable, registry.get_mod_id(mod_index)});
}

void disable_texture_pack(tavric::mods::ModRegistryInterface& registry, size_t mod_index) {
    push({TexturePackAction::Kind::Disable, registry.get_mod_id(mod_index)});
}

void trigger_texture_pack_update() { push({TexturePackAction::Kind::Update, {}}); }

void secondary_enable_texture_pack(const std::string& mod_id) {
    push({TexturePackAction::Kind::SecondaryEnable, mod_id});
}

void secondary_disable_texture_pack(const std::string& mod_id) {
    push({TexturePackAction::Kind::SecondaryDisable, mod_id});
}

std::vector<TexturePackAction> take_texture_pack_actions() {
    std::lock_guard lock(action_queue().mutex);
    // Leaves an empty queue behind under the same lock, so no action is delivered twice; with
    // nothing queued the result is empty.
    return std::exchange(action_queue().actions, {});
}

} // namespace tavricui::renderer
