#pragma once
// A lavapipe suite that builds the shader library and the ubershaders once, before its tests'
// validation messages count (the library's post-blend pipelines leave vertex outputs unread).
// Header only: the suites that use it already link the shader library.

#include <cstdint>
#include <memory>

#include "lavapipe_test.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"
#include "vulkan_test_harness.h"

namespace Vexil::test {

// ThreadCount and PipelineThreadCount are the shader cache's.
template <uint32_t ThreadCount, uint32_t PipelineThreadCount>
class UberShaderSuite : public LavapipeTest {
protected:
    struct SuiteObjects {
        std::unique_ptr<ShaderLibrary> library;
        std::unique_ptr<ShaderCache> shaderCache;
    };
    static SuiteObjects& suiteObjects() {
        static SuiteObjects objects;
        return objects;
    }

    static void SetUpTestSuite() {
        LavapipeTest::SetUpTestSuite();
        if (device() == nullptr || !device()->getCapabilities().dualSourceBlending) {
            return;
        }
        SuiteObjects& objects = suiteObjects();
        objects.library = std::make_unique<ShaderLibrary>(false, false);
        if (!objects.library->setupCommonShaders(renderInterface(), device()) ||
            !objects.library->setupMultisamplingShaders(renderInterface(), device(), trelm::RenderMultisampling())) {
            objects.library.reset();
            return;
        }
        objects.shaderCache = std::make_unique<ShaderCache>(ThreadCount, PipelineThreadCount);
        objects.shaderCache->setupUberShaders(device(), trelm::RenderShaderFormat::SPIRV, *objects.library,
                                              trelm::RenderMultisampling());
        trelm::test::Watchdog watchdog("creating the ubershader pipelines");
        objects.shaderCache->getUberShader()->waitForPipelineCreation();
    }

    static void TearDownTestSuite() {
        {
            trelm::test::Watchdog watchdog("destroying the shader cache");
            suiteObjects().shaderCache.reset();
        }
        suiteObjects().library.reset();
        LavapipeTest::TearDownTestSuite();
    }
};

} // namespace Vexil::test
