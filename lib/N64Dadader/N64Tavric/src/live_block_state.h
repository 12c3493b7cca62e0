#pragma once
// What the live emitter keeps of its block across functions (LiveEmitterCore::block_): where
// each function begins and lies, the calls between functions that wait for their places, the
// exits of table jumps and the slots of calls to game functions and imports that go after the
// functions, and the regions there that the unwind descriptions cover.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <asmjit/x86.h>

#include "live_function_state.h"

namespace N64Tavric::detail {

struct BlockState {
    // A call to a function of the context: the place of its 32-bit displacement.
    struct CallFixup {
        uint32_t field = 0;
        uint64_t callee = 0;
    };
    struct SwitchExit {
        asmjit::Label label;
        std::string function_name;
        uint32_t jr_address;
        uint32_t table_address;
    };
    struct Slot {
        asmjit::Label label;
        std::string text; // what the unbound handler prints
        uint64_t key = 0;
    };

    std::vector<int64_t> function_offsets; // -1 until begun
    std::vector<uint8_t> begun;            // bytes: tested and set at every function's start
    std::vector<uint64_t> local_calls;
    std::vector<CallFixup> call_fixups;
    std::vector<FunctionFrame> frames;
    std::vector<SwitchExit> switch_exits;
    std::vector<Slot> reference_slots;
    std::map<uint64_t, Slot> import_slots;

    // Regions after the functions, for their unwind descriptions (set by emit_exits_and_stubs).
    asmjit::Label exits_start, exits_epilogue, exits_end;
    uint32_t exit_pop_ends[frame_saved_count + 1] = {};
    asmjit::Label stubs_start, stubs_end, unbound_common, unbound_end;
    uint32_t unbound_aligned = 0;
};

} // namespace N64Tavric::detail
