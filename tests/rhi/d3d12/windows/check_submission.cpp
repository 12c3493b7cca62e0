// Submission on a direct and a copy queue: a buffer copied on the copy queue and read back on the
// direct one, a texture filled from a buffer and read back, a clear of a rectangle read back, each
// compared byte for byte; timestamps that rise across the work; fences waited for on the CPU;
// framebuffers taking and giving back their descriptors.
#include <cstring>
#include <vector>

#include "check.h"

namespace d3d12check {

// Keeps a plain pointer to the device, so the device must outlive this object. It has to succeed
// before run or the checks that take a Gpu are used, as they dereference these members without
// testing them.
bool Gpu::open(RenderDevice& renderDevice) {
    device = &renderDevice;
    direct = device->createCommandQueue(RenderCommandListType::DIRECT);
    copy = device->createCommandQueue(RenderCommandListType::COPY);
    directFence = device->createCommandFence();
    copyFence = device->createCommandFence();
    return check(direct->isValid(), "direct queue") && check(copy->isValid(), "copy queue") &&
           check(directFence->isValid() && copyFence->isValid(), "fences");
}

// Blocks until the list has finished, so on return a caller may map a readback buffer or destroy
// what the list used. The fence is signalled by this submission and waited for straight after,
// which is why each queue is paired with its own fence.
bool Gpu::run(RenderCommandQueue& queue, RenderCommandFence& fence, RenderCommandList& list,
              RenderCommandSemaphore* wait, RenderCommandSemaphore* signal) {
    const RenderCommandList* lists[] = {&list};
    // The queue takes arrays of semaphores. The address of the pointer parameter serves as an
    // array of one; without a semaphore it gets a null array and a count of 0.
    queue.executeCommandLists(lists, 1, wait != nullptr ? &wait : nullptr, wait != nullptr ? 1 : 0,
                              signal != nullptr ? &signal : nullptr, signal != nullptr ? 1 : 0, &fence);
    {
        // The inner scope destroys the watchdog as soon as the wait returns, so its 30 seconds
        // cover the wait alone and not the code after it.
        Watchdog watchdog("a fence wait", 30);
        queue.waitForCommandFence(&fence);
    }
    // D3D12 completes outstanding fences when a device is removed, so a wait that returns does not
    // prove that the work ran. The removal reason tells the two apart. The cast requires the
    // device to be a D3D12Device.
    const HRESULT removed = static_cast<D3D12Device*>(device)->d3d->GetDeviceRemovedReason();
    if (FAILED(removed)) {
        // HRESULT is signed; going through uint32_t keeps its 32 bits as they are, so a hung
        // device prints as 0x887A0006.
        printf("device removed: 0x%lX\n", static_cast<unsigned long>(static_cast<uint32_t>(removed)));
        return false;
    }
    return true;
}

namespace {

// Bytes that differ from position to position and from one use to the next.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        // Truncated to a byte on purpose. As 7 is odd, each 256-byte block holds every value once,
        // and the second term shifts each block so that swapped or misplaced blocks show up. With
        // seed 1, index 0 gives 1, index 1 gives 8 and index 256 gives 14. The whole pattern
        // repeats after 64 KiB, the largest size used here.
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + seed);
    }
    return bytes;
}

// Copies the bytes out before unmapping, so the result stays usable afterwards. Call it after the
// run that fills the buffer has returned; size must not exceed the buffer. When mapping fails,
// bytes is left unchanged.
bool readBack(RenderBuffer& buffer, std::vector<uint8_t>& bytes, size_t size) {
    const void* mapped = buffer.map();
    if (mapped == nullptr) {
        return false;
    }
    bytes.assign(static_cast<const uint8_t*>(mapped), static_cast<const uint8_t*>(mapped) + size);
    buffer.unmap();
    return true;
}

// A buffer copied on the copy queue, then read back on the direct queue after the copy queue's
// semaphore: the copy queue records no barrier, and the direct queue's transition starts from
// COMMON, the state D3D12 returned the buffer to.
bool checkBufferCopy(Gpu& gpu) {
    constexpr size_t kSize = 64 * 1024;
    RenderDevice& device = *gpu.device;
    const std::vector<uint8_t> source = pattern(kSize, 1);
    std::unique_ptr<RenderBuffer> staging =
        device.createBuffer(bufferOf(RenderHeapType::UPLOAD, kSize, RenderBufferFlag::NONE));
    std::unique_ptr<RenderBuffer> target =
        device.createBuffer(bufferOf(RenderHeapType::DEFAULT, kSize, RenderBufferFlag::STORAGE));
    std::unique_ptr<RenderBuffer> readback =
        device.createBuffer(bufferOf(RenderHeapType::READBACK, kSize, RenderBufferFlag::NONE));
    if (!check(upload(*staging, source.data(), kSize), "upload buffer filled")) {
        return false;
    }
    // Signalled by the copy run and waited for by the direct run. Since Gpu::run also waits on the
    // CPU, the copy has already finished by the time the direct list is submitted; the semaphore
    // exercises the path between the queues.
    std::unique_ptr<RenderCommandSemaphore> copied = device.createCommandSemaphore();
    std::unique_ptr<RenderCommandList> copyList = gpu.copy->createCommandList();
    std::unique_ptr<RenderCommandList> directList = gpu.direct->createCommandList();
    if (!check(copyList->isValid() && directList->isValid(), "a copy list and a direct list")) {
        return false;
    }
    copyList->begin();
    const RenderBufferBarrier toWrite[] = {{target.get(), RenderBufferAccess::WRITE}};
    copyList->barriers(RenderBarrierStage::COPY, toWrite, 1, nullptr, 0);
    // Two halves of 32768 bytes, the second at offset 32768 on both sides. An offset that was
    // ignored or swapped would leave wrong bytes in the target and fail the comparison at the end.
    copyList->copyBufferRegion({target.get(), 0}, {staging.get(), 0}, kSize / 2);
    copyList->copyBufferRegion({target.get(), kSize / 2}, {staging.get(), kSize / 2}, kSize / 2);
    copyList->end();
    if (!check(gpu.run(*gpu.copy, *gpu.copyFence, *copyList, nullptr, copied.get()),
               "buffer copied on the copy queue")) {
        return false;
    }
    directList->begin();
    const RenderBufferBarrier toRead[] = {{target.get(), RenderBufferAccess::READ}};
    directList->barriers(RenderBarrierStage::COPY, toRead, 1, nullptr, 0);
    // Takes no offsets or size; both buffers were created with kSize bytes, so the whole content
    // is copied.
    directList->copyBuffer(readback.get(), target.get());
    directList->end();
    std::vector<uint8_t> result;
    // The && order matters: the readback buffer is mapped only after the run has succeeded.
    // Comparing the vectors compares their lengths as well as their bytes.
    return check(gpu.run(*gpu.direct, *gpu.directFence, *directList, copied.get()),
                 "buffer read back on the direct queue") &&
           check(readBack(*readback, result, kSize) && result == source, "buffer copy compared byte for byte");
}

// A 64 x 64 texture filled from a buffer on the copy queue, then copied into a readback buffer on
// the direct queue: both directions of copyTextureRegion.
bool checkTextureRoundTrip(Gpu& gpu) {
    // 64 texels of 4 bytes make a row of 256 bytes, exactly the row pitch alignment D3D12 asks for
    // in buffers. Rows therefore have no padding, the data is 64 * 64 * 4 = 16384 bytes, and it
    // can be compared as one block. A side of 32 would give 128-byte rows padded to 256 and break
    // the plain comparison.
    constexpr uint32_t kSide = 64;
    constexpr size_t kSize = kSide * kSide * 4;
    RenderDevice& device = *gpu.device;
    const std::vector<uint8_t> source = pattern(kSize, 2);
    std::unique_ptr<RenderBuffer> staging =
        device.createBuffer(bufferOf(RenderHeapType::UPLOAD, kSize, RenderBufferFlag::NONE));
    std::unique_ptr<RenderTexture> texture =
        device.createTexture(textureOf(kSide, kSide, R8G8B8A8_UNORM, RenderTextureFlag::NONE));
    std::unique_ptr<RenderBuffer> readback =
        device.createBuffer(bufferOf(RenderHeapType::READBACK, kSize, RenderBufferFlag::NONE));
    if (!check(upload(*staging, source.data(), kSize), "texture data uploaded")) {
        return false;
    }
    std::unique_ptr<RenderCommandSemaphore> filled = device.createCommandSemaphore();
    std::unique_ptr<RenderCommandList> copyList = gpu.copy->createCommandList();
    copyList->begin();
    const RenderTextureBarrier toCopyDest[] = {{texture.get(), RenderTextureLayout::COPY_DEST}};
    copyList->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopyDest, 1);
    // The destination comes first, then the source. The same footprint is used for the way back,
    // so both buffers have the same layout.
    copyList->copyTextureRegion(
        RenderTextureCopyLocation::Subresource(texture.get()),
        RenderTextureCopyLocation::PlacedFootprint(staging.get(), R8G8B8A8_UNORM, kSide, kSide, 1, kSide));
    copyList->end();
    if (!check(gpu.run(*gpu.copy, *gpu.copyFence, *copyList, nullptr, filled.get()), "texture filled from a buffer")) {
        return false;
    }
    std::unique_ptr<RenderCommandList> directList = gpu.direct->createCommandList();
    directList->begin();
    const RenderTextureBarrier toCopySource[] = {{texture.get(), RenderTextureLayout::COPY_SOURCE}};
    directList->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopySource, 1);
    // Here the buffer is the destination and the texture the source, which is why the barrier
    // above asks for COPY_SOURCE.
    directList->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(readback.get(), R8G8B8A8_UNORM, kSide, kSide, 1, kSide),
        RenderTextureCopyLocation::Subresource(texture.get()));
    directList->end();
    std::vector<uint8_t> result;
    return check(gpu.run(*gpu.direct, *gpu.directFence, *directList, filled.get()), "texture read back") &&
           check(readBack(*readback, result, kSize) && result == source, "texture round trip compared byte for byte");
}

// A render target cleared black, then red in one rectangle, read back; timestamps around a large
// copy and the clear must rise.
bool checkClearAndTimestamps(Gpu& gpu) {
    constexpr uint32_t kSide = 64;
    constexpr size_t kSize = kSide * kSide * 4;
    // 16 MiB, large enough for the copy to take measurable time between the first two timestamps.
    // The contents of the two large buffers are neither set nor compared.
    constexpr size_t kLargeCopy = 16 << 20;
    // Left, top, right and bottom, with right and bottom exclusive: 32 by 8 pixels, 256 of the
    // 4096. It is neither square nor centred, so swapped axes or a flipped image would be noticed.
    const RenderRect rect = {8, 16, 40, 24};
    RenderDevice& device = *gpu.device;
    std::unique_ptr<RenderTexture> target =
        device.createTexture(textureOf(kSide, kSide, R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    std::unique_ptr<RenderBuffer> readback =
        device.createBuffer(bufferOf(RenderHeapType::READBACK, kSize, RenderBufferFlag::NONE));
    std::unique_ptr<RenderBuffer> largeSource =
        device.createBuffer(bufferOf(RenderHeapType::DEFAULT, kLargeCopy, RenderBufferFlag::STORAGE));
    std::unique_ptr<RenderBuffer> largeTarget =
        device.createBuffer(bufferOf(RenderHeapType::DEFAULT, kLargeCopy, RenderBufferFlag::STORAGE));
    std::unique_ptr<RenderQueryPool> queries = device.createQueryPool(3);
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    std::unique_ptr<RenderFramebuffer> framebuffer = device.createFramebuffer(framebufferDesc);
    if (!check(framebuffer->getWidth() == kSide && framebuffer->getHeight() == kSide,
               "framebuffer of one render target") ||
        !check(queries->getCount() == 3, "query pool of 3 timestamps")) {
        return false;
    }

    std::unique_ptr<RenderCommandList> list = gpu.direct->createCommandList();
    list->begin();
    // The three timestamps bracket the work: 0 before the large copy, 1 after it, and 2 after the
    // clears and the texture copy.
    list->writeTimestamp(queries.get(), 0);
    const RenderBufferBarrier copyBarriers[] = {{largeSource.get(), RenderBufferAccess::READ},
                                                {largeTarget.get(), RenderBufferAccess::WRITE}};
    list->barriers(RenderBarrierStage::COPY, copyBarriers, 2, nullptr, 0);
    list->copyBufferRegion({largeTarget.get(), 0}, {largeSource.get(), 0}, kLargeCopy);
    list->writeTimestamp(queries.get(), 1);
    const RenderTextureBarrier toColor[] = {{target.get(), RenderTextureLayout::COLOR_WRITE}};
    list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toColor, 1);
    list->setFramebuffer(framebuffer.get());
    // The full clear has to come first, as it would otherwise wipe out the red rectangle. It also
    // gives the pixels outside the rectangle a known value to compare with.
    list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    list->clearColor(0, {1.0f, 0.0f, 0.0f, 1.0f}, &rect, 1);
    // Unbinds the target before its layout changes, so it is no longer bound for drawing while it
    // serves as a copy source.
    list->setFramebuffer(nullptr);
    const RenderTextureBarrier toCopy[] = {{target.get(), RenderTextureLayout::COPY_SOURCE}};
    list->barriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 1);
    list->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(readback.get(), R8G8B8A8_UNORM, kSide, kSide, 1, kSide),
        RenderTextureCopyLocation::Subresource(target.get()));
    list->writeTimestamp(queries.get(), 2);
    list->end();
    std::vector<uint8_t> result;
    if (!check(gpu.run(*gpu.direct, *gpu.directFence, *list), "clear of a rectangle") ||
        !check(readBack(*readback, result, kSize), "cleared texture read back")) {
        return false;
    }
    uint32_t mismatches = 0;
    for (int32_t y = 0; y < int32_t(kSide); y++) {
        for (int32_t x = 0; x < int32_t(kSide); x++) {
            const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
            // Bytes in R, G, B, A order. Alpha is 255 in both colours, so red is the one channel
            // that tells inside from outside.
            const uint8_t expected[4] = {uint8_t(inside ? 255 : 0), 0, 0, 255};
            // Counts pixels, not bytes. Pixel (8, 16), the first one inside, starts at byte (16 *
            // 64 + 8) * 4 = 4128; the formula relies on rows without padding.
            mismatches += memcmp(result.data() + (size_t(y) * kSide + x) * 4, expected, 4) != 0 ? 1 : 0;
        }
    }
    if (!check(mismatches == 0, "red inside the rectangle, black outside")) {
        printf("%u pixels differ\n", mismatches);
        return false;
    }

    // Fetches the values the GPU wrote, so it belongs after Gpu::run has waited for the list and
    // before getResults is read.
    queries->queryResults();
    const uint64_t* ns = queries->getResults();
    printf("timestamps: %llu, %llu, %llu ns\n", static_cast<unsigned long long>(ns[0]),
           static_cast<unsigned long long>(ns[1]), static_cast<unsigned long long>(ns[2]));
    // The first step must rise strictly because the 16 MiB copy lies between. The second may be
    // equal, since the small clears and copy can fall within one tick of the timer. The test
    // against 0 catches a first result that was not written.
    return check(ns[0] != 0 && ns[0] < ns[1] && ns[1] <= ns[2], "timestamps rise across the work");
}

// Two colour targets and a read-only depth view take two render-target descriptors and one
// depth-stencil descriptor, and give them back when the framebuffer goes.
bool checkFramebufferDescriptors(Gpu& gpu) {
    RenderDevice& device = *gpu.device;
    std::unique_ptr<RenderTexture> first =
        device.createTexture(textureOf(32, 16, R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    // A different format from the first target but the same size, as attachments of one
    // framebuffer. 32 by 16 is not square, so the size check below would notice width and height
    // swapped.
    std::unique_ptr<RenderTexture> second =
        device.createTexture(textureOf(32, 16, R16G16B16A16_FLOAT, RenderTextureFlag::RENDER_TARGET));
    std::unique_ptr<RenderTexture> depth =
        device.createTexture(textureOf(32, 16, D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    RenderTextureViewDesc depthViewDesc;
    depthViewDesc.format = D32_FLOAT;
    depthViewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    std::unique_ptr<RenderTextureView> depthView = depth->createTextureView(depthViewDesc);
    const RenderTexture* attachments[] = {first.get(), second.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = attachments;
    desc.colorAttachmentsCount = 2;
    desc.depthAttachmentView = depthView.get();
    desc.depthAttachmentReadOnly = true;
    std::unique_ptr<RenderFramebuffer> framebuffer = device.createFramebuffer(desc);
    const auto* d3d12Framebuffer = static_cast<const D3D12Framebuffer*>(framebuffer.get());
    // A copy, not a reference: the framebuffer that owns the list is destroyed below, and its
    // indices are still needed for the comparison.
    const std::vector<uint32_t> colorIndices = d3d12Framebuffer->colorHeapIndices;
    const uint32_t depthIndex = d3d12Framebuffer->depthHeapIndex;
    // 0xFFFFFFFF is treated here as the index of a framebuffer that has no depth descriptor.
    if (!check(colorIndices.size() == 2 && depthIndex != 0xFFFFFFFFu && framebuffer->getWidth() == 32 &&
                   framebuffer->getHeight() == 16,
               "framebuffer: two render-target descriptors and a depth-stencil descriptor")) {
        return false;
    }
    // Destroyed explicitly first. Assigning the new framebuffer straight over the old one would
    // create it while the old one still held its descriptors, and the indices would then differ.
    framebuffer.reset();
    // Best fit hands the freed descriptors out again.
    framebuffer = device.createFramebuffer(desc);
    // The earlier pointer refers to the destroyed framebuffer, so it has to be taken again from
    // the new one.
    d3d12Framebuffer = static_cast<const D3D12Framebuffer*>(framebuffer.get());
    // Equal indices show the slots were released. This holds as long as no other framebuffer takes
    // descriptors between the reset and the second creation.
    return check(d3d12Framebuffer->colorHeapIndices == colorIndices && d3d12Framebuffer->depthHeapIndex == depthIndex,
                 "framebuffer descriptors given back on destruction");
}

} // namespace

// Needs a Gpu whose open has succeeded. Each part makes its own resources and shares just the
// device, queues and fences, and && stops at the first failure so that later parts do not run on a
// device that may be gone.
bool checkSubmission(Gpu& gpu) {
    return checkBufferCopy(gpu) && checkTextureRoundTrip(gpu) && checkClearAndTimestamps(gpu) &&
           checkFramebufferDescriptors(gpu);
}

} // namespace d3d12check
