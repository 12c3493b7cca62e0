// The UI renderer's command stream on the recording render device: the multisampled path the
// software Vulkan driver cannot take, and draws with handles that have no texture.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recording_device.h"
#include "tavricui/render/ui_render_interface.h"

namespace {

// Runs UiRenderInterface against a recording device and checks the text lines the device logs
// instead of pixels. A test calls make_renderer() first, after any change to the device's sample
// counts, and then frame(), which wraps one start/end pair of the renderer in a command list and
// returns the lines logged meanwhile. containing() picks out the lines of interest, and their
// number and order are what the tests assert. The renderer, queue, list and everything a frame
// drew into stay alive between frames, so targets kept or retired across frames can be observed.
class UiRendererRecordingTest : public Vexil::test::RecordingDeviceTest {
protected:
    // The users go before what they use: the renderer and list first, then the framebuffers, then
    // the textures those were built over, and the base class's teardown last.
    void TearDown() override {
        ui.reset();
        list.reset();
        queue.reset();
        framebuffers.clear();
        targets.clear();
        RecordingDeviceTest::TearDown();
    }

    void make_renderer() {
        ui = std::make_unique<tavricui::UiRenderInterface>(&renderInterface, &device, images, 2);
        ASSERT_TRUE(ui->valid());
        queue = device.createCommandQueue(trelm::RenderCommandListType::DIRECT);
        list = queue->createCommandList();
    }

    // One UI frame of width x height over a framebuffer of its own; answers the log lines it made.
    std::vector<std::string> frame(
        uint32_t width, uint32_t height, const std::function<void()>& calls = [] {}) {
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.format = trelm::B8G8R8A8_UNORM;
        desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
        // Kept in the fixture rather than freed on return, so the list's framebuffer stays valid
        // and no "destroy texture" line of the test's own mixes with the renderer's.
        targets.push_back(device.createTexture(desc));
        const trelm::RenderTexture* colors[] = {targets.back().get()};
        trelm::RenderFramebufferDesc framebuffer_desc;
        framebuffer_desc.colorAttachments = colors;
        framebuffer_desc.colorAttachmentsCount = 1;
        framebuffers.push_back(device.createFramebuffer(framebuffer_desc));
        // Discards what creating this frame's own target and framebuffer logged, so a
        // "createTexture" line in the result comes from the renderer.
        device.log.takeLines();
        list->begin();
        list->setFramebuffer(framebuffers.back().get());
        ui->start(list.get(), width, height);
        calls();
        ui->end(list.get(), framebuffers.back().get());
        list->end();
        return device.log.takeLines();
    }

    // Prefixing a search with this name limits it to commands recorded on the test's own list. The
    // cast to a reference throws if the list is not a recording one.
    const std::string& list_name() const { return dynamic_cast<Vexil::test::RecordingCommandList&>(*list).name; }

    // Plain substring match that keeps the log order; calls can be nested to require two texts in
    // one line. No match gives an empty vector.
    static std::vector<std::string> containing(const std::vector<std::string>& lines, const std::string& text) {
        std::vector<std::string> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
        return found;
    }

    // Draws an 8x8 square as triangles 0,1,2 and 0,2,3, which share the diagonal from corner 0 to
    // corner 2. The tests expect one drawIndexedInstanced line for each call.
    void draw_quad(markup::TextureHandle texture) {
        const markup::Vertex vertices[4] = {
            {{0, 0}, {255, 255, 255, 255}, {0, 0}},
            {{8, 0}, {255, 255, 255, 255}, {1, 0}},
            {{8, 8}, {255, 255, 255, 255}, {1, 1}},
            {{0, 8}, {255, 255, 255, 255}, {0, 1}},
        };
        const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
        ui->render_geometry(vertices, 4, indices, 6, texture, {0, 0});
    }

    tavricui::ImageStore images;
    std::unique_ptr<tavricui::UiRenderInterface> ui;
    std::unique_ptr<trelm::RenderCommandQueue> queue;
    std::unique_ptr<trelm::RenderCommandList> list;
    std::vector<std::unique_ptr<trelm::RenderTexture>> targets;
    std::vector<std::unique_ptr<trelm::RenderFramebuffer>> framebuffers;
};

TEST_F(UiRendererRecordingTest, MultisampledFramesDrawIntoTheirOwnTargetsMadeOncePerSize) {
    make_renderer();
    ASSERT_TRUE(ui->multisampled());
    // Both filters are needed: textures created without the render target flag must not count as
    // frame targets.
    const auto created_targets = [](const std::vector<std::string>& lines) {
        return containing(containing(lines, "createTexture"),
                          "flags=0x" + std::to_string(trelm::RenderTextureFlag::RENDER_TARGET));
    };

    std::vector<std::string> lines = frame(100, 50, [&] { draw_quad(0); });
    // The resolve target and the 8-sample target.
    std::vector<std::string> made = created_targets(lines);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_NE(made[0].find("size=100x50x1 mips=1 layers=1 samples=1"), std::string::npos) << made[0];
    EXPECT_NE(made[1].find("size=100x50x1 mips=1 layers=1 samples=8"), std::string::npos) << made[1];
    // The UI is drawn, resolved, and laid over the frame with one triangle.
    const std::vector<std::string> resolves = containing(lines, list_name() + " resolveTexture");
    ASSERT_EQ(resolves.size(), 1u);
    // "drawInstanced" is not a substring of "drawIndexedInstanced", so the quad's own draw is not
    // counted here.
    const std::vector<std::string> triangles = containing(lines, list_name() + " drawInstanced 3 1 0 0");
    EXPECT_EQ(triangles.size(), 1u);
    // Index of the first equal line. Two identical lines would give the same index, which is why
    // the counts are checked before the positions are compared.
    const auto position = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const std::vector<std::string> draws = containing(lines, list_name() + " drawIndexedInstanced");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_LT(position(draws[0]), position(resolves[0]));
    ASSERT_FALSE(triangles.empty());
    EXPECT_LT(position(resolves[0]), position(triangles[0]));

    // The same size keeps the targets; a new size makes new ones, and the old ones wait for the
    // frames that used them.
    EXPECT_TRUE(created_targets(frame(100, 50)).empty());
    lines = frame(200, 100);
    made = created_targets(lines);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_NE(made[1].find("size=200x100x1 mips=1 layers=1 samples=8"), std::string::npos) << made[1];
    EXPECT_TRUE(containing(lines, "destroy texture").empty());
    EXPECT_EQ(ui->retired_count(), 4u) << "two targets, their framebuffer and the resolve set";
    // They go when the set of the frame that retired them comes round, two frames on.
    frame(200, 100);
    EXPECT_EQ(ui->retired_count(), 4u);
    // Counting from the test's start, frame 3 retired the four objects, frame 4 used the other
    // set, and this fifth frame comes back to frame 3's set and frees them.
    lines = frame(200, 100);
    EXPECT_EQ(ui->retired_count(), 0u);
    EXPECT_EQ(containing(lines, "destroy texture").size(), 2u);
}

TEST_F(UiRendererRecordingTest, WithoutEightSamplesTheUiDrawsStraightIntoTheFrame) {
    // Set before make_renderer(), because multisampled() is asked as soon as the renderer exists.
    device.sampleCounts = trelm::RenderSampleCount_1 | trelm::RenderSampleCount_2 | trelm::RenderSampleCount_4;
    // Empties the log so that the pipeline count below covers only what make_renderer() creates.
    device.log.takeLines();
    make_renderer();
    EXPECT_FALSE(ui->multisampled());
    EXPECT_EQ(containing(device.log.lines(), "createGraphicsPipeline").size(), 1u);
    const std::vector<std::string> lines = frame(64, 64, [&] { draw_quad(0); });
    EXPECT_TRUE(containing(lines, "resolveTexture").empty());
    EXPECT_TRUE(containing(lines, "drawInstanced").empty());
    EXPECT_EQ(containing(lines, list_name() + " drawIndexedInstanced").size(), 1u);
}

TEST_F(UiRendererRecordingTest, AHandleWithoutATextureDrawsTransparentWithOneWarning) {
    device.sampleCounts = trelm::RenderSampleCount_1;
    make_renderer();
    // Capture begins after the renderer is built and ends after the frame, so only warnings from
    // the draws are examined.
    testing::internal::CaptureStderr();
    const std::vector<std::string> lines = frame(64, 64, [&] {
        draw_quad(42);
        draw_quad(42);
        draw_quad(43);
    });
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(containing(lines, list_name() + " drawIndexedInstanced").size(), 3u);
    // One texture, the transparent one, was made for all three draws.
    EXPECT_EQ(containing(lines, "createTexture").size(), 1u);
    EXPECT_NE(warnings.find("texture handle 42 has no texture"), std::string::npos) << warnings;
    // The first and last occurrence being the same position means the text appears once, although
    // handle 42 was drawn twice.
    EXPECT_EQ(warnings.find("texture handle 42"), warnings.rfind("texture handle 42")) << warnings;
    EXPECT_NE(warnings.find("texture handle 43 has no texture"), std::string::npos) << warnings;
}

} // namespace
