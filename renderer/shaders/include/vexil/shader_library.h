#pragma once
// The fixed pipelines of the renderer and the two sampler sets that the descriptor-set definitions
// use as immutable samplers.
//
// The application makes one library after the device and keeps it until the renderer ends:
// setupCommonShaders fills the samplers and every pipeline that does not depend on the
// anti-aliasing sample count, setupMultisamplingShaders the rest, again on every change of the
// multisampling description. Every shader is built into the program from one HLSL source
// (renderer/shaders/hlsl); the library hands the device the compiled form its render interface asks
// for. Only SPIR-V is built on this platform, so a DXIL interface gets shaders without data.
//
// Set-up and the multisampling rebuild run on the thread that owns the renderer's application.
// Afterwards the workload, present, idle and texture upload threads read the members without locks;
// the application rebuilds the multisampling records only after the workload and present threads
// have finished the work handed to them.
//
// With deferPipelines set, set-up makes the samplers and layouts but leaves each pipeline to be made
// when it is first asked for (ShaderRecord::getPipeline, from any thread, once) or by the thread
// startPipelineCreation starts, whichever comes first. The program starts that way: its first
// frame needs only a few of the pipelines, and compiling all of them would delay it.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "trelm/render_interface.h"

namespace Vexil {

// A pipeline left to be made on first use: what makes it, and the flag that makes it once.
struct PendingPipeline {
    std::once_flag once;
    std::function<std::unique_ptr<trelm::RenderPipeline>()> make;
};

// A pipeline with its own layout; either may be empty. Members are destroyed in reverse order: the
// layout first, then the pipeline.
struct ShaderRecord {
    std::unique_ptr<PendingPipeline> pending; // set while the pipeline is still to be made
    // Made by getPipeline when pending; read it directly only where no other thread can make it.
    mutable std::unique_ptr<trelm::RenderPipeline> pipeline;
    std::unique_ptr<trelm::RenderPipelineLayout> pipelineLayout;

    // The pipeline, made first when it is pending (once, whichever thread asks first; the others
    // wait for it). A pipeline put off until now that cannot be made ends the program with the
    // reason logged; one made during the set-up is returned as it is, null or invalid when it failed.
    trelm::RenderPipeline* getPipeline() const;
};

// Ten samplers of one filter, named by their address modes U / V. Destroyed in reverse order.
struct SamplerSet {
    static constexpr uint32_t Count = 10;

    std::unique_ptr<trelm::RenderSampler> wrapWrap;
    std::unique_ptr<trelm::RenderSampler> wrapMirror;
    std::unique_ptr<trelm::RenderSampler> wrapClamp;
    std::unique_ptr<trelm::RenderSampler> mirrorWrap;
    std::unique_ptr<trelm::RenderSampler> mirrorMirror;
    std::unique_ptr<trelm::RenderSampler> mirrorClamp;
    std::unique_ptr<trelm::RenderSampler> clampWrap;
    std::unique_ptr<trelm::RenderSampler> clampMirror;
    std::unique_ptr<trelm::RenderSampler> clampClamp;
    std::unique_ptr<trelm::RenderSampler> borderBorder;

    // The samplers in member order (null while the set is empty).
    std::array<const trelm::RenderSampler*, Count> pointers() const;
};

class ShaderLibrary {
public:
    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    bool usesHDR = false;             // colour targets are R16G16B16A16_UNORM instead of R8G8B8A8_UNORM
    bool usesHardwareResolve = false; // kept for the render targets' resolves
    ShaderRecord bicubicScaling;
    ShaderRecord boxFilter;
    ShaderRecord compose;
    ShaderRecord visualization;
    ShaderRecord fbChangesClear;
    ShaderRecord fbChangesDrawColor;
    ShaderRecord fbChangesDrawDepth;
    ShaderRecord fbChangesCompare;
    ShaderRecord fbChangesWrite;
    ShaderRecord fbReinterpret;
    ShaderRecord fbWriteColor;
    ShaderRecord fbWriteDepth;
    ShaderRecord fbWriteDepthMS;
    ShaderRecord textureFilter;
    ShaderRecord histogramAverage;
    ShaderRecord histogramClear;
    ShaderRecord histogramSet;
    ShaderRecord idle;
    ShaderRecord luminanceHistogram;
    ShaderRecord postProcess;
    ShaderRecord rspModify;
    ShaderRecord rspProcess;
    ShaderRecord rspSmoothNormal;
    ShaderRecord rspVertexTestZ;
    ShaderRecord rspVertexTestZMS;
    ShaderRecord rspWorld;
    ShaderRecord renderTargetCopyDepth;
    ShaderRecord renderTargetCopyColor;
    ShaderRecord renderTargetCopyDepthMS;
    ShaderRecord renderTargetCopyColorMS;
    ShaderRecord textureDecode;
    ShaderRecord textureCopy;
    ShaderRecord textureCopyMS;
    ShaderRecord videoInterfaceLinear;
    ShaderRecord videoInterfaceNearest;
    ShaderRecord videoInterfacePixelScaling;

    // Set before set-up: the pipelines of both set-ups are made on first use or by
    // startPipelineCreation's thread instead of during the set-up. Cleared by startPipelineCreation.
    bool deferPipelines = false;

    // Stores the flags; every sampler, pipeline and layout stays empty.
    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    // Stops and joins the creation thread after the pipeline it is making, then destroys the records
    // in reverse member order (videoInterfacePixelScaling first), then nearestSamplers, then
    // linearSamplers.
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // Creates the samplers (nearest set first) and every common pipeline. Called once. Returns false
    // when a sampler, shader, layout or pipeline could not be made, after printing one line per
    // failed record; the failed objects stay in their records and the rest is still made.
    bool setupCommonShaders(trelm::RenderInterface* renderInterface, trelm::RenderDevice* device);

    // Creates the pipelines that depend on the multisampling description (sample count 1, 2, 4 or 8).
    // Each new layout and pipeline replaces the record's previous one. The records that exist only
    // for 2, 4 and 8 samples (renderTargetCopyColorMS, renderTargetCopyDepthMS, textureCopyMS) are
    // left as they are for any other count. Called after setupCommonShaders and again on every
    // multisampling change. Returns false as setupCommonShaders does.
    bool setupMultisamplingShaders(trelm::RenderInterface* renderInterface, trelm::RenderDevice* device,
                                   const trelm::RenderMultisampling& multisampling);

    // Starts one thread that makes every pending pipeline in member order and clears deferPipelines,
    // so later multisampling rebuilds make theirs at once. Only the first call starts it. Called on
    // the thread that owns the library.
    void startPipelineCreation();
    // Waits until that thread has made every pending pipeline (starting it if need be).
    void waitForPipelineCreation();

    // The format of the library's colour targets: R16G16B16A16_UNORM with usesHDR, else R8G8B8A8_UNORM.
    trelm::RenderFormat colorFormat() const;
    // The format of the depth targets the depth-writing pipelines draw into.
    static constexpr trelm::RenderFormat DepthFormat = trelm::D32_FLOAT;

private:
    // Every record, in member order.
    std::array<ShaderRecord*, 36> records();
    void joinCreationThread();

    std::thread creationThread_;
    std::atomic<bool> stopCreation_{false};
};

} // namespace Vexil
