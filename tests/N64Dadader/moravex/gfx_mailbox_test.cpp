// The Gfx Thread's mailbox: the order in which it hands out actions and screen updates, how
// waiting screen updates merge, that nothing is lost however many actions wait, and that a push
// wakes a waiting take.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "moravex/gfx_mailbox.h"
#include "platform/thread.h"
#include "watchdog.h"

namespace {

using namespace moravex;

// One step of a case: push a graphics task (its data pointer `value`), push a screen update (its
// origin `value`, standing for `intervals` VI intervals), push another kind of action, or take
// the next action (which also ends a screen update taken before it).
struct MailboxStep {
    enum Kind { Task, Screen, Config, Dummy, Wake, Take } kind;
    uint32_t value = 0;
    uint32_t intervals = 1;
};

MailboxStep mailbox_task(uint32_t id) { return {MailboxStep::Task, id}; }
MailboxStep mailbox_screen(uint32_t origin, uint32_t intervals = 1) { return {MailboxStep::Screen, origin, intervals}; }
MailboxStep mailbox_take() { return {MailboxStep::Take}; }

// What a take handed out: "task N", "screen ORIGIN/INTERVALS", "config", "dummy ADDRESS" (hexadecimal),
// "wake" or "none".
std::string describe_taken(const std::optional<GfxAction>& action) {
    if (!action) {
        return "none";
    }
    if (const auto* t = std::get_if<SpTaskAction>(&*action)) {
        return "task " + std::to_string(t->task.data_ptr);
    }
    if (const auto* s = std::get_if<ScreenUpdateAction>(&*action)) {
        return "screen " + std::to_string(s->registers.origin) + "/" + std::to_string(s->vi_intervals);
    }
    if (std::holds_alternative<UpdateConfigAction>(*action)) {
        return "config";
    }
    if (const auto* d = std::get_if<DummyWorkloadAction>(&*action)) {
        char address[9];
        std::snprintf(address, sizeof(address), "%08X", d->framebuffer);
        return std::string("dummy ") + address;
    }
    return "wake";
}

// Runs the steps on a fresh mailbox; the takes' results in order, then those of the takes that
// drain what is left.
std::vector<std::string> run_mailbox(const std::vector<MailboxStep>& steps) {
    GfxMailbox mailbox;
    std::vector<std::string> taken;
    for (const MailboxStep& step : steps) {
        switch (step.kind) {
        case MailboxStep::Task: {
            SpTaskAction action{};
            action.task.type = task_type_graphics;
            action.task.data_ptr = step.value;
            mailbox.push(action);
            break;
        }
        case MailboxStep::Screen: {
            ViRegisters registers;
            registers.origin = step.value;
            // Through push, as the VI Thread hands it over.
            mailbox.push(ScreenUpdateAction{registers, step.intervals});
            break;
        }
        case MailboxStep::Config: mailbox.push(UpdateConfigAction{}); break;
        case MailboxStep::Dummy: mailbox.push(DummyWorkloadAction{step.value}); break;
        case MailboxStep::Wake: mailbox.push(WakeAction{}); break;
        case MailboxStep::Take: taken.push_back(describe_taken(mailbox.take(std::chrono::microseconds(0)))); break;
        }
    }
    for (std::optional<GfxAction> rest = mailbox.take(std::chrono::microseconds(0)); rest;
         rest = mailbox.take(std::chrono::microseconds(0))) {
        taken.push_back(describe_taken(rest));
    }
    return taken;
}

TEST(GfxMailbox, HandsOutActionsInOrderWithOneScreenUpdateWaitingAtMost) {
    struct Case {
        const char* what;
        std::vector<MailboxStep> steps;
        std::vector<std::string> taken;
    };
    const Case cases[] = {
        {"nothing queued", {mailbox_take()}, {"none"}},
        {"every kind of action in the order queued",
         {mailbox_task(1),
          {MailboxStep::Config},
          {MailboxStep::Dummy, 0x80700000},
          {MailboxStep::Wake},
          mailbox_task(2)},
         {"task 1", "config", "dummy 80700000", "wake", "task 2"}},
        {"a lone screen update, counted as one interval at least", {mailbox_screen(5, 0)}, {"screen 5/1"}},
        {"waiting updates merge: the newest registers, every interval",
         {mailbox_screen(1), mailbox_screen(2), mailbox_screen(3, 2)},
         {"screen 3/4"}},
        {"the actions queued before an update go before it, the later ones after it",
         {mailbox_task(1), mailbox_task(2), mailbox_screen(7), mailbox_task(3)},
         {"task 1", "task 2", "screen 7/1", "task 3"}},
        {"a merged update keeps the place of the first",
         {mailbox_task(1), mailbox_screen(7), mailbox_task(2), mailbox_screen(8)},
         {"task 1", "screen 8/2", "task 2"}},
        {"a task behind a waiting update waits for it alone, however many merge into it",
         {mailbox_screen(7), mailbox_task(1), mailbox_screen(8), mailbox_screen(9)},
         {"screen 9/3", "task 1"}},
        {"the actions queued while an update ran go before the next update",
         {mailbox_screen(7), mailbox_take(), mailbox_task(1), mailbox_screen(8), mailbox_task(2), mailbox_screen(9)},
         {"screen 7/1", "task 1", "task 2", "screen 9/2"}},
        {"once the next action was taken, new actions go behind the waiting update",
         {mailbox_screen(7), mailbox_take(), mailbox_task(1), mailbox_screen(8), mailbox_take(), mailbox_task(2)},
         {"screen 7/1", "task 1", "screen 8/1", "task 2"}},
        {"an update that comes while nothing waits is taken at once",
         {mailbox_task(1), mailbox_take(), mailbox_screen(7), mailbox_task(2)},
         {"task 1", "screen 7/1", "task 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_mailbox(c.steps), c.taken);
    }
}

// Far more actions than a Gfx Thread ever has waiting, a screen update among them: none is lost or
// reordered.
TEST(GfxMailbox, LosesNothingHoweverManyActionsWait) {
    std::vector<MailboxStep> steps;
    std::vector<std::string> expected;
    for (uint32_t id = 1; id <= 5000; ++id) {
        steps.push_back(mailbox_task(id));
        expected.push_back("task " + std::to_string(id));
        if (id == 2500) {
            steps.push_back(mailbox_screen(7));
            steps.push_back(mailbox_screen(8));
            expected.push_back("screen 8/2");
        }
    }
    EXPECT_EQ(run_mailbox(steps), expected);
}

// A take that waits ends when another thread pushes, long before its time-out.
TEST(GfxMailbox, APushWakesAWaitingTake) {
    for (const bool screen_update : {false, true}) {
        SCOPED_TRACE(screen_update ? "a screen update" : "a task");
        GfxMailbox mailbox;
        std::thread producer = platform::start_thread("producer", [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (screen_update) {
                mailbox.push_screen_update(ScreenUpdateAction{});
            } else {
                mailbox.push(UpdateConfigAction{});
            }
        });
        std::optional<GfxAction> action;
        test_support::run_with_watchdog("the take to wake", [&] { action = mailbox.take(std::chrono::minutes(10)); });
        test_support::join_with_watchdog(producer, "the producer");
        EXPECT_EQ(describe_taken(action), screen_update ? "screen 0/1" : "config");
    }
}

} // namespace
