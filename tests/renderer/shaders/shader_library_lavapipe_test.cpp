// The shader library on the software Vulkan driver with the validation layer: both set-up calls
// make every pipeline, the idle step's dispatch runs, and a library pass writes a texture that reads
// back through the texture-to-buffer copy.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "lavapipe_test.h"
#include "library_records.h"
#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"
#include "vexil/shader_library.h"

namespace Vexil::test {
namespace {

class ShaderLibraryLavapipeTest : public LavapipeTest {
protected:
    std::unique_ptr<ShaderLibrary> setUpLibrary(uint32_t sampleCount) {
        auto library = std::make_unique<ShaderLibrary>(false, false);
        EXPECT_TRUE(library->setupCommonShaders(renderInterface(), device()));
        trelm::RenderMultisampling multisampling;
        multisampling.sampleCount = sampleCount;
        EXPECT_TRUE(library->setupMultisamplingShaders(renderInterface(), device(), multisampling));
        return library;
    }
};

TEST_F(ShaderLibraryLavapipeTest, BothSetUpsMakeEveryPipelineWithOneAndFourSamples) {
    for (const uint32_t sampleCount : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << sampleCount << " samples");
        const std::unique_ptr<ShaderLibrary> library = setUpLibrary(sampleCount);
        for (const ExpectedRecord& expected : expectedRecords()) {
            const ShaderRecord& record = (*library).*expected.member;
            if (expected.perSampleCount && sampleCount == 1) {
                EXPECT_EQ(record.pipeline, nullptr) << expected.name;
                continue;
            }
            ASSERT_NE(record.pipeline, nullptr) << expected.name;
            EXPECT_TRUE(record.pipeline->isValid()) << expected.name;
            EXPECT_TRUE(record.pipelineLayout->isValid()) << expected.name;
        }
    }
}

TEST_F(ShaderLibraryLavapipeTest, SwitchingSampleCountsRebuildsWithoutMessages) {
    const std::unique_ptr<ShaderLibrary> library = setUpLibrary(4);
    trelm::RenderMultisampling one;
    EXPECT_TRUE(library->setupMultisamplingShaders(renderInterface(), device(), one));
    EXPECT_TRUE(library->renderTargetCopyColorMS.pipeline->isValid()) << "the 4-sample copy stays";
}

// The idle step's dispatch has no effect to read back: what it must do is run on the device without
// a validation message (the fixture fails the test on any) and let its submission complete.
TEST_F(ShaderLibraryLavapipeTest, IdleDispatchRuns) {
    const std::unique_ptr<ShaderLibrary> library = setUpLibrary(1);
    ASSERT_NE(library->idle.pipeline, nullptr);
    ASSERT_TRUE(library->idle.pipeline->isValid());
    ASSERT_TRUE(library->idle.pipelineLayout->isValid());
    bool recorded = false;
    run([&](trelm::RenderCommandList& list) {
        recorded = true;
        list.setPipeline(library->idle.pipeline.get());
        list.setComputePipelineLayout(library->idle.pipelineLayout.get());
        list.dispatch(1, 1, 1);
    });
    EXPECT_TRUE(recorded);
}

// histogramSet writes its constant into the first texel of LuminanceOutput.
TEST_F(ShaderLibraryLavapipeTest, AComputePassWritesATextureThatReadsBack) {
    const std::unique_ptr<ShaderLibrary> library = setUpLibrary(1);
    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = 4;
    desc.height = 2;
    desc.format = trelm::R32_FLOAT;
    desc.flags = trelm::RenderTextureFlag::STORAGE | trelm::RenderTextureFlag::UNORDERED_ACCESS;
    std::unique_ptr<trelm::RenderTexture> output = device()->createTexture(desc);
    const HistogramSetDescriptorSet set(device());
    set.descriptorSet->setTexture(set.LuminanceOutput, output.get(), trelm::RenderTextureLayout::GENERAL);
    HistogramSetCB constants;
    constants.luminanceValue = 0.375f;

    run([&](trelm::RenderCommandList& list) {
        const trelm::RenderTextureBarrier toWrite = {output.get(), trelm::RenderTextureLayout::GENERAL};
        list.barriers(trelm::RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
        list.setPipeline(library->histogramSet.pipeline.get());
        list.setComputePipelineLayout(library->histogramSet.pipelineLayout.get());
        list.setComputePushConstants(0, &constants);
        list.setComputeDescriptorSet(set.descriptorSet.get(), 0);
        list.dispatch(1, 1, 1);
    });
    const std::vector<uint8_t> texels = readRenderTarget(*output, desc);
    ASSERT_EQ(texels.size(), 4u * 2u * 4u);
    float first;
    std::memcpy(&first, texels.data(), 4);
    EXPECT_EQ(first, 0.375f);
}

} // namespace
} // namespace Vexil::test
