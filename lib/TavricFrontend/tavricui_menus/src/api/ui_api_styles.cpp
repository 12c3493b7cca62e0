// The 70 style setters: "tavricui_set_" and a property name, each calling the Style setter of
// that name on the target (target rule) with the arguments after it. One function template per
// argument shape; the table below instantiates it once per property.
#include <iterator>

#include "export_table.h"
#include "guest_call.h"
#include "tavricui/core/style.h"

namespace tavricui::api {

namespace {

using LengthSetter = void (Style::*)(float, Unit);
using AutoSetter = void (Style::*)();
using FloatSetter = void (Style::*)(float);
using ColorSetter = void (Style::*)(Color);

// Only declared, so a setter whose type does not match the specialisation below stops the build at
// value_setter. Nothing falls back to a guessed argument type.
template <typename Setter>
struct ValueSetterArgument;
// Matches a pointer to a Style member that returns void and takes exactly one parameter, and
// yields that parameter's type. For a setter of type void (Style::*)(Display), type is Display,
// which value_setter then casts the raw argument to. A setter with two parameters, or with a
// return value, does not match.
template <typename Value>
struct ValueSetterArgument<void (Style::*)(Value)> {
    using type = Value;
};

// For setters that take a number and its unit. The setter is a template argument, so each property
// gets its own instantiation and no lookup by name happens during a call. Because the parameter is
// typed LengthSetter, it also picks the (float, Unit) overload where a set_ name has several.
template <LengthSetter setter>
void length_setter(uint8_t* rdram, CpuContext* ctx, const char* name) {
    // Built first because every later read goes through it. It carries the export's name along
    // with the file, so a failed check can say which of the many setters sharing this template was
    // called.
    const GuestCall call(rdram, ctx, ui_api_file, name);
    // Argument 0 selects the target and the setter's own arguments start at 1. For
    // tavricui_set_width that means the target, then the float, then the unit as a plain number.
    // The number becomes the Unit enumerator of that value, so renumbering Unit changes what
    // existing callers ask for.
    Style* target = call.target(call.arg(0));
    (target->*setter)(call.float_arg(1), static_cast<Unit>(call.arg(2)));
}

// For setters that take nothing but the target. The property name alone carries the meaning, so
// arguments after the first are not read.
template <AutoSetter setter>
void auto_setter(uint8_t* rdram, CpuContext* ctx, const char* name) {
    // The name is used here too: resolving the target is the one step in this shape that reads the
    // caller's input, and so the one that needs it for a report.
    const GuestCall call(rdram, ctx, ui_api_file, name);
    (call.target(call.arg(0))->*setter)();
}

// For setters that take a bare float with no unit. A Style setter that wants a Unit as well has
// another type and is rejected as a template argument.
template <FloatSetter setter>
void float_setter(uint8_t* rdram, CpuContext* ctx, const char* name) {
    // The same opening as the other shapes: the call object first, then the target, then the
    // value.
    const GuestCall call(rdram, ctx, ui_api_file, name);
    // Resolved before the value is read, so the setter runs on an already looked-up Style.
    Style* target = call.target(call.arg(0));
    (target->*setter)(call.float_arg(1));
}

// Enumerations and plain numbers pass through unchanged.
template <auto setter>
void value_setter(uint8_t* rdram, CpuContext* ctx, const char* name) {
    using Value = typename ValueSetterArgument<decltype(setter)>::type;
    // Value was worked out above from the setter's own signature, so one template serves
    // enumerations and integers alike. With an auto parameter there is no type to choose an
    // overload by, so a property of this shape needs a set_ function with a single overload.
    const GuestCall call(rdram, ctx, ui_api_file, name);
    // The argument after the target is cast straight to Value. An enumeration therefore relies on
    // the caller using the same numbers as the C++ enumerators, and reordering one of those
    // enumerations breaks callers without a build error.
    Style* target = call.target(call.arg(0));
    (target->*setter)(static_cast<Value>(call.arg(1)));
}

// For setters that take one Color. The ColorSetter type matters where a set_ name also has a form
// with more parameters: only the overload taking a single Color fits.
template <ColorSetter setter>
void color_setter(uint8_t* rdram, CpuContext* ctx, const char* name) {
    // Kept apart from value_setter because a Color is not a number to cast; color_arg builds it
    // from the call's arguments.
    const GuestCall call(rdram, ctx, ui_api_file, name);
    // The target is argument 0 here as well, and the colour is asked for at index 1.
    Style* target = call.target(call.arg(0));
    (target->*setter)(call.color_arg(1));
}

// The properties of each argument shape.
#define TAVRICUI_LENGTH_PROPERTIES(X)                                                                                  \
    X(left)                                                                                                            \
    X(top)                                                                                                             \
    X(right)                                                                                                           \
    X(bottom)                                                                                                          \
    X(width)                                                                                                           \
    X(height)                                                                                                          \
    X(min_width)                                                                                                       \
    X(min_height)                                                                                                      \
    X(max_width)                                                                                                       \
    X(max_height)                                                                                                      \
    X(padding)                                                                                                         \
    X(padding_left)                                                                                                    \
    X(padding_top)                                                                                                     \
    X(padding_right)                                                                                                   \
    X(padding_bottom)                                                                                                  \
    X(margin)                                                                                                          \
    X(margin_left)                                                                                                     \
    X(margin_top)                                                                                                      \
    X(margin_right)                                                                                                    \
    X(margin_bottom)                                                                                                   \
    X(border_width)                                                                                                    \
    X(border_left_width)                                                                                               \
    X(border_top_width)                                                                                                \
    X(border_right_width)                                                                                              \
    X(border_bottom_width)                                                                                             \
    X(border_radius)                                                                                                   \
    X(border_top_left_radius)                                                                                          \
    X(border_top_right_radius)                                                                                         \
    X(border_bottom_left_radius)                                                                                       \
    X(border_bottom_right_radius)                                                                                      \
    X(flex_basis)                                                                                                      \
    X(font_size)                                                                                                       \
    X(letter_spacing)                                                                                                  \
    X(line_height)                                                                                                     \
    X(gap)                                                                                                             \
    X(row_gap)                                                                                                         \
    X(column_gap)

// The _auto suffix is part of the property name, so width_auto becomes the export
// tavricui_set_width_auto and calls Style::set_width_auto. It is a separate export from
// tavricui_set_width in the list above, and the two take different arguments.
#define TAVRICUI_AUTO_PROPERTIES(X)                                                                                    \
    X(width_auto)                                                                                                      \
    X(height_auto)                                                                                                     \
    X(margin_auto)                                                                                                     \
    X(margin_left_auto)                                                                                                \
    X(margin_top_auto)                                                                                                 \
    X(margin_right_auto)                                                                                               \
    X(margin_bottom_auto)                                                                                              \
    X(flex_basis_auto)

// A name belongs here only if its Style setter takes one float. Putting a length such as gap in
// this list fails to compile, because set_gap does not fit FloatSetter.
#define TAVRICUI_FLOAT_PROPERTIES(X)                                                                                   \
    X(opacity)                                                                                                         \
    X(flex_grow)                                                                                                       \
    X(flex_shrink)

// To add a property, put its name in the list that matches its setter's parameters and raise the
// count in the assertion below. Nothing else in the table needs editing.
#define TAVRICUI_VALUE_PROPERTIES(X)                                                                                   \
    X(visibility)                                                                                                      \
    X(position)                                                                                                        \
    X(cursor)                                                                                                          \
    X(display)                                                                                                         \
    X(justify_content)                                                                                                 \
    X(flex_direction)                                                                                                  \
    X(align_items)                                                                                                     \
    X(overflow)                                                                                                        \
    X(overflow_x)                                                                                                      \
    X(overflow_y)                                                                                                      \
    X(font_style)                                                                                                      \
    X(font_weight)                                                                                                     \
    X(text_align)                                                                                                      \
    X(drag)                                                                                                            \
    X(tab_index)

// The order inside a list only decides the order of the table, since each entry carries its own
// name.
#define TAVRICUI_COLOR_PROPERTIES(X)                                                                                   \
    X(background_color)                                                                                                \
    X(border_color)                                                                                                    \
    X(border_left_color)                                                                                               \
    X(border_top_color)                                                                                                \
    X(border_right_color)                                                                                              \
    X(border_bottom_color)                                                                                             \
    X(color)

// Each entry is a plain game function that names its export for the fatal exit.
#define TAVRICUI_SETTER_ENTRY(shape, property)                                                                         \
    {"tavricui_set_" #property,                                                                                        \
     [](uint8_t* rdram, CpuContext* ctx) { shape<&Style::set_##property>(rdram, ctx, "tavricui_set_" #property); }},
// Binds the shape so that what remains takes one parameter, which is how the lists call their X.
// For example X(left) becomes TAVRICUI_SETTER_ENTRY(length_setter, left), giving the name
// "tavricui_set_left" and a lambda that calls length_setter<&Style::set_left>.
#define TAVRICUI_LENGTH_ENTRY(property) TAVRICUI_SETTER_ENTRY(length_setter, property)
#define TAVRICUI_AUTO_ENTRY(property) TAVRICUI_SETTER_ENTRY(auto_setter, property)
#define TAVRICUI_FLOAT_ENTRY(property) TAVRICUI_SETTER_ENTRY(float_setter, property)
#define TAVRICUI_VALUE_ENTRY(property) TAVRICUI_SETTER_ENTRY(value_setter, property)
#define TAVRICUI_COLOR_ENTRY(property) TAVRICUI_SETTER_ENTRY(color_setter, property)

// Each list is handed the name of its entry macro and applies it to every property. The entries
// end in their own comma, so the five lists can stand side by side without separators. The lambdas
// capture nothing, which lets them convert to plain function pointers in a constant table.
constexpr ExportEntry style_setters[] = {TAVRICUI_LENGTH_PROPERTIES(TAVRICUI_LENGTH_ENTRY) TAVRICUI_AUTO_PROPERTIES(
    TAVRICUI_AUTO_ENTRY) TAVRICUI_FLOAT_PROPERTIES(TAVRICUI_FLOAT_ENTRY) TAVRICUI_VALUE_PROPERTIES(TAVRICUI_VALUE_ENTRY)
                                             TAVRICUI_COLOR_PROPERTIES(TAVRICUI_COLOR_ENTRY)};
// The lists hold 37 lengths, 8 autos, 3 floats, 15 values and 7 colours, which add up to 70. A
// dropped or repeated line breaks the build, while swapping one property for another does not,
// because only the number is checked.
static_assert(std::size(style_setters) == 70);

} // namespace

// Hands out a view of the table and registers nothing itself. The array has static storage, so the
// span stays valid for as long as the program runs.
std::span<const ExportEntry> style_setter_exports() { return style_setters; }

} // namespace tavricui::api
