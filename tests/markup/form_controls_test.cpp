// Text fields and select boxes driven through the context's input calls.
#include <functional>

#include "markup/form_controls.h"
#include "markup/system_interface.h"
#include "markup_test_util.h"

namespace markup_test {
namespace {

using markup::KI_A;

// Keeps the clipboard in a plain string that tests can fill and read. Time stands still at 0, so
// nothing here can depend on a clock such as a blinking caret's.
class FakeSystem final : public markup::SystemInterface {
public:
    double elapsed_time() override { return 0.0; }
    void set_clipboard_text(const std::string& text) override { clipboard = text; }
    void get_clipboard_text(std::string& text) override { text = clipboard; }
    std::string clipboard;
};

// Sorts what it hears into two lists: the value of each change event, and the key of any other
// event. The same class can thus serve as a change listener on a control and as a keydown listener
// on the document.
class Changes final : public markup::EventListener {
public:
    void process_event(markup::Event& e) override {
        if (e.type() == "change")
            values.push_back(e.get_string("value"));
        else
            keys.push_back(e.get_int("key_identifier", -1));
    }
    std::vector<std::string> values;
    std::vector<int> keys;
};

// 5 px per character at 10 px; the field's content box starts 4 px in (border 1, padding 3).
const char* const field_sheet =
    "div, input { display: block; } body { width: 100%; height: 100%; font-size: 10px; line-height: 12px; }"
    "input { width: 50px; padding: 3px; border-width: 1px; tab-index: auto; }";

// Offers a text field "t" and a password field "p". The changes listener sits on the fields;
// bubbled sits on the document and hears only the keydowns that a field lets through, which is how
// tests tell used keys from unused ones.
class FieldFixture : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        load(field_sheet, R"(<input id="t" type="text"/><input id="p" type="password"/>)");
        context->set_system_interface(&system);
        for (const char* id : {"t", "p"}) by_id(id)->add_event_listener("change", &changes);
        document->add_event_listener("keydown", &bubbled);
    }
    // The context has been given pointers to the system interface and the listeners, which are
    // members of this class. It has to go first, before they are destroyed.
    void TearDown() override {
        context.reset();
        DocumentFixture::TearDown();
    }
    // The id has to name an input element in the current page. The cast is not checked, and the
    // reference is good only until the page is loaded again.
    markup::InputElement& field(const char* id) { return *dynamic_cast<markup::InputElement*>(by_id(id)); }

    // One step of a script: a key with its modifiers, or typed text.
    struct Input {
        int key = 0;
        int modifiers = 0;
        // Decides the kind of step: when it is set, the step is typed text and the key and
        // modifiers are ignored.
        const char* text = nullptr;
    };
    static Input type(const char* text) { return {0, 0, text}; }
    static Input key(int k, int modifiers = 0) { return {k, modifiers, nullptr}; }
    // Typed text is sent without a keydown, and keys without a keyup or text of their own. There
    // is no update between the steps, so the checks after a script see the state that the input
    // calls left behind.
    void run(const std::vector<Input>& script) {
        for (const Input& in : script) {
            if (in.text)
                context->process_text_input(in.text);
            else
                context->process_key_down(static_cast<markup::KeyIdentifier>(in.key), in.modifiers);
        }
    }

    FakeSystem system;
    Changes changes;
    Changes bubbled;
};

TEST_F(FieldFixture, EditingScripts) {
    struct Case {
        const char* what;
        const char* id;
        const char* clipboard_before;
        std::vector<Input> script;
        const char* value;
        // Positions between characters, counted from 0. Without a selection all three are equal.
        // With one, the caret sits at the end that moved last: after Shift+Home it is 0 with the
        // selection at 0..4, after Ctrl+A it is 6 with 0..6.
        size_t caret, selection_begin, selection_end;
        // Counts edits, not steps: moving, selecting and copying send nothing. Typing a, b and c
        // in three steps and then pressing Backspace makes 4, while "hello" typed in one step
        // makes 1.
        size_t change_count;
        const char* clipboard_after;
    };
    using markup::KM_CTRL;
    using markup::KM_SHIFT;
    // Letters are written as an offset from KI_A, which needs the letter keys to be consecutive:
    // +2 is C, +21 is V, +23 is X. In the paste case the caret stands at 1 in "ab"; "p\nq" loses
    // its line feed and goes in as "pq", which gives "apqb" with the caret at 1 + 2 = 3. On the
    // password, copy and cut do nothing, so the value, the selection and the empty clipboard all
    // stay.
    const Case cases[] = {
        {"type, Left, Backspace",
         "t",
         "",
         {type("a"), type("b"), type("c"), key(markup::KI_LEFT), key(markup::KI_BACK)},
         "ac",
         1,
         1,
         1,
         4,
         ""},
        {"Shift+Home selects and Ctrl+X cuts",
         "t",
         "",
         {type("hello"), key(markup::KI_LEFT), key(markup::KI_HOME, KM_SHIFT), key(KI_A + 23, KM_CTRL)},
         "o",
         0,
         0,
         0,
         2,
         "hell"},
        {"Shift+Home leaves a selection",
         "t",
         "",
         {type("hello"), key(markup::KI_LEFT), key(markup::KI_HOME, KM_SHIFT)},
         "hello",
         0,
         0,
         4,
         1,
         ""},
        {"Ctrl+C copies the selection",
         "t",
         "",
         {type("abc"), key(markup::KI_LEFT, KM_SHIFT), key(KI_A + 2, KM_CTRL)},
         "abc",
         2,
         2,
         3,
         1,
         "c"},
        {"Ctrl+A then typing replaces everything",
         "t",
         "",
         {type("abc"), key(KI_A, KM_CTRL), type("x")},
         "x",
         1,
         1,
         1,
         2,
         ""},
        {"Ctrl+V pastes one line at the caret",
         "t",
         "p\nq",
         {type("ab"), key(markup::KI_LEFT), key(KI_A + 21, KM_CTRL)},
         "apqb",
         3,
         3,
         3,
         2,
         "p\nq"},
        {"Home, Delete, End, Backspace",
         "t",
         "",
         {type("abc"), key(markup::KI_HOME), key(markup::KI_DELETE), key(markup::KI_END), key(markup::KI_BACK)},
         "b",
         1,
         1,
         1,
         3,
         ""},
        {"Right collapses a selection to its end",
         "t",
         "",
         {type("abcd"), key(markup::KI_HOME), key(markup::KI_RIGHT, KM_SHIFT), key(markup::KI_RIGHT, KM_SHIFT),
          key(markup::KI_RIGHT)},
         "abcd",
         2,
         2,
         2,
         1,
         ""},
        {"nothing to delete sends no change",
         "t",
         "",
         {key(markup::KI_BACK), key(markup::KI_DELETE), type("\n")},
         "",
         0,
         0,
         0,
         0,
         ""},
        {"a password keeps its text from the clipboard",
         "p",
         "",
         {type("secret"), key(KI_A, KM_CTRL), key(KI_A + 2, KM_CTRL), key(KI_A + 23, KM_CTRL)},
         "secret",
         6,
         0,
         6,
         1,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a newly loaded page, so that no text, caret or selection is left
        // from the previous one. The new fields need the change listener again, which is why it is
        // added below and not taken from SetUp.
        load(field_sheet, R"(<input id="t" type="text"/><input id="p" type="password"/>)");
        context->set_system_interface(&system);
        system.clipboard = c.clipboard_before;
        changes.values.clear();
        by_id(c.id)->add_event_listener("change", &changes);
        ASSERT_TRUE(by_id(c.id)->focus());
        run(c.script);
        markup::InputElement& f = field(c.id);
        EXPECT_EQ(f.value(), c.value);
        EXPECT_EQ(f.caret(), c.caret);
        EXPECT_EQ(f.selection_begin(), c.selection_begin);
        EXPECT_EQ(f.selection_end(), c.selection_end);
        EXPECT_EQ(changes.values.size(), c.change_count);
        // The last event has to carry the final value. The check is skipped for the script that
        // edits nothing and so has no event to look at.
        if (!changes.values.empty()) {
            EXPECT_EQ(changes.values.back(), c.value);
        }
        // The attribute has to follow the typed text. It may be absent in a field that was never
        // edited, which counts as an empty value here.
        const std::string* attribute = f.get_attribute("value");
        EXPECT_EQ(attribute ? *attribute : std::string(), c.value);
        EXPECT_EQ(system.clipboard, c.clipboard_after);
        by_id(c.id)->remove_event_listener("change", &changes);
    }
}

TEST_F(FieldFixture, PasswordShowsMasksWhileTheValueHoldsTheText) {
    ASSERT_TRUE(by_id("p")->focus());
    run({type("pa"), type("ss")});
    EXPECT_EQ(field("p").value(), "pass");
    EXPECT_EQ(*field("p").get_attribute("value"), "pass");
    // One mask character for each character of the value; only what is shown differs, not the
    // value or the attribute.
    EXPECT_EQ(field("p").shown_text(), "****");
    EXPECT_EQ(changes.values, (std::vector<std::string>{"pa", "pass"})); // one change per edit
}

TEST_F(FieldFixture, KeysTheFieldUsesDoNotReachTheDocument) {
    ASSERT_TRUE(by_id("t")->focus());
    run({type("abc")});
    struct Case {
        int key;
        int modifiers;
        bool reaches_document;
    };
    // The cases run on one field in sequence, so the text changes on the way. Backspace leaves
    // "ab" with the caret at its end, and Delete then has nothing to remove but is still kept by
    // the field. A plain letter is kept too, since it will arrive as text, whereas the same letter
    // with Ctrl goes through unless the field has a use for it.
    const Case cases[] = {
        {markup::KI_LEFT, 0, false}, {markup::KI_RIGHT, 0, false},      {markup::KI_HOME, 0, false},
        {markup::KI_END, 0, false},  {markup::KI_BACK, 0, false},       {markup::KI_DELETE, 0, false},
        {KI_A + 5, 0, false},        {KI_A, markup::KM_CTRL, false},    {markup::KI_SPACE, 0, false},
        {markup::KI_UP, 0, true},    {markup::KI_DOWN, 0, true},        {markup::KI_ESCAPE, 0, true},
        {markup::KI_F1, 0, true},    {KI_A + 5, markup::KM_CTRL, true},
    };
    for (const Case& c : cases) {
        bubbled.keys.clear();
        context->process_key_down(static_cast<markup::KeyIdentifier>(c.key), c.modifiers);
        EXPECT_EQ(!bubbled.keys.empty(), c.reaches_document) << "key " << c.key << " modifiers " << c.modifiers;
    }
}

TEST_F(FieldFixture, HeightComesFromTheFont) {
    // The sheet gives no height, so it is one line of 12 plus the padding of 3 and the border of 1
    // on both sides: 20. Only the line part changes below, which gives 38.
    EXPECT_FLOAT_EQ(box("t").height, 12.0f + 6.0f + 2.0f);
    by_id("t")->set_property("line-height", "30px");
    context->update();
    EXPECT_FLOAT_EQ(box("t").height, 30.0f + 6.0f + 2.0f);
}

TEST_F(FieldFixture, TextScrollsToKeepTheCaretInView) {
    ASSERT_TRUE(by_id("t")->focus());
    run({type("abcdefghijklmnopqrst")}); // 100 px of text in a 50 px content box
    // The caret (1 px wide) sits at the right edge of the content box.
    EXPECT_FLOAT_EQ(field("t").text_scroll(), 100.0f + 1.0f - 50.0f);
    run({key(markup::KI_HOME)});
    EXPECT_FLOAT_EQ(field("t").text_scroll(), 0.0f);
    // Two characters fewer leave 18 * 5 = 90 px of text. The scroll goes back from 51 to 41, so
    // the text stays against the right edge instead of leaving a gap there.
    run({key(markup::KI_END), key(markup::KI_BACK), key(markup::KI_BACK)});
    EXPECT_FLOAT_EQ(field("t").text_scroll(), 90.0f + 1.0f - 50.0f);
}

TEST_F(FieldFixture, ValueFromCodeSendsNoChange) {
    // Setting the attribute replaces the text and puts the caret at its end. Only edits made by
    // the user send a change, so code can set a value inside a change listener's reach without
    // being answered by another event.
    by_id("t")->set_attribute("value", "xyz");
    EXPECT_EQ(field("t").value(), "xyz");
    EXPECT_EQ(field("t").caret(), 3u);
    EXPECT_TRUE(changes.values.empty());
    by_id("t")->set_attribute("value", "two\nlines");
    EXPECT_EQ(field("t").value(), "twolines"); // one line only
}

TEST_F(FieldFixture, PressingPlacesTheCaretAndDraggingSelects) {
    by_id("t")->set_attribute("value", "abcdefgh");
    // Characters are 5 px wide from x = 4: x = 11 is nearest the boundary after "a".
    context->process_mouse_move(11, 5, 0);
    context->process_mouse_button_down(0, 0);
    EXPECT_EQ(context->focus_element(), by_id("t"));
    EXPECT_EQ(field("t").caret(), 1u);
    // (25 - 4) / 5 = 4.2, so the nearest boundary is 4. The press has fixed the other end at 1,
    // since (11 - 4) / 5 = 1.4, and the selection 1..4 is "bcd".
    context->process_mouse_move(25, 5, 0);
    context->process_mouse_button_up(0, 0);
    EXPECT_EQ(field("t").selection_begin(), 1u);
    EXPECT_EQ(field("t").selection_end(), 4u);
    EXPECT_EQ(field("t").selected_text(), "bcd");
}

TEST_F(FieldFixture, DisabledFieldIgnoresTyping) {
    // The presence of the attribute is what disables the field, here with an empty value. The
    // field can still take the focus from code; it only refuses to be edited.
    by_id("t")->set_attribute("disabled", "");
    ASSERT_TRUE(by_id("t")->focus());
    run({type("abc"), key(markup::KI_BACK)});
    EXPECT_EQ(field("t").value(), "");
    EXPECT_TRUE(changes.values.empty());
}

// A select of three options above a later sibling.
const char* const select_sheet =
    "div, select, option { display: block; } body { width: 100%; height: 100%; font-size: 10px; line-height: 10px; }"
    "select { width: 100px; height: 20px; tab-index: auto; } selectarrow { width: 10px; height: 10px; }"
    "selectbox { margin-top: 2px; } option { height: 15px; }"
    "#later { position: relative; width: 100px; height: 60px; }";

const char* const select_body = R"(<select id="s"><option value="a">Alpha</option><option value="b">Beta</option>)"
                                R"(<option value="c">Gamma</option></select><div id="later"></div>)";

// The members are public, unlike in the other fixtures, because the scripts below reach them
// through a SelectFixture reference, which protected access would not allow from a derived test
// class. With the sheet above, the select covers 0..20 down and its open box starts at 22 with
// options 15 high: 22..37, 37..52 and 52..67. #later lies at 20..80, under the box.
class SelectFixture : public DocumentFixture {
public:
    void SetUp() override {
        DocumentFixture::SetUp();
        load(select_sheet, select_body);
        select = dynamic_cast<markup::SelectElement*>(by_id("s"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer without checking it.
        ASSERT_NE(select, nullptr);
        select->add_event_listener("change", &changes);
        document->add_event_listener("keydown", &bubbled);
    }
    void TearDown() override {
        context.reset();
        DocumentFixture::TearDown();
    }
    // Looked up on every call rather than stored, since loading the page again replaces the select
    // and its parts.
    markup::Element* value_part() { return select->first_child_by_tag("selectvalue"); }
    std::string shown() { return value_part()->get_inner_text(); }
    // A full press and release at one point. The update at the end lays out a box that the click
    // has opened, so that the next click can find its options.
    void click(int x, int y) {
        context->process_mouse_move(x, y, 0);
        context->process_mouse_button_down(0, 0);
        context->process_mouse_button_up(0, 0);
        context->update();
    }
    void key(markup::KeyIdentifier k) {
        context->process_key_down(k, 0);
        context->update();
    }

    // Not owned: it points into the loaded document and has to be fetched again after every load.
    markup::SelectElement* select = nullptr;
    Changes changes;
    Changes bubbled;
};

TEST_F(SelectFixture, PartsAreGeneratedChildrenAndOptionsLiveInTheBox) {
    for (const char* tag : {"selectvalue", "selectarrow", "selectbox"}) {
        markup::Element* part = select->first_child_by_tag(tag);
        ASSERT_NE(part, nullptr) << tag;
        EXPECT_TRUE(part->is_generated());
        EXPECT_EQ(part->parent(), select);
        EXPECT_EQ(part->owner_document(), document);
    }
    // The generated parts do not count as children, and the options have been moved into the box,
    // so the select itself appears empty. The options are reached through option() instead.
    EXPECT_EQ(select->child_count(), 0u);
    ASSERT_EQ(select->option_count(), 3u);
    EXPECT_EQ(select->option(1)->parent(), select->first_child_by_tag("selectbox"));
    // Nothing chosen from code: the first option shows.
    EXPECT_EQ(select->selection(), 0);
    EXPECT_EQ(shown(), "Alpha");
    // While the select is closed its box takes no part in the layout.
    EXPECT_FALSE(select->first_child_by_tag("selectbox")->box().laid_out);
}

TEST_F(SelectFixture, ClickOpensDownAndReturnChooseTheSecondOption) {
    click(50, 10);
    EXPECT_TRUE(select->is_open());
    // The same pseudo-class has two uses: on the value part it says that the box is open, on an
    // option that it is the chosen one.
    EXPECT_TRUE(value_part()->has_pseudo_class("checked"));
    EXPECT_EQ(context->focus_element(), select);
    // Down already makes the choice and sends the change. Return only closes the box, which is why
    // the list below holds a single "b".
    key(markup::KI_DOWN);
    key(markup::KI_RETURN);
    EXPECT_FALSE(select->is_open());
    EXPECT_FALSE(value_part()->has_pseudo_class("checked"));
    EXPECT_EQ(changes.values, (std::vector<std::string>{"b"}));
    EXPECT_EQ(*select->get_attribute("value"), "b");
    EXPECT_EQ(shown(), "Beta");
    EXPECT_TRUE(select->option(1)->has_pseudo_class("checked"));
    EXPECT_FALSE(select->option(0)->has_pseudo_class("checked"));
    EXPECT_TRUE(bubbled.keys.empty()); // the select used both keys
}

TEST_F(SelectFixture, KeyAndPointerScripts) {
    struct Case {
        const char* what;
        std::function<void(SelectFixture&)> script;
        bool open;
        int selection;
        std::vector<std::string> changes;
    };
    const Case cases[] = {
        {"Return opens, Escape closes without a choice",
         [](SelectFixture& f) {
             f.select->focus();
             f.key(markup::KI_RETURN);
             f.key(markup::KI_ESCAPE);
         },
         false,
         0,
         {}},
        {"arrows stop at the ends",
         [](SelectFixture& f) {
             f.select->focus();
             f.key(markup::KI_RETURN);
             // The first option is already chosen, so Up does nothing. Of the four Downs, two move
             // the choice to "b" and "c" and the other two stop at the end without a change. No
             // Return is pressed, so the box stays open.
             f.key(markup::KI_UP);
             for (int i = 0; i < 4; ++i) f.key(markup::KI_DOWN);
         },
         true,
         2,
         {"b", "c"}},
        {"arrows while closed leave the choice to navigation",
         [](SelectFixture& f) {
             f.select->focus();
             // Without an open box the key neither chooses an option nor opens the select.
             f.key(markup::KI_DOWN);
         },
         false,
         0,
         {}},
        {"a click on an option chooses it and closes",
         [](SelectFixture& f) {
             f.click(50, 10);
             // y = 57, inside the third option's 52..67.
             f.click(50, 20 + 2 + 15 * 2 + 5); // the third option, below the select
         },
         false,
         2,
         {"c"}},
        {"choosing the chosen option sends nothing",
         [](SelectFixture& f) {
             f.click(50, 10);
             // y = 27, on the first option, which is chosen from the start: the box closes, but no
             // change is sent.
             f.click(50, 20 + 2 + 5);
         },
         false,
         0,
         {}},
        {"a press elsewhere closes",
         [](SelectFixture& f) {
             f.click(50, 10);
             f.click(400, 400);
         },
         false,
         0,
         {}},
        {"a second click closes",
         [](SelectFixture& f) {
             f.click(50, 10);
             // The same point on the select itself, which lies above the open box: the first click
             // opens it and this one closes it again.
             f.click(50, 10);
         },
         false,
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(select_sheet, select_body);
        // The load has replaced the elements, so the member is pointed at the new select before
        // the script runs, and the change listener is added to it again.
        select = dynamic_cast<markup::SelectElement*>(by_id("s"));
        changes.values.clear();
        select->add_event_listener("change", &changes);
        c.script(*this);
        EXPECT_EQ(select->is_open(), c.open);
        // The context keeps track of the open select on its own. It has to agree with the select's
        // state and be null once the box is closed.
        EXPECT_EQ(context->open_select(), c.open ? select : nullptr);
        EXPECT_EQ(select->selection(), c.selection);
        EXPECT_EQ(changes.values, c.changes);
        select->remove_event_listener("change", &changes);
    }
}

TEST_F(SelectFixture, OpenBoxIsHitAboveLaterContent) {
    // Below the select lies #later; once open, the box covers it.
    EXPECT_EQ(context->element_at_point({50, 30}), by_id("later"));
    click(50, 10);
    markup::Element* hit = context->element_at_point({50, 30});
    ASSERT_NE(hit, nullptr);
    // #later comes after the select and is positioned, so in plain document order it would be hit
    // first. At y = 30 the first option covers it, and the open box has to win.
    EXPECT_EQ(hit, select->option(0));
    const markup::Vector2f box_at = select->first_child_by_tag("selectbox")->absolute_offset();
    EXPECT_FLOAT_EQ(box_at.x, 0.0f);
    // The select's height of 20 plus the box's top margin of 2.
    EXPECT_FLOAT_EQ(box_at.y, 22.0f);
}

TEST_F(SelectFixture, ValueFromCodeChoosesWithoutChange) {
    select->set_attribute("value", "c");
    // Brings the shown text up to date before it is read.
    context->update();
    EXPECT_EQ(select->selection(), 2);
    EXPECT_EQ(shown(), "Gamma");
    select->set_attribute("value", "nothing"); // matches no option: the choice stays
    EXPECT_EQ(select->selection(), 2);
    EXPECT_TRUE(changes.values.empty());
}

TEST_F(SelectFixture, HidingTheDocumentClosesTheBox) {
    click(50, 10);
    ASSERT_TRUE(select->is_open());
    // Hiding has to clear both sides, the select's own state and the context's pointer to it;
    // otherwise later input would still be led to a box that is not on screen.
    document->hide();
    EXPECT_FALSE(select->is_open());
    EXPECT_EQ(context->open_select(), nullptr);
}

TEST_F(SelectFixture, DisabledSelectStaysClosed) {
    select->set_attribute("disabled", "");
    // Tries both ways of opening that work on an enabled select, the click and Return.
    click(50, 10);
    key(markup::KI_RETURN);
    EXPECT_FALSE(select->is_open());
}

} // namespace
} // namespace markup_test
