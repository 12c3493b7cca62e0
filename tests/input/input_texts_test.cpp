/*
 * Checks the texts the input layer gives out: the glyph string a binding turns into, and the name,
 * description and key of each game input. The first test walks a table of bindings with their
 * expected bytes. The second compares a few full rows, then loops over the whole enumeration for
 * the names and for uniqueness, and ends with values outside it. The tests share no changing
 * state, so they can run in either order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "game_input_names.h"
#include "tavricinput/input_texts.h"
#include "tavricinput/input_types.h"

namespace {

using tavricinput::GameInput;
using tavricinput::InputField;

// One binding with its expected text; the label is printed when the row fails, since glyph bytes
// alone are hard to recognise in a log.
struct GlyphCase {
    const char* what;
    InputField field;
    const char* bytes; // the expected UTF-8, byte for byte
};

// The first number of an InputField, which decides how its second number is read: as a scancode, a
// button index or a signed axis. The table also uses 5, one past the last of these, as a type that
// must give UNKNOWN.
constexpr uint32_t none = 0, key = 1, mouse = 2, button = 3, axis = 4;

// Rows sit on both sides of the range edges: keys 104 and 115 are F13 and F24, and 116 is already
// UNKNOWN. A modifier is a side letter followed by one three-byte symbol, so key 224 gives "L" and
// then E2 8C 83, which is U+2303. An axis id carries its direction in the sign and counts from 1:
// -2 is the left stick up and 2 is down, while 0 has no direction and is UNKNOWN.
const GlyphCase glyph_cases[] = {
    {"empty binding shows nothing", {none, 0}, ""},
    {"None ignores its id", {none, 44}, ""},
    {"Left Control", {key, 224}, "L\xE2\x8C\x83"},
    {"Right Control", {key, 228}, "R\xE2\x8C\x83"},
    {"Left Alt", {key, 226}, "L\xE2\x8C\xA5"},
    {"Right GUI", {key, 231}, "R\xE2\x8C\x98"},
    {"past the modifiers", {key, 232}, "UNKNOWN"},
    {"Left Shift", {key, 225}, "L\xE2\x90\xA9"},
    {"Right Shift", {key, 229}, "R\xE2\x90\xA9"},
    {"F15 in plain letters", {key, 106}, "F15"},
    {"F13 first plain key", {key, 104}, "F13"},
    {"F24 last plain key", {key, 115}, "F24"},
    {"past F24", {key, 116}, "UNKNOWN"},
    {"A fullwidth", {key, 4}, "\xEF\xBC\xA1"},
    {"Z fullwidth", {key, 29}, "\xEF\xBC\xBA"},
    {"1 fullwidth", {key, 30}, "\xEF\xBC\x91"},
    {"0 fullwidth", {key, 39}, "\xEF\xBC\x90"},
    {"F1 circled", {key, 58}, "\xE2\x91\xA0"},
    {"F12 circled", {key, 69}, "\xE2\x91\xAB"},
    {"Right arrow", {key, 79}, "\xE2\x8F\xB5"},
    {"Up arrow", {key, 82}, "\xE2\x8F\xB6"},
    {"Num Lock", {key, 83}, "\xE2\x90\xB3"},
    {"Space", {key, 44}, "\xE2\x90\xBA"},
    {"keypad has no glyph", {key, 84}, "UNKNOWN"},
    {"negative scancode", {key, -4}, "UNKNOWN"},
    {"mouse is reserved", {mouse, 1}, "UNKNOWN"},
    {"button A", {button, 0}, "\xE2\x86\xA7"},
    {"button Y", {button, 3}, "\xE2\x86\xA5"},
    {"touchpad, last button", {button, 20}, "\xE2\x87\xA7"},
    {"button 21", {button, 21}, "UNKNOWN"},
    {"negative button", {button, -1}, "UNKNOWN"},
    {"left stick up", {axis, -2}, "\xE2\x86\xBE"},
    {"left stick down", {axis, 2}, "\xE2\x87\x82"},
    {"left stick right", {axis, 1}, "\xE2\x87\x80"},
    {"right trigger", {axis, 6}, "\xE2\x86\x97"},
    {"left trigger negative", {axis, -5}, "\xE2\x87\x9C"},
    {"right trigger negative", {axis, -6}, "\xE2\x87\x9D"},
    {"axis 7", {axis, 7}, "UNKNOWN"},
    {"axis -7", {axis, -7}, "UNKNOWN"},
    {"axis 0", {axis, 0}, "UNKNOWN"},
    {"unknown type", {5, 1}, "UNKNOWN"},
};

TEST(InputTextsTest, BindingGlyphsAreExactBytes) {
    for (const GlyphCase& c : glyph_cases) {
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
        // wrong glyph.
        EXPECT_EQ(c.field.to_string(), c.bytes) << c.what;
    }
}

TEST(InputTextsTest, NamesDescriptionsAndKeys) {
    struct Row {
        GameInput input;
        const char* name;
        const char* description;
        const char* key;
        bool menu;
        bool clearable;
    };
    using enum GameInput;
    // The two flags are independent: Toggle Menu and Accept are menu inputs that cannot be
    // cleared, while Apply and Tab Right are menu inputs that can.
    const Row rows[] = {
        {Y_AXIS_POS, "Up", "", "Y_AXIS_POS", false, true},
        {C_RIGHT, "C Right", "", "C_RIGHT", false, true},
        {DPAD_RIGHT, "D-Pad Right", "", "DPAD_RIGHT", false, true},
        {TOGGLE_MENU, "Toggle Menu", "Open or close this configuration menu from in game.", "TOGGLE_MENU", true, false},
        {ACCEPT_MENU, "Accept (Menu)",
         "In the tavric interface, performs the action for the currently highlighted item. Like pressing a button, "
         "or toggling a switch.",
         "ACCEPT_MENU", true, false},
        {APPLY_MENU, "Apply (Menu)",
         "In the tavric interface, if changes are made to a configuration that requires applying your settings, this "
         "will apply the current changes.",
         "APPLY_MENU", true, true},
        {TAB_RIGHT_MENU, "Tab Right (Menu)",
         "In the tavric interface, switches the active tab to the one on the right of the current tab.",
         "TAB_RIGHT_MENU", true, true},
    };
    for (const Row& r : rows) {
        // The checks below carry no message of their own; the trace adds the row's key to their
        // failures and ends with the iteration.
        SCOPED_TRACE(r.key);
        EXPECT_EQ(tavricinput::get_game_input_name(r.input), r.name);
        EXPECT_EQ(tavricinput::get_game_input_description(r.input), r.description);
        EXPECT_EQ(tavricinput::get_game_input_enum_name(r.input), r.key);
        EXPECT_EQ(tavricinput::is_menu_input(r.input), r.menu);
        EXPECT_EQ(tavricinput::input_can_be_cleared(r.input), r.clearable);
        EXPECT_FALSE(tavricinput::is_input_disabled(r.input));
    }
    // Every input's name, in the order of the enumeration (the list the UI's and the program's tests
    // expect as rows), and every input has its own key.
    static_assert(test_support::game_input_names.size() == tavricinput::game_input_count);
    // The cast relies on the enumerators running from 0 without gaps, and the assertion above
    // keeps the index inside the list of names.
    for (uint32_t i = 0; i < tavricinput::game_input_count; ++i) {
        EXPECT_EQ(tavricinput::get_game_input_name(GameInput(i)), test_support::game_input_names[i]) << "input " << i;
    }
    // Starting b at a + 1 visits each pair once and never compares an input with itself: three
    // inputs would give 0-1, 0-2 and 1-2. Display names must differ as well as keys.
    for (uint32_t a = 0; a < tavricinput::game_input_count; ++a) {
        for (uint32_t b = a + 1; b < tavricinput::game_input_count; ++b) {
            EXPECT_NE(tavricinput::get_game_input_name(GameInput(a)), tavricinput::get_game_input_name(GameInput(b)));
            EXPECT_NE(tavricinput::get_game_input_enum_name(GameInput(a)),
                      tavricinput::get_game_input_enum_name(GameInput(b)));
        }
    }
    // COUNT is not an input. The yes-or-no query answers false for it, while the text lookups
    // below throw, both for COUNT and for the far larger 1000.
    EXPECT_FALSE(tavricinput::is_menu_input(COUNT));
    EXPECT_THROW(tavricinput::get_game_input_name(COUNT), std::out_of_range);
    EXPECT_THROW(tavricinput::get_game_input_description(GameInput(1000)), std::out_of_range);
    EXPECT_THROW(tavricinput::get_game_input_enum_name(COUNT), std::out_of_range);
}

} // namespace
