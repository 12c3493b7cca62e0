#pragma once
// What the two set-up operations of the shader library share: shader creation in the render
// interface's format, pipeline layouts from builder states, and compute and graphics pipelines
// with the library's fixed state, each checked so that set-up can report the records it could
// not make. A deferring factory leaves each pipeline pending in its record instead (see
// ShaderRecord::getPipeline); a pipeline that cannot be made then is reported when it is made.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "trelm/render_builders.h"
#include "trelm/render_interface.h"
#include "vexil/descriptor_sets.h"
#include "vexil/shader_library.h"

namespace Vexil {

// The compiled forms of one shader. Only SPIR-V is built on this platform; the DXIL form is absent.
struct ShaderBlob {
    const uint8_t* spirv = nullptr;
    size_t spirvSize = 0;
};

// The state a library pipeline varies; everything else is fixed (see PipelineFactory::graphics).
struct GraphicsState {
    trelm::RenderFormat target = trelm::UNKNOWN;
    bool alphaBlend = false;
    bool depthWrite = false;
    const trelm::RenderMultisampling* multisampling = nullptr; // null: single-sampled
};

// Opens the builder (not local, no input layout), adds at most one push-constant range (binding 0,
// set 0, offset 0) and the definitions' sets in order as sets 0, 1, ..., and closes it.
void describeLayout(trelm::RenderPipelineLayoutBuilder& builder, uint32_t pushConstantSize,
                    trelm::RenderShaderStageFlags stage, std::initializer_list<const DescriptorSetDefinition*> sets);

class PipelineFactory {
public:
    PipelineFactory(trelm::RenderInterface* renderInterface, trelm::RenderDevice* device, bool defer = false);

    // The blob of the interface's format, or no data for a format without blobs.
    std::unique_ptr<trelm::RenderShader> shader(const ShaderBlob& blob, const char* entryPoint);
    std::unique_ptr<trelm::RenderPipelineLayout> layout(const trelm::RenderPipelineLayoutBuilder& builder);

    // Make the record's pipeline with the record's layout (made before). A pipeline whose layout or
    // shaders could not be made is not attempted: the record's pipeline is left empty. Deferring,
    // the record's pipeline is emptied and a pending one set that makes it the same way (graphics
    // records with their own copy of the full-screen vertex shader, the one every graphics record
    // of the library uses); a layout that could not be made is reported at once.
    void compute(ShaderRecord& record, const char* name, const ShaderBlob& blob, uint32_t groupSizeX,
                 uint32_t groupSizeY, uint32_t groupSizeZ);
    void graphics(ShaderRecord& record, const char* name, const trelm::RenderShader* vertexShader,
                  const ShaderBlob& pixelBlob, const GraphicsState& state);

    // Prints the failure when one of the set's samplers could not be made.
    void checkSamplers(const SamplerSet& set, const char* name);

    // False once anything failed; every failure printed one line naming what it belongs to.
    bool succeeded() const { return ok; }

private:
    // The factory a pending pipeline makes itself with, never deferring.
    PipelineFactory(trelm::RenderDevice* device, trelm::RenderShaderFormat format);
    void fail(const char* name);
    // Readies the record for a pipeline made now: true when its layout can take one.
    bool makeReady(ShaderRecord& record, const char* name);
    bool defer(ShaderRecord& record, const char* name,
               std::function<std::unique_ptr<trelm::RenderPipeline>(PipelineFactory&)> make);

    trelm::RenderDevice* device = nullptr;
    trelm::RenderShaderFormat format = trelm::RenderShaderFormat::UNKNOWN;
    bool deferring = false;
    bool ok = true;
};

} // namespace Vexil
