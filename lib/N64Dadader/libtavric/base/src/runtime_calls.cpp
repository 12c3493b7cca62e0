// The runtime functions that translated code calls by name for its faults and for the status
// register.
#include <cstdio>

#include "platform/log.h"
#include "tavric/contract.h"
#include "tavric/errors.h"
#include "tavric/host_call.h"

// Both addresses are logged as eight uppercase hex digits, padded with zeros: 0x8000 appears as
// 0x00008000.
extern "C" void switch_error(const char* func, uint32_t vram, uint32_t jtbl) {
    platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "runtime",
                       "Switch-case out of bounds in {} at 0x{:08X} for jump table at 0x{:08X}", func, vram, jtbl);
    tavric::fault_exit(1);
}

extern "C" void do_break(uint32_t vram) {
    platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "runtime",
                       "Encountered break at original vram 0x{:08X}", vram);
    tavric::fault_exit(1);
}

extern "C" gpr cop0_status_read(CpuContext* ctx) { return tavric::host_call::sign_extend(ctx->cop0_status); }

extern "C" void cop0_status_write(CpuContext* ctx, uint32_t value) {
    // XOR leaves a one in each bit that differs, so the FPR mode is set only when the FR bit
    // changes; writes touching other bits alone skip the call.
    if ((value ^ ctx->cop0_status) & tavric_status_fr) {
        tavric_set_fpr_mode(ctx, (value & tavric_status_fr) != 0);
    }
    // The whole word is stored either way, since the next write compares against it.
    ctx->cop0_status = value;
}
