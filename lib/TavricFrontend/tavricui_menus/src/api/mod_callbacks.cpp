// Delivery of the callbacks mods register on elements. The records wait in the framework's
// callback queue until the game thread reaches its per-frame screen hand-off; there each runs as
// guest code on a copy of the game thread's registers, so the game continues on exactly the
// registers it handed off with.
#include <bit>
#include <cstring>
#include <variant>
#include <vector>

#include "platform/log.h"
#include "tavric/host_call.h"
#include "tavric/mod_heap.h"
#include "tavric/mods/mod_api.h"
#include "tavric/rdram.h"
#include "tavricui/core/events.h"
#include "tavricui_menus/api/ui_api.h"

namespace tavricui {

namespace {

namespace rd = tavric::rdram;
namespace hc = tavric::host_call;

uint32_t float_word(float value) { return std::bit_cast<uint32_t>(value); }

// The event's payload as 32-bit words in declaration order; a text as the guest address of its
// zero-ended copy, which `text_block` then holds (0 when the heap had no room).
std::vector<uint32_t> payload_words(uint8_t* rdram, const Event& event, uint32_t& text_block) {
    struct Words {
        uint8_t* rdram;
        uint32_t& text_block;
        std::vector<uint32_t> operator()(const EventClick& e) const { return {float_word(e.x), float_word(e.y)}; }
        std::vector<uint32_t> operator()(const EventFocus& e) const { return {e.active ? 1u : 0u}; }
        std::vector<uint32_t> operator()(const EventHover& e) const { return {e.active ? 1u : 0u}; }
        std::vector<uint32_t> operator()(const EventEnable& e) const { return {e.active ? 1u : 0u}; }
        std::vector<uint32_t> operator()(const EventDrag& e) const {
            return {float_word(e.x), float_word(e.y), static_cast<uint32_t>(e.phase)};
        }
        std::vector<uint32_t> operator()(const EventText& e) const {
            text_block = tavric::mods::copy_string_to_heap(rdram, e.text);
            return {text_block};
        }
        std::vector<uint32_t> operator()(const EventNavigate& e) const { return {static_cast<uint32_t>(e.direction)}; }
        std::vector<uint32_t> operator()(const EventMouseButton& e) const {
            return {float_word(e.x), float_word(e.y), e.button, e.pressed ? 1u : 0u};
        }
        std::vector<uint32_t> operator()(const EventMenuAction& e) const { return {static_cast<uint32_t>(e.action)}; }
        std::vector<uint32_t> operator()(const std::monostate&) const { return {}; }
    };
    return std::visit(Words{rdram, text_block}, event.variant);
}

void free_block(uint8_t* rdram, uint32_t address) {
    if (address != 0) {
        tavric::heap_free(rdram, rdram + rd::offset(address));
    }
}

void deliver(uint8_t* rdram, CpuContext* ctx, const QueuedCallback& queued) {
    uint32_t text_block = 0;
    std::vector<uint32_t> words = payload_words(rdram, queued.event, text_block);
    words.insert(words.begin(), static_cast<uint32_t>(queued.event.type));
    const bool text_missing = queued.event.type == EventType::Text && text_block == 0;
    void* block = text_missing ? nullptr : tavric::heap_alloc(rdram, static_cast<uint32_t>(words.size() * 4));
    if (block == nullptr) {
        free_block(rdram, text_block);
        platform::log_warning("ui",
                              "[WARN] Mod UI callback at 0x{:08X} skipped: the mod heap has no room for its event",
                              queued.callback.callback);
        return;
    }
    const uint32_t record = rd::address(static_cast<uint32_t>(static_cast<uint8_t*>(block) - rdram));
    for (size_t i = 0; i < words.size(); ++i) {
        rd::write_u32(rdram, record + static_cast<uint32_t>(4 * i), words[i]);
    }
    GameFunction* function = get_function(queued.callback.callback);
    CpuContext saved;
    std::memcpy(static_cast<void*>(&saved), static_cast<const void*>(ctx), sizeof(CpuContext));
    hc::set_arg(ctx, 0, queued.callback.context.slot_map_key);
    hc::set_arg(ctx, 1, queued.resource.slot_map_key);
    hc::set_arg(ctx, 2, record);
    hc::set_arg(ctx, 3, queued.callback.user_data);
    function(rdram, ctx);
    std::memcpy(static_cast<void*>(ctx), static_cast<const void*>(&saved), sizeof(CpuContext));
    tavric::heap_free(rdram, block);
    free_block(rdram, text_block);
}

} // namespace

void deliver_mod_callbacks(uint8_t* rdram, CpuContext* ctx) {
    // Taken out first: what the callbacks queue themselves waits for the next hand-off.
    // The count bounds the taking, so a UI thread that keeps queueing cannot hold the game here.
    const size_t count = queued_callback_count();
    std::vector<QueuedCallback> waiting;
    QueuedCallback queued;
    while (waiting.size() < count && try_take_queued_callback(queued)) {
        waiting.push_back(std::move(queued));
    }
    for (const QueuedCallback& request : waiting) {
        deliver(rdram, ctx, request);
    }
}

} // namespace tavricui
