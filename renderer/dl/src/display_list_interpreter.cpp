// The walks over display lists and raw RDP lists, the microcode switch, and the moves handlers
// make in a walk (DisplayListWalk). Every command is checked to lie in the committed range of
// game memory before it is read.

#include "vexil/display_list_interpreter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/log.h"
#include "tavric/rdram.h"
#include "vexil/display_list_walk.h"
#include "vexil/gbi_handlers.h"
#include "vexil/state.h"
#include "vexil/timing.h"

namespace Vexil {

namespace DisplayListWalk {

// The subtraction is done on addresses as numbers and cut to 32 bits, so a command below the base
// wraps to a large offset instead of a negative one. The result is an offset from the start of
// game memory, the same form that call and branch take as their target.
uint32_t commandOffset(const State& state, const DisplayList* command) {
    return uint32_t(reinterpret_cast<uintptr_t>(command) - reinterpret_cast<uintptr_t>(state.rdram));
}

bool commandsInRange(const State& state, const DisplayList* command, uint32_t count) {
    return commandsInRange(state.rdram, command, count);
}

// Ends the walk by nulling the cursor, which processDisplayList then finds out of range. The
// warning must come first, since it takes the offset from the cursor.
void stop(State& state, const DisplayList*& cursor, const char* reason) {
    platform::log_warning("renderer", "Vexil: display-list command at 0x{:08X}: {}; the list ends there",
                          commandOffset(state, cursor), reason);
    cursor = nullptr;
}

namespace {

bool targetInRange(uint32_t target) {
    return target % sizeof(DisplayList) == 0 &&
           tavric::rdram::in_range(tavric::rdram::base_address + target, sizeof(DisplayList));
}

// Whether the walk may move to `target`; ends it with a warning when not.
bool moveAllowed(State& state, const DisplayList*& cursor, uint32_t target) {
    if (!targetInRange(target)) {
        stop(state, cursor, "its target lies outside game memory or off an 8-byte boundary");
        return false;
    }
    // A command that jumps to itself would repeat without progress until the command budget ran
    // out. Longer loops pass this check and are left to that budget.
    if (target == commandOffset(state, cursor)) {
        stop(state, cursor, "it branches to itself");
        return false;
    }
    return true;
}

} // namespace

// A refused call leaves the cursor null, so the walk ends rather than going on after the call. The
// depth is tested before the push, so a call made at the limit adds nothing to the stack.
void call(State& state, const DisplayList*& cursor, uint32_t target) {
    if (!moveAllowed(state, cursor, target)) {
        return;
    }
    if (state.displayListStack.size() >= MaxCallDepth) {
        stop(state, cursor, "calls nest deeper than 64 lists");
        return;
    }
    // The push takes the call command's own position, so it has to happen before the cursor is
    // overwritten.
    state.pushReturnAddress(cursor);
    // The walk moves on by one command after every handler.
    cursor = reinterpret_cast<const DisplayList*>(state.rdram + target) - 1;
}

void branch(State& state, const DisplayList*& cursor, uint32_t target) {
    if (!moveAllowed(state, cursor, target)) {
        return;
    }
    // One command short of the target, to make up for the step the walk takes after the handler:
    // for target 0x100 the cursor is set to 0xF8 and the step of 8 lands on 0x100.
    cursor = reinterpret_cast<const DisplayList*>(state.rdram + target) - 1;
}

} // namespace DisplayListWalk

DisplayListInterpreter::DisplayListInterpreter() : extendedDispatcher(dispatchExtendedCommand) {}

// Must run before a list is processed or microcode is loaded, as those methods use state without a
// null check. The new state and its rdp must both exist here.
void DisplayListInterpreter::setState(State* newState) {
    state = newState;
    state->context.interpreter = this;
    state->rdp->rawCommandTable = &registry.rdpTable();
}

void DisplayListInterpreter::loadMicrocode(uint32_t textAddress, uint32_t dataAddress, bool fromTask) {
    if (!fromTask) {
        // Draws gathered so far are flushed before the switch and the reset below change the state
        // they were recorded under.
        state->flushDrawCall();
    }
    // Keeps the low 24 bits and rounds down to 8 bytes, so 0x80123457 becomes 0x123450 and
    // different forms of one address compare equal.
    const uint32_t text = textAddress & 0xFFFFF8u;
    const uint32_t data = dataAddress & 0xFFFFF8u;
    // Detection is skipped while the address pair stays the same. The flag makes the first load
    // detect even if its addresses equal the initial values.
    if (!microcodeLoaded || text != lastTextAddress || data != lastDataAddress) {
        currentGBI = registry.detect(state->rdram, text, data);
        if (currentGBI != nullptr) {
            state->rsp->adoptGBI(*currentGBI);
        }
        // Remembered even when detection found nothing, so the same unknown pair is not searched
        // for again. currentGBI is then null and processDisplayList runs no commands.
        lastTextAddress = text;
        lastDataAddress = data;
        microcodeLoaded = true;
    }
    if (currentGBI != nullptr) {
        // The reset runs on each load, including one that repeats the current pair.
        void (*reset)(State&) = fromTask ? currentGBI->resetFromTask : currentGBI->resetFromDisplayList;
        if (reset != nullptr) {
            reset(*state);
        }
    }
}

// Opens the timing that endList closes, so each return path of the two list walks goes through
// endList with the value returned here.
int64_t DisplayListInterpreter::beginList(uint32_t address) {
    state->checkFramebufferOperations();
    state->displayListTimer.start();
    state->displayListAddress = address;
    state->displayListCounter++;
    return Timer::current();
}

uint64_t DisplayListInterpreter::endList(int64_t start) {
    state->displayListTimer.end();
    // Clamped at zero because a negative time would turn into a huge unsigned one.
    return uint64_t(std::max<int64_t>(Timer::microsecondsSince(start), 0));
}

// Returns true once either limit is reached and the frame has been closed; the caller must then
// leave its loop. Having no workload counts as not full.
bool DisplayListInterpreter::closeFullWorkload(uint32_t address, const DisplayList* cursor) {
    const Workload* workload = state->currentWorkload();
    if (workload == nullptr) {
        return false;
    }
    const uint64_t bytes = workload->recordedBytes();
    if (workload->drawCallCount < MaxWorkloadDrawCalls && bytes < MaxWorkloadBytes) {
        return false;
    }
    platform::log_warning("renderer",
                          "Vexil: the display list at 0x{:08X} filled the frame's workload ({} draw calls, {} bytes "
                          "recorded); it ends at 0x{:08X} and the frame is closed there",
                          address, workload->drawCallCount, bytes, DisplayListWalk::commandOffset(*state, cursor));
    state->fullSync();
    return true;
}

uint64_t DisplayListInterpreter::processDisplayList(uint32_t address, const DisplayList* cursor) {
    const int64_t start = beginList(address);
    State& target = *state;
    target.displayListStack.clear();
    // Calls move the cursor instead of starting another walk, so a list and the lists it calls
    // draw on this one budget.
    target.walkCommandsLeft = CommandBudget;
    // The first command looks, so a list that starts on a full workload ends at once.
    uint64_t nextWorkloadCheck = CommandBudget;
    // DisplayListWalk::commandsInRange for one command, kept inline: every command asks. A cursor
    // below game memory wraps to an offset past the range.
    const uintptr_t base = reinterpret_cast<uintptr_t>(target.rdram);
    // Read again on each pass, so a handler that switches microcode changes the table for the next
    // command.
    while (currentGBI != nullptr) {
        // For example, offset 0x10 rotates to index 2, while 0x11 rotates to 2 plus a bit at the
        // very top and fails. With 32 bytes of memory the highest index allowed is (32 - 8) / 8 =
        // 3, the last whole command.
        const uint64_t offset = uint64_t(reinterpret_cast<uintptr_t>(cursor) - base);
        // Rotated by the command size, an offset off the boundary keeps its low bits at the top and
        // lies past the range with those that run off either end.
        if (std::rotr(offset, 3) > (tavric::rdram::committed_size - sizeof(DisplayList)) / sizeof(DisplayList))
            [[unlikely]] {
            // A null cursor (the walk ended by a handler, moved on by one command below) is no fault.
            if (reinterpret_cast<uintptr_t>(cursor) > sizeof(DisplayList)) {
                DisplayListWalk::stop(target, cursor, "the command lies outside game memory or off an 8-byte boundary");
            }
            break;
        }
        uint64_t commandsLeft = 0;
        // The subtraction borrows when the budget is already zero, so a budget of N lets N
        // commands run and stops at the next.
        if (__builtin_sub_overflow(target.walkCommandsLeft, uint64_t(1), &commandsLeft)) [[unlikely]] {
            platform::log_warning("renderer",
                                  "Vexil: the display list at 0x{:08X} ran past {} commands; it ends at 0x{:08X}",
                                  address, CommandBudget, DisplayListWalk::commandOffset(target, cursor));
            break;
        }
        target.walkCommandsLeft = commandsLeft;
        if (commandsLeft < nextWorkloadCheck) [[unlikely]] {
            // With an interval of 4 and 99 commands left, the next mark is 96 and the next look
            // comes at 95, four commands on. The min keeps the mark from wrapping below zero near
            // the end.
            nextWorkloadCheck = commandsLeft - std::min(commandsLeft, WorkloadCheckInterval - 1);
            if (closeFullWorkload(address, cursor)) {
                break;
            }
        }
        // The opcode is the top byte of the first word, its last byte in memory.
        static_assert(std::endian::native == std::endian::little);
        const uint8_t opcode = reinterpret_cast<const uint8_t*>(&cursor->word0)[3];
        // Zero means no extended opcode is set, so opcode 0 still reaches the table. A match
        // bypasses the table even when there is no dispatcher.
        if (extendedOpcode != 0 && opcode == extendedOpcode) {
            if (extendedDispatcher != nullptr) {
                extendedDispatcher(target, cursor);
            }
        } else if (const CommandHandler handler = currentGBI->handlers[opcode]) {
            handler(target, cursor);
        }
        // Moved on as a number: a cursor the handler nulled becomes one the check above ends on.
        cursor = reinterpret_cast<const DisplayList*>(reinterpret_cast<uintptr_t>(cursor) + sizeof(DisplayList));
    }
    // A walk that a stop ended leaves its callers behind.
    target.displayListStack.clear();
    target.walkCommandsLeft = 0;
    return endList(start);
}

// Runs a command pieced together from several lists. It must be called once the last missing bytes
// are in, because the handler reads it from the buffer as one whole.
void DisplayListInterpreter::runPartialCommand() {
    RDP& rdp = *state->rdp;
    const DisplayList* command = reinterpret_cast<const DisplayList*>(rdp.partialCommand.bytes);
    // RDP opcodes are the low six bits of the top byte: 0xE4 gives 0x24.
    const CommandHandler handler = rdp.rawCommandTable->handlers[(command->word0 >> 24) & 0x3F];
    if (handler != nullptr) {
        handler(*state, command);
    }
}

// Walks the commands from first up to, but not including, last. A command cut off at the end is
// carried in rdp.partialCommand to the next call.
uint64_t DisplayListInterpreter::processRDPList(uint32_t address, const DisplayList* first, const DisplayList* last) {
    const int64_t start = beginList(address);
    State& target = *state;
    RDP& rdp = *target.rdp;
    if (rdp.rawCommandTable == nullptr) {
        rdp.rawCommandTable = &registry.rdpTable();
    }
    const uintptr_t base = reinterpret_cast<uintptr_t>(target.rdram);
    uintptr_t position = reinterpret_cast<uintptr_t>(first);
    uintptr_t end = reinterpret_cast<uintptr_t>(last);
    // An empty list returns before the partial command is touched, so a held command goes on
    // waiting.
    if (first == nullptr || last == nullptr || position >= end) {
        return endList(start);
    }
    if ((position - base) % sizeof(DisplayList) != 0 || (end - base) % sizeof(DisplayList) != 0) {
        platform::log_warning(
            "renderer", "Vexil: the RDP list from 0x{:08X} to 0x{:08X} is off an 8-byte boundary; it is skipped",
            DisplayListWalk::commandOffset(target, first), DisplayListWalk::commandOffset(target, last));
        return endList(start);
    }
    const uintptr_t committedEnd = base + tavric::rdram::committed_size;
    if (position < base || end > committedEnd) {
        platform::log_warning(
            "renderer",
            "Vexil: the RDP list from 0x{:08X} to 0x{:08X} reaches outside game memory; it ends at the edge",
            DisplayListWalk::commandOffset(target, first), DisplayListWalk::commandOffset(target, last));
        // A list that starts outside memory is dropped whole; one that merely runs past the end is
        // cut there.
        if (position < base || position >= committedEnd) {
            return endList(start);
        }
        end = committedEnd;
    }

    RDP::PartialCommand& partial = rdp.partialCommand;
    if (partial.remaining > 0) {
        // If 8 bytes of a 32-byte command are held and this list brings 16, filled becomes 24 and
        // remaining 8, and the command waits again.
        const uint32_t copied = uint32_t(std::min<uintptr_t>(end - position, partial.remaining));
        std::memcpy(partial.bytes + partial.filled, reinterpret_cast<const void*>(position), copied);
        position += copied;
        if (copied < partial.remaining) {
            partial.filled += copied;
            partial.remaining -= copied;
            return endList(start);
        }
        runPartialCommand();
        partial.filled = 0;
        partial.remaining = 0;
    }

    for (uint64_t commands = 0; position < end; commands++) {
        const DisplayList* cursor = reinterpret_cast<const DisplayList*>(position);
        // Looks before the first command and then once per interval. On a full workload the rest
        // of the list is dropped.
        if (commands % WorkloadCheckInterval == 0 && closeFullWorkload(address, cursor)) [[unlikely]] {
            break;
        }
        const uint8_t opcode = uint8_t((cursor->word0 >> 24) & 0x3F);
        if (extendedOpcode != 0 && opcode == extendedOpcode) {
            if (extendedDispatcher != nullptr) {
                extendedDispatcher(target, cursor);
            }
            if (cursor == nullptr) {
                break;
            }
            // The dispatcher works on the cursor itself, so the position follows wherever it left
            // it. Table handlers below get a copy and cannot move this walk.
            position = reinterpret_cast<uintptr_t>(cursor + 1);
            continue;
        }
        // The table counts 8-byte words, so an entry of 2 means 16 bytes.
        const uintptr_t length = uintptr_t(rdp.rawCommandWords[opcode]) * sizeof(DisplayList);
        // Compared with the bytes left: a 32-byte command with 8 left stores filled 8 and
        // remaining 24.
        if (length > end - position) {
            // Cut off: kept until the next list brings the rest.
            partial.filled = uint32_t(end - position);
            partial.remaining = uint32_t(length) - partial.filled;
            std::memcpy(partial.bytes, cursor, partial.filled);
            break;
        }
        if (const CommandHandler handler = rdp.rawCommandTable->handlers[opcode]) {
            const DisplayList* copy = cursor;
            handler(target, copy);
        }
        // The whole length is skipped even without a handler, so a command's later words are not
        // read as opcodes.
        position += length;
    }
    return endList(start);
}

} // namespace Vexil
