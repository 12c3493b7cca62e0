// Four game threads build mod screens and textures through the exports while the UI thread draws
// them from the image store. Also run under ThreadSanitizer (TAVRIC_SANITIZE=thread).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "markup/document.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/render/ui_render_interface.h"
#include "ui_api_fixture.h"
#include "watchdog.h"

namespace {

using namespace ui_api_test;
using tavricui::ContextId;

// -2, the id that stands for the root of a context.
constexpr uint32_t root = 0xFFFFFFFEu;

class ModUiThreads : public ApiFixture {
public:
    void SetUp() override {
        ApiFixture::SetUp();
        // Connects the renderer to the image store before any thread starts, so the first frame
        // can already find mod textures.
        tavricui::use_image_store(*render);
    }

    // One game thread's work; its strings, pixels and stack lie in memory of its own.
    void build_screens(int thread, int rounds) {
        // Thread 0 gets scratch + 0x10000 and thread 3 scratch + 0x40000. The areas are 64 KB
        // apart, so the threads do not share guest memory and any race found lies in the host
        // code.
        const uint32_t area = scratch + 0x10000u * static_cast<uint32_t>(thread + 1);
        const uint32_t stack = stack_top + 0x10000u * static_cast<uint32_t>(thread + 1);
        // Makes one export call with registers and a stack pointer of its own, so calls on
        // different threads have no CPU state in common. At most four arguments are passed, all in
        // registers.
        const auto run = [&](const char* name, std::initializer_list<uint32_t> args) {
            CpuContext ctx;
            tavric_init_context(&ctx);
            int index = 0;
            for (uint32_t value : args) {
                tavric::host_call::arg_register(&ctx, index++) = value;
            }
            tavric::host_call::set_stack_pointer(&ctx, stack);
            tavric::overlays::find_base_export(name)(rdram, &ctx);
            return static_cast<uint32_t>(ctx.r2);
        };
        std::vector<uint8_t> pixels(4 * 4 * 4, static_cast<uint8_t>(0x40 * thread));
        put_bytes(area + 0x100, pixels);
        for (int i = 0; i < rounds; ++i) {
            // The text is short enough to stay below the pixels at area + 0x100.
            put_string(area, "thread " + std::to_string(thread) + " round " + std::to_string(i));
            const uint32_t context = run("tavricui_create_context", {});
            run("tavricui_open_context", {context});
            const uint32_t label = run("tavricui_create_label", {context, root, area, 1u});
            const uint32_t texture = run("tavricui_create_texture_rgba32", {area + 0x100, 4u, 4u});
            const uint32_t view = run("tavricui_create_imageview", {context, root, texture});
            run("tavricui_set_width", {view, float_bits(8.0f), 0u});
            run("tavricui_set_text", {label, area});
            // Shown while this thread has the context open. Nothing hides it later, so the UI
            // thread has more and more documents to draw, up to 100.
            ContextId{context}.get_document()->show(markup::FocusFlag::None);
            run("tavricui_close_context", {context});
            // The image view still refers to the texture at this point, so destroying it can
            // coincide with a frame that draws it.
            run("tavricui_destroy_texture", {texture});
        }
    }
};

TEST_F(ModUiThreads, GameThreadsBuildWhileTheUiThreadDraws) {
    constexpr int threads = 4;
    constexpr int rounds = 25;
    const uint64_t bytes_before = tavricui::image_store().bytes_held();
    std::atomic<int> finished{0};
    // If the threads block each other, the joins below would wait forever; this puts a limit on
    // the wait.
    test_support::Watchdog watchdog("the game threads finishing", std::chrono::seconds(120));

    std::thread ui([&] {
        int frames = 0;
        // Both conditions must be met to stop, so at least 20 frames are drawn even when the game
        // threads finish first. The acquire pairs with the release below.
        while (finished.load(std::memory_order_acquire) < threads || frames < 20) {
            {
                // Held over update and render together, and let go before the yield so that game
                // threads can get in between frames.
                std::lock_guard lock(tavricui::ui_mutex());
                markup_context->update();
                markup_context->render();
            }
            ++frames;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> game;
    for (int t = 0; t < threads; ++t) {
        // `t` is copied because it changes while the threads run. The rest may be captured by
        // reference, since the threads are joined before those variables go away.
        game.emplace_back([&, t] {
            build_screens(t, rounds);
            finished.fetch_add(1, std::memory_order_release);
        });
    }
    for (std::thread& thread : game) {
        thread.join();
    }
    // Joined last, as its loop waits for the game threads to be counted as finished.
    ui.join();
    // Compared only after the drawing has ended: every texture was destroyed, so the store must
    // hold no more bytes than before.
    EXPECT_EQ(tavricui::image_store().bytes_held(), bytes_before);
}

} // namespace
