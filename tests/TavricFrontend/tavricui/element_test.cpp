// Elements on small documents: the event translation, enabled propagation, state styles, text,
// values, the tree operations and mod callback records.
#include <gtest/gtest.h>

#include <functional>

#include "markup/document.h"
#include "markup/input.h"
#include "ui_test_support.h"

namespace {

using tavricui::ContextId;
using tavricui::Element;
using tavricui::event_bit;
using tavricui::EventType;
using ui_test::Probe;

// The context must be open when this is called. Absolute pixel positions count from the parent's
// corner, so tests can aim the pointer by arithmetic: a 50 x 50 box at 20, 20 in a parent at 0, 0
// covers 20 to 70 on both axes.
Probe* make_box(ContextId context, Element* parent, uint32_t mask, float x, float y, float w, float h,
                const char* tag = "div") {
    Probe* p = context.create_element<Probe>(parent, mask, tag, false);
    p->set_position(tavricui::Position::Absolute);
    p->set_left(x, tavricui::Unit::Px);
    p->set_top(y, tavricui::Unit::Px);
    p->set_width(w, tavricui::Unit::Px);
    p->set_height(h, tavricui::Unit::Px);
    return p;
}

class ElementTest : public ui_test::UiFixture {};

// One action and the exact records it must leave on each of the three elements. The lists are
// compared whole and in order, so an empty list asserts that the element was told nothing.
struct EventStep {
    const char* name;
    std::function<void()> action;
    std::vector<std::string> parent;
    std::vector<std::string> child;
    std::vector<std::string> field;
};

// The steps form one session, not independent cases: each starts from the pointer position and
// focus the previous one left. The right button reports 30 30 because the click before it ended
// there, and the keys reach the child because that click focused it. Moving or removing a step
// changes what later ones see.
TEST_F(ElementTest, MarkupEventsBecomeFrameworkEventsOnTheRightElements) {
    ContextId context = make_shown_context();
    Probe* parent = nullptr;
    Probe* child = nullptr;
    Probe* field = nullptr;
    in_context(context, [&] {
        // The masks decide who records what. The child listens to neither Click nor MouseButton,
        // so those land on the parent that does; the field listens to Text alone, so a click
        // inside it also shows up on the parent.
        const uint32_t parent_mask = event_bit(EventType::Click) | event_bit(EventType::Hover) |
                                     event_bit(EventType::Focus) | event_bit(EventType::Text) |
                                     event_bit(EventType::Drag) | event_bit(EventType::MouseButton);
        parent = make_box(context, context.get_root_element(), parent_mask, 0, 0, 300, 300);
        child = make_box(context, parent,
                         event_bit(EventType::Hover) | event_bit(EventType::Focus) | event_bit(EventType::MenuAction) |
                             event_bit(EventType::Navigate),
                         20, 20, 50, 50);
        // Without this the click could not give the child the focus, and the key steps after it
        // would have no focused target. Return on the focused child also clicks at its centre: 20
        // + 50 / 2 = 45 on both axes, hence "Click 45 45" on the parent.
        child->enable_focus();
        child->set_drag(tavricui::Drag::Drag);
        field = make_box(context, parent, event_bit(EventType::Text), 100, 100, 80, 20, "input");
    });
    // Runs a frame before any pointer input, so that the boxes have been laid out and the
    // coordinates in the steps hit them.
    frame({context});
    // Moving from the parent onto the child raises no "Hover false" on the parent, since the child
    // lies inside it. The parent loses its hover only in the last step, when the pointer goes to
    // 400, 400, outside its 300 x 300 box.
    const EventStep steps[] = {
        {"pointer onto the parent", [&] { move_mouse(200, 10); }, {"Hover true"}, {}, {}},
        {"pointer onto the child", [&] { move_mouse(30, 30); }, {}, {"Hover true"}, {}},
        {"click on the child",
         [&] { click_at(30, 30); },
         {"MouseButton 30 30 0 true", "MouseButton 30 30 0 false", "Click 30 30"},
         {"Focus true"},
         {}},
        {"right button",
         [&] {
             // Direct calls into the markup context are made under the UI mutex; the helpers such
             // as click_at and press_key are called without it.
             std::lock_guard ui(tavricui::ui_mutex());
             markup_context->process_mouse_button_down(1, 0);
             markup_context->process_mouse_button_up(1, 0);
         },
         {"MouseButton 30 30 1 true", "MouseButton 30 30 1 false"},
         {},
         {}},
        {"fourth button",
         [&] {
             std::lock_guard ui(tavricui::ui_mutex());
             // Button indices count from zero, so 3 is the fourth button. It produces no event on
             // any of the three elements, while index 1 above is passed on as the third number of
             // the MouseButton record.
             markup_context->process_mouse_button_down(3, 0);
             markup_context->process_mouse_button_up(3, 0);
         },
         {},
         {},
         {}},
        {"Return", [&] { press_key(markup::KI_RETURN); }, {"Click 45 45"}, {"MenuAction 1"}, {}},
        {"F", [&] { press_key(markup::KI_A + 5); }, {}, {"MenuAction 2"}, {}},
        {"F15", [&] { press_key(markup::KI_F15); }, {}, {"MenuAction 3"}, {}},
        {"Escape", [&] { press_key(markup::KI_ESCAPE); }, {}, {"MenuAction 4"}, {}},
        {"F16", [&] { press_key(markup::KI_F16); }, {}, {"MenuAction 5"}, {}},
        {"F17", [&] { press_key(markup::KI_F17); }, {}, {"MenuAction 6"}, {}},
        {"G", [&] { press_key(markup::KI_A + 6); }, {}, {}, {}},
        {"down arrow", [&] { press_key(markup::KI_DOWN); }, {}, {"Navigate 2"}, {}},
        {"left arrow", [&] { press_key(markup::KI_LEFT); }, {}, {"Navigate 3"}, {}},
        {"drag the child",
         [&] {
             // The pointer already rests at 30, 30, so the first move adds no record. The move
             // while the button is held becomes the Drag, and the release at 40, 30 is followed by
             // no Click, unlike a press and release on one spot.
             std::lock_guard ui(tavricui::ui_mutex());
             markup_context->process_mouse_move(30, 30, 0);
             markup_context->process_mouse_button_down(0, 0);
             markup_context->process_mouse_move(40, 30, 0);
             markup_context->process_mouse_button_up(0, 0);
         },
         {"MouseButton 30 30 0 true", "Drag 40 30 2", "MouseButton 40 30 0 false"},
         {},
         {}},
        {"edit the field",
         [&] {
             // The field spans 100 to 180 by 100 to 120, so 110, 110 is inside it and outside the
             // child. The click takes both hover and focus from the child, and the text typed next
             // goes to the field.
             click_at(110, 110);
             std::lock_guard ui(tavricui::ui_mutex());
             markup_context->process_text_input("x");
         },
         {"MouseButton 110 110 0 true", "MouseButton 110 110 0 false", "Click 110 110"},
         {"Hover false", "Focus false"},
         {"Text x"}},
        {"pointer off the parent", [&] { move_mouse(400, 400); }, {"Hover false"}, {}, {}},
    };
    for (const EventStep& step : steps) {
        // Cleared before the action, so that each comparison covers this step's events only.
        parent->seen.clear();
        child->seen.clear();
        field->seen.clear();
        step.action();
        EXPECT_EQ(parent->seen, step.parent) << step.name;
        EXPECT_EQ(child->seen, step.child) << step.name;
        EXPECT_EQ(field->seen, step.field) << step.name;
    }
}

// An element is effectively enabled only if it and its ancestors are. The tree is top with
// children a and b, and c under b; an Enable event is due only where that effective state changes.
TEST_F(ElementTest, DisablingRaisesEnableOncePerChangedDescendant) {
    ContextId context = make_shown_context();
    const uint32_t mask = event_bit(EventType::Enable);
    in_context(context, [&] {
        Probe* top = context.create_element<Probe>(context.get_root_element(), mask, "div", false);
        Probe* a = context.create_element<Probe>(top, mask, "div", false);
        Probe* b = context.create_element<Probe>(top, mask, "div", false);
        Probe* c = context.create_element<Probe>(b, mask, "div", false);
        // Disabling b before top gives b a disabled flag of its own. c changes with it, though
        // nobody called set_enabled on c.
        b->set_enabled(false);
        EXPECT_EQ(b->seen, std::vector<std::string>{"Enable false"});
        EXPECT_EQ(c->seen, std::vector<std::string>{"Enable false"});
        EXPECT_TRUE(c->markup()->has_attribute("disabled"));

        struct Step {
            const char* name;
            bool enable;
            std::vector<std::string> top, a, b, c;
        };
        // With b and c already disabled, switching top off and on changes only top and a, so the
        // lists of b and c stay empty throughout. Repeating the same value raises nothing at all.
        const Step steps[] = {
            {"disable", false, {"Enable false"}, {"Enable false"}, {}, {}},
            {"disable again", false, {}, {}, {}, {}},
            {"enable", true, {"Enable true"}, {"Enable true"}, {}, {}},
        };
        for (const Step& s : steps) {
            for (Probe* p : {top, a, b, c}) {
                // The first pass needs this as well: b and c still hold the "Enable false" from
                // disabling b above.
                p->seen.clear();
            }
            top->set_enabled(s.enable);
            EXPECT_EQ(top->seen, s.top) << s.name;
            EXPECT_EQ(a->seen, s.a) << s.name;
            EXPECT_EQ(b->seen, s.b) << s.name;
            EXPECT_EQ(c->seen, s.c) << s.name;
        }
        top->set_enabled(false);
        EXPECT_FALSE(top->is_enabled());
        EXPECT_FALSE(a->is_enabled());
        EXPECT_TRUE(top->markup()->has_attribute("disabled"));
        EXPECT_TRUE(a->markup()->has_attribute("disabled"));
        // Enabling top frees a, but b keeps its own disabled flag, and c stays disabled through b.
        top->set_enabled(true);
        EXPECT_FALSE(a->markup()->has_attribute("disabled"));
        EXPECT_TRUE(b->markup()->has_attribute("disabled"));
        EXPECT_TRUE(c->markup()->has_attribute("disabled")) << "still disabled by its own parent";
        EXPECT_FALSE(c->is_enabled());
    });
}

TEST_F(ElementTest, StateStylesApplyWhileAllTheirStatesAreEnabled) {
    ContextId context = make_shown_context();
    in_context(context, [&] {
        Probe* e = context.create_element<Probe>(context.get_root_element(), 0u, "div", false);
        tavricui::Style* hover = context.create_style();
        hover->set_opacity(0.5f);
        tavricui::Style* both = context.create_style();
        both->set_background_color(tavricui::Color{1, 2, 3, 4});
        // Focus is on before the styles are added, so switching hover on later completes the state
        // sets of both styles in a single call.
        e->set_style_enabled("focus", true);
        e->add_style(hover, {"hover"});
        e->add_style(both, {"hover", "focus"});
        const auto local = [&](markup::PropertyId id) { return e->markup()->get_local_property(id); };
        EXPECT_EQ(local(markup::PropertyId::Opacity), nullptr) << "adding applies nothing";

        e->set_style_enabled("hover", true);
        ASSERT_NE(local(markup::PropertyId::Opacity), nullptr);
        ASSERT_NE(local(markup::PropertyId::BackgroundColor), nullptr);
        EXPECT_EQ(local(markup::PropertyId::BackgroundColor)->colour, (markup::Colour{1, 2, 3, 4}));

        // Takes the property away behind the element's back. If the next call reapplied the
        // styles, the opacity would return, so its absence shows that setting a state to the value
        // it already has does no work.
        e->markup()->remove_property(markup::PropertyId::Opacity);
        e->set_style_enabled("hover", true);
        EXPECT_EQ(local(markup::PropertyId::Opacity), nullptr) << "an unchanged state applies nothing";

        // Switching a state off leaves what its style wrote: the background colour stays although
        // its style no longer matches. The opacity is missing only because it was removed by hand
        // above.
        e->set_style_enabled("hover", false);
        EXPECT_NE(local(markup::PropertyId::BackgroundColor), nullptr) << "applying never removes";
        EXPECT_EQ(local(markup::PropertyId::Opacity), nullptr);
        // With focus off, only the hover style matches. The opacity is the telling check here, as
        // the background colour was never cleared.
        e->set_style_enabled("focus", false);
        e->set_style_enabled("hover", true);
        EXPECT_NE(local(markup::PropertyId::Opacity), nullptr);
        EXPECT_TRUE(e->is_style_enabled("hover"));
        EXPECT_FALSE(e->is_style_enabled("focus"));
        // The element's own properties win back on the next application.
        e->set_opacity(0.75f);
        e->markup()->set_property(markup::PropertyId::Opacity, markup::Property::make_number(0.5f));
        e->apply_styles();
        EXPECT_EQ(local(markup::PropertyId::Opacity)->number, 0.5f) << "the hover style applies after the own map";
    });
}

TEST_F(ElementTest, TextIsEscapedAndSetOnlyOnElementsThatTakeIt) {
    ContextId context = make_shown_context();
    Probe* label = nullptr;
    Probe* box = nullptr;
    in_context(context, [&] {
        // The last argument decides whether an element takes text: the label does, the box does
        // not, so set_text on the box leaves it without children.
        label = context.create_element<Probe>(context.get_root_element(), 0u, "p", true);
        box = context.create_element<Probe>(context.get_root_element(), 0u, "div", false);
        label->set_text("a<b\nc & \"d\" >");
        box->set_text("ignored");
    });
    frame({context});
    // The markup tree is read outside in_context here, so the UI mutex is held for the rest of the
    // test.
    std::lock_guard ui(tavricui::ui_mutex());
    EXPECT_EQ(label->markup()->get_inner_text(), "a<b\nc & \"d\" >");
    std::vector<markup::Element*> breaks;
    // The newline becomes a single br element, which get_inner_text turns back into a newline;
    // that is why the text above reads back unchanged.
    label->markup()->find_by_tag("br", breaks);
    EXPECT_EQ(breaks.size(), 1u);
    EXPECT_EQ(box->markup()->child_count(), 0u);
    EXPECT_EQ(tavricui::escape_text("<a href=\"x\">&</a>\n"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;<br/>");
}

TEST_F(ElementTest, InputValuesConvertAsDocumented) {
    ContextId context = tavricui::create_context();
    in_context(context, [&] {
        Probe* e = context.create_element<Probe>(nullptr, 0u, "div", false);
        struct Case {
            tavricui::InputValue value;
            uint32_t as_u32;
            float as_float;
        };
        // The unsigned reading drops the fraction and wraps modulo 2^32: -1.5 becomes -1 and then
        // 4294967295, and -3e9 becomes 4294967296 - 3000000000 = 1294967296. 3e9 exceeds the
        // signed 32-bit range but still fits. An empty value reads as zero both ways.
        const Case cases[] = {
            {uint32_t{7}, 7u, 7.0f},      {-1.5f, 4294967295u, -1.5f}, {2.9f, 2u, 2.9f},
            {3e9, 3000000000u, 3e9f},     {-3e9, 1294967296u, -3e9f},  {0.5, 0u, 0.5f},
            {std::monostate{}, 0u, 0.0f},
        };
        for (const Case& c : cases) {
            e->value = c.value;
            // The number printed on failure is the variant's alternative, not the row in the
            // table, so several rows share it.
            EXPECT_EQ(e->get_input_value_u32(), c.as_u32) << c.value.index();
            EXPECT_EQ(e->get_input_value_float(), c.as_float) << c.value.index();
        }
        e->set_input_text("abc");
        EXPECT_EQ(e->get_input_text(), "abc");
        e->set_src("icons/a.svg");
        EXPECT_EQ(*e->markup()->get_attribute("src"), "icons/a.svg");
    });
}

TEST_F(ElementTest, TreeOperations) {
    ContextId context = make_shown_context();
    in_context(context, [&] {
        Element* root = context.get_root_element();
        Probe* a = context.create_element<Probe>(root, 0u, "div", false);
        Probe* b = context.create_element<Probe>(root, 0u, "div", false);
        Probe* c = context.create_element<Probe>(a, 0u, "div", false);
        // Created without a parent, so it belongs to neither the element tree nor the markup tree.
        Probe* loose = context.create_element<Probe>(nullptr, 0u, "div", false);

        // A move has to update two trees, the framework's and the markup's, so both are checked,
        // along with the old parent's child list.
        c->reparent(b);
        EXPECT_EQ(c->parent_element(), b);
        EXPECT_EQ(c->markup()->parent(), b->markup());
        EXPECT_TRUE(a->child_elements().empty());
        EXPECT_EQ(b->child_elements(), std::vector<Element*>{c});
        // Reparenting an element that has no parent does nothing: it stays loose in both trees.
        loose->reparent(a);
        EXPECT_EQ(loose->parent_element(), nullptr);
        EXPECT_EQ(loose->markup()->parent(), nullptr);

        // Only a direct child can be removed. c now sits under b, so a refuses and c stays where
        // it is.
        EXPECT_FALSE(a->remove_child(c->resource_id(), true));
        // Kept before the removal, after which c must not be touched.
        const tavricui::ResourceId c_id = c->resource_id();
        EXPECT_TRUE(b->remove_child(c_id, true));
        EXPECT_EQ(b->markup()->child_count(), 0u);
        // b is empty by now, so this covers clearing an element without children. Clearing the
        // root then takes a and b out, and the document ends with none.
        b->clear_children();
        root->clear_children();
        EXPECT_EQ(context.get_document()->child_count(), 0u);
    });
}

TEST_F(ElementTest, WrapChildByTagFindsGeneratedParts) {
    ContextId context = make_shown_context();
    in_context(context, [&] {
        Probe* select = context.create_element<Probe>(context.get_root_element(), 0u, "select", false);
        // The test never creates a selectbox: the markup engine generates it for the select tag.
        // The returned Element is a wrapper around that existing part, held by value.
        Element box = select->wrap_child_by_tag("selectbox");
        EXPECT_TRUE(box.is_wrapper());
        EXPECT_EQ(box.markup()->tag(), "selectbox");
        EXPECT_EQ(box.markup()->parent(), select->markup());
        try {
            // No option was added, so the lookup throws; the line after it runs only if it did
            // not.
            select->wrap_child_by_tag("option");
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Select element has no child with the specified tag name");
        }
    });
}

TEST_F(ElementTest, EachCallbackRecordQueuesEveryEvent) {
    ContextId context = make_shown_context();
    QueuedCallback drained;
    // The callback queue is not tied to this context, so anything left in it would upset the count
    // below.
    while (tavricui::try_take_queued_callback(drained)) {
    }
    Probe* e = nullptr;
    in_context(context, [&] {
        e = context.create_element<Probe>(context.get_root_element(), event_bit(EventType::Update), "div", false);
        e->register_callback(context, 0x80001000, 7);
        // The same record a second time, on purpose: registrations are not merged, so one Update
        // must be queued twice.
        e->register_callback(context, 0x80001000, 7);
    });
    frame({context});
    std::vector<QueuedCallback> queued;
    QueuedCallback q;
    while (tavricui::try_take_queued_callback(q)) {
        queued.push_back(q);
    }
    ASSERT_EQ(queued.size(), 2u);
    for (const QueuedCallback& c : queued) {
        EXPECT_EQ(c.resource, e->resource_id());
        EXPECT_EQ(c.event, tavricui::Event::update());
        EXPECT_EQ(c.callback, (tavricui::ModEventCallback{context, 0x80001000, 7}));
    }
    // The element itself saw a single Update, so the two queue entries come from the two records
    // and not from two events.
    EXPECT_EQ(e->seen, std::vector<std::string>{"Update"});
}

// A child made under an element that takes text is destroyed before a new text replaces its
// markup, so no wrapper outlives its markup element (run under AddressSanitizer too).
class ElementTextDeathTest : public ui_test::UiFixture {};

// The listeners on the child and grandchild matter: their markup goes away when the text is
// replaced. The suite's name ends in DeathTest, which makes GoogleTest run it ahead of ordinary
// suites.
TEST_F(ElementTextDeathTest, SettingTextDestroysChildrenMadeUnderTheText) {
    ContextId context = make_shown_context();
    Probe* label = nullptr;
    tavricui::ResourceId child_id;
    tavricui::ResourceId grandchild_id;
    in_context(context, [&] {
        label = context.create_element<Probe>(context.get_root_element(), event_bit(EventType::Hover), "p", true);
        Probe* child = context.create_element<Probe>(label, event_bit(EventType::Hover) | event_bit(EventType::Click),
                                                     "span", false);
        Probe* grandchild = context.create_element<Probe>(child, event_bit(EventType::Focus), "span", false);
        // Ids are kept instead of pointers, because set_text below destroys both elements and an
        // id can still be looked up afterwards.
        child_id = child->resource_id();
        grandchild_id = grandchild->resource_id();
        EXPECT_TRUE(label->child_elements().empty()) << "children under the text stay out of navigation";
        label->set_text("replaced");
    });
    frame({context});
    {
        std::lock_guard ui(tavricui::ui_mutex());
        EXPECT_EQ(label->markup()->get_inner_text(), "replaced");
        // The one remaining child is the new text; the old span is gone from the markup.
        EXPECT_EQ(label->markup()->child_count(), 1u);
    }
    // Looking up a destroyed element ends the process with code 1 and "context_error" on stderr.
    // EXPECT_EXIT runs the block in a child process, so the context opened there is not left open
    // in this one.
    for (tavricui::ResourceId id : {child_id, grandchild_id}) {
        EXPECT_EXIT(
            {
                context.open();
                id.get();
            },
            ::testing::ExitedWithCode(1), "context_error");
    }
    // Events on the label and teardown touch nothing that was destroyed.
    move_mouse(5, 5);
    frame({context});
}

// Children under a text element are missing from child_elements(), so destroying the label must
// find them some other way. Here the label goes through its parent's remove_child, without any
// set_text.
TEST_F(ElementTextDeathTest, DestroyingATextElementDestroysItsChildren) {
    ContextId context = make_shown_context();
    tavricui::ResourceId child_id;
    in_context(context, [&] {
        Probe* label = context.create_element<Probe>(context.get_root_element(), 0u, "p", true);
        // Only the id is taken, since the child is destroyed along with the label on the next
        // line.
        child_id = context.create_element<Probe>(label, event_bit(EventType::Click), "span", false)->resource_id();
        context.get_root_element()->remove_child(label->resource_id(), true);
    });
    EXPECT_EXIT(
        {
            context.open();
            child_id.get();
        },
        ::testing::ExitedWithCode(1), "context_error");
}

} // namespace
