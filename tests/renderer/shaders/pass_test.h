#pragma once
// The fixture of the built-in pass tests on the software Vulkan driver: one shader library per suite
// (common pipelines and the single-sampled multisampling pipelines), and small helpers that record a
// compute dispatch or a full-screen draw of a library record the way the renderer does.

#include <initializer_list>
#include <memory>
#include <vector>

#include "lavapipe_test.h"
#include "vexil/shader_library.h"

namespace Vexil::test {

class PassLavapipeTest : public LavapipeTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static ShaderLibrary& library();

    // A 2D texture of `format` and size with `flags`, without data.
    std::unique_ptr<trelm::RenderTexture> createTexture(uint32_t width, uint32_t height, trelm::RenderFormat format,
                                                        trelm::RenderTextureFlags flags,
                                                        trelm::RenderTextureDesc* descOut = nullptr);

    // One submission: compute-stage barriers (`reads` to read access, `writes` to write access,
    // `readTextures` to shader read, `writeTextures` to general), the record's pipeline and layout,
    // the constants as push-constant range 0 (when given), the sets as sets 0, 1, ... and a dispatch.
    struct ComputePass {
        const ShaderRecord* record = nullptr;
        const void* constants = nullptr;
        std::vector<trelm::RenderDescriptorSet*> sets;
        std::vector<trelm::RenderBuffer*> reads;
        std::vector<trelm::RenderBuffer*> writes;
        std::vector<trelm::RenderTexture*> readTextures;
        std::vector<trelm::RenderTexture*> writeTextures;
        uint32_t groups[3] = {1, 1, 1};
    };
    void dispatch(const ComputePass& pass);

    // One submission drawing the full-screen triangle of a graphics record into `target` (colour write
    // layout; `depth` in depth write layout when given) over the viewport (x, y, width, height), with
    // `readTextures` moved to shader read first.
    struct DrawPass {
        const ShaderRecord* record = nullptr;
        const void* constants = nullptr;
        trelm::RenderDescriptorSet* set = nullptr;
        trelm::RenderTexture* target = nullptr;
        trelm::RenderTexture* depth = nullptr;
        std::vector<trelm::RenderTexture*> readTextures;
        float viewport[4] = {};
    };
    void draw(const DrawPass& pass);
};

} // namespace Vexil::test
