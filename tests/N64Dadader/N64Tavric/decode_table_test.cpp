// The decoder's branch-free table walk against its field-by-field form, over every combination
// of the fields either of them reads (opcode, rs, rt, funct), with the other bits varied.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "n64tavric/instruction.h"

namespace {

using namespace N64Tavric;

// Runs `differs` over every combination of opcode, rs, rt and funct, with rd and sa varied from
// `noise` (zero in one case of four, so that the all-zero word comes up), and gives the number
// of words it called different; the first ten are reported.
template <typename Differs>
int countMismatches(uint32_t noise, Differs differs) {
    int mismatches = 0;
    for (uint32_t opcode = 0; opcode < 64; opcode++) {
        for (uint32_t rs = 0; rs < 32; rs++) {
            for (uint32_t rt = 0; rt < 32; rt++) {
                for (uint32_t funct = 0; funct < 64; funct++) {
                    noise = noise * 1664525u + 1013904223u;
                    const uint32_t middle = (noise & 3u) == 0 ? 0 : (noise >> 8) & 0xFFC0u;
                    const uint32_t word = (opcode << 26) | (rs << 21) | (rt << 16) | middle | funct;
                    if (differs(word) && ++mismatches <= 10) {
                        ADD_FAILURE() << "word 0x" << std::hex << word;
                    }
                }
            }
        }
    }
    return mismatches;
}

TEST(DecoderTableWalk, AgreesWithTheFieldByFieldDecoderOnEveryCombination) {
    EXPECT_EQ(countMismatches(
                  0x9E3779B9u,
                  [](uint32_t word) { return detail::decode_base_id(word) != detail::decode_base_id_by_fields(word); }),
              0);
}

// The translator's decoding through one pseudo-form rule per id against the constructor's two,
// over the same combinations, for each set of switches with at most one form per id on: b
// without beqz (the translator's), beqz alone, every form but b, and none.
TEST(DecoderTableWalk, OneRulePerIdAgreesWithTheConstructor) {
    static constexpr DecoderOptions translator =
        DecoderOptions::none().with(PseudoForm::b, true).with(PseudoForm::negu, true);
    static constexpr DecoderOptions beqz_alone = DecoderOptions::none().with(PseudoForm::beqz, true);
    static constexpr DecoderOptions all_but_b = DecoderOptions::all().with(PseudoForm::b, false);
    static constexpr DecoderOptions none = DecoderOptions::none();
    const auto decode_all = [](uint32_t word, auto decode) {
        return std::array<InstrId, 4>{
            decode.template operator()<translator.bits()>(word), decode.template operator()<beqz_alone.bits()>(word),
            decode.template operator()<all_but_b.bits()>(word), decode.template operator()<none.bits()>(word)};
    };
    const auto by_table = []<uint32_t bits>(uint32_t word) {
        return Instruction::decode_with<bits>(word, 0x80001000).id();
    };
    const auto by_constructor = []<uint32_t bits>(uint32_t word) {
        return Instruction(word, 0x80001000, DecoderOptions::from_bits(bits)).id();
    };
    EXPECT_EQ(
        countMismatches(0x2545F491u,
                        [&](uint32_t word) { return decode_all(word, by_table) != decode_all(word, by_constructor); }),
        0);
}

// The flag queries, which read what the walk's leaf carries, against the descriptor row of the
// id reported, under the process-wide default, the translator's switches and none, and through
// decode_with; the all-zero word (nop, reached through sll's leaf) comes up among them.
TEST(DecoderTableWalk, TheFlagsAreThoseOfTheReportedId) {
    static constexpr DecoderOptions translator =
        DecoderOptions::none().with(PseudoForm::b, true).with(PseudoForm::negu, true);
    const auto flags_differ = [](const Instruction& instr) {
        const uint8_t flags = detail::instr_info(instr.id()).flags;
        return instr.modifies_rd() != ((flags & detail::modifies_rd) != 0) ||
               instr.modifies_rt() != ((flags & detail::modifies_rt) != 0) ||
               instr.is_branch() != ((flags & detail::branch) != 0) || instr.is_jump() != ((flags & detail::jump) != 0);
    };
    EXPECT_EQ(countMismatches(0x7F4A7C15u,
                              [&](uint32_t word) {
                                  return flags_differ(Instruction(word, 0x80001000, DecoderOptions::all())) ||
                                         flags_differ(Instruction(word, 0x80001000, DecoderOptions::none())) ||
                                         flags_differ(Instruction(word, 0x80001000, translator)) ||
                                         flags_differ(Instruction::decode_with<translator.bits()>(word, 0x80001000));
                              }),
              0);
}

} // namespace
