#pragma once
// The world-transform pass: a compute dispatch over a workload's vertices that puts them into
// world space for the displayed frame (rspWorld): positions at curFrameWeight, normals through the
// inverse transposes of the world matrices, and velocities from the previous display frame's
// positions (prevFrameWeight) to these. It reads the matrices the transform pass uploaded.
//
// Per workload of an interpolated batch: prepare (after the draw descriptor set was filled, with
// the world pass's three running offsets of the workload cleared) fills the push constants and
// the descriptor set and moves the offsets; record, called by the framebuffer renderer once while
// it records the workload, records the dispatch between two barriers.
//
// Threads: the workload thread. The one descriptor set is rewritten only between workloads, after
// the list that bound it ran.

#include <array>
#include <memory>

#include "vexil/descriptor_sets.h"
#include "vexil/shader_constants.h"
#include "vexil/workload.h"

namespace Vexil {

class ShaderLibrary;
struct InterpolationPassArgs;
struct RenderWorker;

class WorldTransformPass {
public:
    RSPWorldCB constants;
    std::unique_ptr<WorkloadDescriptorSet> descriptorSet;

    explicit WorldTransformPass(trelm::RenderDevice* device);
    ~WorldTransformPass();
    WorldTransformPass(const WorldTransformPass&) = delete;
    WorldTransformPass& operator=(const WorldTransformPass&) = delete;

    // Destroys the descriptor set.
    void release();
    // The vertices from the workload's running offset in output buffer 3 on, the frame's weights,
    // and the ten bindings; output buffers 3 to 5 (positions, normals, velocities) move on by the
    // vertices covered.
    void prepare(const InterpolationPassArgs& args, Workload& workload);
    // Nothing without vertices. `outputs` are the prepared workload's output buffers.
    void record(RenderWorker* worker, const ShaderLibrary& library,
                std::array<OutputBuffer, OutputBufferCount>& outputs);
};

} // namespace Vexil
