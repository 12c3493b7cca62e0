// The interpreter's side of the display-list extension (vexil/extended_gbi.h): the control
// command in every family's no-operation slot, and the 53 extension commands an enabled opcode
// reaches. Commands of several words check that their words lie in game memory before reading
// them; a command cut off at the committed range's end stops the walk.

#include <array>

#include "tavric/rdram.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/display_list_walk.h"
#include "vexil/extended_gbi.h"
#include "vexil/gbi_handlers.h"
#include "vexil/state.h"

namespace Vexil {

namespace {

using ExtendedGBI::Command;
using ExtendedGBI::Operation;

uint32_t bits(uint32_t word, uint32_t shift, uint32_t width) { return DisplayList::bits(word, shift, width); }
// The pass through int16_t extends the sign: a half word of 0xFFFC becomes -4, not 65532, so
// corners and offsets can lie left of or above their origin.
int32_t high16(uint32_t word) { return int16_t(word >> 16); }
int32_t low16(uint32_t word) { return int16_t(word & 0xFFFF); }

// Moves the cursor over the `extra` parameter words after the command and returns the first of
// them, or null (with the walk stopped) when they do not all lie in game memory.
const DisplayList* parameters(State& state, const DisplayList*& cursor, uint32_t extra) {
    // The check counts the command itself along with its parameters, hence extra + 1: a command
    // with two parameters needs three consecutive entries in range.
    if (!DisplayListWalk::commandsInRange(state, cursor, extra + 1)) {
        // The cursor has not moved yet, so the stop is reported at the command. Callers return on
        // null without passing anything to the RSP or RDP.
        DisplayListWalk::stop(state, cursor, "an extension command's words reach outside game memory");
        return nullptr;
    }
    const DisplayList* first = cursor + 1;
    // The cursor ends on the last parameter, not after it, just as a command without parameters
    // leaves it on itself. With extra = 2 and the command at entry 10, the result is entry 11 and
    // the cursor stands at 12. Handlers must therefore read the command's own words before this
    // call; afterwards cursor->word1 belongs to a parameter.
    cursor += extra;
    return first;
}

// An alignment with these origins, no offsets and no bounds.
RectAlignment originsOnly(uint32_t leftOrigin, uint32_t rightOrigin) {
    RectAlignment alignment;
    // Callers pass 12-bit fields, at most 4095, so the narrowing to 16 bits loses nothing.
    alignment.leftOrigin = uint16_t(leftOrigin);
    alignment.rightOrigin = uint16_t(rightOrigin);
    return alignment;
}

// Four signed offsets: left and top in the first word, right and bottom in the second.
void readOffsets(const DisplayList& words, RectAlignment& alignment) {
    // The high half is horizontal and the low half vertical: a word0 of 0xFFF80010 gives a left
    // offset of -8 and a top offset of 16. The bounds are left as they were.
    alignment.leftOffset = high16(words.word0);
    alignment.topOffset = low16(words.word0);
    alignment.rightOffset = high16(words.word1);
    alignment.bottomOffset = low16(words.word1);
}

// Leaves the cursor on the command. It also serves the reserved index, so that the table has no
// empty slot.
void noop(State&, const DisplayList*&) {}

// The RDP's texture-rectangle path turns the texture on for the tile and, in copy cycle, covers
// the last pixel and divides the step by four.
void textureRectangle(State& state, const DisplayList*& cursor) {
    const uint32_t w1 = cursor->word1;
    const DisplayList* words = parameters(state, cursor, 2);
    if (words == nullptr) {
        return;
    }
    // The flip bit lies inside the left origin's field; the game side relies on this layout.
    const bool flip = bits(w1, 7, 1) != 0;
    // word1 packs the tile in bits 0-2, the left origin in bits 3-14 and the right origin in bits
    // 15-26. Because flip is bit 7, a left origin with its own bit 4 set, such as 0x10, flips as
    // well: 0x10 << 3 is 0x80.
    state.rdp->textureRectAligned(high16(words[0].word0), low16(words[0].word0), high16(words[0].word1),
                                  low16(words[0].word1), uint8_t(bits(w1, 0, 3)), int16_t(high16(words[1].word0)),
                                  int16_t(low16(words[1].word0)), int16_t(high16(words[1].word1)),
                                  int16_t(low16(words[1].word1)), flip, originsOnly(bits(w1, 3, 12), bits(w1, 15, 12)));
}

void fillRectangle(State& state, const DisplayList*& cursor) {
    const uint32_t w1 = cursor->word1;
    const DisplayList* words = parameters(state, cursor, 1);
    if (words == nullptr) {
        return;
    }
    const int32_t ulx = high16(words[0].word0);
    const int32_t uly = low16(words[0].word0);
    int32_t lrx = high16(words[0].word1);
    int32_t lry = low16(words[0].word1);
    // An inverted rectangle is dropped, while equal corners pass. The test has to come before the
    // edges are extended below: with ulx = 2 and lrx = 1, the OR would raise lrx to 3 and let the
    // rectangle through.
    if (lrx < ulx || lry < uly) {
        return;
    }
    // Fill and copy cycles cover the lower-right edge too.
    if (bits(state.rdp->otherMode.high, 21, 1) != 0) {
        // Coordinates carry two fraction bits, so the OR moves an edge to the last quarter of its
        // pixel: 40, the start of pixel 10, becomes 43. It works on negative edges too, -4
        // becoming -1. Bit 21 is the upper cycle-type bit, set for types 2 (copy) and 3 (fill)
        // alike.
        lrx |= 3;
        lry |= 3;
    }
    state.rdp->fillRectAligned(ulx, uly, lrx, lry, originsOnly(bits(w1, 0, 12), bits(w1, 12, 12)));
}

void setViewport(State& state, const DisplayList*& cursor) {
    const uint32_t origin = bits(cursor->word1, 0, 12);
    if (const DisplayList* words = parameters(state, cursor, 1)) {
        // Only word1 of the parameter is used. It goes to the RSP as it stands, with no segment
        // lookup here.
        state.rsp->setViewport(words[0].word1, uint16_t(origin), 0, 0);
    }
}

void setScissor(State& state, const DisplayList*& cursor) {
    const uint32_t w1 = cursor->word1;
    if (const DisplayList* words = parameters(state, cursor, 1)) {
        // The low two bits of word1 hold a value of their own, which moves the origins up to bits
        // 2 and 14; in the fill rectangle and the alignment commands they start at bits 0 and 12.
        state.rdp->setScissorAligned(uint8_t(bits(w1, 0, 2)), high16(words[0].word0), low16(words[0].word0),
                                     high16(words[0].word1), low16(words[0].word1),
                                     originsOnly(bits(w1, 2, 12), bits(w1, 14, 12)));
    }
}

void setRectangleAlignment(State& state, const DisplayList*& cursor) {
    const uint32_t w1 = cursor->word1;
    if (const DisplayList* words = parameters(state, cursor, 1)) {
        RectAlignment alignment = originsOnly(bits(w1, 0, 12), bits(w1, 12, 12));
        // The bounds keep the defaults of a new RectAlignment here; setScissorAlignment is the
        // command that fills them in.
        readOffsets(words[0], alignment);
        state.rdp->setRectAlignment(alignment);
    }
}

void setViewportAlignment(State& state, const DisplayList*& cursor) {
    const uint32_t origin = bits(cursor->word1, 0, 12);
    if (const DisplayList* words = parameters(state, cursor, 1)) {
        // The single 12-bit origin comes from the command and the two signed offsets from the
        // parameter's word0; its word1 is not read.
        state.rsp->setViewportAlignment(uint16_t(origin), int16_t(high16(words[0].word0)),
                                        int16_t(low16(words[0].word0)));
    }
}

void setScissorAlignment(State& state, const DisplayList*& cursor) {
    const uint32_t w1 = cursor->word1;
    // The first parameter carries the offsets and the second the bounds, so this command takes one
    // entry more than setRectangleAlignment.
    if (const DisplayList* words = parameters(state, cursor, 2)) {
        RectAlignment alignment = originsOnly(bits(w1, 0, 12), bits(w1, 12, 12));
        readOffsets(words[0], alignment);
        // The bounds are unsigned.
        alignment.minX = int32_t(bits(words[1].word0, 16, 16));
        // A half word of 0xF000 must give 61440 here; low16 would turn it into -4096 and place the
        // bound on the wrong side of the origin.
        alignment.minY = int32_t(bits(words[1].word0, 0, 16));
        alignment.maxX = int32_t(bits(words[1].word1, 16, 16));
        alignment.maxY = int32_t(bits(words[1].word1, 0, 16));
        state.rdp->setScissorAlignment(alignment);
    }
}

void setRefreshRate(State& state, const DisplayList*& cursor) {
    state.setGameFrameRateOverride(uint16_t(bits(cursor->word1, 0, 16)));
}

void vertexDepthTest(State& state, const DisplayList*& cursor) {
    state.rsp->startVertexTestZ(uint8_t(bits(cursor->word1, 0, 8)));
}

void endVertexDepthTest(State& state, const DisplayList*&) { state.rsp->endVertexTestZ(); }

// The thirteen settings of a transform group, from the bits of MatrixGroup's second word.
void applyGroup(State& state, uint32_t id, uint32_t word, bool byAddress) {
    // Extracts a two-bit setting, with values 0 to 3. The one-bit settings are taken separately in
    // the call below.
    const auto field = [word](uint32_t shift) { return uint8_t(bits(word, shift, 2)); };
    // The arguments follow the order of pushMatrixGroup's parameters, not that of the bits: the
    // field at bit 22 goes between those at 13 and 15, and the one at 24 between those at 15 and
    // 17. Sorting them by shift would hand settings to the wrong parameters. Together the fields
    // fill bits 0 to 25 without a gap; the bits above are ignored.
    state.rsp->pushMatrixGroup(id, bits(word, 0, 1) != 0, bits(word, 1, 1) != 0, uint8_t(bits(word, 2, 1)), field(3),
                               field(5), field(7), field(9), field(11), field(13), field(22), field(15), field(24),
                               field(17), field(20), uint8_t(bits(word, 19, 1)), byAddress);
}

void matrixGroup(State& state, const DisplayList*& cursor) {
    const uint32_t id = cursor->word1;
    if (const DisplayList* words = parameters(state, cursor, 1)) {
        applyGroup(state, id, words[0].word0, false);
    }
}

void popMatrixGroup(State& state, const DisplayList*& cursor) {
    // The projection flag sits inside the command index, so only the model-view stack is reached;
    // the game side relies on this layout.
    state.rsp->popMatrixGroup(uint8_t(bits(cursor->word1, 0, 8)), bits(cursor->word0, 8, 1) != 0);
}

void forceUpscale2D(State& state, const DisplayList*& cursor) {
    state.rdp->setForceUpscale2D(uint8_t(bits(cursor->word1, 0, 1)));
}
void setBilerpMode(State& state, const DisplayList*& cursor) {
    state.rdp->setBilerpMode(uint8_t(bits(cursor->word1, 0, 2)));
}
void forceScaleLOD(State& state, const DisplayList*& cursor) {
    state.rdp->setForceScaleLOD(uint8_t(bits(cursor->word1, 0, 1)));
}
void forceBranch(State& state, const DisplayList*& cursor) { state.rsp->setForceBranch(bits(cursor->word1, 0, 1)); }
void setRenderToRAM(State& state, const DisplayList*& cursor) {
    state.setRenderToRAMOverride(uint8_t(bits(cursor->word1, 0, 1)));
}

void editMatrixGroupsByAddress(State& state, const DisplayList*& cursor) {
    const uint32_t address = cursor->word1;
    if (const DisplayList* words = parameters(state, cursor, 1)) {
        // Uses the same bit layout and the same push as matrixGroup. The last argument tells the
        // RSP that the number identifies the group by matrix address instead of by a chosen id.
        applyGroup(state, address, words[0].word0, true);
    }
}

void extendedVertex(State& state, const DisplayList*& cursor) {
    const uint32_t first = bits(cursor->word1, 0, 8);
    const uint32_t count = bits(cursor->word1, 8, 8);
    if (const DisplayList* words = parameters(state, cursor, 1)) {
        // Both values are at most 255, so the sum cannot wrap. A batch that would run past the
        // vertex buffer is dropped whole, not shortened. Its parameter has been consumed by then,
        // so the walk goes on with the next command. A batch ending exactly at VertexCount is
        // accepted.
        if (first + count <= RSP::VertexCount) {
            // The RSP takes the count before the first index, the reverse of their order in the
            // word, where the first index is the low byte.
            state.rsp->setExtendedVertex(words[0].word1, count, first);
        }
    }
}

template <void (RSP::*operation)()>
void rspStack(State& state, const DisplayList*&) {
    (state.rsp.get()->*operation)();
}
template <void (RDP::*operation)()>
void rdpStack(State& state, const DisplayList*&) {
    (state.rdp.get()->*operation)();
}

void setDitherNoiseStrength(State& state, const DisplayList*& cursor) {
    // The value has ten fraction bits: 512 gives 0.5, 1024 gives 1.0, and the largest, 65535, just
    // under 64.
    state.setDitherNoiseStrength(float(bits(cursor->word1, 0, 16)) / 1024.0f);
}
void setExtendedAddressing(State& state, const DisplayList*& cursor) {
    state.setExtendedAddressing(uint8_t(bits(cursor->word1, 0, 1)));
}
void loadExtraMatrixB(State& state, const DisplayList*& cursor) { state.rsp->loadExtraMatrixB(cursor->word1); }
void loadExtraMatrixA(State& state, const DisplayList*& cursor) { state.rsp->loadExtraMatrixA(cursor->word1); }
void setNearClipping(State& state, const DisplayList*& cursor) {
    // The command's bit means that clipping is on, while the RSP keeps the opposite flag, so a 1
    // has to arrive as false.
    state.rsp->setNoNearClipping(bits(cursor->word1, 0, 1) == 0);
}

void loadFloatMatrix(State& state, const DisplayList*& cursor) {
    const uint32_t params = bits(cursor->word1, 0, 8);
    if (const DisplayList* words = parameters(state, cursor, 1)) {
        // The XOR flips the parameter bits set in pushMask and leaves the others: 0x05 with a mask
        // of 0x01 becomes 0x04, and with a mask of 0 stays 0x05. The mask is read when the command
        // runs, so the RSP's current setting applies.
        state.rsp->matrixFloat(words[0].word1, uint8_t(params ^ state.rsp->pushMask));
    }
}

void setVertexAttributeSource(State& state, const DisplayList*& cursor) {
    const uint32_t w1 = cursor->word1;
    if (const DisplayList* words = parameters(state, cursor, 1)) {
        // Bit 0 is a flag and the four bits above it a number from 0 to 15: a word1 of 0x07 means
        // number 3 with the flag set.
        state.rsp->setVertexAttributeSource(bits(w1, 1, 4), bits(w1, 0, 1) != 0, words[0].word0, words[0].word1);
    }
}

void setTexcoordWrap(State& state, const DisplayList*& cursor) {
    state.setTexcoordWrap(int16_t(high16(cursor->word1)), int16_t(low16(cursor->word1)));
}
void setRectangleFlag(State& state, const DisplayList*& cursor) {
    state.rdp->setRectFlag(uint8_t(bits(cursor->word1, 0, 2)));
}
void setRectangleAutoAlignment(State& state, const DisplayList*& cursor) {
    state.rdp->setRectAutoAlignment(uint8_t(bits(cursor->word1, 0, 8)));
}

constexpr std::array<CommandHandler, ExtendedGBI::commandCount> makeCommandTable() {
    // The braces start all entries as null, so a command without a line below stays null and fails
    // the static_assert further down. A new command needs a handler and a line here.
    std::array<CommandHandler, ExtendedGBI::commandCount> table{};
    // The enum value is the index, so the order of the lines does not matter; a second line for
    // the same command would replace the first.
    const auto put = [&table](Command command, CommandHandler handler) { table[uint32_t(command)] = handler; };
    put(Command::Noop, noop);
    put(Command::Reserved, noop);
    put(Command::TextureRectangle, textureRectangle);
    put(Command::FillRectangle, fillRectangle);
    put(Command::SetViewport, setViewport);
    put(Command::SetScissor, setScissor);
    put(Command::SetRectangleAlignment, setRectangleAlignment);
    put(Command::SetViewportAlignment, setViewportAlignment);
    put(Command::SetScissorAlignment, setScissorAlignment);
    put(Command::SetRefreshRate, setRefreshRate);
    put(Command::VertexDepthTest, vertexDepthTest);
    put(Command::EndVertexDepthTest, endVertexDepthTest);
    put(Command::MatrixGroup, matrixGroup);
    put(Command::PopMatrixGroup, popMatrixGroup);
    put(Command::ForceUpscale2D, forceUpscale2D);
    put(Command::SetBilerpMode, setBilerpMode);
    put(Command::ForceScaleLOD, forceScaleLOD);
    put(Command::ForceBranch, forceBranch);
    put(Command::SetRenderToRAM, setRenderToRAM);
    put(Command::EditMatrixGroupsByAddress, editMatrixGroupsByAddress);
    put(Command::ExtendedVertex, extendedVertex);
    // The member function is a template argument, so each instantiation is a plain function that
    // fits the CommandHandler type. The member's class decides which of the two templates applies:
    // an RSP member does not compile with rdpStack.
    put(Command::PushViewport, rspStack<&RSP::pushViewport>);
    put(Command::PopViewport, rspStack<&RSP::popViewport>);
    put(Command::PushScissor, rdpStack<&RDP::pushScissor>);
    put(Command::PopScissor, rdpStack<&RDP::popScissor>);
    put(Command::PushOtherMode, rspStack<&RSP::pushOtherMode>);
    put(Command::PopOtherMode, rspStack<&RSP::popOtherMode>);
    put(Command::PushCombine, rdpStack<&RDP::pushCombine>);
    put(Command::PopCombine, rdpStack<&RDP::popCombine>);
    put(Command::PushProjection, rspStack<&RSP::pushProjection>);
    put(Command::PopProjection, rspStack<&RSP::popProjection>);
    put(Command::PushEnvColor, rdpStack<&RDP::pushEnvColor>);
    put(Command::PopEnvColor, rdpStack<&RDP::popEnvColor>);
    put(Command::PushBlendColor, rdpStack<&RDP::pushBlendColor>);
    put(Command::PopBlendColor, rdpStack<&RDP::popBlendColor>);
    put(Command::PushFogColor, rdpStack<&RDP::pushFogColor>);
    put(Command::PopFogColor, rdpStack<&RDP::popFogColor>);
    put(Command::PushFillColor, rdpStack<&RDP::pushFillColor>);
    put(Command::PopFillColor, rdpStack<&RDP::popFillColor>);
    put(Command::PushPrimColor, rdpStack<&RDP::pushPrimColor>);
    put(Command::PopPrimColor, rdpStack<&RDP::popPrimColor>);
    put(Command::PushGeometryMode, rspStack<&RSP::pushGeometryMode>);
    put(Command::PopGeometryMode, rspStack<&RSP::popGeometryMode>);
    put(Command::SetDitherNoiseStrength, setDitherNoiseStrength);
    put(Command::SetExtendedAddressing, setExtendedAddressing);
    put(Command::LoadExtraMatrixB, loadExtraMatrixB);
    put(Command::LoadExtraMatrixA, loadExtraMatrixA);
    put(Command::SetNearClipping, setNearClipping);
    put(Command::LoadFloatMatrix, loadFloatMatrix);
    put(Command::SetVertexAttributeSource, setVertexAttributeSource);
    put(Command::SetTexcoordWrap, setTexcoordWrap);
    put(Command::SetRectangleFlag, setRectangleFlag);
    put(Command::SetRectangleAutoAlignment, setRectangleAutoAlignment);
    return table;
}

// Constant: built by the compiler, read by every interpreter.
constexpr std::array<CommandHandler, ExtendedGBI::commandCount> CommandTable = makeCommandTable();

// Evaluated at compile time. dispatchExtendedCommand relies on it, calling through the table
// without a null test.
constexpr bool tableComplete() {
    for (CommandHandler handler : CommandTable) {
        if (handler == nullptr) {
            return false;
        }
    }
    return true;
}
static_assert(tableComplete(), "every extension command index has a handler");

// A segmented address of the control command's argument as the 8-byte aligned rdram offset.
uint32_t controlAddress(const State& state, uint32_t argument) { return state.rsp->fromSegmentedMasked(argument); }

void setExtendedOpcode(State& state, uint8_t opcode) {
    // Without an interpreter the request has no effect. Enabling and disabling write the same
    // field, so an Enable whose argument has a low byte of 0, such as 0x100, ends in the same
    // state as Disable.
    if (state.context.interpreter != nullptr) {
        state.context.interpreter->extendedOpcode = opcode;
    }
}

} // namespace

void handleExtensionHook(State& state, const DisplayList*& cursor) {
    // The hook sits in the ordinary no-operation slot, so a plain no-operation has to pass through
    // without changing anything.
    if (!ExtendedGBI::isControlCommand(cursor->word0)) {
        return;
    }
    // The meaning depends on the operation: an address for WriteVersion, Call and Branch, the
    // opcode for Enable, and nothing for Disable.
    const uint32_t argument = ExtendedGBI::controlArgument(cursor->word1);
    switch (ExtendedGBI::controlOperation(cursor->word1)) {
    case Operation::WriteVersion:
        // The version goes into game memory, where the game can read it back. The resolved offset
        // is physical and has to be converted to the address form that the checked write expects.
        tavric::rdram::checked_write_u32(state.rdram,
                                         tavric::rdram::address_of_physical(controlAddress(state, argument)),
                                         ExtendedGBI::protocolVersion);
        break;
    case Operation::Enable: setExtendedOpcode(state, uint8_t(argument & 0xFF)); break;
    case Operation::Disable: setExtendedOpcode(state, 0); break;
    // Call and Branch hand the cursor itself to the walk, so after this switch it may no longer
    // stand on the hook command.
    case Operation::Call: DisplayListWalk::call(state, cursor, controlAddress(state, argument)); break;
    case Operation::Branch: DisplayListWalk::branch(state, cursor, controlAddress(state, argument)); break;
    default: break;
    }
}

void dispatchExtendedCommand(State& state, const DisplayList*& cursor) {
    const uint32_t index = ExtendedGBI::commandIndex(cursor->word0);
    // An index above the table's end is ignored and the cursor stays where it is, so such a
    // command counts as a single entry.
    if (index <= ExtendedGBI::maxCommandIndex) {
        CommandTable[index](state, cursor);
    }
}

} // namespace Vexil
