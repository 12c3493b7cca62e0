// The two-dimensional microcodes' object and background commands: the object render mode, the
// object texture loads with their status-word caching, the unscaled background drawn in strips
// of TMEM height and the scaled background drawn in strips of as many lines as TMEM holds, and
// the families' resets.
//
// Background and object records come from game memory, which a game or a mod writes: a record
// that does not lie wholly in the committed range is not read, and the numbers in it are
// checked before they divide or bound a loop (a background of no lines, no columns or strips of
// no line draws nothing).

#include <algorithm>
#include <cstring>

#include "tavric/rdram.h"
#include "vexil/gbi_handlers.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

namespace rd = tavric::rdram;

// Rounds towards minus infinity.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The background record of the console's layout (G_BG_COPY reads the first 32 bytes).
struct Background {
    uint16_t imageX = 0;
    uint16_t imageWidth = 0;
    int16_t frameX = 0;
    uint16_t frameWidth = 0;
    uint16_t imageY = 0;
    uint16_t imageHeight = 0;
    int16_t frameY = 0;
    uint16_t frameHeight = 0;
    uint32_t imageAddress = 0;
    uint16_t imageLoad = 0;
    uint8_t format = 0;
    uint8_t pixelSize = 0;
    uint16_t palette = 0;
    uint16_t flip = 0;
    uint16_t tmemWidthOrScaleX = 0;
    uint16_t tmemHeightOrScaleY = 0;
    int32_t imageYOrigin = 0;
};

bool readBackground(const State& state, uint32_t segmented, uint32_t size, Background& b) {
    const uint32_t address = rd::address_of_physical(state.rsp->fromSegmentedMasked(segmented));
    if (!rd::in_range(address, size)) {
        return false;
    }
    const uint8_t* m = state.rdram;
    b.imageX = rd::read_u16(m, address + 0);
    b.imageWidth = rd::read_u16(m, address + 2);
    b.frameX = int16_t(rd::read_u16(m, address + 4));
    b.frameWidth = rd::read_u16(m, address + 6);
    b.imageY = rd::read_u16(m, address + 8);
    b.imageHeight = rd::read_u16(m, address + 10);
    b.frameY = int16_t(rd::read_u16(m, address + 12));
    b.frameHeight = rd::read_u16(m, address + 14);
    b.imageAddress = rd::read_u32(m, address + 16);
    b.imageLoad = rd::read_u16(m, address + 20);
    // Only the formats and sizes the RDP knows are kept.
    b.format = rd::read_u8(m, address + 22) & 0x7;
    b.pixelSize = rd::read_u8(m, address + 23) & 0x3;
    b.palette = rd::read_u16(m, address + 24);
    b.flip = rd::read_u16(m, address + 26);
    b.tmemWidthOrScaleX = rd::read_u16(m, address + 28);
    b.tmemHeightOrScaleY = rd::read_u16(m, address + 30);
    if (size >= 36) {
        b.imageYOrigin = int32_t(rd::read_u32(m, address + 32));
    }
    return true;
}

// The object texture record at the head of the RSP's object buffer (the console's byte order).
struct ObjectTexture {
    uint32_t type = 0;
    uint32_t image = 0;
    uint16_t tmem = 0;
    uint16_t size = 0;
    uint16_t line = 0;
    uint16_t statusId = 0;
    uint32_t flag = 0;
    uint32_t mask = 0;
};

ObjectTexture objectTexture(const uint8_t* buffer) {
    const auto u16 = [buffer](uint32_t offset) { return uint16_t((buffer[offset] << 8) | buffer[offset + 1]); };
    const auto u32 = [&u16](uint32_t offset) { return (uint32_t(u16(offset)) << 16) | u16(offset + 2); };
    return ObjectTexture{u32(0), u32(4), u16(8), u16(10), u16(12), u16(14), u32(16), u32(20)};
}

// The four object texture-load commands differ only in what follows the texture part, which is
// not drawn.
void loadObjectCommand(State& state, const DisplayList* cursor) {
    RSP& rsp = *state.rsp;
    const uint32_t size = DisplayList::word0Bits(cursor, 0, 8) + 1;
    const uint32_t address = rd::address_of_physical(rsp.fromSegmentedMasked(cursor->word1) & 0xFFFFF8u);
    if (!rd::copy_from_rdram(rsp.objBuffer, state.rdram, address, size)) {
        return;
    }
    S2DEX::loadObjTexture(state, rsp.objBuffer);
}

bool fastPath(const State& state) {
    return state.context.enhancementConfiguration != nullptr &&
           state.context.enhancementConfiguration->framebufferFastPath;
}

// A draw-call group is named by the background's hash; 0 (nothing hashed) still opens one.
const void* groupSource(uint64_t hash) { return reinterpret_cast<const void*>(uintptr_t(hash == 0 ? 1 : hash)); }

// The scaled background's values, shared by its strip loader.
struct StripLoader {
    State& state;
    uint8_t pixelSize;
    uint32_t base;
    uint32_t xOffset;
    uint32_t bytesPerLine;
    uint32_t wordsPerLine;
    int32_t imageLines;
    int32_t filtered;
    int32_t wrapsX;
    uint32_t address = 0;
    int32_t linesLeft = 0;

    uint8_t loadSize() const { return pixelSize == 3 ? 3 : 2; }
    // The lrt of a load of `lines` lines; 32-bit images always load with 0.
    uint16_t rows(int32_t lines) const { return pixelSize == 3 ? 0 : uint16_t(lines * 4 - 1); }
    void setLoadTile(uint32_t tmem) const {
        state.rdp->setTile(7, 0, loadSize(), uint16_t(wordsPerLine), uint16_t(tmem), 0, 0, 0, 0, 0, 0, 0);
    }
    void image(uint32_t at) const { state.rdp->setTextureImage(0, loadSize(), uint16_t(bytesPerLine / 2), at); }
    void load(uint16_t lrs, uint16_t lrt) const { state.rdp->loadTile(7, 0, 0, lrs, lrt); }
    // One line before `at` within the 24-bit range of `base`'s top byte.
    uint32_t lineBefore(uint32_t at) const { return ((at - bytesPerLine) & 0xFFFFFFu) | (base & 0xFF000000u); }

    void loadStrip(int32_t lines) {
        const uint16_t fullLine = uint16_t((wordsPerLine - 1) * 16);
        const int32_t avail = linesLeft - wrapsX;
        const int32_t need = lines + filtered;
        if (avail >= need) {
            image(address);
            load(fullLine, rows(need));
            address += uint32_t(lines) * bytesPerLine;
            linesLeft -= lines;
            return;
        }
        // The strip reaches the image's bottom: its rest comes from the top. An odd start keeps
        // line pairs in their TMEM order by starting one line earlier.
        const int32_t odd = linesLeft & 1;
        const uint32_t lineStart = base + xOffset;
        const uint32_t wrapStart = odd != 0 ? lineBefore(lineStart) : lineStart;
        if (need - linesLeft > 0) {
            setLoadTile(wordsPerLine * uint32_t(linesLeft - odd));
            image(wrapStart);
            load(fullLine, rows(need + odd - linesLeft));
        }
        if (wrapsX != 0) {
            const uint32_t c = (bytesPerLine - xOffset) >> 3;
            const int32_t odd2 = 1 - odd;
            const uint32_t dw = wordsPerLine * uint32_t(avail - odd2);
            const uint16_t lrt = pixelSize == 3 ? 0 : (odd2 != 0 ? 7 : 3);
            setLoadTile(c + dw);
            image(odd2 != 0 ? lineBefore(base) : base);
            load(uint16_t((wordsPerLine - c) * 16 - 16), lrt);
            setLoadTile(dw);
            image(address + uint32_t(avail) * bytesPerLine - (odd2 != 0 ? bytesPerLine : 0));
            load(uint16_t(c * 16 - 16), lrt);
        }
        setLoadTile(0);
        if (avail > 0) {
            image(address);
            load(fullLine, rows(avail));
        }
        const int32_t old = linesLeft;
        linesLeft -= lines;
        if (linesLeft <= 0) {
            linesLeft = imageLines + old - lines;
            address = lineStart + bytesPerLine * uint32_t(lines - old);
        } else {
            address += uint32_t(lines) * bytesPerLine;
        }
    }
};

// What the layout of a one-cycle background hands to its drawing: the visible screen area, the
// scale, the TMEM strips and where the first visible line starts in the image.
struct Bg1CycLayout {
    int64_t sx = 1;
    int64_t sy = 1;
    bool flip = false;
    int64_t screenLeft = 0;
    int64_t screenRight = 0;
    int64_t screenTop = 0;
    int64_t visibleH = 0;
    int32_t filtered = 0;
    int32_t wrapsX = 0;
    uint8_t siz = 0;
    uint32_t wordsPerLine = 0;
    int64_t linesPerStrip = 0;
    int64_t stripStep = 0;
    uint32_t base = 0;
    uint32_t bytesPerLine = 0;
    uint32_t xOffset = 0;
    int32_t imageLines = 0;
    int16_t sStart = 0;
    int16_t tStart = 0;
    int64_t strip = 0;
    int64_t within = 0;
    int64_t lineInStrip = 0;
    int64_t firstLine = 0;
    uint32_t lineAddress = 0;
};

// The visible part of the background, its strips and its first line, with the load and render
// tiles set; false when nothing is visible or no whole line fits a strip.
bool layOutBg1Cyc(State& state, const Background& b, Bg1CycLayout& p) {
    RSP& rsp = *state.rsp;
    RDP& rdp = *state.rdp;
    p.sx = b.tmemWidthOrScaleX != 0 ? b.tmemWidthOrScaleX : 1;
    p.sy = b.tmemHeightOrScaleY != 0 ? b.tmemHeightOrScaleY : 1;
    p.flip = (b.flip & 1) != 0;
    const int64_t imageW8 = int64_t(b.imageWidth) * 8;
    const int64_t imageH8 = int64_t(b.imageHeight) * 8;

    // The part of the frame the image covers, clipped by the scissor.
    const int64_t coveredW = ((int64_t(b.imageWidth) * 1024 / p.sx) - 1) & ~int64_t(3);
    const int64_t coveredH = ((int64_t(b.imageHeight) * 1024 / p.sy) - 1) & ~int64_t(3);
    const FixedRect& scissor = rdp.scissor();
    const int64_t frameW = b.frameWidth;
    const int64_t frameH = b.frameHeight;
    const int64_t extra = std::max<int64_t>(0, frameW - coveredW);
    const int64_t frameX = b.frameX + (p.flip ? extra : 0);
    const int64_t frameY = b.frameY;
    const int64_t right = std::max<int64_t>(0, (frameW - extra) + frameX - scissor.lrx);
    const int64_t left = std::max<int64_t>(0, scissor.ulx - frameX);
    const int64_t visibleW = frameW - extra - left - right;
    if (visibleW < 1) {
        return false;
    }
    const int64_t height = frameH - std::max<int64_t>(0, frameH - coveredH);
    const int64_t top = std::max<int64_t>(0, scissor.uly - frameY);
    const int64_t bottom = std::max<int64_t>(0, frameY + height - scissor.lry);
    p.visibleH = height - top - bottom;
    if (p.visibleH < 1) {
        return false;
    }

    p.filtered = int32_t((rsp.objRenderMode >> 3) & 1);
    const EnhancementConfiguration* enhancement = state.context.enhancementConfiguration;
    if (p.filtered != 0 && enhancement != nullptr && enhancement->fixBilerpMismatch &&
        (rdp.otherMode.high & 0x3000u) != 0x2000u) {
        p.filtered = 0;
    }

    // Where the first visible line starts in the image (10.5), wrapped into it.
    int64_t x = b.imageX + ((p.sx * (p.flip ? right : left)) >> 7);
    int64_t y = b.imageY + ((p.sy * top) >> 7);
    int64_t origin = b.imageYOrigin;
    if (x >= imageW8) {
        const int64_t wraps = x / imageW8;
        x -= wraps * imageW8;
        y += 32 * wraps;
        origin += 32 * wraps;
    }
    if (y >= imageH8) {
        const int64_t wraps = y / imageH8;
        y -= wraps * imageH8;
        origin -= wraps * imageH8;
    }
    p.screenLeft = frameX + left;
    p.screenRight = p.screenLeft + visibleW;
    p.screenTop = frameY + top;

    const uint16_t span = uint16_t((visibleW * p.sx) >> 7);
    p.wrapsX = (x + span + 32 * p.filtered >= imageW8) ? 1 : 0;
    p.siz = b.pixelSize;
    const uint32_t w = 512u >> p.siz;
    int64_t spanLimit = 10240;
    int64_t budget = 480;
    if (p.siz != 3) {
        spanLimit = std::min<int64_t>(frameW * p.sx / 128 + 32 * p.filtered, imageW8);
        budget = b.format == 2 ? 256 : 512;
    }
    p.wordsPerLine = uint32_t((spanLimit + w - 1) / w + 1);
    // A line wider than TMEM leaves no whole line per strip: nothing can be drawn.
    p.linesPerStrip = budget / p.wordsPerLine - p.filtered;
    if (p.linesPerStrip < 1) {
        return false;
    }
    p.stripStep = (p.linesPerStrip << 20) / p.sy;

    rdp.setTile(7, 0, p.siz == 3 ? 3 : 2, uint16_t(p.wordsPerLine), 0, 0, 0, 0, 0, 0, 0, 0);
    rdp.setTile(0, b.format, p.siz, uint16_t(p.wordsPerLine), 0, uint8_t(b.palette & 0xFF), 1, 1, 15, 15, 0, 0);
    p.base = rsp.fromSegmented(b.imageAddress);
    p.bytesPerLine = uint32_t((imageW8 / w) * 8);
    p.xOffset = uint32_t((x / w) * 8);
    p.imageLines = b.imageHeight / 4;
    const int64_t sStartValue = p.flip ? -((x & (w - 1)) + span) : (x & (w - 1));
    p.sStart = int16_t(sStartValue);
    const int64_t d = floorDiv((y - origin) * 32, p.sy) * 1024;
    p.strip = floorDiv(d, p.stripStep);
    p.within = d - ((p.strip * p.stripStep) & ~int64_t(0x3FF));
    const int64_t k = p.sy * (p.within >> 10);
    p.tStart = int16_t((k >> 5) & 0x1F);
    p.lineInStrip = k >> 10;
    p.firstLine = p.linesPerStrip * p.strip + (origin >> 5) + p.lineInStrip;
    if (p.firstLine < 0) {
        p.firstLine += p.imageLines;
    }
    if (p.firstLine >= p.imageLines) {
        p.firstLine -= p.imageLines;
    }
    p.lineAddress = p.base + p.xOffset + uint32_t(p.firstLine) * p.bytesPerLine;

    return true;
}

// The fast path: the whole image as one replaced or framebuffer-sourced texture in one rectangle
// of a new draw-call group; true when drawn (the group is then closed), else the group stays open.
bool drawBg1CycWhole(State& state, const Background& b, const Bg1CycLayout& p) {
    RDP& rdp = *state.rdp;
    rdp.setTextureImage(0, p.siz == 3 ? 3 : 2, uint16_t(p.bytesPerLine / 2), p.lineAddress);
    const uint16_t lrs = uint16_t(b.imageWidth + p.sStart);
    const uint16_t lrt = uint16_t(b.imageHeight + p.tStart);
    rdp.setTileSize(0, uint16_t(p.sStart), uint16_t(p.tStart), lrs, lrt);
    uint64_t hash = 0;
    bool whole = rdp.hashTileReplacement(7, uint16_t(p.sStart), uint16_t(p.tStart), lrs, lrt, p.siz, b.format,
                                         b.imageLoad, b.palette, hash);
    if (!whole) {
        whole = rdp.probeFramebufferTileSource(7, uint16_t(p.sStart), uint16_t(p.tStart), lrs, lrt);
    }
    state.beginDrawCallGroup(groupSource(hash), hash);
    if (whole) {
        const int64_t top4 = p.screenTop & ~int64_t(3);
        rdp.setTileReplacementHash(0, hash);
        rdp.loadTile(7, uint16_t(p.sStart), uint16_t(p.tStart), lrs, lrt);
        rdp.textureRect(int32_t(p.screenLeft), int32_t(top4), int32_t(p.screenRight), int32_t(top4 + p.visibleH), 0,
                        p.sStart, p.tStart, int16_t(p.sx), int16_t(p.sy), false);
        rdp.clearTileReplacementHash(0);
        state.endDrawCallGroup();
        return true;
    }
    return false;
}

// The image strip by strip: each loaded into TMEM and drawn over the screen lines it covers.
void drawBg1CycStrips(State& state, const Bg1CycLayout& p) {
    RDP& rdp = *state.rdp;
    rdp.setTileSize(0, 0, 0, 0, 0);
    StripLoader loader{state,          p.siz,        p.base,     p.xOffset, p.bytesPerLine,
                       p.wordsPerLine, p.imageLines, p.filtered, p.wrapsX};
    loader.linesLeft = int32_t(p.imageLines - p.firstLine);
    loader.address = p.lineAddress;
    const int64_t screenLines = p.visibleH >> 2;
    int64_t line = p.screenTop >> 2;
    const auto rect = [&](int64_t lines, int16_t t) {
        rdp.textureRect(int32_t(p.screenLeft), int32_t(line * 4), int32_t(p.screenRight), int32_t((line + lines) * 4),
                        0, p.sStart, t, int16_t(p.sx), int16_t(p.sy), false);
        line += lines;
    };
    // A strip whose screen lines end before the next whole line draws nothing and only skips its
    // image lines.
    const auto skipLines = [&](int64_t lines, uint32_t from) {
        loader.linesLeft -= int32_t(lines);
        if (loader.linesLeft > 0) {
            loader.address = from + uint32_t(lines) * p.bytesPerLine;
        } else {
            loader.address = p.base + p.xOffset - uint32_t(loader.linesLeft) * p.bytesPerLine;
            loader.linesLeft += p.imageLines;
        }
    };
    if (screenLines > 0) {
        const int64_t end = ((p.strip * p.stripStep) & 0x3FF) + p.stripStep;
        int64_t acc = end - p.within;
        int64_t n = acc >> 10;
        int64_t load = p.linesPerStrip - p.lineInStrip;
        int64_t rest = screenLines;
        bool done = false;
        if (n > 0) {
            rest = screenLines - n;
            if (rest < 0) {
                load = std::min(p.linesPerStrip, load + floorDiv(rest * p.sy, 1024) + 1);
                n = screenLines;
            }
            loader.loadStrip(int32_t(load));
            rect(n, p.tStart);
            done = rest <= 0;
            acc = end & 0x3FF;
        } else {
            skipLines(load, p.lineAddress);
        }
        // Every further strip moves the accumulator a whole strip on, so the screen lines run
        // out after a bounded number of strips.
        while (!done) {
            acc += p.stripStep;
            n = acc >> 10;
            if (n > 0) {
                const int64_t r = rest - n;
                load = p.linesPerStrip;
                if (r < 0) {
                    load = std::min(p.linesPerStrip, floorDiv(r * p.sy, 1024) + p.linesPerStrip + 1);
                    n = rest;
                }
                acc &= 0x3FF;
                loader.loadStrip(int32_t(load));
                rect(n, 0);
                rest = r;
                done = rest <= 0;
            } else {
                skipLines(p.linesPerStrip, loader.address);
            }
        }
    }
}

} // namespace

namespace S2DEX {

void objRenderMode(State& state, const DisplayList*& cursor) { state.rsp->setObjRenderMode(cursor->word1); }

void objLoadTxtr(State& state, const DisplayList*& cursor) { loadObjectCommand(state, cursor); }
void objLdtxSprite(State& state, const DisplayList*& cursor) { loadObjectCommand(state, cursor); }
void objLdtxRect(State& state, const DisplayList*& cursor) { loadObjectCommand(state, cursor); }
void objLdtxRectR(State& state, const DisplayList*& cursor) { loadObjectCommand(state, cursor); }

void loadObjTexture(State& state, const uint8_t* record) {
    RSP& rsp = *state.rsp;
    RDP& rdp = *state.rdp;
    const ObjectTexture t = objectTexture(record);
    // Status ids name one of four words; another id loads every time, with nothing remembered.
    const uint32_t statusIndex = (t.statusId >> 2) & 0x3F;
    if (statusIndex < RSP::ObjectStatusWords) {
        uint32_t& status = rsp.objStatus[statusIndex];
        if ((status & t.mask) == t.flag) {
            return;
        }
        status = (t.flag & t.mask) | (status & ~t.mask);
    }
    rsp.objTextureState = 0x81;
    rdp.setTextureImage(0, 2, uint16_t(t.size + 1), rsp.fromSegmented(t.image));
    const uint32_t tileWord = (((t.type >> 8) & 0xFF) << 16) |
                              ((uint32_t(t.size + 1) & uint32_t(int32_t(int8_t(t.type >> 16)))) << 7) | t.tmem;
    rdp.setTile(7, uint8_t((tileWord >> 21) & 0x7), uint8_t((tileWord >> 19) & 3), uint16_t((tileWord >> 9) & 0x1FF),
                uint16_t(tileWord & 0x1FF), 0, 0, 0, 0, 0, 0, 0);
    const uint16_t lrs = uint16_t(((uint32_t(t.size) << 2) | (t.line >> 12)) & 0xFFF);
    switch (t.type & 0x3F) {
    case 0x33: rdp.loadBlock(7, 0, 0, lrs, t.line & 0xFFF); break;
    case 0x34: rdp.loadTile(7, 0, 0, lrs, t.line & 0xFFF); break;
    case 0x30: rdp.loadTLUT(7, 0, 0, lrs, 0); break;
    default: break;
    }
}

void bgCopy(State& state, const DisplayList*& cursor) {
    Background b;
    if (!readBackground(state, cursor->word1, 32, b)) {
        return;
    }
    RDP& rdp = *state.rdp;
    const uint8_t siz = b.pixelSize;
    const uint16_t line = uint16_t(b.imageWidth >> (siz + 2 - (siz == 3 ? 1 : 0)));
    const uint32_t address = state.rsp->fromSegmented(b.imageAddress);
    rdp.setTextureImage(b.format, siz, uint16_t(b.imageWidth / 4), address);
    for (const uint8_t tile : {uint8_t(7), uint8_t(0)}) {
        rdp.setTile(tile, b.format, siz, line, 0, uint8_t(b.palette & 0xFF), 0, 0, 0, 0, 0, 0);
    }
    const int32_t frameRight = b.frameX + b.frameWidth - 4;
    if (fastPath(state)) {
        const uint16_t lrs = uint16_t(b.imageWidth - 4);
        const uint16_t lrt = uint16_t(b.imageHeight - 4);
        uint64_t hash = 0;
        bool whole = rdp.hashTileReplacement(7, 0, 0, lrs, lrt, siz, b.format, b.imageLoad, b.palette, hash);
        if (!whole) {
            whole = rdp.probeFramebufferTileSource(7, 0, 0, lrs, lrt);
        }
        state.beginDrawCallGroup(groupSource(hash), hash);
        if (whole) {
            rdp.setTileReplacementHash(0, hash);
            rdp.setTileSize(0, 0, 0, lrs, lrt);
            rdp.loadTile(7, 0, 0, lrs, lrt);
            rdp.textureRect(b.frameX, b.frameY, frameRight, b.frameY + b.frameHeight - 4, 0, 0, 0, 0x1000, 0x400,
                            false);
            rdp.clearTileReplacementHash(0);
            state.endDrawCallGroup();
            return;
        }
    }
    // Strips of TMEM height (half of it for colour-indexed images, whose palette takes the rest);
    // lines below the last whole strip are not drawn, and a strip of less than a line draws
    // nothing.
    const uint32_t stripHeight = b.format == 2 ? b.tmemHeightOrScaleY / 2u : b.tmemHeightOrScaleY;
    if (stripHeight >= 4) {
        const uint32_t strips = b.imageHeight / stripHeight;
        rdp.setTileSize(0, 0, 0, uint16_t(b.imageWidth - 4), uint16_t(stripHeight - 4));
        for (uint32_t i = 0; i < strips; i++) {
            const uint32_t y = stripHeight * i;
            rdp.loadTile(7, 0, uint16_t(y), uint16_t(b.imageWidth - 4), uint16_t(y + stripHeight - 4));
            rdp.textureRect(b.frameX, b.frameY + int32_t(y), frameRight, b.frameY + int32_t(y + stripHeight) - 4, 0, 0,
                            0, 0x1000, 0x400, false);
        }
    }
    state.endDrawCallGroup();
}

void bg1Cyc(State& state, const DisplayList*& cursor) {
    Background b;
    if (!readBackground(state, cursor->word1, 36, b)) {
        return;
    }
    // An image without a line or a column has nothing to draw (and would never wrap).
    if (b.imageWidth < 4 || b.imageHeight < 4) {
        return;
    }
    Bg1CycLayout p;
    if (!layOutBg1Cyc(state, b, p)) {
        return;
    }
    const bool grouped = fastPath(state);
    if (grouped && drawBg1CycWhole(state, b, p)) {
        return;
    }
    drawBg1CycStrips(state, p);
    if (grouped) {
        state.endDrawCallGroup();
    }
}

void reset(State& state) { state.rsp->objRenderMode = 0; }

} // namespace S2DEX

namespace S2DEX2 {

void resetFromTask(State& state) {
    RSP& rsp = *state.rsp;
    rsp.objRenderMode = 0;
    std::memset(rsp.objBuffer, 0, sizeof(rsp.objBuffer));
    std::memset(rsp.objStatus, 0, sizeof(rsp.objStatus));
    rsp.objTextureState = 0x80;
}

void resetFromDisplayList(State& state) { resetFromTask(state); }

} // namespace S2DEX2

} // namespace Vexil
