#pragma once
// A reference MIPS CPU for differential tests: the emulator library in 64-bit big-endian mode
// with its R4000 model (a MIPS III CPU, as the console's is), running code from the 32-bit
// compatibility segment at 0x80000000 like the console.
//
// Memory is one block of `size` bytes seen at physical address 0 and at the sign-extended
// segment address 0xFFFFFFFF80000000, in the console's byte order (big-endian). Registers are
// the 64-bit general registers; hi and lo are read back through mfhi and mflo by the code under
// test.
//
// The packaged emulator (2.0.1) needs three workarounds, each checked by probe() before use:
// - its model table puts the 64-bit CPUs after the 32-bit ones, but the model index of a 64-bit
//   engine selects among the 32-bit ones, so no 64-bit instruction runs; the R4000's entry is
//   copied over the default one in the library's model table (once per process);
// - the start address of a run loses its upper half, so the first fetch faults; the fault hook
//   puts the full address back when the first fault of a run is an address error (the hook
//   cannot read the faulting address, and a hook on every block, which would tell whether code
//   ran before, costs enough to distort the speed comparisons);
// - memory lookups go by virtual address, so the block is also mapped at the segment address.
//
// The library has no access to the FPU's control register, and its status register takes effect
// only when the CPU writes it: the FPU state is set and read by small stubs the emulator runs
// (mtc0 of Status with CU1 and FR, ctc1 of the control register, then a load or store of every
// register), kept in 8 KiB below the last page of memory. The stubs use k0, k1 and ra: set the
// general registers after set_fpu and read them before get_fpu.
//
// One emulator belongs to one thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace n64tavric_test {

// The FPU as the architecture shows it. With fr false (32-bit register mode) registers[n] holds
// single register n's word in its low half, and the doubles are the even-odd pairs; with fr true
// each register holds 64 bits.
struct FpuState {
    bool fr = false;
    uint32_t control = 0; // FCSR: set_fpu writes it whole, get_fpu reads it back
    uint64_t registers[32] = {};
};

struct EmulatorRun {
    bool completed = false; // reached the return address
    int exception = -1;     // the emulator's exception number when one ended the run
};

class MipsEmulator {
public:
    // The emulator's number of the integer overflow exception (add, addi, sub and their 64-bit
    // forms trap on overflow; generated code, like translated code, does not).
    static constexpr int exception_overflow = 21;

    explicit MipsEmulator(uint32_t memory_size);
    ~MipsEmulator();
    MipsEmulator(const MipsEmulator&) = delete;
    MipsEmulator& operator=(const MipsEmulator&) = delete;

    // Empty when the emulator runs 64-bit code from the 0x80000000 segment and reads and writes
    // memory there; else what failed.
    std::string probe();

    // Bytes in console order at a console address (0x80000000 and up).
    void write(uint32_t address, const uint8_t* bytes, size_t size);
    void read(uint32_t address, uint8_t* bytes, size_t size) const;

    void set_gprs(const uint64_t (&values)[32]);
    void get_gprs(uint64_t (&values)[32]) const;

    // Runs from `entry` with ra set to `return_address` until it is reached. A run stopped by
    // its watchdog is not completed. Long runs on a busy machine (the benchmark's) need more
    // than the tests' 2 s.
    EmulatorRun run(uint32_t entry, uint32_t return_address,
                    std::chrono::microseconds watchdog = std::chrono::seconds(2));
    // The same for code of at most a few hundred instructions: bounded by an instruction count
    // instead of the watchdog, whose timer costs a thread per run. A run that reaches the bound
    // is not completed. The emulator drops its translations when a run switches between the two
    // kinds: keep to one kind per emulator where speed matters.
    EmulatorRun run_short(uint32_t entry, uint32_t return_address);

    // Writes Status (CU1, and FR as asked), the control register and every FPU register.
    void set_fpu(const FpuState& state);
    // Reads every FPU register in the given mode, and the control register.
    FpuState get_fpu(bool fr);

    // Empty when both register modes hold what the architecture says (in the 32-bit mode the
    // double of an even register is the pair it forms with the next odd one, in the 64-bit mode
    // every register keeps 64 bits); else what differs.
    std::string probe_fpu();

    struct Engine; // the emulator's handle, memory and the state of the run in progress

private:
    EmulatorRun run_limited(uint32_t entry, uint32_t return_address, uint64_t timeout_us, uint64_t instructions);

    std::unique_ptr<Engine> engine_;
};

} // namespace n64tavric_test
