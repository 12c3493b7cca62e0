// A game thread builds and restyles in a shown context while the UI thread draws: the UI lock
// keeps them apart. Also run under ThreadSanitizer (TAVRIC_SANITIZE=thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "ui_test_support.h"
#include "watchdog.h"

namespace {

using tavricui::ContextId;
using tavricui::event_bit;
using tavricui::EventType;
using ui_test::Probe;

class UiThreadTest : public ui_test::UiFixture {};

TEST_F(UiThreadTest, GameThreadBuildsWhileTheUiThreadDrawsFrames) {
    ContextId context = make_shown_context();
    std::atomic<bool> frames_done{false};
    std::atomic<int> builds{0};
    test_support::Watchdog watchdog("the frames ending", std::chrono::seconds(120));

    std::thread game([&] {
        std::deque<tavricui::ResourceId> made;
        Probe* label = nullptr;
        for (int i = 0; !frames_done.load(std::memory_order_acquire); ++i) {
            context.open();
            tavricui::Document* root = context.get_root_element();
            if (label == nullptr) {
                label = context.create_element<Probe>(root, event_bit(EventType::Update), "p", true);
            }
            Probe* e = context.create_element<Probe>(root, event_bit(EventType::Update) | event_bit(EventType::Hover),
                                                     "div", false);
            e->set_width(20.0f + static_cast<float>(i % 40), tavricui::Unit::Px);
            e->set_height(10.0f, tavricui::Unit::Px);
            e->set_background_color(static_cast<tavricui::theme::color>(i % tavricui::theme::color_count));
            e->queue_update();
            label->set_text("frame " + std::to_string(i));
            for (tavricui::ResourceId id : made) {
                id.get_element()->set_opacity(static_cast<float>(i % 10) / 10.0f);
            }
            made.push_back(e->resource_id());
            if (made.size() > 16) {
                root->remove_child(made.front(), true);
                made.pop_front();
            }
            context.close();
            builds.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    });

    // The UI thread draws until both threads have done enough work side by side: a mutex promises
    // no fairness, and on a loaded machine 500 frames can pass before the game thread first gets
    // the lock. If the game thread never gets it, the watchdog ends the test.
    constexpr int MinFrames = 500;
    constexpr int MinBuilds = 100;
    std::thread ui([&] {
        for (int frame_number = 0; frame_number < MinFrames || builds.load(std::memory_order_relaxed) < MinBuilds;
             ++frame_number) {
            {
                std::lock_guard lock(tavricui::ui_mutex());
                context.open();
                context.process_updates();
                context.close();
                markup_context->process_mouse_move(5 + frame_number % 40, 5 + (frame_number * 7) % 120, 0);
                markup_context->update();
                markup_context->render();
            }
            std::this_thread::yield();
        }
        frames_done.store(true, std::memory_order_release);
    });

    ui.join();
    game.join();
    EXPECT_GE(builds.load(), MinBuilds);
}

} // namespace
