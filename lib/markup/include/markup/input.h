// Key identifiers and modifier flags of the context's input calls.
#pragma once

namespace markup {

// Key identifiers: Space 1, digits 2 to 11, letters 12 to 37, punctuation 38 to 48, keypad
// digits 51 to 60, keypad operators 61 to 68, editing keys 69 to 74, Escape 81, paging keys 86
// to 89, arrows 90 to 93, Insert 98, Delete 99, Help 100, F1 to F24 107 to 130, Num Lock 131,
// Scroll Lock 132, Shift, Control and Alt 138 to 143, meta keys 175 and 176.
enum KeyIdentifier : int {
    KI_UNKNOWN = 0,
    KI_SPACE = 1,
    KI_0 = 2,
    KI_A = 12,
    KI_NUMPADENTER = 61,
    KI_BACK = 69,
    KI_TAB = 70,
    KI_CLEAR = 71,
    KI_RETURN = 72,
    KI_PAUSE = 73,
    KI_CAPITAL = 74,
    KI_ESCAPE = 81,
    KI_PRIOR = 86,
    KI_NEXT = 87,
    KI_END = 88,
    KI_HOME = 89,
    KI_LEFT = 90,
    KI_UP = 91,
    KI_RIGHT = 92,
    KI_DOWN = 93,
    KI_INSERT = 98,
    KI_DELETE = 99,
    KI_HELP = 100,
    KI_F1 = 107,
    KI_F15 = 121,
    KI_F16 = 122,
    KI_F17 = 123,
    KI_NUMLOCK = 131,
    KI_SCROLL = 132,
    KI_LSHIFT = 138,
    KI_RSHIFT = 139,
    KI_LCONTROL = 140,
    KI_RCONTROL = 141,
    KI_LMENU = 142,
    KI_RMENU = 143,
    KI_LMETA = 175,
    KI_RMETA = 176,
};

enum KeyModifier : int {
    KM_CTRL = 1,
    KM_SHIFT = 2,
    KM_ALT = 4,
    KM_META = 8,
    KM_CAPSLOCK = 16,
    KM_NUMLOCK = 32,
};

} // namespace markup
