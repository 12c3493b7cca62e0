// A mod's image view drawn by the UI renderer on the software Vulkan driver with the validation
// layer while a game thread retargets it to new textures and destroys the old ones: no validation
// message, and the image store ends up empty.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "lavapipe_test.h"
#include "markup/context.h"
#include "markup/document.h"
#include "tavric/contract.h"
#include "tavric/host_call.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/render/ui_render_interface.h"
#include "tavricui_menus/api/ui_api.h"
#include "watchdog.h"

namespace {

namespace rd = tavric::rdram;

// Draws 200 frames on the main thread while a second thread, acting as the game, keeps giving an
// image view a new texture and destroying the previous one. Both threads use the same context,
// view and image store. A frame counter paces the game thread and tells it when to stop, and the
// UI mutex is held while a frame is recorded. At the end the image store must hold as many bytes
// as at the start.
constexpr uint32_t width = 160;
constexpr uint32_t height = 120;
constexpr uint32_t pixels_at = 0x80010000u;
constexpr uint32_t stack_top = 0x80100000u;
constexpr uint32_t root = 0xFFFFFFFEu;

class ModTexturesLavapipe : public Vexil::test::LavapipeTest {
protected:
    void SetUp() override {
        LavapipeTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the code below would go on without a usable device.
        if (HasFatalFailure()) {
            return;
        }
        rdram = tavric::allocate_rdram();
        ASSERT_NE(rdram, nullptr);
        tavricui::register_ui_exports();
        ui = std::make_unique<tavricui::UiRenderInterface>(renderInterface(), device(), tavricui::image_store(), 2);
        ASSERT_TRUE(ui->valid());
        markup_context = std::make_unique<markup::Context>("main", markup::Vector2i{int(width), int(height)});
        markup_context->set_render_interface(ui.get());
        tavricui::set_markup_context(markup_context.get(), "");

        target_desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        target_desc.width = width;
        target_desc.height = height;
        // The target takes its format from the UI renderer, so that the two match.
        target_desc.format = ui->render_format();
        target_desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
        target = device()->createTexture(target_desc);
        const trelm::RenderTexture* colors[] = {target.get()};
        trelm::RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        framebuffer = device()->createFramebuffer(desc);
    }

    void TearDown() override {
        // Contexts go first, while the markup context and the renderer still exist. The renderer
        // goes before the framebuffer and the target, and the base class is torn down last.
        tavricui::destroy_all_contexts();
        tavricui::set_markup_context(nullptr, "");
        markup_context.reset();
        ui.reset();
        framebuffer.reset();
        target.reset();
        // SetUp may have returned before the memory was allocated.
        if (rdram != nullptr) {
            tavric::free_rdram(rdram);
        }
        LavapipeTest::TearDown();
    }

    // An export called as mod code on `thread`'s own stack.
    uint32_t call(int thread, const char* name, std::initializer_list<uint32_t> args) {
        CpuContext ctx;
        tavric_init_context(&ctx);
        int index = 0;
        for (uint32_t value : args) {
            tavric::host_call::set_arg(&ctx, index++, value);
        }
        // Thread 0 gets 0x80100000 and thread 1 gets 0x80110000, so calls running at the same time
        // do not share a guest stack.
        tavric::host_call::set_stack_pointer(&ctx, stack_top + 0x10000u * static_cast<uint32_t>(thread));
        tavric::overlays::find_base_export(name)(rdram, &ctx);
        return static_cast<uint32_t>(ctx.r2);
    }

    // One UI frame over the target, submitted and waited for.
    void frame() {
        run([&](trelm::RenderCommandList& list) {
            // The target must be in the colour write layout before it is cleared and drawn to.
            const trelm::RenderTextureBarrier to_color = {target.get(), trelm::RenderTextureLayout::COLOR_WRITE};
            list.barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
            // Held until the end of recording, because update and render read the elements that
            // the game thread's exports change. It is released when this lambda returns, so a
            // texture can be destroyed after a frame that uses it has been recorded.
            std::lock_guard lock(tavricui::ui_mutex());
            ui->start(&list, width, height);
            markup_context->update();
            markup_context->render();
            ui->end(&list, framebuffer.get());
        });
    }

    uint8_t* rdram = nullptr;
    std::unique_ptr<tavricui::UiRenderInterface> ui;
    std::unique_ptr<markup::Context> markup_context;
    trelm::RenderTextureDesc target_desc;
    std::unique_ptr<trelm::RenderTexture> target;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer;
};

TEST_F(ModTexturesLavapipe, DestroyingTexturesOnAGameThreadWhileFramesDraw) {
    // Taken as a baseline, so the final check does not depend on what the store held before.
    const uint64_t bytes_before = tavricui::image_store().bytes_held();
    std::vector<uint8_t> pixels(16 * 16 * 4, 0xC0);
    rd::copy_to_rdram(rdram, pixels_at, pixels.data(), pixels.size());

    const uint32_t context = call(0, "tavricui_create_context", {});
    call(0, "tavricui_open_context", {context});
    uint32_t texture = call(0, "tavricui_create_texture_rgba32", {pixels_at, 16u, 16u});
    const uint32_t view = call(0, "tavricui_create_imageview", {context, root, texture});
    call(0, "tavricui_set_width", {view, 0x42800000u /* 64.0f */, 0u});
    call(0, "tavricui_set_height", {view, 0x42800000u, 0u});
    // Done before the game thread starts, so no other thread is using the document yet.
    tavricui::ContextId{context}.get_document()->show(markup::FocusFlag::None);
    call(0, "tavricui_close_context", {context});

    constexpr int frames = 200;
    std::atomic<int> frame_number{0};
    std::atomic<int> replaced{0};
    // Ends the test if the two threads block each other, instead of letting it hang.
    test_support::Watchdog watchdog("200 frames with a game thread", std::chrono::seconds(300));
    std::thread game([&] {
        int last = -1;
        while (frame_number.load(std::memory_order_acquire) < frames) {
            const int now = frame_number.load(std::memory_order_acquire);
            // Allows at most one swap for each group of five frames. -1 / 5 truncates to 0, so
            // frames 0 to 4 count as already handled and the first swap waits for frame 5.
            if (now / 5 == last / 5) {
                std::this_thread::yield();
                continue;
            }
            last = now;
            // A new texture for the view, then the old one destroyed while frames may still use it.
            const uint32_t fresh = call(1, "tavricui_create_texture_rgba32", {pixels_at, 16u, 16u});
            // The view's id is looked up in the open context, so this thread opens the context
            // around the change and closes it again at once.
            call(1, "tavricui_open_context", {context});
            call(1, "tavricui_set_imageview_texture", {view, fresh});
            call(1, "tavricui_close_context", {context});
            call(1, "tavricui_destroy_texture", {texture});
            // After the thread starts, only the game thread uses this variable, so it needs no
            // lock.
            texture = fresh;
            replaced.fetch_add(1, std::memory_order_relaxed);
        }
        // The last texture is still in the store when the loop ends and must go too, or the byte
        // count would not return to the baseline.
        call(1, "tavricui_destroy_texture", {texture});
    });
    for (int i = 0; i < frames; ++i) {
        frame();
        // Stored after the frame has been waited for; the release pairs with the acquire loads in
        // the game thread.
        frame_number.store(i + 1, std::memory_order_release);
    }
    // Joining comes before the checks, so the last destroy is done and the relaxed counter can be
    // read.
    game.join();
    // Without a single swap the run would prove nothing about destroying textures in use.
    EXPECT_GT(replaced.load(), 0);
    EXPECT_EQ(tavricui::image_store().bytes_held(), bytes_before);
}

} // namespace
