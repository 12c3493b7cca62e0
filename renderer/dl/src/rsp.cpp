// The signal processor's record: lifecycle, addresses, viewports, lights, fog, texture settings
// and modes. Matrices and transform groups are in rsp_matrices.cpp.

#include "vexil/rsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rsp_addressing.h"
#include "tavric/rdram.h"
#include "vertex_blocks.h"
#include "vexil/gbi.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

// Applies state commands to the record that drawing later reads. A setter writes a fixed slot or
// the top of a stack, then raises a changed flag, marks a draw attribute or passes the value on to
// the RDP, so the write has to come before the notice. Addresses given to these commands go
// through the segment table first, and blocks read here are range-checked before the record is
// touched. The viewport, geometry mode and other mode stacks hold at least one entry, which is
// what makes size - 1 a valid index. reset leaves the command masks alone; adoptGBI supplies them
// before matrix parameters can be decoded.
constexpr float FixedPoint10_2 = 0.25f;
// Applied to the raw third component of a viewport's scale and translation: a raw 512 becomes 0.5.
constexpr float DepthUnit = 1.0f / 1024.0f;

} // namespace

// The check for wide vertex blocks is made once here and kept, because reset does not touch its
// result.
RSP::RSP(State& state) : parentState(state), wideVertexBlocks(wideVertexBlocksAvailable()) { reset(); }

// Writes the record's fields directly, so neither the RDP nor the draw attributes are told of the
// new values.
void RSP::reset() {
    std::fill(std::begin(modelMatrixStack), std::end(modelMatrixStack), Matrix4());
    std::fill(std::begin(modelMatrixSegmentedAddressStack), std::end(modelMatrixSegmentedAddressStack), 0u);
    std::fill(std::begin(modelMatrixPhysicalAddressStack), std::end(modelMatrixPhysicalAddressStack), 0u);
    modelMatrixStackSize = 1;
    // For this stack and the three after it the bottom entry is enough: pushProjection fills a
    // higher entry from the one below before the size covers it.
    viewMatrixStack[0] = Matrix4();
    projMatrixStack[0] = Matrix4();
    viewProjMatrixStack[0] = Matrix4();
    invViewProjMatrixStack[0] = Matrix4();
    std::fill(std::begin(projectionMatrixSegmentedAddressStack), std::end(projectionMatrixSegmentedAddressStack), 0u);
    std::fill(std::begin(projectionMatrixPhysicalAddressStack), std::end(projectionMatrixPhysicalAddressStack), 0u);
    projectionMatrixStackSize = 1;
    curViewProjIndex = 0;
    curWorldIndex = 0;
    curFogIndex = 0;
    curLightIndex = 0;
    curLookAtIndex = 0;
    curLightCount = 0;
    projectionChanged = 0;
    projectionInverseValid = 0;
    viewportChanged = 0;
    modelViewProjMatrix = Matrix4();
    modelViewProjChanged = 0;
    modelViewProjInserted = 0;
    curProjectionIndex = -1;
    viewportStack[0] = RSPViewportEntry();
    viewportStackSize = 1;
    // The same four values setClipRatios(1) would store: two positive, then two negative.
    clipRatios[0] = 1;
    clipRatios[1] = 1;
    clipRatios[2] = -1;
    clipRatios[3] = -1;
    std::memset(vertices, 0, sizeof(vertices));
    // Zeroed vertices could still pass for loaded ones, so the index table has to be set to its
    // unloaded marker as well.
    forgetVertices();
    std::memset(lights, 0, sizeof(lights));
    lightCount = 0;
    fogRecordIndex = 0;
    lightRecordIndex = 0;
    lightRecordCount = 0;
    lookAtRecordIndex = 0;
    vertexColorBase = 0;
    // Raised from the start, like lookAtChanged below, so that the reset values count as new.
    fogChanged = 1;
    lightsChanged = 0;
    lookAtChanged = 1;
    lookAt[0] = RSPLookAtEntry();
    lookAt[1] = RSPLookAtEntry();
    otherModeStack[0] = RSPOtherMode{0, 0x00080CFF};
    otherModeStackSize = 1;
    geometryModeStack[0] = 0x00800000;
    geometryModeStackSize = 1;
    textureSettings = RSPTextureSettings();
    fogMul = 0.0f;
    fogOffset = 0.0f;
    // With a zero base a segmented address translates to its own 24-bit offset: 0x06001234 becomes
    // 0x00001234.
    std::fill(std::begin(segments), std::end(segments), 0u);
    resetExtended();
}

// Restores the extension's state alone; the ordinary matrices, segments and mode stacks keep their
// values when this is called by itself.
void RSP::resetExtended() {
    vertexTestZ = 0;
    vertexTestIndex = 0;
    viewportOrigin = 0x800;
    viewportOffsetX = 0;
    viewportOffsetY = 0;
    viewportOriginStack[0] = 0x800;
    modelGroupStack[0] = TransformGroup();
    modelGroupStackSize = 1;
    modelGroupChanged = 0;
    modelGroupIndex = 0;
    projGroupStack[0] = TransformGroup();
    projGroupStackSize = 1;
    projGroupChanged = 0;
    projGroupIndex = 0;
    extraMatrixA = IdentityMatrix;
    extraMatrixAInverse = IdentityMatrix;
    extraMatrixB = IdentityMatrix;
    extraMatrixBInverse = IdentityMatrix;
    extraMatrix = IdentityMatrix;
    extraMatrixInverse = IdentityMatrix;
    // Derived from extraMatrix, so it has to be rebuilt whenever that matrix changes, as
    // loadExtraMatrix also does.
    extraMatrixRows = unpackMatrix(IdentityMatrix);
    std::fill(std::begin(attributeSourceData), std::end(attributeSourceData), 0u);
    std::fill(std::begin(attributeSourceReference), std::end(attributeSourceReference), 0u);
    std::fill(std::begin(attributeSourceEnabled), std::end(attributeSourceEnabled), uint8_t(0));
    extendedForceBranch = 0;
}

// Bit values differ between command sets, so they are copied here and later commands test plain
// members. noNearClipping is stored without the flush that setNoNearClipping makes.
void RSP::adoptGBI(const GBI& gbi) {
    noNearClipping = gbi.noNearClipping;
    pointLighting = gbi.pointLighting;
    cullBothMask = gbi.constant(GBIConstant::G_CULL_BOTH);
    cullFrontMask = gbi.constant(GBIConstant::G_CULL_FRONT);
    projectionMask = gbi.constant(GBIConstant::G_MTX_PROJECTION);
    loadMask = gbi.constant(GBIConstant::G_MTX_LOAD);
    pushMask = gbi.constant(GBIConstant::G_MTX_PUSH);
    shadingSmoothMask = gbi.constant(GBIConstant::G_SHADING_SMOOTH);
}

void RSP::setNoNearClipping(bool value) {
    const uint8_t stored = value ? 1 : 0;
    if (stored == noNearClipping) {
        return;
    }
    // Flushed before the store, so that the pending draw call ends while the old value still
    // stands.
    parentState.flushDrawCall();
    noNearClipping = stored;
}

// With extended addressing on, an address with its top bit set passes through unchanged. Otherwise
// bits 24 to 27 pick the segment: with segment 6 at 0x00200000, 0x06001000 gives 0x00201000. The
// result is neither aligned nor range-checked.
uint32_t RSP::fromSegmented(uint32_t address) const {
    if (parentState.extendedAddressing != 0 && (address & 0x80000000u) != 0) {
        return address;
    }
    return rspSegmentBase(segments, address);
}

// Unlike fromSegmented, this clears the low three bits and keeps the result within 24 bits, so
// 0x00201235 becomes 0x00201230. An extended address with its top bit set loses just that bit.
uint32_t RSP::fromSegmentedMasked(uint32_t address) const {
    return maskedSegmentAddress(segments, parentState.extendedAddressing, address);
}

// An index past the table is ignored. Addresses translated earlier keep the old base, since
// translation happens when a command runs.
void RSP::setSegment(uint32_t index, uint32_t address) {
    if (index < SegmentCount) {
        segments[index] = address;
    }
}

void RSP::setViewport(uint32_t address, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    uint32_t offset = 0;
    // Checked before anything is written, so a block outside memory leaves the current viewport as
    // it was.
    if (!blockAddress(address, 16, offset)) {
        return;
    }
    const uint32_t console = tavric::rdram::base_address + offset;
    int16_t values[8];
    for (uint32_t i = 0; i < 8; i++) {
        // The cast restores the sign: 0xFE20 is -480, which as a horizontal scale becomes -120.
        values[i] = int16_t(tavric::rdram::read_u16(parentState.rdram, console + i * 2));
    }
    RSPViewportEntry& top = viewportStack[viewportStackSize - 1];
    top.scale[0] = float(values[0]) * FixedPoint10_2;
    top.scale[1] = float(values[1]) * FixedPoint10_2;
    top.scale[2] = float(values[2]) * DepthUnit;
    // The offset is added in raw quarter units, before scaling: an aligned value of 640 with an
    // offset of 8 gives 162.
    top.translate[0] = float(int64_t(parentState.rdp->alignX(values[4], origin)) + offsetX) * FixedPoint10_2;
    top.translate[1] = float(int32_t(values[5]) + offsetY) * FixedPoint10_2;
    top.translate[2] = float(values[6]) * DepthUnit;
    viewportOriginStack[viewportStackSize - 1] = origin;
    viewportChanged = 1;
}

// Stores the values without changing the current viewport or raising viewportChanged; setViewport
// takes its origin and offsets as arguments.
void RSP::setViewportAlignment(uint16_t origin, int16_t offsetX, int16_t offsetY) {
    viewportOrigin = origin;
    viewportOffsetX = offsetX;
    viewportOffsetY = offsetY;
}

// The copy leaves the viewport in force unchanged, so no flag is raised. A push onto a full stack
// is dropped.
void RSP::pushViewport() {
    if (viewportStackSize > ModeStackDepth - 1) {
        return;
    }
    viewportStack[viewportStackSize] = viewportStack[viewportStackSize - 1];
    viewportOriginStack[viewportStackSize] = viewportOriginStack[viewportStackSize - 1];
    viewportStackSize++;
}

// The bottom entry stays. The origin needs no separate step, as both stacks share one size.
void RSP::popViewport() {
    if (viewportStackSize > 1) {
        viewportStackSize--;
        viewportChanged = 1;
    }
}

void RSP::setClipRatio(uint32_t index, int16_t value) {
    // Just the low 8 bits select the slot, so 0x102 means slot 2.
    const uint32_t slot = index & 0xFF;
    if (slot >= ClipRatioCount) {
        return;
    }
    clipRatios[slot] = value;
    viewportChanged = 1;
}

// Slots 2 and 3 take the opposite sign, while setClipRatio stores whatever sign it is given. A
// ratio of -32768 negates to itself in 16 bits.
void RSP::setClipRatios(int16_t ratio) {
    clipRatios[0] = ratio;
    clipRatios[1] = ratio;
    clipRatios[2] = int16_t(-ratio);
    clipRatios[3] = int16_t(-ratio);
    viewportChanged = 1;
}

void RSP::setLight(uint32_t index, uint32_t address) {
    const uint32_t slot = index & 0xFF;
    uint32_t offset = 0;
    if (slot >= LightSlots || !blockAddress(address, 16, offset)) {
        return;
    }
    // The 16 bytes are copied when the command runs, so the game may reuse its memory afterwards
    // without changing this light.
    tavric::rdram::copy_from_rdram(lights[slot], parentState.rdram, tavric::rdram::base_address + offset, 16);
    lightsChanged = 1;
}

// Vertex data stays in place; what goes is the link from slots to loaded vertices, together with
// the marks of which were used.
void RSP::forgetVertices() {
    std::fill(std::begin(vertexIndices), std::end(vertexIndices), UnloadedVertex);
    std::fill(std::begin(usedVertexBits), std::end(usedVertexBits), 0u);
}

void RSP::setLightWord(uint32_t index, uint32_t word, uint32_t value) {
    const uint32_t slot = index & 0xFF;
    if (slot >= LightSlots || word >= 4) {
        return;
    }
    // Stored most significant byte first whatever the host's order: 0x11223344 written to word 2
    // puts 11, 22, 33, 44 in bytes 8 to 11.
    uint8_t* bytes = lights[slot] + word * 4;
    bytes[0] = uint8_t(value >> 24);
    bytes[1] = uint8_t(value >> 16);
    bytes[2] = uint8_t(value >> 8);
    bytes[3] = uint8_t(value);
    lightsChanged = 1;
}

void RSP::setLightCount(uint32_t count) {
    // Cut to 8 bits before the cap, so 0x103 is read as 3.
    lightCount = std::min(count & 0xFF, MaxLightCount);
    lightsChanged = 1;
}

void RSP::setLookAt(bool y, uint32_t address) {
    uint32_t offset = 0;
    if (!blockAddress(address, 16, offset)) {
        return;
    }
    const uint32_t console = tavric::rdram::base_address + offset;
    float direction[3];
    for (uint32_t i = 0; i < 3; i++) {
        // The direction is three signed bytes at offsets 8 to 10 of the block, so 0x81 reads as
        // -127.
        direction[i] = float(int8_t(tavric::rdram::read_u8(parentState.rdram, console + 8 + i)));
    }
    const float length =
        std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    RSPLookAtEntry& target = lookAt[y ? 1 : 0];
    // Cleared first, so a zero direction leaves the default entry and skips the division. A
    // direction of (0, 127, 0) becomes (0, 1, 0).
    target = RSPLookAtEntry();
    if (length > 0.0f) {
        target.x = direction[0] / length;
        target.y = direction[1] / length;
        target.z = direction[2] / length;
    }
    lookAtChanged = 1;
}

// The vectors are stored as given; unlike setLookAt, this does not normalize them.
void RSP::setLookAtVectors(const float x[3], const float y[3]) {
    lookAt[0] = RSPLookAtEntry{x[0], x[1], x[2], 0.0f};
    lookAt[1] = RSPLookAtEntry{y[0], y[1], y[2], 0.0f};
    lookAtChanged = 1;
}

void RSP::setFog(int32_t mul, int32_t offset) {
    // The low 16 bits are taken as signed and the rest dropped: 0xFF00 and 0x1FF00 both give -256.
    fogMul = float(int16_t(uint16_t(uint32_t(mul) & 0xFFFF)));
    fogOffset = float(int16_t(uint16_t(uint32_t(offset) & 0xFFFF)));
    fogChanged = 1;
}

void RSP::setTexture(uint8_t tile, uint8_t level, uint8_t on, uint16_t scaleS, uint16_t scaleT) {
    // The level is stored one higher, so 0 becomes 1, and 255 wraps to 0 in its 8 bits.
    textureSettings = RSPTextureSettings{tile, uint8_t(level + 1), on, scaleS, scaleT};
}

void RSP::setGeometryMode(uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] |= bits;
    parentState.markChange(DrawAttribute::GeometryMode);
}

void RSP::clearGeometryMode(uint32_t bits) {
    geometryModeStack[geometryModeStackSize - 1] &= ~bits;
    parentState.markChange(DrawAttribute::GeometryMode);
}

void RSP::modifyGeometryMode(uint32_t clearMask, uint32_t setBits) {
    uint32_t& top = geometryModeStack[geometryModeStackSize - 1];
    // Despite its name, clearMask holds the bits to keep. From 0xF, a mask of 0xC with 0x1 to set
    // gives 0xD.
    top = (top & clearMask) | setBits;
    parentState.markChange(DrawAttribute::GeometryMode);
}

// No change is marked, because the copied mode equals the one in force.
void RSP::pushGeometryMode() {
    if (geometryModeStackSize > ModeStackDepth - 1) {
        return;
    }
    geometryModeStack[geometryModeStackSize] = geometryModeStack[geometryModeStackSize - 1];
    geometryModeStackSize++;
}

void RSP::popGeometryMode() {
    if (geometryModeStackSize >= 2) {
        geometryModeStackSize--;
        parentState.markChange(DrawAttribute::GeometryMode);
    }
}

void RSP::setOtherModeWord(bool high, uint32_t length, uint32_t shift, uint32_t data) {
    // The command's fields are 8 bits wide; beyond the word they mean the whole word or its top bit.
    const uint64_t bits = std::min<uint32_t>(length, 32);
    // Computed in 64 bits because a length of 32 needs 1 shifted by 32, which a 32-bit value
    // cannot do. Length 2 at shift 4 gives 0x30.
    const uint64_t mask = ((uint64_t(1) << bits) - 1) << std::min<uint32_t>(shift, 31);
    RSPOtherMode& top = otherModeStack[otherModeStackSize - 1];
    uint32_t& word = high ? top.high : top.low;
    // The data has to arrive already shifted into place: it is OR-ed in without the mask, so bits
    // outside the field would be set too.
    word = (word & ~uint32_t(mask)) | data;
    // Both words go to the RDP whichever of them changed.
    parentState.rdp->setOtherMode(top.high, top.low);
}

void RSP::setOtherModeL(uint32_t length, uint32_t shift, uint32_t data) {
    setOtherModeWord(false, length, shift, data);
}

void RSP::setOtherModeH(uint32_t length, uint32_t shift, uint32_t data) { setOtherModeWord(true, length, shift, data); }

void RSP::setOtherMode(uint32_t high, uint32_t low) {
    RSPOtherMode& top = otherModeStack[otherModeStackSize - 1];
    top.high = high;
    top.low = low;
    parentState.rdp->setOtherMode(high, low);
}

void RSP::pushOtherMode() {
    if (otherModeStackSize > ModeStackDepth - 1) {
        return;
    }
    otherModeStack[otherModeStackSize] = otherModeStack[otherModeStackSize - 1];
    otherModeStackSize++;
}

void RSP::popOtherMode() {
    if (otherModeStackSize > 1) {
        otherModeStackSize--;
        const RSPOtherMode& top = otherModeStack[otherModeStackSize - 1];
        // The RDP was last given the popped words, so the restored pair has to be sent again.
        parentState.rdp->setOtherMode(top.high, top.low);
    }
}

void RSP::setObjRenderMode(uint32_t mode) {
    objRenderMode = mode;
    parentState.markChange(DrawAttribute::ObjRenderMode);
}

void RSP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    // Translated now, so a later setSegment does not move an image already set.
    parentState.rdp->setColorImage(fmt, siz, width, fromSegmented(address));
}

void RSP::setDepthImage(uint32_t address) { parentState.rdp->setDepthImage(fromSegmented(address)); }

void RSP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    // fromSegmented spelled out: every texture load names its image through here.
    const uint32_t translated = (parentState.extendedAddressing != 0 && (address & 0x80000000u) != 0)
                                    ? address
                                    : rspSegmentBase(segments, address);
    parentState.rdp->setTextureImage(fmt, siz, width, translated);
}

} // namespace Vexil
