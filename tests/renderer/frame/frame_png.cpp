// frame-png: renders the sample workload (tests/renderer/support/sample_workload.h) through the
// framebuffer renderer on the software Vulkan driver and writes the pictures as PNG files: once with
// the ubershaders only ("frame-ubershaders.png") and once with the specialised shaders the shader
// cache built for every draw ("frame-specialized.png"). The quickest way to see the renderer draw.
// With a weight it also draws an interpolated frame ("frame-interpolated.png"): the interpolation
// sequence (tests/renderer/support/interpolation_sequence.h) between its game frames 1 and 2 at
// that weight (0: game frame 1, 1: game frame 2), matched and drawn by the workload queue.
//
// Usage: frame-png [--weight W] [output folder]   (default: the working folder; W from 0 to 1)
// The software driver is chosen unless VK_ICD_FILENAMES names another one.
#include <stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "sample_workload.h"
#include "sequence_render.h"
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

bool writeInterpolated(const std::filesystem::path& path, const Vexil::test::SequencePicture& picture) {
    if (picture.pixels.empty() || stbi_write_png(path.string().c_str(), int(picture.width), int(picture.height), 4,
                                                 picture.pixels.data(), int(picture.width) * 4) == 0) {
        std::fprintf(stderr, "frame-png: could not write %s\n", path.string().c_str());
        return false;
    }
    std::printf("%s\n", path.string().c_str());
    return true;
}

int run(const std::filesystem::path& folder, std::optional<float> weight) {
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
    if (weight.has_value()) {
        Vexil::test::SequenceRenderer sequence(device.get(), library, shaderCache);
        if (!sequence.valid()) {
            std::fprintf(stderr, "frame-png: the workload queue could not be set up\n");
            return 1;
        }
        sequence.playToFrameTwo();
        if (!writeInterpolated(folder / "frame-interpolated.png", sequence.render(*weight))) {
            return 1;
        }
    }
    return 0;
}

// A weight from 0 to 1, or nothing when `text` is not one.
std::optional<float> parseWeight(const char* text) {
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    if (end == text || *end != '\0' || !(value >= 0.0f && value <= 1.0f)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<float> weight;
    std::optional<std::filesystem::path> folder;
    bool usable = true;
    for (int i = 1; i < argc && usable; i++) {
        if (std::strcmp(argv[i], "--weight") == 0) {
            weight = i + 1 < argc ? parseWeight(argv[++i]) : std::nullopt;
            usable = weight.has_value();
        } else if (!folder.has_value()) {
            folder = std::filesystem::path(argv[i]);
        } else {
            usable = false;
        }
    }
    if (!usable) {
        std::fprintf(stderr, "usage: frame-png [--weight W] [output folder]   (W from 0 to 1)\n");
        return 2;
    }
    // Chosen before the Vulkan loader starts, so the software driver is the one device.
    setenv("VK_ICD_FILENAMES", SoftwareDriver, 0);
    return run(folder.value_or(std::filesystem::current_path()), weight);
}
