// Containers, borders, the focus pulse, labels and the two push buttons on small documents: laid-out
// geometry in dp at density 1, colours on the UI clock, and scripted events.
#include <gtest/gtest.h>

#include <chrono>

#include "manual_clock.h"
#include "markup/element.h"
#include "platform/clock.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/button.h"
#include "tavricui/elements/containers.h"
#include "ui_test_support.h"

namespace {

using namespace tavricui;
using namespace std::chrono_literals;

// The clocks used here are local to the test bodies and are gone by the time TearDown runs. The
// UI's clock pointer is therefore cleared first, before the base class destroys the contexts.
class BasicElementsTest : public ui_test::UiFixture {
protected:
    void TearDown() override {
        set_ui_clock(nullptr);
        UiFixture::TearDown();
    }
};

// Converts the engine's colour to the UI's type, so that computed styles can be compared directly
// with theme colours.
Color colour_of(const markup::Colour& c) { return Color{c.red, c.green, c.blue, c.alpha}; }

// Takes the theme's red, green and blue and replaces its alpha with a byte from 0 to 255. An alpha
// of 51, for example, is one fifth opacity.
Color with_alpha(theme::color c, uint8_t alpha) {
    Color out = theme::get_color(c);
    out.a = alpha;
    return out;
}

// Lays out the elements once and checks their boxes. The size in a box includes the border, which
// is what makes the sums below come out.
TEST_F(BasicElementsTest, ButtonsAndBordersTakeTheirSizeInDp) {
    ContextId context = make_shown_context();
    Button* b48 = nullptr;
    Button* b72 = nullptr;
    Button* b32 = nullptr;
    IconButton* icon56 = nullptr;
    Element* holder = nullptr;
    PseudoBorder* outside = nullptr;
    PseudoBorder* inside = nullptr;
    in_context(context, [&] {
        Container* column = context.create_element<Container>(context.get_root_element(), FlexDirection::Column,
                                                              JustifyContent::FlexStart, 0);
        // Keeps the children at the start edge, so that the widths measured are their own and not
        // a stretch to the column's width.
        column->set_align_items(AlignItems::FlexStart);
        b48 = context.create_element<Button>(column, "Forty", ButtonStyle::Primary, 48);
        b72 = context.create_element<Button>(column, "Seventy", ButtonStyle::Secondary, 72);
        b32 = context.create_element<Button>(column, "Small", ButtonStyle::Danger, 32);
        icon56 = context.create_element<IconButton>(column, "icons/Close.svg", ButtonStyle::Tertiary, 56);
        holder = context.create_element<Container>(column, FlexDirection::Row, JustifyContent::FlexStart, 0);
        // Makes the holder the reference for positioned children, so the two borders are placed
        // against its 100 by 50 box.
        holder->set_position(Position::Relative);
        holder->set_width(100, Unit::Dp);
        holder->set_height(50, Unit::Dp);
        outside = context.create_element<PseudoBorder>(holder, false, 0.0f, 0.0f);
        // Passes -3 and 5 where the other border passes 0 and 0, yet both are expected to come out
        // 1.1 thick.
        inside = context.create_element<PseudoBorder>(holder, true, -3.0f, 5.0f);
    });
    frame({context});

    struct Row {
        const char* name;
        const markup::Element* element;
        float height;
        float side_padding;
        theme::Typography label;
    };
    // Each height is the requested size less 2.2: 48 gives 45.8, 72 gives 69.8 and 32 gives 29.8.
    // The label's typography follows the size too, and is checked after the loop.
    const Row rows[] = {
        {"button 48", b48->markup(), 45.8f, 9.8f, theme::Typography::Body},
        {"button 72", b72->markup(), 69.8f, 21.8f, theme::Typography::LabelMD},
        {"button 32", b32->markup(), 29.8f, 9.8f, theme::Typography::LabelXS},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(row.element->box().size.y, row.height, 1e-3);
        EXPECT_NEAR(row.element->box().padding.left, row.side_padding, 1e-3);
        EXPECT_NEAR(row.element->box().padding.right, row.side_padding, 1e-3);
    }
    EXPECT_FLOAT_EQ(b48->label()->markup()->computed().font_size,
                    theme::get_typography(theme::Typography::Body).font_size);
    EXPECT_FLOAT_EQ(b72->label()->markup()->computed().font_size,
                    theme::get_typography(theme::Typography::LabelMD).font_size);
    EXPECT_FLOAT_EQ(b32->label()->markup()->computed().font_size,
                    theme::get_typography(theme::Typography::LabelXS).font_size);

    EXPECT_NEAR(icon56->markup()->box().size.x, 53.8f, 1e-3);
    EXPECT_NEAR(icon56->markup()->box().size.y, 53.8f, 1e-3);
    EXPECT_NEAR(icon56->icon()->markup()->box().size.x, 32.0f, 1e-3);
    // The focus ring is the button's first child. Later tests fetch it by that position alone, so
    // a child inserted ahead of it would make them read the wrong element.
    const Element* focus_ring = icon56->child_elements().front();
    EXPECT_EQ(focus_ring->get_type_name(), "FocusBorder");
    EXPECT_NEAR(focus_ring->markup()->computed().border_radius[0], 60.4f, 1e-3);
    // The wide focus ring sits 2.2 + 4.4 outside the button's padding box.
    EXPECT_NEAR(focus_ring->markup()->box().size.x, 53.8f - 2 * 1.1f + 2 * 6.6f, 1e-3);

    const markup::Element* h = holder->markup();
    EXPECT_NEAR(outside->markup()->box().border.top, 1.1f, 1e-4);
    // An outside border starts 1.1 before the holder and is 2.2 wider, so it covers -1.1 to 101.1
    // around a width of 100.
    EXPECT_NEAR(outside->markup()->absolute_offset().x - h->absolute_offset().x, -1.1f, 1e-3);
    EXPECT_NEAR(outside->markup()->box().size.x, 100.0f + 2.2f, 1e-3);
    EXPECT_NEAR(inside->markup()->box().border.right, 1.1f, 1e-4);
    // An inside border is the mirror case: it starts at 1.1 and is 50 - 2.2 = 47.8 high, ending at
    // 48.9, which leaves 1.1 on both sides.
    EXPECT_NEAR(inside->markup()->absolute_offset().y - h->absolute_offset().y, 1.1f, 1e-3);
    EXPECT_NEAR(inside->markup()->box().size.y, 50.0f - 2.2f, 1e-3);
}

// The pulse is a function of the UI clock alone, so setting the clock is enough to test it and no
// context or frame is needed.
TEST_F(BasicElementsTest, PulseRunsFromSecondaryLightToSecondaryAndBack) {
    test_support::ManualClock clock;
    set_ui_clock(&clock);
    Color secondary = theme::get_color(theme::color::Secondary);
    Color secondary_l = theme::get_color(theme::color::SecondaryL);
    // The pulse is expected to be fully opaque whatever alpha the theme colours carry.
    secondary.a = 255;
    secondary_l.a = 255;
    struct Step {
        std::chrono::milliseconds at;
        Color expected;
    };
    // With a period of 750 ms, the far colour is reached at 375 ms and the start colour again at
    // 750 ms. The step at 1125 ms, which is 750 + 375, shows that the cycle repeats.
    const Step steps[] = {{0ms, secondary_l}, {375ms, secondary}, {750ms, secondary_l}, {1125ms, secondary}};
    for (const Step& step : steps) {
        clock.set(platform::Clock::time_point{step.at});
        EXPECT_EQ(get_pulse_color(750), step.expected) << step.at.count() << " ms";
    }
    // A quarter period lies halfway.
    clock.set(platform::Clock::time_point{187500us});
    EXPECT_EQ(get_pulse_color(750), lerp_color(secondary, secondary_l, 0.5f));
    // Channels are blended first and truncated afterwards. Red gives 127.5 and becomes 127, and
    // the falling alpha also becomes 127. Truncating the difference before subtracting it would
    // give 255 - 127 = 128 instead.
    EXPECT_EQ(lerp_color(Color{0, 10, 200, 255}, Color{255, 20, 100, 0}, 0.5f), (Color{127, 15, 150, 127}));
}

TEST_F(BasicElementsTest, FocusBorderPulsesOnlyWhileItsParentHasTheFocus) {
    // Half a period in, so a pulsing ring shows exactly Secondary, one of the two end colours.
    test_support::ManualClock clock(platform::Clock::time_point{375ms});
    set_ui_clock(&clock);
    ContextId context = make_shown_context();
    Button* focused = nullptr;
    Button* other = nullptr;
    in_context(context, [&] {
        focused = context.create_element<Button>(context.get_root_element(), "A", ButtonStyle::Primary, 48);
        other = context.create_element<Button>(context.get_root_element(), "B", ButtonStyle::Primary, 48);
    });
    frame({context});
    // The event goes straight to the element, without input routing. It is sent with the context
    // open, because handling it can queue updates there.
    in_context(context, [&] { focused->handle_event(Event::focus(true)); });
    frame({context});
    frame({context});
    auto ring_colour = [](Button* b) {
        return colour_of(b->child_elements().front()->markup()->computed().border_colour[0]);
    };
    Color secondary = theme::get_color(theme::color::Secondary);
    secondary.a = 255;
    EXPECT_EQ(ring_colour(focused), secondary);
    // The second button shares the clock and the document, so a transparent ring here shows that
    // the pulse depends on its own parent's focus.
    EXPECT_EQ(ring_colour(other).a, 0);
    // The pulse goes on while the focus stays: a whole period later the ring is back at SecondaryL.
    clock.set(platform::Clock::time_point{750ms});
    frame({context});
    frame({context});
    Color secondary_l = theme::get_color(theme::color::SecondaryL);
    secondary_l.a = 255;
    EXPECT_EQ(ring_colour(focused), secondary_l);
    in_context(context, [&] { focused->handle_event(Event::focus(false)); });
    frame({context});
    frame({context});
    EXPECT_EQ(ring_colour(focused).a, 0);
}

// Guards against idle borders costing work: without focus a ring must not requeue itself. Three
// frames are checked, so that an update which queues its successor would be noticed, as well as
// one left over from creation.
TEST_F(BasicElementsTest, AnUnfocusedBorderQueuesNoUpdateAndShowsItsRestingColour) {
    test_support::ManualClock clock(platform::Clock::time_point{375ms});
    set_ui_clock(&clock);
    ContextId context = make_shown_context();
    Button* button = nullptr;
    in_context(context, [&] {
        button = context.create_element<Button>(context.get_root_element(), "A", ButtonStyle::Primary, 48);
    });
    const Element* ring = button->child_elements().front();
    // The resting colour is PrimaryL at alpha 0. All four channels are compared, so being merely
    // invisible is not enough.
    Color resting = theme::get_color(theme::color::PrimaryL);
    resting.a = 0;
    for (int i = 0; i < 3; ++i) {
        frame({context});
        // Starts at the value that fails the check, so the result has to come from the context.
        bool queued = true;
        in_context(context, [&] { queued = context.is_update_queued(ring->resource_id()); });
        EXPECT_FALSE(queued) << "frame " << i;
        EXPECT_EQ(colour_of(ring->markup()->computed().border_colour[0]), resting) << "frame " << i;
    }
    // Focus starts the frame-by-frame pulse at once.
    bool queued = false;
    in_context(context, [&] {
        button->handle_event(Event::focus(true));
        // Read in the same open context as the event, before a frame runs, so the update must be
        // queued by the focus event itself.
        queued = context.is_update_queued(ring->resource_id());
    });
    EXPECT_TRUE(queued);
}

// Covers the handover from pulse to rest. A ring that only stopped updating would freeze at the
// last blended colour, so the final update has to write the resting colour back.
TEST_F(BasicElementsTest, FocusLeavingMidPulseRestoresTheRestingColourAndStopsTheUpdates) {
    test_support::ManualClock clock(platform::Clock::time_point{375ms});
    set_ui_clock(&clock);
    ContextId context = make_shown_context();
    Button* button = nullptr;
    in_context(context, [&] {
        button = context.create_element<Button>(context.get_root_element(), "A", ButtonStyle::Primary, 48);
    });
    const Element* ring = button->child_elements().front();
    auto ring_colour = [&] { return colour_of(ring->markup()->computed().border_colour[0]); };
    // Opens the context by itself, so it is called between the in_context blocks and not inside
    // one.
    auto queued = [&] {
        bool out = false;
        in_context(context, [&] { out = context.is_update_queued(ring->resource_id()); });
        return out;
    };
    Color resting = theme::get_color(theme::color::PrimaryL);
    resting.a = 0;
    frame({context});
    in_context(context, [&] { button->handle_event(Event::focus(true)); });
    frame({context});
    // A quarter period on: the pulse lies between its two colours.
    clock.set(platform::Clock::time_point{562ms});
    frame({context});
    Color secondary = theme::get_color(theme::color::Secondary);
    Color secondary_l = theme::get_color(theme::color::SecondaryL);
    secondary.a = 255;
    secondary_l.a = 255;
    // At 562 ms the pulse is 187 ms past its Secondary end, on the way back to SecondaryL. It
    // therefore equals neither end, yet stays opaque because both ends are.
    EXPECT_NE(ring_colour(), secondary);
    EXPECT_NE(ring_colour(), secondary_l);
    EXPECT_EQ(ring_colour().a, 255);
    EXPECT_TRUE(queued());
    in_context(context, [&] { button->handle_event(Event::focus(false)); });
    // The Update already queued runs once more and queues none; the colour rests from the next
    // frame on, wherever the clock stands.
    frame({context});
    EXPECT_EQ(ring_colour(), resting);
    EXPECT_FALSE(queued());
    // A pulse still running would show opaque SecondaryL at this time, so moving the clock exposes
    // a ring that has not really stopped.
    clock.set(platform::Clock::time_point{750ms});
    frame({context});
    EXPECT_EQ(ring_colour(), resting);
    EXPECT_FALSE(queued());
}

TEST_F(BasicElementsTest, ButtonsCallBackOnlyWhileEnabledAndKeepHoverOffWhenDisabled) {
    ContextId context = make_shown_context();
    Button* button = nullptr;
    IconButton* icon = nullptr;
    std::vector<std::string> calls;
    in_context(context, [&] {
        button = context.create_element<Button>(context.get_root_element(), "Go", ButtonStyle::Primary, 48);
        icon =
            context.create_element<IconButton>(context.get_root_element(), "icons/Close.svg", ButtonStyle::Basic, 56);
        // Callbacks add up and do not replace each other. They run in the order they were added,
        // which the list of calls records.
        button->add_pressed_callback([&] { calls.push_back("first"); });
        button->add_pressed_callback([&] { calls.push_back("second"); });
        icon->add_pressed_callback([&] { calls.push_back("icon"); });
    });
    frame({context});
    in_context(context, [&] {
        button->handle_event(Event::click(1, 1));
        icon->handle_event(Event::click(1, 1));
    });
    // No frame runs between the clicks and this check, so the callbacks must have run while the
    // events were being handled or as the context closed.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "icon"}));

    // Emptied so that the check below covers only the clicks sent while disabled.
    calls.clear();
    in_context(context, [&] {
        button->set_enabled(false);
        icon->set_enabled(false);
        button->handle_event(Event::click(1, 1));
        icon->handle_event(Event::click(1, 1));
        button->handle_event(Event::hover(true));
    });
    frame({context});
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(button->is_style_enabled("disabled"));
    // A hover that arrives while the button is disabled is dropped, so only the disabled style is
    // on.
    EXPECT_FALSE(button->is_style_enabled("hover"));
    EXPECT_EQ(colour_of(button->markup()->computed().border_colour[0]), with_alpha(theme::color::Primary, 51));
    // This icon button is dimmed as a whole through its opacity, while the text button above is
    // checked through the alpha of its border.
    EXPECT_FLOAT_EQ(icon->markup()->computed().opacity, 0.5f);

    // Hovered first, then disabled: the hover-and-disabled colours show.
    in_context(context, [&] {
        // Enabled again first, since a hover sent to a disabled button is ignored. Disabling
        // afterwards keeps the hover, and the border alpha becomes 63 where disabled alone gives
        // 51.
        button->set_enabled(true);
        button->handle_event(Event::hover(true));
        button->set_enabled(false);
    });
    frame({context});
    EXPECT_EQ(colour_of(button->markup()->computed().border_colour[0]), with_alpha(theme::color::Primary, 63));
    EXPECT_EQ(colour_of(button->markup()->computed().background_colour), with_alpha(theme::color::Primary, 19));
}

// Follows one button through several schemes. The checks use Elevated throughout, so the alpha is
// what tells the states apart: the Tertiary background is 13 at rest and 26 with the focus.
TEST_F(BasicElementsTest, ButtonSchemesAndAnUnknownStyleThatChangesNothing) {
    ContextId context = make_shown_context();
    Button* button = nullptr;
    in_context(context, [&] {
        button = context.create_element<Button>(context.get_root_element(), "Go", ButtonStyle::Tertiary, 48);
    });
    frame({context});
    EXPECT_EQ(colour_of(button->markup()->computed().border_colour[2]), with_alpha(theme::color::Elevated, 204));
    EXPECT_EQ(colour_of(button->markup()->computed().background_colour), with_alpha(theme::color::Elevated, 13));
    in_context(context, [&] { button->handle_event(Event::focus(true)); });
    frame({context});
    EXPECT_EQ(colour_of(button->markup()->computed().background_colour), with_alpha(theme::color::Elevated, 26));
    // The style changes while the focus is held, so the new scheme must show its focused colours
    // without another focus event.
    in_context(context, [&] { button->set_style(ButtonStyle::Basic); });
    frame({context});
    EXPECT_EQ(colour_of(button->markup()->computed().background_colour), with_alpha(theme::color::Elevated, 26));
    EXPECT_EQ(colour_of(button->markup()->computed().border_colour[0]), with_alpha(theme::color::Elevated, 26));
    in_context(context, [&] {
        button->handle_event(Event::focus(false));
        // An out-of-range value is stored and read back as given. The focus is dropped in the same
        // step, so the background falls from alpha 26 to 0.
        button->set_style(static_cast<ButtonStyle>(7));
    });
    frame({context});
    EXPECT_EQ(button->style(), static_cast<ButtonStyle>(7));
    EXPECT_EQ(colour_of(button->markup()->computed().background_colour), with_alpha(theme::color::Elevated, 0));
}

TEST_F(BasicElementsTest, LabelsTakeTheTypographyOfTheirStyleOrInheritForUnknownStyles) {
    ContextId context = make_shown_context();
    Label* header = nullptr;
    Label* unknown = nullptr;
    in_context(context, [&] {
        Element* root = context.get_root_element();
        // An unusual size on purpose: 13 matches neither the 20 of the body rule nor the 36 of the
        // header. A label measuring 13 can only have inherited it from the root.
        root->set_font_size(13, Unit::Dp);
        header = context.create_element<Label>(root, "Title", LabelStyle::Header);
        // A value the label has no typography for, so it sets no font size and the root's applies.
        unknown = context.create_element<Label>(root, "Plain", static_cast<LabelStyle>(4));
    });
    frame({context});
    EXPECT_FLOAT_EQ(header->markup()->computed().font_size, 36.0f);
    EXPECT_EQ(header->markup()->computed().font_weight, 700);
    EXPECT_FLOAT_EQ(unknown->markup()->computed().font_size, 13.0f);
}

} // namespace
