// The decoder's branch-free table walk against its field-by-field form, over every combination
// of the fields either of them reads (opcode, rs, rt, funct), with the other bits varied.
#include <gtest/gtest.h>

#include <cstdint>

#include "n64tavric/instruction.h"

namespace {

using namespace N64Tavric;

TEST(DecoderTableWalk, AgreesWithTheFieldByFieldDecoderOnEveryCombination) {
    uint32_t noise = 0x9E3779B9u;
    int mismatches = 0;
    for (uint32_t opcode = 0; opcode < 64; opcode++) {
        for (uint32_t rs = 0; rs < 32; rs++) {
            for (uint32_t rt = 0; rt < 32; rt++) {
                for (uint32_t funct = 0; funct < 64; funct++) {
                    noise = noise * 1664525u + 1013904223u;
                    // rd and sa vary; zero in one case of four so that the all-zero word comes up.
                    const uint32_t middle = (noise & 3u) == 0 ? 0 : (noise >> 8) & 0xFFC0u;
                    const uint32_t word = (opcode << 26) | (rs << 21) | (rt << 16) | middle | funct;
                    if (detail::decode_base_id(word) != detail::decode_base_id_by_fields(word) && ++mismatches <= 10) {
                        ADD_FAILURE() << "word 0x" << std::hex << word;
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
