#pragma once
// The raster ubershader: one vertex and one pixel shader that read each draw's five words from
// DynamicRenderParams, so that every draw can be drawn before a specialised shader for its state
// exists. What a shader cannot choose at run time is fixed-function state, so the ubershader is
// eight pipelines, one per (depth test, depth write, alpha addition); the object also owns the
// raster pipeline layout, which the specialised shaders share, and the three post-blend noise
// pipelines.
//
// Threads: the constructor starts min(thread count, 8) pipeline threads ("Vexil Pipeline") that
// create the eight variants, variant 0 first and alone (the others wait for it); the first thread
// then creates the post-blend pipelines. Made with `startPipelines` false, it starts them only at
// startPipelineCreation (any thread) or waitForPipelineCreation. Nobody reads `pipelines` or the
// post-blend pipelines before waitForPipelineCreation has returned; that and the destructor are
// called by the object's owner, one thread at a time.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/raster_shader.h"

namespace Vexil {

class ShaderLibrary;

class RasterShaderUber {
public:
    static constexpr uint32_t VariantCount = 8;

    // Indexed by depthTest + 2 x depthWrite + 4 x addAlpha.
    std::array<std::unique_ptr<trelm::RenderPipeline>, VariantCount> pipelines;
    std::unique_ptr<trelm::RenderPipeline> postBlendDitherNoiseAddPipeline;
    std::unique_ptr<trelm::RenderPipeline> postBlendDitherNoiseSubPipeline;
    std::unique_ptr<trelm::RenderPipeline> postBlendDitherNoiseSubNegativePipeline;
    std::mutex startMutex;               // guards the start of the pipeline threads
    bool pipelineThreadsStarted = false; // guarded by startMutex
    std::mutex firstPipelineMutex;
    std::condition_variable firstPipelineCondition;
    bool firstPipelineCreated = false; // guarded by firstPipelineMutex
    bool pipelinesCreated = false;
    std::unique_ptr<trelm::RenderPipelineLayout> pipelineLayout;
    std::vector<std::vector<RasterPipelineDesc>> threadDescs; // one list per pipeline thread
    std::vector<std::thread> pipelineThreads;
    std::unique_ptr<trelm::RenderShader> vertexShader;
    std::unique_ptr<trelm::RenderShader> pixelShader;
    // What the first pipeline thread makes the post-blend pipelines from (add, subtract, subtract
    // negative), released with the ubershader shaders.
    trelm::RenderGraphicsPipelineDesc postBlendDesc;
    std::array<std::unique_ptr<trelm::RenderShader>, 3> postBlendShaders;
    trelm::RenderDevice* postBlendDevice = nullptr; // null for an empty object

    // Builds the shaders and the layout and starts the pipeline threads. A format other than DXIL
    // or SPIR-V leaves the object empty. `threadCount` 0 counts as 1. Throws std::system_error when
    // a pipeline thread cannot be started (after joining those that were).
    RasterShaderUber(trelm::RenderDevice* device, trelm::RenderShaderFormat shaderFormat,
                     const trelm::RenderMultisampling& multisampling, const ShaderLibrary& library,
                     uint32_t threadCount, bool startPipelines = true);
    // Joins the pipeline threads that were started (none start any more), then releases the
    // shaders, layout and pipelines (variants from 7 to 0).
    ~RasterShaderUber();
    RasterShaderUber(const RasterShaderUber&) = delete;
    RasterShaderUber& operator=(const RasterShaderUber&) = delete;

    // Starts the pipeline threads unless they were started; any thread.
    void startPipelineCreation();
    // Starts the pipeline threads if need be, joins them, empties threadDescs and releases the
    // ubershader shaders; once.
    void waitForPipelineCreation();
    // The variant for the three switches. Only after waitForPipelineCreation.
    const trelm::RenderPipeline* getPipeline(bool depthTest, bool depthWrite, bool addAlpha) const;

private:
    void pipelineThread(uint32_t index);
    void createPostBlendPipelines();
};

} // namespace Vexil
