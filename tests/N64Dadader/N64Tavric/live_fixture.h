#pragma once
// Running a mod's code through the live generator in the tests: the mod's sections copied into
// game memory from the runtime's allocator, every function translated in index order and the
// block finished, then functions called with a real CpuContext.
//
// The recording doubles of the setup (run_hook, trigger_event) and the host functions the tests
// bind keep their records in game memory, where a test reads them back: a log is a count word
// followed by that many words.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "loaded_mod.h"
#include "n64tavric/live_generator.h"
#include "tavric/contract.h"

namespace n64tavric_test {

// Game memory from the runtime's allocator, released on destruction.
class GameMemory {
public:
    GameMemory();
    ~GameMemory();
    GameMemory(const GameMemory&) = delete;
    GameMemory& operator=(const GameMemory&) = delete;
    uint8_t* rdram() const { return rdram_; }

private:
    uint8_t* rdram_ = nullptr;
};

inline constexpr uint32_t hook_log_address = 0x80100000;
inline constexpr uint32_t event_log_address = 0x80100400;
inline constexpr uint32_t call_log_address = 0x80100800;
// The stack of the functions the tests run, below the mods (which start at 0x81000000).
inline constexpr uint32_t stack_top = 0x80F00000;

void append_log(uint8_t* rdram, uint32_t log_address, uint32_t value);
std::vector<uint32_t> read_log(const uint8_t* rdram, uint32_t log_address);

// The runtime's own calls (get_function, switch_error, do_break, the status register) and the
// recording doubles: run_hook logs its slot at hook_log_address, trigger_event its index at
// event_log_address.
N64Tavric::LiveGeneratorSetup runtime_setup();

// A mod in game memory with its live translation. Not movable: the generator reads the section
// address table where this object keeps it.
class LiveMod {
public:
    explicit LiveMod(LoadedMod mod, N64Tavric::LiveGeneratorSetup setup = runtime_setup());
    LiveMod(const LiveMod&) = delete;
    LiveMod& operator=(const LiveMod&) = delete;

    // Translates the functions given (every function when empty) in index order and finishes.
    // False when a translation fails (its messages go to standard error) or the result is not
    // good. Functions are registered with the runtime's lookup by their address.
    bool translate(std::initializer_list<uint64_t> indexes = {});

    GameFunction* function(const std::string& name) const;
    // Calls a function with a fresh context: a0 to a3 from the arguments, sp at stack_top.
    CpuContext run(const std::string& name, std::initializer_list<uint64_t> arguments = {});
    CpuContext run(GameFunction* function, std::initializer_list<uint64_t> arguments = {});

    // Off: each function is translated without a register plan (every register stays in the
    // context and labels are found by name), as translate_function alone does it.
    bool plan_registers = true;
    LoadedMod mod;
    GameMemory memory;
    std::vector<int32_t> section_addresses;
    N64Tavric::LiveGeneratorResult result;
    bool generator_failed = false;

private:
    N64Tavric::LiveGeneratorSetup setup_;
};

} // namespace n64tavric_test
