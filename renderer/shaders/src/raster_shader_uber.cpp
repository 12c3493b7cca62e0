// The ubershader's shaders, layout, variant pipelines and post-blend pipelines.

#include "vexil/raster_shader_uber.h"

#include "platform/thread.h"
#include "trelm/render_builders.h"
#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"
#include "vexil/shader_library.h"

namespace Vexil {
namespace {

// Builds the general raster shaders, the pipeline layout, one pipeline per combination of depth
// test, depth write and added alpha, and three post-blend pipelines. The constructor prepares the
// shaders and deals the pipeline descriptions out to one list per thread; startPipelineCreation
// starts the threads, and they fill the pipeline table. A slot number is a sum of bits: 1 for
// depth test, 2 for depth write, 4 for added alpha. waitForPipelineCreation starts the threads if
// needed, joins them and frees the shaders. getPipeline takes no lock, so a pipeline is sure to be
// there once that wait has returned.
uint32_t variantOf(const RasterPipelineDesc& desc) {
    return (desc.depthTest ? 1U : 0U) + (desc.depthWrite ? 2U : 0U) + (desc.addAlpha ? 4U : 0U);
}

// Pass dualSourceOutput as true for a pixel module whose second colour output must move when the
// device lacks dual source blending. For other modules the bytes go to the device as they are.
std::unique_ptr<trelm::RenderShader> createModuleShader(trelm::RenderDevice* device, trelm::RenderShaderFormat format,
                                                        const RasterModuleBlob& blob, const char* entryPoint,
                                                        bool dualSourceOutput) {
    if (format != trelm::RenderShaderFormat::SPIRV) {
        // Only SPIR-V is built on this platform: a DXIL device gets a shader without data.
        return device->createShader(nullptr, 0, entryPoint, format);
    }
    if (dualSourceOutput && !device->getCapabilities().dualSourceBlending) {
        // moveDualSourceOutput edits in place, so it works on a copy and the module's own data
        // stays unchanged for the next device.
        std::vector<uint8_t> bytes(blob.data, blob.data + blob.size);
        moveDualSourceOutput(bytes);
        return device->createShader(bytes.data(), bytes.size(), entryPoint, format);
    }
    return device->createShader(blob.data, blob.size, entryPoint, format);
}

} // namespace

RasterShaderUber::RasterShaderUber(trelm::RenderDevice* device, trelm::RenderShaderFormat shaderFormat,
                                   const trelm::RenderMultisampling& multisampling, const ShaderLibrary& library,
                                   uint32_t threadCount, bool startPipelines) {
    // With another format the object stays empty: there are no thread lists, so
    // startPipelineCreation starts nothing and getPipeline returns null.
    if (shaderFormat != trelm::RenderShaderFormat::DXIL && shaderFormat != trelm::RenderShaderFormat::SPIRV) {
        return;
    }
    const trelm::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    const RasterModuleSet& modules = rasterModules(capabilities.descriptorIndexing);
    const bool multisampled = multisampling.sampleCount >= 2;
    vertexShader = createModuleShader(device, shaderFormat, modules.uberVertex, "VSMain", false);
    pixelShader = createModuleShader(device, shaderFormat,
                                     multisampled ? modules.uberPixelMultisample : modules.uberPixel, "PSMain", true);

    // The calls below set the order in the layout: the raster set, what textureSets adds through
    // the builder, then the framebuffer set. ShaderCache hands this same layout to the specialised
    // shaders, so a change here reaches their pipelines too.
    trelm::RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin(false, true);
    layoutBuilder.addPushConstant(0, 0, 0, sizeof(RasterParams),
                                  trelm::RenderShaderStageFlag::VERTEX | trelm::RenderShaderStageFlag::PIXEL);
    const RasterDescriptorSet rasterSet(library, capabilities.raytracing);
    layoutBuilder.addDescriptorSet(rasterSet.getDesc());
    const TextureCacheDescriptorSet textureSets(layoutBuilder, capabilities);
    const RasterFramebufferDescriptorSet framebufferSet;
    layoutBuilder.addDescriptorSet(framebufferSet.getDesc());
    layoutBuilder.end();
    pipelineLayout = device->createPipelineLayout(layoutBuilder.getDesc());

    // At least one thread and at most one per variant. Three threads get the variants 0, 3, 6 and
    // 1, 4, 7 and 2, 5; twelve requested give eight lists of one. Variant 0 is the first entry of
    // list 0 in all cases, and pipelineThread depends on that.
    const uint32_t requested = threadCount == 0 ? 1 : threadCount;
    const uint32_t threads = requested < VariantCount ? requested : VariantCount;
    RasterPipelineDesc base;
    base.device = device;
    base.pipelineLayout = pipelineLayout.get();
    // These are plain pointers, copied into each description. The shaders and the layout must
    // therefore outlive the pipeline threads.
    base.vertexShader = vertexShader.get();
    base.pixelShader = pixelShader.get();
    base.alphaBlend = true;
    base.culling = false;
    base.noDepthClip = true;
    base.highPrecisionColor = library.usesHDR;
    base.multisampling = multisampling;
    threadDescs.resize(threads);
    uint32_t list = 0;
    for (uint32_t variant = 0; variant < VariantCount; variant++) {
        RasterPipelineDesc desc = base;
        // The same bits that variantOf puts together again when a thread looks for the slot to
        // fill.
        desc.depthTest = (variant & 1U) != 0;
        desc.depthWrite = (variant & 2U) != 0;
        desc.addAlpha = (variant & 4U) != 0;
        threadDescs[list].push_back(desc);
        // Spread by the count handed in: with more than eight, each thread still gets one variant.
        list = (list + 1) % requested;
    }

    postBlendShaders[0] = createModuleShader(device, shaderFormat, modules.postBlendDitherNoiseAdd, "PSMain", false);
    postBlendShaders[1] = createModuleShader(device, shaderFormat, modules.postBlendDitherNoiseSub, "PSMain", false);
    postBlendShaders[2] =
        createModuleShader(device, shaderFormat, modules.postBlendDitherNoiseSubNegative, "PSMain", false);
    // Also the sign for thread 0 that there are post-blend pipelines to build.
    postBlendDevice = device;
    // Filled here except for the pixel shader and the colour blend operation, which
    // createPostBlendPipelines sets for each of its three pipelines.
    trelm::RenderGraphicsPipelineDesc& post = postBlendDesc;
    post.pipelineLayout = pipelineLayout.get();
    post.vertexShader = vertexShader.get();
    post.primitiveTopology = trelm::RenderPrimitiveTopology::TRIANGLE_LIST;
    post.cullMode = trelm::RenderCullMode::NONE;
    post.frontFace = trelm::RenderFrontFace::CLOCKWISE;
    post.depthClipEnabled = false;
    post.depthEnabled = false;
    post.depthWriteEnabled = false;
    post.stencilEnabled = false;
    post.stencilReadMask = 0xFF;
    post.stencilWriteMask = 0xFF;
    for (trelm::RenderStencilFaceDesc* face : {&post.stencilFrontFace, &post.stencilBackFace}) {
        face->passOp = trelm::RenderStencilOp::KEEP;
        face->failOp = trelm::RenderStencilOp::KEEP;
        face->depthFailOp = trelm::RenderStencilOp::KEEP;
        face->compareFunction = trelm::RenderComparisonFunction::ALWAYS;
    }
    post.alphaToCoverageEnabled = false;
    post.logicOpEnabled = false;
    post.multisampling = multisampling;
    post.renderTargetFormat[0] = library.colorFormat();
    post.renderTargetCount = 1;
    post.depthTargetFormat = ShaderLibrary::DepthFormat;
    post.inputSlots = rasterInputSlots.data();
    post.inputSlotsCount = uint32_t(rasterInputSlots.size());
    post.inputElements = rasterInputElements.data();
    post.inputElementsCount = uint32_t(rasterInputElements.size());
    trelm::RenderBlendDesc& blend = post.renderTargetBlend[0];
    // Colour is combined with both factors at one. For alpha the source counts zero and the target
    // one, so a target alpha of 0.5 stays 0.5 although the write mask includes it.
    blend.blendEnabled = true;
    blend.srcBlend = trelm::RenderBlend::ONE;
    blend.dstBlend = trelm::RenderBlend::ONE;
    blend.srcBlendAlpha = trelm::RenderBlend::ZERO;
    blend.dstBlendAlpha = trelm::RenderBlend::ONE;
    blend.blendOpAlpha = trelm::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = trelm::RenderColorWriteEnable::ALL;

    // Must stay last: the threads read threadDescs and postBlendDesc without a lock, so nothing
    // may write to them after the start. When false, the first call of waitForPipelineCreation
    // starts them.
    if (startPipelines) {
        startPipelineCreation();
    }
}

// Changes the shared description between the pipelines, so a single thread may run it; that is
// thread 0.
void RasterShaderUber::createPostBlendPipelines() {
    trelm::RenderGraphicsPipelineDesc& post = postBlendDesc;
    trelm::RenderBlendDesc& blend = post.renderTargetBlend[0];
    blend.blendOp = trelm::RenderBlendOperation::ADD;
    post.pixelShader = postBlendShaders[0].get();
    postBlendDitherNoiseAddPipeline = postBlendDevice->createGraphicsPipeline(post);
    // Reverse subtraction is target minus source: 0.50 with a noise of 0.02 becomes 0.48. It stays
    // set for the third pipeline, which differs from the second in its pixel shader.
    blend.blendOp = trelm::RenderBlendOperation::REV_SUBTRACT;
    post.pixelShader = postBlendShaders[1].get();
    postBlendDitherNoiseSubPipeline = postBlendDevice->createGraphicsPipeline(post);
    post.pixelShader = postBlendShaders[2].get();
    postBlendDitherNoiseSubNegativePipeline = postBlendDevice->createGraphicsPipeline(post);
}

RasterShaderUber::~RasterShaderUber() {
    // Threads that were started finish; none start now.
    {
        std::lock_guard<std::mutex> lock(startMutex);
        // Turns a later startPipelineCreation into a no-op. Taking the mutex also waits for a
        // start that is still under way.
        pipelineThreadsStarted = true;
    }
    // Comes before the resets, because running threads still read the shaders, the layout and the
    // lists. After waitForPipelineCreation the vector is empty and nothing is joined.
    for (std::thread& thread : pipelineThreads) {
        thread.join();
    }
    vertexShader.reset();
    pixelShader.reset();
    for (std::unique_ptr<trelm::RenderShader>& shader : postBlendShaders) {
        shader.reset();
    }
    pipelineThreads.clear();
    threadDescs.clear();
    pipelineLayout.reset();
    postBlendDitherNoiseAddPipeline.reset();
    postBlendDitherNoiseSubPipeline.reset();
    postBlendDitherNoiseSubNegativePipeline.reset();
    for (uint32_t variant = VariantCount; variant-- > 0;) {
        pipelines[variant].reset();
    }
}

// Builds one list. Threads other than 0 hold back until the pipeline of variant 0 exists; thread 0
// has that variant in its own list, so it must not wait.
void RasterShaderUber::pipelineThread(uint32_t index) {
    if (index != 0) {
        std::unique_lock<std::mutex> lock(firstPipelineMutex);
        // The condition also covers a thread that arrives after the notification: it sees the flag
        // and goes on at once.
        firstPipelineCondition.wait(lock, [this] { return firstPipelineCreated; });
    }
    for (const RasterPipelineDesc& desc : threadDescs[index]) {
        const uint32_t variant = variantOf(desc);
        if (variant == 0) {
            {
                // Pipeline and flag change under one lock, so whoever sees the flag also finds the
                // pipeline in place.
                std::lock_guard<std::mutex> lock(firstPipelineMutex);
                pipelines[0] = createRasterPipeline(desc);
                firstPipelineCreated = true;
            }
            firstPipelineCondition.notify_all();
        } else {
            // Needs no lock: a variant is in exactly one list, so its slot has one writer, and
            // readers come after the join.
            pipelines[variant] = createRasterPipeline(desc);
        }
    }
    // Done on thread 0 after its list, so that joining the threads covers the post-blend pipelines
    // as well.
    if (index == 0 && postBlendDevice != nullptr) {
        createPostBlendPipelines();
    }
}

// Calling it again does nothing, as the flag is set under the mutex before the first thread
// starts.
void RasterShaderUber::startPipelineCreation() {
    std::lock_guard<std::mutex> lock(startMutex);
    if (pipelineThreadsStarted) {
        return;
    }
    pipelineThreadsStarted = true;
    try {
        for (uint32_t index = 0; index < uint32_t(threadDescs.size()); index++) {
            // Index 0 starts first. Should a later thread fail to start, those already running can
            // still get past their wait for variant 0, and the joins in the handler come to an
            // end.
            pipelineThreads.push_back(
                platform::start_thread("Vexil Pipeline", [this, index] { pipelineThread(index); }));
        }
    } catch (...) {
        // Destroying a std::thread that is still joinable ends the program, so the started ones
        // are joined before the exception goes on.
        for (std::thread& thread : pipelineThreads) {
            thread.join();
        }
        pipelineThreads.clear();
        throw;
    }
}

// Blocks until the pipelines are built; later calls return at once. Call it from one thread at a
// time, as pipelinesCreated and the joins have no lock.
void RasterShaderUber::waitForPipelineCreation() {
    if (pipelinesCreated) {
        return;
    }
    startPipelineCreation();
    for (std::thread& thread : pipelineThreads) {
        thread.join();
    }
    pipelineThreads.clear();
    threadDescs.clear();
    // The shaders were needed for creating pipelines and can go. The layout stays, because
    // specialised shaders are still built with it.
    vertexShader.reset();
    pixelShader.reset();
    for (std::unique_ptr<trelm::RenderShader>& shader : postBlendShaders) {
        shader.reset();
    }
    pipelinesCreated = true;
}

// For example, depth test and added alpha without depth write read slot 1 + 4 = 5.
const trelm::RenderPipeline* RasterShaderUber::getPipeline(bool depthTest, bool depthWrite, bool addAlpha) const {
    return pipelines[(depthTest ? 1U : 0U) + (depthWrite ? 2U : 0U) + (addAlpha ? 4U : 0U)].get();
}

} // namespace Vexil
