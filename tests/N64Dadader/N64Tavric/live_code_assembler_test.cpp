// The live generator's assembler at the end of a fixed buffer (its block's committed memory):
// whatever way the code comes (copied, formed in place, or encoded by the assembler after
// either), what does not fit is refused with an error, and nothing is written past the end.

#include <cstdint>
#include <functional>
#include <vector>

#include <asmjit/x86.h>
#include <gtest/gtest.h>

#include "live_code_assembler.h"

namespace {

using namespace N64Tavric::detail;
namespace x86 = asmjit::x86;

constexpr size_t buffer_size = 256;
constexpr uint8_t guard_byte = 0xA5;

// A fixed buffer of buffer_size bytes inside memory that goes on with guard bytes.
class FixedBuffer {
public:
    FixedBuffer() : memory_(2 * buffer_size, guard_byte) {
        code_.init(asmjit::Environment::host());
        code_.setErrorHandler(&errors);
        asmjit::CodeBuffer& text = code_.textSection()->buffer();
        text._data = memory_.data();
        text._size = 0;
        text._capacity = buffer_size;
        text._flags = asmjit::CodeBufferFlags::kIsExternal | asmjit::CodeBufferFlags::kIsFixed;
        code_.attach(&a);
    }
    bool guard_intact() const {
        for (size_t i = buffer_size; i < memory_.size(); i++) {
            if (memory_[i] != guard_byte) {
                return false;
            }
        }
        return true;
    }

    ErrorRecorder errors;
    CodeAssembler a;

private:
    std::vector<uint8_t> memory_;
    asmjit::CodeHolder code_;
};

TEST(LiveCodeAssemblerTest, WhatPassesAFixedBufferIsRefusedWithAnError) {
    const uint8_t nops[8] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    struct Case {
        const char* name;
        std::function<void(CodeAssembler&)> fill;
    };
    const Case cases[] = {
        {"copies, then instructions",
         [&](CodeAssembler& a) {
             for (int i = 0; i < 64; i++) {
                 a.put(nops, sizeof nops);
             }
             for (int i = 0; i < 16; i++) {
                 a.mov(x86::rax, uint64_t{0x1122334455667788});
             }
         }},
        {"code formed in place, then instructions",
         [&](CodeAssembler& a) {
             while (a.has_room(7)) {
                 uint8_t* const code = a.place();
                 for (int i = 0; i < 7; i++) {
                     code[i] = 0x90;
                 }
                 a.advance(7);
             }
             for (int i = 0; i < 16; i++) {
                 a.mov(x86::rax, uint64_t{0x1122334455667788});
             }
         }},
        {"instructions and copies in turn",
         [&](CodeAssembler& a) {
             for (int i = 0; i < 64; i++) {
                 a.put(nops, 5);
                 a.add(x86::rcx, 1);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedBuffer buffer;
        c.fill(buffer.a);
        EXPECT_EQ(buffer.errors.error, asmjit::kErrorTooLarge);
        EXPECT_LE(buffer.a.offset(), buffer_size);
        EXPECT_TRUE(buffer.guard_intact());
    }
}

} // namespace
