#pragma once
// How handlers move a display-list walk: calls, branches and stops, shared by every family's
// handlers and by the extension's own call and branch.
//
// Display lists are outside input. A target outside the committed range of game memory (or off an
// 8-byte boundary), a call deeper than MaxCallDepth (a list that calls itself through others would
// otherwise grow the return stack without end), a branch or call whose target is the command that
// issued it (it would run the walk's whole command budget, or nest to the depth limit, doing
// nothing) and a handler that reads commands past the committed range all end the walk with one
// "Vexil: " warning on standard error; nothing is read outside the range.
//
// Called on the Gfx Thread, inside the interpreter's walk.

#include <bit>
#include <cstdint>

#include "tavric/rdram.h"
#include "vexil/gbi.h"

namespace Vexil::DisplayListWalk {

// The return stack's depth. The console's microcodes keep their return addresses in a stack of
// ten to eighteen entries (the DMEM they have to spare), so no display list the console can run
// nests deeper; 64 leaves room for the extension's own calls and bounds the stack against a list
// that calls itself through others.
inline constexpr uint32_t MaxCallDepth = 64;

// The rdram offset of a command of the walk.
uint32_t commandOffset(const State& state, const DisplayList* command);
// Whether `count` commands from `command` on lie wholly inside the committed range, on an 8-byte
// boundary.
bool commandsInRange(const State& state, const DisplayList* command, uint32_t count);
// The same for game memory at `rdram`, inline for the handlers that ask for every command they take.
inline bool commandsInRange(const uint8_t* rdram, const DisplayList* command, uint32_t count) {
    const uint64_t offset = uint64_t(reinterpret_cast<uintptr_t>(command) - reinterpret_cast<uintptr_t>(rdram));
    const uint64_t size = uint64_t(count) * sizeof(DisplayList);
    // Rotated by the command size, an offset off the boundary keeps its low bits at the top and lies
    // past the range, as does one below game memory, which wraps.
    return size <= tavric::rdram::committed_size &&
           std::rotr(offset, 3) <= (tavric::rdram::committed_size - size) / sizeof(DisplayList);
}
// Ends the walk: prints "Vexil: " and `reason` with the command's offset, and nulls the cursor.
void stop(State& state, const DisplayList*& cursor, const char* reason);
// The command at rdram offset `target` runs next. A call first pushes the calling command, to
// which the matching end returns. A target that is the issuing command itself ends the walk.
void call(State& state, const DisplayList*& cursor, uint32_t target);
void branch(State& state, const DisplayList*& cursor, uint32_t target);

} // namespace Vexil::DisplayListWalk
