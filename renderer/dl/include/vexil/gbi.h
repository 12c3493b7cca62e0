#pragma once
// One microcode family's command table and the values the display-list state takes from it. A
// table belongs to the interpreter's registry; the RSP copies the family's constants and flags
// whenever a microcode is identified, so nothing reads the table while commands run except the
// interpreter's dispatch.
//
// Any thread may read a table once it is built; it is built and changed on the Gfx Thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "vexil/extended_gbi.h"

namespace Vexil {

class State;

// A 64-bit display-list command as it lies in game memory: two host-order words, word0 the
// console's high word (opcode in bits 24-31), word1 the low word.
struct DisplayList {
    uint32_t word0 = 0;
    uint32_t word1 = 0;

    // A field of a word: the word shifted right by `shift` (0 to 31), masked to its lowest `width`
    // bits (1 to 32). Every handler reads its fields through these.
    static constexpr uint32_t word0Bits(const DisplayList* command, uint32_t shift, uint32_t width) {
        return bits(command->word0, shift, width);
    }
    static constexpr uint32_t word1Bits(const DisplayList* command, uint32_t shift, uint32_t width) {
        return bits(command->word1, shift, width);
    }
    static constexpr uint32_t bits(uint32_t word, uint32_t shift, uint32_t width) {
        return (word >> shift) & (width >= 32 ? ~0u : (1u << width) - 1u);
    }
};
static_assert(sizeof(DisplayList) == 8);

// A handler receives the State and the cursor, which points at the command being executed. It
// advances the cursor by one command per extra word it consumes, sets it to the target minus one
// command to jump, and to null to end the walk.
using CommandHandler = void (*)(State& state, const DisplayList*& cursor);

enum class GBIFamily : uint32_t {
    Unsupported = 0, // recognised, without a table of its own: only the common RDP commands run
    RDP = 1,         // raw RDP command lists
    F3D = 2,
    F3DGE007 = 3,
    F3DPD = 4,
    F3DWaveRace = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX = 11,
    L3DEX2 = 12,
};

// The family's name as the enumerator spells it ("F3DEX2"); "Unknown" for other values.
const char* gbiFamilyName(GBIFamily family);

// The display-list opcodes of the family's layout; none for the raw RDP lists, a microcode without
// a table of its own and other values.
std::optional<ExtendedGBI::DisplayListOpcodes> displayListOpcodes(GBIFamily family);

// Keys of a table's constants: the family's values of the microcode's bit masks.
enum class GBIConstant : uint32_t {
    None = 0,
    G_MTX_PROJECTION = 1,
    G_MTX_MODELVIEW = 2,
    G_MTX_LOAD = 3,
    G_MTX_MUL = 4,
    G_MTX_PUSH = 5,
    G_TEXTURE_ENABLE = 6,
    G_SHADING_SMOOTH = 7,
    G_CULL_FRONT = 8,
    G_CULL_BACK = 9,
    G_CULL_BOTH = 10,
};

struct GBI {
    GBIFamily family = GBIFamily::Unsupported;            // Unsupported (0) also while the table is not built
    void (*resetFromTask)(State& state) = nullptr;        // the microcode arrived with a new task
    void (*resetFromDisplayList)(State& state) = nullptr; // a command switched the microcode
    std::array<CommandHandler, 256> handlers{};           // by opcode; null skips the command
    std::unordered_map<uint32_t, uint32_t> constants;     // GBIConstant -> value
    uint8_t noNearClipping = 0;                           // the microcode does not clip against the near plane
    uint8_t special1UpdatesMatrix = 0;                    // G_SPECIAL_1 with argument 1 recomputes the merged matrix
    uint8_t pointLighting = 0;                            // vertex lighting knows point lights

    // The value under `key`; 0 when the family has none.
    uint32_t constant(GBIConstant key) const {
        const auto found = constants.find(uint32_t(key));
        return found != constants.end() ? found->second : 0;
    }

    // --- Building a family's table (gbi_tables.cpp) ---
    // The RDP commands every family shares: in the display-list layout at 0xE4 to 0xFF, or in the
    // raw layout (the RDP family's table) at 0x24 to 0x3F with the raw texture rectangles and the
    // raw triangles at 0x08 to 0x0F. Slot 0 gets `noop` either way.
    void fillRDPCommands(bool displayListLayout);
    // One per family, run after fillRDPCommands(true); a variant runs its base first and then
    // changes some slots. The layouts' constants replace the whole map.
    void setupF3D();
    void setupF3DGE007();
    void setupF3DPD();
    void setupF3DWaveRace();
    void setupF3DEX();
    void setupL3DEX();
    void setupF3DEX2();
    void setupF3DZEX2();
    void setupL3DEX2();
    void setupS2DEX();
    void setupS2DEX2();
    void storeF3DConstants();
    void storeF3DEX2Constants();

    // Slot 0 of every table and G_NOOP of the F3D layout.
    static void noop(State& state, const DisplayList*& cursor);
};

} // namespace Vexil
