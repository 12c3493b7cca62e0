#pragma once
// The display-list extension protocol: the wire format between code that runs inside the game
// (and writes commands into the display lists it builds) and the renderer's interpreter. Both
// sides include this header, so a changed bit layout changes both at once.
//
// Two layers:
// - The control command: the microcode family's no-operation command whose low 24 bits carry
//   `signature`; bits 28-31 of word 1 select an Operation and bits 0-27 carry its argument.
// - Extension commands: once an opcode byte has been enabled, a command with that opcode is the
//   extension command numbered by bits 0-23 of word 0 (indices above `maxCommandIndex` are
//   ignored); word 1 and, for some commands, further 64-bit words carry its parameters.
//
// Any thread: constants and pure functions only.

#include <cstdint>

namespace Vexil::ExtendedGBI {

inline constexpr uint32_t signature = 0x56584C;
inline constexpr uint32_t protocolVersion = 1;

// Opcodes of the no-operation command that carries the control command.
inline constexpr uint8_t f3dNoopOpcode = 0x00;
inline constexpr uint8_t f3dex2NoopOpcode = 0xE0;

// What code writing into a display list needs of its microcode family's layout: the no-operation
// command (which carries the control command), the call-or-branch command and the end of a list.
struct DisplayListOpcodes {
    uint8_t noop = f3dNoopOpcode;
    uint8_t branch = 0x06;
    uint8_t end = 0xB8;
    bool operator==(const DisplayListOpcodes&) const = default;
};
// The F3D layout (F3D, F3DEX, S2DEX and their kin) and the F3DEX2 layout (F3DEX2, F3DZEX2, L3DEX2,
// S2DEX2).
inline constexpr DisplayListOpcodes f3dOpcodes{f3dNoopOpcode, 0x06, 0xB8};
inline constexpr DisplayListOpcodes f3dex2Opcodes{f3dex2NoopOpcode, 0xDE, 0xDF};

enum class Operation : uint32_t {
    WriteVersion = 0,
    Enable = 1,
    Disable = 2,
    Call = 3,
    Branch = 4,
};

enum class Command : uint32_t {
    Noop = 0,
    Reserved = 1,
    TextureRectangle = 2,
    FillRectangle = 3,
    SetViewport = 4,
    SetScissor = 5,
    SetRectangleAlignment = 6,
    SetViewportAlignment = 7,
    SetScissorAlignment = 8,
    SetRefreshRate = 9,
    VertexDepthTest = 10,
    EndVertexDepthTest = 11,
    MatrixGroup = 12,
    PopMatrixGroup = 13,
    ForceUpscale2D = 14,
    SetBilerpMode = 15,
    ForceScaleLOD = 16,
    ForceBranch = 17,
    SetRenderToRAM = 18,
    EditMatrixGroupsByAddress = 19,
    ExtendedVertex = 20,
    PushViewport = 21,
    PopViewport = 22,
    PushScissor = 23,
    PopScissor = 24,
    PushOtherMode = 25,
    PopOtherMode = 26,
    PushCombine = 27,
    PopCombine = 28,
    PushProjection = 29,
    PopProjection = 30,
    PushEnvColor = 31,
    PopEnvColor = 32,
    PushBlendColor = 33,
    PopBlendColor = 34,
    PushFogColor = 35,
    PopFogColor = 36,
    PushFillColor = 37,
    PopFillColor = 38,
    PushPrimColor = 39,
    PopPrimColor = 40,
    PushGeometryMode = 41,
    PopGeometryMode = 42,
    SetDitherNoiseStrength = 43,
    SetExtendedAddressing = 44,
    LoadExtraMatrixB = 45,
    LoadExtraMatrixA = 46,
    SetNearClipping = 47,
    LoadFloatMatrix = 48,
    SetVertexAttributeSource = 49,
    SetTexcoordWrap = 50,
    SetRectangleFlag = 51,
    SetRectangleAutoAlignment = 52,
};

inline constexpr uint32_t maxCommandIndex = 52;
inline constexpr uint32_t commandCount = maxCommandIndex + 1;

// Bits of the second word of MatrixGroup (its first parameter word).
inline constexpr uint32_t matrixGroupPush = 1u << 0;
inline constexpr uint32_t matrixGroupProjection = 1u << 1;
inline constexpr uint32_t matrixGroupDecompose = 1u << 2;

// Alignment origins (12 bits): 0 left edge, 512 centre, 1024 right edge; 2048 and above align
// nothing.
inline constexpr uint32_t originLeft = 0;
inline constexpr uint32_t originCenter = 512;
inline constexpr uint32_t originRight = 1024;
inline constexpr uint32_t originNone = 2048;

// --- The control command. ---
constexpr uint32_t controlWord0(uint8_t noopOpcode) { return (uint32_t{noopOpcode} << 24) | signature; }
constexpr uint32_t controlWord1(Operation operation, uint32_t argument) {
    return (static_cast<uint32_t>(operation) << 28) | (argument & 0x0FFFFFFFu);
}
constexpr bool isControlCommand(uint32_t word0) { return (word0 & 0xFFFFFFu) == signature; }
constexpr Operation controlOperation(uint32_t word1) { return static_cast<Operation>(word1 >> 28); }
constexpr uint32_t controlArgument(uint32_t word1) { return word1 & 0x0FFFFFFFu; }

// --- Extension commands. ---
constexpr uint32_t commandWord0(uint8_t extensionOpcode, Command command) {
    return (uint32_t{extensionOpcode} << 24) | static_cast<uint32_t>(command);
}
constexpr uint32_t commandIndex(uint32_t word0) { return word0 & 0xFFFFFFu; }

// SetScissor's word 1: the scissor mode and the two origins.
constexpr uint32_t setScissorWord1(uint32_t mode, uint32_t leftOrigin, uint32_t rightOrigin) {
    return (mode & 0x3u) | ((leftOrigin & 0xFFFu) << 2) | ((rightOrigin & 0xFFFu) << 14);
}
// A rectangle word of SetScissor and the rectangle commands: two signed 16-bit 10.2 values.
constexpr uint32_t coordinatePair(int32_t first, int32_t second) {
    return (static_cast<uint32_t>(first & 0xFFFF) << 16) | static_cast<uint32_t>(second & 0xFFFF);
}

static_assert(controlWord1(Operation::Enable, 0x64) == 0x10000064u);
static_assert(setScissorWord1(0, originLeft, originRight) == 0x01000000u);
static_assert(commandWord0(0x64, Command::MatrixGroup) == 0x6400000Cu);

} // namespace Vexil::ExtendedGBI
