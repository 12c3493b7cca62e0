// Argument decoding, results, the id rules and the failure path shared by every UI export.
#include "guest_call.h"

#include <bit>
#include <limits>

#include "tavric/errors.h"
#include "tavric/host_call.h"
#include "tavric/mods/mod_api.h"
#include "tavric/rdram.h"
#include "tavricui/core/document.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/api/ui_api.h"

namespace tavricui {

// An unreadable address comes back as an empty optional, which leaves the reaction to the caller;
// GuestCall::string_at turns it into the fatal exit.
std::optional<std::string> read_mod_string(const uint8_t* rdram, uint32_t address) {
    // No limit of our own: the end of committed memory bounds the search.
    return tavric::mods::read_guest_string(rdram, address, std::numeric_limits<uint32_t>::max() - 1);
}

namespace api {

namespace rd = tavric::rdram;
namespace hc = tavric::host_call;

bool has_open_context() { return is_context_open_on_this_thread(); }

uint32_t GuestCall::arg(int index) const {
    if (index < 4) {
        return hc::arg(ctx_, index);
    }
    // The first 16 stack bytes are the home slots of a0 to a3 in the o32 calling convention, so
    // index 4 is read at sp + 16 and index 6 at 16 + 4 * 2 = sp + 24.
    const std::optional<uint32_t> word = hc::checked_stack_arg(rdram_, ctx_, 16 + 4 * static_cast<uint32_t>(index - 4));
    if (!word) {
        fail(outside_memory_text, __LINE__);
    }
    return *word;
}

float GuestCall::float_arg(int index) const { return std::bit_cast<float>(arg(index)); }

std::string GuestCall::string_at(uint32_t address) const {
    std::optional<std::string> text = read_mod_string(rdram_, address);
    if (!text) {
        fail(outside_memory_text, __LINE__);
    }
    return std::move(*text);
}

Color GuestCall::color_arg(int index) const {
    const uint32_t address = arg(index);
    uint8_t bytes[4];
    // Read byte by byte, so the address needs no alignment and each of the four bytes is checked
    // before it is used.
    for (uint32_t i = 0; i < 4; ++i) {
        const std::optional<uint8_t> byte = rd::checked_read_u8(rdram_, address + i);
        if (!byte) {
            fail(outside_memory_text, __LINE__);
        }
        bytes[i] = *byte;
    }
    return Color{bytes[0], bytes[1], bytes[2], bytes[3]};
}

uint32_t GuestCall::word_at(uint32_t address) const {
    const std::optional<uint32_t> word = rd::checked_read_u32(rdram_, address);
    if (!word) {
        fail(outside_memory_text, __LINE__);
    }
    return *word;
}

void GuestCall::read_block(uint32_t address, uint64_t size, std::vector<uint8_t>& out) const {
    // An empty block returns before the range check, so its address may be anything; what `out`
    // held before is dropped.
    if (size == 0) {
        out.clear();
        return;
    }
    // Checked before the resize, so a size larger than game memory ends in the fatal exit and not
    // in a huge allocation.
    if (!rd::in_range(address, size)) {
        fail(outside_memory_text, __LINE__);
    }
    out.resize(size);
    rd::copy_from_rdram(out.data(), rdram_, address, size);
}

void GuestCall::set_result(uint32_t value) const { hc::set_result(ctx_, value); }

void GuestCall::set_float_result(float value) const { hc::set_result_f32(ctx_, value); }

Element* GuestCall::element(uint32_t raw, const char* message, int line, bool none_is_lookup) const {
    if (raw == id_none && !none_is_lookup) {
        fail(message, line);
    }
    if (raw == id_root) {
        return get_current_context().get_root_element();
    }
    Style* resource = ResourceId{raw}.get();
    // The cast below is valid only for an element; any other style ends here with the caller's
    // message.
    if (!resource->is_element()) {
        fail(message, line);
    }
    return static_cast<Element*>(resource);
}

Style* GuestCall::target(uint32_t raw) const {
    if (raw == id_root) {
        return get_current_context().get_root_element();
    }
    return ResourceId{raw}.get();
}

Element* GuestCall::parent(ContextId context, uint32_t raw) const {
    // Null is a valid result: the create exports pass it on and so make an element without a
    // parent.
    if (raw == id_none) {
        return nullptr;
    }
    if (raw == id_root) {
        return context.get_root_element();
    }
    return ResourceId{raw}.get_element();
}

void GuestCall::require_open_context(const char* message, int line) const {
    if (!has_open_context()) {
        fail(message, line);
    }
}

void GuestCall::fail(const char* message, int line) const { fail_as(function_, message, line); }

void GuestCall::fail_as(const char* function, const char* message, int line) const {
    // The box has to come first, since the exit does not return. That is also why the readers
    // above can use their optional right after the check, with no else branch.
    message_box_before_exit(message);
    tavric::exit_with_status(file_, line, function, 1);
}

} // namespace api
} // namespace tavricui
