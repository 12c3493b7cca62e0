// Contexts and resources: ids, markup ids, updates and texts, focus lookup, capture flags, and the
// context errors that end the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "markup/document.h"
#include "stdout_capture.h"
#include "tavricui/program_config.h"
#include "ui_test_support.h"

namespace {

using tavricui::ContextId;
using tavricui::ResourceId;
using ui_test::Probe;

// Adds nothing to the shared fixture. The separate suite name matters to gtest, which runs suites
// whose names end in DeathTest before the others.
class UiContextTest : public ui_test::UiFixture {};

TEST_F(UiContextTest, FirstContextAndFirstElementIds) {
    ContextId first = tavricui::create_context();
    ContextId second = tavricui::create_context();
    // 1048576 is 1 << 20, so the first context has index 0 in the low bits with bit 20 set, and
    // the second differs only by index 1.
    EXPECT_EQ(first.slot_map_key, 1048576u);
    EXPECT_EQ(second.slot_map_key, 1048577u);
    EXPECT_EQ(first.get_root_element()->resource_id().slot_map_key, 1048576u);
    EXPECT_EQ(tavricui::find_context_of_document(first.get_document()), first);
    EXPECT_NE(first.get_document(), second.get_document());

    in_context(first, [&] {
        Probe* probe = first.create_element<Probe>(first.get_root_element(), 0u, "div", false);
        tavricui::Style* style = first.create_style();
        // Bit 30 marks this id as an element's, and the 1 is the index after the root's 0, which
        // gives 1074790401. The style made next takes index 2 without bit 30, so both kinds draw
        // from one row of indexes.
        const uint32_t element_id = (1u << 30) + (1u << 20) + 1;
        EXPECT_EQ(probe->resource_id().slot_map_key, element_id);
        EXPECT_EQ(probe->markup_id(), "Probe-" + std::to_string(element_id));
        ASSERT_NE(probe->markup()->get_attribute("id"), nullptr);
        EXPECT_EQ(*probe->markup()->get_attribute("id"), probe->markup_id());
        // The root element stands for the document itself: a child made under it is placed
        // directly in the document.
        EXPECT_EQ(probe->markup()->parent(), first.get_document());
        EXPECT_EQ(style->resource_id().slot_map_key, (1u << 20) + 2);
        EXPECT_FALSE(style->is_element());
        // Ids are resolved against the open context, so these lookups have to stay inside
        // in_context.
        EXPECT_EQ(ResourceId{element_id}.get(), probe);
        EXPECT_EQ(ResourceId{element_id}.get_element(), probe);
        // A style's id is valid, but get_element() answers null for it because it is no element.
        EXPECT_EQ(style->resource_id().get_element(), nullptr);
    });
}

TEST_F(UiContextTest, NewElementsHearOneUpdateAtTheNextFrameAndDestroyedOnesNone) {
    ContextId context = make_shown_context();
    Probe* kept = nullptr;
    in_context(context, [&] {
        kept = context.create_element<Probe>(context.get_root_element(),
                                             tavricui::event_bit(tavricui::EventType::Update), "div", false);
        Probe* gone = context.create_element<Probe>(context.get_root_element(), 0u, "div", false);
        // Creation has already queued an update for this element. Asking again must not lead to a
        // second event, as the check for exactly one "Update" shows.
        kept->queue_update();
        context.queue_update(context.get_root_element()->resource_id());
        // Destroyed before the frame that would have delivered its first update, so the frame has
        // to cope with an id that no longer names a resource.
        context.get_root_element()->remove_child(gone->resource_id(), true);
    });
    frame({context});
    EXPECT_EQ(kept->seen, std::vector<std::string>{"Update"});
    frame({context});
    // Updates are not repeated: without a new request the second frame adds nothing to the list.
    EXPECT_EQ(kept->seen.size(), 1u);
}

TEST_F(UiContextTest, TextsApplyInQueueOrderAtTheNextFrame) {
    ContextId context = make_shown_context();
    Probe* label = nullptr;
    in_context(context, [&] {
        label = context.create_element<Probe>(context.get_root_element(), 0u, "p", true);
        label->set_text("first");
        label->set_text("second");
        // set_text() only queues the text, so the markup is still empty although two texts have
        // been given.
        EXPECT_EQ(label->markup()->get_inner_text(), "");
    });
    frame({context});
    std::lock_guard ui(tavricui::ui_mutex());
    // Both texts are applied in order, so the later one is what remains.
    EXPECT_EQ(label->markup()->get_inner_text(), "second");
}

TEST_F(UiContextTest, FocusedElementIsTheResourceWrappingTheMarkupFocus) {
    ContextId context = make_shown_context();
    Probe* probe = nullptr;
    in_context(context, [&] {
        probe = context.create_element<Probe>(context.get_root_element(), 0u, "div", false);
        probe->enable_focus();
        Probe* label = context.create_element<Probe>(context.get_root_element(), 0u, "div", true);
        // Unescaped text is parsed as markup, which gives a span that belongs to the document but
        // has no resource of its own. It exists only once the frame has applied the text, hence
        // the lookup by id after it.
        label->set_text_unescaped(R"(<span id="plain">x</span>)");
    });
    frame({context});
    std::lock_guard ui(tavricui::ui_mutex());
    markup::ElementDocument* document = context.get_document();
    markup::Element* plain = document->find_by_id("plain");
    ASSERT_NE(plain, nullptr);
    struct Case {
        const char* name;
        markup::Element* focus;
        tavricui::Element* expected;
    };
    context.open();
    // The root's id carries no element bit, so the expected value for the document is taken from
    // the same get_element() lookup and not assumed to be the root. The span expects null even
    // though the label around it is a resource: the focus lookup does not climb to a wrapped
    // ancestor.
    const Case cases[] = {
        {"document", document, context.get_root_element()->resource_id().get_element()},
        {"element", probe->markup(), probe},
        {"unwrapped", plain, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(markup_context->focus(c.focus)) << c.name;
        EXPECT_EQ(context.get_focused_element(), c.expected) << c.name;
    }
    markup_context->blur();
    // With nothing focused in the markup the answer is null, not an error.
    EXPECT_EQ(context.get_focused_element(), nullptr);
    context.close();
}

TEST_F(UiContextTest, CaptureFlagsAndOpenOnce) {
    ContextId context = tavricui::create_context();
    EXPECT_TRUE(context.captures_input());
    EXPECT_TRUE(context.captures_mouse());
    // The two flags are independent: clearing the one for input leaves the one for the mouse set.
    context.set_captures_input(false);
    EXPECT_FALSE(context.captures_input());
    EXPECT_TRUE(context.captures_mouse());
    // This key is one past the only context made here. Using it for the flags must not end the
    // program, and it reads as false where a real context starts with true.
    ContextId unknown{context.slot_map_key + 1};
    unknown.set_captures_mouse(false);
    EXPECT_FALSE(unknown.captures_mouse());

    EXPECT_TRUE(context.open_if_not_already());
    // A context that is already open gives false here, where a second open() would be a context
    // error.
    EXPECT_FALSE(context.open_if_not_already());
    EXPECT_EQ(tavricui::get_current_context(), context);
    EXPECT_EQ(tavricui::try_close_current_context(), context);
    // With none open the result is the null id, while close() in the same state ends the program.
    EXPECT_TRUE(tavricui::try_close_current_context().is_null());
}

TEST_F(UiContextTest, DestroyedResourcesForgetFocusHoverAndAutofocus) {
    ContextId context = make_shown_context();
    in_context(context, [&] {
        Probe* probe = context.create_element<Probe>(context.get_root_element(), 0u, "div", false);
        context.set_autofocus_element(probe);
        // Autofocus and hover now both refer to the probe. Destroying it has to clear them at
        // once, since the checks follow in the same open context with no frame between; a
        // reference left behind would point at a resource that is gone.
        context.get_root_element()->remember_hover(probe);
        context.get_root_element()->remove_child(probe->resource_id(), true);
        EXPECT_EQ(context.get_autofocus_element(), nullptr);
        EXPECT_EQ(context.get_remembered_focus(), nullptr);
        EXPECT_EQ(context.get_root_element()->remembered_hover(), nullptr);
    });
}

TEST(ProgramConfig, NameAndIdThrowUntilSet) {
    // Each getter is paired with the exact message it must throw, which names the setter to call
    // first.
    const std::pair<std::function<const std::string&()>, std::string> getters[] = {
        {tavricui::programconfig::get_program_name,
         "Program name has not been set. Run tavricui::programconfig::set_program_name(...) first."},
        {tavricui::programconfig::get_program_id,
         "Program ID has not been set. Run tavricui::programconfig::set_program_id(...) first."},
    };
    // The name belongs to the process and another case of this program may have set it already:
    // the unset state is checked in a child process, which runs this case again from its start.
    EXPECT_EXIT(
        {
            int wrong = 0;
            for (const auto& [get, text] : getters) {
                try {
                    get();
                    // Output here also breaks the "^$" match on the child's standard error, so a
                    // failure shows its text as well as exit status 1.
                    std::fprintf(stderr, "no throw for %s\n", text.c_str());
                    ++wrong;
                } catch (const std::runtime_error& e) {
                    // The right side is a std::string, so this compares the characters and not the
                    // pointers.
                    if (e.what() != text) {
                        std::fprintf(stderr, "thrown: %s\n", e.what());
                        ++wrong;
                    }
                }
            }
            std::_Exit(wrong == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
    // Set only after the child check, which needs the name to be unset up to that point.
    tavricui::programconfig::set_program_name("Test Program");
    EXPECT_EQ(tavricui::programconfig::get_program_name(), "Test Program");
}

// The program's configuration is one object: a fresh one has nothing set, and when it ends the
// one before is in use again, as it was.
TEST(ProgramConfig, AFreshConfigurationHasNothingSetAndTheOneBeforeComesBack) {
    // Keeps the values set below out of the process's own configuration, which is in use again
    // when the test ends.
    const tavricui::ScopedProgramConfig outer;
    tavricui::programconfig::set_program_id("outer.id");
    tavricui::register_primary_font("Outer.ttf", "Outer");
    std::vector<std::string> boxes;
    tavricui::set_message_box_handler([&boxes](const char* text) { boxes.emplace_back(text); });
    {
        const tavricui::ScopedProgramConfig fresh;
        // The id set in the outer configuration must not show through: a fresh one starts empty
        // and does not fall back to the one before.
        EXPECT_THROW(tavricui::programconfig::get_program_id(), std::runtime_error);
        EXPECT_TRUE(tavricui::registered_fonts().primary_file.empty());
        tavricui::programconfig::set_program_id("fresh.id");
        tavricui::register_extra_font("Fresh.ttf");
        // Takes the first message and drops it, so an entry for that message in boxes would mean
        // the outer handler was still in use.
        tavricui::set_message_box_handler([](const char*) {});
        tavricui::message_box("to the fresh handler");
    }
    EXPECT_EQ(tavricui::programconfig::get_program_id(), "outer.id");
    EXPECT_EQ(tavricui::registered_fonts().primary_file, "Outer.ttf");
    // The extra font was registered in the inner configuration only and went away with it.
    EXPECT_TRUE(tavricui::registered_fonts().extra_files.empty());
    tavricui::message_box("to the outer handler");
    // Exactly one entry shows both sides: the inner message did not get here, and the outer
    // handler was put back.
    EXPECT_EQ(boxes, std::vector<std::string>{"to the outer handler"});
}

// The window system's error box never wraps its lines: a line longer than the box's width is
// broken at its last space within it, else after its last path separator, else after the width.
TEST(ProgramConfig, ErrorBoxLinesAreBrokenToTheirWidth) {
    struct Case {
        const char* name;
        const char* text;
        const char* shown;
    };
    // All cases use a width of 10. In "aaaa bbbb cccc" the last space within ten characters is the
    // tenth, so the line ends before it and the space is dropped. A separator stays at the end of
    // its line: "/home/pl/saves/" breaks after "/home/pl/", its ninth character. The 21 letters
    // without either are cut into 10, 10 and 1. The accented case is 10 characters but 19 bytes,
    // so it must stay on one line.
    const Case cases[] = {
        {"short lines stay", "one two\nthree", "one two\nthree"},
        {"at the last space", "aaaa bbbb cccc", "aaaa bbbb\ncccc"},
        {"a path after its separators", "could not replace /home/pl/saves/pak1.mpk: Is a directory",
         "could not\nreplace\n/home/pl/\nsaves/\npak1.mpk:\nIs a\ndirectory"},
        {"backslashes too", "C:\\Users\\pl\\a.json", "C:\\Users\\\npl\\a.json"},
        {"a word without either", "abcdefghijklmnopqrstu", "abcdefghij\nklmnopqrst\nu"},
        {"line feeds stay", "aaaa bbbb cccc\n\nd", "aaaa bbbb\ncccc\n\nd"},
        {"characters, not bytes", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tavricui::wrap_error_box_text(c.text, 10), c.shown);
    }
}

// Context errors: the error box text on standard output, the exit line on standard error, status 1.
class UiContextDeathTest : public ui_test::UiFixture {
protected:
    // Runs the misuse in a child process and checks both of its streams. EXPECT_EXIT matches
    // standard error only, so the child sends standard output to a file that the parent reads
    // afterwards. As the misuse happens in the child, the contexts it opens there do not stay open
    // in the parent.
    void expect_context_error(const std::function<void()>& misuse, const std::string& text) {
        // The same name in the death test's child, which runs the test again up to this point.
        const auto path = test_support::stdout_capture_path(
            std::string("tavricui_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(++count_));
        // The pattern is anchored at both ends, so more output on standard error fails the test,
        // as does a change in the reported function, file or line.
        EXPECT_EXIT(
            {
                test_support::redirect_stdout(path);
                misuse();
            },
            ::testing::ExitedWithCode(1),
            "^Exiting with exit status '1'\\. Function context_error, at file "
            "lib/TavricFrontend/tavricui/src/core/ui_context:176\n$");
        EXPECT_EQ(test_support::read_and_remove(path), "[ERROR] Fatal error in mod - " + text + ".\n");
    }
    // Counts the calls within one test, so that each gets a capture file of its own.
    int count_ = 0;
};

// Each case opens its context in its own child, so the next one starts with none open again and
// can use the same two contexts.
TEST_F(UiContextDeathTest, OpeningWhileOneIsOpen) {
    ContextId a = tavricui::create_context();
    ContextId b = tavricui::create_context();
    const std::string text = "Attempted to open a UI context without closing another UI context";
    expect_context_error(
        [&] {
            a.open();
            b.open();
        },
        text);
    expect_context_error(
        [&] {
            a.open();
            // Opening the context that is already open is the same error as opening another one.
            a.open();
        },
        text);
    expect_context_error(
        [&] {
            a.open();
            // Creating a context while one is open is refused with the same text as opening one.
            tavricui::create_context();
        },
        text);
}

TEST_F(UiContextDeathTest, ClosingWithNoneOpenOrAnotherOpen) {
    ContextId a = tavricui::create_context();
    ContextId b = tavricui::create_context();
    // Context a exists but was never opened, so being valid is not enough for close().
    expect_context_error([&] { a.close(); }, "Attempted to close a UI context without one being open");
    expect_context_error(
        [&] {
            a.open();
            b.close();
        },
        "Attempted to close a different UI context than the one that's open");
}

TEST_F(UiContextDeathTest, LookingUpADestroyedResource) {
    ContextId context = tavricui::create_context();
    // Left open in the test itself, so the lookups fail because of the stale id and not for want
    // of an open context.
    context.open();
    tavricui::Style* style = context.create_style();
    // Copied before the resource is destroyed, as the style pointer must not be used after that.
    const ResourceId id = style->resource_id();
    context.destroy_resource(style);
    expect_context_error([&] { id.get(); }, "Failed to get a UI resource from the current open UI context");
    // Freed slots are reused only later, so the id keeps failing after more resources are made.
    for (int i = 0; i < 64; ++i) {
        context.create_style();
    }
    expect_context_error([&] { id.get(); }, "Failed to get a UI resource from the current open UI context");
    context.close();
}

TEST_F(UiContextDeathTest, OtherMisuse) {
    // Stays closed in the test itself; the cases that expect no open context rely on this.
    ContextId context = tavricui::create_context();
    expect_context_error([&] { context.create_element<Probe>(nullptr, 0u, "div", false); },
                         "Attempted to create a UI resource with no open UI context");
    expect_context_error(
        [&] {
            context.open();
            Probe* probe = context.create_element<Probe>(nullptr, 0u, "div", false);
            const ResourceId id = probe->resource_id();
            context.destroy_resource(probe);
            // The probe is already destroyed, and an id that names nothing in the open context
            // gets the text about a different context.
            context.queue_update(id);
        },
        "Attempted to update a UI element in a different UI context than the one that's open");
    expect_context_error([&] { tavricui::get_current_context(); },
                         "Attempted to get the current UI context with no UI context open");
    // No context was made with this key, so the error is about the id itself and not about which
    // context is open.
    expect_context_error([&] { ContextId{context.slot_map_key + 5}.get_document(); },
                         "Attempted to get the document of an invalid UI context");
    // A code outside the known ones still ends the program in the usual way, with a general text
    // in place of a specific one.
    expect_context_error([&] { tavricui::context_error(static_cast<tavricui::ContextErrorCode>(21)); },
                         "Unknown UI context error");
}

} // namespace
