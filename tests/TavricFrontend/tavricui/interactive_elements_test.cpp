// Clickables, selects, pill buttons, toggles and the value editors under scripted input, with the
// UI clock driven by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "manual_clock.h"
#include "markup/element.h"
#include "platform/clock.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/select.h"
#include "tavricui/elements/toggle.h"
#include "tavricui/elements/value_editors.h"
#include "ui_test_support.h"

namespace {

using namespace tavricui;
using namespace std::chrono_literals;

// Common ground for the tests below: one shown context and a UI clock that stands still until a
// test moves it. Time-dependent results are therefore exact numbers. A test creates its elements
// inside in_context, runs frame to lay them out and update them, sends events through raise or
// click_at, and then compares element state, engine properties and the values its callbacks
// collected.
class InteractiveElementsTest : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // The manual clock goes in before the context exists, so nothing created in the context
        // starts out on another time source.
        set_ui_clock(&clock);
        context = make_shown_context();
    }
    void TearDown() override {
        // The hook holds a pointer to a member of this fixture, so it is cleared before the
        // fixture object is destroyed.
        set_ui_clock(nullptr);
        UiFixture::TearDown();
    }
    // Hands the event straight to the element's handler inside the context. The engine takes no
    // part, so the coordinates in the event need not lie over the element and no layout is needed
    // for the event to arrive.
    void raise(Element* element, const Event& event) {
        in_context(context, [&] { element->handle_event(event); });
    }
    float left_of(Element* element) {
        const markup::Property* left = element->markup()->get_local_property(markup::PropertyId::Left);
        // NaN equals nothing and lies near nothing, so a missing property fails the caller's
        // comparison instead of passing as a position of 0.
        return left != nullptr ? left->number : NAN;
    }
    // Reads the angle of the first 2D rotation in the element's own transform. An element with no
    // transform gives NaN, which fails a comparison, while a transform that has no such rotation
    // counts as unrotated and gives 0.
    float rotation_of(Element* element) {
        const markup::Property* t = element->markup()->get_local_property(markup::PropertyId::Transform);
        if (t == nullptr || !t->transform) {
            return NAN;
        }
        for (const auto& p : t->transform->primitives) {
            if (p.kind == markup::TransformPrimitive::Rotate2D) {
                return p.values[0];
            }
        }
        return 0.0f;
    }

    // Starts at one second, not at zero. Tests either advance it by a duration or set it to an
    // absolute time point.
    test_support::ManualClock clock{platform::Clock::time_point{1s}};
    ContextId context;
};

TEST_F(InteractiveElementsTest, ClickableReportsPressesOfTheFirstButtonOnlyWhileEnabled) {
    Clickable* box = nullptr;
    std::vector<std::string> seen;
    in_context(context, [&] {
        box = context.create_element<Clickable>(context.get_root_element(), true);
        box->add_pressed_callback([&](float x, float y) {
            seen.push_back("press " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        });
        box->add_dragged_callback([&](float x, float, DragPhase phase) {
            seen.push_back("drag " + std::to_string(int(x)) + " " + std::to_string(int(phase)));
        });
    });
    // Of these four events two are reported: the press of button 0 and the drag, whose Move phase
    // prints as 2. The release of button 0 and the press of button 1 leave no entry.
    raise(box, Event::mouse_button(12, 34, 0, true));
    raise(box, Event::mouse_button(12, 34, 0, false));
    raise(box, Event::mouse_button(50, 60, 1, true));
    raise(box, Event::drag(70, 0, DragPhase::Move));
    EXPECT_EQ(seen, (std::vector<std::string>{"press 12,34", "drag 70 2"}));
    seen.clear();
    // Disabling silences both callbacks, though they stay registered, and puts the "disabled"
    // style on the element.
    in_context(context, [&] { box->set_enabled(false); });
    raise(box, Event::mouse_button(12, 34, 0, true));
    raise(box, Event::drag(70, 0, DragPhase::Move));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(box->is_style_enabled("disabled"));
}

TEST_F(InteractiveElementsTest, SelectReportsValuesAndTurnsItsCaretWhileOpen) {
    Select* select = nullptr;
    Select* unmatched = nullptr;
    std::vector<std::string> changes;
    in_context(context, [&] {
        Element* root = context.get_root_element();
        root->set_width(300, Unit::Px);
        select = context.create_element<Select>(
            root, std::vector<SelectOption>{{"One", "1"}, {"Two", "2"}, {"Also two", "2"}}, "1");
        // The initial value "zzz" belongs to no option, so the selection stays at -1 and the sole
        // option is not marked active.
        unmatched = context.create_element<Select>(root, std::vector<SelectOption>{{"A", "a"}}, "zzz");
        select->add_change_callback([&](SelectOption* option, int32_t index) {
            changes.push_back(option->text + " " + std::to_string(index));
        });
    });
    frame({context});
    EXPECT_EQ(select->selected_index(), 0);
    EXPECT_TRUE(select->option_elements()[0]->is_style_enabled("active"));
    EXPECT_EQ(unmatched->selected_index(), -1);
    EXPECT_FALSE(unmatched->option_elements()[0]->is_style_enabled("active"));

    // Two options share the value "2". The selected index and the callback go to the last match,
    // index 2 with the text "Also two", while the "active" style goes to the first match, index 1.
    raise(select, Event::text("2"));
    EXPECT_EQ(changes, (std::vector<std::string>{"Also two 2"}));
    EXPECT_EQ(select->selected_index(), 2);
    EXPECT_FALSE(select->option_elements()[0]->is_style_enabled("active"));
    EXPECT_TRUE(select->option_elements()[1]->is_style_enabled("active"));
    // A value that no option has leaves the selection at 2 and reports no change.
    raise(select, Event::text("none"));
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(select->selected_index(), 2);
    EXPECT_FALSE(select->option_elements()[2]->is_style_enabled("active"));

    // A click on the box opens the engine's drop-down; the caret follows at the next update.
    EXPECT_FALSE(select->is_open());
    const markup::Element* m = select->markup();
    // The offset is known because a frame has already laid the select out. Twenty pixels in from
    // the top left corner lands on the box, and the same point serves to open and then to close
    // it.
    const int x = int(m->absolute_offset().x + 20);
    const int y = int(m->absolute_offset().y + 20);
    click_at(x, y);
    frame({context});
    EXPECT_TRUE(select->is_open());
    EXPECT_FLOAT_EQ(rotation_of(select->caret()), 180.0f);
    click_at(x, y);
    frame({context});
    EXPECT_FALSE(select->is_open());
    EXPECT_FLOAT_EQ(rotation_of(select->caret()), 0.0f);
    // Opening and closing the drop-down without picking an option counts as no change, so the one
    // entry from the text event is still alone.
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(InteractiveElementsTest, PillButtonGeometryAndChildren) {
    PillButton* full = nullptr;
    PillButton* empty = nullptr;
    PillButton* odd = nullptr;
    in_context(context, [&] {
        Container* column = context.create_element<Container>(context.get_root_element(), FlexDirection::Column,
                                                              JustifyContent::FlexStart, 0);
        // With FlexStart the buttons keep their own width instead of being stretched to that of
        // the column.
        column->set_align_items(AlignItems::FlexStart);
        full = context.create_element<PillButton>(column, "Player", "icons/Controller.svg", ButtonStyle::Primary, 72);
        empty = context.create_element<PillButton>(column, "", "", ButtonStyle::Secondary, 32);
        // The value 9 stands for a style the button does not know. It is kept as given, and
        // style() returns it unchanged at the end of the test.
        odd = context.create_element<PillButton>(column, "X", "", static_cast<ButtonStyle>(9), 48);
    });
    frame({context});
    const markup::LayoutBox& box = full->markup()->box();
    EXPECT_NEAR(box.size.y, 69.8f, 1e-3);
    EXPECT_NEAR(box.padding.left, 16.0f, 1e-3);
    EXPECT_NEAR(full->icon()->markup()->box().size.y, 40.0f, 1e-3);
    EXPECT_NEAR(full->label()->markup()->box().margin.left, 8.0f, 1e-3);
    // An empty icon path and an empty label create no child elements, so both accessors return
    // null and callers must check them before use.
    EXPECT_EQ(empty->icon(), nullptr);
    EXPECT_EQ(empty->label(), nullptr);
    EXPECT_EQ(empty->child_elements().size(), 1u); // the focus ring only
    EXPECT_NEAR(empty->markup()->box().padding.right, 6.0f, 1e-3);
    // An unknown style registers no state styles: hover changes no colour.
    const markup::Colour before = odd->markup()->computed().background_colour;
    raise(odd, Event::hover(true));
    frame({context});
    EXPECT_EQ(odd->markup()->computed().background_colour, before);
    EXPECT_EQ(odd->style(), static_cast<ButtonStyle>(9));
}

// The knob rests at 6 when off and at 34 when on, a way of 28 dp. A click reports the new state
// and sets the style at once, but the knob moves in later frames according to the time passed: 740
// dp/s for 10 ms gives 7.4 dp.
TEST_F(InteractiveElementsTest, ToggleKnobSlidesAt740DpPerSecondAndCallsBackOnClicksOnly) {
    Toggle* toggle = nullptr;
    std::vector<bool> calls;
    in_context(context, [&] {
        toggle = context.create_element<Toggle>(context.get_root_element(), false);
        toggle->add_checked_callback([&](bool on) { calls.push_back(on); });
    });
    frame({context}); // the first update finds the knob at rest
    EXPECT_FLOAT_EQ(toggle->knob_position(), 6.0f);

    raise(toggle, Event::click(0, 0));
    EXPECT_EQ(calls, (std::vector<bool>{true}));
    EXPECT_TRUE(toggle->is_style_enabled("checked"));
    // The clock has not moved since the click, so the knob still stands at its starting place
    // although the toggle already counts as checked.
    EXPECT_FLOAT_EQ(left_of(toggle->knob()), 6.0f);
    clock.advance(10ms);
    frame({context});
    EXPECT_NEAR(toggle->knob_position(), 6.0f + 7.4f, 1e-3);
    EXPECT_NEAR(left_of(toggle->knob()), 13.4f, 1e-3);
    // 28 dp take 28/740 s; one frame at that mark lands on the target exactly.
    clock.advance(std::chrono::nanoseconds(int64_t(28.0 / 740.0 * 1e9)) - 10ms + 1us);
    // The two advances add up to about 37.839 ms, a microsecond more than 28/740 s. At 740 dp/s
    // that is slightly over 28 dp, and the knob must stop at 34 and not overshoot. The extra
    // microsecond makes up for the cast to whole nanoseconds, which rounds down.
    frame({context});
    EXPECT_FLOAT_EQ(toggle->knob_position(), 34.0f);
    EXPECT_FLOAT_EQ(left_of(toggle->knob()), 34.0f);
    clock.advance(1s);
    frame({context}); // idle: nothing moves
    EXPECT_FLOAT_EQ(toggle->knob_position(), 34.0f);

    // A second click reverses from where the knob stands.
    raise(toggle, Event::click(0, 0));
    clock.advance(20ms);
    frame({context});
    // Twenty milliseconds cover 14.8 dp, which takes the knob from 34 down to 19.2.
    EXPECT_NEAR(toggle->knob_position(), 34.0f - 14.8f, 1e-3);
    raise(toggle, Event::click(0, 0));
    clock.advance(10ms);
    frame({context});
    // The third click turns the knob round in the middle of its way: from 19.2 it climbs 7.4 dp to
    // 26.6, without first jumping to either end.
    EXPECT_NEAR(toggle->knob_position(), 34.0f - 14.8f + 7.4f, 1e-3);
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true}));

    // set_checked moves at once without a callback; the same value changes nothing.
    in_context(context, [&] { toggle->set_checked(false); });
    // No frame runs between the call and these checks, so both the stored position and the
    // engine's Left property must be written by set_checked itself.
    EXPECT_FLOAT_EQ(toggle->knob_position(), 6.0f);
    EXPECT_FLOAT_EQ(left_of(toggle->knob()), 6.0f);
    in_context(context, [&] { toggle->set_checked(false); });
    EXPECT_EQ(calls.size(), 3u);

    // A disabled toggle ignores clicks and hover alike. The "checked" style is off here because
    // set_checked(false) came before, so a click that got through would show up in it.
    in_context(context, [&] { toggle->set_enabled(false); });
    raise(toggle, Event::click(0, 0));
    raise(toggle, Event::hover(true));
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_FALSE(toggle->is_style_enabled("checked"));
    EXPECT_FALSE(toggle->is_style_enabled("hover"));
}

TEST_F(InteractiveElementsTest, LargeToggleAndIconToggleOpacities) {
    IconToggle* icons = nullptr;
    in_context(context, [&] {
        icons = context.create_element<IconToggle>(context.get_root_element(), "icons/Controller.svg",
                                                   "icons/Keyboard.svg", true);
    });
    frame({context});
    // The toggle starts unchecked with its knob at 8 over the left icon. The icon on the knob's
    // side has full opacity and the other one half; checking the toggle moves the knob to 80 and
    // swaps the two.
    EXPECT_FLOAT_EQ(icons->knob_position(), 8.0f);
    EXPECT_FLOAT_EQ(icons->left_icon()->markup()->computed().opacity, 1.0f);
    EXPECT_FLOAT_EQ(icons->right_icon()->markup()->computed().opacity, 0.5f);
    EXPECT_NEAR(icons->left_icon()->markup()->box().size.x, 40.0f, 1e-3);
    // Unchecked, the icon toggle's knob takes the secondary colour.
    const Color secondary = theme::get_color(theme::color::Secondary);
    const markup::Colour knob = icons->knob()->markup()->computed().background_colour;
    // Theme and engine have separate colour types, so the expected value is rebuilt channel by
    // channel.
    EXPECT_EQ(knob, (markup::Colour{secondary.r, secondary.g, secondary.b, secondary.a}));
    in_context(context, [&] { icons->set_checked(true); });
    // Opacities are read from computed styles, so a frame has to run after the state change before
    // they are compared.
    frame({context});
    EXPECT_FLOAT_EQ(icons->knob_position(), 80.0f);
    EXPECT_FLOAT_EQ(icons->left_icon()->markup()->computed().opacity, 0.5f);
    EXPECT_FLOAT_EQ(icons->right_icon()->markup()->computed().opacity, 1.0f);
}

TEST_F(InteractiveElementsTest, TextInputCallsBackOncePerChangeAndNotForSetText) {
    TextInput* visible = nullptr;
    TextInput* masked = nullptr;
    std::vector<std::string> texts;
    std::vector<bool> focus;
    in_context(context, [&] {
        visible = context.create_element<TextInput>(context.get_root_element(), true);
        masked = context.create_element<TextInput>(context.get_root_element(), false);
        visible->add_text_changed_callback([&](const std::string& t) { texts.push_back(t); });
        visible->set_focus_callback([&](bool f) { focus.push_back(f); });
    });
    frame({context});
    // The flag passed at creation decides whether the text is shown. With false the engine element
    // gets the type "password"; with true the attribute is not set at all, which is why the check
    // below expects null. The assertion stops the test before a null pointer is dereferenced.
    ASSERT_NE(masked->markup()->get_attribute("type"), nullptr);
    EXPECT_EQ(*masked->markup()->get_attribute("type"), "password");
    EXPECT_EQ(visible->markup()->get_attribute("type"), nullptr);

    // Typed through the engine: the field has the focus and reports each change once.
    in_context(context, [&] { visible->focus(); });
    {
        // This call goes directly to the engine's context and not through in_context, so the test
        // takes the UI mutex itself. The inner block releases it before the next frame runs.
        std::lock_guard ui(ui_mutex());
        markup_context->process_text_input("ab");
    }
    frame({context});
    EXPECT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "ab");
    // Remembers how many reports the typing caused. The exact number is left open, since the two
    // characters may arrive as one change or as two; set_text must add nothing to it.
    const size_t typed = texts.size();
    EXPECT_EQ(focus, (std::vector<bool>{true}));
    EXPECT_TRUE(visible->is_style_enabled("focus"));

    in_context(context, [&] { visible->set_text("set"); });
    EXPECT_EQ(texts.size(), typed);
    EXPECT_EQ(visible->text(), "set");
    EXPECT_EQ(*visible->markup()->get_attribute("value"), "set");
    // The fixture's tear-down blurs the field after this test's locals are gone.
    in_context(context, [&] { visible->set_focus_callback({}); });
}

TEST_F(InteractiveElementsTest, RadioSelectsByClickAndIgnoresDisabledOptions) {
    Radio* radio = nullptr;
    Radio* empty = nullptr;
    std::vector<uint32_t> changes;
    in_context(context, [&] {
        radio = context.create_element<Radio>(context.get_root_element());
        empty = context.create_element<Radio>(context.get_root_element());
        // Registered before the options are added, so the check after the first frame also proves
        // that the automatic selection of the first option is silent.
        radio->add_index_changed_callback([&](uint32_t i) { changes.push_back(i); });
        radio->add_option("Low");
        radio->add_option("Mid");
        radio->add_option("High");
    });
    frame({context});
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(radio->options()[0]->is_style_enabled("checked"));
    // Clicking the option that is already selected is no change and must not call back.
    raise(radio->options()[0], Event::click(0, 0));
    EXPECT_TRUE(changes.empty());
    raise(radio->options()[2], Event::click(0, 0));
    EXPECT_EQ(changes, (std::vector<uint32_t>{2}));
    EXPECT_FALSE(radio->options()[0]->is_style_enabled("checked"));
    EXPECT_TRUE(radio->options()[2]->is_style_enabled("checked"));

    in_context(context, [&] { radio->options()[1]->set_enabled(false); });
    // The click on the disabled middle option leaves the selection at 2 and adds no report.
    raise(radio->options()[1], Event::click(0, 0));
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(radio->index(), 2u);

    in_context(context, [&] {
        radio->set_index(0);
        // This radio has no options, yet the index 3 is stored and read back as it is. An index is
        // thus not checked against the number of options.
        empty->set_index(3);
    });
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(radio->options()[0]->is_style_enabled("checked"));
    EXPECT_EQ(std::get<uint32_t>(empty->get_input_value()), 3u);
    // A floating-point input value is cut to a whole index: 2.9 becomes 2, not 3.
    in_context(context, [&] { radio->set_input_value(InputValue{2.9}); });
    EXPECT_EQ(radio->index(), 2u);
}

TEST_F(InteractiveElementsTest, AFocusedRadioOptionPulsesItsTextUntilTheFocusLeaves) {
    Radio* radio = nullptr;
    in_context(context, [&] {
        radio = context.create_element<Radio>(context.get_root_element());
        radio->add_option("Low");
    });
    RadioOption* option = radio->options()[0];
    // Converts the engine's colour to the theme's type so that it can be compared with theme
    // colours directly.
    auto text_colour = [&] {
        const markup::Colour c = option->markup()->computed().colour;
        return Color{c.red, c.green, c.blue, c.alpha};
    };
    // A queued update is what keeps the pulse going from frame to frame, so this tells whether the
    // option is still animating.
    auto queued = [&] {
        bool out = false;
        in_context(context, [&] { out = context.is_update_queued(option->resource_id()); });
        return out;
    };
    // The pulse draws its colours without transparency, so the theme colour is compared with its
    // alpha raised to 255.
    auto opaque = [](theme::color c) {
        Color out = theme::get_color(c);
        out.a = 255;
        return out;
    };
    frame({context});
    const Color resting = text_colour();
    EXPECT_FALSE(queued());

    // The pulse runs on while the focus stays: at a whole period, then half a period on.
    clock.set(platform::Clock::time_point{1500ms});
    raise(option, Event::focus(true));
    EXPECT_TRUE(option->is_style_enabled("focus"));
    EXPECT_TRUE(queued());
    frame({context});
    frame({context});
    EXPECT_EQ(text_colour(), opaque(theme::color::SecondaryL));
    // Going from 1500 to 1875 ms is 375 ms, half of a 750 ms period. The colour has then gone from
    // SecondaryL at the whole period to Secondary at the half.
    clock.set(platform::Clock::time_point{1875ms});
    frame({context});
    frame({context});
    EXPECT_EQ(text_colour(), opaque(theme::color::Secondary));
    EXPECT_TRUE(queued());

    // Losing the focus must end the queued updates as well as restore the resting colour;
    // otherwise the option would go on updating for nothing.
    raise(option, Event::focus(false));
    frame({context});
    frame({context});
    EXPECT_FALSE(option->is_style_enabled("focus"));
    EXPECT_FALSE(queued());
    EXPECT_EQ(text_colour(), resting);
}

TEST_F(InteractiveElementsTest, SliderSnapsClampsTheHandleAndRendersItsText) {
    // In a case, "set" is the value passed in, "stored" the value the slider keeps after snapping,
    // and "handle" the handle's place in percent of the range.
    struct Case {
        const char* name;
        SliderType type;
        double min, max, step;
        int precision;
        double set;
        double stored;
        float handle;
        const char* text;
    };
    // A value is snapped to the nearest multiple of the step: 3.3 / 0.5 = 6.6 rounds to 7 steps,
    // or 3.5, which is 35% of 0 to 10. A step of 0 turns snapping off. The range limits the handle
    // but not the value, so 12 is kept while the handle stops at 100%. An empty range puts the
    // handle at 0. With a step of 1e-30 the step count is held at 2147483647, so 0.5 ends up
    // almost at zero.
    const Case cases[] = {
        {"snapped to the step", SliderType::Decimal, 0, 10, 0.5, 2, 3.3, 3.5, 35.0f, "3.50"},
        {"beyond the maximum", SliderType::Integer, 0, 10, 0.5, 0, 12, 12, 100.0f, "12"},
        {"half rounds away", SliderType::Decimal, 0, 10, 0.3, 1, 0.45, 0.6, 6.0f, "0.6"},
        {"empty range", SliderType::Integer, 5, 5, 0, 0, 5, 5, 0.0f, "5"},
        {"percent truncates", SliderType::Percent, 0, 100, 0, 0, 99.9, 99.9, 99.9f, "99%"},
        {"integer toward zero", SliderType::Integer, -10, 10, 0, 0, -0.5, -0.5, 47.5f, "0"},
        {"tiny step", SliderType::Decimal, 0, 1, 1e-30, 0, 0.5, 2147483647.0 * 1e-30, 0.0f, "0"},
        // A precision is held to 0 to 9 digits.
        {"twelve digits show nine", SliderType::Decimal, 0, 10, 0, 12, 3.25, 3.25, 32.5f, "3.250000000"},
        {"negative precision shows none", SliderType::Decimal, 0, 10, 0, -1, 3.25, 3.25, 32.5f, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Slider* slider = nullptr;
        in_context(context, [&] {
            slider = context.create_element<Slider>(context.get_root_element(), c.type);
            slider->set_min_value(c.min);
            slider->set_max_value(c.max);
            slider->set_step_value(c.step);
            slider->set_precision(c.precision);
            // The value comes last, when the range, step and precision it is judged by are already
            // in place.
            slider->set_value(c.set);
        });
        // The tolerance scales with the expected value, since a fixed one would accept plain zero
        // for the tiny result of the 1e-30 step.
        EXPECT_NEAR(slider->value(), c.stored, std::fabs(c.stored) * 1e-9);
        EXPECT_NEAR(slider->handle_percent(), c.handle, 1e-3);
        EXPECT_EQ(slider->value_text(), c.text);
    }
}

TEST_F(InteractiveElementsTest, SliderNavigationAndPointerReportChangesOnly) {
    Slider* slider = nullptr;
    std::vector<double> changes;
    in_context(context, [&] {
        Element* root = context.get_root_element();
        slider = context.create_element<Slider>(root, SliderType::Integer);
        slider->set_width(400, Unit::Px);
        slider->set_min_value(0);
        slider->set_max_value(10);
        slider->set_step_value(1);
        slider->set_value(9);
        slider->add_value_changed_callback([&](double v) { changes.push_back(v); });
    });
    frame({context});
    // Starting at 9, the first step right reaches 10 and is reported. The second is stopped by the
    // maximum and Up does not act on the slider, so neither is reported.
    raise(slider, Event::navigate(NavDirection::Right));
    raise(slider, Event::navigate(NavDirection::Right));
    raise(slider, Event::navigate(NavDirection::Up));
    EXPECT_EQ(changes, (std::vector<double>{10}));
    raise(slider, Event::navigate(NavDirection::Left));
    EXPECT_EQ(changes, (std::vector<double>{10, 9}));

    // Left of the track stores the minimum.
    const float track_left = slider->track()->get_absolute_left();
    raise(slider->track(), Event::mouse_button(track_left - 50, 5, 0, true));
    EXPECT_EQ(changes.back(), 0);
    // The right edge of the track, its left edge plus its width, stands for the maximum.
    raise(slider->track(), Event::drag(track_left + slider->track()->get_client_width(), 5, DragPhase::Move));
    EXPECT_EQ(changes.back(), 10);
    const size_t before = changes.size();
    // On the track this position would mean the minimum. A press on the handle does not move the
    // value, so it stays at 10 and nothing is reported.
    raise(slider->handle(), Event::mouse_button(track_left, 5, 0, true));
    EXPECT_EQ(changes.size(), before);
    // An input value set from code is stored without calling back, and an unsigned integer is
    // accepted for the slider's double.
    in_context(context, [&] { slider->set_input_value(InputValue{3u}); });
    EXPECT_EQ(changes.size(), before);
    EXPECT_EQ(slider->value(), 3);
}

} // namespace
