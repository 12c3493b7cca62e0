// The decoder's text form against the cross toolchain's disassembler on an object that holds one
// of every instruction the assembler accepts for the VR4300. The disassembler runs without its
// aliases; our decoder runs with every pseudo form off except negu, which the disassembler
// cannot switch off. Both print branch and jump targets as bare hexadecimal.

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mips_toolchain.h"
#include "n64tavric/instruction.h"
#include "temp_folder.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

// Builds an assembly source, has it assembled and disassembled, and holds the decoder to the
// result. The source is a literal list followed by generated lines for the regular families,
// ending with the label that forward branches aim at. The disassembler's listing is parsed into
// records whose address and word feed the decoder and whose strings are the expected text. The ids
// decoded on the way are collected, so the same run also shows which instructions the source fails
// to reach.
std::string fixture_source() {
    // With noreorder the assembler leaves delay slots as written, and noat keeps macros from
    // borrowing $at. Operands of $zero are deliberate: addu, or, nor, beq, bgez and bgezal with it
    // are the encodings a pseudo form could claim, so they show that the base spelling survives.
    // Targets lie on both sides, giving negative and positive offsets, and immediates sit at their
    // limits, such as -32768 and 32767.
    std::string s = R"(
	.set noreorder
	.set noat
	.set gp=64
	.text
	.globl every_instruction
every_instruction:
	nop
	sll $v0,$v1,3
	srl $v0,$v1,3
	sra $v0,$v1,31
	sllv $v0,$v1,$a0
	srlv $v0,$v1,$a0
	srav $v0,$v1,$a0
	jr $a0
	jr $ra
	jalr $ra,$a0
	jalr $a0,$t9
	syscall
	syscall 0xfffff
	break
	break 7
	break 7,3
	break 1023,1023
	sync
	mfhi $v0
	mthi $v0
	mflo $v0
	mtlo $v0
	dsllv $v0,$v1,$a0
	dsrlv $v0,$v1,$a0
	dsrav $v0,$v1,$a0
	mult $a0,$a1
	multu $a0,$a1
	div $zero,$a0,$a1
	divu $zero,$a0,$a1
	dmult $a0,$a1
	dmultu $a0,$a1
	ddiv $zero,$a0,$a1
	ddivu $zero,$a0,$a1
	add $v0,$a0,$a1
	addu $v0,$a0,$a1
	addu $v0,$a0,$zero
	sub $v0,$a0,$a1
	subu $v0,$a0,$a1
	subu $v0,$zero,$a1
	and $v0,$a0,$a1
	or $v0,$a0,$a1
	or $v0,$a0,$zero
	xor $v0,$a0,$a1
	nor $v0,$a0,$a1
	nor $v0,$a0,$zero
	slt $v0,$a0,$a1
	sltu $v0,$a0,$a1
	dadd $v0,$a0,$a1
	daddu $v0,$a0,$a1
	dsub $v0,$a0,$a1
	dsubu $v0,$a0,$a1
	tge $a0,$a1
	tgeu $a0,$a1
	tlt $a0,$a1
	tltu $a0,$a1
	teq $a0,$a1
	teq $a0,$a1,1023
	tne $a0,$a1
	dsll $v0,$v1,3
	dsrl $v0,$v1,3
	dsra $v0,$v1,3
	dsll32 $v0,$v1,0
	dsrl32 $v0,$v1,31
	dsra32 $v0,$v1,3
	bltz $a0,every_instruction
	bgez $a0,forward
	bgez $zero,forward
	bltzl $a0,every_instruction
	bgezl $a0,forward
	tgei $a0,-3
	tgeiu $a0,3
	tlti $a0,3
	tltiu $a0,-32768
	teqi $a0,32767
	tnei $a0,3
	bltzal $a0,every_instruction
	bgezal $a0,forward
	bgezal $zero,forward
	bltzall $a0,every_instruction
	bgezall $a0,forward
	j every_instruction
	jal forward
	beq $a0,$a1,every_instruction
	beq $zero,$zero,forward
	beq $a0,$zero,forward
	bne $a0,$a1,forward
	bne $a0,$zero,forward
	blez $a0,every_instruction
	bgtz $a0,forward
	addi $v0,$a0,-5
	addiu $sp,$sp,-24
	slti $v0,$a0,5
	sltiu $v0,$a0,-1
	andi $v0,$a0,0x8000
	ori $v0,$a0,0xffff
	xori $v0,$a0,0
	lui $v0,0x8000
	beql $a0,$a1,every_instruction
	bnel $a0,$a1,forward
	blezl $a0,every_instruction
	bgtzl $a0,forward
	daddi $v0,$a0,-5
	daddiu $v0,$a0,5
	ldl $v0,1($a0)
	ldr $v0,-1($a0)
	lb $v0,-32768($a0)
	lh $v0,32767($a0)
	lwl $v0,1($a0)
	lw $ra,20($sp)
	lbu $v0,1($a0)
	lhu $v0,1($a0)
	lwr $v0,1($a0)
	lwu $v0,1($a0)
	sb $v0,1($a0)
	sh $v0,1($a0)
	swl $v0,1($a0)
	sw $ra,20($sp)
	sdl $v0,1($a0)
	sdr $v0,1($a0)
	swr $v0,1($a0)
	cache 0x14,0($a0)
	ll $v0,1($a0)
	lwc1 $f1,1($a0)
	lwc2 $1,1($a0)
	lld $v0,1($a0)
	ldc1 $f2,8($sp)
	ldc2 $1,1($a0)
	ld $v0,8($a0)
	sc $v0,1($a0)
	swc1 $f31,-4($a0)
	swc2 $1,1($a0)
	scd $v0,1($a0)
	sdc1 $f2,1($a0)
	sdc2 $1,1($a0)
	sd $v0,8($a0)
	dmfc0 $t0,$14
	cfc0 $t0,$2
	dmtc0 $t0,$4
	ctc0 $t0,$5
	bc0f every_instruction
	bc0t forward
	bc0fl every_instruction
	bc0tl forward
	tlbr
	tlbwi
	tlbwr
	tlbp
	eret
	mfc1 $t0,$f1
	dmfc1 $t0,$f2
	mtc1 $t0,$f1
	dmtc1 $t0,$f2
	bc1f every_instruction
	bc1t forward
	bc1fl every_instruction
	bc1tl forward
	mfc2 $t0,$1
	dmfc2 $t0,$1
	cfc2 $t0,$1
	mtc2 $t0,$1
	dmtc2 $t0,$1
	ctc2 $t0,$1
	bc2f every_instruction
	bc2t forward
	bc2fl every_instruction
	bc2tl forward
	c2 0x1ffffff
	c2 0x123
	cvt.d.s $f0,$f2
	cvt.s.d $f0,$f2
	cvt.s.w $f0,$f2
	cvt.d.w $f0,$f2
	cvt.s.l $f0,$f2
	cvt.d.l $f0,$f2
)";
    // Every register number goes through the four moves because coprocessor 0 and FPU control
    // registers may print under names of their own, and one wrong name shows only at its own
    // number.
    for (int reg = 0; reg < 32; reg++) {
        s += fmt::format("\tmfc0 $t0,${}\n\tmtc0 $a1,${}\n\tcfc1 $t0,${}\n\tctc1 $t1,${}\n", reg, reg, reg, reg);
    }
    // Only operations that exist for both formats belong in this loop. The conversions to s and d
    // are spelled out in the literal, since their source formats differ from one to the next.
    for (const char* fmt_name : {"s", "d"}) {
        for (const char* op : {"add", "sub", "mul", "div"}) {
            s += fmt::format("\t{}.{} $f0,$f2,$f4\n", op, fmt_name);
        }
        for (const char* op : {"sqrt", "abs", "mov", "neg", "round.l", "trunc.l", "ceil.l", "floor.l", "round.w",
                               "trunc.w", "ceil.w", "floor.w", "cvt.w", "cvt.l"}) {
            s += fmt::format("\t{}.{} $f30,$f31\n", op, fmt_name);
        }
        for (const char* cond : {"f", "un", "eq", "ueq", "olt", "ult", "ole", "ule", "sf", "ngle", "seq", "ngl", "lt",
                                 "nge", "le", "ngt"}) {
            s += fmt::format("\tc.{}.{} $f2,$f4\n", cond, fmt_name);
        }
    }
    // The label stands after everything else, so each branch to it has a positive offset.
    s += "forward:\n\tjr $ra\n\tnop\n";
    return s;
}

struct DisassembledLine {
    uint32_t address = 0;
    uint32_t word = 0;
    std::string mnemonic;
    std::string operands;
};

// Lines of another shape, such as the file header, symbol labels and blank lines, are dropped
// without an error. A change in the listing's layout would therefore give a short or empty result,
// which the caller has to check for.
std::vector<DisassembledLine> parse_objdump(const std::string& output) {
    // "  1c:\t00051023 \tnegu\tv0,a1" with an optional " <symbol+0x..>" after a target.
    static const std::regex line_re(R"(^\s*([0-9a-f]+):\t([0-9a-f]{8}) \t([^\t]+)(?:\t(.*))?$)");
    // Turns "0 <every_instruction>" into "0", the bare target that our side prints.
    static const std::regex symbol_re(R"( <[^>]*>$)");
    std::vector<DisassembledLine> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, line_re)) {
            DisassembledLine d;
            // The digits carry no 0x prefix, so the base must be given: "1c" is 28, while base ten
            // would stop at the c and return 1.
            d.address = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
            d.word = static_cast<uint32_t>(std::stoul(m[2].str(), nullptr, 16));
            d.mnemonic = m[3].str();
            // For an instruction without operands the optional group may not take part in the
            // match; its str() is then empty, and so are the operands.
            d.operands = std::regex_replace(m[4].str(), symbol_re, "");
            lines.push_back(std::move(d));
        }
    }
    return lines;
}

// Splits our text into mnemonic and operands; the padding between them is free.
std::pair<std::string, std::string> split_text(const std::string& text) {
    // A text without a space is all mnemonic: "sync" gives {"sync", ""}.
    const size_t space = text.find(' ');
    if (space == std::string::npos) {
        return {text, ""};
    }
    const size_t operands = text.find_first_not_of(' ', space);
    return {text.substr(0, space), operands == std::string::npos ? "" : text.substr(operands)};
}

TEST(DecoderAgreement, TextFormMatchesTheCrossDisassembler) {
    const std::string missing = missing_mips_tools();
    if (!missing.empty()) {
        GTEST_SKIP() << "missing MIPS tools:" << missing;
    }
    test_support::TempFolder dir{"n64tavric"};
    const auto object = assemble(fixture_source(), dir.path(), "every_instruction");
    const ProcessResult dump = run_process({mips_objdump_path(), "-d", "-M", "no-aliases", object.string()});
    // Stops here on failure, since the listing would be incomplete and the comparison below would
    // mean little.
    ASSERT_EQ(dump.exit_code, 0) << dump.err;

    const std::vector<DisassembledLine> lines = parse_objdump(dump.out);
    // Without this floor an empty parse would pass the text comparison, as no line could disagree.
    // The generated loops alone account for 196 instructions: 128 register moves and 34 for each
    // of the two float formats.
    ASSERT_GT(lines.size(), 300u) << dump.out;

    const DecoderOptions options = DecoderOptions::none().with(PseudoForm::negu, true);
    std::set<InstrId> ids;
    std::string mismatches;
    for (const DisassembledLine& d : lines) {
        // The address matters as well as the word: a branch target is relative to the delay slot,
        // and a jump takes its upper four bits from there.
        const Instruction instr(d.word, d.address, options);
        ids.insert(instr.id());
        // Stays empty for an instruction that is neither branch nor jump; the others get their
        // target as plain hexadecimal digits, without prefix or padding, to equal the listing
        // character for character.
        std::string override_text;
        if (instr.is_branch()) {
            override_text = fmt::format("{:x}", instr.branch_target());
        } else if (instr.is_jump()) {
            override_text = fmt::format("{:x}", instr.jump_target());
        }
        auto [mnemonic, operands] = split_text(instr.text(override_text));
        // nop is not a switchable form of ours; the disassembler spells it as its base.
        if (instr.id() == InstrId::nop) {
            mnemonic = "sll";
            operands = "zero,zero,0x0";
        }
        if (mnemonic != d.mnemonic || operands != d.operands) {
            // Differences are gathered rather than asserted one at a time, so a single run lists
            // them all with their words.
            mismatches += fmt::format("{:08x}: expected '{} {}', decoded '{} {}'\n", d.word, d.mnemonic, d.operands,
                                      mnemonic, operands);
        }
    }
    EXPECT_EQ(mismatches, "");
    EXPECT_EQ(ids.count(InstrId::invalid), 0u);
    // Every id but the unhandled-only MIPS IV ones and the switched-off pseudo forms occurs.
    const std::set<InstrId> absent = {InstrId::invalid, InstrId::b,   InstrId::beqz, InstrId::bnez, InstrId::move,
                                      InstrId::not_,    InstrId::bal, InstrId::movz, InstrId::movn, InstrId::pref};
    // Works in both directions: an id outside the absent set must have been decoded, and one
    // inside it must not. A new instruction id therefore needs a line in the source above or an
    // entry in that set.
    for (size_t i = 0; i < instr_id_count; i++) {
        const auto id = static_cast<InstrId>(i);
        EXPECT_EQ(ids.count(id), absent.count(id) ? 0u : 1u) << instr_id_name(id);
    }
}

} // namespace
