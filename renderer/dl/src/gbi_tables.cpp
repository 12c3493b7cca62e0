// Which handler sits in which slot of each family's table. The opcodes differ between the F3D
// layout (F3D and its variants, F3DEX, L3DEX, S2DEX) and the F3DEX2 layout (F3DEX2, F3DZEX2,
// L3DEX2, S2DEX2); a variant starts from its base's table and changes a few slots.

#include "vexil/gbi.h"

#include <iterator>

#include "vexil/gbi_handlers.h"

namespace Vexil {

namespace {

// The image commands of a display-list family take segmented addresses.
void setSegmentedImages(GBI& gbi) {
    // These three slots already hold the plain RDP image handlers from fillRDPCommands, so this
    // has to run after it.
    gbi.handlers[0xFD] = F3D::setTextureImage;
    gbi.handlers[0xFE] = F3D::setDepthImage;
    gbi.handlers[0xFF] = F3D::setColorImage;
}

} // namespace

// The array is indexed by the enumerator's numeric value, so its order must follow the GBIFamily
// enum. A value past the end gives "Unknown" and not a read outside the array.
const char* gbiFamilyName(GBIFamily family) {
    static constexpr const char* Names[] = {"Unsupported", "RDP",   "F3D",    "F3DGE007", "F3DPD",
                                            "F3DWaveRace", "F3DEX", "F3DEX2", "F3DZEX2",  "S2DEX",
                                            "S2DEX2",      "L3DEX", "L3DEX2"};
    const uint32_t index = uint32_t(family);
    return index < std::size(Names) ? Names[index] : "Unknown";
}

// Picks the opcode set by layout, not by family: L3DEX shares the F3D set and S2DEX2 the F3DEX2
// set. Unsupported and RDP have no display-list layout and give nullopt, so callers must handle an
// empty result.
std::optional<ExtendedGBI::DisplayListOpcodes> displayListOpcodes(GBIFamily family) {
    switch (family) {
    case GBIFamily::F3D:
    case GBIFamily::F3DGE007:
    case GBIFamily::F3DPD:
    case GBIFamily::F3DWaveRace:
    case GBIFamily::F3DEX:
    case GBIFamily::S2DEX:
    case GBIFamily::L3DEX: return ExtendedGBI::f3dOpcodes;
    case GBIFamily::F3DEX2:
    case GBIFamily::F3DZEX2:
    case GBIFamily::S2DEX2:
    case GBIFamily::L3DEX2: return ExtendedGBI::f3dex2Opcodes;
    case GBIFamily::Unsupported:
    case GBIFamily::RDP: break;
    }
    return std::nullopt;
}

// Leaves the state and the display list pointer untouched. A slot holding it contains a real
// handler, unlike one holding nullptr.
void GBI::noop(State&, const DisplayList*&) {}

// Installs the RDP commands in one of two layouts. Display lists carry them with the top two
// opcode bits set, so setPrimColor is 0xC0 + 0x3A = 0xFA there and 0x3A in a raw RDP stream. Only
// the slots named here are written; whatever else the table holds stays.
void GBI::fillRDPCommands(bool displayListLayout) {
    const uint32_t base = displayListLayout ? 0xC0 : 0x00;
    handlers[0x00] = noop;
    if (!displayListLayout) {
        // The eight raw triangle opcodes are filled only for the raw layout. In a display-list
        // table these low slots belong to the microcode, such as sprite2DBase at 0x09 in F3D.
        for (uint32_t opcode = 0x08; opcode <= 0x0F; opcode++) {
            handlers[opcode] = RDPCommands::rawTriangle;
        }
    }
    // Texture rectangles need a handler per layout, because a display list delivers the rest of
    // the command in separate half commands while the raw RDP command carries it in its own words.
    handlers[base + 0x24] = displayListLayout ? RDPCommands::texRect : RDPCommands::rawTexRect;
    handlers[base + 0x25] = displayListLayout ? RDPCommands::texRectFlip : RDPCommands::rawTexRectFlip;
    handlers[base + 0x26] = RDPCommands::loadSync;
    handlers[base + 0x27] = RDPCommands::pipeSync;
    handlers[base + 0x28] = RDPCommands::tileSync;
    handlers[base + 0x29] = RDPCommands::fullSync;
    handlers[base + 0x2A] = RDPCommands::setKeyGB;
    handlers[base + 0x2B] = RDPCommands::setKeyR;
    handlers[base + 0x2C] = RDPCommands::setConvert;
    handlers[base + 0x2D] = RDPCommands::setScissor;
    handlers[base + 0x2E] = RDPCommands::setPrimDepth;
    handlers[base + 0x2F] = RDPCommands::setOtherMode;
    // Offset 0x31 is passed over. In the F3DEX2 layout that slot, 0xF1, is where setupF3DEX2 puts
    // rdpHalf2.
    handlers[base + 0x30] = RDPCommands::loadTLUT;
    handlers[base + 0x32] = RDPCommands::setTileSize;
    handlers[base + 0x33] = RDPCommands::loadBlock;
    handlers[base + 0x34] = RDPCommands::loadTile;
    handlers[base + 0x35] = RDPCommands::setTile;
    handlers[base + 0x36] = RDPCommands::fillRect;
    handlers[base + 0x37] = RDPCommands::setFillColor;
    handlers[base + 0x38] = RDPCommands::setFogColor;
    handlers[base + 0x39] = RDPCommands::setBlendColor;
    handlers[base + 0x3A] = RDPCommands::setPrimColor;
    handlers[base + 0x3B] = RDPCommands::setEnvColor;
    handlers[base + 0x3C] = RDPCommands::setCombine;
    handlers[base + 0x3D] = RDPCommands::setTextureImage;
    handlers[base + 0x3E] = RDPCommands::setDepthImage;
    handlers[base + 0x3F] = RDPCommands::setColorImage;
}

// Gives the bit values this layout uses for names that both layouts share, so code can look up a
// flag without knowing the microcode. The assignment replaces the whole map. A 0x0 entry, such as
// G_MTX_MODELVIEW or G_MTX_MUL, means its opposite bit is clear and cannot be tested with a mask.
// G_CULL_BOTH must stay the union of the two cull bits: 0x1000 | 0x2000 = 0x3000.
void GBI::storeF3DConstants() {
    constants = {{uint32_t(GBIConstant::None), 0x0},
                 {uint32_t(GBIConstant::G_MTX_PROJECTION), 0x1},
                 {uint32_t(GBIConstant::G_MTX_MODELVIEW), 0x0},
                 {uint32_t(GBIConstant::G_MTX_LOAD), 0x2},
                 {uint32_t(GBIConstant::G_MTX_MUL), 0x0},
                 {uint32_t(GBIConstant::G_MTX_PUSH), 0x4},
                 {uint32_t(GBIConstant::G_TEXTURE_ENABLE), 0x2},
                 {uint32_t(GBIConstant::G_SHADING_SMOOTH), 0x200},
                 {uint32_t(GBIConstant::G_CULL_FRONT), 0x1000},
                 {uint32_t(GBIConstant::G_CULL_BACK), 0x2000},
                 {uint32_t(GBIConstant::G_CULL_BOTH), 0x3000}};
}

// The same names with the F3DEX2 bits. Mixing the maps would misread matrices: 0x1 is projection
// in F3D but push here, and 0x4 is push in F3D but projection here. G_TEXTURE_ENABLE is 0x0, so
// masking a mode with it never finds it set. The cull bits combine as 0x200 | 0x400 = 0x600.
void GBI::storeF3DEX2Constants() {
    constants = {{uint32_t(GBIConstant::None), 0x0},
                 {uint32_t(GBIConstant::G_MTX_PROJECTION), 0x4},
                 {uint32_t(GBIConstant::G_MTX_MODELVIEW), 0x0},
                 {uint32_t(GBIConstant::G_MTX_LOAD), 0x2},
                 {uint32_t(GBIConstant::G_MTX_MUL), 0x0},
                 {uint32_t(GBIConstant::G_MTX_PUSH), 0x1},
                 {uint32_t(GBIConstant::G_TEXTURE_ENABLE), 0x0},
                 {uint32_t(GBIConstant::G_SHADING_SMOOTH), 0x200000},
                 {uint32_t(GBIConstant::G_CULL_FRONT), 0x200},
                 {uint32_t(GBIConstant::G_CULL_BACK), 0x400},
                 {uint32_t(GBIConstant::G_CULL_BOTH), 0x600}};
}

// The base table for the F3D variants, which call this and then overwrite slots. It writes only
// its own slots and clears nothing, so it expects a table that no other family has filled apart
// from fillRDPCommands.
void GBI::setupF3D() {
    storeF3DConstants();
    handlers[0x01] = F3D::matrix;
    handlers[0x03] = F3D::moveMem;
    handlers[0x04] = F3D::vertex;
    handlers[0x06] = F3D::displayList;
    handlers[0x09] = F3D::sprite2DBase;
    handlers[0xB3] = F3D::rdpHalf2;
    handlers[0xB4] = F3D::rdpHalf1;
    handlers[0xB5] = F3D::quad;
    handlers[0xB6] = F3D::clearGeometryMode;
    handlers[0xB7] = F3D::setGeometryMode;
    handlers[0xB8] = F3D::endDisplayList;
    handlers[0xB9] = F3D::setOtherModeL;
    handlers[0xBA] = F3D::setOtherModeH;
    handlers[0xBB] = F3D::texture;
    handlers[0xBC] = F3D::moveWord;
    handlers[0xBD] = F3D::popMatrix;
    handlers[0xBE] = F3D::cullDisplayList;
    handlers[0xBF] = F3D::tri1;
    handlers[0xC0] = noop;
    // Replaces the noop that fillRDPCommands put at 0x00. In this layout the extension hook lives
    // there, while the F3DEX2 layout keeps 0x00 as a noop and puts the hook at 0xE0.
    handlers[0x00] = handleExtensionHook;
    setSegmentedImages(*this);
    resetFromTask = F3D::reset;
    // There is no loadUcode slot in this table, and no reset for a display list either. setupF3DEX
    // provides both.
    resetFromDisplayList = nullptr;
}

// The base setup must come first, since it would otherwise put popMatrix back at 0xBD. Slot 0xB1
// is one that setupF3D leaves alone.
void GBI::setupF3DGE007() {
    setupF3D();
    handlers[0xB1] = F3DGE007::tri4;
    // This microcode has no G_POPMTX: its slot moves words too.
    handlers[0xBD] = F3D::moveWord;
}

// Replaces the F3D vertex handler and adds a vertex color base command at 0x07, a slot the base
// does not fill. The four-triangle command at 0xB1 is the same handler F3DGE007 uses.
void GBI::setupF3DPD() {
    setupF3D();
    handlers[0x04] = F3DPD::vertex;
    handlers[0x07] = F3DPD::setVertexColorBase;
    handlers[0xB1] = F3DGE007::tri4;
}

// Starts from F3D and then swaps the vertex, quad and triangle handlers for its own, so the
// overrides have to follow setupF3D.
void GBI::setupF3DWaveRace() {
    setupF3D();
    handlers[0x04] = F3DWaveRace::vertex;
    handlers[0xB1] = F3DWaveRace::tri2;
    // The two half commands sit one slot lower than in the other F3D microcodes.
    handlers[0xB2] = F3D::rdpHalf2;
    handlers[0xB3] = F3D::rdpHalf1;
    // setupF3D left rdpHalf1 here. With the half commands moved down to 0xB2 and 0xB3, the old
    // slot is emptied so that 0xB4 does not act as a second rdpHalf1.
    handlers[0xB4] = nullptr;
    handlers[0xB5] = F3DWaveRace::quad;
    handlers[0xBF] = F3DWaveRace::tri1;
}

// Written out in full instead of starting from setupF3D, though it shares the F3D constants and
// many handlers. A change to a shared slot in setupF3D therefore does not reach F3DEX or L3DEX and
// has to be made here too.
void GBI::setupF3DEX() {
    storeF3DConstants();
    handlers[0x01] = F3D::matrix;
    handlers[0x03] = F3D::moveMem;
    handlers[0x04] = F3DEX::vertex;
    handlers[0x06] = F3D::displayList;
    handlers[0x09] = F3D::sprite2DBase;
    // The commands at 0xAF to 0xB2 have no counterpart in setupF3D. Note that 0xB2 is modifyVertex
    // here but rdpHalf2 in F3DWaveRace.
    handlers[0xAF] = F3DEX::loadUcode;
    handlers[0xB0] = F3DEX::branchZ;
    handlers[0xB1] = F3DEX::tri2;
    handlers[0xB2] = F3DEX::modifyVertex;
    handlers[0xB3] = F3D::rdpHalf2;
    handlers[0xB4] = F3D::rdpHalf1;
    handlers[0xB5] = F3DEX::quad;
    handlers[0xB6] = F3D::clearGeometryMode;
    handlers[0xB7] = F3D::setGeometryMode;
    handlers[0xB8] = F3D::endDisplayList;
    handlers[0xB9] = F3D::setOtherModeL;
    handlers[0xBA] = F3D::setOtherModeH;
    handlers[0xBB] = F3D::texture;
    handlers[0xBC] = F3D::moveWord;
    handlers[0xBD] = F3D::popMatrix;
    handlers[0xBE] = F3DEX::cullDisplayList;
    handlers[0xBF] = F3DEX::tri1;
    handlers[0xC0] = noop;
    handlers[0x00] = handleExtensionHook;
    setSegmentedImages(*this);
    resetFromTask = F3D::reset;
    // Unlike F3D, this family has a reset for a switch made from a display list, and it is the
    // same function as the one for a task.
    resetFromDisplayList = F3D::reset;
}

// Differs from F3DEX in one slot: 0xB5 draws a line instead of a quad.
void GBI::setupL3DEX() {
    setupF3DEX();
    handlers[0xB5] = L3DEX::line3D;
}

// Uses the F3D opcode layout but no F3D geometry. It does not start from setupF3D, because the
// matrix, vertex and triangle handlers would then remain in slots that this microcode does not
// define.
void GBI::setupS2DEX() {
    storeF3DConstants();
    handlers[0x00] = handleExtensionHook;
    handlers[0x06] = F3D::displayList;
    handlers[0xAF] = F3DEX::loadUcode;
    handlers[0xB3] = F3D::rdpHalf2;
    handlers[0xB4] = F3D::rdpHalf1;
    handlers[0xB8] = F3D::endDisplayList;
    handlers[0xB9] = F3D::setOtherModeL;
    handlers[0xBA] = F3D::setOtherModeH;
    // The same opcodes mean something else here: 0x01 is matrix in F3D and F3DEX but a background
    // command in this table.
    handlers[0x01] = S2DEX::bg1Cyc;
    handlers[0x02] = S2DEX::bgCopy;
    handlers[0xB1] = S2DEX::objRenderMode;
    handlers[0xBC] = S2DEX::moveWord;
    handlers[0xC1] = S2DEX::objLoadTxtr;
    handlers[0xC2] = S2DEX::objLdtxSprite;
    handlers[0xC3] = S2DEX::objLdtxRect;
    handlers[0xC4] = S2DEX::objLdtxRectR;
    // Takes over the slot where fillRDPCommands put the ordinary texRect. The flipped rectangle at
    // 0xE5 keeps its RDP handler.
    handlers[0xE4] = S2DEX::texRect;
    setSegmentedImages(*this);
    resetFromTask = S2DEX::reset;
    resetFromDisplayList = S2DEX::reset;
}

// The base table for F3DZEX2 and L3DEX2. Several handlers are shared with the older layout under
// new opcodes, for example F3DEX::branchZ at 0x04 instead of 0xB0 and F3D::displayList at 0xDE
// instead of 0x06, so a change to such a handler affects both layouts.
void GBI::setupF3DEX2() {
    storeF3DEX2Constants();
    handlers[0x00] = noop;
    handlers[0x01] = F3DEX2::vertex;
    handlers[0x02] = F3DEX::modifyVertex;
    handlers[0x03] = F3DEX::cullDisplayList;
    handlers[0x04] = F3DEX::branchZ;
    handlers[0x05] = F3DEX2::tri1;
    handlers[0x06] = F3DEX2::tri2;
    handlers[0x07] = F3DEX2::quad;
    // L3DEX2 replaces this slot with its own line handler.
    handlers[0x08] = F3DEX2::line3DSlot;
    handlers[0xE0] = handleExtensionHook;
    handlers[0xD5] = F3DEX2::special1;
    handlers[0xD6] = F3DEX2::dmaIO;
    handlers[0xD7] = F3DEX2::texture;
    handlers[0xD8] = F3DEX2::popMatrix;
    handlers[0xD9] = F3DEX2::geometryMode;
    handlers[0xDA] = F3DEX2::matrix;
    handlers[0xDB] = F3DEX2::moveWord;
    handlers[0xDC] = F3DEX2::moveMem;
    handlers[0xDD] = F3DEX::loadUcode;
    handlers[0xDE] = F3D::displayList;
    handlers[0xDF] = F3D::endDisplayList;
    handlers[0xE1] = F3D::rdpHalf1;
    handlers[0xE2] = F3DEX2::setOtherModeL;
    handlers[0xE3] = F3DEX2::setOtherModeH;
    // In this layout 0xEF keeps the other mode on the RSP's stack too, and 0xF1 is G_RDPHALF_2.
    handlers[0xEF] = F3DEX2::rdpSetOtherMode;
    handlers[0xF1] = F3D::rdpHalf2;
    setSegmentedImages(*this);
    resetFromTask = F3DEX2::reset;
    resetFromDisplayList = F3DEX2::reset;
}

// Only the branch at 0x04 differs from F3DEX2, with branchW in place of branchZ.
void GBI::setupF3DZEX2() {
    setupF3DEX2();
    handlers[0x04] = F3DZEX2::branchW;
}

// Only slot 0x08 differs from F3DEX2, where line3D takes the place of line3DSlot.
void GBI::setupL3DEX2() {
    setupF3DEX2();
    handlers[0x08] = L3DEX2::line3D;
}

// Carries the S2DEX object and background handlers over to the F3DEX2 layout: objLoadTxtr moves
// from 0xC1 to 0x05 and bg1Cyc from 0x01 to 0x09. Only moveWord, texRect and the resets have
// S2DEX2 versions. Like S2DEX, it is written out in full so that no geometry handlers from F3DEX2
// stay behind.
void GBI::setupS2DEX2() {
    storeF3DEX2Constants();
    handlers[0x00] = noop;
    handlers[0xE0] = handleExtensionHook;
    handlers[0x05] = S2DEX::objLoadTxtr;
    handlers[0x06] = S2DEX::objLdtxSprite;
    handlers[0x07] = S2DEX::objLdtxRect;
    handlers[0x08] = S2DEX::objLdtxRectR;
    handlers[0x09] = S2DEX::bg1Cyc;
    handlers[0x0A] = S2DEX::bgCopy;
    handlers[0x0B] = S2DEX::objRenderMode;
    handlers[0xDB] = S2DEX2::moveWord;
    handlers[0xDD] = F3DEX::loadUcode;
    handlers[0xDE] = F3D::displayList;
    handlers[0xDF] = F3D::endDisplayList;
    handlers[0xE1] = F3D::rdpHalf1;
    handlers[0xE2] = F3DEX2::setOtherModeL;
    handlers[0xE3] = F3DEX2::setOtherModeH;
    handlers[0xE4] = S2DEX2::texRect;
    handlers[0xEF] = F3DEX2::rdpSetOtherMode;
    handlers[0xF1] = F3D::rdpHalf2;
    setSegmentedImages(*this);
    // The two resets are separate functions here, while F3DEX2 and S2DEX use one function for
    // both, so they must not be merged or swapped.
    resetFromTask = S2DEX2::resetFromTask;
    resetFromDisplayList = S2DEX2::resetFromDisplayList;
}

} // namespace Vexil
