// The rasteriser's record: setters, stacks, scissor alignment and image changes. (The reuse of
// texture-tile records lives with the draw-status update, in state_draws.cpp.)

#include "vexil/rdp.h"

#include <algorithm>

#include "vexil/state.h"

namespace Vexil {

namespace {

// (R, G, B, A) / 255 of a colour word with red in bits 24-31.
void storeColor(float* target, uint32_t rgba) {
    // Each byte is masked before the division, so every component lies in 0 to 1: 0xFF800000 gives
    // 1, 128 / 255 (about 0.502), 0 and 0.
    target[0] = float((rgba >> 24) & 0xFF) / 255.0f;
    target[1] = float((rgba >> 16) & 0xFF) / 255.0f;
    target[2] = float((rgba >> 8) & 0xFF) / 255.0f;
    target[3] = float(rgba & 0xFF) / 255.0f;
}

// max(value, low), then min with high: when low > high, high wins.
int32_t clampEdge(int64_t value, int32_t low, int32_t high) {
    // The value comes in as 64 bits so that an edge plus its offsets cannot overflow before it is
    // limited. The result lies between the two 32-bit limits, so narrowing it loses nothing.
    return int32_t(std::min<int64_t>(std::max<int64_t>(value, low), high));
}

// Entry top of a stack of four-value entries = the entry below it.
template <size_t N>
void copyDown(float (&entries)[N][4], uint32_t top) {
    // `top` is an index, not a count, and must be at least 1, since the entry read is top - 1.
    std::copy(std::begin(entries[top - 1]), std::end(entries[top - 1]), entries[top]);
}

} // namespace

// The processor is asked for AVX2 once, here; tile and block loads then choose their copy routine
// by the stored flag.
RDP::RDP(State& owner) : wideTMEMCopies(wideTMEMCopiesAvailable()), state(owner) {
    for (FixedRect& rect : scissorStack) {
        rect.reset();
    }
    // Texture rectangles take a second command; raw triangles 4, plus 8 shaded, 8 textured, 2
    // z-buffered.
    std::fill(std::begin(rawCommandWords), std::end(rawCommandWords), uint8_t(1));
    rawCommandWords[0x24] = 2;
    rawCommandWords[0x25] = 2;
    for (uint32_t opcode = 0x08; opcode <= 0x0F; opcode++) {
        // The low three opcode bits each add one group: 0x08 is 4 words, 0x0A is 4 + 8 = 12, and
        // 0x0F is 4 + 8 + 8 + 2 = 22.
        rawCommandWords[opcode] =
            uint8_t(4 + ((opcode & 4) != 0 ? 8 : 0) + ((opcode & 2) != 0 ? 8 : 0) + ((opcode & 1) != 0 ? 2 : 0));
    }
}

// Every stack drops to one entry, so only entry 0 needs a value: a push copies the entry below
// over whatever a higher slot still holds. Tile descriptors and image registers are not touched
// here.
void RDP::reset() {
    std::fill(std::begin(stackSizes), std::end(stackSizes), 1);
    std::fill(std::begin(envColorStack[0]), std::end(envColorStack[0]), 0.0f);
    std::fill(std::begin(primColorStack[0]), std::end(primColorStack[0]), 0.0f);
    std::fill(std::begin(primLODStack[0]), std::end(primLODStack[0]), 0.0f);
    std::fill(std::begin(primDepthStack[0]), std::end(primDepthStack[0]), 0.0f);
    std::fill(std::begin(blendColorStack[0]), std::end(blendColorStack[0]), 0.0f);
    std::fill(std::begin(fogColorStack[0]), std::end(fogColorStack[0]), 0.0f);
    fillColorStack[0] = 0;
    otherMode = OtherModeWords();
    combineStack[0] = 0;
    std::fill(std::begin(convertK), std::end(convertK), 0);
    std::fill(std::begin(keyCenter), std::end(keyCenter), 0.0f);
    std::fill(std::begin(keyScale), std::end(keyScale), 0.0f);
    scissorStack[0] = FixedRect(0, 0, 8192, 8192);
    scissorModeStack[0] = 0;
    // An origin of 0x800 or more means no origin: alignX and setScissorAligned then add nothing
    // for the image width.
    scissorLeftOriginStack[0] = 0x800;
    scissorRightOriginStack[0] = 0x800;
    partialCommand.filled = 0;
    partialCommand.remaining = 0;
    rectAlignment = RectAlignment();
    scissorAlignment = RectAlignment();
    rectFlag = 0;
    extendedFlags = 0;
    rectAutoAlignment = 0;
}

// Restores only the alignment, scissor origin and extended flag values, to the same defaults reset
// gives them. Colours, modes, scissor edges and stack depths stay.
void RDP::resetExtended() {
    scissorLeftOriginStack[0] = 0x800;
    scissorRightOriginStack[0] = 0x800;
    extendedFlags = 0;
    rectAlignment = RectAlignment();
    scissorAlignment = RectAlignment();
    rectFlag = 0;
    rectAutoAlignment = 0;
}

// With extended addressing on, 0x81234567 becomes 0x01234567; with it off, 0x00234567. An address
// with its top bit clear is cut to 24 bits in both cases.
uint32_t RDP::maskAddress(uint32_t address) const {
    if (state.extendedAddressing != 0 && (address & 0x80000000u) != 0) {
        return address & 0x7FFFFFFFu;
    }
    return address & 0x00FFFFFFu;
}

int32_t RDP::alignX(int32_t x, uint16_t origin) const {
    if (origin >= 0x800) {
        return x;
    }
    // The origin is a fraction of the colour image's width scaled by 256: width 320 and origin
    // 0x200 add 320 * 512 / 256 = 640 to x. The sum is formed unsigned, so a negative x wraps to
    // the right result without signed overflow.
    return int32_t(uint32_t(x) + ((uint32_t(colorImage.width) * origin) >> 8));
}

void RDP::setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    const uint32_t masked = maskAddress(address);
    // The masked address is compared, so two addresses that differ only in dropped bits count as
    // the same image and do not start a new framebuffer pair.
    if (colorImage.fmt == fmt && colorImage.siz == siz && colorImage.width == width && colorImage.address == masked) {
        return;
    }
    colorImage.fmt = fmt;
    colorImage.siz = siz;
    colorImage.width = width;
    colorImage.address = masked;
    // Only a flag is raised; applyImageChanges closes the pair later. A load that samples the
    // current pair's drawing raises the same flag with the registers unchanged, so it does not
    // prove that the image differs.
    colorImageChanged = 1;
}

void RDP::setDepthImage(uint32_t address) {
    const uint32_t masked = maskAddress(address);
    if (masked == depthImageAddress) {
        return;
    }
    depthImageAddress = masked;
    depthImageChanged = 1;
}

// There is no test for an unchanged image here. Each recorded load takes its own copy of this
// descriptor, so setting another image does not alter loads already recorded.
void RDP::setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    textureImage.fmt = fmt;
    textureImage.siz = siz;
    textureImage.width = width;
    // maskAddress spelled out, as every texture load sets its image.
    textureImage.address =
        (state.extendedAddressing != 0 && (address & 0x80000000u) != 0) ? address & 0x7FFFFFFFu : address & 0x00FFFFFFu;
    state.markChange(DrawAttribute::Texture);
}

void RDP::setCombine(uint64_t combiner) {
    // `depth` counts the entries in use, so the live value sits at depth - 1. All setters of
    // stacked values write there and leave the saved entries below alone.
    uint64_t& current = combineStack[depth(RDPStack::Combine) - 1];
    if (current == combiner) {
        return;
    }
    current = combiner;
    state.markChange(DrawAttribute::Combine);
}

void RDP::setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmemWord, uint8_t palette,
                  uint8_t cmt, uint8_t cms, uint8_t maskt, uint8_t masks, uint8_t shiftt, uint8_t shifts) {
    // The mask keeps the index within the eight descriptors. The tile's bounds (uls, ult, lrs,
    // lrt) are not part of this command and keep their values.
    TileDescriptor& target = tiles[tile & 7];
    target.fmt = fmt;
    target.siz = siz;
    target.line = line;
    target.tmem = tmemWord;
    target.palette = palette;
    target.cmt = cmt;
    target.cms = cms;
    target.maskt = maskt;
    target.masks = masks;
    target.shiftt = shiftt;
    target.shifts = shifts;
    state.markChange(DrawAttribute::Texture);
}

void RDP::setTileWords(uint32_t word0, uint32_t word1) {
    TileDescriptor& target = tiles[(word1 >> 24) & 7];
    target.fmt = uint8_t((word0 >> 21) & 0x7);
    target.siz = uint8_t((word0 >> 19) & 0x3);
    target.line = uint16_t((word0 >> 9) & 0x1FF);
    target.tmem = uint16_t(word0 & 0x1FF);
    target.palette = uint8_t((word1 >> 20) & 0xF);
    target.cmt = uint8_t((word1 >> 18) & 0x3);
    target.cms = uint8_t((word1 >> 8) & 0x3);
    target.maskt = uint8_t((word1 >> 14) & 0xF);
    target.masks = uint8_t((word1 >> 4) & 0xF);
    target.shiftt = uint8_t((word1 >> 10) & 0xF);
    target.shifts = uint8_t(word1 & 0xF);
    state.markChange(DrawAttribute::Texture);
}

void RDP::setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    TileDescriptor& target = tiles[tile & 7];
    // These are the same four fields a load command writes, so whichever comes last decides the
    // tile's bounds. After a block load lrt holds its dxt until a size is set here.
    target.uls = uls;
    target.ult = ult;
    target.lrs = lrs;
    target.lrt = lrt;
    state.markChange(DrawAttribute::Texture);
}

void RDP::setTileReplacementHash(uint8_t tile, uint64_t hash) {
    tileReplacementHash[tile & 7] = hash;
    state.markChange(DrawAttribute::Texture);
}

void RDP::clearTileReplacementHash(uint8_t tile) {
    // Zero stands for no replacement.
    tileReplacementHash[tile & 7] = 0;
    state.markChange(DrawAttribute::Texture);
}

void RDP::setEnvColor(uint32_t rgba) {
    storeColor(envColorStack[depth(RDPStack::EnvColor) - 1], rgba);
    state.markChange(DrawAttribute::EnvColor);
}

void RDP::setPrimColor(uint32_t lodFraction, uint32_t minLevel, uint32_t rgba) {
    const uint32_t top = depth(RDPStack::PrimColor) - 1;
    // The fraction is divided by 256 and so stays below 1 (128 gives 0.5), while minLevel counts
    // in 32nds (16 gives 0.5). Both share the PrimColor stack's depth with the colour, so one
    // `top` serves the two arrays.
    primLODStack[top][0] = float(lodFraction & 0xFF) / 256.0f;
    primLODStack[top][1] = float(minLevel & 0xFF) / 32.0f;
    storeColor(primColorStack[top], rgba);
    state.markChange(DrawAttribute::PrimColor);
}

void RDP::setBlendColor(uint32_t rgba) {
    storeColor(blendColorStack[depth(RDPStack::BlendColor) - 1], rgba);
    state.markChange(DrawAttribute::BlendColor);
}

void RDP::setFogColor(uint32_t rgba) {
    storeColor(fogColorStack[depth(RDPStack::FogColor) - 1], rgba);
    state.markChange(DrawAttribute::FogColor);
}

void RDP::setFillColor(uint32_t color) {
    // Kept as the raw word, not split into components like the other colours, because its meaning
    // depends on the pixel size of the image being filled.
    fillColorStack[depth(RDPStack::FillColor) - 1] = color;
    state.markChange(DrawAttribute::FillColor);
}

void RDP::setOtherMode(uint32_t high, uint32_t low) {
    if (otherMode.high == high && otherMode.low == low) {
        return;
    }
    otherMode.high = high;
    otherMode.low = low;
    state.markChange(DrawAttribute::OtherMode);
}

void RDP::setPrimDepth(uint32_t z, uint32_t dz) {
    float* entry = primDepthStack[depth(RDPStack::PrimDepth) - 1];
    // Bit 15 of z is dropped: 0x4000 gives 0.5 and 0x7FFF just under 1. dz uses all 16 bits and
    // reaches exactly 1 at 0xFFFF.
    entry[0] = float(z & 0x7FFF) / 32768.0f;
    entry[1] = float(dz & 0xFFFF) / 65535.0f;
    state.markChange(DrawAttribute::PrimDepth);
}

void RDP::setScissor(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) {
    // The alignment is worked into the edges now; changing scissorAlignment later does not move a
    // scissor already set.
    setScissorAligned(mode, ulx, uly, lrx, lry, scissorAlignment);
}

void RDP::setScissorAligned(uint8_t mode, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry,
                            const RectAlignment& alignment) {
    // The same origin rule as alignX, as a 64-bit term for the sums below. It reads the current
    // colour image's width, so that image must be set before the scissor.
    const auto align = [&](uint16_t origin) {
        return origin < 0x800 ? int64_t((uint32_t(colorImage.width) * origin) >> 8) : int64_t(0);
    };
    // Offset and origin are added first and the limits applied last. With width 320, a right
    // origin of 0x400 adds 1280, so lrx = -40 with no offset gives 1240 before clamping. Vertical
    // edges have no origin.
    const int32_t left =
        clampEdge(int64_t(ulx) + alignment.leftOffset + align(alignment.leftOrigin), alignment.minX, alignment.maxX);
    const int32_t top = clampEdge(int64_t(uly) + alignment.topOffset, alignment.minY, alignment.maxY);
    const int32_t right =
        clampEdge(int64_t(lrx) + alignment.rightOffset + align(alignment.rightOrigin), alignment.minX, alignment.maxX);
    const int32_t bottom = clampEdge(int64_t(lry) + alignment.bottomOffset, alignment.minY, alignment.maxY);
    const uint32_t top0 = depth(RDPStack::Scissor) - 1;
    scissorStack[top0] = FixedRect(left, top, right, bottom);
    scissorModeStack[top0] = mode;
    // The origins are already contained in the stored left and right edges and must not be added
    // to them again.
    scissorLeftOriginStack[top0] = alignment.leftOrigin;
    scissorRightOriginStack[top0] = alignment.rightOrigin;
    state.markChange(DrawAttribute::Scissor);
}

void RDP::setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
    convertK[0] = k0;
    convertK[1] = k1;
    convertK[2] = k2;
    convertK[3] = k3;
    convertK[4] = k4;
    convertK[5] = k5;
    state.markChange(DrawAttribute::Convert);
}

void RDP::setKeyR(uint32_t center, uint32_t scale, uint32_t) {
    // Red fills slot 0 and setKeyGB slots 1 and 2, so each command leaves the other's channels as
    // they were. The unnamed arguments are not used.
    keyCenter[0] = float(center) / 255.0f;
    keyScale[0] = float(scale) / 255.0f;
    state.markChange(DrawAttribute::Key);
}

void RDP::setKeyGB(uint32_t centerG, uint32_t scaleG, uint32_t, uint32_t centerB, uint32_t scaleB, uint32_t) {
    keyCenter[1] = float(centerG) / 255.0f;
    keyScale[1] = float(scaleG) / 255.0f;
    keyCenter[2] = float(centerB) / 255.0f;
    keyScale[2] = float(scaleB) / 255.0f;
    state.markChange(DrawAttribute::Key);
}

void RDP::setForceUpscale2D(uint8_t value) {
    // Bit 0 holds this flag, bits 1-2 the bilerp mode and bit 3 the LOD flag: 1, mode 2 and 1 make
    // 1 + 4 + 8 = 13. `value` is not masked, so it must be 0 or 1.
    extendedFlags = (extendedFlags & ~1u) | value;
    state.markChange(DrawAttribute::ExtendedRDP);
}

void RDP::setBilerpMode(uint8_t mode) {
    extendedFlags = (extendedFlags & ~6u) | (uint32_t(mode & 3) << 1);
    state.markChange(DrawAttribute::ExtendedRDP);
}

void RDP::setForceScaleLOD(uint8_t value) {
    // Adding equals setting the bit because bit 3 has just been cleared; this too relies on
    // `value` being 0 or 1.
    extendedFlags = (extendedFlags & ~8u) + uint32_t(value) * 8;
    state.markChange(DrawAttribute::ExtendedRDP);
}

bool RDP::pushStack(RDPStack stack) {
    int32_t& size = stackSizes[uint32_t(stack)];
    // A full stack refuses the push, and the false result keeps the caller from copying an entry
    // past the end of its array.
    if (size > int32_t(StackDepth) - 1) {
        return false;
    }
    size++;
    return true;
}

bool RDP::popStack(RDPStack stack) {
    int32_t& size = stackSizes[uint32_t(stack)];
    // The bottom entry is never popped, so once reset has set the sizes, depth - 1 remains a valid
    // index.
    if (size < 2) {
        return false;
    }
    size--;
    return true;
}

void RDP::pushCombine() {
    if (pushStack(RDPStack::Combine)) {
        const uint32_t top = depth(RDPStack::Combine) - 1;
        // The new top starts as a copy, so the live value is the same after a push and no change
        // is marked; only a pop marks one.
        combineStack[top] = combineStack[top - 1];
    }
}

void RDP::popCombine() {
    if (popStack(RDPStack::Combine)) {
        state.markChange(DrawAttribute::Combine);
    }
}

void RDP::pushEnvColor() {
    if (pushStack(RDPStack::EnvColor)) {
        copyDown(envColorStack, depth(RDPStack::EnvColor) - 1);
    }
}

void RDP::popEnvColor() {
    if (popStack(RDPStack::EnvColor)) {
        state.markChange(DrawAttribute::EnvColor);
    }
}

void RDP::pushPrimColor() {
    if (pushStack(RDPStack::PrimColor)) {
        // Colour and LOD values share one stack size, so both must be copied or the new entry
        // would pair the colour with stale LOD values.
        const uint32_t top = depth(RDPStack::PrimColor) - 1;
        copyDown(primColorStack, top);
        copyDown(primLODStack, top);
    }
}

void RDP::popPrimColor() {
    if (popStack(RDPStack::PrimColor)) {
        state.markChange(DrawAttribute::PrimColor);
    }
}

void RDP::pushBlendColor() {
    if (pushStack(RDPStack::BlendColor)) {
        copyDown(blendColorStack, depth(RDPStack::BlendColor) - 1);
    }
}

void RDP::popBlendColor() {
    if (popStack(RDPStack::BlendColor)) {
        state.markChange(DrawAttribute::BlendColor);
    }
}

void RDP::pushFogColor() {
    if (pushStack(RDPStack::FogColor)) {
        copyDown(fogColorStack, depth(RDPStack::FogColor) - 1);
    }
}

void RDP::popFogColor() {
    if (popStack(RDPStack::FogColor)) {
        state.markChange(DrawAttribute::FogColor);
    }
}

void RDP::pushFillColor() {
    if (pushStack(RDPStack::FillColor)) {
        const uint32_t top = depth(RDPStack::FillColor) - 1;
        fillColorStack[top] = fillColorStack[top - 1];
    }
}

void RDP::popFillColor() {
    if (popStack(RDPStack::FillColor)) {
        state.markChange(DrawAttribute::FillColor);
    }
}

void RDP::pushScissor() {
    if (pushStack(RDPStack::Scissor)) {
        // Edges, mode and both origins form one entry spread over four arrays; a field added to
        // the scissor must be copied here too.
        const uint32_t top = depth(RDPStack::Scissor) - 1;
        scissorStack[top] = scissorStack[top - 1];
        scissorModeStack[top] = scissorModeStack[top - 1];
        scissorLeftOriginStack[top] = scissorLeftOriginStack[top - 1];
        scissorRightOriginStack[top] = scissorRightOriginStack[top - 1];
    }
}

void RDP::popScissor() {
    if (popStack(RDPStack::Scissor)) {
        state.markChange(DrawAttribute::Scissor);
    }
}

void RDP::applyImageChanges() {
    // The image setters only raise flags, so several image commands between two calls here produce
    // a single new pair.
    if (colorImageChanged == 0 && depthImageChanged == 0) {
        return;
    }
    // Pending draws belong to the old images, so they are flushed before the pair is submitted,
    // and only then is a pair for the new images opened.
    state.flushDrawCall();
    // When both images changed, the colour image is given as the reason.
    state.submitFramebufferPair(colorImageChanged != 0 ? FlushReason::ColorImageChanged
                                                       : FlushReason::DepthImageChanged);
    if (Workload* workload = state.currentWorkload()) {
        workload->addFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width,
                                     depthImageAddress);
    }
    // The flags are cleared even when there is no workload to take the pair, so the next call does
    // not submit again for the same change.
    colorImageChanged = 0;
    depthImageChanged = 0;
    state.markChange(DrawAttribute::FramebufferPair);
}

} // namespace Vexil
