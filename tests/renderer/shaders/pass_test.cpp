/*
 * Runs single compute or graphics passes with shaders from one library shared by the whole suite.
 * Suite set-up builds the library once, and each test's set-up checks that it exists before the
 * body uses it. A test describes its pass in a struct, and dispatch or draw records barriers,
 * pipeline, constants and sets from it, in that order, through run. The library has to go before
 * the base class tears down.
 */
#include "pass_test.h"

namespace Vexil::test {

namespace {

// Empty until suite set-up succeeds. Returned by reference so that set-up can fill it and
// tear-down can empty it.
std::unique_ptr<ShaderLibrary>& suiteLibrary() {
    static std::unique_ptr<ShaderLibrary> library;
    return library;
}

} // namespace

// The base set-up comes first because device() is needed here. On failure the holder stays empty
// and SetUp reports it.
void PassLavapipeTest::SetUpTestSuite() {
    LavapipeTest::SetUpTestSuite();
    if (device() == nullptr) {
        return;
    }
    auto library = std::make_unique<ShaderLibrary>(false, false);
    const trelm::RenderMultisampling oneSample;
    // The second set-up runs only if the first succeeds, and the library is published only after
    // both, so tests never see a half-built one.
    if (library->setupCommonShaders(renderInterface(), device()) &&
        library->setupMultisamplingShaders(renderInterface(), device(), oneSample)) {
        suiteLibrary() = std::move(library);
    }
}

void PassLavapipeTest::TearDownTestSuite() {
    // Released while the device is still there, as the library's pipelines were made from it.
    suiteLibrary().reset();
    LavapipeTest::TearDownTestSuite();
}

void PassLavapipeTest::SetUp() {
    LavapipeTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so library() isn't reached with
    // an empty holder.
    ASSERT_NE(suiteLibrary(), nullptr) << "the shader library could not be set up";
}

ShaderLibrary& PassLavapipeTest::library() { return *suiteLibrary(); }

// The caller owns the texture. A non-null descOut receives the same description that the texture
// is created from.
std::unique_ptr<trelm::RenderTexture> PassLavapipeTest::createTexture(uint32_t width, uint32_t height,
                                                                      trelm::RenderFormat format,
                                                                      trelm::RenderTextureFlags flags,
                                                                      trelm::RenderTextureDesc* descOut) {
    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.flags = flags;
    if (descOut != nullptr) {
        *descOut = desc;
    }
    return device()->createTexture(desc);
}

void PassLavapipeTest::dispatch(const ComputePass& pass) {
    run([&](trelm::RenderCommandList& list) {
        std::vector<trelm::RenderBufferBarrier> buffers;
        // The lists aren't merged: a resource named in two of them gets two barriers in one batch.
        for (trelm::RenderBuffer* buffer : pass.reads) {
            buffers.push_back({buffer, trelm::RenderBufferAccess::READ});
        }
        for (trelm::RenderBuffer* buffer : pass.writes) {
            buffers.push_back({buffer, trelm::RenderBufferAccess::WRITE});
        }
        std::vector<trelm::RenderTextureBarrier> textures;
        for (trelm::RenderTexture* texture : pass.readTextures) {
            textures.push_back({texture, trelm::RenderTextureLayout::SHADER_READ});
        }
        for (trelm::RenderTexture* texture : pass.writeTextures) {
            textures.push_back({texture, trelm::RenderTextureLayout::GENERAL});
        }
        list.barriers(trelm::RenderBarrierStage::COMPUTE, buffers.data(), uint32_t(buffers.size()), textures.data(),
                      uint32_t(textures.size()));
        list.setPipeline(pass.record->pipeline.get());
        // Constants and sets name no layout of their own, so the layout is set before them.
        list.setComputePipelineLayout(pass.record->pipelineLayout.get());
        if (pass.constants != nullptr) {
            list.setComputePushConstants(0, pass.constants);
        }
        // Position in the list is the set index: {a, b} binds a at 0 and b at 1.
        for (uint32_t i = 0; i < pass.sets.size(); i++) {
            list.setComputeDescriptorSet(pass.sets[i], i);
        }
        // These are counts of thread groups, not pixels: an 8 by 8 shader covers 64 by 32 pixels
        // with 8 by 4 groups.
        list.dispatch(pass.groups[0], pass.groups[1], pass.groups[2]);
    });
}

void PassLavapipeTest::draw(const DrawPass& pass) {
    const trelm::RenderTexture* colors[] = {pass.target};
    trelm::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colors;
    framebufferDesc.colorAttachmentsCount = 1;
    framebufferDesc.depthAttachment = pass.depth;
    // Owned outside the lambda so that it outlives the recording; it is destroyed when draw
    // returns.
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer = device()->createFramebuffer(framebufferDesc);
    run([&](trelm::RenderCommandList& list) {
        std::vector<trelm::RenderTextureBarrier> textures = {{pass.target, trelm::RenderTextureLayout::COLOR_WRITE}};
        if (pass.depth != nullptr) {
            textures.push_back({pass.depth, trelm::RenderTextureLayout::DEPTH_WRITE});
        }
        for (trelm::RenderTexture* texture : pass.readTextures) {
            textures.push_back({texture, trelm::RenderTextureLayout::SHADER_READ});
        }
        list.barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, textures.data(), uint32_t(textures.size()));
        list.setFramebuffer(framebuffer.get());
        trelm::RenderViewport viewport;
        viewport.x = pass.viewport[0];
        viewport.y = pass.viewport[1];
        viewport.width = pass.viewport[2];
        viewport.height = pass.viewport[3];
        list.setViewports(&viewport, 1);
        // The scissor holds edges, not a size: viewport {8, 4, 16, 16} gives {8, 4, 24, 20}.
        const trelm::RenderRect scissor = {int32_t(pass.viewport[0]), int32_t(pass.viewport[1]),
                                           int32_t(pass.viewport[0] + pass.viewport[2]),
                                           int32_t(pass.viewport[1] + pass.viewport[3])};
        list.setScissors(&scissor, 1);
        list.setPipeline(pass.record->pipeline.get());
        list.setGraphicsPipelineLayout(pass.record->pipelineLayout.get());
        if (pass.constants != nullptr) {
            list.setGraphicsPushConstants(0, pass.constants);
        }
        if (pass.set != nullptr) {
            list.setGraphicsDescriptorSet(pass.set, 0);
        }
        // No vertex buffer is bound, so the vertex shader must make the three corners from the
        // vertex index.
        list.drawInstanced(3, 1, 0, 0);
    });
}

} // namespace Vexil::test
