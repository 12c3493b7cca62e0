// The State's lifecycle, set-up and small operations.

#include "vexil/state.h"

#include <bit>

#include "tavric/rdram.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/render_worker.h"
#include "vexil/shader_library.h"
#include "vexil/user_configuration.h"

namespace Vexil {

// Builds the renderer's state around its RSP and RDP, returns it to start values, and ties it to a
// render device. The constructor makes both processors before it fills the texture bridge, because
// the bridge shares the RDP's TMEM and load operations, and reset comes last because it calls into
// both. Device objects come later through setupRenderResources; a changed sample count goes
// through applyMultisampling, which drops the old targets first. Interrupts are bits set in a word
// owned by the caller, followed by an optional callback.
State::State(uint8_t* rdramBlock, uint32_t* miInterruptWord, std::function<void()> interruptCheck)
    : rdram(rdramBlock), miInterruptRegister(miInterruptWord), checkInterrupts(std::move(interruptCheck)) {
    rsp = std::make_unique<RSP>(*this);
    rdp = std::make_unique<RDP>(*this);
    textureBridge.rdram = rdram;
    textureBridge.rdramSize = tavric::rdram::committed_size;
    textureBridge.tmem = rdp->tmem;
    textureBridge.lastLoadOperations = rdp->tmemLoadOperations;
    reset();
}

State::~State() = default;

void State::reset() {
    displayListAddress = 0;
    displayListCounter = 0;
    checkFramebuffers = 1;
    ramWritebacks.clear();
    rdramSnapshots.clear();
    workloadStamp = 0;
    lastImageHash = 0;
    unchangedVICount = 0;
    lastWorkloadIndex = 0;
    lightsPresent = 0;
    extendedDrawCallGroup.source = nullptr;
    rsp->reset();
    rdp->reset();

    drawStatusChanges = 0;
    drawCall = DrawCall();
    // A minimum above the maximum means that no world matrix is in use yet; flushDrawCall restores
    // the same empty range.
    drawCall.minWorldMatrix = 0xFFFF;
    drawCall.maxWorldMatrix = 0;
    drawCall.rectLeftOrigin = 0x800;
    drawCall.rectRightOrigin = 0x800;
    drawCall.scissorLeftOrigin = 0x800;
    drawCall.scissorRightOrigin = 0x800;
    // Marks every kind as changed, so the next updateDrawStatus refills the fresh draw call from
    // the RSP and RDP instead of trusting its defaults.
    drawStatusChanges = AllDrawAttributes;
}

trelm::RenderMultisampling State::currentMultisampling() const {
    const uint32_t sampleCount =
        context.userConfiguration != nullptr ? context.userConfiguration->msaaSampleCount() : 1;
    const bool sampleLocations = context.device != nullptr && context.device->getCapabilities().sampleLocations;
    return makeMultisampling(sampleCount, sampleLocations);
}

void State::updateSampleCountShift() {
    const uint32_t sampleCount = renderTargetManager.multisampling.sampleCount;
    // The shift is the base-2 logarithm of the count, so 1, 2, 4 and 8 samples give 0 to 3. Other
    // counts leave the previous shift in place.
    if (std::has_single_bit(sampleCount) && std::countr_zero(sampleCount) <= 3) {
        sampleCountShift = uint32_t(std::countr_zero(sampleCount));
    }
}

void State::setupRenderResources(const StateContext& newContext) {
    context = newContext;
    // A replaced renderer may still be named by a list of its worker: the caller sets up between
    // frames, after the worker's fence.
    framebufferRenderer.reset();
    if (context.device != nullptr) {
        framebufferRenderer = std::make_unique<FramebufferRendererFront>(context.device);
    }
    rendererResources.reset();
    // The framebuffer worker's device takes precedence; the context's own device serves only when
    // there is no such worker.
    trelm::RenderDevice* rendererDevice =
        context.framebufferGraphicsWorker != nullptr ? context.framebufferGraphicsWorker->device : context.device;
    if (rendererDevice != nullptr && context.shaderLibrary != nullptr && context.bufferUploaders[2] != nullptr) {
        rendererResources =
            std::make_unique<FramebufferRenderer>(rendererDevice, *context.shaderLibrary, *context.bufferUploaders[2]);
    }
    renderTargetCopyCache = std::make_unique<TargetFramebufferCache>(context.device);
    renderTargetManager.setMultisampling(currentMultisampling());
    if (context.shaderLibrary != nullptr) {
        renderTargetManager.setColorFormatMode(context.shaderLibrary->usesHDR);
    }
    // Reads the count back from the target manager, so it has to follow setMultisampling.
    updateSampleCountShift();
}

void State::applyMultisampling() {
    const trelm::RenderMultisampling multisampling = currentMultisampling();
    if (renderTargetCopyCache != nullptr) {
        renderTargetCopyCache->clear();
    }
    // Targets go before the new setting is stored, so none made with the old sample count remains
    // in the manager.
    renderTargetManager.destroyAll();
    renderTargetManager.setMultisampling(multisampling);
    dummyDepthTarget.reset();
    if (rendererResources != nullptr) {
        rendererResources->releaseTargets();
    }
    updateSampleCountShift();
}

// Sets the bit before the callback runs, so a check made there already sees the interrupt pending.
void State::raiseSPInterrupt() {
    *miInterruptRegister |= 0x01;
    if (checkInterrupts) {
        checkInterrupts();
    }
}

void State::raiseDPInterrupt() {
    *miInterruptRegister |= 0x20;
    if (checkInterrupts) {
        checkInterrupts();
    }
}

// Pops the most recently pushed address; null means that no caller is left to return to.
const DisplayList* State::popReturnAddress() {
    if (displayListStack.empty()) {
        return nullptr;
    }
    const DisplayList* command = displayListStack.back();
    displayListStack.pop_back();
    return command;
}

void State::resetFrameExtensionValues() {
    texcoordWrapPeriod[0] = DefaultTexcoordWrapPeriod;
    texcoordWrapPeriod[1] = DefaultTexcoordWrapPeriod;
    texcoordWrapPadding[0] = 0;
    texcoordWrapPadding[1] = 0;
    gameFrameRateOverride = NoFrameRateOverride;
    renderToRAMOverride = NoRenderToRAMOverride;
    vertexTestZActive = 0;
    ditherNoiseStrength = DefaultDitherNoiseStrength;
    extendedAddressing = 0;
}

void State::setTexcoordWrap(int16_t s, int16_t t) {
    // The arguments count quarters, so 6 becomes a period of 1.5. Padding set earlier is dropped
    // with the old period.
    texcoordWrapPeriod[0] = float(s) / 4.0f;
    texcoordWrapPeriod[1] = float(t) / 4.0f;
    texcoordWrapPadding[0] = 0;
    texcoordWrapPadding[1] = 0;
}

} // namespace Vexil
