// The developer hot keys as the window's listener: which events they take, what they flip,
// and what they leave to the game.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "vexil/developer_hot_keys.h"

namespace {

// An inspector that records what it is offered.
class RecordingInspector final : public Vexil::InspectorHost {
public:
    // The answers the hot keys get from the inspector are set by each test; the counters show
    // which calls reached it.
    bool fileDialog = false;
    bool consumes = false;
    int offered = 0;
    int toggles = 0;
    bool fileDialogOpen() const override { return fileDialog; }
    bool processEvent(SDL_Event*) override {
        offered++;
        return consumes;
    }
    void toggle() override { toggles++; }
};

// Only the type and the scancode are filled in, so a filter that looked at the keycode would see
// 0.
SDL_Event keyDown(SDL_Scancode scancode) {
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    return event;
}

class DeveloperHotKeysTest : public ::testing::Test {
protected:
    RecordingInspector inspector;
    // Holds a reference to the inspector, which therefore must be declared first.
    Vexil::DeveloperHotKeys keys{inspector};
    void SetUp() override {
        // Both conditions are met by default; tests of the refusals switch them off again.
        keys.setDeveloperMode(true);
        keys.setTargetsReady(true);
    }
};

TEST_F(DeveloperHotKeysTest, FunctionKeysActAndAreConsumed) {
    SDL_Event f1 = keyDown(SDL_SCANCODE_F1);
    SDL_Event f2 = keyDown(SDL_SCANCODE_F2);
    SDL_Event f3 = keyDown(SDL_SCANCODE_F3);
    SDL_Event f4 = keyDown(SDL_SCANCODE_F4);
    EXPECT_TRUE(keys.sdlEventFilter(&f1));
    EXPECT_EQ(inspector.toggles, 1);
    EXPECT_TRUE(keys.sdlEventFilter(&f2));
    // F2 is taken but flips nothing.
    EXPECT_FALSE(keys.presentFromRAM().load());
    EXPECT_TRUE(keys.sdlEventFilter(&f3));
    EXPECT_TRUE(keys.presentFromRAM().load());
    EXPECT_TRUE(keys.sdlEventFilter(&f3));
    EXPECT_FALSE(keys.presentFromRAM().load());
    EXPECT_TRUE(keys.sdlEventFilter(&f4));
    EXPECT_TRUE(keys.textureCacheDebug().load());
    // F4 has its own flag and leaves the one of F3 alone.
    EXPECT_FALSE(keys.presentFromRAM().load());
    // F1, F2, F3 twice and F4: the inspector was offered each of them and declined before the hot
    // key acted.
    EXPECT_EQ(inspector.offered, 5);
}

TEST_F(DeveloperHotKeysTest, OtherEventsReachTheGame) {
    SDL_Event letter = keyDown(SDL_SCANCODE_A);
    SDL_Event f5 = keyDown(SDL_SCANCODE_F5);
    SDL_Event keyUp = keyDown(SDL_SCANCODE_F3);
    // The same key as the working F3 event, so only the type keeps it from acting.
    keyUp.type = SDL_KEYUP;
    SDL_Event motion = {};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_FALSE(keys.sdlEventFilter(&letter));
    EXPECT_FALSE(keys.sdlEventFilter(&f5));
    EXPECT_FALSE(keys.sdlEventFilter(&keyUp));
    EXPECT_FALSE(keys.sdlEventFilter(&motion));
    EXPECT_FALSE(keys.presentFromRAM().load());
    EXPECT_EQ(inspector.offered, 4) << "the inspector sees every event first";
}

TEST_F(DeveloperHotKeysTest, OpenInspectorConsumesFirst) {
    inspector.consumes = true;
    SDL_Event f3 = keyDown(SDL_SCANCODE_F3);
    // The true result comes from the inspector here, which is why the flag below must still be
    // false.
    EXPECT_TRUE(keys.sdlEventFilter(&f3));
    EXPECT_FALSE(keys.presentFromRAM().load()) << "the inspector took the key";
}

// The inspector would consume everything, so F4 can only work because the open dialog makes the
// filter skip it.
TEST_F(DeveloperHotKeysTest, FileDialogKeepsEventsFromTheInspectorButKeysStillAct) {
    inspector.consumes = true;
    inspector.fileDialog = true;
    SDL_Event f4 = keyDown(SDL_SCANCODE_F4);
    SDL_Event letter = keyDown(SDL_SCANCODE_A);
    EXPECT_TRUE(keys.sdlEventFilter(&f4));
    EXPECT_TRUE(keys.textureCacheDebug().load());
    // With the inspector skipped, a key that is no hot key goes to the game.
    EXPECT_FALSE(keys.sdlEventFilter(&letter));
    EXPECT_EQ(inspector.offered, 0);
}

TEST_F(DeveloperHotKeysTest, NothingWithoutDeveloperModeOrTargets) {
    SDL_Event f3 = keyDown(SDL_SCANCODE_F3);
    // Each condition is taken away alone while the other holds, so either one is enough to stop
    // the filter.
    keys.setTargetsReady(false);
    EXPECT_FALSE(keys.sdlEventFilter(&f3));
    keys.setTargetsReady(true);
    keys.setDeveloperMode(false);
    EXPECT_FALSE(keys.usesInputFilters());
    EXPECT_FALSE(keys.sdlEventFilter(&f3));
    EXPECT_FALSE(keys.presentFromRAM().load());
    // Without both conditions the inspector is not even offered the event.
    EXPECT_EQ(inspector.offered, 0);
}

// The refusal prints its reason and leaves the inspector untouched; switching the mode on makes
// the same call work.
TEST_F(DeveloperHotKeysTest, ToggleWithoutDeveloperModeOnlyPrints) {
    keys.setDeveloperMode(false);
    testing::internal::CaptureStdout();
    keys.toggleInspector();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Inspector is not available: developer mode is not enabled in the configuration.\n");
    EXPECT_EQ(inspector.toggles, 0);
    keys.setDeveloperMode(true);
    keys.toggleInspector();
    EXPECT_EQ(inspector.toggles, 1);
}

TEST(NullInspectorHostTest, ConsumesNothing) {
    Vexil::NullInspectorHost inspector;
    Vexil::DeveloperHotKeys keys(inspector);
    keys.setDeveloperMode(true);
    keys.setTargetsReady(true);
    SDL_Event letter = keyDown(SDL_SCANCODE_A);
    SDL_Event f1 = keyDown(SDL_SCANCODE_F1);
    EXPECT_FALSE(keys.sdlEventFilter(&letter));
    // F1 is consumed by the hot keys themselves, even when the host behind them does nothing.
    EXPECT_TRUE(keys.sdlEventFilter(&f1));
}

} // namespace
