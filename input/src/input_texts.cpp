/*
 * Turns game inputs and physical bindings into the text shown to the player. Three constant
 * tables, indexed by the numeric value of a GameInput, hold its display name, description and enum
 * name, and one checked lookup serves them all. InputField::to_string takes the other path: the
 * input type picks a keyboard, button or axis mapping, and the code point found there is encoded
 * as UTF-8. The tables are built on first use and not changed afterwards, so callers can be handed
 * references into them.
 */
#include "tavricinput/input_texts.h"

#include <array>
#include <optional>
#include <stdexcept>

namespace tavricinput {

namespace {

using Texts = std::array<std::string, game_input_count>;

// Entries must follow the numeric order of GameInput, because lookup indexes by it. Too few
// entries would still compile and leave empty names at the end.
const Texts& names() {
    static const Texts table{
        "Up",
        "Down",
        "Left",
        "Right",
        "A",
        "B",
        "Z",
        "L",
        "R",
        "Start",
        "C Up",
        "C Down",
        "C Left",
        "C Right",
        "D-Pad Up",
        "D-Pad Down",
        "D-Pad Left",
        "D-Pad Right",
        "Toggle Menu",
        "Accept (Menu)",
        "Back (Menu)",
        "Apply (Menu)",
        "Tab Left (Menu)",
        "Tab Right (Menu)",
    };
    return table;
}

// Two of the entries consist of two adjacent literals that the compiler joins. A comma lost
// between entries would therefore merge them and shift all later ones without an error.
const Texts& descriptions() {
    static const Texts table{
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "Open or close this configuration menu from in game.",
        "In the tavric interface, performs the action for the currently highlighted item. Like pressing a button, "
        "or toggling a switch.",
        "In the tavric interface, returns to the header or backs out to a previous menu.",
        "In the tavric interface, if changes are made to a configuration that requires applying your settings, this "
        "will apply the current changes.",
        "In the tavric interface, switches the active tab to the one on the left of the current tab.",
        "In the tavric interface, switches the active tab to the one on the right of the current tab.",
    };
    return table;
}

const Texts& enum_names() {
    static const Texts table{
        "Y_AXIS_POS",
        "Y_AXIS_NEG",
        "X_AXIS_NEG",
        "X_AXIS_POS",
        "A",
        "B",
        "Z",
        "L",
        "R",
        "START",
        "C_UP",
        "C_DOWN",
        "C_LEFT",
        "C_RIGHT",
        "DPAD_UP",
        "DPAD_DOWN",
        "DPAD_LEFT",
        "DPAD_RIGHT",
        "TOGGLE_MENU",
        "ACCEPT_MENU",
        "BACK_MENU",
        "APPLY_MENU",
        "TAB_LEFT_MENU",
        "TAB_RIGHT_MENU",
    };
    return table;
}

// The cast to unsigned lets one comparison cover both ends: a negative value becomes a huge one
// and is refused as well.
const std::string& lookup(const Texts& table, GameInput input) {
    const auto value = static_cast<uint32_t>(input);
    if (value >= game_input_count) {
        // The range in the text is written out, so it has to change together with
        // game_input_count.
        throw std::out_of_range("game input " + std::to_string(value) + " is outside 0-23");
    }
    return table[value];
}

// Glyph code points of the SDL game-controller buttons 0-20.
constexpr std::array<char32_t, 21> button_glyphs{
    U'\u21A7', U'\u21A6', U'\u21A4', U'\u21A5', U'\u21FA', U'\u21F9', U'\u21FB',
    U'\u21BA', U'\u21BB', U'\u2198', U'\u2199', U'\u219F', U'\u21A1', U'\u219E',
    U'\u21A0', U'\u21E5', U'\u2276', U'\u2277', U'\u2278', U'\u2279', U'\u21E7',
};

// Glyph code points of the axis bindings with magnitude 1-6, per direction.
constexpr std::array<char32_t, 6> axis_positive_glyphs{U'\u21C0', U'\u21C2', U'\u21C1',
                                                       U'\u21C3', U'\u2196', U'\u2197'};
// Entry 0 belongs to binding -1 and entry 5 to binding -6.
constexpr std::array<char32_t, 6> axis_negative_glyphs{U'\u21BC', U'\u21BE', U'\u21BD',
                                                       U'\u21BF', U'\u21DC', U'\u21DD'};

// The lead byte carries the top bits and each following byte six more. U+21A7 takes the three-byte
// branch and gives E2 86 A7.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string glyph(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// Takes SDL scancodes. The ranges work because both the scancodes and the code points run without
// gaps: 4 gives U+FF21 and 29 gives U+FF3A. A key without a text gives nullopt, which the caller
// replaces.
std::optional<std::string> keyboard_text(int32_t scancode) {
    if (scancode >= 4 && scancode <= 29) { // A-Z: fullwidth capitals
        return glyph(U'\uFF21' + static_cast<char32_t>(scancode - 4));
    }
    if (scancode >= 30 && scancode <= 38) { // 1-9: fullwidth digits
        return glyph(U'\uFF11' + static_cast<char32_t>(scancode - 30));
    }
    if (scancode >= 58 && scancode <= 69) { // F1-F12: circled numbers
        return glyph(U'\u2460' + static_cast<char32_t>(scancode - 58));
    }
    if (scancode >= 104 && scancode <= 115) { // F13-F24: the font has no glyph for them
        // Scancode 104 gives 13 and 115 gives 24.
        return "F" + std::to_string(scancode - 104 + 13);
    }
    switch (scancode) {
    // Zero comes after nine among the scancodes but before one in Unicode, so it cannot join the
    // 1-9 range.
    case 39: return glyph(U'\uFF10');
    case 40: return glyph(U'\u242E');
    case 41: return glyph(U'\u242F');
    case 42: return glyph(U'\u242D');
    case 43: return glyph(U'\u242B');
    case 44: return glyph(U'\u243A');
    case 57: return glyph(U'\u242C');
    case 70: return glyph(U'\u2430');
    case 71: return glyph(U'\u2431');
    case 72: return glyph(U'\u2432');
    case 73: return glyph(U'\u2434');
    case 74: return glyph(U'\u2435');
    case 75: return glyph(U'\u2436');
    case 76: return glyph(U'\u2437');
    case 77: return glyph(U'\u2438');
    case 78: return glyph(U'\u2439');
    case 79: return glyph(U'\u23F5');
    case 80: return glyph(U'\u23F4');
    case 81: return glyph(U'\u23F7');
    case 82: return glyph(U'\u23F6');
    case 83: return glyph(U'\u2433');
    // Left and right modifiers share a glyph; only the letter in front tells them apart.
    case 224: return "L" + glyph(U'\u2303');
    case 225: return "L" + glyph(U'\u2429');
    case 226: return "L" + glyph(U'\u2325');
    case 227: return "L" + glyph(U'\u2318');
    case 228: return "R" + glyph(U'\u2303');
    case 229: return "R" + glyph(U'\u2429');
    case 230: return "R" + glyph(U'\u2325');
    case 231: return "R" + glyph(U'\u2318');
    default: return std::nullopt;
    }
}

constexpr const char* unknown = "UNKNOWN";

} // namespace

const std::string& get_game_input_name(GameInput input) { return lookup(names(), input); }

const std::string& get_game_input_description(GameInput input) { return lookup(descriptions(), input); }

const std::string& get_game_input_enum_name(GameInput input) { return lookup(enum_names(), input); }

// Relies on the menu inputs being the last block of the enum: an input added after TOGGLE_MENU
// counts as a menu input.
bool is_menu_input(GameInput input) {
    const auto value = static_cast<uint32_t>(input);
    return value >= static_cast<uint32_t>(GameInput::TOGGLE_MENU) && value < game_input_count;
}

bool input_can_be_cleared(GameInput input) {
    return input != GameInput::TOGGLE_MENU && input != GameInput::ACCEPT_MENU;
}

bool is_input_disabled(GameInput) { return false; }

// An unbound field gives an empty string, while a bound one without a glyph gives "UNKNOWN", so
// the two cases stay distinguishable.
std::string InputField::to_string() const {
    switch (static_cast<InputType>(input_type)) {
    case InputType::None: return {};
    case InputType::Keyboard: return keyboard_text(input_id).value_or(unknown);
    case InputType::Mouse: return unknown;
    case InputType::ControllerDigital:
        if (input_id >= 0 && static_cast<size_t>(input_id) < button_glyphs.size()) {
            return glyph(button_glyphs[static_cast<size_t>(input_id)]);
        }
        return unknown;
    case InputType::ControllerAnalog:
        // Axis ids start at 1 and their sign is the direction, hence the shift by one: 3 reads
        // positive entry 2 and -3 reads negative entry 2. Zero names no axis and falls through to
        // "UNKNOWN".
        if (input_id >= 1 && input_id <= 6) {
            return glyph(axis_positive_glyphs[static_cast<size_t>(input_id - 1)]);
        }
        if (input_id >= -6 && input_id <= -1) {
            return glyph(axis_negative_glyphs[static_cast<size_t>(-input_id - 1)]);
        }
        return unknown;
    }
    // Reached when the stored number matches none of the InputType cases.
    return unknown;
}

} // namespace tavricinput
