#include "vexil/framebuffer_pair.h"

#include <immintrin.h>

#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

namespace Vexil {

namespace {

// Grows a reused list's storage to hold `needed` entries: capacity to twice the need when it is
// too small, so appending stays amortised while entries beyond the count keep their own storage.
// Out of line: a steady frame never grows, and the appending paths keep their registers.
template <typename T>
[[gnu::noinline]] void growEntries(std::vector<T>& storage, uint32_t needed) {
    if (storage.capacity() < needed) {
        storage.reserve(size_t(needed) * 2);
    }
    storage.resize(needed);
}

template <typename T>
void ensureEntries(std::vector<T>& storage, uint32_t needed) {
    if (storage.size() < needed) {
        growEntries(storage, needed);
    }
}

// A rectangle draw that fills with the blend colour over memory alpha, in the blender cycle that
// counts: such a draw clears rather than draws content.
bool isBlendColorFill(const DrawCall& drawCall) {
    const uint32_t omL = drawCall.otherModeL();
    uint32_t cycles = 0;
    switch (drawCall.cycleType()) {
    case 0: cycles = 1; break;
    case 1: cycles = 2; break;
    default: break;
    }
    const bool forceBlend = (omL & 0x4000) != 0;
    if (forceBlend) {
        if (cycles == 0) {
            return false;
        }
    } else if (cycles == 2) {
        cycles = 1;
    } else {
        return false;
    }
    // Alpha input zero, colour input the blend colour, second alpha memory alpha.
    const bool firstCycle = (omL & 0xCCC0000) == 0xC840000;
    const bool secondCycle = (omL & 0x3330000) == 0x3210000 && cycles != 1;
    return firstCycle || secondCycle;
}

// One 32-byte move per chunk, written out: as a loop the compiler turns the moves back into a
// string move. Two records are either the same or apart, never partly overlapping.
template <size_t... Chunks>
[[gnu::always_inline, gnu::target("avx2")]] inline void moveDrawCallChunks(uint8_t* target, const uint8_t* source,
                                                                           std::index_sequence<Chunks...>) {
    ((_mm256_storeu_si256(reinterpret_cast<__m256i*>(target + Chunks * 32),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + Chunks * 32)))),
     ...);
}

[[gnu::always_inline, gnu::target("avx2")]] inline void copyDrawCallInChunksInline(DrawCall& to, const DrawCall& from) {
    constexpr size_t Chunks = sizeof(DrawCall) / 32;
    constexpr size_t Tail = sizeof(DrawCall) % 32;
    const auto* source = reinterpret_cast<const uint8_t*>(&from);
    auto* target = reinterpret_cast<uint8_t*>(&to);
    moveDrawCallChunks(target, source, std::make_index_sequence<Chunks>());
    if constexpr (Tail > 0) {
        std::memcpy(target + Chunks * 32, source + Chunks * 32, Tail);
    }
}

[[gnu::target("avx2")]] void copyDrawCallInChunks(DrawCall& to, const DrawCall& from) {
    copyDrawCallInChunksInline(to, from);
}

// The projection's entry for one more draw call, its storage grown when the count reaches it (the
// end compared as an address: the element count would take a division by the record's size).
[[gnu::always_inline]] inline DrawCall& nextDrawCallEntry(Projection& projection) {
    const uint32_t count = projection.drawCallCount;
    if (projection.drawCalls.data() + count == std::to_address(projection.drawCalls.end())) [[unlikely]] {
        growEntries(projection.drawCalls, count + 1);
    }
    projection.drawCallCount = count + 1;
    return projection.drawCalls[count];
}

// A draw with a scissor grows the projection's area by it.
[[gnu::always_inline]] inline void mergeDrawScissor(Projection& projection, const DrawCall& drawCall) {
    if (!drawCall.scissorRect.isNull()) {
        projection.area.merge(drawCall.scissorRect);
    }
}

void appendDrawCallAfterGrowth(FramebufferPair& pair, const DrawCall& drawCall, bool wide);

// FramebufferPair::appendDrawCall in one function per copy, which the draw's close reaches with
// one jump. It calls nothing on the usual path, so it keeps its values in registers: a projection
// whose storage is full is grown out of line and the append begun again. Returns the entry for the
// copy, which comes last so nothing waits on it; null when the append is done or dropped.
[[gnu::always_inline]] inline DrawCall* appendDrawCallExceptCopy(FramebufferPair& pair, const DrawCall& drawCall,
                                                                 bool wide) {
    assert(pair.projectionCount > 0 && "a draw call needs a projection: call appendProjection first");
    if (pair.projectionCount == 0) {
        return nullptr;
    }
    Projection& last = pair.projections[pair.projectionCount - 1];
    const uint32_t count = last.drawCallCount;
    DrawCall* entry = last.drawCalls.data() + count;
    if (entry == std::to_address(last.drawCalls.end())) [[unlikely]] {
        appendDrawCallAfterGrowth(pair, drawCall, wide);
        return nullptr;
    }
    last.drawCallCount = count + 1;
    mergeDrawScissor(last, drawCall);

    const uint32_t omL = drawCall.otherModeL();
    const uint32_t omH = drawCall.otherModeH();
    pair.depthRead = pair.depthRead || (omL & 0x10) != 0;
    pair.depthWrite = pair.depthWrite || (omL & 0x20) != 0;
    pair.fillRectsOnly = pair.fillRectsOnly && last.type == ProjectionType::Rectangle && drawCall.cycleType() == 3;
    pair.drawCallCount++;
    const uint32_t ditherIndex = (omH & (1u << 21)) != 0 ? 3 : (omH >> 6) & 3;
    pair.ditherModeCounts[ditherIndex]++;
    return entry;
}

[[gnu::target("avx2"), gnu::noinline]] void appendDrawCallWide(FramebufferPair& pair, const DrawCall& drawCall) {
    if (DrawCall* entry = appendDrawCallExceptCopy(pair, drawCall, true)) {
        copyDrawCallInChunksInline(*entry, drawCall);
    }
}

[[gnu::noinline]] void appendDrawCallPlain(FramebufferPair& pair, const DrawCall& drawCall) {
    if (DrawCall* entry = appendDrawCallExceptCopy(pair, drawCall, false)) {
        std::memcpy(static_cast<void*>(entry), &drawCall, sizeof(DrawCall));
    }
}

[[gnu::noinline]] void appendDrawCallAfterGrowth(FramebufferPair& pair, const DrawCall& drawCall, bool wide) {
    Projection& last = pair.projections[pair.projectionCount - 1];
    growEntries(last.drawCalls, last.drawCallCount + 1);
    if (wide) {
        appendDrawCallWide(pair, drawCall);
    } else {
        appendDrawCallPlain(pair, drawCall);
    }
}

} // namespace

void copyDrawCall(DrawCall& to, const DrawCall& from, bool wide) {
    if (&to == &from) {
        return;
    }
    if (wide) {
        copyDrawCallInChunks(to, from);
    } else {
        std::memcpy(static_cast<void*>(&to), &from, sizeof(DrawCall));
    }
}

bool wideDrawCallCopies() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

void Projection::addDrawCall(const DrawCall& drawCall) {
    DrawCall& entry = nextDrawCallEntry(*this);
    mergeDrawScissor(*this, drawCall);
    // The copy last, so nothing waits on it.
    if (__builtin_cpu_supports("avx2")) {
        copyDrawCallInChunks(entry, drawCall);
    } else {
        std::memcpy(static_cast<void*>(&entry), &drawCall, sizeof(DrawCall));
    }
}

void Projection::addLight(const LightDescription& light) {
    ensureEntries(lights, lightCount + 1);
    lights[lightCount] = light;
    lightCount++;
}

void FramebufferPair::reset() {
    clearsDepth = false;
    flushReason = FlushReason::None;
    displayListAddress = 0;
    displayListCounter = 0;
    projectionCount = 0;
    drawCallCount = 0;
    depthRead = false;
    depthWrite = false;
    syncRequired = false;
    fillRectsOnly = true;
    for (uint32_t& count : ditherModeCounts) {
        count = 0;
    }
    discardAddresses.clear();
    startOperations.clear();
    endOperations.clear();
    scissorArea.reset();
    drawColorArea.reset();
    viewportArea.reset();
    drawDepthArea.reset();
}

bool FramebufferPair::isEmpty() const { return drawCallCount == 0 && startOperations.empty() && endOperations.empty(); }

uint32_t FramebufferPair::appendProjectionAfterGrowth(uint32_t transformIndex, ProjectionType type) {
    growEntries(projections, projectionCount + 1);
    return appendProjection(transformIndex, type);
}

void FramebufferPair::appendDrawCall(const DrawCall& drawCall) {
    if (__builtin_cpu_supports("avx2")) {
        appendDrawCallWide(*this, drawCall);
    } else {
        appendDrawCallPlain(*this, drawCall);
    }
}

void FramebufferPair::appendDrawCall(const DrawCall& drawCall, bool wide) {
    if (wide) {
        appendDrawCallWide(*this, drawCall);
    } else {
        appendDrawCallPlain(*this, drawCall);
    }
}

bool FramebufferPair::isPresentable() const {
    if (drawCallCount != 1) {
        return true;
    }
    for (uint32_t i = 0; i < projectionCount; i++) {
        const Projection& projection = projections[i];
        if (projection.drawCallCount == 0) {
            continue;
        }
        return projection.type != ProjectionType::Rectangle || !isBlendColorFill(projection.drawCalls[0]);
    }
    return true;
}

bool FramebufferPairList::addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz,
                                             uint16_t colorWidth, uint32_t depthAddress) {
    bool appended = false;
    if (count > 0 && pairs[count - 1].isEmpty()) {
        pairs[count - 1].reset();
    } else {
        ensureEntries(pairs, count + 1);
        count++;
        pairs[count - 1].reset();
        appended = true;
    }
    FramebufferPair& pair = pairs[count - 1];
    pair.colorAddress = colorAddress;
    pair.colorFmt = colorFmt;
    pair.colorSiz = colorSiz;
    pair.colorWidth = colorWidth;
    pair.depthAddress = depthAddress;
    return appended;
}

} // namespace Vexil
