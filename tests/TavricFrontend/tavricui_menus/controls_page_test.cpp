// The controls page in the configuration modal, on the real input layer: its rows and binding
// buttons, the single-player layout, captures started from the page and ended in the input layer,
// clearing and resetting, and the file written when the tab closes. Events reach the elements as
// the UI thread delivers them; a manual UI clock steps the animations.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game_input_names.h"
#include "manual_clock.h"
#include "markup/element.h"
#include "menu_test_support.h"
#include "tavricinput/controls_file.h"
#include "tavricinput/default_mappings.h"
#include "tavricinput/input_context.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricinput/input_texts.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/modal.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/controls_page.h"

namespace {

using namespace std::chrono_literals;
using tavricinput::GameInput;
using tavricinput::InputDevice;
using tavricinput::InputField;
using tavricinput::InputType;
using tavricui::BindingButton;
using tavricui::ConfigPageControls;
using tavricui::Display;
using tavricui::Element;
using tavricui::Event;
using tavricui::GameInputRow;
namespace config = tavricui::config;

// InputField holds its type as a plain integer, so the enum values are cast once here for the
// brace lists in the tests.
constexpr uint32_t digital = static_cast<uint32_t>(InputType::ControllerDigital);
constexpr uint32_t keyboard = static_cast<uint32_t>(InputType::Keyboard);

bool shown(const Element* element) { return element->get_display() != Display::None; }

// Reads a property set on the element itself, whatever its unit, and also serves for offsets such
// as Top and Left. A missing property gives NaN, which compares equal to nothing, so an
// expectation on it fails instead of passing by accident on 0.
float margin(const Element* element, markup::PropertyId id) {
    const markup::Property* p = element->markup()->get_local_property(id);
    return p != nullptr ? p->number : NAN;
}

// Gives the first factor of the first 2D scale in the element's own transform. An element without
// a transform, or with one that has no scale, gives NaN, and that fails EXPECT_NEAR too.
float scale_of(const Element* element) {
    const markup::Property* t = element->markup()->get_local_property(markup::PropertyId::Transform);
    if (t == nullptr || !t->transform) {
        return NAN;
    }
    for (const auto& p : t->transform->primitives) {
        if (p.kind == markup::TransformPrimitive::Scale2D) {
            return p.values[0];
        }
    }
    return NAN;
}

class ControlsPageTest : public menu_test::MenuFixture {
protected:
    // The manual clock and single-player mode are in place before the UI starts, so the page is
    // built with both. The page exists only after the tab is chosen, the modal opened and a frame
    // run, which is why it is looked up last.
    void SetUp() override {
        MenuFixture::SetUp();
        // A skip raised in the base SetUp ends that function alone, so the derived one has to
        // check for it before it touches a UI that was not started.
        if (IsSkipped()) {
            return;
        }
        tavricui::set_ui_clock(&clock);
        register_program_tabs();
        tavricinput::set_single_player_mode(true);
        start_ui();
        modal = config::get_modal();
        config::set_tab("controls");
        config::open();
        frame();
        page = find_page(modal);
        ASSERT_NE(page, nullptr);
    }
    // Runs after a skipped SetUp as well. A capture left open by a failed test is stopped first,
    // and the clock is detached last but still before the fixture's clock member is destroyed, so
    // the UI keeps no pointer to it.
    void TearDown() override {
        tavricinput::stop_scanning();
        MenuFixture::TearDown();
        tavricui::set_ui_clock(nullptr);
    }

    // Searches depth first from the given element and returns the first controls page, or null
    // when the tree holds none; SetUp turns that null into a fatal failure.
    static ConfigPageControls* find_page(Element* element) {
        if (auto* found = dynamic_cast<ConfigPageControls*>(element)) {
            return found;
        }
        for (Element* child : element->child_elements()) {
            if (ConfigPageControls* found = find_page(child)) {
                return found;
            }
        }
        return nullptr;
    }
    tavricui::ContextId ctx() { return modal->context(); }
    void send(Element* element, const Event& event) { raise(ctx(), element, event); }
    // An input without a row records a failure and gives null. Callers use the result directly, so
    // ask only for inputs the page lists.
    GameInputRow* row(GameInput input) {
        for (GameInputRow* r : page->rows()) {
            if (r->input() == input) {
                return r;
            }
        }
        ADD_FAILURE() << "no row for input " << static_cast<int>(input);
        return nullptr;
    }
    BindingButton* binding(GameInput input, size_t index) { return row(input)->binding_buttons().at(index); }
    // The index follows the device toggle at the moment of the call. Ask again after toggle_device
    // instead of keeping an earlier result.
    int32_t profile() const {
        return page->keyboard_selected() ? tavricinput::get_sp_keyboard_profile_index()
                                         : tavricinput::get_sp_controller_profile_index();
    }
    std::vector<std::string> row_names() {
        std::vector<std::string> out;
        for (GameInputRow* r : page->rows()) {
            out.push_back(tavricinput::get_game_input_name(r->input()));
        }
        return out;
    }
    // Resource ids serve as identity: a footer rebuilt with the same contents still gets new
    // elements, and the changed ids reveal it where a comparison of texts would not.
    std::vector<tavricui::ResourceId> footer_ids() {
        std::vector<tavricui::ResourceId> ids;
        for (Element* e : modal->footer()->child_elements()) {
            ids.push_back(e->resource_id());
        }
        return ids;
    }
    // Clicks only when the page shows the other device, so asking twice for the same one does not
    // flip it back. The assertion at the end leaves this helper alone; the calling test carries on
    // after a failure.
    void toggle_device(bool keyboard_on) {
        if (page->keyboard_selected() != keyboard_on) {
            send(page->device_toggle(), Event::click(0.0f, 0.0f));
        }
        ASSERT_EQ(page->keyboard_selected(), keyboard_on);
    }
    // Starts at 0 ms and moves only when a test sets it, so animation values can be checked at
    // exact times.
    test_support::ManualClock clock{platform::Clock::time_point{0ms}};
    tavricui::TabbedModal* modal = nullptr;
    ConfigPageControls* page = nullptr;
};

// In this layout the page header is hidden, the device toggle sits on the footer's left and the
// reset button on its right. The controller profile is the one edited at first, and the rows fall
// into two groups, the game inputs before the menu inputs.
TEST_F(ControlsPageTest, SinglePlayerLayoutListsGameInputsThenMenuInputs) {
    EXPECT_FALSE(shown(page->get_header()));
    ASSERT_NE(page->device_toggle(), nullptr);
    EXPECT_EQ(page->device_toggle()->parent_element(), page->get_footer()->get_left());
    EXPECT_EQ(page->reset_button()->parent_element(), page->get_footer()->get_right());
    EXPECT_EQ(text_of(page->reset_button()), "Reset to defaults");
    EXPECT_EQ(page->edited_profile(), tavricinput::get_sp_controller_profile_index());
    const std::vector<std::string> expected = test_support::game_input_name_list();
    EXPECT_EQ(row_names(), expected);
    ASSERT_EQ(page->row_wrappers().size(), 2u);
    EXPECT_FALSE(page->row_wrappers()[0]->is_menu_group());
    EXPECT_TRUE(page->row_wrappers()[1]->is_menu_group());
    EXPECT_EQ(text_of(page->row_wrappers()[1]->child_elements().front()), "Menu Inputs");
}

// The box of an element in document pixels, read under the UI lock after a frame laid it out.
struct Rect {
    float top = 0.0f;
    float bottom = 0.0f;
};

// Takes the UI lock itself, so the test calls it outside its own locked blocks. The bottom is the
// top plus the height: an offset of 40 with a height of 100 gives 140.
Rect rect_of(const markup::Element* element) {
    std::lock_guard ui(tavricui::ui_mutex());
    const markup::Vector2f at = element->absolute_offset();
    return {at.y, at.y + element->box().size.y};
}

// At the fixture's 1280x720 the 24 rows are taller than the modal: they scroll inside the page's
// body, while the page and its footer ("Reset to defaults") stay within the modal's box. The last
// row, once focused, is scrolled into the rows' visible part.
TEST_F(ControlsPageTest, RowsScrollInsideTheModalWhoseBoxHoldsThePageFooter) {
    frame();
    // The body's parent is the box the page must stay inside, and the row groups' parent is the
    // element that scrolls. Neither is reached through an accessor of its own, so a wrapper added
    // between them would change what is measured here.
    const markup::Element* box = modal->body()->markup()->parent();
    const markup::Element* rows = page->row_wrappers()[0]->markup()->parent();
    const Rect box_rect = rect_of(box);
    const Rect page_rect = rect_of(page->markup());
    const Rect footer_rect = rect_of(page->get_footer()->markup());
    const Rect reset_rect = rect_of(page->reset_button()->markup());
    const Rect rows_rect = rect_of(rows);
    EXPECT_LE(box_rect.bottom, 720.0f);
    // Half a pixel is allowed where two edges may coincide, so that rounding in the layout does
    // not fail the test.
    EXPECT_LE(page_rect.bottom, box_rect.bottom + 0.5f);
    EXPECT_LE(footer_rect.bottom, box_rect.bottom + 0.5f);
    EXPECT_GT(reset_rect.top, box_rect.top);
    EXPECT_LE(reset_rect.bottom, footer_rect.bottom);
    EXPECT_LE(rows_rect.bottom, footer_rect.top + 0.5f);
    {
        std::lock_guard ui(tavricui::ui_mutex());
        // Without overflow the scrolling part below would prove nothing, so this checks first that
        // there is a distance to scroll.
        EXPECT_GT(rows->max_scroll().y, 0.0f) << "the rows fit, so nothing scrolls";
    }

    GameInputRow* last = page->rows().back();
    // Focus is what triggers the scroll; the frame after it brings the layout up to date before
    // the boxes are read again.
    send(last, Event::focus(true));
    frame();
    const Rect last_rect = rect_of(last->markup());
    const Rect scrolled = rect_of(rows);
    EXPECT_GE(last_rect.top, scrolled.top);
    EXPECT_LE(last_rect.bottom, scrolled.bottom);
    {
        std::lock_guard ui(tavricui::ui_mutex());
        // Shows that the last row came into view because the rows moved, not because it was
        // visible from the start.
        EXPECT_GT(rows->scroll_top(), 0.0f);
    }
}

// The button at the end of a row has one of two icons. The inputs that open the menu and accept in
// it get the reset icon, since clearing them would leave no binding to work the menu with; the
// rest get the trash icon.
TEST_F(ControlsPageTest, ResetButtonOnlyOnInputsThatCannotBeCleared) {
    for (GameInputRow* r : page->rows()) {
        const bool reset = r->input() == GameInput::TOGGLE_MENU || r->input() == GameInput::ACCEPT_MENU;
        const std::string* src = r->clear_button()->icon()->markup()->get_attribute("src");
        ASSERT_NE(src, nullptr);
        EXPECT_EQ(*src, reset ? "icons/Reset.svg" : "icons/Trash.svg") << tavricinput::get_game_input_name(r->input());
    }
}

// The margin of 8 at the end belongs to the last group on show. With the controller that is the
// menu group, so the main group has 0 below it; with the keyboard the menu group is hidden and the
// main group takes over the 8.
TEST_F(ControlsPageTest, KeyboardToggleHidesMenuInputsAndMovesTheEndMargin) {
    const auto* main = page->row_wrappers()[0];
    const auto* menu = page->row_wrappers()[1];
    struct Step {
        bool keyboard_on;
        bool menu_shown;
        float main_bottom;
    };
    // The third step repeats the first after the keyboard was shown, so a margin or a hidden group
    // that is not undone on the way back is caught.
    for (const Step step : {Step{false, true, 0.0f}, Step{true, false, 8.0f}, Step{false, true, 0.0f}}) {
        SCOPED_TRACE(step.keyboard_on);
        toggle_device(step.keyboard_on);
        EXPECT_EQ(page->edited_profile(), profile());
        EXPECT_EQ(shown(menu), step.menu_shown);
        EXPECT_FLOAT_EQ(margin(main, markup::PropertyId::MarginTop), 8.0f);
        EXPECT_FLOAT_EQ(margin(main, markup::PropertyId::MarginBottom), step.main_bottom);
        if (step.menu_shown) {
            EXPECT_FLOAT_EQ(margin(menu, markup::PropertyId::MarginBottom), 8.0f);
        }
        // The rows show the toggled profile's bindings.
        EXPECT_EQ(binding(GameInput::A, 0)->binding_text(),
                  tavricinput::get_input_binding(profile(), GameInput::A, 0).to_string());
    }
}

TEST_F(ControlsPageTest, BindingTextsShowGlyphsQuestionMarkOrNothing) {
    BindingButton* button = binding(GameInput::B, 1);
    struct Case {
        InputField field;
        bool text_shown;
        bool icon_shown;
    };
    const Case cases[] = {
        {{digital, 0}, true, false},                                 // a glyph
        {{static_cast<uint32_t>(InputType::Mouse), 1}, false, true}, // no glyph: "UNKNOWN"
        {{0, 0}, true, false},                                       // none: an empty text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field.to_string());
        // The input layer and the row get the same field, so a page rendered anew during the frame
        // shows the same binding as the row updated by hand.
        tavricinput::set_input_binding(profile(), GameInput::B, 1, c.field);
        in_context(ctx(), [&] {
            row(GameInput::B)->set_bindings({tavricinput::get_input_binding(profile(), GameInput::B, 0), c.field});
        });
        frame();
        EXPECT_EQ(shown(button->text_element()), c.text_shown);
        EXPECT_EQ(shown(button->unknown_icon()), c.icon_shown);
        // With the question mark on show the text element is empty, although the field itself does
        // have a text.
        EXPECT_EQ(text_of(button->text_element()), c.icon_shown ? "" : c.field.to_string());
    }
    // Unchanged fields leave the text alone, even one given by other means.
    in_context(ctx(), [&] {
        // This relies on the last case above, which left the second slot at {0, 0}. The fields
        // passed next equal those the row already holds, so set_bindings finds no change and the
        // text "kept" survives. A case added at the end with another field would break this.
        button->set_binding_text("kept");
        row(GameInput::B)->set_bindings({tavricinput::get_input_binding(profile(), GameInput::B, 0), InputField{}});
    });
    EXPECT_EQ(button->binding_text(), "kept");
}

// A disabled button must neither start a capture nor take the hover style. The same hover event is
// sent again once the button is enabled, which proves that events do reach it and that the
// disabled state was what held them back.
TEST_F(ControlsPageTest, DisabledBindingButtonIgnoresClicksAndHover) {
    BindingButton* button = binding(GameInput::Z, 0);
    in_context(ctx(), [&] { button->set_enabled(false); });
    send(button, Event::click(0.0f, 0.0f));
    send(button, Event::hover(true));
    EXPECT_FALSE(tavricinput::is_scanning());
    EXPECT_FALSE(button->recording());
    EXPECT_FALSE(button->is_style_enabled("hover"));
    EXPECT_TRUE(button->is_style_enabled("disabled"));
    in_context(ctx(), [&] { button->set_enabled(true); });
    send(button, Event::hover(true));
    EXPECT_TRUE(button->is_style_enabled("hover"));
}

// The samples fit a sine around 0.85 with a swing of 0.075 and a period of 1500 ms: 0.85 at the
// start, 0.85 + 0.075 = 0.925 after a quarter (375 ms), and 0.85 - 0.075 = 0.775 after three
// quarters (1125 ms).
TEST_F(ControlsPageTest, RecordingDotPulsesOnTheUiClock) {
    BindingButton* button = binding(GameInput::A, 0);
    // Recording starts while the clock reads 0 ms, so the times in the loop are also the times
    // since the start of the pulse.
    in_context(ctx(), [&] { button->set_recording(true); });
    EXPECT_FLOAT_EQ(button->recording_overlay()->markup()->get_local_property(markup::PropertyId::Opacity)->number,
                    1.0f);
    for (const auto& [at, scale] : {std::pair{0ms, 0.85f}, std::pair{375ms, 0.925f}, std::pair{1125ms, 0.775f}}) {
        clock.set(platform::Clock::time_point{at});
        // Setting the clock changes nothing by itself; the update event makes the button read it
        // and set the new scale.
        send(button, Event::update());
        EXPECT_NEAR(scale_of(button->recording_dot()), scale, 1e-4f) << at.count();
    }
}

TEST_F(ControlsPageTest, FocusedRowHighlightsDescribesAndKeepsAMarginInView) {
    int hovered = 0;
    GameInputRow* focused = nullptr;
    in_context(ctx(), [&] {
        // An extra row with callbacks of its own lets the test count hover calls, which the page's
        // rows would send to the page. The counter outlives the calls, as the events are sent
        // within this test.
        focused = ctx().create_element<GameInputRow>(
            page->row_wrappers()[0], tavricui::GameInputContext{"Extra", "", GameInput::L, true}, [&] { ++hovered; },
            [](GameInput, int) {}, [](GameInput, bool) {});
    });
    send(focused, Event::focus(true));
    EXPECT_TRUE(focused->is_style_enabled("cont_opt_active"));
    EXPECT_EQ(hovered, 1);
    for (auto side :
         {markup::PropertyId::Top, markup::PropertyId::Left, markup::PropertyId::Right, markup::PropertyId::Bottom}) {
        // A negative offset of 16 on all four sides makes the buffer larger than the row, so
        // scrolling it into view leaves 16 of space around the row.
        EXPECT_FLOAT_EQ(margin(focused->scroll_buffer(), side), -16.0f);
    }
    send(focused, Event::focus(false));
    EXPECT_FALSE(focused->is_style_enabled("cont_opt_active"));
    // Losing the focus removes the highlight but does not call the hover callback again, so the
    // count stays at 1.
    EXPECT_EQ(hovered, 1);
    // A real row describes its input on hover.
    send(row(GameInput::ACCEPT_MENU), Event::hover(true));
    frame();
    EXPECT_EQ(text_of(page->description_text()), tavricinput::get_game_input_description(GameInput::ACCEPT_MENU));
}

// The toggle decides both which device is scanned and which profile receives the result.
// finish_scanning plays the part of the input layer when the player presses something, so no real
// device is needed.
TEST_F(ControlsPageTest, ClickingABindingCapturesIntoTheToggledProfile) {
    struct Case {
        bool keyboard_on;
        GameInput input;
        InputField captured;
        InputDevice device;
    };
    const Case cases[] = {
        {false, GameInput::A, {digital, 2}, InputDevice::Controller},
        {true, GameInput::B, {keyboard, 14}, InputDevice::Keyboard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyboard_on);
        toggle_device(c.keyboard_on);
        // Looked up after the toggle, since changing the device may replace the rows and with them
        // their buttons.
        BindingButton* button = binding(c.input, 0);
        send(button, Event::click(0.0f, 0.0f));
        ASSERT_TRUE(tavricinput::is_scanning());
        EXPECT_EQ(tavricinput::get_scanning_device(), c.device);
        EXPECT_EQ(tavricinput::get_scanning_input(), c.input);
        EXPECT_TRUE(button->recording());
        tavricinput::finish_scanning(c.captured);
        // The page takes up the end of a capture at its next frame, so the button's state and text
        // are checked after it.
        frame();
        EXPECT_EQ(tavricinput::get_input_binding(profile(), c.input, 0), c.captured);
        EXPECT_FALSE(button->recording());
        EXPECT_EQ(text_of(button->text_element()), c.captured.to_string());
    }
}

TEST_F(ControlsPageTest, CancelledCaptureLeavesTheBinding) {
    const InputField before = tavricinput::get_input_binding(profile(), GameInput::R, 1);
    BindingButton* button = binding(GameInput::R, 1);
    send(button, Event::click(0.0f, 0.0f));
    ASSERT_TRUE(tavricinput::is_scanning());
    // Ends the capture without a field. The button must leave its recording state just as after a
    // successful capture, while the second binding of R keeps its old value.
    tavricinput::stop_scanning();
    frame();
    EXPECT_EQ(tavricinput::get_input_binding(profile(), GameInput::R, 1), before);
    EXPECT_FALSE(button->recording());
}

TEST_F(ControlsPageTest, OnlyAMenuInputCaptureRebuildsTheModalFooter) {
    for (const auto& [input, rebuilt] : {std::pair{GameInput::A, false}, std::pair{GameInput::ACCEPT_MENU, true}}) {
        SCOPED_TRACE(tavricinput::get_game_input_name(input));
        const auto before = footer_ids();
        send(binding(input, 1), Event::click(0.0f, 0.0f));
        // Both cases capture the same field into the same slot, so the input is the one thing that
        // can make the footer differ.
        tavricinput::finish_scanning({digital, 9});
        frame();
        EXPECT_EQ(footer_ids() != before, rebuilt);
        frame();
        if (rebuilt) {
            // A rebuild must happen once per capture. If the request were not cleared, the ids
            // would change again with each further frame.
            const auto once = footer_ids();
            frame();
            EXPECT_EQ(footer_ids(), once);
        }
    }
}

TEST_F(ControlsPageTest, ClearResetAndResetAllReachTheFileWrittenAtClose) {
    const int32_t controller = tavricinput::get_sp_controller_profile_index();
    // Gives the menu toggle a binding set by the test, so that the reset further down has
    // something to replace.
    tavricinput::set_input_binding(controller, GameInput::TOGGLE_MENU, 0, {digital, 3});

    // One click on the clear button empties both slots of the input. The input layer has the
    // change at once, while the text on the page is read after a frame.
    send(row(GameInput::Z)->clear_button(), Event::click(0.0f, 0.0f));
    EXPECT_EQ(tavricinput::get_input_binding(controller, GameInput::Z, 0), InputField{});
    EXPECT_EQ(tavricinput::get_input_binding(controller, GameInput::Z, 1), InputField{});
    frame();
    EXPECT_EQ(text_of(binding(GameInput::Z, 0)->text_element()), "");

    // The same button on an input that cannot be cleared puts the default mapping back instead of
    // emptying it.
    send(row(GameInput::TOGGLE_MENU)->clear_button(), Event::click(0.0f, 0.0f));
    const auto toggle_default = tavricinput::get_default_mapping(InputDevice::Controller, GameInput::TOGGLE_MENU);
    EXPECT_EQ(tavricinput::get_input_binding(controller, GameInput::TOGGLE_MENU, 0), toggle_default.at(0));

    // Reset to defaults acts on the toggled device only.
    toggle_device(true);
    const int32_t keys = tavricinput::get_sp_keyboard_profile_index();
    // Changes a keyboard binding first, so the reset can be seen to act; the cleared controller
    // binding of Z must still be empty afterwards.
    tavricinput::set_input_binding(keys, GameInput::START, 0, {keyboard, 30});
    send(page->reset_button(), Event::click(0.0f, 0.0f));
    EXPECT_EQ(tavricinput::get_input_binding(keys, GameInput::START, 0),
              tavricinput::get_default_mapping(InputDevice::Keyboard, GameInput::START).at(0));
    EXPECT_EQ(tavricinput::get_input_binding(controller, GameInput::Z, 0), InputField{});

    // Removing the file first makes its presence later a proof that leaving the tab wrote it.
    std::filesystem::remove(config_file("controls.json"));
    config::set_tab("sound");
    frame();
    ASSERT_TRUE(std::filesystem::exists(config_file("controls.json")));
    // A new start of the program reads the file back.
    const tavricinput::ScopedInputContext restarted;
    // The new input context does not share the bindings edited above, so the values checked from
    // here on come from the file. The profile indices are asked for again because they belong to
    // this context.
    ASSERT_TRUE(tavricinput::load_input_profiles(config_file("controls.json")));
    const int32_t loaded = tavricinput::get_sp_controller_profile_index();
    EXPECT_EQ(tavricinput::get_input_binding(loaded, GameInput::Z, 0), InputField{});
    EXPECT_EQ(tavricinput::get_input_binding(loaded, GameInput::TOGGLE_MENU, 0), toggle_default.at(0));
    EXPECT_EQ(tavricinput::get_input_binding(tavricinput::get_sp_keyboard_profile_index(), GameInput::START, 0),
              tavricinput::get_default_mapping(InputDevice::Keyboard, GameInput::START).at(0));
}

// A frame without a request keeps the rows, as their ids show; after update() the next frame
// replaces them. The thread is joined before that frame, so the request is certain to be in place
// when it runs.
TEST_F(ControlsPageTest, UpdateFromAnyThreadRendersTheLivePageAtItsNextFrame) {
    const tavricui::ResourceId first_row = page->rows().front()->resource_id();
    frame();
    EXPECT_EQ(page->rows().front()->resource_id(), first_row);
    std::thread other([] { ConfigPageControls::update(); });
    other.join();
    frame();
    ASSERT_EQ(page->rows().size(), 24u);
    EXPECT_NE(page->rows().front()->resource_id(), first_row);
}

} // namespace
