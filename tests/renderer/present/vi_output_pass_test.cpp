// The VI output pass on the recording device: where the picture lands in the swap chain, its push
// constants, when its descriptor set is made again, and the pictures it leaves undrawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_swap_chain.h"
#include "ntsc_vi.h"
#include "recording_shader_library.h"
#include "vexil/vi_output_pass.h"

namespace Vexil::test {
namespace {

using Filtering = UserConfiguration::Filtering;

class VIOutputPassTest : public RecordingShaderLibraryTest {
protected:
    void SetUp() override {
        RecordingShaderLibraryTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        queue = device.createCommandQueue(trelm::RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = 640;
        desc.height = 480;
        desc.format = trelm::R8G8B8A8_UNORM;
        picture = device.createTexture(desc);
        device.log.takeLines();
    }

    VIOutputPass::Parameters parameters(FakeSwapChain& swapChain, const VI& vi) {
        VIOutputPass::Parameters p;
        p.device = &device;
        p.commandList = list.get();
        p.texture = picture.get();
        p.swapChain = &swapChain;
        p.shaderLibrary = library.get();
        p.resolutionScale[0] = 2.0f;
        p.resolutionScale[1] = 2.0f;
        p.textureWidth = 640;
        p.textureHeight = 480;
        p.vi = &vi;
        return p;
    }

    // The pass's commands without the list's name; `madeSet` tells whether it made a descriptor set.
    std::vector<std::string> record(VIOutputPass& pass, const VIOutputPass::Parameters& p) {
        device.log.takeLines();
        list->begin();
        pass.draw(p);
        list->end();
        std::vector<std::string> lines;
        madeSet = false;
        for (const std::string& line : device.log.takeLines()) {
            madeSet = madeSet || line.rfind("createDescriptorSet", 0) == 0;
            const size_t space = line.find(' ');
            const std::string body = line.substr(space + 1);
            if (line.rfind("list#", 0) == 0 && body != "begin" && body != "end") {
                lines.push_back(body);
            }
        }
        return lines;
    }

    static std::string pushConstants(float vw, float vh, float tw, float th, float gamma) {
        const float values[5] = {vw, vh, tw, th, gamma};
        uint32_t words[5];
        std::memcpy(words, values, sizeof(words));
        std::string text;
        for (const uint32_t word : words) {
            char hex[16];
            std::snprintf(hex, sizeof(hex), "%s%08X", text.empty() ? "" : " ", word);
            text += hex;
        }
        return text;
    }

    bool madeSet = false;
    std::unique_ptr<trelm::RenderCommandQueue> queue;
    std::unique_ptr<trelm::RenderCommandList> list;
    std::unique_ptr<trelm::RenderTexture> picture;
};

// A 320 x 240 picture at scale 2 on a 1920 x 1080 swap chain is fitted by height (2.25) and
// centred: bars left and right, with the registers' size, scale and gamma in the constants.
TEST_F(VIOutputPassTest, FitsThePictureAndPushesItsConstants) {
    FakeSwapChain swapChain(device, platform::steady_clock(), 1920, 1080);
    VI vi = ntscVI();
    vi.status |= 0x8; // gamma
    VIOutputPass pass;
    const std::vector<std::string> lines = record(pass, parameters(swapChain, vi));
    ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "setViewports [240,0,1440,1080,0,1]");
    EXPECT_EQ(lines[1], "setScissors [240,0,1680,1080]");
    EXPECT_EQ(lines[2].rfind("setPipeline ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("setGraphicsPipelineLayout ", 0), 0u);
    EXPECT_EQ(lines[4].rfind("setGraphicsDescriptorSet ", 0), 0u);
    EXPECT_EQ(lines[5], "setGraphicsPushConstants 0 +0 [" +
                            pushConstants(640.0f, 480.0f, 640.0f, 480.0f, 0.45454543828964233f) + "]");
    EXPECT_EQ(lines[6], "setVertexBuffers 0 []");
    EXPECT_EQ(lines[7], "drawInstanced 3 1 0 0");
}

// A portrait swap chain fits by width, with bars above and below; without black-border removal
// the fit is the 320 x 240 one whatever the registers say, while the constants keep their size.
TEST_F(VIOutputPassTest, PortraitAndFixedSizeFits) {
    FakeSwapChain portrait(device, platform::steady_clock(), 1080, 1920);
    VI vi = ntscVI();
    VIOutputPass pass;
    std::vector<std::string> lines = record(pass, parameters(portrait, vi));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "setViewports [0,555,1080,810,0,1]");
    EXPECT_EQ(lines[1], "setScissors [0,555,1080,1365]");

    FakeSwapChain wide(device, platform::steady_clock(), 1920, 1080);
    vi.vRegion = (37u << 16) | 311u; // 137 lines: 140 rows after rounding
    VIOutputPass::Parameters p = parameters(wide, vi);
    p.removeBlackBorders = false;
    lines = record(pass, p);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "setViewports [240,0,1440,1080,0,1]");
    EXPECT_EQ(lines[5], "setGraphicsPushConstants 0 +0 [" + pushConstants(640.0f, 280.0f, 640.0f, 480.0f, 1.0f) + "]");
}

// The set is made again only when the filter's sampler changes: linear and pixel scaling share one.
TEST_F(VIOutputPassTest, RebuildsItsSetOnlyForAnotherSampler) {
    FakeSwapChain swapChain(device, platform::steady_clock(), 1920, 1080);
    const VI vi = ntscVI();
    VIOutputPass pass;
    struct Step {
        Filtering filtering;
        bool newSet;
        const ShaderRecord ShaderLibrary::*record;
    };
    const Step steps[] = {
        {Filtering::Linear, true, &ShaderLibrary::videoInterfaceLinear},
        {Filtering::AntiAliasedPixelScaling, false, &ShaderLibrary::videoInterfacePixelScaling},
        {Filtering::Linear, false, &ShaderLibrary::videoInterfaceLinear},
        {Filtering::Nearest, true, &ShaderLibrary::videoInterfaceNearest},
        {Filtering::Nearest, false, &ShaderLibrary::videoInterfaceNearest},
        {Filtering::AntiAliasedPixelScaling, true, &ShaderLibrary::videoInterfacePixelScaling},
    };
    for (const Step& step : steps) {
        VIOutputPass::Parameters p = parameters(swapChain, vi);
        p.filtering = step.filtering;
        const std::vector<std::string> lines = record(pass, p);
        EXPECT_EQ(madeSet, step.newSet) << int(step.filtering) << ": " << ::testing::PrintToString(lines);
        const std::string pipeline = "setPipeline " + nameOf((library.get()->*step.record).pipeline.get());
        EXPECT_NE(std::find(lines.begin(), lines.end(), pipeline), lines.end()) << pipeline;
    }
}

// Nothing is recorded for a picture the VI does not show or that has no texture: the image keeps
// its clear colour.
TEST_F(VIOutputPassTest, RecordsNothingWithoutAPicture) {
    FakeSwapChain swapChain(device, platform::steady_clock(), 1920, 1080);
    VI empty = ntscVI();
    empty.vRegion = (300u << 16) | 200u; // end above start: a view size of 0
    struct Case {
        const char* what;
        bool removeBlackBorders;
        bool texture;
        const VI* vi;
    };
    const VI shown = ntscVI();
    const Case cases[] = {
        {"view size 0", true, true, &empty},
        {"view size 0, fixed fit", false, true, &empty},
        {"no texture", true, false, &shown},
    };
    for (const Case& c : cases) {
        VIOutputPass pass;
        VIOutputPass::Parameters p = parameters(swapChain, *c.vi);
        p.removeBlackBorders = c.removeBlackBorders;
        if (!c.texture) {
            p.texture = nullptr;
        }
        EXPECT_TRUE(record(pass, p).empty()) << c.what;
    }
}

} // namespace
} // namespace Vexil::test
