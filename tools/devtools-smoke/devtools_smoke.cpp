// inspector-smoke: draws the inspector's "Game editor" window with its "Render" tab over a black
// picture, on the Vulkan device without a window, with frame timers of made-up samples, and
// writes the picture as a PNG.
//
//   inspector-smoke --offscreen out.png [--workload | --library]
//
// With --workload the window shows the "Debugger" tab instead, over a made-up frame of one pair
// with a perspective and a rectangle projection, open to its selected draw call. With --library
// the "Draw call library" window stands beside it, at (640, 40), 600 x 400 pixels, holding the rule
// made from the frame's first call, named "shiny" with the material "metal", and one rule added.
//
// The window stands at (40, 40), 560 x 640 pixels, in a picture of 1280 x 720. Exit status 0 once
// the PNG is written; 1 with a line on standard error otherwise.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <stb_image_write.h>

#include "trelm/render_interface.h"
#include "trelm/vulkan_native.h"
#include "vexil/call_details.h"
#include "vexil/debugger_state.h"
#include "vexil/device_choice.h"
#include "vexil/file_dialog.h"
#include "vexil/game_editor.h"
#include "vexil/imgui_host.h"
#include "vexil/preset_editor.h"
#include "vexil/timing.h"
#include "vexil/workload.h"

namespace {

constexpr uint32_t Width = 1280;
constexpr uint32_t Height = 720;

int fail(const char* message) {
    std::fprintf(stderr, "inspector-smoke: %s\n", message);
    return 1;
}

void submit(trelm::RenderDevice& device, trelm::RenderCommandQueue& queue,
            const std::function<void(trelm::RenderCommandList&)>& record) {
    std::unique_ptr<trelm::RenderCommandList> list = queue.createCommandList();
    std::unique_ptr<trelm::RenderCommandFence> fence = device.createCommandFence();
    list->begin();
    record(*list);
    list->end();
    const trelm::RenderCommandList* lists[] = {list.get()};
    queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue.waitForCommandFence(fence.get());
}

// A frame of one pair: a perspective projection of two triangle calls (one textured) and a
// rectangle projection of one call, with a warning naming the second call.
void makeFrame(Vexil::Workload& frame) {
    frame.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    Vexil::FramebufferPair& pair = frame.fbPairs.pairs[0];
    const uint32_t perspective = pair.appendProjection(0, Vexil::ProjectionType::Perspective);
    frame.rspViewports.resize(1);
    frame.rspViewports[0].scale[0] = 160.0f;
    frame.rspViewports[0].translate[0] = 160.0f;
    frame.viewportClipRatios = {1, -1, -1, 1};
    frame.viewTransforms.resize(1);
    frame.projTransforms.resize(1);
    frame.viewProjTransforms.resize(1);
    frame.rdpTiles.resize(1);
    frame.textureTiles.resize(1);
    frame.textureTiles[0].hash = 0x1A;
    Vexil::DrawCall call;
    call.triangleCount = 2;
    call.otherMode = (uint64_t(0x00102000) << 32) | 0xC8114000u;
    call.tileCount = 1;
    pair.projections[perspective].addDrawCall(call);
    call.tileCount = 0;
    call.changes = 0x3;
    pair.projections[perspective].addDrawCall(call);
    const uint32_t rectangle = pair.appendProjection(0, Vexil::ProjectionType::Rectangle);
    call.rect = Vexil::FixedRect(0, 0, 64, 64);
    call.rectDsdx = -1024;
    pair.projections[rectangle].addDrawCall(call);
    pair.drawCallCount = 3;
    frame.drawCallCount = 3;
    Vexil::WorkloadMessage warning;
    warning.kind = Vexil::WorkloadMessageKind::DrawCall;
    warning.text = "Draw call #1 of pair 0";
    warning.indices[1] = 0;
    warning.indices[2] = 1;
    frame.warnings.push_back(warning);
}

} // namespace

int main(int argc, char** argv) {
    const bool withLibrary = argc == 4 && std::strcmp(argv[3], "--library") == 0;
    const bool withWorkload = withLibrary || (argc == 4 && std::strcmp(argv[3], "--workload") == 0);
    if ((argc != 3 && !withWorkload) || std::strcmp(argv[1], "--offscreen") != 0) {
        return fail("usage: inspector-smoke --offscreen out.png [--workload | --library]");
    }
    const std::string output = argv[2];
    std::unique_ptr<trelm::RenderInterface> renderInterface =
        Vexil::createRenderInterface(Vexil::UserConfiguration::GraphicsAPI::Vulkan);
    if (renderInterface == nullptr) {
        return fail("no Vulkan render interface");
    }
    std::unique_ptr<trelm::RenderDevice> device = renderInterface->createDevice("");
    if (device == nullptr) {
        return fail("no Vulkan device");
    }
    std::unique_ptr<trelm::RenderCommandQueue> queue = device->createCommandQueue(trelm::RenderCommandListType::DIRECT);

    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = Width;
    desc.height = Height;
    desc.format = trelm::RenderFormat::R8G8B8A8_UNORM;
    desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
    std::unique_ptr<trelm::RenderTexture> target = device->createTexture(desc);
    const trelm::RenderTexture* colors[] = {target.get()};
    trelm::RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colors;
    framebufferDesc.colorAttachmentsCount = 1;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer = device->createFramebuffer(framebufferDesc);

    // Ten timers with samples of their own: a sawtooth of its own height each.
    std::vector<std::unique_ptr<Vexil::ProfilingTimer>> timers;
    Vexil::Inspector::RenderTabSources sources;
    for (size_t i = 0; i < sources.timers.size(); i++) {
        timers.push_back(std::make_unique<Vexil::ProfilingTimer>(120));
        for (uint32_t k = 0; k < 120; k++) {
            timers.back()->logValue(2.0 + double(i) + double(k % 30) * 0.2);
        }
        sources.timers[i] = timers.back().get();
    }
    sources.device = device.get();
    sources.graphicsAPI = Vexil::ImGuiHost::VulkanAPI;

    int status = 0;
    {
        Vexil::ImGuiHost host;
        Vexil::ImGuiTarget offscreen;
        offscreen.format = trelm::vulkan::nativeFormat(desc.format);
        offscreen.queue = queue.get();
        offscreen.width = Width;
        offscreen.height = Height;
        host.init(device.get(), offscreen, Vexil::ImGuiHost::VulkanAPI);
        ImGui::GetIO().IniFilename = nullptr;
        Vexil::FileDialog dialogs;
        Vexil::GameEditor editor(dialogs);
        auto frameRecord = std::make_unique<Vexil::Workload>();
        makeFrame(*frameRecord);
        Vexil::DebuggerState debugger;
        debugger.selectedCall = {0, 0, 1};
        debugger.selectionChanged = true;
        debugger.viewTransformGroups = true;
        Vexil::VI vi;
        vi.status = 0x3243;
        Vexil::PresetEditor presetEditor;
        Vexil::PresetLibrary presetLibrary;
        if (withLibrary) {
            const Vexil::DrawCall& first = frameRecord->fbPairs.pairs[0].projections[0].drawCalls[0];
            presetEditor.createFromKey(Vexil::Inspector::drawCallKeyOf(first, frameRecord->textureTiles));
            presetEditor.presetName = "earlier";
            presetEditor.materialName = "stone";
            presetEditor.addNewPreset(presetLibrary);
            presetEditor.createFromKey(Vexil::Inspector::drawCallKeyOf(first, frameRecord->textureTiles));
            presetEditor.presetName = "shiny";
            presetEditor.materialName = "metal";
        }
        // The first frame lays the window out; the plot fits its axis from the second on.
        for (int frame = 0; frame < 3; frame++) {
            host.newFrame();
            ImGui::SetNextWindowPos(ImVec2(40.0f, 40.0f));
            ImGui::SetNextWindowSize(ImVec2(560.0f, 640.0f));
            if (withWorkload) {
                if (ImGui::Begin("Game editor")) {
                    bool keyReady = false;
                    Vexil::Inspector::drawDebugger(debugger, vi, *frameRecord, nullptr, nullptr, editor,
                                                   editor.drawCallKey, keyReady);
                    // The tree stays open along the selection in the frames after it.
                    if (frame == 0) {
                        debugger.selectionChanged = true;
                    }
                }
                ImGui::End();
                if (withLibrary) {
                    ImGui::SetNextWindowPos(ImVec2(640.0f, 40.0f));
                    ImGui::SetNextWindowSize(ImVec2(600.0f, 400.0f));
                    Vexil::Inspector::drawDrawCallLibrary(presetEditor, presetLibrary);
                }
            } else {
                Vexil::Inspector::drawEditorWindow(sources, editor, "Render");
            }
            host.endFrame();
        }

        trelm::RenderBufferDesc bufferDesc;
        bufferDesc.size = uint64_t(Width) * Height * 4;
        bufferDesc.heapType = trelm::RenderHeapType::READBACK;
        std::unique_ptr<trelm::RenderBuffer> readback = device->createBuffer(bufferDesc);
        submit(*device, *queue, [&](trelm::RenderCommandList& list) {
            const trelm::RenderTextureBarrier toWrite = {target.get(), trelm::RenderTextureLayout::COLOR_WRITE};
            list.barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, trelm::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
            host.draw(&list);
            list.setFramebuffer(nullptr);
            const trelm::RenderTextureBarrier toCopy = {target.get(), trelm::RenderTextureLayout::COPY_SOURCE};
            list.barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list.copyTextureRegion(
                trelm::RenderTextureCopyLocation::PlacedFootprint(readback.get(), desc.format, Width, Height, 1, Width),
                trelm::RenderTextureCopyLocation::Subresource(target.get()));
            const trelm::RenderBufferBarrier toRead = {readback.get(), trelm::RenderBufferAccess::READ};
            list.barriers(trelm::RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
        });
        const void* pixels = readback->map();
        if (pixels == nullptr) {
            status = fail("the picture could not be read back");
        } else {
            if (stbi_write_png(output.c_str(), int(Width), int(Height), 4, pixels, int(Width * 4)) == 0) {
                status = fail("the PNG could not be written");
            }
            readback->unmap();
        }
        host.shutdown();
    }
    return status;
}
