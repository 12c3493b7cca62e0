// The game's calling convention as host functions see it: one table of every argument and result
// form. Each case puts its inputs where the convention puts them with plain register and host-byte
// writes (not through the helpers under test), or reads the registers a result helper wrote.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <vector>

#include "tavric/host_call.h"

namespace {

namespace hc = tavric::host_call;

// Host memory for console addresses 0x80000000 to 0x800003FF.
constexpr size_t memory_size = 0x400;
// The stack pointer as a register holds it (sign-extended), and where the stack lies in the host.
constexpr gpr sp_register = 0xFFFFFFFF80000200ull;
constexpr size_t sp_host = 0x200;

void put_host_word(uint8_t* memory, size_t host_offset, uint32_t value) {
    std::memcpy(memory + host_offset, &value, 4);
}

uint64_t f32_slot(float value, uint32_t high) { return (uint64_t{high} << 32) | std::bit_cast<uint32_t>(value); }

struct Form {
    const char* name;
    // Runs the form on a context whose registers all hold `filler` and returns what it produced.
    std::function<std::vector<uint64_t>(CpuContext& ctx, uint8_t* memory)> run;
    std::vector<uint64_t> expected;
};

constexpr gpr filler = 0x5A5A5A5A5A5A5A5Aull;

const Form forms[] = {
    // Arguments in a0 to a3: the low 32 bits, whatever the high half holds.
    {"a0 to a3",
     [](CpuContext& c, uint8_t*) {
         c.r4 = 0xFFFFFFFF80000010ull;
         c.r5 = 0x1234567800000001ull;
         c.r6 = 0x00000000FFFFFFFFull;
         c.r7 = 7;
         return std::vector<uint64_t>{hc::arg(&c, 0), hc::arg(&c, 1), hc::arg(&c, 2), hc::arg(&c, 3)};
     },
     {0x80000010u, 1u, 0xFFFFFFFFu, 7u}},
    {"64-bit argument in a0/a1 and in a2/a3, high word first",
     [](CpuContext& c, uint8_t*) {
         c.r4 = 0x0000000001234567ull;
         c.r5 = 0xFFFFFFFF89ABCDEFull;
         c.r6 = 0xFFFFFFFFFFFFFFFFull;
         c.r7 = 0;
         return std::vector<uint64_t>{hc::arg_u64(&c, 0), hc::arg_u64(&c, 2)};
     },
     {0x0123456789ABCDEFull, 0xFFFFFFFF00000000ull}},
    {"single arguments in the low halves of f12 and f14",
     [](CpuContext& c, uint8_t*) {
         c.f12.u64 = f32_slot(1.5f, 0xDEADBEEF);
         c.f14.u64 = f32_slot(-2.25f, 0);
         return std::vector<uint64_t>{std::bit_cast<uint32_t>(hc::arg_f32(&c, 0)),
                                      std::bit_cast<uint32_t>(hc::arg_f32(&c, 1))};
     },
     {std::bit_cast<uint32_t>(1.5f), std::bit_cast<uint32_t>(-2.25f)}},
    {"double arguments in the whole of f12 and f14",
     [](CpuContext& c, uint8_t*) {
         c.f12.u64 = std::bit_cast<uint64_t>(0.1);
         c.f14.u64 = std::bit_cast<uint64_t>(-1e300);
         return std::vector<uint64_t>{std::bit_cast<uint64_t>(hc::arg_f64(&c, 0)),
                                      std::bit_cast<uint64_t>(hc::arg_f64(&c, 1))};
     },
     {std::bit_cast<uint64_t>(0.1), std::bit_cast<uint64_t>(-1e300)}},
    {"stack arguments: words from sp + 0x10 on, sp held sign-extended",
     [](CpuContext& c, uint8_t* m) {
         c.r29 = sp_register;
         put_host_word(m, sp_host + 0x10, 0x80001234u);
         put_host_word(m, sp_host + 0x14, 0x00000005u);
         return std::vector<uint64_t>{hc::stack_pointer(&c), hc::stack_arg(m, &c, 0x10), hc::stack_arg(m, &c, 0x14)};
     },
     {0x80000200u, 0x80001234u, 5u}},
    {"64-bit stack argument: the word at the lower address is the high word",
     [](CpuContext& c, uint8_t* m) {
         c.r29 = sp_register;
         put_host_word(m, sp_host + 0x10, 0x00000001u);
         put_host_word(m, sp_host + 0x14, 0x00000002u);
         return std::vector<uint64_t>{hc::stack_arg_u64(m, &c, 0x10)};
     },
     {0x0000000100000002ull}},
    {"checked stack argument: a word inside game memory, none outside it or misaligned",
     [](CpuContext& c, uint8_t* m) {
         std::vector<uint64_t> seen;
         const auto record = [&](std::optional<uint32_t> v) {
             seen.push_back(v.has_value());
             seen.push_back(v.value_or(0));
         };
         c.r29 = sp_register;
         put_host_word(m, sp_host + 0x18, 0xCAFEF00Du);
         record(hc::checked_stack_arg(m, &c, 0x18));
         c.r29 = 0xFFFFFFFF9FFFFFF0ull; // sp + 0x10 is the first word past the committed range
         record(hc::checked_stack_arg(m, &c, 0x10));
         c.r29 = 0x000000007FFFFF00ull; // below game memory
         record(hc::checked_stack_arg(m, &c, 0x10));
         c.r29 = sp_register + 2;
         record(hc::checked_stack_arg(m, &c, 0x10));
         return seen;
     },
     {1, 0xCAFEF00Du, 0, 0, 0, 0, 0, 0}},

    // Results: v0, v1 and f0, every 32-bit value sign-extended; nothing else changes.
    {"32-bit result in v0, sign-extended",
     [](CpuContext& c, uint8_t*) {
         hc::set_result(&c, 0x80000000u);
         const gpr negative = c.r2;
         hc::set_result(&c, 1);
         return std::vector<uint64_t>{negative, c.r2, c.r3};
     },
     {0xFFFFFFFF80000000ull, 1u, filler}},
    {"64-bit result: high word in v0, low word in v1, each sign-extended",
     [](CpuContext& c, uint8_t*) {
         hc::set_result_u64(&c, 0x0123456789ABCDEFull);
         return std::vector<uint64_t>{c.r2, c.r3, c.r4};
     },
     {0x0000000001234567ull, 0xFFFFFFFF89ABCDEFull, filler}},
    {"single result in the low half of f0, its high half kept",
     [](CpuContext& c, uint8_t*) {
         hc::set_result_f32(&c, 3.0f);
         return std::vector<uint64_t>{c.f0.u64, c.r2};
     },
     {f32_slot(3.0f, 0x5A5A5A5Au), filler}},
    {"double result in the whole of f0",
     [](CpuContext& c, uint8_t*) {
         hc::set_result_f64(&c, -0.5);
         return std::vector<uint64_t>{c.f0.u64, c.f1.u64};
     },
     {std::bit_cast<uint64_t>(-0.5), filler}},

    // A call the host makes into game code: argument and stack pointer sign-extended.
    {"host call into game code: a0 to a3 and sp",
     [](CpuContext& c, uint8_t*) {
         hc::set_arg(&c, 0, 0x80001234u);
         hc::set_arg(&c, 3, 7);
         hc::set_stack_pointer(&c, 0x8014B5B0u);
         return std::vector<uint64_t>{c.r4, c.r5, c.r7, c.r29};
     },
     {0xFFFFFFFF80001234ull, filler, 7u, 0xFFFFFFFF8014B5B0ull}},
    {"value forms: sign extension, the low word, two words joined",
     [](CpuContext&, uint8_t*) {
         return std::vector<uint64_t>{hc::sign_extend(0x7FFFFFFFu), hc::sign_extend(0xFFFFFFFEu),
                                      hc::low_word(0xFFFFFFFF80000001ull),
                                      hc::join_words(0xFFFFFFFF80000000ull, 0x1234567800000001ull)};
     },
     {0x7FFFFFFFu, 0xFFFFFFFFFFFFFFFEull, 0x80000001u, 0x8000000000000001ull}},
};

TEST(HostCall, EveryArgumentAndResultForm) {
    for (const Form& form : forms) {
        CpuContext ctx;
        std::memset(&ctx, 0x5A, sizeof(ctx));
        std::vector<uint8_t> memory(memory_size, 0);
        EXPECT_EQ(form.run(ctx, memory.data()), form.expected) << form.name;
    }
}

} // namespace
