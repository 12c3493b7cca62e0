#pragma once
// A test that renders into an SDL window on the X server the test script starts: it skips
// without DISPLAY, connects to the server and makes the window before each test, and destroys the
// window and closes the connection after. A Vulkan back end's
// validation layer prints its messages, so `withoutValidationMessages` runs a body with standard
// output and error captured and fails the test on any of them.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

#include "output_capture.h"
#include "x11_video.h"

namespace Vexil::test {

class WindowTest : public ::testing::Test {
protected:
    WindowTest(const char* windowTitle, int windowWidth, int windowHeight)
        : title(windowTitle), width(windowWidth), height(windowHeight) {}

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server (run under xvfb-run)";
        }
        ASSERT_EQ(test_support::init_x11_video(), 0) << SDL_GetError();
        window =
            SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }

    void TearDown() override {
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    // Runs `body` with standard output and error captured and fails on any validation message.
    static void withoutValidationMessages(const std::function<void()>& body) {
        std::string output;
        // An exception must not leave the descriptors redirected.
        const auto guarded = [&] {
            try {
                body();
            } catch (const std::exception& error) {
                ADD_FAILURE() << "exception: " << error.what();
            }
        };
        output += test_support::capture_output(STDERR_FILENO, [&] { output += test_support::capture_stdout(guarded); });
        // What the body printed, failures of its own included, is shown when anything failed.
        const bool failed = ::testing::Test::HasFailure();
        EXPECT_EQ(output.find("Validation"), std::string::npos);
        EXPECT_EQ(output.find("VUID"), std::string::npos);
        if (failed || ::testing::Test::HasFailure()) {
            std::fputs(output.c_str(), stdout);
        }
    }

    const char* title;
    int width;
    int height;
    SDL_Window* window = nullptr;
};

} // namespace Vexil::test
