// What the open inspector adds to a game frame.
//
// BM_FullSyncWithInspector: the synthetic frame of bench/dl made 2,000 draw calls long, walked and
// closed by the full sync (copy-to-RAM off, no shader or texture cache) through the workload ring,
// alternately in the same iterations with the inspector open and without it. Open: the state's
// inspector hook builds the game editor's frame on an offscreen Dear ImGui host with the Vulkan
// back end (the Debugger tab in front, the frame's first 100 draw calls open in its tree, the window
// 560 x 640 in a 1280 x 720 picture), and the host's `draw` then records that frame into a command
// list, as the present thread does. Only the full sync (and `draw` with the inspector) is timed;
// the walks and the submission of the recorded list are not. "sync_ms" is the full sync without
// the inspector, "inspector_sync_ms" with it plus `draw`, "added_ms" their difference (goal: at
// most 2), "ratio" the second over the first. Runs on whatever Vulkan device the loader offers (the
// software driver with VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json).
#include <benchmark/benchmark.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <xxhash.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "synthetic_frame.h"
#include "tavric/rdram_block.h"
#include "trelm/render_interface.h"
#include "trelm/vulkan_native.h"
#include "vexil/debugger_state.h"
#include "vexil/device_choice.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/emulator_configuration.h"
#include "vexil/file_dialog.h"
#include "vexil/game_editor.h"
#include "vexil/imgui_host.h"
#include "vexil/picking.h"
#include "vexil/present_queue.h"
#include "vexil/state.h"
#include "vexil/user_configuration.h"
#include "vexil/workload.h"
#include "vexil/workload_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t Width = 1280;
constexpr uint32_t Height = 720;
constexpr uint32_t DrawCalls = 2000;
constexpr uint32_t OpenCalls = 100;
// Whole blocks of the synthetic frame up to 2,000 draw calls: two draws a block and four more.
constexpr uint32_t SyncFrameCommands = 28031;

struct Vulkan {
    std::unique_ptr<trelm::RenderInterface> renderInterface;
    std::unique_ptr<trelm::RenderDevice> device;
    std::unique_ptr<trelm::RenderCommandQueue> queue;
    Vulkan() {
        renderInterface = Vexil::createRenderInterface(Vexil::UserConfiguration::GraphicsAPI::Vulkan);
        if (renderInterface != nullptr) {
            device = renderInterface->createDevice("");
        }
        if (device != nullptr) {
            queue = device->createCommandQueue(trelm::RenderCommandListType::DIRECT);
        }
    }
};

struct FreeRDRAM {
    void operator()(uint8_t* rdram) const { tavric::free_rdram(rdram); }
};

// The offscreen picture the host draws into, and the list it records into.
struct Picture {
    trelm::RenderTextureDesc desc;
    std::unique_ptr<trelm::RenderTexture> texture;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer;
    std::unique_ptr<trelm::RenderCommandList> list;
    std::unique_ptr<trelm::RenderCommandFence> fence;

    Picture(trelm::RenderDevice& device, trelm::RenderCommandQueue& queue) {
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = Width;
        desc.height = Height;
        desc.format = trelm::RenderFormat::R8G8B8A8_UNORM;
        desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
        texture = device.createTexture(desc);
        const trelm::RenderTexture* colors[] = {texture.get()};
        trelm::RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colors;
        framebufferDesc.colorAttachmentsCount = 1;
        framebuffer = device.createFramebuffer(framebufferDesc);
        list = queue.createCommandList();
        fence = device.createCommandFence();
    }
};

// The "##debugger" region of the game editor, once it was drawn.
ImGuiWindow* debuggerRegion() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (std::strncmp(window->Name, "Game editor/##debugger_", 23) == 0) {
            return window;
        }
    }
    return nullptr;
}

// Opens the tree's headers along the frame's first `calls` draw calls (each pair and projection
// holding one of them too), as the developer's clicks would; the IDs are those the debugger's tree
// gives its headers (each pair, projection and call pushes its index). Returns the calls opened.
uint32_t openFirstCalls(ImGuiWindow& region, const Vexil::Workload& workload, uint32_t calls) {
    ImGuiStorage& storage = region.StateStorage;
    uint32_t opened = 0;
    for (uint32_t d = 0; d < workload.fbPairs.count && opened < calls; d++) {
        const int pairIndex = int(d);
        const ImGuiID pairSeed = ImHashData(&pairIndex, sizeof(pairIndex), region.ID);
        storage.SetInt(ImHashStr(Vexil::Inspector::framebufferLabel(d).c_str(), 0, pairSeed), 1);
        const Vexil::FramebufferPair& pair = workload.fbPairs.pairs[d];
        for (uint32_t k = 0; k < pair.projectionCount && opened < calls; k++) {
            const int projectionIndex = int(k);
            const ImGuiID projectionSeed = ImHashData(&projectionIndex, sizeof(projectionIndex), pairSeed);
            storage.SetInt(ImHashStr(Vexil::Inspector::callTypeName(workload, d, k).c_str(), 0, projectionSeed), 1);
            for (uint32_t i = 0; i < pair.projections[k].drawCallCount && opened < calls; i++) {
                const int callIndex = int(i);
                const ImGuiID callSeed = ImHashData(&callIndex, sizeof(callIndex), projectionSeed);
                storage.SetInt(ImHashStr(("Call #" + std::to_string(i)).c_str(), 0, callSeed), 1);
                opened++;
            }
        }
    }
    return opened;
}

// The game, its display-list state over the workload ring and the inspector's host, drawing into
// an offscreen picture; `ready` once the frame and the open tree are the ones measured.
struct InspectedGame {
    Vulkan vulkan;
    std::unique_ptr<uint8_t, FreeRDRAM> memory{tavric::allocate_rdram()};
    std::unique_ptr<Picture> picture;
    uint32_t miWord = 0;
    Vexil::EmulatorConfiguration emulator;
    Vexil::UserConfiguration user;
    Vexil::WorkloadQueue workloads;
    Vexil::PresentQueue presents;
    Vexil::ImGuiHost* host = nullptr;
    std::unique_ptr<Vexil::State> dl;
    Vexil::DisplayListInterpreter interpreter;
    Vexil::FileDialog dialogs;
    Vexil::GameEditor editor{dialogs};
    const Vexil::DisplayList* list = nullptr;
    ImGuiWindow* region = nullptr;
    uint32_t drawCalls = 0;
    uint32_t openCalls = 0;
    const char* error = nullptr;

    InspectedGame() {
        if (vulkan.queue == nullptr) {
            error = "no Vulkan device";
            return;
        }
        uint8_t* rdram = memory.get();
        if (rdram == nullptr) {
            error = "no game memory";
            return;
        }
        bench::writeFrame(rdram, SyncFrameCommands);
        list = reinterpret_cast<const Vexil::DisplayList*>(rdram + bench::FrameAddress);
        picture = std::make_unique<Picture>(*vulkan.device, *vulkan.queue);
        emulator.renderToRAM = false;
        user.developerMode = true;
        auto owned = std::make_unique<Vexil::ImGuiHost>();
        host = owned.get();
        Vexil::ImGuiTarget offscreen;
        offscreen.format = trelm::vulkan::nativeFormat(picture->desc.format);
        offscreen.queue = vulkan.queue.get();
        offscreen.width = Width;
        offscreen.height = Height;
        host->init(vulkan.device.get(), offscreen, Vexil::ImGuiHost::VulkanAPI);
        ImGui::GetIO().IniFilename = nullptr;
        presents.inspector = std::move(owned);

        dl = std::make_unique<Vexil::State>(rdram, &miWord, std::function<void()>());
        Vexil::StateContext context;
        context.emulatorConfiguration = &emulator;
        context.userConfiguration = &user;
        context.workloadQueue = &workloads;
        context.presentQueue = &presents;
        dl->setupRenderResources(context);
        dl->setCurrentWorkload(&workloads.currentSlot());
        if (!bench::identifyPlantedMicrocode(rdram, interpreter, *dl)) {
            error = "the planted microcode was not identified";
            return;
        }

        // The Debugger tab comes to the front with a selection; the window gets the smoke tool's
        // place and size; then the first 100 calls are opened.
        dl->debugger.selectedCall = {0, 0, 0};
        dl->debugger.selectionChanged = true;
        for (int i = 0; i < 3; i++) {
            frame(true);
        }
        ImGui::SetWindowPos("Game editor", ImVec2(40.0f, 40.0f));
        ImGui::SetWindowSize("Game editor", ImVec2(560.0f, 640.0f));
        frame(true);
        region = debuggerRegion();
        if (region == nullptr) {
            error = "the Debugger tab was not drawn";
            return;
        }
        const float closedHeight = region->ContentSize.y;
        const Vexil::Workload& shown = workloads.slot(uint32_t(dl->lastWorkloadIndex));
        drawCalls = shown.drawCallCount;
        openCalls = openFirstCalls(*region, shown, OpenCalls);
        frame(true);
        frame(true);
        // Each open call adds at least its 20 lines of colours, modes and counts to the region.
        const float addedHeight = region->ContentSize.y - closedHeight;
        if (drawCalls != DrawCalls || openCalls != OpenCalls ||
            addedHeight < float(OpenCalls) * 20.0f * ImGui::GetTextLineHeight()) {
            error = "the frame or the open tree is not the one measured";
        }
    }

    // One game frame: the walk, then the timed full sync (and `draw` when the inspector is open);
    // the ring's slot is then given back as the workload thread would.
    Clock::duration frame(bool inspector) {
        if (inspector) {
            dl->drawInspector = [this] { Vexil::Inspector::drawGameEditor(*dl, editor); };
        } else {
            dl->drawInspector = nullptr;
        }
        interpreter.processDisplayList(bench::FrameAddress, list);
        const Clock::time_point start = Clock::now();
        dl->fullSync();
        if (inspector) {
            trelm::RenderCommandList& commands = *picture->list;
            commands.begin();
            const trelm::RenderTextureBarrier toWrite = {picture->texture.get(),
                                                         trelm::RenderTextureLayout::COLOR_WRITE};
            commands.barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            commands.setFramebuffer(picture->framebuffer.get());
            host->draw(&commands);
            commands.setFramebuffer(nullptr);
            commands.end();
        }
        const Clock::duration taken = Clock::now() - start;
        if (inspector) {
            const trelm::RenderCommandList* lists[] = {picture->list.get()};
            vulkan.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, picture->fence.get());
            vulkan.queue->waitForCommandFence(picture->fence.get());
        }
        std::lock_guard lock(workloads.queueMutex);
        workloads.releasedCursor = workloads.previousIndex();
        return taken;
    }
};

void BM_FullSyncWithInspector(benchmark::State& state) {
    InspectedGame game;
    if (game.error != nullptr) {
        state.SkipWithError(game.error);
        return;
    }
    // Every slot of the ring holds a closed frame before the measurement: a slot's first frame
    // makes its records.
    for (uint32_t i = 0; i < Vexil::WorkloadQueue::SlotCount; i++) {
        game.frame(true);
        game.frame(false);
    }
    Clock::duration plainTime{};
    Clock::duration inspectorTime{};
    uint64_t frames = 0;
    for (auto _ : state) {
        inspectorTime += game.frame(true);
        plainTime += game.frame(false);
        frames++;
    }
    const double plainMs = std::chrono::duration<double, std::milli>(plainTime).count() / double(frames);
    const double inspectorMs = std::chrono::duration<double, std::milli>(inspectorTime).count() / double(frames);
    state.counters["draw_calls"] = double(game.drawCalls);
    state.counters["open_calls"] = double(game.openCalls);
    state.counters["sync_ms"] = plainMs;
    state.counters["inspector_sync_ms"] = inspectorMs;
    state.counters["added_ms"] = inspectorMs - plainMs;
    state.counters["ratio"] = inspectorMs / plainMs;
}
BENCHMARK(BM_FullSyncWithInspector)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// XXH3 of what the inspector's frame draws (each list's vertices, indices and commands' clip
// rectangles and element counts) with the tree scrolled to the top, a third and two thirds of
// its height. A change that must leave the inspector's picture alone is checked by comparing the
// label before and after.
void BM_InspectorPictureDigest(benchmark::State& state) {
    InspectedGame game;
    if (game.error != nullptr) {
        state.SkipWithError(game.error);
        return;
    }
    std::string label;
    for (auto _ : state) {
        label.clear();
        for (const float part : {0.0f, 1.0f / 3.0f, 2.0f / 3.0f}) {
            ImGui::SetScrollY(game.region, std::floor(game.region->ScrollMax.y * part));
            game.frame(true);
            game.frame(true);
            XXH3_state_t* digest = XXH3_createState();
            XXH3_64bits_reset(digest);
            const ImDrawData* data = ImGui::GetDrawData();
            for (int n = 0; n < data->CmdListsCount; n++) {
                const ImDrawList& drawList = *data->CmdLists[n];
                XXH3_64bits_update(digest, drawList.VtxBuffer.Data,
                                   size_t(drawList.VtxBuffer.Size) * sizeof(ImDrawVert));
                XXH3_64bits_update(digest, drawList.IdxBuffer.Data,
                                   size_t(drawList.IdxBuffer.Size) * sizeof(ImDrawIdx));
                for (const ImDrawCmd& command : drawList.CmdBuffer) {
                    XXH3_64bits_update(digest, &command.ClipRect, sizeof(command.ClipRect));
                    XXH3_64bits_update(digest, &command.ElemCount, sizeof(command.ElemCount));
                }
            }
            char text[64];
            std::snprintf(text, sizeof(text), "%s%016llx/%.0f", label.empty() ? "" : " ",
                          static_cast<unsigned long long>(XXH3_64bits_digest(digest)), game.region->ContentSize.y);
            XXH3_freeState(digest);
            label += text;
        }
    }
    state.SetLabel(label);
}
BENCHMARK(BM_InspectorPictureDigest)->Iterations(1);

} // namespace
