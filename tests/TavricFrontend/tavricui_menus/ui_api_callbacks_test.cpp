// Delivery of mod callbacks at the game thread's screen hand-off: registers, the event record in
// the mod heap, the restored context and what waits for the next hand-off.
#include <cstring>
#include <string>
#include <vector>

#include "tavricui/core/element.h"
#include "tavricui/core/events.h"
#include "ui_api_fixture.h"

namespace {

using namespace ui_api_test;
using tavricui::ContextId;
using tavricui::Event;
using tavricui::ResourceId;

// Queues UI events for a mod and records what delivery passes to a host function registered at a
// guest address. The fixture registers that function, saves a byte copy of the game thread's
// registers and opens a context. The tests then raise or queue events, call deliver() and compare
// the calls, the registers and the mod heap's allocation count. A guest function receives only
// memory and registers, so it reports through one static recorder, which must be reset before each
// test.
constexpr uint32_t callback_address = 0x80300000u;

// What the guest callback saw, call by call.
struct SeenCall {
    uint32_t a0, a1, a2, a3;
    std::vector<uint32_t> record;
    std::string text; // for a Text record
};

struct Recorder {
    std::vector<SeenCall> calls;
    // Must fit the event under test and be at least 1: a click has three words (type, x, y), an
    // update only one.
    size_t record_words = 3;
    // Queued by the first call, as an element handling an event during delivery would.
    bool queue_during_delivery = false;
    ResourceId element;
    tavricui::ModEventCallback registration;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// Guest code: records its arguments and leaves its registers changed.
void guest_callback(uint8_t* rdram, CpuContext* ctx) {
    Recorder& r = recorder();
    SeenCall seen{static_cast<uint32_t>(ctx->r4),
                  static_cast<uint32_t>(ctx->r5),
                  static_cast<uint32_t>(ctx->r6),
                  static_cast<uint32_t>(ctx->r7),
                  {},
                  {}};
    // Copied during the call, because the tests expect the record's heap space to be given back
    // once delivery returns.
    for (size_t i = 0; i < r.record_words; ++i) {
        seen.record.push_back(rd::read_u32(rdram, seen.a2 + static_cast<uint32_t>(4 * i)));
    }
    // Word 0 is the event type. For Text, word 1 is the guest address of the string, and an
    // unreadable one leaves a marker that fails the comparison.
    if (seen.record[0] == static_cast<uint32_t>(tavricui::EventType::Text)) {
        seen.text = tavricui::read_mod_string(rdram, seen.record[1]).value_or("<unreadable>");
    }
    r.calls.push_back(seen);
    if (r.queue_during_delivery) {
        // Cleared first, so the call for the queued request does not queue another.
        r.queue_during_delivery = false;
        tavricui::queue_callback(r.element, Event::update(), r.registration);
    }
    // Touches a result, an argument, a saved register, the stack pointer and a float register, so
    // a delivery that leaves any of these changes in the game's context fails the byte comparison.
    ctx->r2 = 0x1111;
    ctx->r4 = 0x2222;
    ctx->r16 = 0x3333;
    ctx->r29 -= 0x40;
    ctx->f0.u64 = 0x4444;
}

class ModCallbacks : public ApiFixture {
public:
    void SetUp() override {
        ApiFixture::SetUp();
        recorder() = Recorder{};
        // Drains requests left in the queue, which would otherwise show up as extra calls in this
        // test.
        QueuedCallback stale;
        while (tavricui::try_take_queued_callback(stale)) {
        }
        tavric::overlays::set_function_address(callback_address, guest_callback);
        tavric_init_context(&game);
        tavric::host_call::set_stack_pointer(&game, stack_top);
        game.r16 = 0x5555;
        game.r31 = 0x80001234u;
        // Taken after the last register is set. memcpy also copies padding bytes, which an
        // assignment need not do and memcmp would compare.
        std::memcpy(static_cast<void*>(&before), static_cast<const void*>(&game), sizeof(CpuContext));
        context = ContextId{call_v0("tavricui_create_context", {})};
        call("tavricui_open_context", {context.slot_map_key});
    }
    void TearDown() override {
        tavricui::try_close_current_context();
        ApiFixture::TearDown();
    }

    tavricui::Element* element(uint32_t id) const { return ResourceId{id}.get_element(); }
    void deliver() { tavricui::deliver_mod_callbacks(rdram, &game); }
    bool game_registers_kept() const { return std::memcmp(&game, &before, sizeof(CpuContext)) == 0; }

    CpuContext game{};
    CpuContext before{};
    ContextId context;
};

TEST_F(ModCallbacks, AClickRunsEveryRegistrationInOrderAtTheNextHandOff) {
    const uint32_t button =
        call_v0("tavricui_create_button", {context.slot_map_key, 0xFFFFFFFEu, put_string(scratch, "Go"), 0u});
    call("tavricui_register_callback", {button, callback_address, 11u});
    call("tavricui_register_callback", {button, callback_address, 22u});
    // Measured after the registrations, so only what the event and its delivery allocate can
    // change the count.
    const uint32_t heap_before = heap().allocated;

    element(button)->handle_event(Event::click(3.5f, -2.0f));
    EXPECT_TRUE(recorder().calls.empty()); // nothing runs before the hand-off
    deliver();

    ASSERT_EQ(recorder().calls.size(), 2u);
    const uint32_t user_data[] = {11u, 22u};
    for (size_t i = 0; i < 2; ++i) {
        const SeenCall& seen = recorder().calls[i];
        EXPECT_EQ(seen.a0, context.slot_map_key);
        EXPECT_EQ(seen.a1, button);
        EXPECT_EQ(seen.a3, user_data[i]);
        EXPECT_TRUE(rd::in_range(seen.a2, 12));
        // Type 1, then the coordinates as raw float bits: 3.5f is 0x40600000 and -2.0f is
        // 0xC0000000.
        EXPECT_EQ(seen.record, (std::vector<uint32_t>{1u, float_bits(3.5f), float_bits(-2.0f)}));
    }
    EXPECT_TRUE(game_registers_kept());
    EXPECT_EQ(heap().allocated, heap_before);

    deliver();
    EXPECT_EQ(recorder().calls.size(), 2u); // each request runs once
}

TEST_F(ModCallbacks, ATextEventCarriesTheAddressOfACopy) {
    const uint32_t input = call_v0("tavricui_create_textinput", {context.slot_map_key, 0xFFFFFFFEu});
    call("tavricui_register_callback", {input, callback_address, 5u});
    const uint32_t heap_before = heap().allocated;
    recorder().record_words = 2;
    // The accented letter takes two bytes in UTF-8, so this also covers text outside ASCII.
    element(input)->handle_event(Event::text("h\xC3\xA9llo"));
    deliver();
    ASSERT_EQ(recorder().calls.size(), 1u);
    EXPECT_EQ(recorder().calls[0].record[0], 6u);
    EXPECT_EQ(recorder().calls[0].text, "h\xC3\xA9llo");
    EXPECT_TRUE(game_registers_kept());
    EXPECT_EQ(heap().allocated, heap_before);
}

TEST_F(ModCallbacks, RecordsLayOutEveryPayloadAsWords) {
    const uint32_t target = call_v0("tavricui_create_element", {context.slot_map_key, 0xFFFFFFFEu});
    // Built by hand and queued directly, so the record layout is tested without an element having
    // to handle each event.
    const tavricui::ModEventCallback registration{context, callback_address, 9u};
    struct Case {
        Event event;
        std::vector<uint32_t> words;
    };
    // Each row starts with the type number; flags become 0 or 1, enums their number and floats
    // their bits. The mouse button row is 9, 0x40800000, 0x40A00000, 2, 1.
    const Case cases[] = {
        {Event::focus(true), {2u, 1u}},
        {Event::hover(false), {3u, 0u}},
        {Event::enable(true), {4u, 1u}},
        {Event::drag(1.0f, 2.0f, tavricui::DragPhase::End), {5u, float_bits(1.0f), float_bits(2.0f), 3u}},
        {Event::update(), {7u}},
        {Event::navigate(tavricui::NavDirection::Left), {8u, 3u}},
        {Event::mouse_button(4.0f, 5.0f, 2u, true), {9u, float_bits(4.0f), float_bits(5.0f), 2u, 1u}},
        {Event::menu_action(tavricui::MenuAction::TabRight), {10u, 6u}},
    };
    for (const Case& c : cases) {
        // Leaves this case's call at index 0.
        recorder().calls.clear();
        recorder().record_words = c.words.size();
        tavricui::queue_callback(ResourceId{target}, c.event, registration);
        deliver();
        ASSERT_EQ(recorder().calls.size(), 1u);
        EXPECT_EQ(recorder().calls[0].record, c.words);
    }
}

TEST_F(ModCallbacks, ARequestQueuedDuringDeliveryWaitsForTheNextHandOff) {
    const uint32_t button =
        call_v0("tavricui_create_button", {context.slot_map_key, 0xFFFFFFFEu, put_string(scratch, "Go"), 0u});
    call("tavricui_register_callback", {button, callback_address, 1u});
    recorder().queue_during_delivery = true;
    recorder().element = ResourceId{button};
    // User data 2 tells this request apart from the element's own registration, which carries 1.
    recorder().registration = {context, callback_address, 2u};
    element(button)->handle_event(Event::click(0.0f, 0.0f));
    deliver();
    // A second call here would mean delivery also took requests added while it ran.
    ASSERT_EQ(recorder().calls.size(), 1u);
    // The waiting request is an update, whose record is the type word alone.
    recorder().record_words = 1;
    deliver();
    ASSERT_EQ(recorder().calls.size(), 2u);
    EXPECT_EQ(recorder().calls[1].a3, 2u);
    EXPECT_EQ(recorder().calls[1].record, (std::vector<uint32_t>{7u}));
    EXPECT_TRUE(game_registers_kept());
}

} // namespace
