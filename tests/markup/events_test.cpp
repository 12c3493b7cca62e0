// Scripted input against a small document, checked through an event log.
#include "markup_test_util.h"

namespace markup_test {
namespace {

// Writes one log line for each event it hears: type, target, "@", the element whose listener is
// running, and the phase, then the key or button when there is one. A click on #inner heard by the
// document reads "click inner@body bubble button=0", so one log shows both the order of events and
// the path each one took.
class Recorder final : public markup::EventListener {
public:
    void process_event(markup::Event& e) override {
        // Indexed by the numeric value of the phase. The empty fourth entry keeps "bubble" at
        // index 4, so the table has to change together with the enum's values.
        static const char* phases[] = {"none", "capture", "target", "", "bubble"};
        std::string entry = e.type() + " " + name(e.target()) + "@" + name(e.current_element()) + " " +
                            phases[static_cast<int>(e.phase())];
        // The suffixes appear only when the event carries the parameter, which is why focus and
        // hover entries end at the phase.
        if (e.has_parameter("key_identifier")) entry += " key=" + std::to_string(e.get_int("key_identifier", -1));
        if (e.has_parameter("button")) entry += " button=" + std::to_string(e.get_int("button", -1));
        log.push_back(entry);
        // Runs after the entry is stored, so the event that gets stopped is still in the log. The
        // match is on the current element, not the target: "click@outer" stops a click aimed at
        // #inner once it has bubbled to #outer. An empty stop_on never matches, because the
        // compared text contains at least the "@".
        if (stop_on == e.type() + "@" + name(e.current_element())) e.stop_propagation();
    }
    // The id comes first and the tag stands in for it, so the document, which has no id here, is
    // logged as "body".
    static std::string name(markup::Element* e) { return e ? (e->id().empty() ? e->tag() : e->id()) : "null"; }
    std::vector<std::string> log;
    std::string stop_on;
};

// The tests' coordinates come from these boxes. #outer covers 0..200 both ways and #inner, pushed
// in by its margin, 50..150. So (100, 100) is on #inner, (10, 10) on #outer alone, (350, 50) on
// #other and (310, 160) on #handle. #inner, #other and #deaf have a tab-index, but #deaf also has
// focus: none.
const char* const event_sheet =
    "div { display: block; } body { width: 100%; height: 100%; }"
    "#outer { position: absolute; left: 0; top: 0; width: 200px; height: 200px; }"
    "#inner { margin: 50px; width: 100px; height: 100px; tab-index: auto; }"
    "#other { position: absolute; left: 300px; top: 0; width: 100px; height: 100px; tab-index: auto; }"
    "#handle { position: absolute; left: 300px; top: 150px; width: 50px; height: 50px; drag: drag; }"
    "#deaf { position: absolute; left: 500px; top: 0; width: 50px; height: 50px; focus: none; tab-index: auto; }";

const char* const event_body =
    R"(<div id="outer"><div id="inner"></div></div><div id="other"></div><div id="handle"></div><div id="deaf"></div>)";

// Puts one recorder on four elements for eleven event types and on the document for clicks alone.
// A mousedown that bubbles past #outer therefore leaves no "@body" entry, while a click does.
// Expected logs have to be read with that in mind.
class EventFixture : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        load(event_sheet, event_body);
        for (const char* id : {"outer", "inner", "other", "handle"})
            for (const char* type : {"click", "mousedown", "mouseup", "mouseover", "mouseout", "focus", "blur",
                                     "keydown", "dragstart", "drag", "dragend"})
                by_id(id)->add_event_listener(type, &recorder);
        document->add_event_listener("click", &recorder);
    }
    // The elements hold a plain pointer to the recorder, a member of this class, and derived
    // members are destroyed before those of the base. Dropping the context here, while the
    // recorder still exists, keeps the elements from outliving their listener.
    void TearDown() override {
        context.reset();
        DocumentFixture::TearDown();
    }
    // Hands over what was heard since the last call and leaves the log empty. Tests also call it
    // without using the result, to drop the events of their setup steps. The clear is needed
    // because a moved-from vector has no guaranteed content.
    std::vector<std::string> take() {
        auto l = std::move(recorder.log);
        recorder.log.clear();
        return l;
    }
    Recorder recorder;
};

TEST_F(EventFixture, ClickBubblesAndHoverReachesEveryElementOfTheChain) {
    // Entering a chain sends each element a mouseover of its own in the target phase, outermost
    // first. None of them bubbles: #outer has no entry for the mouseover aimed at #inner.
    context->process_mouse_move(100, 100, 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"mouseover outer@outer target", "mouseover inner@inner target"}));
    EXPECT_TRUE(by_id("inner")->has_pseudo_class("hover"));
    EXPECT_TRUE(by_id("outer")->has_pseudo_class("hover"));

    context->process_mouse_button_down(0, 0);
    context->process_mouse_button_up(0, 0);
    // Focus moves on the press, so its event falls between mousedown and mouseup, and the click
    // comes after the mouseup.
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "mousedown inner@inner target button=0", "mousedown inner@outer bubble button=0",
                          "focus inner@inner target", "mouseup inner@inner target button=0",
                          "mouseup inner@outer bubble button=0", "click inner@inner target button=0",
                          "click inner@outer bubble button=0", "click inner@body bubble button=0"}));
    EXPECT_EQ(context->focus_element(), by_id("inner"));
    EXPECT_FALSE(by_id("inner")->has_pseudo_class("focus-visible")); // focused by the mouse

    // #outer stays in the chain, so it hears nothing and keeps its hover; only the element that
    // was left gets a mouseout.
    context->process_mouse_move(10, 10, 0); // onto the outer box only
    EXPECT_EQ(take(), (std::vector<std::string>{"mouseout inner@inner target"}));
    EXPECT_FALSE(by_id("inner")->has_pseudo_class("hover"));
    EXPECT_TRUE(by_id("outer")->has_pseudo_class("hover"));
}

// A pointer at rest over content that layout moves away hovers what lies under it after the
// next update; one that left the context hovers nothing.
TEST_F(EventFixture, LayoutMovingContentUnderARestingPointerMovesTheHover) {
    context->process_mouse_move(100, 100, 0);
    take();
    // The pointer stays at x = 100, inside 50..150 but outside 150..250. No mouse call follows, so
    // the hover can change only through update().
    by_id("inner")->set_property("margin-left", "150px"); // from 50..150 to 150..250 across
    context->update();
    EXPECT_EQ(take(), (std::vector<std::string>{"mouseout inner@inner target"}));
    EXPECT_FALSE(by_id("inner")->has_pseudo_class("hover"));
    EXPECT_EQ(context->hover_element(), by_id("outer"));
    by_id("inner")->set_property("margin-left", "50px");
    context->update();
    EXPECT_EQ(take(), (std::vector<std::string>{"mouseover inner@inner target"}));
    context->update(); // nothing moved: nothing heard
    EXPECT_TRUE(take().empty());

    context->process_mouse_leave();
    take();
    // This puts #inner at 60..160, again under the last known position of x = 100. The silence
    // after the update shows that a pointer that has left is no longer matched against the layout.
    by_id("inner")->set_property("margin-left", "60px");
    context->update();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(context->hover_element(), nullptr);
}

TEST_F(EventFixture, ActiveWhilePressedAndNoClickWhenReleasedElsewhere) {
    context->process_mouse_move(100, 100, 0);
    context->process_mouse_button_down(0, 0);
    EXPECT_TRUE(by_id("inner")->has_pseudo_class("active"));
    EXPECT_TRUE(by_id("outer")->has_pseudo_class("active"));
    // Moves onto #other with the button still down. The take() after it drops the hover events,
    // leaving only those of the release.
    context->process_mouse_move(350, 50, 0);
    take();
    context->process_mouse_button_up(0, 0);
    // The mouseup goes to the element under the pointer, not to the one that was pressed. Press
    // and release had different targets, so there is no click, but #inner still has to lose its
    // active state.
    EXPECT_EQ(take(), (std::vector<std::string>{"mouseup other@other target button=0"}));
    EXPECT_FALSE(by_id("inner")->has_pseudo_class("active"));
}

TEST_F(EventFixture, StopPropagationEndsTheBubble) {
    recorder.stop_on = "click@outer";
    context->process_mouse_move(100, 100, 0);
    context->process_mouse_button_down(0, 0);
    // Drops the hover, mousedown and focus entries; what follows is the mouseup and the click.
    take();
    context->process_mouse_button_up(0, 0);
    const auto heard = take();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), "click inner@outer bubble button=0"); // body never hears it
}

TEST_F(EventFixture, OtherButtonsDoNotClickButReachTheTarget) {
    context->process_mouse_move(100, 100, 0);
    take();
    context->process_mouse_button_down(1, 0);
    context->process_mouse_button_up(1, 0);
    // Besides the missing click there is no focus entry either: a press of button 1 leaves the
    // focus alone.
    EXPECT_EQ(take(), (std::vector<std::string>{
                          "mousedown inner@inner target button=1", "mousedown inner@outer bubble button=1",
                          "mouseup inner@inner target button=1", "mouseup inner@outer bubble button=1"}));
}

TEST_F(EventFixture, DragCapturesTheMouseUntilItEnds) {
    // #handle covers 300..350 across and 150..200 down, so the press lands on it.
    context->process_mouse_move(310, 160, 0);
    context->process_mouse_button_down(0, 0);
    take();
    context->process_mouse_move(311, 160, 0); // inside the threshold: nothing yet
    EXPECT_TRUE(take().empty());
    // The first move past the threshold sends dragstart and a drag together, and the second move
    // one more drag, which makes three entries for two moves. #handle gets no mouseout although
    // the pointer is far outside it.
    context->process_mouse_move(100, 100, 0); // far away, over #inner: still the handle's
    context->process_mouse_move(120, 100, 0);
    EXPECT_EQ(take(), (std::vector<std::string>{"dragstart handle@handle target", "drag handle@handle target",
                                                "drag handle@handle target"}));
    EXPECT_FALSE(by_id("inner")->has_pseudo_class("hover"));
    context->process_mouse_button_up(0, 0);
    // The release still belongs to #handle, and it ends the drag without a click. Only after
    // dragend does the hover catch up with the pointer at (120, 100): out of #handle, then into
    // #outer and #inner.
    EXPECT_EQ(take(),
              (std::vector<std::string>{"mouseup handle@handle target button=0",
                                        "dragend handle@handle target button=0", "mouseout handle@handle target",
                                        "mouseover outer@outer target", "mouseover inner@inner target"}));
    context->process_mouse_move(130, 100, 0);
    EXPECT_TRUE(take().empty()); // hover already on #inner; no drag events any more
}

TEST_F(EventFixture, KeysGoToTheFocusAndTabWalksTheTabStops) {
    ASSERT_TRUE(context->focus(by_id("inner")));
    take();
    // The return value is true when nobody used the key. The recorder only listens, so the key
    // counts as unused even though two elements heard it.
    EXPECT_TRUE(context->process_key_down(markup::KI_A, 0));
    EXPECT_EQ(take(),
              (std::vector<std::string>{"keydown inner@inner target key=12", "keydown inner@outer bubble key=12"}));
    // The walk has two stops, #inner and #other, since #handle has no tab-index and #deaf refuses.
    // It wraps at both ends: Tab from #other returns to #inner, and Shift+Tab from #inner goes to
    // #other. Focus gained this way shows as focus-visible, unlike focus from a mouse press.
    context->process_key_down(markup::KI_TAB, 0);
    EXPECT_EQ(context->focus_element(), by_id("other"));
    EXPECT_TRUE(by_id("other")->has_pseudo_class("focus-visible"));
    context->process_key_down(markup::KI_TAB, 0); // #deaf refuses focus: back to the first
    EXPECT_EQ(context->focus_element(), by_id("inner"));
    context->process_key_down(markup::KI_TAB, markup::KM_SHIFT);
    EXPECT_EQ(context->focus_element(), by_id("other"));
}

TEST_F(EventFixture, FocusRefusedWhereFocusIsNone) {
    EXPECT_FALSE(context->focus(by_id("deaf")));
    EXPECT_EQ(context->focus_element(), nullptr);
    // #inner could take the focus until now, so the refusal below comes from display: none alone.
    // The update applies the new style before focus is asked for.
    by_id("inner")->set_property("display", "none");
    context->update();
    EXPECT_FALSE(context->focus(by_id("inner")));
}

TEST_F(EventFixture, ShowFocusesTheAutofocusElement) {
    auto* second = context->create_document();
    // Shares the first document's rules, so that the divs here are blocks as well.
    second->set_style_sheet_container(document->style_sheet_container());
    second->set_inner_markup(R"(<div id="p"></div><div id="a" autofocus></div>)");
    // #p gets a tab-index too and comes first, so it would do as a first tab stop. That #a is
    // chosen shows that the autofocus attribute decides.
    second->find_by_id("p")->set_property("tab-index", "auto");
    second->find_by_id("a")->set_property("tab-index", "auto");
    second->show(markup::FocusFlag::Auto);
    EXPECT_EQ(context->focus_element(), second->find_by_id("a"));
    EXPECT_FALSE(second->find_by_id("a")->has_pseudo_class("focus-visible"));
    // The last index is the front of the stack.
    EXPECT_EQ(context->document(context->document_count() - 1), second); // pulled to the front
    second->hide();
    EXPECT_EQ(context->focus_element(), nullptr);
}

TEST_F(EventFixture, RemovedElementsLeaveNoDanglingState) {
    context->process_mouse_move(100, 100, 0);
    context->process_mouse_button_down(0, 0);
    // The press has put hover, focus and active state on #inner, and all of it has to be gone as
    // soon as the element leaves the tree, including the active state of its parent. The returned
    // pointer owns the element and keeps it alive to the end of the test, so the calls below run
    // while it exists outside the tree.
    auto removed = by_id("outer")->remove_child(by_id("inner"));
    EXPECT_EQ(context->hover_element(), nullptr);
    EXPECT_EQ(context->focus_element(), nullptr);
    EXPECT_FALSE(by_id("outer")->has_pseudo_class("active"));
    context->process_mouse_button_up(0, 0); // must not touch the removed element
    context->update();
    // The next move finds the hover anew from the tree that is left.
    context->process_mouse_move(10, 10, 0);
    EXPECT_EQ(context->hover_element(), by_id("outer"));
}

TEST_F(EventFixture, TextInputAndKeyUpReachTheFocus) {
    class Text final : public markup::EventListener {
    public:
        // Reads the text of whatever event arrives. A keyup has none, so it adds "keyup:;" with
        // nothing after the colon.
        void process_event(markup::Event& e) override { got += e.type() + ":" + e.get_string("text") + ";"; }
        std::string got;
    } text;
    by_id("inner")->add_event_listener("textinput", &text);
    by_id("inner")->add_event_listener("keyup", &text);
    context->focus(by_id("inner"));
    // The string arrives whole in one textinput event, not split into one event per character or
    // byte.
    context->process_text_input("hé");
    context->process_key_up(markup::KI_A, 0);
    EXPECT_EQ(text.got, "textinput:hé;keyup:;");
    // Listeners must outlive their registration.
    by_id("inner")->remove_event_listener("textinput", &text);
    by_id("inner")->remove_event_listener("keyup", &text);
}

// Activation keys and the hover chain on a button with a label inside it.
const char* const button_sheet =
    "div, button, label { display: block; } body { width: 100%; height: 100%; }"
    "#b { position: absolute; left: 100px; top: 100px; width: 200px; height: 80px; tab-index: auto; }"
    "#l { margin: 20px; height: 40px; }";

// The button covers 100..300 across and 100..180 down. The label's margin of 20 puts it at
// 120..280 and 120..160, so the button has a rim where the pointer is over it but not over the
// label. The recorder listens on both, but not for focus or mouse button events.
class ButtonFixture : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        load(button_sheet, R"(<button id="b"><label id="l">Go</label></button>)");
        for (const char* id : {"b", "l"})
            for (const char* type : {"click", "keydown", "mouseover", "mouseout", "textinput"})
                by_id(id)->add_event_listener(type, &recorder);
    }
    void TearDown() override {
        context.reset();
        DocumentFixture::TearDown();
    }
    std::vector<std::string> take() {
        auto l = std::move(recorder.log);
        recorder.log.clear();
        return l;
    }
    Recorder recorder;
};

TEST_F(ButtonFixture, ActivationKeysClickTheFocusedElement) {
    struct Case {
        const char* what;
        markup::KeyIdentifier key;
        const char* stop_on;
        bool focused;
        std::vector<std::string> log;
        bool unused; // what process_key_down answers
    };
    // Both Enter keys send the keydown first and then a click with button 0, and the key counts as
    // used. A listener that stops the keydown prevents the click, and the key still counts as
    // used. Space is heard but left unused, and without a focused element nobody hears the key at
    // all.
    const Case cases[] = {
        {"Return", markup::KI_RETURN, "", true, {"keydown b@b target key=72", "click b@b target button=0"}, false},
        {"keypad Enter",
         markup::KI_NUMPADENTER,
         "",
         true,
         {"keydown b@b target key=61", "click b@b target button=0"},
         false},
        {"a listener stops the key", markup::KI_RETURN, "keydown@b", true, {"keydown b@b target key=72"}, false},
        {"other keys do not activate", markup::KI_SPACE, "", true, {"keydown b@b target key=1"}, true},
        {"nothing focused", markup::KI_RETURN, "", false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for every case, so that a stop from one row does not carry over to the next.
        recorder.stop_on = c.stop_on;
        if (c.focused)
            ASSERT_TRUE(by_id("b")->focus());
        else
            context->blur();
        take();
        EXPECT_EQ(context->process_key_down(c.key, 0), c.unused);
        EXPECT_EQ(take(), c.log);
    }
}

TEST_F(ButtonFixture, ActivationClicksAtTheCentreOfTheBox) {
    class Where final : public markup::EventListener {
    public:
        // The fallback of -1 would show up in the checks if the click came without a position.
        void process_event(markup::Event& e) override { at = {e.get_float("mouse_x", -1), e.get_float("mouse_y", -1)}; }
        markup::Vector2f at{-1, -1};
    } where;
    by_id("b")->add_event_listener("click", &where);
    ASSERT_TRUE(by_id("b")->focus());
    context->process_key_down(markup::KI_RETURN, 0);
    // A click made by a key has no pointer position, so it takes the middle of the box: 100 + 200
    // / 2 = 200 across and 100 + 80 / 2 = 140 down.
    EXPECT_FLOAT_EQ(where.at.x, 200.0f);
    EXPECT_FLOAT_EQ(where.at.y, 140.0f);
    // The listener is local to this test and the button lives until TearDown, so it has to be
    // taken off first.
    by_id("b")->remove_event_listener("click", &where);
}

TEST_F(ButtonFixture, LineFeedReachesOnlyTextFields) {
    ASSERT_TRUE(by_id("b")->focus());
    take();
    // With a button focused, a lone line feed is dropped before any textinput event is sent and
    // reported as unused. The "x" below shows that other text does reach the same element.
    EXPECT_TRUE(context->process_text_input("\n"));
    EXPECT_TRUE(take().empty());
    context->process_text_input("x");
    EXPECT_EQ(take(), (std::vector<std::string>{"textinput b@b target"}));
}

TEST_F(ButtonFixture, HoverChainEntersOutermostFirstAndLeavesInnermostFirst) {
    struct Step {
        int x, y;
        std::vector<std::string> log;
    };
    // The steps build on each other: each log holds only the difference from the previous
    // position. Going from the label to the rim at (105, 105) leaves the label alone, and
    // returning enters the label alone, because the button stays hovered throughout.
    const Step steps[] = {
        {150, 130, {"mouseover b@b target", "mouseover l@l target"}}, // onto the label inside the button
        {105, 105, {"mouseout l@l target"}},                          // onto the button's own padding
        {150, 130, {"mouseover l@l target"}},
        {10, 10, {"mouseout l@l target", "mouseout b@b target"}}, // off both
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
        context->process_mouse_move(s.x, s.y, 0);
        EXPECT_EQ(take(), s.log);
    }
    EXPECT_FALSE(by_id("b")->has_pseudo_class("hover"));
    // The body fills the context, so the document is still hovered at (10, 10) after both inner
    // elements have been left.
    EXPECT_TRUE(document->has_pseudo_class("hover"));
}

} // namespace
} // namespace markup_test
