// The application's input filter and F1 on the software Vulkan driver with the validation layer,
// in a window of the test's X server: the refusal without developer mode, a host made and deleted,
// F2 and F3, F4 switching the texture list the frames bind (left to an open inspector), other
// events passed to the game, a file dialog that never makes the filter or the present thread wait
// for the Gfx Thread's inspector lock.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_dialog.h"
#include "temp_folder.h"
#include "vexil/application.h"
#include "vexil/file_dialog.h"
#include "vexil/framebuffer_renderer.h"
#include "vexil/game_editor.h"
#include "vexil/present_queue.h"
#include "vexil/state.h"
#include "vexil/texture_cache.h"
#include "vexil/workload_queue.h"
#include "watchdog.h"
#include "window_test.h"

namespace {

using Vexil::Application;
using Vexil::SetupResult;

SDL_Event keyDown(SDL_Scancode scancode) {
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    return event;
}

// Builds an application over memory, registers and dialogs owned by the fixture. The application
// holds raw pointers into them, so each test makes and ends it inside its own body, while these
// members are still alive.
class ApplicationInspectorTest : public Vexil::test::WindowTest {
protected:
    ApplicationInspectorTest() : WindowTest("inspector", 640, 480) {}

    // Returns an application that is not set up yet: the user settings are changed after
    // construction, and the test calls setup itself.
    std::unique_ptr<Application> makeApplication(bool developerMode) {
        Application::Core core;
        core.window = window;
        core.RDRAM = rdram.data();
        core.MI_INTR_REG = &miInterrupt;
        for (size_t i = 0; i < viRegisters.size(); i++) {
            // Each register is passed by address, so a test changes what the application sees by
            // assigning to the array.
            core.VI_REGS[i] = &viRegisters[i];
        }
        Vexil::ApplicationConfiguration configuration;
        configuration.dataPath = folder.path() / "vexil";
        Vexil::ApplicationEnvironment environment;
        environment.hardwareThreads = 2;
        environment.dedicatedVideoMemory = 256ull << 20;
        // Shared with the fixture, so a test can queue answers and count openings while the
        // application uses the same object.
        environment.fileDialogProvider = dialogs;
        auto application = std::make_unique<Application>(core, configuration, environment);
        application->userConfig.developerMode = developerMode;
        application->userConfig.displayBuffering = 0;
        return application;
    }

    // Whether the frames recorded now bind the texture replacements: the workload thread's renderer
    // takes its copy of the texture cache's map as each frame does (call while no frame is drawn).
    static bool framesBindReplacements(Application& application) {
        Vexil::FramebufferRenderer& renderer = *application.workloadQueue->framebufferRenderer;
        // The flag is read only after this copy; without it the renderer would still show the
        // state of its last frame.
        renderer.copyTextureMap(*application.textureCache);
        return renderer.replacementsEnabled;
    }

    static bool hostExists(Application& application) {
        // The present thread uses the host too, so the pointer is read under its lock. A test must
        // not call this while another thread keeps that lock, or it waits.
        std::lock_guard lock(application.presentQueue->inspectorMutex);
        return application.presentQueue->inspector != nullptr;
    }

    test_support::TempFolder folder;
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    uint32_t miInterrupt = 0;
    std::array<uint32_t, 14> viRegisters{};
    std::shared_ptr<platform::ScriptedFileDialog> dialogs = std::make_shared<platform::ScriptedFileDialog>();
};

TEST_F(ApplicationInspectorTest, F1WithoutDeveloperModeOnlyPrintsWhy) {
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(false);
        // Inside the lambda a failed ASSERT leaves only the lambda, not the whole test.
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        EXPECT_FALSE(application->usesInputFilters());
        SDL_Event f1 = keyDown(SDL_SCANCODE_F1);
        testing::internal::CaptureStdout();
        // F1 is consumed even when refused, so the game does not see the key.
        EXPECT_TRUE(application->sdlEventFilter(&f1));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Inspector is not available: developer mode is not enabled in the configuration.\n");
        EXPECT_FALSE(hostExists(*application));
        application->end();
    });
}

// Follows the replacement flag through four states: on at the start, off after F4, still off after
// F4 with the inspector open, on again after F4 once it is closed.
TEST_F(ApplicationInspectorTest, F1MakesAndDeletesTheHostAndF4BelongsToAnOpenInspector) {
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(true);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        EXPECT_TRUE(application->usesInputFilters());
        SDL_Event f1 = keyDown(SDL_SCANCODE_F1);
        SDL_Event f4 = keyDown(SDL_SCANCODE_F4);
        EXPECT_TRUE(framesBindReplacements(*application)) << "replacements are shown from the start";
        EXPECT_TRUE(application->sdlEventFilter(&f4));
        EXPECT_FALSE(framesBindReplacements(*application)) << "no inspector: F4 makes the frames bind the originals";
        SDL_Event f2 = keyDown(SDL_SCANCODE_F2);
        SDL_Event f3 = keyDown(SDL_SCANCODE_F3);
        EXPECT_TRUE(application->sdlEventFilter(&f2));
        // Checked before F3 so that a change made by F2 would show.
        EXPECT_FALSE(application->presentQueue->presentFromRAM.load()) << "F2 is taken and changes nothing";
        EXPECT_TRUE(application->sdlEventFilter(&f3));
        EXPECT_TRUE(application->presentQueue->presentFromRAM.load()) << "F3 presents from RAM";
        EXPECT_TRUE(application->sdlEventFilter(&f3));
        EXPECT_FALSE(application->presentQueue->presentFromRAM.load()) << "and back";
        // What is not a developer key reaches the game.
        SDL_Event letter = keyDown(SDL_SCANCODE_A);
        SDL_Event f5 = keyDown(SDL_SCANCODE_F5);
        SDL_Event f3Up = keyDown(SDL_SCANCODE_F3);
        f3Up.type = SDL_KEYUP;
        SDL_Event motion = {};
        motion.type = SDL_MOUSEMOTION;
        // One event for each reason to pass: two keys without a function, a release of F3 and an
        // event that is not a key.
        for (SDL_Event* event : {&letter, &f5, &f3Up, &motion}) {
            EXPECT_FALSE(application->sdlEventFilter(event)) << "event type " << event->type;
        }
        // The release of F3 must not have flipped the flag, and the frames must still bind the
        // originals from the F4 above.
        EXPECT_FALSE(application->presentQueue->presentFromRAM.load());
        EXPECT_FALSE(framesBindReplacements(*application));

        EXPECT_TRUE(application->sdlEventFilter(&f1));
        EXPECT_TRUE(hostExists(*application));
        // Consumed as before, but now it must not flip anything: a flip would bring the
        // replacements back.
        EXPECT_TRUE(application->sdlEventFilter(&f4));
        EXPECT_FALSE(framesBindReplacements(*application)) << "an open inspector leaves the flag to itself";
        // Frames of the game editor, each presented with the host drawn over the picture.
        for (uint32_t framebuffer : {0x100000u, 0x200000u}) {
            Vexil::Inspector::drawGameEditor(*application->state, *application->gameEditor);
            // Assigned in place, so the addresses given out in makeApplication stay valid. Only
            // the second value differs between the rounds: 0x100280, then 0x200280.
            viRegisters = {
                0x3202, framebuffer + 640, 320, 0, 0, 0, 0, 0, 0, (108u << 16) | 748u, (37u << 16) | 511u, 0, 0x200,
                0x400};
            application->updateScreen();
            // Covers only the wait below, so a present that never comes is reported instead of
            // hanging the test.
            test_support::Watchdog watchdog("a present with the inspector");
            application->presentQueue->waitForPresent(application->state->presentCounter);
        }
        // One present was counted for each of the two rounds.
        EXPECT_EQ(application->state->presentCounter, 2u);

        // The second F1 deletes the host, after which F4 belongs to the hot keys again.
        EXPECT_TRUE(application->sdlEventFilter(&f1));
        EXPECT_FALSE(hostExists(*application));
        EXPECT_TRUE(application->sdlEventFilter(&f4));
        EXPECT_TRUE(framesBindReplacements(*application)) << "F4 again: the replacements are bound again";
        application->end();
    });
    // Checked outside the lambda, when the inspector is closed and the application has ended. The
    // folder is the data path set in makeApplication.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "vexil" / "vexil-imgui.ini"))
        << "closing the inspector writes its settings";
}

// A second thread holds the inspector lock for the whole filter call, so a filter that tried to
// take it could not return.
TEST_F(ApplicationInspectorTest, WithADialogOpenTheFilterWaitsForNoLockAndF1StillActs) {
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(true);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        application->toggleInspector();
        ASSERT_TRUE(hostExists(*application));

        // Another thread holds the inspector lock while a dialog is open.
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread holder([&] {
            std::lock_guard lock(application->presentQueue->inspectorMutex);
            held = true;
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // Without this wait the filter might run before the lock is taken, and the test would
        // prove nothing.
        while (!held) {
            std::this_thread::yield();
        }
        // Set by hand to stand for a dialog on screen; no real one is opened here.
        application->fileDialog->dialogOpen = true;
        SDL_Event letter = keyDown(SDL_SCANCODE_A);
        {
            // The holder lets go only after this block, so a filter stuck on the lock trips the
            // watchdog.
            test_support::Watchdog watchdog("the input filter while a dialog is open");
            EXPECT_FALSE(application->sdlEventFilter(&letter));
        }
        // Given back before F1, because hostExists below takes the same lock on this thread.
        release = true;
        holder.join();
        SDL_Event f1 = keyDown(SDL_SCANCODE_F1);
        // The dialog flag is still set here, so this shows that F1 works while a dialog is open.
        EXPECT_TRUE(application->sdlEventFilter(&f1));
        EXPECT_FALSE(hostExists(*application)) << "F1 closed the inspector";
        application->fileDialog->dialogOpen = false;
        application->end();
    });
}

// The request is only queued at first; drawing a game editor frame is what opens the dialog, and
// by the time that call returns the answer has been applied.
TEST_F(ApplicationInspectorTest, ADialogRunsAfterTheFrameWithTheInspectorLockFree) {
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(true);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        application->toggleInspector();
        ASSERT_TRUE(hostExists(*application));

        // While the dialog is on screen (500 ms), another thread takes and leaves the inspector
        // lock again and again, as the present thread does for every image.
        int lockedWhileOpen = 0;
        bool flagWhileOpen = false;
        // Runs while the scripted dialog is open, in place of the time a user would take.
        dialogs->while_open = [&] {
            flagWhileOpen = application->fileDialog->dialogOpen.load();
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            std::thread presenter([&] {
                while (std::chrono::steady_clock::now() < end) {
                    // A try instead of a wait: if the frame still held the lock, the count would
                    // stay at 0 rather than the presenter blocking.
                    std::unique_lock lock(application->presentQueue->inspectorMutex, std::try_to_lock);
                    // A plain int is enough, since only the presenter writes it and it is read
                    // after the join.
                    lockedWhileOpen += lock.owns_lock() ? 1 : 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            // Keeps the dialog open until the presenter has used up its 500 ms.
            presenter.join();
        };
        // The answer has to be queued before the frame that opens the dialog.
        dialogs->push({platform::FileDialogStatus::Chosen, {folder.path() / "dumps"}});
        std::filesystem::path answer;
        Vexil::InspectorDialogRequest request;
        request.kind = Vexil::InspectorDialogRequest::Kind::PickFolder;
        // Captures answer by reference, so that variable must outlive the request.
        request.apply = [&](const std::filesystem::path& chosen) { answer = chosen; };
        application->gameEditor->requestDialog(std::move(request));
        {
            test_support::Watchdog watchdog("a game editor frame with a dialog");
            Vexil::Inspector::drawGameEditor(*application->state, *application->gameEditor);
        }
        EXPECT_TRUE(flagWhileOpen);
        // With 5 ms pauses there are at most about 100 tries in 500 ms; asking for more than 10
        // leaves room for a slow machine.
        EXPECT_GT(lockedWhileOpen, 10) << "the inspector lock stayed free while the dialog was open";
        EXPECT_EQ(answer, folder.path() / "dumps");
        // The flag must be cleared again, or the filter would go on skipping the inspector.
        EXPECT_FALSE(application->fileDialog->dialogOpen.load());
        EXPECT_EQ(dialogs->openings(), 1);
        application->end();
    });
}

// Replaces the drawing callback with a counter and then tries each trigger, so the running total
// tells which of them asked for an inspector frame.
TEST_F(ApplicationInspectorTest, TheStateBuildsAnInspectorFrameAtFullSyncsAndPausedScreenUpdatesInDeveloperMode) {
    withoutValidationMessages([&] {
        std::unique_ptr<Application> application = makeApplication(true);
        ASSERT_EQ(application->setup(0), SetupResult::Success);
        ASSERT_TRUE(application->state->drawInspector) << "the application connects the game editor";
        int frames = 0;
        bool pausedFrameWaited = false;
        // Replaced only after setup, which connects the callback checked above.
        application->state->drawInspector = [&] {
            frames++;
            if (application->state->debugger.paused) {
                // The kept frame is no longer being rendered or shown when the inspector draws on it.
                std::lock_guard lock(application->workloadQueue->processedMutex);
                // Both queues must have caught up with the state's counters: the last workload
                // processed and the last image presented. Otherwise the inspector would draw on a
                // frame still in use.
                pausedFrameWaited =
                    application->workloadQueue->processedWorkloadId >= application->state->workloadCounter &&
                    application->presentQueue->lastPresentedId() >= application->state->presentCounter;
            }
        };
        application->state->fullSync();
        EXPECT_EQ(frames, 1) << "a full sync";
        application->state->debugger.paused = true;
        // Paused, a screen update takes the place of the full syncs that no longer arrive, so the
        // count goes from 1 to 2.
        application->updateScreen();
        EXPECT_EQ(frames, 2) << "a VI update while paused";
        EXPECT_TRUE(pausedFrameWaited) << "the paused inspector frame waits for both queues";
        application->state->debugger.paused = false;
        application->updateScreen();
        // Unpaused, the same call must leave the count at 2, because frames then come from full
        // syncs.
        EXPECT_EQ(frames, 2) << "a VI update while running";
        // Both triggers are tried again with the mode off, the full sync and the paused update,
        // and neither may raise the count.
        application->userConfig.developerMode = false;
        application->state->fullSync();
        application->state->debugger.paused = true;
        application->updateScreen();
        EXPECT_EQ(frames, 2) << "no inspector frame without developer mode";
        // The pause is lifted before the application ends.
        application->state->debugger.paused = false;
        application->end();
    });
}

} // namespace
