// The mod UI exports as mod code calls them: argument decoding, results, the registry names and
// every style setter.
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "tavricui/core/document.h"
#include "tavricui/core/style.h"
#include "tavricui/elements/value_editors.h"
#include "ui_api_fixture.h"

namespace {

using namespace ui_api_test;
using tavricui::ContextId;
using tavricui::ResourceId;
using tavricui::Style;
using tavricui::Unit;

// Every property of `expected` is in `got` with the same value; with `whole`, nothing else is.
void expect_properties(const Style::PropertyMap& got, const Style::PropertyMap& expected, bool whole = true) {
    // Equal sizes plus a hit for each expected id mean the two maps hold the same ids, since a map
    // has each key once. The check does not stop the function, so the loop below still says which
    // property differs.
    if (whole) {
        EXPECT_EQ(got.size(), expected.size());
    }
    for (const auto& [id, property] : expected) {
        const auto it = got.find(id);
        // This has to stop before `it` is dereferenced. A fatal assertion returns from this helper
        // alone; the calling test goes on with its next statement.
        ASSERT_NE(it, got.end()) << "no " << markup::property_name(id);
        EXPECT_TRUE(it->second.same_value(property))
            << markup::property_name(id) << " is " << it->second.to_string() << ", expected " << property.to_string();
    }
}

// Gives each test a context that was created and opened through the exports themselves. The tests
// pass guest arguments with `call` or `call_v0`, or fill a CpuContext by hand where they need
// exact register contents, and then compare the resulting C++ objects with ones built directly.
class ModUiExports : public ApiFixture {
protected:
    // The base fixture goes first because the exports are called on what it sets up. Creating
    // comes before opening, since opening takes the id that creating returned.
    void SetUp() override {
        ApiFixture::SetUp();
        context = ContextId{call_v0("tavricui_create_context", {})};
        call("tavricui_open_context", {context.slot_map_key});
    }
    // Undoes SetUp in reverse: the context is closed before the base fixture is torn down.
    void TearDown() override {
        tavricui::try_close_current_context();
        ApiFixture::TearDown();
    }
    // Turns the raw id that an export returned into the Style behind it, so that its properties
    // can be compared.
    Style* resource(uint32_t id) const { return ResourceId{id}.get(); }
    template <typename T>
    T* element(uint32_t id) const {
        // The cast gives null when the resource is of another type as well as when there is none,
        // so a null check on the result tests both that the element exists and that the export
        // made the right kind.
        return dynamic_cast<T*>(ResourceId{id}.get());
    }

    // Set in SetUp. Its `slot_map_key` is the raw number that the exports take as their context
    // argument.
    ContextId context;
};

TEST_F(ModUiExports, EveryNameResolvesInTheExportRegistry) {
    const char* const names[] = {
        "tavricui_create_context",
        "tavricui_open_context",
        "tavricui_close_context",
        "tavricui_context_root",
        "tavricui_show_context",
        "tavricui_hide_context",
        "tavricui_set_context_captures_input",
        "tavricui_set_context_captures_mouse",
        "tavricui_create_style",
        "tavricui_create_element",
        "tavricui_destroy_element",
        "tavricui_create_button",
        "tavricui_create_label",
        "tavricui_create_textinput",
        "tavricui_create_passwordinput",
        "tavricui_create_labelradio",
        "tavricui_create_slider",
        "tavricui_set_visibility",
        "tavricui_set_position",
        "tavricui_set_left",
        "tavricui_set_top",
        "tavricui_set_right",
        "tavricui_set_bottom",
        "tavricui_set_width",
        "tavricui_set_height",
        "tavricui_set_min_width",
        "tavricui_set_min_height",
        "tavricui_set_max_width",
        "tavricui_set_max_height",
        "tavricui_set_width_auto",
        "tavricui_set_height_auto",
        "tavricui_set_padding",
        "tavricui_set_padding_left",
        "tavricui_set_padding_top",
        "tavricui_set_padding_right",
        "tavricui_set_padding_bottom",
        "tavricui_set_margin",
        "tavricui_set_margin_left",
        "tavricui_set_margin_top",
        "tavricui_set_margin_right",
        "tavricui_set_margin_bottom",
        "tavricui_set_margin_auto",
        "tavricui_set_margin_left_auto",
        "tavricui_set_margin_top_auto",
        "tavricui_set_margin_right_auto",
        "tavricui_set_margin_bottom_auto",
        "tavricui_set_border_width",
        "tavricui_set_border_left_width",
        "tavricui_set_border_top_width",
        "tavricui_set_border_right_width",
        "tavricui_set_border_bottom_width",
        "tavricui_set_border_radius",
        "tavricui_set_border_top_left_radius",
        "tavricui_set_border_top_right_radius",
        "tavricui_set_border_bottom_left_radius",
        "tavricui_set_border_bottom_right_radius",
        "tavricui_set_background_color",
        "tavricui_set_border_color",
        "tavricui_set_border_left_color",
        "tavricui_set_border_top_color",
        "tavricui_set_border_right_color",
        "tavricui_set_border_bottom_color",
        "tavricui_set_color",
        "tavricui_set_cursor",
        "tavricui_set_opacity",
        "tavricui_set_display",
        "tavricui_set_justify_content",
        "tavricui_set_flex_grow",
        "tavricui_set_flex_shrink",
        "tavricui_set_flex_basis",
        "tavricui_set_flex_basis_auto",
        "tavricui_set_flex_direction",
        "tavricui_set_align_items",
        "tavricui_set_overflow",
        "tavricui_set_overflow_x",
        "tavricui_set_overflow_y",
        "tavricui_set_font_size",
        "tavricui_set_letter_spacing",
        "tavricui_set_line_height",
        "tavricui_set_font_style",
        "tavricui_set_font_weight",
        "tavricui_set_text_align",
        "tavricui_set_gap",
        "tavricui_set_row_gap",
        "tavricui_set_column_gap",
        "tavricui_set_drag",
        "tavricui_set_tab_index",
        "tavricui_set_text",
        "tavricui_get_input_value_u32",
        "tavricui_get_input_value_float",
        "tavricui_get_input_text",
        "tavricui_set_input_value_u32",
        "tavricui_set_input_value_float",
        "tavricui_set_input_text",
        "tavricui_set_nav_auto",
        "tavricui_set_nav_none",
        "tavricui_set_nav",
        "tavricui_register_callback",
        "tavricui_create_texture_rgba32",
        "tavricui_create_texture_image_bytes",
        "tavricui_destroy_texture",
        "tavricui_create_imageview",
        "tavricui_set_imageview_texture",
    };
    // Ties the list to a fixed count, so that a name dropped from it by accident is noticed.
    // Adding or removing an export means changing both the list and this number.
    ASSERT_EQ(std::size(names), 103u);
    for (const char* name : names) {
        // A non-fatal check, so one run reports all the missing names and not just the first.
        EXPECT_NE(tavric::overlays::find_base_export(name), nullptr) << name;
    }
}

TEST_F(ModUiExports, DecodeArgumentsFromLowHalvesAndTheStack) {
    // A float whose register has all ones above it.
    const uint32_t style = call_v0("tavricui_create_style", {context.slot_map_key});
    {
        // The context is filled by hand because the test needs an exact 64-bit value in the
        // register.
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r4 = tavric::host_call::sign_extend(style);
        // 1.0f has the bits 0x3F800000, so r5 holds 0xFFFFFFFF3F800000. The setter must take the
        // float from the low 32 bits and ignore the ones above them.
        ctx.r5 = 0xFFFFFFFF00000000ull | float_bits(1.0f);
        tavric::overlays::find_base_export("tavricui_set_opacity")(rdram, &ctx);
        // A Style with a default id collects the expected result: the same operation is applied to
        // it directly in C++, and the two property maps must then agree.
        Style reference{ResourceId{}};
        reference.set_opacity(1.0f);
        expect_properties(resource(style)->properties(), reference.properties());
    }

    // The slider: the minimum in a3, maximum, step and value on the stack. With minimum 2 and
    // maximum 12 the value 7 puts the handle half way.
    const uint32_t slider_id =
        call_v0("tavricui_create_slider", {context.slot_map_key, 0xFFFFFFFEu, 0u, float_bits(2.0f)},
                {float_bits(12.0f), float_bits(1.0f), float_bits(7.0f)});
    // The slider was created with four arguments in registers and three on the stack, so a wrong
    // stack offset would show up in the value or the handle position below.
    auto* slider = element<tavricui::Slider>(slider_id);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->value(), 7.0);
    // (7 - 2) / (12 - 2) = 0.5, so 50 percent. This depends on minimum, maximum and value
    // together, while the check above sees the value alone.
    EXPECT_FLOAT_EQ(slider->handle_percent(), 50.0f);
    // The parent argument was 0xFFFFFFFE, which is -2 as a signed word and has to resolve to the
    // root of the context given beside it.
    EXPECT_EQ(slider->parent_element(), context.get_root_element());

    // A colour at an address one past a word boundary.
    const uint32_t colour_at = put_bytes(scratch + 1, {0x11, 0x22, 0x33, 0x44});
    // Colours are passed by address and not by value. The four bytes are red, green, blue and
    // alpha in address order, and the odd address means that they cannot be fetched as one aligned
    // word.
    call("tavricui_set_background_color", {style, colour_at});
    Style reference{ResourceId{}};
    // The style still has the opacity from the first block, and the comparison below is of the
    // whole map, so the reference needs it too.
    reference.set_opacity(1.0f);
    reference.set_background_color(tavricui::Color{0x11, 0x22, 0x33, 0x44});
    expect_properties(resource(style)->properties(), reference.properties());

    // A labelradio of no options reads nothing, not even at list address 0; one of three takes
    // them in list order.
    const uint32_t empty_radio = call_v0("tavricui_create_labelradio", {context.slot_map_key, 0xFFFFFFFEu, 0u, 0u});
    // Fatal, because the next line dereferences the same pointer.
    ASSERT_NE(element<tavricui::Radio>(empty_radio), nullptr);
    EXPECT_TRUE(element<tavricui::Radio>(empty_radio)->options().empty());
    // The list is three words at 0x100 and the strings start at 0x200, 0x20 bytes apart, so none
    // of them overlaps another.
    const uint32_t list = scratch + 0x100;
    // The empty label in the middle must still count as an option and must not end the list.
    const char* const labels[] = {"One", "", "Three"};
    for (uint32_t i = 0; i < 3; ++i) {
        // The list holds 32-bit guest addresses of strings. For i = 2 the word at scratch + 0x108
        // points to the text at scratch + 0x240.
        rd::write_u32(rdram, list + 4 * i, put_string(scratch + 0x200 + 0x20 * i, labels[i]));
    }
    const uint32_t radio = call_v0("tavricui_create_labelradio", {context.slot_map_key, 0xFFFFFFFEu, list, 3u});
    ASSERT_EQ(element<tavricui::Radio>(radio)->options().size(), 3u);
}

TEST_F(ModUiExports, TheRootStandsInWhereverItIsUsed) {
    // -2 sign-extended to 64 bits, as the full v0 register must hold it.
    const uint64_t root = 0xFFFFFFFFFFFFFFFEull;
    EXPECT_EQ(call("tavricui_context_root", {}).r2, root);
    call("tavricui_close_context", {context.slot_map_key});
    EXPECT_EQ(call("tavricui_context_root", {}).r2, root);
    // The setter below gets no context argument, so this context has to be open again for -2 to
    // mean its root.
    call("tavricui_open_context", {context.slot_map_key});

    // A setter on -2 styles the root element.
    call("tavricui_set_flex_grow", {0xFFFFFFFEu, float_bits(3.0f)});
    Style reference{ResourceId{}};
    reference.set_flex_grow(3.0f);
    // Not a whole comparison, because the root may carry properties besides the one set here.
    expect_properties(context.get_root_element()->properties(), reference.properties(), false);
}

TEST_F(ModUiExports, ResultsGoToV0AndF0) {
    // Ids sign-extended.
    const CpuContext created = call("tavricui_create_element", {context.slot_map_key, 0xFFFFFFFFu});
    // Compares all 64 bits of v0 with the sign extension of its own low word, so the upper half
    // must repeat bit 31 whatever id was handed out.
    EXPECT_EQ(created.r2, tavric::host_call::sign_extend(static_cast<uint32_t>(created.r2)));

    // A float only in the low half of f0; v0 keeps its value.
    const uint32_t slider = call_v0("tavricui_create_slider", {context.slot_map_key, 0xFFFFFFFEu, 0u, 0},
                                    {float_bits(10.0f), float_bits(0.5f), float_bits(2.5f)});
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r4 = slider;
    // Markers go into v0 and the upper half of f0 before the call. If they are still there
    // afterwards, the export wrote its result to the low half of f0 and nowhere else in these two
    // registers.
    ctx.r2 = 0x1234;
    ctx.f0.u64 = 0xDEADBEEF00000000ull;
    tavric::overlays::find_base_export("tavricui_get_input_value_float")(rdram, &ctx);
    // Comparing bits works because 2.5 is exact in binary and lies on a step of the slider: 0 + 5
    // * 0.5.
    EXPECT_EQ(ctx.f0.u32l, float_bits(2.5f));
    EXPECT_EQ(ctx.f0.u32h, 0xDEADBEEFu);
    EXPECT_EQ(ctx.r2, 0x1234u);

    // The unsigned value: -1.5 reads as 4294967295, sign-extended into v0.
    call("tavricui_set_input_value_float", {slider, float_bits(-1.5f)});
    // -1.5 loses its fraction and becomes -1, whose 32 bits are 0xFFFFFFFF. It is also below the
    // slider's minimum of 0, so the result shows that setting a value from code does not clamp it
    // to the range.
    EXPECT_EQ(call("tavricui_get_input_value_u32", {slider}).r2, 0xFFFFFFFFFFFFFFFFull);
}

// Each round sets a text, reads it back as a new block in guest memory, compares it byte by byte
// and frees it. The caller owns the copy, so the heap count must rise with the read and fall back
// with the free.
TEST_F(ModUiExports, InputTextComesBackAsAHeapCopy) {
    const uint32_t input = call_v0("tavricui_create_textinput", {context.slot_map_key, 0xFFFFFFFEu});
    struct Case {
        const char* name;
        std::string text;
    };
    // Lengths count in bytes, not characters: the second text has 5 characters in 6 bytes, the
    // third has 41 characters in 43 bytes.
    const Case cases[] = {
        {"empty", ""},
        {"utf-8", "h\xC3\xA9llo"},
        {"longer than one block", std::string(40, 'x') + "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call("tavricui_set_input_text", {input, put_string(scratch, c.text)});
        // Taken after the text is set, so that the difference comes from the read alone.
        const uint32_t before = heap().allocated;
        const uint32_t copy = call_v0("tavricui_get_input_text", {input});
        // Holds for the empty text as well: it comes back as a block with just a terminator, which
        // keeps 0 free to mean failure.
        ASSERT_NE(copy, 0u);
        // Only a rise is checked, not its size, since the heap may take more than the bytes asked
        // for.
        EXPECT_GT(heap().allocated, before);
        // The bound includes size(), so the terminating zero is compared too. For the empty text
        // that is the only byte looked at.
        for (size_t i = 0; i <= c.text.size(); ++i) {
            // The cast matters for bytes from 0x80 up, such as 0xC3, which are negative where char
            // is signed.
            const uint8_t expected = i < c.text.size() ? static_cast<uint8_t>(c.text[i]) : 0;
            EXPECT_EQ(rd::read_u8(rdram, copy + static_cast<uint32_t>(i)), expected) << i;
        }
        // Frees the copy the way guest code would, with the sign-extended address in the first
        // argument register.
        CpuContext free_ctx;
        tavric_init_context(&free_ctx);
        free_ctx.r4 = tavric::host_call::sign_extend(copy);
        tavric_free(rdram, &free_ctx);
        EXPECT_EQ(heap().allocated, before);
    }
}

TEST_F(ModUiExports, AnExhaustedHeapGivesZeroAndOneWarning) {
    const uint32_t input = call_v0("tavricui_create_textinput", {context.slot_map_key, 0xFFFFFFFEu});
    // The text is stored before the heap is replaced, so that the read is the call that runs out
    // of room: 300 characters and a terminator.
    call("tavricui_set_input_text", {input, put_string(scratch, std::string(300, 'q'))});
    // A heap of 256 bytes at the very end of committed memory has no block for 301 bytes.
    tavric::init_mod_heap(rdram, memory_end - 256);
    // Capturing starts after the setup, so only lines logged from the read onwards are counted.
    test_support::LogCapture log;
    const CpuContext ctx = call("tavricui_get_input_text", {input});
    // The whole register is 0, a null pointer that mod code can test for.
    EXPECT_EQ(ctx.r2, 0u);
    int warnings = 0;
    for (const test_support::LoggedLine& line : log.lines()) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. A "[WARN]" further along does not count.
        warnings += line.text.rfind("[WARN]", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
}

// The setters, each with its arguments after the target and the Style operation it must match.
struct SetterCase {
    // The registry name, used both to look up the export and to label failures.
    const char* name;
    // Raw 32-bit words as the guest passes them: floats as their bits, enumerators as numbers,
    // colours as an address. No case has more than two, so with the target they all fit in
    // registers.
    std::vector<uint32_t> args;
    // Applies the same change directly in C++, without any argument decoding, to build the
    // expected property map.
    std::function<void(Style&)> apply;
};

// Builds the whole table. Four small helpers cover setters that share a signature by taking a
// pointer to the Style method; the rest are written out. The caller must have put the bytes of
// `colour` at `colour_at` before the cases are run.
std::vector<SetterCase> setter_cases(uint32_t colour_at) {
    // Must match the bytes that the test writes to guest memory. All four differ, so swapped
    // channels would be noticed.
    const tavricui::Color colour{0x10, 0x80, 0xF0, 0x7F};
    // 12.5 is exact in binary, so no rounding can blur the comparison. The second word, 1, is the
    // number the guest passes for Unit::Dp.
    const auto length = [](const char* name, void (Style::*setter)(float, Unit)) {
        return SetterCase{name, {float_bits(12.5f), 1u}, [setter](Style& s) { (s.*setter)(12.5f, Unit::Dp); }};
    };
    // For the setters that take nothing but the target.
    const auto none = [](const char* name, void (Style::*setter)()) {
        return SetterCase{name, {}, [setter](Style& s) { (s.*setter)(); }};
    };
    const auto number = [](const char* name, void (Style::*setter)(float)) {
        return SetterCase{name, {float_bits(0.25f)}, [setter](Style& s) { (s.*setter)(0.25f); }};
    };
    // The outer lambda may capture by reference because it is used only inside this function. The
    // inner one copies `colour`, since it lives on in the returned table after the local variable
    // is gone.
    const auto paint = [&](const char* name, void (Style::*setter)(tavricui::Color)) {
        return SetterCase{name, {colour_at}, [setter, colour](Style& s) { (s.*setter)(colour); }};
    };
    namespace ui = tavricui;
    // In the written-out entries the number is what mod code passes and the enumerator is what it
    // must mean, for example 5 for Display::Flex. Renumbering an enum without translating the
    // argument would break existing mods and fails here. Font weight is a plain number on both
    // sides.
    return {
        length("tavricui_set_left", &Style::set_left),
        length("tavricui_set_top", &Style::set_top),
        length("tavricui_set_right", &Style::set_right),
        length("tavricui_set_bottom", &Style::set_bottom),
        length("tavricui_set_width", &Style::set_width),
        length("tavricui_set_height", &Style::set_height),
        length("tavricui_set_min_width", &Style::set_min_width),
        length("tavricui_set_min_height", &Style::set_min_height),
        length("tavricui_set_max_width", &Style::set_max_width),
        length("tavricui_set_max_height", &Style::set_max_height),
        length("tavricui_set_padding", &Style::set_padding),
        length("tavricui_set_padding_left", &Style::set_padding_left),
        length("tavricui_set_padding_top", &Style::set_padding_top),
        length("tavricui_set_padding_right", &Style::set_padding_right),
        length("tavricui_set_padding_bottom", &Style::set_padding_bottom),
        length("tavricui_set_margin", &Style::set_margin),
        length("tavricui_set_margin_left", &Style::set_margin_left),
        length("tavricui_set_margin_top", &Style::set_margin_top),
        length("tavricui_set_margin_right", &Style::set_margin_right),
        length("tavricui_set_margin_bottom", &Style::set_margin_bottom),
        length("tavricui_set_border_width", &Style::set_border_width),
        length("tavricui_set_border_left_width", &Style::set_border_left_width),
        length("tavricui_set_border_top_width", &Style::set_border_top_width),
        length("tavricui_set_border_right_width", &Style::set_border_right_width),
        length("tavricui_set_border_bottom_width", &Style::set_border_bottom_width),
        length("tavricui_set_border_radius", &Style::set_border_radius),
        length("tavricui_set_border_top_left_radius", &Style::set_border_top_left_radius),
        length("tavricui_set_border_top_right_radius", &Style::set_border_top_right_radius),
        length("tavricui_set_border_bottom_left_radius", &Style::set_border_bottom_left_radius),
        length("tavricui_set_border_bottom_right_radius", &Style::set_border_bottom_right_radius),
        length("tavricui_set_flex_basis", &Style::set_flex_basis),
        length("tavricui_set_font_size", &Style::set_font_size),
        length("tavricui_set_letter_spacing", &Style::set_letter_spacing),
        length("tavricui_set_line_height", &Style::set_line_height),
        length("tavricui_set_gap", &Style::set_gap),
        length("tavricui_set_row_gap", &Style::set_row_gap),
        length("tavricui_set_column_gap", &Style::set_column_gap),
        none("tavricui_set_width_auto", &Style::set_width_auto),
        none("tavricui_set_height_auto", &Style::set_height_auto),
        none("tavricui_set_margin_auto", &Style::set_margin_auto),
        none("tavricui_set_margin_left_auto", &Style::set_margin_left_auto),
        none("tavricui_set_margin_top_auto", &Style::set_margin_top_auto),
        none("tavricui_set_margin_right_auto", &Style::set_margin_right_auto),
        none("tavricui_set_margin_bottom_auto", &Style::set_margin_bottom_auto),
        none("tavricui_set_flex_basis_auto", &Style::set_flex_basis_auto),
        number("tavricui_set_opacity", &Style::set_opacity),
        number("tavricui_set_flex_grow", &Style::set_flex_grow),
        number("tavricui_set_flex_shrink", &Style::set_flex_shrink),
        {"tavricui_set_visibility", {1u}, [](Style& s) { s.set_visibility(ui::Visibility::Hidden); }},
        {"tavricui_set_position", {0u}, [](Style& s) { s.set_position(ui::Position::Absolute); }},
        {"tavricui_set_cursor", {1u}, [](Style& s) { s.set_cursor(ui::Cursor::Pointer); }},
        {"tavricui_set_display", {5u}, [](Style& s) { s.set_display(ui::Display::Flex); }},
        {"tavricui_set_justify_content", {2u}, [](Style& s) { s.set_justify_content(ui::JustifyContent::Center); }},
        {"tavricui_set_flex_direction", {1u}, [](Style& s) { s.set_flex_direction(ui::FlexDirection::Column); }},
        {"tavricui_set_align_items", {4u}, [](Style& s) { s.set_align_items(ui::AlignItems::Stretch); }},
        {"tavricui_set_overflow", {1u}, [](Style& s) { s.set_overflow(ui::Overflow::Hidden); }},
        {"tavricui_set_overflow_x", {3u}, [](Style& s) { s.set_overflow_x(ui::Overflow::Scroll); }},
        {"tavricui_set_overflow_y", {2u}, [](Style& s) { s.set_overflow_y(ui::Overflow::Auto); }},
        {"tavricui_set_font_style", {1u}, [](Style& s) { s.set_font_style(ui::FontStyle::Italic); }},
        {"tavricui_set_font_weight", {700u}, [](Style& s) { s.set_font_weight(700); }},
        {"tavricui_set_text_align", {3u}, [](Style& s) { s.set_text_align(ui::TextAlign::Justify); }},
        {"tavricui_set_drag", {2u}, [](Style& s) { s.set_drag(ui::Drag::DragDrop); }},
        {"tavricui_set_tab_index", {1u}, [](Style& s) { s.set_tab_index(ui::TabIndex::Auto); }},
        paint("tavricui_set_background_color", &Style::set_background_color),
        paint("tavricui_set_border_color", &Style::set_border_color),
        paint("tavricui_set_border_left_color", &Style::set_border_left_color),
        paint("tavricui_set_border_top_color", &Style::set_border_top_color),
        paint("tavricui_set_border_right_color", &Style::set_border_right_color),
        paint("tavricui_set_border_bottom_color", &Style::set_border_bottom_color),
        paint("tavricui_set_color", &Style::set_color),
    };
}

TEST_F(ModUiExports, EveryStyleSetterStoresItsPropertyOnAStyleAndOnTheRoot) {
    // Three bytes past `scratch`, so the colour setters are again tested with an address that is
    // not word-aligned.
    const uint32_t colour_at = put_bytes(scratch + 3, {0x10, 0x80, 0xF0, 0x7F});
    const std::vector<SetterCase> cases = setter_cases(colour_at);
    // 37 lengths, 8 without arguments, 3 plain numbers, 15 written out and 7 colours make 70. A
    // new setter needs a new case and a new count.
    ASSERT_EQ(cases.size(), 70u);
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh reference for each case, holding just what this one setter stores.
        Style reference{ResourceId{}};
        c.apply(reference);
        // Guards the root check below: with nothing expected, it would pass without comparing
        // anything.
        ASSERT_FALSE(reference.properties().empty());

        // A new style for each case too, so the whole comparison also proves that the setter
        // stored no other property.
        const uint32_t style = call_v0("tavricui_create_style", {context.slot_map_key});
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r4 = high_garbage | style;
        for (size_t i = 0; i < c.args.size(); ++i) {
            // Register 0 holds the target, so argument i goes to register i + 1: for a length,
            // 12.5 is in register 1 and the unit in register 2.
            tavric::host_call::arg_register(&ctx, static_cast<int>(i) + 1) = high_garbage | c.args[i];
        }
        tavric::overlays::find_base_export(c.name)(rdram, &ctx);
        expect_properties(resource(style)->properties(), reference.properties());

        // Only the target changes. The other registers are reused, which relies on the first call
        // having left them as they were.
        ctx.r4 = 0xFFFFFFFEu;
        tavric::overlays::find_base_export(c.name)(rdram, &ctx);
        // The root collects properties from one case to the next, so each is looked for right
        // after its own call and the others are ignored.
        expect_properties(context.get_root_element()->properties(), reference.properties(), false);
    }
}

} // namespace
