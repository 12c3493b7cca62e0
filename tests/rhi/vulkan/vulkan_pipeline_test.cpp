// Pipeline layouts, pipelines and descriptor sets on the software driver.
#include <cstring>

#include "rhi_test_shaders.h"
#include "trelm/render_builders.h"
#include "vulkan_test_harness.h"

namespace trelm::test {
namespace {

using VulkanPipelineTest = VulkanTest;

// Declares the resources of the readback compute shader once, so that the pipeline layout and the
// descriptor set in a test come from the same description. The stored values are descriptor
// indices, which count array elements: the two textures at binding 1 take indices 1 and 2, which
// puts the sampler at 3 and the output at 4. Both builders are members because the tests call
// getDesc() on them after construction.
struct ReadbackLayout {
    RenderDescriptorSetBuilder setBuilder;
    RenderPipelineLayoutBuilder layoutBuilder;
    uint32_t constants = 0;
    uint32_t textures = 0;
    uint32_t sampler = 0;
    uint32_t output = 0;

    ReadbackLayout() {
        setBuilder.begin();
        constants = setBuilder.addConstantBuffer(0);
        textures = setBuilder.addTexture(1, 2);
        sampler = setBuilder.addSampler(3);
        output = setBuilder.addReadWriteStructuredBuffer(4);
        // The set description is closed before the pipeline layout builder takes it in, so all
        // four ranges are part of it by then.
        setBuilder.end();
        layoutBuilder.begin();
        layoutBuilder.addDescriptorSet(setBuilder);
        layoutBuilder.end();
    }
};

// Checks the index arithmetic of ReadbackLayout first, then that a layout and a compute pipeline
// built from it get real Vulkan handles. Nothing is dispatched here.
TEST_F(VulkanPipelineTest, ComputePipelineAndLayout) {
    ReadbackLayout layout;
    EXPECT_EQ(layout.textures, 1u);
    EXPECT_EQ(layout.sampler, 3u);
    EXPECT_EQ(layout.output, 4u);
    std::unique_ptr<RenderPipelineLayout> pipelineLayout =
        device()->createPipelineLayout(layout.layoutBuilder.getDesc());
    // The handle sits in the Vulkan class behind the interface, hence the cast. This is an ASSERT
    // because the pipeline below is built on this layout.
    ASSERT_NE(static_cast<VulkanPipelineLayout*>(pipelineLayout.get())->vk, VK_NULL_HANDLE);
    std::unique_ptr<RenderShader> shader =
        device()->createShader(kReadbackCS, kReadbackCSSize, "CSMain", RenderShaderFormat::SPIRV);
    RenderComputePipelineDesc desc;
    desc.pipelineLayout = pipelineLayout.get();
    desc.computeShader = shader.get();
    std::unique_ptr<RenderPipeline> pipeline = device()->createComputePipeline(desc);
    EXPECT_NE(static_cast<VulkanPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
    // A compute pipeline has no named programs, so looking up an arbitrary name gives index 0
    // instead of failing.
    EXPECT_EQ(pipeline->getProgram("anything").programIndex, 0u);
}

// Builds two pipelines from one layout and one vertex shader: a blended colour pass with depth,
// then a depth and stencil pass without a pixel shader. Creation is the whole test, as nothing is
// drawn.
TEST_F(VulkanPipelineTest, GraphicsPipelinesWithColourAndDepthTargets) {
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin(false, true);
    layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
    layoutBuilder.end();
    std::unique_ptr<RenderPipelineLayout> layout = device()->createPipelineLayout(layoutBuilder.getDesc());
    const auto* vulkanLayout = static_cast<VulkanPipelineLayout*>(layout.get());
    // The size has to hold before the next check may read element 0.
    ASSERT_EQ(vulkanLayout->pushConstantRanges.size(), 1u);
    // The range was declared for the pixel stage alone, so the fragment bit must be the one bit
    // set. An extra stage would also change what vkCmdPushConstants has to be given.
    EXPECT_EQ(vulkanLayout->pushConstantRanges[0].stageFlags, VkShaderStageFlags(VK_SHADER_STAGE_FRAGMENT_BIT));
    std::unique_ptr<RenderShader> vertex =
        device()->createShader(kTriangleVS, kTriangleVSSize, "VSMain", RenderShaderFormat::SPIRV);
    std::unique_ptr<RenderShader> pixel =
        device()->createShader(kTrianglePS, kTrianglePSSize, "PSMain", RenderShaderFormat::SPIRV);

    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertex.get();
    desc.pixelShader = pixel.get();
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = R8G8B8A8_UNORM;
    desc.renderTargetBlend[0].blendEnabled = true;
    desc.renderTargetBlend[0].srcBlend = RenderBlend::SRC_ALPHA;
    desc.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC_ALPHA;
    desc.depthTargetFormat = D32_FLOAT;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = RenderComparisonFunction::LESS_EQUAL;
    desc.cullMode = RenderCullMode::BACK;
    // The bias is left to the command list here, while the depth-only pipeline below bakes in
    // fixed values, so the two cover both ways of setting it.
    desc.dynamicDepthBiasEnabled = true;
    std::unique_ptr<RenderPipeline> pipeline = device()->createGraphicsPipeline(desc);
    EXPECT_NE(static_cast<VulkanPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
    // The graphics pipeline carries a render pass of its own, made to fit the colour and depth
    // formats in the description.
    EXPECT_NE(static_cast<VulkanGraphicsPipeline*>(pipeline.get())->renderPass, VK_NULL_HANDLE);

    // No pixel shader, render target count or colour format is set, so this description covers a
    // pipeline whose sole attachment is depth-stencil.
    RenderGraphicsPipelineDesc depthOnly;
    depthOnly.pipelineLayout = layout.get();
    depthOnly.vertexShader = vertex.get();
    // A typeless format is handed over as the depth target, so pipeline creation has to turn it
    // into a Vulkan format that has both depth and stencil, which the stencil state below relies
    // on.
    depthOnly.depthTargetFormat = R32G8X24_TYPELESS;
    depthOnly.depthEnabled = true;
    depthOnly.depthWriteEnabled = true;
    depthOnly.stencilEnabled = true;
    depthOnly.stencilFrontFace.passOp = RenderStencilOp::REPLACE;
    depthOnly.depthBias = 4;
    depthOnly.slopeScaledDepthBias = 1.0f;
    std::unique_ptr<RenderPipeline> depthPipeline = device()->createGraphicsPipeline(depthOnly);
    EXPECT_NE(static_cast<VulkanPipeline*>(depthPipeline.get())->vk, VK_NULL_HANDLE);
}

TEST_F(VulkanPipelineTest, DualSourceBlendFactorsWhereTheDeviceHasThem) {
    // GTEST_SKIP returns from the test body, so the second-source factors further down are not
    // reached on a device without the capability.
    if (!device()->getCapabilities().dualSourceBlending) {
        GTEST_SKIP() << "the device has no dual-source blending";
    }
    // The layer refuses second-source factors unless the device was made with the feature on.
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin();
    layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::PIXEL);
    layoutBuilder.end();
    std::unique_ptr<RenderPipelineLayout> layout = device()->createPipelineLayout(layoutBuilder.getDesc());
    std::unique_ptr<RenderShader> vertex =
        device()->createShader(kTriangleVS, kTriangleVSSize, "VSMain", RenderShaderFormat::SPIRV);
    std::unique_ptr<RenderShader> pixel =
        device()->createShader(kTrianglePS, kTrianglePSSize, "PSMain", RenderShaderFormat::SPIRV);
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertex.get();
    desc.pixelShader = pixel.get();
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = R8G8B8A8_UNORM;
    desc.renderTargetBlend[0].blendEnabled = true;
    // Both factors read the alpha of the pixel shader's second colour output, in contrast to the
    // ordinary SRC_ALPHA pair in the test above.
    desc.renderTargetBlend[0].srcBlend = RenderBlend::SRC1_ALPHA;
    desc.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC1_ALPHA;
    std::unique_ptr<RenderPipeline> pipeline = device()->createGraphicsPipeline(desc);
    EXPECT_NE(static_cast<VulkanPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
}

TEST_F(VulkanPipelineTest, RenderPassAttachments) {
    const VkFormat colors[2] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
    // Two colour attachments of different formats plus depth show that the formats are taken per
    // attachment and that depth is added after more than one colour.
    VkRenderPass pass = createRenderPass(device(), colors, 2, VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_NE(pass, VK_NULL_HANDLE);
    // createRenderPass returns a bare handle with no owning object around it, so the test has to
    // destroy it while the device still exists.
    vkDestroyRenderPass(device()->vk, pass, nullptr);
}

// The compute shader copies what it reads through each descriptor into the output buffer, so the
// output shows whether every write landed at the binding and element its descriptor index names.
TEST_F(VulkanPipelineTest, DescriptorWritesLandWhereTheIndicesSay) {
    ReadbackLayout layout;
    std::unique_ptr<RenderPipelineLayout> pipelineLayout =
        device()->createPipelineLayout(layout.layoutBuilder.getDesc());
    std::unique_ptr<RenderShader> shader =
        device()->createShader(kReadbackCS, kReadbackCSSize, "CSMain", RenderShaderFormat::SPIRV);
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = pipelineLayout.get();
    pipelineDesc.computeShader = shader.get();
    std::unique_ptr<RenderPipeline> pipeline = device()->createComputePipeline(pipelineDesc);

    RenderBufferDesc constantDesc;
    // The four floats below fill the first 16 of these 256 bytes, and they are the part the shader
    // is expected to give back as row 0.
    constantDesc.size = 256;
    constantDesc.heapType = RenderHeapType::UPLOAD;
    constantDesc.flags = RenderBufferFlag::CONSTANT;
    std::unique_ptr<RenderBuffer> constants = device()->createBuffer(constantDesc);
    const float constantValue[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    memcpy(constants->map(), constantValue, sizeof(constantValue));
    constants->unmap();

    // Two 4x4 textures: a solid one at element 0 and a two-colour one at element 1, uploaded through
    // a footprint copy.
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension::TEXTURE_2D;
    textureDesc.width = 4;
    textureDesc.height = 4;
    textureDesc.format = R8G8B8A8_UNORM;
    std::unique_ptr<RenderTexture> textures[2] = {device()->createTexture(textureDesc),
                                                  device()->createTexture(textureDesc)};
    RenderBufferDesc uploadDesc;
    // A 4x4 texture with 4 bytes per texel takes 64 bytes, so the second image starts at byte 64,
    // which is texel 16 in the loop below.
    uploadDesc.size = 2 * 64;
    uploadDesc.heapType = RenderHeapType::UPLOAD;
    std::unique_ptr<RenderBuffer> upload = device()->createBuffer(uploadDesc);
    auto* texels = static_cast<uint32_t*>(upload->map());
    for (int i = 0; i < 16; i++) {
        texels[i] = 0xFF0000FFu;                                               // red
        // For example, i = 5 is column 1, row 1 and turns green, while i = 6 is column 2, row 1
        // and turns blue. Red sits in the lowest byte of a texel, so 0xFF00FF00 is opaque green.
        texels[16 + i] = (i % 4 < 2 && i / 4 < 2) ? 0xFF00FF00u : 0xFFFF0000u; // green top-left, blue elsewhere
    }
    upload->unmap();

    RenderBufferDesc outputDesc;
    // Room for four rows of four floats, 16 bytes a row, matching the expected table at the end.
    outputDesc.size = 4 * 16;
    // The shader writes to a default-heap buffer, which the CPU does not map here. The command
    // list copies it to the readback buffer, which is the one that gets mapped.
    outputDesc.heapType = RenderHeapType::DEFAULT;
    outputDesc.flags = RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS;
    std::unique_ptr<RenderBuffer> output = device()->createBuffer(outputDesc);
    RenderBufferDesc readbackDesc;
    readbackDesc.size = outputDesc.size;
    readbackDesc.heapType = RenderHeapType::READBACK;
    std::unique_ptr<RenderBuffer> readback = device()->createBuffer(readbackDesc);

    RenderSamplerDesc samplerDesc;
    // Nearest filtering returns a texel unchanged. Linear filtering could mix green with blue near
    // the quadrant border and break the exact comparison.
    samplerDesc.minFilter = RenderFilter::NEAREST;
    samplerDesc.magFilter = RenderFilter::NEAREST;
    samplerDesc.mipmapMode = RenderMipmapMode::NEAREST;
    std::unique_ptr<RenderSampler> sampler = device()->createSampler(samplerDesc);

    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(layout.setBuilder.getDesc());
    set->setBuffer(layout.constants, constants.get());
    // An array element is addressed by adding its position to the range's first index, so the
    // textures go to indices 1 and 2. Swapping them would turn the green rows red and the red row
    // green or blue.
    set->setTexture(layout.textures + 0, textures[0].get(), RenderTextureLayout::SHADER_READ);
    set->setTexture(layout.textures + 1, textures[1].get(), RenderTextureLayout::SHADER_READ);
    set->setSampler(layout.sampler, sampler.get());
    set->setBuffer(layout.output, output.get());
    // Coming after the real write, this call would leave the dispatch without its output buffer if
    // null replaced the descriptor, and the rows read back would show it.
    set->setBuffer(layout.output, nullptr); // a null buffer leaves the descriptor as it was

    // The readback buffer is mapped as soon as run returns, so the test depends on the recorded
    // work having finished by then.
    run([&](RenderCommandList& list) {
        const RenderTextureBarrier toCopy[2] = {{textures[0].get(), RenderTextureLayout::COPY_DEST},
                                                {textures[1].get(), RenderTextureLayout::COPY_DEST}};
        // The images must be in the copy destination layout before the copies write to them.
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
        for (int i = 0; i < 2; i++) {
            // The footprint describes the buffer side: a 4x4x1 region with rows 4 texels wide,
            // starting at byte 64 * i, so texture 0 reads the red block and texture 1 the
            // two-colour one.
            list.copyTextureRegion(
                RenderTextureCopyLocation::Subresource(textures[i].get()),
                RenderTextureCopyLocation::PlacedFootprint(upload.get(), R8G8B8A8_UNORM, 4, 4, 1, 4, 64 * i));
        }
        // This layout has to agree with the one given to setTexture, since Vulkan requires an
        // image to be in the layout its descriptor names when a shader reads it.
        const RenderTextureBarrier toRead[2] = {{textures[0].get(), RenderTextureLayout::SHADER_READ},
                                                {textures[1].get(), RenderTextureLayout::SHADER_READ}};
        const RenderBufferBarrier outputBarrier = {output.get(), RenderBufferAccess::WRITE};
        // One call prepares both kinds of resource for the dispatch: the copied texels become
        // readable and the output becomes writable in the compute stage.
        list.barriers(RenderBarrierStage::COMPUTE, &outputBarrier, 1, toRead, 2);
        list.setPipeline(pipeline.get());
        list.setComputePipelineLayout(pipelineLayout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        list.dispatch(1, 1, 1);
        // The copy must see what the shader wrote, so the output goes from write to read access
        // between the dispatch and copyBuffer. Without this the copy could read stale data.
        const RenderBufferBarrier copyBarrier = {output.get(), RenderBufferAccess::READ};
        list.barriers(RenderBarrierStage::COPY, &copyBarrier, 1, nullptr, 0);
        list.copyBuffer(readback.get(), output.get());
    });

    const auto* result = static_cast<const float*>(readback->map());
    ASSERT_NE(result, nullptr);
    const float expected[4][4] = {
        {1.0f, 2.0f, 3.0f, 4.0f}, // the constant buffer
        {0.0f, 1.0f, 0.0f, 1.0f}, // element 1 sampled in its green top-left quadrant
        {0.0f, 1.0f, 0.0f, 1.0f}, // element 1 loaded at (1, 1), still in that quadrant
        {1.0f, 0.0f, 0.0f, 1.0f}, // element 0: red
    };
    for (int row = 0; row < 4; row++) {
        for (int c = 0; c < 4; c++) {
            // The result is a flat array of floats: row 1, component 1 is float 5 and should be
            // 1.0, the green channel of the sampled texel.
            EXPECT_FLOAT_EQ(result[row * 4 + c], expected[row][c]) << "row " << row << " component " << c;
        }
    }
    readback->unmap();
}

TEST_F(VulkanPipelineTest, ImmutableSamplersInTheLayout) {
    std::unique_ptr<RenderSampler> samplers[2] = {device()->createSampler(RenderSamplerDesc()),
                                                  device()->createSampler(RenderSamplerDesc())};
    // The builder takes an array of interface pointers, while the handles behind them are what the
    // binding table has to hold in the end.
    const RenderSampler* pointers[2] = {samplers[0].get(), samplers[1].get()};
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addImmutableSampler(0, pointers, 2);
    builder.addTexture(1);
    builder.end();
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(builder.getDesc());
    auto* vulkanSet = static_cast<VulkanDescriptorSet*>(set.get());
    EXPECT_NE(vulkanSet->vk, VK_NULL_HANDLE);
    // There is one entry per descriptor, giving the first index of its binding. Index 1 has base
    // 0, so it is element 1 of the samplers, and index 2 has base 2, so it is element 0 of the
    // texture.
    EXPECT_EQ(vulkanSet->setLayout->descriptorIndexBases, (std::vector<uint32_t>{0, 0, 2}));

    std::vector<VkSampler> immutable;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<uint32_t> bases;
    std::vector<uint32_t> bindingIndices;
    // A created VkDescriptorSetLayout cannot be asked for its bindings, so the tables are built
    // again directly to look inside them.
    buildDescriptorSetLayoutTables(builder.getDesc(), immutable, bindings, bases, bindingIndices);
    ASSERT_EQ(bindings.size(), 2u);
    // The pointer is checked before it is read, and the order of the two handles must follow the
    // order in which the samplers were passed.
    ASSERT_NE(bindings[0].pImmutableSamplers, nullptr);
    EXPECT_EQ(bindings[0].pImmutableSamplers[0], static_cast<VulkanSampler*>(samplers[0].get())->vk);
    EXPECT_EQ(bindings[0].pImmutableSamplers[1], static_cast<VulkanSampler*>(samplers[1].get())->vk);
    // A plain texture binding must not pick up the sampler pointer of its neighbour.
    EXPECT_EQ(bindings[1].pImmutableSamplers, nullptr);
}

TEST_F(VulkanPipelineTest, BoundlessDescriptorSet) {
    if (!device()->getCapabilities().descriptorIndexing) {
        GTEST_SKIP() << "the device has no descriptor indexing";
    }
    RenderDescriptorSetBuilder builder;
    builder.begin();
    builder.addSampler(0);
    // The texture array is added last and has the highest binding number, the one place where
    // Vulkan allows an array of variable size.
    builder.addTexture(1, 8192);
    builder.end(true, 4096);
    std::unique_ptr<RenderDescriptorSet> set = device()->createDescriptorSet(builder.getDesc());
    EXPECT_NE(static_cast<VulkanDescriptorSet*>(set.get())->vk, VK_NULL_HANDLE);
}

TEST_F(VulkanPipelineTest, RaytracingWithoutTheFeatureIsRefusedWithAMessage) {
    if (device()->getCapabilities().raytracing) {
        GTEST_SKIP() << "the device has ray tracing";
    }
    const RenderRaytracingPipelineLibrarySymbol symbol = {"rg", RenderRaytracingPipelineLibrarySymbolType::RAYGEN,
                                                          nullptr, nullptr, 0};
    std::unique_ptr<RenderShader> shader =
        device()->createShader(kReadbackCS, kReadbackCSSize, "CSMain", RenderShaderFormat::SPIRV);
    RenderRaytracingPipelineLibrary library;
    library.shader = shader.get();
    library.symbols = &symbol;
    library.symbolsCount = 1;
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    // The calls go through the base interface, the way a renderer would make them.
    RenderDevice* renderDevice = device();
    // Stderr is captured around both refused calls, and the captured text must be fetched before
    // the checks can search it for the message.
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderPipeline> pipeline = renderDevice->createRaytracingPipeline(desc);
    RenderBottomLevelASBuildInfo buildInfo;
    RenderBottomLevelASMesh mesh;
    renderDevice->setBottomLevelASBuildInfo(buildInfo, &mesh, 1);
    const std::string output = testing::internal::GetCapturedStderr();
    // A refusal still returns a pipeline object, one with a null handle, so callers have to test
    // the handle and not the pointer.
    EXPECT_EQ(static_cast<VulkanPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(pipeline->getProgram("rg").programIndex, 0u);
    // One mesh was passed in, yet the build info must report none, so the refused call left no
    // geometry to build.
    EXPECT_EQ(buildInfo.meshCount, 0u);
    EXPECT_NE(output.find("Ray tracing is not supported by this device."), std::string::npos) << output;
}

// Only the stage, group and program tables are built and no pipeline is created, so the test needs
// no ray tracing device and has no skip.
TEST_F(VulkanPipelineTest, RaytracingGroupsAndPrograms) {
    // The order matters: stage indices follow it, giving rg 0, ms 1, ch 2 and missImport 3. The
    // last symbol also has an export name, ms2, that differs from its import name.
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"rg", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, nullptr, nullptr, 0},
        {"ms", RenderRaytracingPipelineLibrarySymbolType::MISS, nullptr, nullptr, 0},
        {"ch", RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, nullptr, nullptr, 0},
        {"missImport", RenderRaytracingPipelineLibrarySymbolType::MISS, "ms2", nullptr, 0},
    };
    VulkanShader shader(device(), kReadbackCS, kReadbackCSSize, "CSMain", RenderShaderFormat::SPIRV);
    RenderRaytracingPipelineLibrary library;
    library.shader = &shader;
    library.symbols = symbols;
    library.symbolsCount = 4;
    RenderRaytracingPipelineHitGroup hitGroup;
    hitGroup.hitGroupName = "hg";
    hitGroup.closestHitName = "ch";
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = &hitGroup;
    desc.hitGroupsCount = 1;
    VulkanRaytracingPipelineLayout layout;
    layout.build(desc);
    ASSERT_EQ(layout.stages.size(), 4u);
    EXPECT_STREQ(layout.stages[3].pName, "missImport") << "the stage keeps the import name";
    ASSERT_EQ(layout.groups.size(), 4u);
    EXPECT_EQ(layout.groups[0].generalShader, 0u);
    EXPECT_EQ(layout.groups[1].generalShader, 1u);
    // Group and stage numbers part here. The closest-hit symbol at stage 2 gets no general group,
    // so the second miss shader is group 2 but stage 3.
    EXPECT_EQ(layout.groups[2].generalShader, 3u);
    EXPECT_EQ(layout.groups[3].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
    // The hit group follows the general groups and finds its shader by name: "ch" resolves to
    // stage 2. Slots without a name, such as any-hit, must be marked unused, because 0 would mean
    // stage 0.
    EXPECT_EQ(layout.groups[3].closestHitShader, 2u);
    EXPECT_EQ(layout.groups[3].anyHitShader, VK_SHADER_UNUSED_KHR);
    // Program indices are group indices, so "ms2" is 2 although its stage is 3.
    EXPECT_EQ(layout.programs.at("rg").programIndex, 0u);
    EXPECT_EQ(layout.programs.at("ms").programIndex, 1u);
    EXPECT_EQ(layout.programs.at("ms2").programIndex, 2u) << "found under its export name";
    EXPECT_EQ(layout.programs.at("hg").programIndex, 3u);
    // A closest-hit shader is reached through its hit group, so it has no program entry of its
    // own, and an import name is not a key once an export name replaces it.
    EXPECT_EQ(layout.programs.count("ch"), 0u);
    EXPECT_EQ(layout.programs.count("missImport"), 0u);
}
} // namespace
} // namespace trelm::test
