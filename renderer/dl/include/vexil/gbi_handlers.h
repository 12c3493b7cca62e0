#pragma once
// The command handlers the families' tables hold (gbi_tables.cpp puts them in their slots). A
// handler decodes one command's fields with DisplayList::word0Bits and word1Bits and calls the
// RSP, the RDP or the State; it keeps no state of its own. The cursor contract is CommandHandler's
// (vexil/gbi.h): one command further per extra word consumed, the target minus one command for a
// jump, null to end the walk.
//
// Indices are passed on as decoded: the RSP and RDP operations check their own bounds, and every
// block they read goes through the checked forms of tavric/rdram.h. The handlers that read
// further commands or move the walk check those commands' addresses first (DisplayListWalk).
//
// Called on the Gfx Thread, inside the interpreter's walk.

#include <cstdint>

#include "vexil/gbi.h"

namespace Vexil {

// The RDP commands every family shares, and the raw forms of the RDP family's table.
namespace RDPCommands {
void setColorImage(State& state, const DisplayList*& cursor);
void setDepthImage(State& state, const DisplayList*& cursor);
void setTextureImage(State& state, const DisplayList*& cursor);
void setCombine(State& state, const DisplayList*& cursor);
void setTile(State& state, const DisplayList*& cursor);
void setTileSize(State& state, const DisplayList*& cursor);
void loadTile(State& state, const DisplayList*& cursor);
void loadBlock(State& state, const DisplayList*& cursor);
void loadTLUT(State& state, const DisplayList*& cursor);
void setEnvColor(State& state, const DisplayList*& cursor);
void setBlendColor(State& state, const DisplayList*& cursor);
void setFogColor(State& state, const DisplayList*& cursor);
void setFillColor(State& state, const DisplayList*& cursor);
void setPrimColor(State& state, const DisplayList*& cursor);
void setOtherMode(State& state, const DisplayList*& cursor);
void setPrimDepth(State& state, const DisplayList*& cursor);
void setScissor(State& state, const DisplayList*& cursor);
void setConvert(State& state, const DisplayList*& cursor);
void setKeyR(State& state, const DisplayList*& cursor);
void setKeyGB(State& state, const DisplayList*& cursor);
void fillRect(State& state, const DisplayList*& cursor);
// The display-list forms consume the two commands after them (s and t, then dsdx and dtdy),
// whatever their opcodes.
void texRect(State& state, const DisplayList*& cursor);
void texRectFlip(State& state, const DisplayList*& cursor);
// The raw forms are 16 bytes; the raw walk moves on by the RDP's word count.
void rawTexRect(State& state, const DisplayList*& cursor);
void rawTexRectFlip(State& state, const DisplayList*& cursor);
void loadSync(State& state, const DisplayList*& cursor);
void pipeSync(State& state, const DisplayList*& cursor);
void tileSync(State& state, const DisplayList*& cursor);
void fullSync(State& state, const DisplayList*& cursor);
// 0x08 to 0x0F of the raw table: a triangle given by its edge, shade, texture and depth
// coefficients (4 to 22 commands).
void rawTriangle(State& state, const DisplayList*& cursor);
// The triangle command at `command`, when its length fits in `wordsAvailable` commands: drawn
// through the RDP. Returns the command after it (or `command` when it did not fit).
const DisplayList* drawRawTriangle(State& state, const DisplayList* command, uint32_t wordsAvailable);
} // namespace RDPCommands

namespace F3D {
// The image commands with a segmented address, in every display-list family.
void setColorImage(State& state, const DisplayList*& cursor);
void setDepthImage(State& state, const DisplayList*& cursor);
void setTextureImage(State& state, const DisplayList*& cursor);
void displayList(State& state, const DisplayList*& cursor);
void endDisplayList(State& state, const DisplayList*& cursor);
void rdpHalf1(State& state, const DisplayList*& cursor);
void rdpHalf2(State& state, const DisplayList*& cursor);
void cullDisplayList(State& state, const DisplayList*& cursor);
void sprite2DBase(State& state, const DisplayList*& cursor);
void matrix(State& state, const DisplayList*& cursor);
void popMatrix(State& state, const DisplayList*& cursor);
void vertex(State& state, const DisplayList*& cursor);
void tri1(State& state, const DisplayList*& cursor);
void quad(State& state, const DisplayList*& cursor);
// G_MOVEMEM 0x9E loads a matrix and skips the three commands after it.
void moveMem(State& state, const DisplayList*& cursor);
void moveWord(State& state, const DisplayList*& cursor);
void setGeometryMode(State& state, const DisplayList*& cursor);
void clearGeometryMode(State& state, const DisplayList*& cursor);
void setOtherModeH(State& state, const DisplayList*& cursor);
void setOtherModeL(State& state, const DisplayList*& cursor);
void texture(State& state, const DisplayList*& cursor);
// The look-at directions (0, 1, 0) and (1, 0, 0) and fog (256, 0).
void reset(State& state);
} // namespace F3D

namespace F3DPD {
void vertex(State& state, const DisplayList*& cursor);
void setVertexColorBase(State& state, const DisplayList*& cursor);
} // namespace F3DPD

namespace F3DWaveRace {
void vertex(State& state, const DisplayList*& cursor);
void tri1(State& state, const DisplayList*& cursor);
void tri2(State& state, const DisplayList*& cursor);
void quad(State& state, const DisplayList*& cursor);
} // namespace F3DWaveRace

namespace F3DGE007 {
// One triangle per byte of word 1 up to its highest non-zero byte; the third index of each
// from the next four bits of word 0.
void tri4(State& state, const DisplayList*& cursor);
} // namespace F3DGE007

namespace F3DEX {
void loadUcode(State& state, const DisplayList*& cursor);
void branchZ(State& state, const DisplayList*& cursor);
void vertex(State& state, const DisplayList*& cursor);
void modifyVertex(State& state, const DisplayList*& cursor);
void cullDisplayList(State& state, const DisplayList*& cursor);
void tri1(State& state, const DisplayList*& cursor);
void tri2(State& state, const DisplayList*& cursor);
void quad(State& state, const DisplayList*& cursor);
} // namespace F3DEX

namespace L3DEX {
void line3D(State& state, const DisplayList*& cursor);
} // namespace L3DEX

namespace F3DEX2 {
void vertex(State& state, const DisplayList*& cursor);
void tri1(State& state, const DisplayList*& cursor);
void tri2(State& state, const DisplayList*& cursor);
void quad(State& state, const DisplayList*& cursor);
void line3DSlot(State& state, const DisplayList*& cursor);
void special1(State& state, const DisplayList*& cursor);
void dmaIO(State& state, const DisplayList*& cursor);
void texture(State& state, const DisplayList*& cursor);
void popMatrix(State& state, const DisplayList*& cursor);
void geometryMode(State& state, const DisplayList*& cursor);
// The push bit of the layout is inverted: the RSP's G_MTX_PUSH value toggles it back.
void matrix(State& state, const DisplayList*& cursor);
void moveWord(State& state, const DisplayList*& cursor);
void moveMem(State& state, const DisplayList*& cursor);
void setOtherModeH(State& state, const DisplayList*& cursor);
void setOtherModeL(State& state, const DisplayList*& cursor);
void rdpSetOtherMode(State& state, const DisplayList*& cursor);
// Clip ratios of 2.
void reset(State& state);
} // namespace F3DEX2

namespace F3DZEX2 {
void branchW(State& state, const DisplayList*& cursor);
} // namespace F3DZEX2

namespace L3DEX2 {
void line3D(State& state, const DisplayList*& cursor);
} // namespace L3DEX2

// The handlers of the two-dimensional families that are their layouts' commands with a change:
// the move words ignore fog, and the texture rectangle runs only when the next command is the
// layout's G_RDPHALF_1.
namespace S2DEX {
void moveWord(State& state, const DisplayList*& cursor);
void texRect(State& state, const DisplayList*& cursor);
// The object and background commands of both families (gbi_handlers_s2dex.cpp).
void objRenderMode(State& state, const DisplayList*& cursor);
// The four object texture loads copy the command's record into the RSP's object buffer and load
// its texture part; the sprite or rectangle after it is not drawn.
void objLoadTxtr(State& state, const DisplayList*& cursor);
void objLdtxSprite(State& state, const DisplayList*& cursor);
void objLdtxRect(State& state, const DisplayList*& cursor);
void objLdtxRectR(State& state, const DisplayList*& cursor);
// Loads the 24-byte object texture record (in the console's byte order) unless the status word it
// names says TMEM holds it already.
void loadObjTexture(State& state, const uint8_t* record);
// The unscaled background in strips of TMEM height, or as one rectangle when a texture pack or a
// framebuffer tile copy stands for the whole image; the scaled one in strips of as many lines as
// TMEM holds. Each background is one draw-call group when the framebuffer fast path is on.
void bgCopy(State& state, const DisplayList*& cursor);
void bg1Cyc(State& state, const DisplayList*& cursor);
// The object render mode back to 0.
void reset(State& state);
} // namespace S2DEX

namespace S2DEX2 {
void moveWord(State& state, const DisplayList*& cursor);
void texRect(State& state, const DisplayList*& cursor);
// The object render mode, buffer and status words cleared, the texture state 0x80.
void resetFromTask(State& state);
void resetFromDisplayList(State& state);
} // namespace S2DEX2

// The display-list extension (extended_gbi.cpp). The control command sits in the no-operation
// slot of every display-list family (0x00 in the F3D layout, 0xE0 in the F3DEX2 layout): without
// the signature it does nothing. The dispatcher runs every command whose opcode the control
// command enabled; indices above the last command are skipped without a message.
void handleExtensionHook(State& state, const DisplayList*& cursor);
void dispatchExtendedCommand(State& state, const DisplayList*& cursor);

} // namespace Vexil
