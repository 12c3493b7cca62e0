#pragma once
// Turns a graphics task into calls on the display-list state: `loadMicrocode` makes the task's
// microcode current (identifying it only when its addresses changed), `processDisplayList` walks
// the task's display list and hands each 64-bit command to the handler the microcode's table
// holds for its opcode, and `processRDPList` walks raw RDP commands with the RDP's own table.
//
// The walk ends only when a handler nulls the cursor (G_ENDDL at the top level, or a stop of
// DisplayListWalk), when the next command lies outside game memory, when a task runs past
// CommandBudget commands (a list that loops would otherwise never end), or when the frame's
// workload holds MaxWorkloadDrawCalls draw calls or MaxWorkloadBytes of records; the last three
// print one "Vexil: " warning. A full workload is closed there as a full sync closes it, so the
// frame keeps the draws it recorded and the next list starts on an empty one. Without an
// identified microcode nothing of the list runs.
//
// Called on the Gfx Thread: the interpreter, its registry and the State have no lock.

#include <cstdint>

#include "vexil/gbi.h"
#include "vexil/gbi_registry.h"

namespace Vexil {

class DisplayListInterpreter {
public:
    // Commands of one task, far above a real frame's.
    static constexpr uint64_t CommandBudget = 4000000;
    // What one frame's workload may record: far above a real frame's few thousand draw calls and
    // few megabytes, and low enough that a list of millions of rectangles (about a kilobyte each)
    // cannot take the machine's memory.
    static constexpr uint32_t MaxWorkloadDrawCalls = 32768;
    static constexpr uint64_t MaxWorkloadBytes = uint64_t(64) << 20;
    // Commands between two looks at the workload's size, which sums some fifty arrays: a walk
    // passes the bound by what this many commands record at most.
    static constexpr uint64_t WorkloadCheckInterval = 32;

    DisplayListInterpreter();
    DisplayListInterpreter(const DisplayListInterpreter&) = delete;
    DisplayListInterpreter& operator=(const DisplayListInterpreter&) = delete;

    // Links the State: handlers reach the interpreter through its context, and the RDP takes the
    // raw command table.
    void setState(State* newState);
    // Text and data are rdram offsets; bits above 23 and the low three are ignored. Detection runs
    // only when they differ from the last call's (also after a failed one); the table's reset for
    // a task (`fromTask`) or for a switch inside a list runs at every call. A switch inside a list
    // first closes the draw call being built.
    void loadMicrocode(uint32_t textAddress, uint32_t dataAddress, bool fromTask);
    // Walks the list whose first command is `cursor` (`address` is its rdram offset). Returns the
    // walk's time in microseconds.
    uint64_t processDisplayList(uint32_t address, const DisplayList* cursor);
    // Walks raw RDP commands in [first, last); a command cut off at `last` is kept and completed
    // by the next call's first bytes. A null `last` walks nothing. Returns the time as above.
    uint64_t processRDPList(uint32_t address, const DisplayList* first, const DisplayList* last);

    State* state = nullptr;
    GBIRegistry registry;
    GBI* currentGBI = nullptr; // null before the first detection and after a failed one
    // The opcode routed to extendedDispatcher; 0 while the extension is off.
    uint8_t extendedOpcode = 0;
    CommandHandler extendedDispatcher = nullptr;
    uint32_t lastTextAddress = 0;
    uint32_t lastDataAddress = 0;

private:
    // Checks the framebuffers for CPU changes, starts the State's timer and counts the list;
    // returns the start in nanoseconds.
    int64_t beginList(uint32_t address);
    uint64_t endList(int64_t start);
    // Runs the raw command held in the RDP's partial buffer once it is complete.
    void runPartialCommand();
    // Whether the current workload reached its bound; when it did, warns naming the list and the
    // command at `cursor` (not run) and closes the workload with a full sync.
    bool closeFullWorkload(uint32_t address, const DisplayList* cursor);

    bool microcodeLoaded = false; // so that a first microcode at offsets 0 and 0 is identified too
};

} // namespace Vexil
