#pragma once
// The contract between translated game code and everything around it: the register record,
// the function type, the table records and the runtime calls that translated code makes by
// name. CpuContext is a binary interface shared with native mod libraries and with the code
// the live translator emits: its fields never move.

#include <cfenv>
#include <cstddef>
#include <cstdint>

typedef uint64_t gpr;

// One floating-point register slot. A single (or 32-bit integer) lives in the low half;
// a double (or 64-bit integer) fills the slot.
union fpr {
    double d;
    uint64_t u64;
    struct {
        float fl;
        float fh;
    };
    struct {
        uint32_t u32l;
        uint32_t u32h;
    };
};
static_assert(sizeof(fpr) == 8);

struct CpuContext {
    gpr r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21, r22, r23,
        r24, r25, r26, r27, r28, r29, r30, r31;
    fpr f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23,
        f24, f25, f26, f27, f28, f29, f30, f31;
    uint64_t reserved[2];
    // Odd single register N is odd_single_ptr[(N - 1) * 2].
    uint32_t* odd_single_ptr;
    uint32_t cop0_status;
    uint8_t fr_bit;
};

#define TAVRIC_CHECK_OFFSET(field, offset)                                                                             \
    static_assert(offsetof(CpuContext, field) == (offset), "CpuContext." #field " moved")
TAVRIC_CHECK_OFFSET(r0, 0);
TAVRIC_CHECK_OFFSET(r1, 8);
TAVRIC_CHECK_OFFSET(r2, 16);
TAVRIC_CHECK_OFFSET(r3, 24);
TAVRIC_CHECK_OFFSET(r4, 32);
TAVRIC_CHECK_OFFSET(r5, 40);
TAVRIC_CHECK_OFFSET(r6, 48);
TAVRIC_CHECK_OFFSET(r7, 56);
TAVRIC_CHECK_OFFSET(r8, 64);
TAVRIC_CHECK_OFFSET(r9, 72);
TAVRIC_CHECK_OFFSET(r10, 80);
TAVRIC_CHECK_OFFSET(r11, 88);
TAVRIC_CHECK_OFFSET(r12, 96);
TAVRIC_CHECK_OFFSET(r13, 104);
TAVRIC_CHECK_OFFSET(r14, 112);
TAVRIC_CHECK_OFFSET(r15, 120);
TAVRIC_CHECK_OFFSET(r16, 128);
TAVRIC_CHECK_OFFSET(r17, 136);
TAVRIC_CHECK_OFFSET(r18, 144);
TAVRIC_CHECK_OFFSET(r19, 152);
TAVRIC_CHECK_OFFSET(r20, 160);
TAVRIC_CHECK_OFFSET(r21, 168);
TAVRIC_CHECK_OFFSET(r22, 176);
TAVRIC_CHECK_OFFSET(r23, 184);
TAVRIC_CHECK_OFFSET(r24, 192);
TAVRIC_CHECK_OFFSET(r25, 200);
TAVRIC_CHECK_OFFSET(r26, 208);
TAVRIC_CHECK_OFFSET(r27, 216);
TAVRIC_CHECK_OFFSET(r28, 224);
TAVRIC_CHECK_OFFSET(r29, 232);
TAVRIC_CHECK_OFFSET(r30, 240);
TAVRIC_CHECK_OFFSET(r31, 248);
TAVRIC_CHECK_OFFSET(f0, 256);
TAVRIC_CHECK_OFFSET(f1, 264);
TAVRIC_CHECK_OFFSET(f2, 272);
TAVRIC_CHECK_OFFSET(f3, 280);
TAVRIC_CHECK_OFFSET(f4, 288);
TAVRIC_CHECK_OFFSET(f5, 296);
TAVRIC_CHECK_OFFSET(f6, 304);
TAVRIC_CHECK_OFFSET(f7, 312);
TAVRIC_CHECK_OFFSET(f8, 320);
TAVRIC_CHECK_OFFSET(f9, 328);
TAVRIC_CHECK_OFFSET(f10, 336);
TAVRIC_CHECK_OFFSET(f11, 344);
TAVRIC_CHECK_OFFSET(f12, 352);
TAVRIC_CHECK_OFFSET(f13, 360);
TAVRIC_CHECK_OFFSET(f14, 368);
TAVRIC_CHECK_OFFSET(f15, 376);
TAVRIC_CHECK_OFFSET(f16, 384);
TAVRIC_CHECK_OFFSET(f17, 392);
TAVRIC_CHECK_OFFSET(f18, 400);
TAVRIC_CHECK_OFFSET(f19, 408);
TAVRIC_CHECK_OFFSET(f20, 416);
TAVRIC_CHECK_OFFSET(f21, 424);
TAVRIC_CHECK_OFFSET(f22, 432);
TAVRIC_CHECK_OFFSET(f23, 440);
TAVRIC_CHECK_OFFSET(f24, 448);
TAVRIC_CHECK_OFFSET(f25, 456);
TAVRIC_CHECK_OFFSET(f26, 464);
TAVRIC_CHECK_OFFSET(f27, 472);
TAVRIC_CHECK_OFFSET(f28, 480);
TAVRIC_CHECK_OFFSET(f29, 488);
TAVRIC_CHECK_OFFSET(f30, 496);
TAVRIC_CHECK_OFFSET(f31, 504);
TAVRIC_CHECK_OFFSET(reserved, 512);
TAVRIC_CHECK_OFFSET(odd_single_ptr, 528);
TAVRIC_CHECK_OFFSET(cop0_status, 536);
TAVRIC_CHECK_OFFSET(fr_bit, 540);
#undef TAVRIC_CHECK_OFFSET
static_assert(sizeof(CpuContext) == 544);

// Every translated function, host replacement and function exported to mod code.
typedef void GameFunction(uint8_t* rdram, CpuContext* ctx);

// One function of a section. rom_size 0 marks a host replacement.
struct FunctionRecord {
    GameFunction* func;
    uint32_t offset;
    uint32_t rom_size;
};

// One relocated instruction of a relocatable section, read only by the mod system.
struct RelocEntry {
    uint32_t offset;
    uint32_t target_section_offset;
    uint16_t target_section;
    uint32_t type;
};

// One code section. The generated array lies in writable memory: the runtime sorts it by
// ROM address in place.
struct SectionRecord {
    uint32_t rom_addr;
    uint32_t ram_addr;
    uint32_t size;
    FunctionRecord* funcs;
    size_t num_funcs;
    RelocEntry* relocs;
    size_t num_relocs;
    size_t index;
};

struct SectionTableData {
    SectionRecord* code_sections;
    size_t num_code_sections;
    size_t total_num_sections;
};

struct SectionIndexTable {
    int32_t* table;
    size_t num_entries;
};

// Host rounding modes by MIPS rounding-mode code: nearest, toward zero, up, down.
inline constexpr int tavric_rounding_modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};

// Bit 26 of the status register selects the 64-bit FPU mode.
inline constexpr uint32_t tavric_status_fr = 1u << 26;

// Runtime calls that translated code (and native mod code, by the same names) makes.
extern "C" {
// The function mapped at a console address. An unmapped address ends the process.
GameFunction* get_function(uint32_t vram);
// A jump-table index out of range: prints the fault and ends the process with status 1.
[[noreturn]] void switch_error(const char* func, uint32_t vram, uint32_t jtbl);
// A break instruction: prints the fault and ends the process with status 1.
[[noreturn]] void do_break(uint32_t vram);
// The status register as a read puts it into a general register (sign-extended).
gpr cop0_status_read(CpuContext* ctx);
// Writes the status register and switches the FPU register mode when bit 26 changes.
void cop0_status_write(CpuContext* ctx, uint32_t value);
// The runtime's idle loop; never returns.
[[noreturn]] void idle_scheduler_loop(uint8_t* rdram);
}

// Sets odd_single_ptr for the FPU mode that `fr_bit` selects.
inline void tavric_set_fpr_mode(CpuContext* ctx, bool fr) {
    ctx->fr_bit = fr ? 1 : 0;
    ctx->odd_single_ptr = fr ? &ctx->f1.u32l : &ctx->f0.u32h;
}

// A fresh context as the runtime creates one: zeroed, 32-bit FPU mode.
inline void tavric_init_context(CpuContext* ctx) {
    *ctx = CpuContext{};
    tavric_set_fpr_mode(ctx, false);
}
