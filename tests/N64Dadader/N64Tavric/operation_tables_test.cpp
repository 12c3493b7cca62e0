// The operation tables against the instruction set as the CPU defines it, and the decoder's
// query for words the CPU does not execute as named.

#include <gtest/gtest.h>

#include "loaded_mod.h"
#include "mips_toolchain.h"
#include "n64tavric/instruction.h"
#include "n64tavric/operation_tables.h"
#include "n64tavric/reserved_encoding.h"
#include "n64tavric/translator.h"
#include "temp_folder.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

// Pins the tables that map an instruction id to its operands, conversions and kind, and the query
// that tells whether a word is reserved. The tables are checked by size, by lookup, by chosen rows
// and, for float compares, by deriving each expected kind from the encoded condition. The reserved
// query is checked from two sides: hand-encoded words with known answers, and a compiled module in
// which no word may be reserved. Words are decoded with the translator's own options, so the ids
// are those the translator works with.
TEST(OperationTables, RowCounts) {
    EXPECT_EQ(unary_op_table.size(), 35u);
    EXPECT_EQ(binary_op_table.size(), 92u);
    EXPECT_EQ(conditional_branch_table.size(), 20u);
    EXPECT_EQ(store_op_table.size(), 10u);
    // Every row is found under its own id.
    for (const auto& row : binary_op_table.rows()) {
        // Compares addresses, not contents: if two rows shared an id, a lookup could return only
        // one of them and the other would fail here.
        EXPECT_EQ(binary_op_table.find(row.id), &row.spec) << instr_id_name(row.id);
    }
    // An id without a row in the table gives nullptr, which is what the ASSERT_NE checks in the
    // other tests rely on before they dereference.
    EXPECT_EQ(binary_op_table.find(InstrId::jal), nullptr);
    EXPECT_EQ(unary_op_table.find(InstrId::count), nullptr);
}

TEST(OperationTables, SpotRows) {
    using enum OperandKind;
    using enum UnaryKind;

    const BinaryOpSpec* srl = binary_op_table.find(InstrId::srl);
    ASSERT_NE(srl, nullptr);
    EXPECT_EQ(srl->conversions[0], unsigned_word); // the low word shifted, not the whole register
    EXPECT_EQ(srl->sources[1], sa);

    const BinaryOpSpec* sra = binary_op_table.find(InstrId::sra);
    ASSERT_NE(sra, nullptr);
    // Unlike srl, the source is the whole register, so bits of the upper half move down into the
    // word. For 0x0000000180000000 shifted by 4 the low word is 0x18000000; starting from the
    // sign-extended low word it would be 0xF8000000.
    EXPECT_EQ(sra->conversions[0], signed_doubleword);

    const BinaryOpSpec* sltiu = binary_op_table.find(InstrId::sltiu);
    ASSERT_NE(sltiu, nullptr);
    EXPECT_EQ(sltiu->kind, BinaryKind::less);
    EXPECT_EQ(sltiu->sources[1], imm_s16); // sign-extended, then compared unsigned
    // With an immediate of -1 the right side becomes 0xFFFFFFFFFFFFFFFF, so the result is 1 for
    // every register value except that one.
    EXPECT_EQ(sltiu->conversions[0], unsigned_doubleword);

    const BinaryOpSpec* dsll32 = binary_op_table.find(InstrId::dsll32);
    ASSERT_NE(dsll32, nullptr);
    // The sa field has five bits and reaches only 31; an encoded 3 here means a shift by 35.
    EXPECT_EQ(dsll32->sources[1], sa_plus_32);

    const BinaryOpSpec* lwc1 = binary_op_table.find(InstrId::lwc1);
    ASSERT_NE(lwc1, nullptr);
    EXPECT_EQ(lwc1->kind, BinaryKind::load_word);
    // The kind is that of a word load, and only the destination sends the result to an FPR.
    EXPECT_EQ(lwc1->destination, ft_word);

    const BinaryOpSpec* ldc1 = binary_op_table.find(InstrId::ldc1);
    ASSERT_NE(ldc1, nullptr);
    EXPECT_EQ(ldc1->destination, ft_bits);
    EXPECT_TRUE(ldc1->check_fr);

    const BranchSpec* bc1f = conditional_branch_table.find(InstrId::bc1f);
    ASSERT_NE(bc1f, nullptr);
    // Branch on false is expressed as the condition being equal to zero, so it needs no comparison
    // kind of its own.
    EXPECT_EQ(bc1f->comparison, BinaryKind::equal);
    EXPECT_EQ(bc1f->sources[0], fpu_condition);
    EXPECT_EQ(bc1f->sources[1], zero);

    const BinaryOpSpec* negu = binary_op_table.find(InstrId::negu);
    ASSERT_NE(negu, nullptr);
    EXPECT_EQ(negu->kind, BinaryKind::subtract_word);
    // The row names the rs field rather than a constant zero. In a negu that field is register 0,
    // which reads as zero, so the subtraction gives 0 - rt.
    EXPECT_EQ(negu->sources[0], rs);
    EXPECT_EQ(negu->sources[1], rt);

    const StoreOpSpec* sdc1 = store_op_table.find(InstrId::sdc1);
    ASSERT_NE(sdc1, nullptr);
    EXPECT_EQ(sdc1->kind, StoreKind::store_fpr_doubleword);
    EXPECT_EQ(sdc1->value, ft_bits);
}

// The condition field of c.cond.fmt: bit 0 unordered, bit 1 equal, bit 2 less; bit 3 makes the
// compare signalling, which changes nothing here. Each of the 32 compares must be the kind its
// bits name, so that isnan (c.un) and the unordered compares see NaN.
TEST(OperationTables, FloatComparesFollowTheirConditionBits) {
    for (const bool is_double : {false, true}) {
        for (uint32_t cond = 0; cond < 16; cond++) {
            // Format 16 is single and 17 double, ft is $f2 and fs is $f4. A single compare with
            // cond 2 gives 0x46022032, which is c.eq.s $f4,$f2.
            const uint32_t word = 0x46000030u | ((is_double ? 17u : 16u) << 21) | (2u << 16) | (4u << 11) | cond;
            const Instruction instruction(word, 0x80000000, translator_decoder_options);
            const BinaryOpSpec* row = binary_op_table.find(instruction.id());
            ASSERT_NE(row, nullptr) << instruction.mnemonic();
            const bool unordered = cond & 1;
            const bool equal = cond & 2;
            const bool less = cond & 4;
            // Stays for cond 0 and cond 8, where none of the three low bits is set. Bit 3 is never
            // looked at, so cond 14 expects the same kind as cond 6, less or equal.
            BinaryKind expected = BinaryKind::always_false;
            if (unordered) {
                expected =
                    less ? (equal ? BinaryKind::unordered_or_less_equal_single : BinaryKind::unordered_or_less_single)
                         : (equal ? BinaryKind::unordered_or_equal_single : BinaryKind::unordered_single);
            } else if (less || equal) {
                expected =
                    less ? (equal ? BinaryKind::less_equal_single : BinaryKind::less_single) : BinaryKind::equal_single;
            }
            // The always-false kind has no single and double variants, so it must not be shifted.
            if (is_double && expected != BinaryKind::always_false) {
                // The double kinds mirror the single ones, in the same order.
                const auto single = static_cast<uint32_t>(expected);
                // Relies on the order of the enumerators: three ordered single kinds are followed
                // by their three doubles, and four unordered single kinds by their four.
                // Reordering BinaryKind or inserting into these groups breaks the arithmetic.
                expected = static_cast<BinaryKind>(
                    single >= static_cast<uint32_t>(BinaryKind::unordered_single) ? single + 4 : single + 3);
            }
            // Compared by name so that a failure prints readable kinds instead of numbers.
            EXPECT_EQ(binary_kind_name(row->kind), binary_kind_name(expected)) << instruction.mnemonic();
            EXPECT_EQ(row->destination, OperandKind::fpu_condition);
            EXPECT_EQ(row->sources[0], is_double ? OperandKind::fs_double : OperandKind::fs_single);
            EXPECT_TRUE(row->check_fr);
            // A NaN operand is ordinary input for a compare, with a defined answer, so the row
            // must not ask for a NaN check.
            EXPECT_FALSE(row->check_nan);
        }
    }
}

TEST(ReservedEncodings, WordsTheCpuDoesNotExecuteAsNamed) {
    struct Case {
        uint32_t word;
        bool reserved;
        const char* what;
    };
    // Mostly pairs of a plain word and the same instruction with a bit set in a field it does not
    // use: 0x00851021 and 0x00851061 differ by 0x40, which makes sa 1. The later true rows are
    // reserved as whole instructions, whatever their fields hold. The last three check that words
    // decoded as pseudo forms are still accepted.
    const Case cases[] = {
        {0x00851021, false, "addu v0,a0,a1"},
        {0x00851061, true, "addu with sa set"},
        {0x00041040, false, "sll v0,a0,1"},
        {0x00241040, true, "sll with rs set"},
        {0x3C021234, false, "lui v0,0x1234"},
        {0x3C221234, true, "lui with rs set"},
        {0x18800003, false, "blez a0"},
        {0x18810003, true, "blez with rt set"},
        {0x03E00008, false, "jr ra"},
        {0x03E00408, true, "jr with a hint"},
        {0x0320F809, false, "jalr t9"},
        {0x00850018, false, "mult a0,a1"},
        {0x00851018, true, "mult with rd set"},
        {0x00001010, false, "mfhi v0"},
        {0x00201010, true, "mfhi with rs set"},
        {0x44820000, false, "mtc1 v0,$f0"},
        {0x44820001, true, "mtc1 with funct set"},
        {0x46020000, false, "add.s $f0,$f0,$f2"},
        {0x46001004, false, "sqrt.s $f0,$f2"},
        {0x46021004, true, "sqrt.s with ft set"},
        {0x46020032, false, "c.eq.s $f0,$f2"},
        {0x46020132, true, "c.eq.s with a condition code"},
        {0x42000018, false, "eret"},
        {0x42000058, true, "eret with bits set"},
        {0x0000000F, false, "sync"},
        {0x0000004F, true, "sync with a type"},
        {0xCC800000, true, "pref"},
        {0x0085100A, true, "movz"},
        {0x0085100B, true, "movn"},
        {0xEC000000, true, "an unknown opcode"},
        {0x00000000, false, "nop"},
        {0x1000FFFF, false, "b"},
        {0x00051023, false, "negu v0,a1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_reserved_encoding(Instruction(c.word, 0x80000000, translator_decoder_options)), c.reserved)
            << c.what;
    }
}

// Nothing the compiler emits for this CPU may be refused.
TEST(ReservedEncodings, CompiledCodeHasNone) {
    const std::string missing = missing_mips_tools();
    if (!missing.empty()) {
        GTEST_SKIP() << "missing MIPS tools:" << missing;
    }
    test_support::TempFolder dir{"n64tavric"};
    // The compiler's run-time helpers stand outside the fixture, as imports.
    ModWriterOptions options;
    options.dependencies = {"libgcc"};
    // The source below divides, multiplies and shifts 64-bit integers and converts them to double,
    // which the compiler may turn into calls to these helpers instead of inline code.
    for (const char* helper : {"__divdi3", "__moddi3", "__muldi3", "__floatdidf", "__floatundidf", "__fixunssfsi",
                               "__ashldi3", "__ashrdi3", "__lshrdi3"}) {
        options.imports.emplace_back(helper, 0);
    }
    // The functions are chosen for the variety of words they yield: variable 64-bit shifts, float
    // and double arithmetic, compares and conversions, byte loads in a loop, and a dense switch
    // that may become a jump through a register. This test only decodes the result, so what the
    // functions compute is irrelevant.
    const LoadedMod mod = load_compiled_mod(R"(
        struct vec { float x, y, z; };
        double weights[8];
        long long mix(long long a, long long b, int s) { return (a << s) ^ (b >> (s & 7)) ^ (a * b) ^ (a / (b | 1)); }
        float dot(const struct vec* a, const struct vec* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
        int classify(float f, double d) { return (f < 0.5f) + (d >= weights[3]) * 2 + (f != f) * 4 + (int)(d * f); }
        unsigned sum(const unsigned char* p, int n) { unsigned s = 0; while (n-- > 0) s += *p++ ^ (s >> 3); return s; }
        int pick(int x) { switch (x) { case 0: return 4; case 1: return x * 9; case 2: return 11; case 3: return -x;
                                       case 4: return x << 3; case 5: return 2; default: return x % 7; } }
        short clamp(int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : (short)v; }
        double scale(int i, long long l, float f) { return (double)i / 3.0 + (double)l + (double)(unsigned)f; }
    )",
                                            dir.path(), options);
    size_t words = 0;
    for (const CodeFunction& function : mod.context.functions) {
        for (size_t i = 0; i < function.words.size(); i++) {
            // The module keeps its words in the target's big-endian byte order: jr $ra,
            // 0x03E00008, is held as 0x0800E003 and has to be swapped before decoding.
            const Instruction instruction(__builtin_bswap32(function.words[i]),
                                          static_cast<uint32_t>(function.address + 4 * i), translator_decoder_options);
            EXPECT_FALSE(is_reserved_encoding(instruction)) << instruction.text();
            words++;
        }
    }
    // Keeps the test from passing on a module that loaded with no functions or hardly any code.
    EXPECT_GT(words, 100u);
}

} // namespace
