// Every integer instruction the live generator supports, run by the generated code and by a
// reference MIPS CPU on the same inputs: each case is one instruction (or a multiply-divide
// with mfhi and mflo, or a branch with its delay slot) followed by jr ra, all assembled into
// one mod, translated once and run from identical registers and memory. Each case runs twice:
// as written, with every register in the context, and inside a loop that never repeats, which
// makes the generator hold the registers the case uses in host registers.
//
// Inputs: the fixed seeds 0, 1, -1, 0x7FFFFFFF, 0xFFFFFFFF80000000, 0x0000000080000000 and
// 0x123456789ABCDEF0 in every pairing, a few named pairs, and random values from a seed that
// every failure prints (N64TAVRIC_DIFFERENTIAL_SEED chooses another). Memory cases address a
// window at every offset from 0 to 7 the instruction allows. Every general register and the
// window are compared.
//
// Where the reference is no reference:
// - sra, srav and an lwr that keeps part of its register, of a register that is not a
//   sign-extended word, are left undefined by the architecture: the generator keeps the console
//   CPU's rule (the whole register shifts, the upper half stays), the reference another; these
//   get sign-extended words;
// - a trapping add or subtract that overflows is skipped (the console would take an exception);
// - a division by zero is checked against the console's rule (lo -1, or 1 for a negative
//   dividend, and unsigned all ones; hi the dividend), which the reference does not follow.

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "differential_support.h"
#include "live_fixture.h"
#include "mips_emulator.h"
#include "sanitizer.h"
#include "tavric/rdram.h"
#include "translation_fixture.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;
namespace rd = tavric::rdram;

constexpr uint32_t mod_base = 0x80400000;
constexpr uint32_t emulator_memory = 0x00800000;
constexpr uint32_t window = 0x80200000;
constexpr uint32_t window_size = 48;
constexpr uint32_t return_sentinel = 0x80000100;

constexpr uint64_t fixed_seeds[] = {
    0, 1, ~uint64_t{0}, 0x7FFFFFFF, 0xFFFFFFFF80000000ull, 0x0000000080000000ull, 0x123456789ABCDEF0ull,
};
constexpr std::pair<uint64_t, uint64_t> named_pairs[] = {
    {0x7FFFFFFF, 2},
    {~uint64_t{0}, 2},
    {0x8000000000000000ull, ~uint64_t{0}},
    {0xFFFFFFFF80000000ull, ~uint64_t{0}},
};

enum class Shape { alu, memory };
enum class Division { none, div, divu, ddiv, ddivu };

struct DiffCase {
    std::string name;
    std::string body;
    Shape shape = Shape::alu;
    bool word_inputs = false; // a0 and a1 are sign-extended words (see the file's notes)
    bool traps = false;       // overflow raises an exception on the console
    Division division = Division::none;
    // Memory: the access size (offsets that are multiples of it), or 1 for the unaligned forms
    // and bytes (every offset), and the displacement.
    uint32_t access_size = 0;
    int32_t displacement = 0;
};

std::vector<DiffCase> make_cases() {
    std::vector<DiffCase> cases;
    const auto alu = [&](std::string name, std::string body, bool word_inputs = false, bool traps = false) {
        cases.push_back({std::move(name), std::move(body), Shape::alu, word_inputs, traps});
    };
    for (const char* op : {"add", "sub", "dadd", "dsub"}) {
        alu(op, fmt::format("{} $v0, $a0, $a1", op), false, true);
    }
    for (const char* op : {"addu", "subu", "daddu", "dsubu", "and", "or", "xor", "nor", "slt", "sltu"}) {
        alu(op, fmt::format("{} $v0, $a0, $a1", op));
    }
    alu("negu", "negu $v0, $a1");
    alu("addu to r0", "addu $zero, $a0, $a1");
    alu("or from r0", "or $v0, $zero, $a1");
    for (const char* op : {"sllv", "srlv", "dsllv", "dsrlv", "dsrav"}) {
        alu(op, fmt::format("{} $v0, $a1, $a0", op));
    }
    alu("srav", "srav $v0, $a1, $a0", true);
    for (int sa : {0, 1, 7, 31}) {
        for (const char* op : {"sll", "srl", "dsll", "dsrl", "dsra", "dsll32", "dsrl32", "dsra32"}) {
            alu(fmt::format("{} {}", op, sa), fmt::format("{} $v0, $a1, {}", op, sa));
        }
        alu(fmt::format("sra {}", sa), fmt::format("sra $v0, $a1, {}", sa), true);
    }
    for (int imm : {0, 1, 0x7FFF, -0x8000, -1}) {
        alu(fmt::format("addiu {}", imm), fmt::format("addiu $v0, $a0, {}", imm));
        alu(fmt::format("addi {}", imm), fmt::format("addi $v0, $a0, {}", imm), false, true);
        alu(fmt::format("daddiu {}", imm), fmt::format("daddiu $v0, $a0, {}", imm));
        alu(fmt::format("daddi {}", imm), fmt::format("daddi $v0, $a0, {}", imm), false, true);
        alu(fmt::format("slti {}", imm), fmt::format("slti $v0, $a0, {}", imm));
        alu(fmt::format("sltiu {}", imm), fmt::format("sltiu $v0, $a0, {}", imm));
    }
    for (int imm : {0, 1, 0x1234, 0x8000, 0xFFFF}) {
        for (const char* op : {"andi", "ori", "xori"}) {
            alu(fmt::format("{} 0x{:X}", op, imm), fmt::format("{} $v0, $a0, 0x{:X}", op, imm));
        }
        alu(fmt::format("lui 0x{:X}", imm), fmt::format("lui $v0, 0x{:X}", imm));
    }
    for (const char* op : {"mult", "multu", "dmult", "dmultu"}) {
        alu(op, fmt::format("{} $a0, $a1\nmfhi $v0\nmflo $v1", op));
    }
    const std::pair<const char*, Division> divisions[] = {
        {"div", Division::div}, {"divu", Division::divu}, {"ddiv", Division::ddiv}, {"ddivu", Division::ddivu}};
    for (const auto& [op, division] : divisions) {
        // The three-operand form is the instruction itself, without the assembler's checks.
        cases.push_back(
            {op, fmt::format("{} $zero, $a0, $a1\nmfhi $v0\nmflo $v1", op), Shape::alu, false, false, division});
    }
    alu("mthi mtlo", "mthi $a0\nmtlo $a1\nmfhi $v0\nmflo $v1");
    // Branches: the delay slot runs on both paths (or, for the likely forms, only when taken).
    for (const char* op : {"beq", "bne", "beql", "bnel"}) {
        alu(op, fmt::format("{} $a0, $a1, 1f\naddiu $v0, $zero, 1\naddiu $v1, $zero, 2\n1:", op));
    }
    for (const char* op : {"bgez", "bgtz", "blez", "bltz", "bgezl", "bgtzl", "blezl", "bltzl"}) {
        alu(op, fmt::format("{} $a0, 1f\naddiu $v0, $zero, 1\naddiu $v1, $zero, 2\n1:", op));
    }
    // A set-on-less-than whose result a branch tests at once (the generator branches on the
    // compare's flags), with a delay slot that uses the result.
    for (const char* set : {"slt $v0, $a0, $a1", "sltu $v0, $a0, $a1", "slti $v0, $a0, 5", "sltiu $v0, $a0, -3"}) {
        for (const char* branch : {"bnez", "beqz", "bnezl", "beqzl"}) {
            alu(fmt::format("{} {}", set, branch),
                fmt::format("{}\n{} $v0, 1f\naddu $v1, $v0, $a1\naddiu $v1, $zero, 2\n1:", set, branch));
        }
    }
    // Short programs with loops and joins: a loop closed by one conditional jump (its delay
    // slot moved before the branch), words left unextended in host registers across labels, and
    // the places where they must be extended (a whole-register read, a join with a wide value, a
    // register whose upper half the loop reads while only its low word is known on the way back).
    const std::pair<const char*, const char*> programs[] = {
        {"counted loop", "li $t0, 3\nmove $v0, $zero\n1: addu $v0, $v0, $a0\naddiu $t0, $t0, -1\n"
                         "bne $t0, $zero, 1b\nsll $v1, $v0, 1"},
        {"loop over a wide register", "li $t0, 4\n1: addiu $a0, $a0, 8\naddiu $t0, $t0, -1\nbne $t0, $zero, 1b\nnop"},
        {"loop reading a wide register", "li $t0, 3\n1: dsll $v1, $a0, 1\naddiu $t0, $t0, -1\nbne $t0, $zero, 1b\n"
                                         "addu $a1, $a1, $v1"},
        {"upper half read, word on the way back", "li $t0, 2\n1: dsrl32 $v0, $a0, 0\naddiu $a0, $a0, 1\n"
                                                  "addiu $t0, $t0, -1\nbne $t0, $zero, 1b\nnop"},
        {"likely loop", "li $t0, 3\nmove $v0, $a1\n1: addiu $t0, $t0, -1\nbnel $t0, $zero, 1b\naddu $v0, $v0, $a0"},
        {"branch into another branch's delay slot", "bgez $a0, 1f\nnop\naddiu $v0, $zero, 7\nbne $a1, $zero, 2f\n"
                                                    "1: addiu $v1, $v1, 1\naddiu $a2, $zero, 3\n2:"},
        {"additions into registers kept in the context", "addu $a0, $a0, $a1\naddiu $t5, $a0, 16\n"
                                                         "addiu $t6, $t5, -3\naddiu $a2, $t6, 5\nor $v0, $t6, $a0"},
        {"delay slot writing the branch's first register", "bne $a0, $a1, 1f\naddiu $a0, $a0, 1\n"
                                                           "addiu $v1, $zero, 2\n1: or $v0, $a0, $zero"},
        {"delay slot writing the branch's second register", "beq $a1, $a0, 1f\nxor $a0, $a0, $a1\n"
                                                            "addiu $v1, $zero, 2\n1: or $v0, $a0, $zero"},
        {"jump back", "li $t0, 3\n1: beq $t0, $zero, 2f\nnop\naddiu $t0, $t0, -1\nb 1b\naddu $a1, $a1, $a0\n2:"},
        {"join of a word and a wide value", "beq $a0, $a1, 1f\naddu $v0, $a0, $a1\ndaddu $v0, $a0, $a1\n"
                                            "1: dsra32 $v1, $v0, 0"},
        {"words compared", "addu $t0, $a0, $a1\nsubu $t1, $a0, $a1\nslt $v0, $t0, $t1\nsltu $v1, $t0, $t1\n"
                           "slti $a2, $t0, -5\nsltiu $a3, $t1, 7"},
        {"branches on words", "addu $t0, $a0, $a1\nbltz $t0, 1f\naddiu $v0, $zero, 1\naddiu $v0, $zero, 2\n"
                              "1: bne $t0, $a0, 2f\nnop\naddiu $v1, $zero, 3\n2: beq $t0, $zero, 3f\nnop\n"
                              "addiu $a2, $zero, 4\n3:"},
        {"bitwise words", "addu $t0, $a0, $a1\nsubu $t1, $a1, $a0\nand $t2, $t0, $t1\nor $t3, $t0, $a1\n"
                          "nor $v0, $t2, $t1\nxor $v1, $t3, $t2\nori $a2, $t0, 0x8001\ndsrl32 $a3, $v0, 0"},
        {"shifts of words", "addu $t0, $a0, $a1\nsra $v0, $t0, 3\nsrav $v1, $t0, $a1\nsrlv $a2, $t0, $a0\n"
                            "sllv $a3, $t0, $a0\nsubu $t1, $zero, $t0\ndsrl32 $t2, $t1, 0"},
        {"moves of words", "addu $t0, $a0, $a1\nmove $t1, $t0\nor $t2, $t1, $zero\naddu $t3, $t2, $zero\n"
                           "dsrl32 $v0, $t2, 0\ndsll32 $v1, $t3, 0"},
        {"compares of a bare word and a whole register",
         "addu $t0, $a0, $a1\nslt $v0, $t0, $a1\naddu $t1, $a1, $a0\nsltu $v1, $a0, $t1"},
        {"bitwise words into a source", "addu $t0, $a0, $a1\nsubu $t1, $a1, $a0\nxor $t1, $t0, $t1\n"
                                        "and $t0, $t1, $t0\nor $v0, $t0, $t1\nxor $v1, $t1, $t1\nand $a2, $t0, $t0"},
        {"negations of words", "addu $t0, $a0, $a1\nnor $v0, $t0, $zero\nnor $t0, $t0, $zero\nnegu $v1, $t0\n"
                               "negu $t0, $t0\ndsrl32 $a2, $v0, 0\ndsrl32 $a3, $t0, 0"},
        {"negations of words, r0 first", "addu $t0, $a0, $a1\nnor $v0, $zero, $t0\nsubu $t1, $t0, $a0\n"
                                         "nor $t1, $zero, $t1\nor $v1, $t1, $zero"},
        {"negations of whole values",
         "daddu $t0, $a0, $a1\nnor $v0, $zero, $t0\nnor $v1, $t0, $zero\n"
         "daddu $t1, $a1, $a1\nnor $t1, $zero, $t1\nnor $t0, $t0, $zero\nor $a2, $t1, $t0"},
        {"moves of r0", "addu $v0, $a0, $a1\nor $v0, $zero, $zero\nor $v1, $zero, $zero\ndsrl32 $a2, $a0, 0\n"
                        "move $a2, $zero"},
    };
    for (const auto& [name, body] : programs) {
        alu(name, body);
    }
    // Compares written into one of their own sources (the flag cleared first would clobber it),
    // of words made by 32-bit additions.
    alu("compares of words into a source",
        "addu $t0, $a0, $zero\naddu $t1, $a1, $zero\nslt $t2, $t0, $t1\nsltu $t3, $t1, $t0\nslti $t4, $t0, -3\n"
        "sltiu $t5, $t1, 7\nsltu $t0, $t0, $t1\nslt $t1, $t1, $t2\nsltiu $t3, $t3, 1\nor $v0, $t0, $t1\n"
        "sll $t4, $t4, 1\nor $v1, $t4, $t5\nor $v1, $v1, $t3\nor $v1, $v1, $t2",
        true);
    // A delay slot that leaves the host flags alone (a move, a store) between a set-on-less-than
    // and the branch on its result, and ones that do not (a constant, an addition in place).
    for (const char* slot : {"move $v1, $a1", "lui $v1, 0x1234", "addu $v1, $a1, $a0", "addiu $v1, $v1, 1",
                             "andi $v1, $zero, 5", "addiu $v1, $zero, 7", "or $v1, $zero, $zero"}) {
        alu(fmt::format("sltu bnez, slot {}", slot),
            fmt::format("sltu $v0, $a0, $a1\nbnez $v0, 1f\n{}\naddiu $a2, $zero, 2\n1:", slot));
    }
    // A set-on-less-than translated as its branch's own comparison, the register set on each way
    // out: loops entered at the compare, whose head only the branch reaches, over values started
    // next to the edge (an operand, 0x7FFF, -0x8000, 0, a constant in a register) so that passes
    // fall on both sides of it and on it; and a forward branch whose target reads the register.
    const std::pair<const char*, const char*> edges[] = {
        {"slt $v0, $t0, $a1", "move $t3, $a1"},
        {"sltu $v0, $t0, $a1", "move $t3, $a1"},
        {"slti $v0, $t0, 0x7FFF", "li $t3, 0x7FFF"},
        {"slti $v0, $t0, -0x8000", "li $t3, -0x8000"},
        {"sltiu $v0, $t0, 0x7FFF", "li $t3, 0x7FFF"},
        {"sltiu $v0, $t0, -0x8000", "li $t3, -0x8000"},
        {"slti $v0, $t0, 0", "move $t3, $zero"},
        {"slt $v0, $t0, $t1", "li $t1, 0x7FFF\nmove $t3, $t1"},
        {"sltu $v0, $t0, $t1", "li $t1, -0x8000\nmove $t3, $t1"},
    };
    for (const auto& [set, edge] : edges) {
        for (const char* branch : {"bnez", "beqz"}) {
            const std::pair<const char*, std::string> starts[] = {
                {"near the edge", fmt::format("{}\nandi $t0, $a0, 3\ndaddu $t0, $t0, $t3\ndaddiu $t0, $t0, -2", edge)},
                {"from a0", fmt::format("{}\nmove $t0, $a0", edge)},
            };
            for (const auto& [start, code] : starts) {
                alu(fmt::format("{} {} loop, {}", set, branch, start),
                    fmt::format("{}\nli $t2, 4\nb 2f\nnop\n1: daddiu $t0, $t0, 1\naddiu $t2, $t2, -1\n"
                                "beqz $t2, 3f\nnop\n2: {}\n{} $v0, 1b\naddu $v1, $v1, $t0\n3:",
                                code, set, branch));
            }
        }
    }
    for (const char* set :
         {"slt $v0, $a0, $a1", "sltu $v0, $a0, $a1", "slti $v0, $a0, -0x8000", "sltiu $v0, $a0, 0x7FFF"}) {
        for (const char* branch : {"bnez", "beqz"}) {
            alu(fmt::format("{} {} forward", set, branch),
                fmt::format("{}\n{} $v0, 2f\naddiu $v1, $zero, 5\naddu $a2, $v0, $a1\nb 3f\nnop\n"
                            "2: addu $a3, $v0, $a0\n3:",
                            set, branch));
        }
    }

    // A loop closed by a set-on-less-than and its branch, whose head writes nothing the compare
    // set before the compare runs again: the register is set only where the loop is left by a
    // branch of its own (read there, or only at the end), and at the head itself where the exit
    // is shared, where the exit's code writes it first, or where the loop reads it. The compare's
    // delay slot copies the counter; in the loops "with a copy" the head reads the copy (by
    // additions, which then read the counter while the copy is not run on the way back; by other
    // operations; at the exit; after the join).
    const auto compare_loop = [&](const char* name, const char* head, const char* exit, const char* join = "",
                                  bool with_copy = false) {
        alu(fmt::format("compare loop{}, {}", with_copy ? " with a copy" : "", name),
            fmt::format("andi $t0, $a0, 7\nmove $t1, $zero\nli $a3, 5\nb 2f\nnop\n"
                        "1: {}\nbeq $t1, $t0, 3f\naddiu $t1, {}, 1\n"
                        "2: {}addiu $v1, $v1, 1\nslt $a3, $t1, $a1\nbnez $a3, 1b\nmove $a2, $t1\n"
                        "b 4f\nnop\n3: {}\n4:",
                        head, with_copy ? "$a2" : "$t1", join, exit));
    };
    compare_loop("exit reads it", "addiu $v0, $v0, 3", "addu $a2, $a3, $a0");
    compare_loop("exit leaves it", "addiu $v0, $v0, 3", "nop");
    compare_loop("exit writes it first", "addiu $v0, $v0, 3", "move $a3, $a0\naddu $a2, $a3, $a1");
    compare_loop("head reads it", "addu $v0, $v0, $a3", "nop");
    compare_loop("read after the join", "addiu $v0, $v0, 3", "nop", "addu $v0, $v0, $a3\n");
    compare_loop("exit shared", "bltz $a1, 3f\naddiu $v0, $v0, 3", "addu $a2, $a3, $a0");
    compare_loop("second exit", "bltz $a1, 5f\naddiu $v0, $v0, 3",
                 "addu $a2, $a3, $a0\nb 4f\nnop\n5: or $v0, $a3, $a0");
    compare_loop("read by additions", "addu $v0, $a2, $v0\naddiu $t2, $a2, 5", "move $a2, $zero", "", true);
    compare_loop("read by a shift", "sll $v0, $a2, 1", "move $a2, $zero", "", true);
    compare_loop("read at the exit", "addu $v0, $a2, $v0", "addu $v0, $v0, $a2", "", true);
    compare_loop("live at the end", "addu $v0, $a2, $v0", "nop", "", true);
    compare_loop("read after the join", "addu $v0, $a2, $v0", "move $a2, $zero", "addu $v0, $v0, $a2\n", true);

    const std::pair<const char*, uint32_t> accesses[] = {
        {"lb", 1},  {"lbu", 1}, {"lh", 2},  {"lhu", 2}, {"lw", 4},  {"lwu", 4}, {"ld", 8},
        {"sb", 1},  {"sh", 2},  {"sw", 4},  {"sd", 8},  {"lwl", 1}, {"lwr", 1}, {"ldl", 1},
        {"ldr", 1}, {"swl", 1}, {"swr", 1}, {"sdl", 1}, {"sdr", 1},
    };
    for (const auto& [op, size] : accesses) {
        for (int32_t displacement : {0, -16}) {
            DiffCase c{fmt::format("{} {}", op, displacement), fmt::format("{} $a1, {}($a0)", op, displacement),
                       Shape::memory};
            c.word_inputs = std::string_view(op) == "lwr";
            c.access_size = size;
            c.displacement = displacement;
            cases.push_back(c);
        }
    }
    // A pointer held in a host register and stepped in a loop, the base of word loads and stores
    // with offsets on both sides: made by a move (a whole value, on the path into the loop) and by
    // an addition (a bare word), each meeting the other form at the loop's label.
    alu("pointer from a move, stepped down",
        "move $t0, $a0\naddiu $t1, $zero, 2\n2:\nlw $v0, 0($t0)\nsw $v0, 4($t0)\naddiu $t0, $t0, -4\n"
        "addiu $t1, $t1, -1\nbnez $t1, 2b\nsw $a1, 8($t0)");
    cases.back().shape = Shape::memory;
    cases.back().access_size = 4;
    alu("pointer from an addition, negative offsets",
        "addiu $t0, $a0, 8\naddiu $t1, $zero, 2\n2:\nlw $v0, -8($t0)\naddiu $t1, $t1, -1\nsw $v0, -4($t0)\n"
        "bnez $t1, 2b\naddiu $t0, $t0, -4\nlw $v1, 4($t0)");
    cases.back().shape = Shape::memory;
    cases.back().access_size = 4;
    // A base register holding a whole 64-bit value that a label allows as a bare word, reached by
    // a branch that is one conditional jump: the path that falls through reads its upper half.
    alu("wide base, fused branch past a read of its upper half",
        "dsll32 $t1, $a1, 0\ndaddu $t0, $a0, $t1\nbltz $a1, 2f\nnop\ndsrl32 $v0, $t0, 0\n2:\nor $t0, $a0, $zero\n"
        "lw $v1, 0($t0)");
    cases.back().shape = Shape::memory;
    cases.back().access_size = 4;
    // A word from a bitwise operation of two registers, extended in place by a 64-bit read and
    // copied: the copy is no zero-extended base.
    alu("pointer from an xor, extended and moved",
        "addu $t1, $zero, $zero\naddu $t2, $a0, $zero\nxor $t0, $t2, $t1\ndsll32 $t4, $t0, 0\nmove $t3, $t0\n"
        "lw $v0, 0($t3)\nsw $v0, 4($t3)");
    cases.back().shape = Shape::memory;
    cases.back().access_size = 4;
    alu("sw from r0", "sw $zero, 0($a0)");
    cases.back().shape = Shape::memory;
    cases.back().access_size = 4;
    alu("slt bnez, store in the slot", "slt $v0, $a1, $zero\nbnez $v0, 1f\nsw $a1, 0($a0)\naddiu $v1, $zero, 3\n1:");
    cases.back().shape = Shape::memory;
    cases.back().access_size = 4;
    return cases;
}

uint64_t sign_extend_word(uint64_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value))));
}

// The console's results of a division by zero: hi, lo.
std::pair<uint64_t, uint64_t> console_division_by_zero(Division division, uint64_t dividend) {
    switch (division) {
    case Division::div: {
        const uint64_t word = sign_extend_word(dividend);
        return {word, static_cast<int64_t>(word) < 0 ? 1 : ~uint64_t{0}};
    }
    case Division::divu: return {sign_extend_word(dividend), ~uint64_t{0}};
    case Division::ddiv: return {dividend, static_cast<int64_t>(dividend) < 0 ? 1 : ~uint64_t{0}};
    default: return {dividend, ~uint64_t{0}};
    }
}

bool divides_by_zero(Division division, uint64_t divisor) {
    switch (division) {
    case Division::none: return false;
    case Division::div:
    case Division::divu: return static_cast<uint32_t>(divisor) == 0;
    default: return divisor == 0;
    }
}

uint64_t random_value(std::mt19937_64& rng) {
    // Wide values, sign-extended words and small numbers, which reach different edges.
    switch (rng() % 3) {
    case 0: return rng();
    case 1: return sign_extend_word(rng());
    default: return static_cast<uint64_t>(static_cast<int64_t>(rng() % 65) - 32);
    }
}

uint64_t differential_seed() {
    if (const char* text = std::getenv("N64TAVRIC_DIFFERENTIAL_SEED")) {
        return std::strtoull(text, nullptr, 0);
    }
    return 0x5EED1E55;
}

class DifferentialTest : public MipsFixtureTest {};

TEST_F(DifferentialTest, EmulatorReachesTheConsoleSegment) {
    MipsEmulator emulator(emulator_memory);
    EXPECT_EQ(emulator.probe(), "");
}

TEST_F(DifferentialTest, GeneratedCodeMatchesTheReferenceCpu) {
    MipsEmulator emulator(emulator_memory);
    ASSERT_EQ(emulator.probe(), "");

    const std::vector<DiffCase> cases = make_cases();
    LiveMod live = differential_mod(cases, dir_.path(), mod_base);
    ASSERT_TRUE(live.translate());
    copy_code(live, emulator);

    const uint64_t seed = differential_seed();
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> seeds(std::begin(fixed_seeds), std::end(fixed_seeds));
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (uint64_t a : fixed_seeds) {
        for (uint64_t b : fixed_seeds) {
            pairs.emplace_back(a, b);
        }
    }
    pairs.insert(pairs.end(), std::begin(named_pairs), std::end(named_pairs));
    for (int i = 0; i < 32; i++) {
        pairs.emplace_back(random_value(rng), random_value(rng));
    }
    for (int i = 0; i < 8; i++) {
        seeds.push_back(random_value(rng));
    }

    // Generated code carries no sanitizer checks: AddressSanitizer's run, where every reference run
    // costs several times as much, takes every eighth pair (a different eighth for each case).
    const size_t pair_stride = test_support::address_sanitized ? 8 : 1;
    std::vector<std::string> mismatches;
    size_t compared = 0;
    size_t skipped = 0;
    const auto run_case = [&](const std::string& function, const DiffCase& c, uint64_t a0, uint64_t a1) {
        if (c.word_inputs) {
            a0 = sign_extend_word(a0);
            a1 = sign_extend_word(a1);
        }
        uint64_t registers[32];
        for (uint64_t& r : registers) {
            r = rng();
        }
        registers[0] = 0;
        registers[4] = a0;
        registers[5] = a1;
        registers[31] = sign_extend_word(return_sentinel);
        uint8_t bytes[window_size];
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        rd::copy_to_rdram(live.memory.rdram(), window, bytes, window_size);
        emulator.write(window, bytes, window_size);

        emulator.set_gprs(registers);
        const EmulatorRun reference = emulator.run_short(live.mod.address_of(function), return_sentinel);
        if (!reference.completed) {
            if (c.traps && reference.exception == MipsEmulator::exception_overflow) {
                skipped++;
                return;
            }
            mismatches.push_back(
                fmt::format("{} ({}): a0=0x{:016X} a1=0x{:016X}: the reference CPU stopped (exception {})", c.name,
                            function, a0, a1, reference.exception));
            return;
        }
        uint64_t expected[32];
        emulator.get_gprs(expected);
        if (divides_by_zero(c.division, a1)) {
            const auto [hi, lo] = console_division_by_zero(c.division, a0);
            expected[2] = hi;
            expected[3] = lo;
        }

        CpuContext ctx;
        tavric_init_context(&ctx);
        gpr* actual = &ctx.r0;
        for (int r = 0; r < 32; r++) {
            actual[r] = registers[r];
        }
        live.function(function)(live.memory.rdram(), &ctx);
        compared++;

        const std::string inputs = fmt::format("{} ({}): a0=0x{:016X} a1=0x{:016X}", c.name, function, a0, a1);
        for (int r = 0; r < 32; r++) {
            if (actual[r] != expected[r]) {
                mismatches.push_back(
                    fmt::format("{}: r{} expected 0x{:016X}, got 0x{:016X}", inputs, r, expected[r], actual[r]));
            }
        }
        uint8_t reference_window[window_size];
        uint8_t generated_window[window_size];
        emulator.read(window, reference_window, window_size);
        rd::copy_from_rdram(generated_window, live.memory.rdram(), window, window_size);
        for (uint32_t i = 0; i < window_size; i++) {
            if (reference_window[i] != generated_window[i]) {
                mismatches.push_back(fmt::format("{}: byte {} of the window expected 0x{:02X}, got 0x{:02X}", inputs, i,
                                                 reference_window[i], generated_window[i]));
            }
        }
    };

    for (size_t index = 0; index < cases.size(); index++) {
        const DiffCase& c = cases[index];
        for (const char* prefix : {"case_", "held_"}) {
            const std::string function = fmt::format("{}{}", prefix, index);
            if (c.shape == Shape::alu) {
                for (size_t pair = index % pair_stride; pair < pairs.size(); pair += pair_stride) {
                    run_case(function, c, pairs[pair].first, pairs[pair].second);
                }
                continue;
            }
            // The accessed unit lies inside the window at every offset.
            for (uint32_t offset = 0; offset < 8; offset += c.access_size) {
                const uint32_t base = window + 16 + offset - static_cast<uint32_t>(c.displacement);
                for (uint64_t value : seeds) {
                    run_case(function, c, sign_extend_word(base), value);
                }
            }
        }
    }

    std::string report;
    for (size_t i = 0; i < mismatches.size() && i < 40; i++) {
        report += mismatches[i] + "\n";
    }
    EXPECT_EQ(mismatches.size(), 0u) << "seed 0x" << std::hex << seed << std::dec << ", " << compared
                                     << " runs compared, " << skipped << " skipped\n"
                                     << report;
    EXPECT_GT(compared, 20000u / pair_stride);
}

} // namespace
