// Tab sets and modals: visible-tab stepping and hiding, the footer's prompts from the menu inputs'
// bindings, the tab switch and close rules and the lazily built body.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <optional>

#include "markup/element.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricui/elements/modal.h"
#include "tavricui_menus/program_ui_host.h"
#include "ui_test_support.h"

namespace {

using namespace tavricui;
using tavricinput::GameInput;
using tavricinput::InputField;
using tavricinput::InputType;

// The tests bind these fields and build their expected glyphs from to_string() of the same fields,
// so no glyph text is written out here.
InputField key(SDL_Scancode scancode) { return {static_cast<uint32_t>(InputType::Keyboard), scancode}; }
InputField pad(SDL_GameControllerButton button) {
    return {static_cast<uint32_t>(InputType::ControllerDigital), button};
}

class TabsModalTest : public ui_test::UiFixture {
protected:
    // The bindings go in before any test creates a modal, because the footer's prompts are made
    // from them. F16 and F17 are the menu function keys of this set: each shares its action with a
    // second binding, in slot 0 for Previous Tab and in slot 1 for Next Tab, so a test can tell a
    // hidden glyph from a missing action.
    void SetUp() override {
        UiFixture::SetUp();
        tavricui::set_ui_host(tavricui::program_ui_host());
        input_context_.emplace();
        tavricinput::create_builtin_profiles();
        tavricinput::set_single_player_mode(true);
        const int32_t keyboard = tavricinput::get_sp_keyboard_profile_index();
        tavricinput::set_input_binding(keyboard, GameInput::BACK_MENU, 0, key(SDL_SCANCODE_BACKSPACE));
        tavricinput::set_input_binding(keyboard, GameInput::TOGGLE_MENU, 1, key(SDL_SCANCODE_ESCAPE));
        tavricinput::set_input_binding(keyboard, GameInput::TAB_LEFT_MENU, 0, key(SDL_SCANCODE_F16));
        tavricinput::set_input_binding(keyboard, GameInput::TAB_LEFT_MENU, 1, pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
        tavricinput::set_input_binding(keyboard, GameInput::TAB_RIGHT_MENU, 0, key(SDL_SCANCODE_E));
        tavricinput::set_input_binding(keyboard, GameInput::TAB_RIGHT_MENU, 1, key(SDL_SCANCODE_F17));
    }
    // The base class takes the UI down first, while the host and the input context it may still
    // use are in place.
    void TearDown() override {
        UiFixture::TearDown();
        tavricui::set_ui_host({});
        input_context_.reset();
    }
    // Optional so that its life runs from SetUp to TearDown and not with the fixture object.
    std::optional<tavricinput::ScopedInputContext> input_context_;
    // Each prompt as "Label: glyph glyph".
    static std::vector<std::string> prompts(const Modal& modal) {
        std::vector<std::string> out;
        // Each child of the footer is one prompt, and the prompt's own children are its label and
        // then its glyphs.
        for (const Element* prompt : modal.footer()->child_elements()) {
            std::string line;
            for (const Element* part : prompt->child_elements()) {
                // Only spaces are added between the parts, so the colon in "Back: ..." has to come
                // from the label's own markup.
                line += (line.empty() ? "" : " ") + part->markup()->get_inner_text();
            }
            out.push_back(line);
        }
        return out;
    }
    // Hands the event straight to the element while its context is open, so the result can be
    // checked as soon as this returns.
    void raise(ContextId context, Element* element, const Event& event) {
        in_context(context, [&] { element->handle_event(event); });
    }
};

TEST_F(TabsModalTest, NextVisibleTabWrapsAndSkipsHiddenTabs) {
    ContextId context = make_shown_context();
    TabSet* set = nullptr;
    std::vector<int> changes;
    in_context(context, [&] {
        set = context.create_element<TabSet>(context.get_root_element());
        // Set before the first tab is added, so a report of the automatic selection of tab 0 would
        // be caught by the check for no changes below.
        set->set_change_callback([&](int i) { changes.push_back(i); });
        // With no tabs there is nothing to step to, and the answer is -1.
        EXPECT_EQ(set->get_next_visible_tab(0, 1), -1);
        for (const char* label : {"A", "B", "C"}) {
            set->add_tab(label);
        }
    });
    EXPECT_EQ(set->active_tab(), 0);
    EXPECT_TRUE(set->tabs()[0]->tab_selected());
    EXPECT_FALSE(set->tabs()[1]->tab_selected());
    EXPECT_TRUE(changes.empty());

    in_context(context, [&] { set->set_tab_visible(1, false); });
    struct Step {
        int from, step, expected;
    };
    // With tab 1 hidden, 0 and 2 are left. A step of 1 from 0 passes over 1 to 2, and from 2 it
    // wraps to 0; a step of -1 from 0 wraps to 2, and from 2 it passes over 1 to 0.
    for (const Step& s : {Step{0, 1, 2}, Step{2, 1, 0}, Step{0, -1, 2}, Step{2, -1, 0}}) {
        EXPECT_EQ(set->get_next_visible_tab(s.from, s.step), s.expected) << s.from << " " << s.step;
    }
    in_context(context, [&] {
        // Index 3 is one past the last of three tabs and is ignored; 0 is already active. Neither
        // may reach the callback, although the same call with 2 further down does.
        set->set_active_tab(3, true);
        set->set_active_tab(0, true);
    });
    EXPECT_TRUE(changes.empty());

    // Hiding the active last tab activates the first visible one from the start.
    in_context(context, [&] {
        // With tab 1 shown again both 0 and 1 could follow tab 2, so landing on 0 shows that the
        // neighbour is not preferred.
        set->set_tab_visible(1, true);
        set->set_active_tab(2, true);
        set->set_tab_visible(2, false);
    });
    EXPECT_EQ(changes, (std::vector<int>{2, 0}));
    EXPECT_EQ(set->active_tab(), 0);
    in_context(context, [&] {
        // Hiding the active tab 0 moves on to 1 and reports it; hiding 1 then leaves no visible
        // tab, which is reported as -1.
        set->set_tab_visible(0, false);
        set->set_tab_visible(1, false);
    });
    EXPECT_EQ(set->get_next_visible_tab(0, 1), -1);
    EXPECT_EQ(set->active_tab(), -1);
    EXPECT_EQ(changes, (std::vector<int>{2, 0, 1, -1}));
    // -1 is already the active value, so this is no change and the count stays at four.
    in_context(context, [&] { set->set_active_tab(-1, true); });
    EXPECT_EQ(changes.size(), 4u);
}

TEST_F(TabsModalTest, FooterListsTheActionsWithTheirGlyphsButNeverTheMenuFunctionKeys) {
    TabbedModal* modal = TabbedModal::create(ModalType::Normal);
    // Texts are only queued when set, so the footer can be read after a frame has applied them.
    frame({modal->context()});
    // The modal has no tabs, so F16 and F17 are left out: Previous Tab shows only its controller
    // button and Next Tab only E.
    const std::vector<std::string> expected = {
        "Back: " + key(SDL_SCANCODE_BACKSPACE).to_string(),
        "Close: " + key(SDL_SCANCODE_ESCAPE).to_string(),
        "Previous Tab: " + pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER).to_string(),
        "Next Tab: " + key(SDL_SCANCODE_E).to_string(),
    };
    EXPECT_EQ(prompts(*modal), expected);

    // An action whose only binding is a menu function key has no prompt.
    tavricinput::set_input_binding(tavricinput::get_sp_keyboard_profile_index(), GameInput::TAB_LEFT_MENU, 1, {});
    modal->context().open();
    // The footer is rebuilt explicitly after the rebinding, with the context open; the frame that
    // follows applies the new texts.
    modal->update_footer();
    modal->context().close();
    frame({modal->context()});
    EXPECT_EQ(prompts(*modal), (std::vector<std::string>{expected[0], expected[1], expected[3]}));

    // Several players and player 0 without a device: no prompt at all.
    tavricinput::set_single_player_mode(false);
    modal->context().open();
    modal->update_footer();
    modal->context().close();
    // No frame is needed here, since the number of children is checked and not their texts.
    EXPECT_TRUE(modal->footer()->child_elements().empty());
}

// Once a tabbed modal has tabs, its footer names the tab actions' keys, the function keys
// included, so a keyboard player learns how to switch tabs; Back keeps hiding its function key.
TEST_F(TabsModalTest, AModalWithTabsShowsItsTabKeysInTheFooter) {
    const int32_t keyboard = tavricinput::get_sp_keyboard_profile_index();
    // A second Back key that must stay out of the expected prompt, to show that tabs reveal
    // function keys for the tab actions alone.
    tavricinput::set_input_binding(keyboard, GameInput::BACK_MENU, 1, key(SDL_SCANCODE_F15));
    TabbedModal* modal = TabbedModal::create(ModalType::Normal);
    // One tab is enough to change the footer, and its callbacks may all be null.
    in_context(modal->context(), [&] { modal->add_tab("Tab a", "a", nullptr, nullptr, nullptr); });
    frame({modal->context()});
    // The glyphs follow the binding slots: F16 in slot 0 comes before the button in slot 1, and E
    // before F17.
    const std::vector<std::string> expected = {
        "Back: " + key(SDL_SCANCODE_BACKSPACE).to_string(),
        "Close: " + key(SDL_SCANCODE_ESCAPE).to_string(),
        "Previous Tab: " + key(SDL_SCANCODE_F16).to_string() + " " +
            pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER).to_string(),
        "Next Tab: " + key(SDL_SCANCODE_E).to_string() + " " + key(SDL_SCANCODE_F17).to_string(),
    };
    EXPECT_EQ(prompts(*modal), expected);
}

TEST_F(TabsModalTest, TabbedModalSwitchesClosesAndBuildsItsBodyByTheTabsRules) {
    TabbedModal* modal = TabbedModal::create(ModalType::Normal);
    const ContextId context = modal->context();
    // Captured by reference, so the test can change the answer of tab b after the tabs are added.
    bool may_leave_b = true;
    std::vector<std::string> log;
    bool modal_closed = false;
    in_context(context, [&] {
        for (const char* name : {"a", "b", "c"}) {
            // The callbacks outlive this loop pass, so each of them copies the id and takes only
            // the log by reference.
            const std::string id = name;
            modal->add_tab(
                "Tab " + id, id,
                [&log, id](ContextId in, Element* body) {
                    log.push_back("build " + id);
                    in.create_element<Label>(body, "contents " + id, LabelStyle::Normal);
                },
                [&may_leave_b, id](TabCloseContext) { return id != "b" || may_leave_b; },
                [&log, id](TabCloseContext why) { log.push_back("leave " + id + " " + std::to_string(int(why))); });
        }
        modal->set_on_close_callback([&] { modal_closed = true; });
        modal->open();
    });
    EXPECT_EQ(modal->current_tab(), 0);
    frame({context});
    EXPECT_EQ(modal->built_tab(), 0);
    // Only the shown tab is built, and opening the modal leaves no tab, so there is no "leave"
    // entry.
    EXPECT_EQ(log, (std::vector<std::string>{"build a"}));

    // Tab left on the first tab goes to the last visible one.
    log.clear();
    in_context(context, [&] { modal->set_tab_visible("c", false); });
    // A step left from tab 0 wraps past the hidden c at index 2 and selects b at index 1.
    raise(context, modal, Event::menu_action(MenuAction::TabLeft));
    EXPECT_EQ(modal->tab_set()->active_tab(), 1);
    EXPECT_EQ(modal->current_tab(), 1);
    EXPECT_EQ(modal->built_tab(), 0); // built lazily at the next update
    frame({context});
    // Tab a is left during the switch and b is built a frame later. The logged number is the
    // reason: 0 for a switch of tabs, 1 for the closing of the modal as checked below.
    EXPECT_EQ(log, (std::vector<std::string>{"leave a 0", "build b"}));

    // A tab that refuses keeps strip, current tab and body.
    log.clear();
    may_leave_b = false;
    // With c hidden a step right from b would wrap to a, so b's refusal is the only thing that
    // keeps the tab.
    raise(context, modal, Event::menu_action(MenuAction::TabRight));
    frame({context});
    EXPECT_EQ(modal->tab_set()->active_tab(), 1);
    EXPECT_EQ(modal->current_tab(), 1);
    EXPECT_EQ(modal->built_tab(), 1);
    EXPECT_TRUE(log.empty());
    // Starts as true so that the check below can pass only if close() returned false.
    bool closed = true;
    in_context(context, [&] { closed = modal->close(); });
    EXPECT_FALSE(closed);
    EXPECT_TRUE(modal->is_open());
    EXPECT_FALSE(modal_closed);

    may_leave_b = true;
    raise(context, modal, Event::menu_action(MenuAction::Toggle));
    EXPECT_FALSE(modal->is_open());
    EXPECT_TRUE(modal_closed);
    // The log was last cleared before the refusals, so this also shows that a refused switch or
    // close never runs the leave callback.
    EXPECT_EQ(log, (std::vector<std::string>{"leave b 1"}));

    // An unknown id selects nothing.
    in_context(context, [&] { modal->set_selected_tab(std::string("zzz")); });
    // Closing the modal does not reset the strip, which still stands on b.
    EXPECT_EQ(modal->tab_set()->active_tab(), 1);
}

} // namespace
