#pragma once
// The synthetic F3DEX2 frame the renderer's benchmarks walk (20,000 commands unless asked
// otherwise; per block: a model matrix, 32 vertices, 16 triangle pairs, a texture load with its
// tile set-up, a texture rectangle), written into a benchmark's game memory, and the planted
// microcode that walks it.

#include <cstdint>

namespace Vexil {
class DisplayListInterpreter;
class State;
} // namespace Vexil

namespace bench {

inline constexpr uint32_t FrameCommands = 20000;
inline constexpr uint32_t TextAddress = 0x40000;
inline constexpr uint32_t DataAddress = 0x42000;
inline constexpr uint32_t FrameAddress = 0x100000;

// The scene's records and the frame's commands, `commands` of them (whole blocks, the rest pipe
// syncs and the end); returns the frame's command count.
uint32_t writeFrame(uint8_t* rdram, uint32_t commands = FrameCommands);

// Plants the benchmark's microcode in game memory and loads it, as a game task would; false when it
// was not identified.
bool identifyPlantedMicrocode(uint8_t* rdram, Vexil::DisplayListInterpreter& interpreter, Vexil::State& dl);

} // namespace bench
