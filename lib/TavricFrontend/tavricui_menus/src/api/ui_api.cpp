// The UI exports of contexts, resources, text and values, navigation and callbacks, and the
// registration of all 98 of them (the style setters come from their own table).
#include "tavricui_menus/api/ui_api.h"

#include <vector>

#include "export_table.h"
#include "guest_call.h"
#include "platform/log.h"
#include "tavric/mods/mod_api.h"
#include "tavric/overlays.h"
#include "tavricui/core/document.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/basic.h"
#include "tavricui/elements/button.h"
#include "tavricui/elements/value_editors.h"

namespace tavricui::api {

namespace {

// The size every mod button is made with; its label style follows from it.
constexpr int mod_button_size = 72;

// `function` has to repeat the exported name by hand: it is what the fatal exit reports, and
// nothing ties it to the name in the `exports` table. The returned object only holds four
// pointers, so making one per call costs next to nothing.
GuestCall call_of(uint8_t* rdram, CpuContext* ctx, const char* function) {
    return GuestCall(rdram, ctx, ui_api_file, function);
}

// Wraps the raw word without looking the context up; a wrong key shows only when the ContextId is
// used.
ContextId context_arg(const GuestCall& call, int index) { return ContextId{call.arg(index)}; }

// --- Contexts ---

void create_context_export(uint8_t* rdram, CpuContext* ctx) {
    // The guest knows a context only by this slot map key and hands the same word back as the
    // argument that context_arg decodes.
    call_of(rdram, ctx, "tavricui_create_context").set_result(create_context().slot_map_key);
}

// GuestCall looks up ids in the context open on the calling thread, so a mod opens its context
// here before it uses exports that name an existing element, and closes it afterwards.
void open_context_export(uint8_t* rdram, CpuContext* ctx) {
    context_arg(call_of(rdram, ctx, "tavricui_open_context"), 0).open();
}

void close_context_export(uint8_t* rdram, CpuContext* ctx) {
    context_arg(call_of(rdram, ctx, "tavricui_close_context"), 0).close();
}

void context_root_export(uint8_t* rdram, CpuContext* ctx) {
    // The argument is not read: the result is the same constant for every context. It gains its
    // meaning where it is used: as a parent it is the root of the context passed in that call,
    // elsewhere the root of whichever context is open then. With A passed here but B open, a later
    // tavricui_set_text on the result changes the root of B.
    call_of(rdram, ctx, "tavricui_context_root").set_result(id_root);
}

void show_context_export(uint8_t* rdram, CpuContext* ctx) {
    show_context(context_arg(call_of(rdram, ctx, "tavricui_show_context"), 0));
}

void hide_context_export(uint8_t* rdram, CpuContext* ctx) {
    hide_context(context_arg(call_of(rdram, ctx, "tavricui_hide_context"), 0));
}

void set_context_captures_input_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_set_context_captures_input");
    // Any word other than 0 switches the capture on, since flag() compares with 0 only.
    context_arg(call, 0).set_captures_input(call.flag(1));
}

void set_context_captures_mouse_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_set_context_captures_mouse");
    context_arg(call, 0).set_captures_mouse(call.flag(1));
}

// --- Resources ---

void create_style_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_create_style");
    // The id belongs to a style, so it suits exports that resolve it by GuestCall::target;
    // GuestCall::element ends the program for a resource that is not an element.
    call.set_result(context_arg(call, 0).create_style()->resource_id().slot_map_key);
}

void create_element_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_create_element");
    ContextId context = context_arg(call, 0);
    // Resolved before the new element is made, so a parent id that fails leaves nothing behind.
    // The id -2 works even when `context` is not the open one, because the root is taken from
    // `context` itself.
    Element* parent = call.parent(context, call.arg(1));
    call.set_result(context.create_element<Element>(parent, 0u, "div", false)->resource_id().slot_map_key);
}

void destroy_element_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_destroy_element");
    // The closing `true` lets -1 go through the resource lookup like any other id, where the other
    // exports reject it at once with their message. The id -2 still names the open context's root,
    // so children of the root can be removed too.
    Element* parent = call.element(
        call.arg(0), "Fatal error in mod - attempted to remove child from non-element or element not found in context",
        __LINE__, true);
    // The child's id goes to the parent as it came, without the element rules, so -2 has no
    // special meaning here. A false result means that this parent did not remove it, which is
    // fatal for the mod and not a quiet no-op.
    if (!parent->remove_child(ResourceId{call.arg(1)}, true)) {
        call.fail("Fatal error in mod - attempted to remove child from wrong parent", __LINE__);
    }
}

void create_button_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_create_button");
    ContextId context = context_arg(call, 0);
    Element* parent = call.parent(context, call.arg(1));
    // The text is copied out of game memory before the button exists, so a bad address ends the
    // call with nothing made.
    const std::string text = call.string_arg(2);
    const auto style = static_cast<ButtonStyle>(call.arg(3));
    call.set_result(context.create_element<Button>(parent, text, style, mod_button_size)->resource_id().slot_map_key);
}

void create_label_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_create_label");
    ContextId context = context_arg(call, 0);
    Element* parent = call.parent(context, call.arg(1));
    const std::string text = call.string_arg(2);
    const auto style = static_cast<LabelStyle>(call.arg(3));
    call.set_result(context.create_element<Label>(parent, text, style)->resource_id().slot_map_key);
}

// Shared body of the text and password inputs, which differ only in `text_visible`. The name is
// passed in so that a fatal exit names the export the mod really called.
void create_text_input(uint8_t* rdram, CpuContext* ctx, const char* name, bool text_visible) {
    const GuestCall call = call_of(rdram, ctx, name);
    ContextId context = context_arg(call, 0);
    Element* parent = call.parent(context, call.arg(1));
    call.set_result(context.create_element<TextInput>(parent, text_visible)->resource_id().slot_map_key);
}

void create_textinput_export(uint8_t* rdram, CpuContext* ctx) {
    create_text_input(rdram, ctx, "tavricui_create_textinput", true);
}

void create_passwordinput_export(uint8_t* rdram, CpuContext* ctx) {
    create_text_input(rdram, ctx, "tavricui_create_passwordinput", false);
}

void create_labelradio_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_create_labelradio");
    ContextId context = context_arg(call, 0);
    Element* parent = call.parent(context, call.arg(1));
    const uint32_t list = call.arg(2);
    const uint32_t count = call.arg(3);
    // Every label is read before the radio exists, so a list that fails leaves nothing made.
    std::vector<std::string> labels;
    // The list holds guest addresses, not the texts themselves, so each label takes two reads: the
    // word, then the string it points to. With a list at 0x80100000 and a count of 3, the words
    // are read at 0x80100000, 0x80100004 and 0x80100008. A count of 0 reads nothing and gives a
    // radio without options.
    for (uint32_t i = 0; i < count; ++i) {
        labels.push_back(call.string_at(call.word_at(list + 4 * i)));
    }
    Radio* radio = context.create_element<Radio>(parent);
    // The options are added in list order, so the guest's order is the order the radio receives.
    for (const std::string& label : labels) {
        radio->add_option(label);
    }
    call.set_result(radio->resource_id().slot_map_key);
}

void create_slider_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_create_slider");
    // The minimum is the bit pattern in a3; maximum, step and value come from the stack at sp +
    // 16, 20 and 24. All are read before the slider exists, so a stack outside memory leaves
    // nothing made. Widening to double is exact but keeps the float's rounding: 0.1 arrives as
    // about 0.10000000149.
    const double minimum = call.float_arg(3);
    const double maximum = call.float_arg(4);
    const double step = call.float_arg(5);
    const double value = call.float_arg(6);
    ContextId context = context_arg(call, 0);
    Element* parent = call.parent(context, call.arg(1));
    const auto type = static_cast<SliderType>(call.arg(2));
    Slider* slider = context.create_element<Slider>(parent, type);
    // The value goes in last, when the slider already holds the limits and the step that belong to
    // it.
    slider->set_min_value(minimum);
    slider->set_max_value(maximum);
    slider->set_step_value(step);
    slider->set_value(value);
    call.set_result(slider->resource_id().slot_map_key);
}

// --- Text and values ---

constexpr const char* get_value_text =
    "Fatal error in mod - attempted to get value of non-element or element not found in context";
// Shared by the u32 and the float setter; the text setter has a message of its own.
constexpr const char* set_value_text =
    "Fatal error in mod - attempted to set value of non-element or element not found in context";

void set_text_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_set_text");
    Element* element = call.element(
        call.arg(0), "Fatal error in mod - attempted to set text of non-element or element not found in context",
        __LINE__);
    // The string is read only after the element was found, so with both arguments bad the mod sees
    // the message about the element.
    element->set_text(call.string_arg(1));
}

void get_input_value_u32_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_get_input_value_u32");
    call.set_result(call.element(call.arg(0), get_value_text, __LINE__)->get_input_value_u32());
}

void get_input_value_float_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_get_input_value_float");
    call.set_float_result(call.element(call.arg(0), get_value_text, __LINE__)->get_input_value_float());
}

void get_input_text_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_get_input_text");
    Element* element = call.element(
        call.arg(0), "Fatal error in mod - attempted to get input text of non-element or element not found in context",
        __LINE__);
    const std::string text = element->get_input_text();
    // The guest gets a copy in the mod heap. No code here keeps the address or frees the block, so
    // releasing it is left to the mod.
    const uint32_t address = tavric::mods::copy_string_to_heap(rdram, text);
    // A full heap is no fatal error, unlike a bad id: the call logs a warning and returns 0, which
    // the mod has to test for. The size logged counts the ending zero, so a text of 3 characters
    // reports 4 bytes.
    if (address == 0) {
        platform::log_warning("ui", "[WARN] tavricui_get_input_text: the mod heap has no block of {} bytes",
                              text.size() + 1);
    }
    call.set_result(address);
}

void set_input_value_u32_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_set_input_value_u32");
    Element* element = call.element(call.arg(0), set_value_text, __LINE__);
    // The type of the argument decides the kind of value stored: an unsigned word here, a float in
    // the export below. The two must not be merged on the raw word, or 1.0 would arrive as the
    // integer 0x3F800000.
    element->set_input_value(InputValue{call.arg(1)});
}

void set_input_value_float_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_set_input_value_float");
    Element* element = call.element(call.arg(0), set_value_text, __LINE__);
    element->set_input_value(InputValue{call.float_arg(1)});
}

void set_input_text_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_set_input_text");
    Element* element = call.element(
        call.arg(0), "Fatal error in mod - attempted to set input text of non-element or element not found in context",
        __LINE__);
    element->set_input_text(call.string_arg(1));
}

// --- Navigation ---

constexpr const char* nav_no_context_text =
    "Fatal error in mod - attempted to set element navigation with no active context";
// Names the element whose navigation is set; tavricui_set_nav has a separate message for its
// target, so a mod author can tell which of the two ids was wrong.
constexpr const char* nav_element_text =
    "Fatal error in mod - attempted to set navigation on non-element or element not found in context";

void set_nav_auto_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_set_nav_auto");
    // Must come before the element lookup, which works on the open context; this way a missing
    // context gets its own message. The other navigation exports keep the same order.
    call.require_open_context(nav_no_context_text, __LINE__);
    Element* element = call.element(call.arg(0), nav_element_text, __LINE__);
    element->set_nav_auto(static_cast<NavDirection>(call.arg(1)));
}

void set_nav_none_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_set_nav_none");
    call.require_open_context(nav_no_context_text, __LINE__);
    Element* element = call.element(call.arg(0), nav_element_text, __LINE__);
    element->set_nav_none(static_cast<NavDirection>(call.arg(1)));
}

void set_nav_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_set_nav");
    call.require_open_context(nav_no_context_text, __LINE__);
    Element* element = call.element(call.arg(0), nav_element_text, __LINE__);
    // Both ids are looked up in the same open context before anything is changed, so a bad target
    // leaves the element's navigation as it was. The target may be the root (-2) but not -1;
    // removing a direction is the work of tavricui_set_nav_none.
    Element* target = call.element(
        call.arg(2),
        "Fatal error in mod - attempted to set element navigation to non-element or target element not found in "
        "context",
        __LINE__);
    element->set_nav(static_cast<NavDirection>(call.arg(1)), *target);
}

// --- Callbacks ---

void register_callback_export(uint8_t* rdram, CpuContext* ctx) {
    const GuestCall call = call_of(rdram, ctx, "tavricui_register_callback");
    call.require_open_context("Fatal error in mod - attempted to register callback with no active context", __LINE__);
    Element* element = call.element(
        call.arg(0),
        "Fatal error in mod - attempted to register callback on non-element or element not found in context", __LINE__);
    // Stores the open context with the guest function in argument 1 and the user data in argument
    // 2. The function does not run inside the event: deliver_mod_callbacks calls it later on the
    // game thread, with the context key, the element's id, the address of the event record and the
    // user data in a0 to a3.
    element->register_callback(get_current_context(), call.arg(1), call.arg(2));
}

// An export missing from this table is never registered, even if its function exists. The 28 rows
// and the 70 style setters make up the 98 exports; the image exports are registered apart from
// them.
constexpr ExportEntry exports[] = {
    {"tavricui_create_context", create_context_export},
    {"tavricui_open_context", open_context_export},
    {"tavricui_close_context", close_context_export},
    {"tavricui_context_root", context_root_export},
    {"tavricui_show_context", show_context_export},
    {"tavricui_hide_context", hide_context_export},
    {"tavricui_set_context_captures_input", set_context_captures_input_export},
    {"tavricui_set_context_captures_mouse", set_context_captures_mouse_export},
    {"tavricui_create_style", create_style_export},
    {"tavricui_create_element", create_element_export},
    {"tavricui_destroy_element", destroy_element_export},
    {"tavricui_create_button", create_button_export},
    {"tavricui_create_label", create_label_export},
    {"tavricui_create_textinput", create_textinput_export},
    {"tavricui_create_passwordinput", create_passwordinput_export},
    {"tavricui_create_labelradio", create_labelradio_export},
    {"tavricui_create_slider", create_slider_export},
    {"tavricui_set_text", set_text_export},
    {"tavricui_get_input_value_u32", get_input_value_u32_export},
    {"tavricui_get_input_value_float", get_input_value_float_export},
    {"tavricui_get_input_text", get_input_text_export},
    {"tavricui_set_input_value_u32", set_input_value_u32_export},
    {"tavricui_set_input_value_float", set_input_value_float_export},
    {"tavricui_set_input_text", set_input_text_export},
    {"tavricui_set_nav_auto", set_nav_auto_export},
    {"tavricui_set_nav_none", set_nav_none_export},
    {"tavricui_set_nav", set_nav_export},
    {"tavricui_register_callback", register_callback_export},
};

} // namespace

} // namespace tavricui::api

namespace tavricui {

// The names and functions come from constant tables, so the loops need no UI, context or game
// memory to exist yet.
void register_ui_exports() {
    for (const api::ExportEntry& entry : api::exports) {
        tavric::overlays::register_base_export(entry.name, entry.function);
    }
    for (const api::ExportEntry& entry : api::style_setter_exports()) {
        tavric::overlays::register_base_export(entry.name, entry.function);
    }
    register_image_exports();
}

} // namespace tavricui
