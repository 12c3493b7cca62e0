// Makes a D3D12 device and checks each part of the back end on it: one of each resource object
// (a buffer per heap type, textures, views, samplers, descriptor sets of every kind, a root
// signature of the raster set's shape, pools), then submission (check_submission.cpp), a window's
// swap chain (check_swap_chain.cpp), ray tracing (check_raytracing.cpp) and, when dxcompiler.dll is
// present, a raster shader through the shader compiler (check_shader_compiler.cpp). Prints each step;
// exits non-zero at the first failure or mismatch.
#include <cstring>
#include <vector>

#include "check.h"
#include "trelm/render_builders.h"

namespace d3d12check {

// Returns its argument so that callers can chain checks with || and leave at the first failure.
// The flush gets the line out even if the next step crashes or the watchdog ends the process.
bool check(bool passed, const char* what) {
    printf("%s: %s\n", passed ? "ok" : "FAILED", what);
    fflush(stdout);
    return passed;
}

// Starts a thread that sleeps until the destructor sets done_ or the time runs out. The thread
// keeps the pointer to the text and not a copy, so the text must live as long as the watchdog; a
// string literal does.
Watchdog::Watchdog(const char* what, uint32_t seconds) {
    thread_ = std::thread([this, what, seconds] {
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for returns the predicate's value, so false means that the time passed with done_
        // still unset. The predicate also covers spurious wake-ups and a done_ that was set before
        // this thread began to wait.
        if (!disarmed_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
            printf("FAILED: %s did not finish within %u s\n", what, seconds);
            fflush(stdout);
            // The guarded thread is stuck and cannot return an error, so this thread ends the
            // whole process. Code 3 tells a hang from the 1 that run() returns for a failed check.
            ExitProcess(3);
        }
    });
}

// Disarms the thread and waits for it to end, because it uses the mutex, the condition variable
// and done_ of this object until then.
Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the change cannot fall between the thread's test of done_
        // and its going to sleep, which would lose the notification.
        done_ = true;
    }
    disarmed_.notify_one();
    thread_.join();
}

// Fields that are not set here keep the defaults of RenderBufferDesc.
RenderBufferDesc bufferOf(RenderHeapType heapType, uint64_t size, RenderBufferFlags flags) {
    RenderBufferDesc desc;
    desc.size = size;
    desc.heapType = heapType;
    desc.flags = flags;
    return desc;
}

RenderTextureDesc textureOf(uint32_t width, uint32_t height, RenderFormat format, RenderTextureFlags flags) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

// Copies through a CPU mapping, so the buffer must be in a heap the CPU can map and hold at least
// size bytes; the size is not checked here. Returns false, with nothing written, when the mapping
// fails.
bool upload(RenderBuffer& buffer, const void* data, size_t size) {
    void* mapped = buffer.map();
    if (mapped == nullptr) {
        return false;
    }
    memcpy(mapped, data, size);
    buffer.unmap();
    return true;
}

namespace {

// Writes one byte and reads it back through the same mapping. This shows that the CPU can use the
// memory, not that the GPU sees the value. The buffer is unmapped whether or not the byte was
// kept.
bool writeAndRead(RenderBuffer& buffer) {
    auto* bytes = static_cast<uint8_t*>(buffer.map());
    if (bytes == nullptr) {
        return false;
    }
    bytes[0] = 0x5A;
    const bool kept = bytes[0] == 0x5A;
    buffer.unmap();
    return kept;
}

} // namespace

bool checkResources(RenderDevice& device) {
    // The cast is unchecked, so the device must come from the D3D12 back end, as it does in run().
    auto* d3d12Device = static_cast<D3D12Device*>(&device);
    // The positions matter further down: 0 is the default-heap buffer, 1 the upload buffer and 2
    // the readback buffer.
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    buffers.push_back(device.createBuffer(
        bufferOf(RenderHeapType::DEFAULT, 4096, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS)));
    // 100 bytes is not a multiple of the 256 that D3D12 asks of a constant-buffer view, and this
    // buffer is later bound as one.
    buffers.push_back(device.createBuffer(bufferOf(RenderHeapType::UPLOAD, 100, RenderBufferFlag::CONSTANT)));
    buffers.push_back(device.createBuffer(bufferOf(RenderHeapType::READBACK, 4096, RenderBufferFlag::NONE)));
    // The readback buffer is only mapped and not written. It is still mapped when the checks pass,
    // hence the unmap after them.
    if (!check(buffers[0]->isValid() && buffers[0]->getDeviceAddress() != 0, "default-heap buffer") ||
        !check(buffers[1]->isValid() && writeAndRead(*buffers[1]), "upload buffer, mapped") ||
        !check(buffers[2]->isValid() && buffers[2]->map() != nullptr, "readback buffer, mapped")) {
        return false;
    }
    buffers[2]->unmap();
    // GPU-upload heaps exist on UMA adapters (through the device's pool) and on runtimes that know them.
    std::unique_ptr<RenderBuffer> gpuUpload =
        device.createBuffer(bufferOf(RenderHeapType::GPU_UPLOAD, 65536, RenderBufferFlag::STORAGE));
    // Only on a UMA adapter is a missing GPU-upload buffer a failure. Elsewhere the outcome is
    // just printed.
    if (d3d12Device->uma &&
        !check(gpuUpload->isValid() && writeAndRead(*gpuUpload), "GPU-upload buffer in the device's pool")) {
        return false;
    }
    printf("GPU-upload buffer: %s\n", gpuUpload->isValid() ? "made" : "not available on this runtime");
    std::unique_ptr<RenderBuffer> failed =
        device.createBuffer(bufferOf(RenderHeapType::UPLOAD, ~0ull >> 1, RenderBufferFlag::NONE));
    // The request was for 2^63 - 1 bytes. Creation still returns an object, so a failure shows in
    // isValid() and in the null mapping, not in a null pointer.
    if (!check(!failed->isValid() && failed->map() == nullptr, "an impossible buffer fails and maps to null")) {
        return false;
    }

    std::unique_ptr<RenderTexture> texture = device.createTexture(
        textureOf(64, 64, R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::UNORDERED_ACCESS));
    RenderTextureViewDesc viewDesc;
    viewDesc.format = R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    std::unique_ptr<RenderTextureView> view = texture->createTextureView(viewDesc);
    if (!check(static_cast<D3D12Texture*>(texture.get())->d3d != nullptr, "render-target texture")) {
        return false;
    }
    texture->setName("check texture");
    std::unique_ptr<RenderBufferFormattedView> formatted = buffers[0]->createBufferFormattedView(R32_UINT);
    std::unique_ptr<RenderSampler> sampler = device.createSampler(RenderSamplerDesc());

    // The builder returns descriptor indices, which differ from binding numbers once a binding
    // holds an array. Binding 1 has two textures at indices 1 and 2, so the sampler of binding 3
    // gets index 3 and the storage texture of binding 7 gets index 7.
    RenderDescriptorSetBuilder setBuilder;
    setBuilder.begin();
    const uint32_t constantIndex = setBuilder.addConstantBuffer(0);
    const uint32_t textureIndex = setBuilder.addTexture(1, 2);
    const uint32_t samplerIndex = setBuilder.addSampler(3);
    const uint32_t structuredIndex = setBuilder.addStructuredBuffer(4);
    const uint32_t formattedIndex = setBuilder.addReadWriteFormattedBuffer(5);
    const uint32_t byteAddressIndex = setBuilder.addByteAddressBuffer(6);
    const uint32_t storageTextureIndex = setBuilder.addReadWriteTexture(7);
    setBuilder.end();
    std::unique_ptr<RenderDescriptorSet> set = device.createDescriptorSet(setBuilder.getDesc());
    const auto* d3d12Set = static_cast<D3D12DescriptorSet*>(set.get());
    // Samplers live in a separate descriptor heap in D3D12, so they are counted apart: 1 constant
    // buffer, 2 textures, 3 buffers and 1 storage texture make 7 views, next to 1 sampler.
    if (!check(d3d12Set->viewAllocation.count == 7 && d3d12Set->samplerAllocation.count == 1,
               "descriptor set ranges")) {
        return false;
    }
    const RenderBufferStructuredView structured{16, 0};
    set->setBuffer(constantIndex, buffers[1].get());
    set->setTexture(textureIndex, texture.get(), RenderTextureLayout::SHADER_READ, view.get());
    // The second slot of the texture array is written with no texture, which covers an empty array
    // element.
    set->setTexture(textureIndex + 1, nullptr, RenderTextureLayout::SHADER_READ);
    set->setSampler(samplerIndex, sampler.get());
    set->setBuffer(structuredIndex, buffers[0].get(), 0, &structured);
    set->setBuffer(formattedIndex, buffers[0].get(), 0, nullptr, formatted.get());
    set->setBuffer(byteAddressIndex, buffers[0].get());
    set->setTexture(storageTextureIndex, texture.get(), RenderTextureLayout::GENERAL, view.get());
    // Past the set: nothing is written.
    set->setBuffer(storageTextureIndex + 1, buffers[0].get());
    // The writes return nothing to test, so getting this far is the result that is reported.
    check(true, "descriptor set written with each kind");

    // The raster set's shape: 18 immutable samplers between the structured buffers and a constant buffer.
    const RenderSampler* samplers[18];
    // One sampler fills all 18 places, since the shape of the layout is what counts here and not
    // the sampler settings.
    for (auto& entry : samplers) {
        entry = sampler.get();
    }
    RenderDescriptorSetBuilder rasterSet;
    rasterSet.begin();
    rasterSet.addConstantBuffer(1);
    rasterSet.addStructuredBuffer(2, 5);
    rasterSet.addImmutableSampler(7, samplers, 9);
    rasterSet.addImmutableSampler(16, samplers + 9, 9);
    rasterSet.addConstantBuffer(25);
    rasterSet.addByteAddressBuffer(27, 9);
    rasterSet.addReadWriteTexture(45, 22);
    rasterSet.addTexture(67);
    rasterSet.end();
    RenderDescriptorSetBuilder textures;
    textures.begin();
    textures.addTexture(0, 8192);
    textures.end(true, 16);
    RenderPipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin(false, true);
    layoutBuilder.addPushConstant(0, 0, 0, 16, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL);
    layoutBuilder.addDescriptorSet(rasterSet);
    // The same description is added twice, which gives the layout two separate texture sets after
    // the raster set.
    layoutBuilder.addDescriptorSet(textures);
    layoutBuilder.addDescriptorSet(textures);
    layoutBuilder.addRootDescriptor(0, 4, RenderRootDescriptorType::SHADER_RESOURCE);
    layoutBuilder.end();
    std::unique_ptr<RenderPipelineLayout> layout = device.createPipelineLayout(layoutBuilder.getDesc());
    if (!check(layout->isValid(), "raster-shaped root signature")) {
        return false;
    }
    std::unique_ptr<RenderDescriptorSet> rasterDescriptors = device.createDescriptorSet(rasterSet.getDesc());
    // Index 24 is the constant buffer of binding 25: 1 constant buffer, 5 structured buffers and 9
    // + 9 immutable samplers take indices 0 to 23.
    rasterDescriptors->setBuffer(24, buffers[1].get());
    // Index 6 is the first immutable sampler, right after the constant buffer at 0 and the
    // structured buffers at 1 to 5.
    rasterDescriptors->setSampler(6, sampler.get());

    // Adapters of the lowest resource-heap tier cannot mix buffers, plain textures and render
    // targets in one heap, so a pool that takes all three has to find a fitting heap for each.
    RenderPoolDesc generalDesc;
    generalDesc.heapType = RenderHeapType::DEFAULT;
    std::unique_ptr<RenderPool> general = device.createPool(generalDesc);
    std::unique_ptr<RenderTexture> pooledTexture =
        general->createTexture(textureOf(64, 64, R8G8B8A8_UNORM, RenderTextureFlag::NONE));
    std::unique_ptr<RenderTexture> pooledTarget =
        general->createTexture(textureOf(64, 64, R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    std::unique_ptr<RenderBuffer> pooledBuffer =
        general->createBuffer(bufferOf(RenderHeapType::DEFAULT, 100000, RenderBufferFlag::STORAGE));
    if (!check(static_cast<D3D12Texture*>(pooledTexture.get())->d3d != nullptr &&
                   static_cast<D3D12Texture*>(pooledTarget.get())->d3d != nullptr && pooledBuffer->isValid(),
               "general pool: a texture, a render target and a buffer")) {
        return false;
    }
    RenderPoolDesc linearDesc;
    linearDesc.heapType = RenderHeapType::UPLOAD;
    linearDesc.useLinearAlgorithm = true;
    linearDesc.allowOnlyBuffers = true;
    // With the minimum and maximum both at one, the pool cannot grow by another block, so the four
    // buffers below have to share it.
    linearDesc.minBlockCount = 1;
    linearDesc.maxBlockCount = 1;
    std::unique_ptr<RenderPool> linear = device.createPool(linearDesc);
    // Holding all four buffers keeps their space in use, so the pool needs 4 x 256 KiB = 1 MiB at
    // once and cannot hand the same range out again.
    std::vector<std::unique_ptr<RenderBuffer>> staging;
    for (int i = 0; i < 4; i++) {
        staging.push_back(linear->createBuffer(bufferOf(RenderHeapType::UPLOAD, 256 * 1024, RenderBufferFlag::NONE)));
        if (!check(staging.back()->isValid() && writeAndRead(*staging.back()), "linear upload pool buffer")) {
            return false;
        }
    }
    std::unique_ptr<RenderTexture> refused =
        linear->createTexture(textureOf(64, 64, R8G8B8A8_UNORM, RenderTextureFlag::NONE));
    // As with the impossible buffer, a refusal gives an object whose native resource is null, so
    // callers must test the resource and not the pointer.
    return check(static_cast<D3D12Texture*>(refused.get())->d3d == nullptr, "a buffer-only pool refuses textures");
}

} // namespace d3d12check

namespace {

using namespace d3d12check;

// Returns a status instead of exiting, so the device and the objects built on it are destroyed
// before main() prints the verdict. Each stage runs only if those before it passed.
int run() {
    std::unique_ptr<RenderInterface> renderInterface = createD3D12Interface();
    if (!check(renderInterface != nullptr, "DXGI factory")) {
        return 1;
    }
    for (const std::string& name : renderInterface->getDeviceNames()) {
        printf("adapter: %s\n", name.c_str());
    }
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    if (!check(device != nullptr, "D3D12 device")) {
        return 1;
    }
    auto* d3d12Device = static_cast<D3D12Device*>(device.get());
    const RenderDeviceCapabilities& capabilities = device->getCapabilities();
    // The shift by 20 turns bytes into MiB: 8589934592 bytes print as 8192.
    printf("device: %s, %llu MiB, timestamps at %llu Hz, ray tracing %d, UMA %d, sample counts of BGRA8 0x%X\n",
           device->getDescription().name.c_str(),
           static_cast<unsigned long long>(device->getDescription().dedicatedVideoMemory >> 20),
           static_cast<unsigned long long>(d3d12Device->timestampFrequency), capabilities.raytracing, d3d12Device->uma,
           device->getSampleCountsSupported(B8G8R8A8_UNORM));
    // The supported sample counts are a bit mask, so a single count is tested with & and not by
    // comparison.
    if (!check((device->getSampleCountsSupported(B8G8R8A8_UNORM) & RenderSampleCount_1) != 0, "single-sample BGRA8") ||
        !check(d3d12Device->timestampFrequency > 1, "timestamp frequency from a direct queue")) {
        return 1;
    }
    // These checks need only the device, so they run before the queues and fences of Gpu are
    // opened.
    if (!checkResources(*device) || !checkShaderCompiler(*device)) {
        return 1;
    }
    // Declared after the device and therefore destroyed before it.
    Gpu gpu;
    if (!gpu.open(*device)) {
        return 1;
    }
    if (!checkSubmission(gpu) || !checkSwapChain(gpu) || !checkRaytracing(gpu)) {
        return 1;
    }
    return 0;
}

} // namespace

// The status becomes the exit code, so a script can rely on it without reading the output.
int main() {
    const int status = run();
    printf("%s\n", status == 0 ? "D3D12 check passed" : "D3D12 check failed");
    return status;
}
