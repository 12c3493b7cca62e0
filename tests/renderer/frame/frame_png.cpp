// frame-png: renders the sample workload (tests/renderer/support/sample_workload.h) through the
// framebuffer renderer on the software Vulkan driver and writes the pictures as PNG files: once with
// the ubershaders only ("frame-ubershaders.png") and once with the specialised shaders the shader
// cache built for every draw ("frame-specialized.png"). The quickest way to see the renderer draw.
//
// Usage: frame-png [output folder]   (default: the working folder)
// The software driver is chosen unless VK_ICD_FILENAMES names another one.
#include <stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sample_workload.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_worker.h"
#include "vexil/shader_cache.h"
#include "vexil/shader_library.h"
#include "vexil/texture_cache.h"

namespace {

constexpr const char* SoftwareDriver = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

bool writePicture(const std::filesystem::path& path, const Vexil::test::SampleRender& render) {
    const int width = int(Vexil::test::SampleWorkload::Width);
    const int height = int(Vexil::test::SampleWorkload::Height);
    if (stbi_write_png(path.string().c_str(), width, height, 4, render.pixels.data(), width * 4) == 0) {
        std::fprintf(stderr, "frame-png: could not write %s\n", path.string().c_str());
        return false;
    }
    std::printf("%s\n", path.string().c_str());
    return true;
}

int run(const std::filesystem::path& folder) {
    std::unique_ptr<trelm::RenderInterface> renderInterface = trelm::createVulkanInterface();
    if (renderInterface == nullptr) {
        std::fprintf(stderr, "frame-png: no Vulkan interface\n");
        return 1;
    }
    std::unique_ptr<trelm::RenderDevice> device = renderInterface->createDevice("");
    if (device == nullptr) {
        std::fprintf(stderr, "frame-png: no Vulkan device\n");
        return 1;
    }
    if (!device->getCapabilities().dualSourceBlending) {
        std::fprintf(stderr, "frame-png: the device has no dual-source blending\n");
        return 1;
    }
    Vexil::ShaderLibrary library(false, false);
    if (!library.setupCommonShaders(renderInterface.get(), device.get()) ||
        !library.setupMultisamplingShaders(renderInterface.get(), device.get(), trelm::RenderMultisampling())) {
        return 1;
    }
    Vexil::ShaderCache shaderCache(2, 4);
    shaderCache.setupUberShaders(device.get(), trelm::RenderShaderFormat::SPIRV, library, trelm::RenderMultisampling());
    shaderCache.getUberShader()->waitForPipelineCreation();
    Vexil::RenderWorker directWorker(device.get(), "Texture Direct", trelm::RenderCommandListType::DIRECT);
    Vexil::RenderWorker copyWorker(device.get(), "Texture Copy", trelm::RenderCommandListType::COPY);
    if (!directWorker.valid() || !copyWorker.valid()) {
        return 1;
    }
    Vexil::TextureCache textureCache(&directWorker, &copyWorker, 0, &library);

    if (!writePicture(folder / "frame-ubershaders.png",
                      Vexil::test::renderSampleWorkload(device.get(), library, shaderCache, textureCache, true))) {
        return 1;
    }
    const Vexil::test::SampleWorkload sample;
    const std::vector<Vexil::ShaderDescription> descriptions = sample.drawDescriptions();
    for (const Vexil::ShaderDescription& description : descriptions) {
        shaderCache.submit(description);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (shaderCache.specializedShaderCount() < descriptions.size()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "frame-png: the specialised shaders were not built within five minutes\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!writePicture(folder / "frame-specialized.png",
                      Vexil::test::renderSampleWorkload(device.get(), library, shaderCache, textureCache, false))) {
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: frame-png [output folder]\n");
        return 2;
    }
    // Chosen before the Vulkan loader starts, so the software driver is the one device.
    setenv("VK_ICD_FILENAMES", SoftwareDriver, 0);
    return run(argc == 2 ? std::filesystem::path(argv[1]) : std::filesystem::current_path());
}
