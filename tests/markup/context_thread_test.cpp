// The context's threading contract: hidden documents cost nothing, hiding lets go of the
// input state, and two threads inside one context at once are reported.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "markup_test_util.h"

namespace markup_test {
namespace {

using namespace std::chrono_literals;

// The zero counts rely on load leaving its own document up to date; otherwise that document's work
// would show up in them too.
TEST_F(DocumentFixture, HiddenDocumentsAddNothingToAnUpdate) {
    load("div { display: block; height: 10px; }", R"(<div id="a"></div>)");
    std::vector<markup::ElementDocument*> hidden;
    for (int i = 0; i < 200; ++i) {
        markup::ElementDocument* d = context->create_document();
        // Sharing the loaded document's sheet is what gives the divs in the hidden documents their
        // 10px height.
        d->set_style_sheet_container(document->style_sheet_container());
        d->set_inner_markup(R"(<div id="x"><div></div><div></div></div>)");
        hidden.push_back(d);
    }
    context->update();
    EXPECT_EQ(context->last_update_stats().styles_computed, 0u);
    EXPECT_EQ(context->last_update_stats().layouts_computed, 0u);
    EXPECT_FALSE(hidden[7]->find_by_id("x")->box().laid_out);
    // Showing one brings it up to date at once, before any update.
    hidden[7]->show(markup::FocusFlag::None);
    EXPECT_TRUE(hidden[7]->find_by_id("x")->box().laid_out);
    // The two children add up to 20px, but the sheet's fixed height of 10px applies to the parent
    // as well.
    EXPECT_FLOAT_EQ(hidden[7]->find_by_id("x")->box().size.y, 10.0f);
    context->update();
    EXPECT_EQ(context->last_update_stats().styles_computed, 0u); // nothing left to do
}

// Keeps event types and target ids in the order of arrival, so a test can compare the whole
// sequence at once.
class Log final : public markup::EventListener {
public:
    void process_event(markup::Event& e) override { seen.push_back(e.type() + " " + e.target()->id()); }
    std::vector<std::string> seen;
};

TEST_F(DocumentFixture, HidingLetsGoOfFocusHoverAndPress) {
    load("div { display: block; } body { width: 100%; height: 100%; }"
         "#outer { width: 200px; height: 200px; } #inner { width: 100px; height: 100px; tab-index: auto; }",
         R"(<div id="outer"><div id="inner"></div></div>)");
    Log log_events;
    for (const char* id : {"outer", "inner"})
        for (const char* type : {"mouseout", "blur"}) by_id(id)->add_event_listener(type, &log_events);
    // The point (50, 50) lies in both boxes, so inner is hovered as the deepest one. The press
    // then focuses inner, which has a tab-index, and makes outer active along with it.
    context->process_mouse_move(50, 50, 0);
    context->process_mouse_button_down(0, 0);
    ASSERT_EQ(context->focus_element(), by_id("inner"));
    ASSERT_EQ(context->hover_element(), by_id("inner"));
    ASSERT_TRUE(by_id("outer")->has_pseudo_class("active"));
    document->hide();
    EXPECT_EQ(context->focus_element(), nullptr);
    EXPECT_EQ(context->hover_element(), nullptr);
    // The cast gives the braced list a single pointer type, as document is an ElementDocument.
    for (markup::Element* e : {static_cast<markup::Element*>(document), by_id("outer"), by_id("inner")}) {
        EXPECT_FALSE(e->has_pseudo_class("hover")) << e->tag();
        EXPECT_FALSE(e->has_pseudo_class("active")) << e->tag();
        EXPECT_FALSE(e->has_pseudo_class("focus")) << e->tag();
    }
    // Focus goes first, then hover from the inside out. Both elements listen for both types, so
    // the list also shows that outer does not hear the events aimed at inner: that would add a
    // second "blur inner" or "mouseout inner".
    EXPECT_EQ(log_events.seen, (std::vector<std::string>{"blur inner", "mouseout inner", "mouseout outer"}));
    // Nothing reaches the hidden document any more, and it refuses the focus.
    context->process_mouse_button_up(0, 0);
    context->process_key_down(markup::KI_TAB, 0);
    EXPECT_EQ(context->focus_element(), nullptr);
    EXPECT_FALSE(context->focus(by_id("inner")));
    // The log is a local of this test, while the elements belong to the fixture and outlive it, so
    // they must not keep a pointer to it.
    for (const char* id : {"outer", "inner"})
        for (const char* type : {"mouseout", "blur"}) by_id(id)->remove_event_listener(type, &log_events);
}

// Runs `body` on a thread with the given name.
std::thread named_thread(const char* name, std::function<void()> body) {
    // Only the pointer to the name is captured, so the text must outlive the thread's start; the
    // callers pass literals. Linux refuses names longer than 15 characters. The name is set before
    // the body runs, so that a report made from inside it can quote the name.
    return std::thread([name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name);
        body();
    });
}

// Holds a thread inside a keydown listener until released.
class Gate final : public markup::EventListener {
public:
    // Announces the arrival, then blocks with the caller still inside the context. The wait gives
    // up after 10 s, so a missed release cannot block the thread for good.
    void process_event(markup::Event&) override {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait_for(lock, 10s, [&] { return released; });
    }
    // Returns false when no thread has entered the listener within 10 s.
    bool wait_inside() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return inside; });
    }
    // Also works before a thread arrives: the flag stays set, and a later event passes straight
    // through.
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
};

TEST_F(DocumentFixture, TwoThreadsInsideOneContextAreReportedOnce) {
    load("div { display: block; height: 10px; tab-index: auto; }", R"(<div id="a"></div>)");
    // Switched on before either thread starts, so that the builder's entry is already tracked when
    // the drawer calls in.
    context->set_thread_check(true);
    Gate gate;
    by_id("a")->add_event_listener("keydown", &gate);
    ASSERT_TRUE(context->focus(by_id("a")));
    std::thread builder = named_thread("ui-builder", [&] { context->process_key_down(markup::KI_A, 0); });
    // FAIL returns from the test, and destroying a thread that is still joinable terminates the
    // program, so the builder is released and joined first.
    if (!gate.wait_inside()) {
        gate.release();
        builder.join();
        FAIL() << "the builder never reached the listener";
    }
    // While the builder is inside, the draw thread calls in twice: one report.
    std::thread drawer = named_thread("ui-draw", [&] {
        context->update();
        context->render();
    });
    // Joined before the release, so both of the drawer's calls fall within the builder's stay in
    // the listener.
    drawer.join();
    gate.release();
    builder.join();
    by_id("a")->remove_event_listener("keydown", &gate);
    ASSERT_EQ(log->texts().size(), 1u);
    const std::string report = log->texts()[0];
    EXPECT_NE(report.find("'test'"), std::string::npos) << report;
    EXPECT_NE(report.find("'ui-builder'"), std::string::npos) << report;
    EXPECT_NE(report.find("'ui-draw'"), std::string::npos) << report;
}

TEST_F(DocumentFixture, ThreadsTakingTurnsAreNotReported) {
    load("div { display: block; height: 10px; }", R"(<div id="a"></div>)");
    context->set_thread_check(true);
    for (const char* name : {"first", "second", "third"}) {
        std::thread t = named_thread(name, [&] {
            context->update();
            context->process_mouse_move(5, 5, 0);
        });
        // Joining inside the loop keeps the calls strictly one after another. Three different
        // threads use the context, but no two are inside it at once, and only that is reported.
        t.join();
    }
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log->texts().empty()) << log->texts().front();
}

} // namespace
} // namespace markup_test
