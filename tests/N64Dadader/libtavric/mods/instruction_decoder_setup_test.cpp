/*
 * Decodes the same words before and after configure_instruction_decoder and compares the ids.
 * Afterwards `b` and `negu` keep their pseudo names, while the other words take the names of the
 * real instructions.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "n64tavric/instruction.h"
#include "n64tavric/instruction_id.h"
#include "tavric/mods/instruction_decoder_setup.h"

using N64Tavric::DecoderOptions;
using N64Tavric::InstrId;
using N64Tavric::Instruction;

namespace {

class ModDecoderSetup : public ::testing::Test {
protected:
    // The options belong to the whole process, so they are put back for later tests; the `before`
    // column also relies on every pseudo form being on.
    void TearDown() override { N64Tavric::set_process_decoder_options(DecoderOptions::all()); }
};

// Words encoded by hand from the instruction formats: opcode 31..26, rs 25..21, rt 20..16,
// rd 15..11, function 5..0.
TEST_F(ModDecoderSetup, LeavesOnlyBAndNeguAsPseudoForms) {
    struct Case {
        const char* text;
        std::uint32_t word;
        InstrId before; // every pseudo form on, as the process starts
        InstrId after;
    };
    // For example, 0x10A00001 has opcode 4, rs 5, rt 0 and offset 1: `beqz` while pseudo forms are
    // on, plain `beq` after the setup.
    const Case cases[] = {
        {"beq r0, r0, 1", 0x10000001, InstrId::b, InstrId::b},
        {"subu r3, r0, r4", 0x00041823, InstrId::negu, InstrId::negu},
        {"beq r5, r0, 1", 0x10A00001, InstrId::beqz, InstrId::beq},
        {"or r3, r5, r0", 0x00A01825, InstrId::move, InstrId::or_},
        {"bne r5, r0, 1", 0x14A00001, InstrId::bnez, InstrId::bne},
        {"nor r3, r5, r0", 0x00A01827, InstrId::not_, InstrId::nor},
        {"bgezal r0, 1", 0x04110001, InstrId::bal, InstrId::bgezal},
        {"addu r3, r5, r0", 0x00A01821, InstrId::move, InstrId::addu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Instruction(c.word, 0x80000400).id(), c.before) << c.text;
    }
    tavric::mods::configure_instruction_decoder();
    for (const Case& c : cases) {
        EXPECT_EQ(Instruction(c.word, 0x80000400).id(), c.after) << c.text;
    }
}

} // namespace
