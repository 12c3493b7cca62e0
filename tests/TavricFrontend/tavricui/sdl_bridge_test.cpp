// The SDL side of the UI: key codes turned into the engine's identifiers, SDL events handed to a
// context, cursor names, the event-listener bridge and the font list the start-up loads.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "markup/event.h"
#include "markup/font_engine.h"
#include "tavricui/core/markup_startup.h"
#include "tavricui/core/sdl_bridge.h"
#include "tavricui/program_config.h"
#include "ui_test_support.h"

namespace {

using tavricui::convert_key;

// The identifier is a plain number, so the table pins the numeric values themselves and a
// renumbered engine enum would fail here.
struct KeyCase {
    SDL_Keycode key;
    int identifier;
};

TEST(ConvertKey, MapsTheTableAndGivesZeroOutsideIt) {
    // Runs are checked at their ends: digits 0 to 9 give 2 to 11, letters a to z give 12 to 37.
    // Two runs are not in SDL's order. SDL puts keypad 0 after keypad 9, yet it maps to 51, just
    // below keypad 1 at 52. SDL's codes also jump between F12 and F13, while the identifiers go on
    // from 118 to 119. The function keys stop at F15, so F16 gives 0.
    const KeyCase cases[] = {
        {SDLK_SPACE, 1},
        {SDLK_0, 2},
        {SDLK_9, 11},
        {SDLK_a, 12},
        {SDLK_z, 37},
        {SDLK_SEMICOLON, 38},
        {SDLK_PLUS, 39},
        {SDLK_COMMA, 40},
        {SDLK_SLASH, 43},
        {SDLK_BACKQUOTE, 44},
        {SDLK_QUOTEDBL, 48},
        {SDLK_KP_0, 51},
        {SDLK_KP_1, 52},
        {SDLK_KP_9, 60},
        {SDLK_KP_ENTER, 61},
        {SDLK_KP_MULTIPLY, 62},
        {SDLK_KP_PLUS, 63},
        {SDLK_KP_MINUS, 65},
        {SDLK_KP_EQUALS, 68},
        {SDLK_BACKSPACE, 69},
        {SDLK_TAB, 70},
        {SDLK_CLEAR, 71},
        {SDLK_RETURN, 72},
        {SDLK_CAPSLOCK, 74},
        {SDLK_ESCAPE, 81},
        {SDLK_PAGEUP, 86},
        {SDLK_HOME, 89},
        {SDLK_LEFT, 90},
        {SDLK_UP, 91},
        {SDLK_RIGHT, 92},
        {SDLK_DOWN, 93},
        {SDLK_INSERT, 98},
        {SDLK_DELETE, 99},
        {SDLK_HELP, 100},
        {SDLK_F1, 107},
        {SDLK_F12, 118},
        {SDLK_F13, 119},
        {SDLK_F15, 121},
        {SDLK_NUMLOCKCLEAR, 131},
        {SDLK_SCROLLLOCK, 132},
        {SDLK_LSHIFT, 138},
        {SDLK_RALT, 143},
        {SDLK_LGUI, 175},
        {SDLK_RGUI, 176},
        // Outside the table.
        {SDLK_QUOTE, 0},
        {SDLK_F16, 0},
        {SDLK_F24, 0},
        {SDLK_EQUALS, 0},
        {SDLK_UNKNOWN, 0},
    };
    for (const KeyCase& c : cases) {
        // The row holds only numbers, so SDL's name for the key is added to tell which one failed.
        EXPECT_EQ(convert_key(c.key), c.identifier) << SDL_GetKeyName(c.key);
    }
}

// Modifiers become a bit mask of the engine's own: left control gives 1, either shift key 2, right
// alt 4, caps lock 16 and num lock 32. The GUI keys have no bit, so both together give 0. Combined
// keys are joined bit by bit, as in the last case, where 1, 2 and 32 make 35.
TEST(ConvertKey, ModifiersAndMouseButtons) {
    EXPECT_EQ(tavricui::convert_modifiers(KMOD_LCTRL), 1);
    EXPECT_EQ(tavricui::convert_modifiers(KMOD_RSHIFT), 2);
    EXPECT_EQ(tavricui::convert_modifiers(KMOD_RALT), 4);
    EXPECT_EQ(tavricui::convert_modifiers(KMOD_CAPS), 16);
    EXPECT_EQ(tavricui::convert_modifiers(KMOD_NUM), 32);
    EXPECT_EQ(tavricui::convert_modifiers(KMOD_LGUI | KMOD_RGUI), 0);
    EXPECT_EQ(tavricui::convert_modifiers(KMOD_LCTRL | KMOD_LSHIFT | KMOD_NUM), 1 | 2 | 32);

    // Subtracting one from SDL's number would not do: SDL counts left, middle, right, whereas the
    // expected numbers put right at 1 and middle at 2. The fourth button, X1, becomes 3.
    EXPECT_EQ(tavricui::convert_mouse_button(SDL_BUTTON_LEFT), 0);
    EXPECT_EQ(tavricui::convert_mouse_button(SDL_BUTTON_RIGHT), 1);
    EXPECT_EQ(tavricui::convert_mouse_button(SDL_BUTTON_MIDDLE), 2);
    EXPECT_EQ(tavricui::convert_mouse_button(SDL_BUTTON_X1), 3);
}

// Stands in for the markup context: writes down every call and answers `answer`.
struct RecordingTarget {
    // One entry for each call, holding a short name and the arguments. Comparing the whole vector
    // checks the order of the calls and also that no further call was made.
    std::vector<std::string> calls;
    bool answer = true;
    // Kept apart from answer because Return makes a key call and a text call, and a test needs one
    // to be refused while the other is accepted.
    bool text_answer = true;

    // The key is written as its number, so the expected strings can use the same identifiers as
    // the key table above.
    bool process_key_down(markup::KeyIdentifier key, int modifiers) {
        calls.push_back(fmt::format("key_down {} {}", static_cast<int>(key), modifiers));
        return answer;
    }
    bool process_key_up(markup::KeyIdentifier key, int modifiers) {
        calls.push_back(fmt::format("key_up {} {}", static_cast<int>(key), modifiers));
        return answer;
    }
    // A line feed is spelled out as a backslash and an n, which keeps an entry on one line in a
    // failure message. Other bytes are copied unchanged, so UTF-8 text survives the byte-by-byte
    // loop.
    bool process_text_input(std::string_view text) {
        std::string shown;
        for (char c : text) {
            shown += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        calls.push_back("text " + shown);
        return text_answer;
    }
    bool process_mouse_move(int x, int y, int modifiers) {
        calls.push_back(fmt::format("move {} {} {}", x, y, modifiers));
        return answer;
    }
    bool process_mouse_button_down(int button, int modifiers) {
        calls.push_back(fmt::format("button_down {} {}", button, modifiers));
        return answer;
    }
    bool process_mouse_button_up(int button, int modifiers) {
        calls.push_back(fmt::format("button_up {} {}", button, modifiers));
        return answer;
    }
    // A whole delta prints without a decimal point, so -1 is recorded as "wheel -1".
    bool process_mouse_wheel(float delta, int modifiers) {
        calls.push_back(fmt::format("wheel {} {}", delta, modifiers));
        return answer;
    }
    bool process_mouse_leave() {
        calls.push_back("leave");
        return answer;
    }
    // This call and capture_mouse return nothing, so neither can turn the forwarded answer to
    // false.
    void set_dimensions(markup::Vector2i size) { calls.push_back(fmt::format("dimensions {} {}", size.x, size.y)); }
    void capture_mouse(bool capture) { calls.push_back(fmt::format("capture {}", capture)); }
};

// The event starts zeroed, so its own modifier field is 0. The modifiers in the recorded calls
// come from the separate argument of forward_sdl_event.
SDL_Event key_event(Uint32 type, SDL_Keycode key) {
    SDL_Event event{};
    event.type = type;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    return event;
}

SDL_Event button_event(Uint32 type, Uint8 button) {
    SDL_Event event{};
    event.type = type;
    event.button.button = button;
    return event;
}

// For a size change data1 is the width and data2 the height; the other window events used here
// leave both at 0.
SDL_Event window_event(Uint8 what, Sint32 data1 = 0, Sint32 data2 = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    event.window.data1 = data1;
    event.window.data2 = data2;
    return event;
}

// calls is the complete expected record: an empty list states that the event must not reach the
// target.
struct ForwardCase {
    const char* what;
    SDL_Event event;
    std::vector<std::string> calls;
};

// Events are built by hand and passed with the modifier value 4, which therefore ends the entry of
// each key, motion, button and wheel call but not those for text, leave, dimensions or capture.
TEST(InputEventHandler, ForwardsEachEventKindAsTheEngineExpects) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 12;
    motion.motion.y = 34;
    SDL_Event wheel_up{};
    wheel_up.type = SDL_MOUSEWHEEL;
    // SDL counts a turn away from the user as positive and the target expects the opposite sign: 1
    // arrives as -1, and -2 as 2. The sideways amount of 5 is set to show that it does not leak
    // into the delta.
    wheel_up.wheel.y = 1;
    wheel_up.wheel.x = 5;
    SDL_Event wheel_down = wheel_up;
    wheel_down.wheel.y = -2;
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // The hexadecimal escapes are the two UTF-8 bytes of é. The t can follow directly because it
    // is no hexadecimal digit and so ends the escape. snprintf keeps the copy within SDL's fixed
    // buffer and terminates it.
    std::snprintf(text.text.text, sizeof(text.text.text), "%s", "\xC3\xA9t\xC3\xA9");
    SDL_Event axis{};
    axis.type = SDL_CONTROLLERAXISMOTION;

    // The order inside a row matters. Return and keypad Enter send the key first and then a line
    // feed as text. A press is reported before the mouse is captured, and a release lets go of the
    // capture before it is reported. A key outside the table is still forwarded, with identifier
    // 0.
    const ForwardCase cases[] = {
        {"Return", key_event(SDL_KEYDOWN, SDLK_RETURN), {"key_down 72 4", "text \\n"}},
        {"keypad Enter", key_event(SDL_KEYDOWN, SDLK_KP_ENTER), {"key_down 61 4", "text \\n"}},
        {"a letter", key_event(SDL_KEYDOWN, SDLK_b), {"key_down 13 4"}},
        {"a key outside the table", key_event(SDL_KEYDOWN, SDLK_QUOTE), {"key_down 0 4"}},
        {"key up", key_event(SDL_KEYUP, SDLK_ESCAPE), {"key_up 81 4"}},
        {"text", text, {"text été"}},
        {"motion", motion, {"move 12 34 4"}},
        {"left click", button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), {"button_down 0 4", "capture true"}},
        {"right click", button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT), {"button_down 1 4", "capture true"}},
        {"middle release", button_event(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE), {"capture false", "button_up 2 4"}},
        {"fourth button", button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1), {"button_down 3 4", "capture true"}},
        {"wheel up", wheel_up, {"wheel -1 4"}},
        {"wheel down two notches", wheel_down, {"wheel 2 4"}},
        {"pointer leaves", window_event(SDL_WINDOWEVENT_LEAVE), {"leave"}},
        {"size change", window_event(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600), {"dimensions 800 600"}},
        {"another window event", window_event(SDL_WINDOWEVENT_FOCUS_GAINED), {}},
        {"a controller axis", axis, {}},
    };
    for (const ForwardCase& c : cases) {
        RecordingTarget target;
        // The target accepts everything here, so true is expected, also for events that make no
        // call at all.
        EXPECT_TRUE(tavricui::forward_sdl_event(target, c.event, 4)) << c.what;
        EXPECT_EQ(target.calls, c.calls) << c.what;
    }
}

// A refusal by the target comes back to the caller for keys and buttons.
TEST(InputEventHandler, AnswersWhatTheEngineAnswers) {
    RecordingTarget consumed;
    consumed.answer = false;
    EXPECT_FALSE(tavricui::forward_sdl_event(consumed, key_event(SDL_KEYUP, SDLK_a), 0));
    // A press makes two calls, but capturing returns nothing, so the result is that of the button
    // call alone.
    EXPECT_FALSE(tavricui::forward_sdl_event(consumed, button_event(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT), 0));
    // Leaving the window is answered with true even though the target returned false for it.
    EXPECT_TRUE(tavricui::forward_sdl_event(consumed, window_event(SDL_WINDOWEVENT_LEAVE), 0));

    // Return is two calls: the answer is true only when both are.
    RecordingTarget text_refused;
    text_refused.text_answer = false;
    EXPECT_FALSE(tavricui::forward_sdl_event(text_refused, key_event(SDL_KEYDOWN, SDLK_RETURN), 0));
    // A letter makes no text call on key down, so the refusing text_answer plays no part.
    EXPECT_TRUE(tavricui::forward_sdl_event(text_refused, key_event(SDL_KEYDOWN, SDLK_a), 0));
}

// Names resolve to an index, or to -1 when unknown. The match is exact and case-sensitive, so
// "Arrow" fails, with one exception: a name that begins with the scroll prefix gets the same index
// as "move". The empty name means the arrow, index 0.
TEST(SystemInterface, CursorNamesResolveToTheirCursorsOrLeaveTheCursorAlone) {
    using tavricui::SystemInterface_SDL;
    const std::pair<std::string, int> cases[] = {
        {"", 0},
        {"arrow", 0},
        {"move", 1},
        {"pointer", 2},
        {"resize", 3},
        {"cross", 4},
        {"text", 5},
        {"unavailable", 6},
        {std::string(SystemInterface_SDL::scroll_cursor_prefix) + "-up", 1},
        {SystemInterface_SDL::scroll_cursor_prefix, 1},
        {"hand", -1},
        {"Arrow", -1},
    };
    for (const auto& [name, index] : cases) {
        EXPECT_EQ(SystemInterface_SDL::resolve_cursor(name), index) << '"' << name << '"';
    }

    // The interface does not touch the window here; it posts requests into this object, which is
    // created first because the interface is built on it.
    tavricui::WindowSystemRequests requests;
    SystemInterface_SDL system(requests);
    system.set_mouse_cursor("pointer");
    // An unknown name posts nothing, so the four calls below and above leave three requests. The
    // empty name does post one, for cursor 0.
    system.set_mouse_cursor("no such cursor");
    system.set_mouse_cursor("");
    system.set_clipboard_text("copied");
    // take() hands over what was posted, in order, and leaves the queue empty, as the last check
    // shows.
    const auto posted = requests.take();
    ASSERT_EQ(posted.size(), 3u);
    EXPECT_EQ(posted[0].kind, tavricui::WindowSystemRequests::Request::Kind::Cursor);
    EXPECT_EQ(posted[0].cursor, 2u);
    EXPECT_EQ(posted[1].cursor, 0u);
    EXPECT_EQ(posted[2].kind, tavricui::WindowSystemRequests::Request::Kind::Clipboard);
    EXPECT_EQ(posted[2].text, "copied");
    EXPECT_TRUE(requests.take().empty());
}

TEST(SystemInterface, ElapsedTimeStartsAtTheFirstCallAndGrows) {
    tavricui::WindowSystemRequests requests;
    tavricui::SystemInterface_SDL system(requests);
    const double first = system.elapsed_time();
    SDL_Delay(20);
    const double later = system.elapsed_time();
    EXPECT_GE(first, 0.0);
    // The delay is 20 ms; the lower bound of 0.015 leaves room for a coarse timer. The upper bound
    // also guards the unit: a clock that counted in milliseconds would give about 20 and fail it.
    EXPECT_GE(later - first, 0.015);
    EXPECT_LT(later - first, 10.0);
}

// A listener value is split at the colon, and the colon stays with the argument: "open:settings"
// calls "open" with ":settings". Asking again for the same value must give the same listener
// object, whereas "open" and "open:settings" carry different arguments.
TEST(EventListenerBridge, SplitsNameAndArgumentAndCachesPerValue) {
    // The callback captures this vector by reference, so it is declared before the instancer and
    // outlives it.
    std::vector<std::string> heard;
    tavricui::UiEventListenerInstancer instancer(
        {{"open", [&](const std::string& argument, markup::Event&) { heard.push_back(argument); }}});

    tavricui::UiEventListener* with_argument = instancer.instance_event_listener("open:settings", nullptr);
    ASSERT_NE(with_argument, nullptr);
    EXPECT_EQ(with_argument->argument(), ":settings");
    tavricui::UiEventListener* bare = instancer.instance_event_listener("open", nullptr);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->argument(), "");
    EXPECT_EQ(instancer.instance_event_listener("open:settings", nullptr), with_argument);
    EXPECT_EQ(instancer.instance_event_listener("close:settings", nullptr), nullptr);
    // The name has to match as a whole: "opener" begins with a registered name and still gets no
    // listener.
    EXPECT_EQ(instancer.instance_event_listener("opener", nullptr), nullptr);

    markup::Event event("click", nullptr, {});
    with_argument->process_event(event);
    bare->process_event(event);
    EXPECT_EQ(heard, (std::vector<std::string>{":settings", ""}));

    // The program registers no callbacks: nothing is ever made.
    tavricui::UiEventListenerInstancer empty;
    EXPECT_EQ(empty.instance_event_listener("open:settings", nullptr), nullptr);
}

// Fonts are registered through free functions, so the tests share that state. gtest builds a new
// fixture for each test, which gives the member the lifetime of one test.
class FontList : public ::testing::Test {
protected:
    const tavricui::ScopedProgramConfig program_config_;
};

TEST_F(FontList, WithoutAPrimaryFontTheStartFails) {
    // An extra font alone does not count as a primary one, so the list must still fail.
    tavricui::register_extra_font("Bold.ttf");
    // Caught by hand because the message is checked too; FAIL covers the case in which the call
    // returns normally.
    try {
        tavricui::ui_font_files();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No primary font was registered with tavricui::register_primary_font");
    }
}

// The kinds are mixed on purpose. "Second.ttf" replaces "First.ttf", and it is listed ahead of
// "Bold.ttf" although it was registered later, so the kind of font decides the place and
// registration order counts only among the extras.
TEST_F(FontList, BuiltInFontsFirstThenTheLastPrimaryThenExtrasInOrder) {
    tavricui::register_primary_font("First.ttf", "First");
    tavricui::register_extra_font("Bold.ttf");
    tavricui::register_primary_font("Second.ttf", "Second");
    tavricui::register_extra_font("Italic.ttf");
    EXPECT_EQ(tavricui::registered_fonts().primary_family, "Second");

    const auto files = tavricui::ui_font_files();
    std::vector<std::string> listed;
    for (const tavricui::FontFile& file : files) {
        // Path and flag go into one string, so a single comparison covers order, folder and the
        // fallback flag, which is true for the emoji font alone.
        listed.push_back(fmt::format("{} {}", file.path.string(), file.fallback));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "assets/NotoEmoji-Regular.ttf true",
                          "assets/promptfont/promptfont.ttf false",
                          "assets/Second.ttf false",
                          "assets/Bold.ttf false",
                          "assets/Italic.ttf false",
                      }));
}

// Four files are offered, two of them unusable: one does not exist and one holds plain text.
// Neither may stop the loading of those after it.
TEST_F(FontList, FilesThatAreMissingOrUnreadableAreSkipped) {
    test_support::TempFolder folder{"tavricui"};
    const auto not_a_font = folder.write("broken.ttf", "not a font");
    const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::filesystem::path dejavu_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    // The test needs two real fonts from the system. Where they are not installed it is skipped,
    // not failed.
    if (!std::filesystem::exists(dejavu) || !std::filesystem::exists(dejavu_bold)) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    markup::FontEngine fonts;
    // The usable fonts sit after an unusable one each, and their fallback flags differ, so a flag
    // paired with the wrong file would show up below.
    const size_t loaded = tavricui::load_ui_fonts(
        fonts, {{folder.path() / "missing.ttf", true}, {dejavu, true}, {not_a_font, false}, {dejavu_bold, false}});
    EXPECT_EQ(loaded, 2u);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(fonts.faces().size(), 2u);
    EXPECT_EQ(fonts.faces()[0].path, dejavu);
    EXPECT_TRUE(fonts.faces()[0].fallback);
    EXPECT_EQ(fonts.faces()[1].path, dejavu_bold);
    EXPECT_FALSE(fonts.faces()[1].fallback);
}

} // namespace
