// The developer tools, run as programs on files the tests write.

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "c_fixture.h"
#include "mips_toolchain.h"
#include "mod_file_writer.h"
#include "mod_symbol_file.h"
#include "temp_folder.h"

namespace {

using namespace n64tavric_test;

// The stream closes when the function returns, so the bytes are on disk before a test starts the
// tool that reads them.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The arguments after the image are the address of its first byte, the address to start from and
// the number of instructions. Starting at 0x80001004 with a base of 0x80001000 skips the first
// word, so the addiu is absent from the expected text. The branch offset of -1 counts from the
// delay slot: 0x80001008 - 4 is 0x80001004, the branch itself.
TEST(Tools, DisassemblerPrintsTheTranslatorsTextFromAnAddress) {
    test_support::TempFolder dir{"n64tavric"};
    const auto image = dir.path() / "code.bin";
    // addiu sp,sp,-24 / beq zero,zero,-1 / subu v0,zero,a1 / or v0,a0,zero
    write_file(image, {0x27, 0xBD, 0xFF, 0xE8, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0x05, 0x10, 0x23, 0x00, 0x80, 0x10, 0x25});
    const ProcessResult result = run_process({N64TAVRIC_DISASM, image.string(), "0x80001000", "0x80001004", "3"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "0x80001004: 1000FFFF  b          0x80001004\n"
                          "0x80001008: 00051023  negu       v0,a1\n"
                          "0x8000100C: 00801025  or         v0,a0,zero\n");

    // An address that is not a multiple of 4 and an argument that is no number both count as usage
    // errors, which give exit status 2 and not 1.
    const ProcessResult misaligned = run_process({N64TAVRIC_DISASM, image.string(), "0x80001000", "0x80001002"});
    EXPECT_EQ(misaligned.exit_code, 2);
    const ProcessResult not_a_number = run_process({N64TAVRIC_DISASM, image.string(), "later"});
    EXPECT_EQ(not_a_number.exit_code, 2);
}

// One symbol file is dumped against a binary that is long enough and one that is too short, and
// then a file that is no symbol file is given in its place. The export supplies the name 'entry'
// that the dump prints for function 0.
TEST(Tools, SymbolDumperReadsWhatTheParserReads) {
    test_support::TempFolder dir{"n64tavric"};
    ModSymbolFile file;
    SymSection section;
    section.address = 0x81000000;
    section.size = 8;
    // Offset 0 and size 8 in bytes; the dump reports the size as 2 words.
    section.functions = {{0, 8}};
    file.sections.push_back(section);
    file.exports.push_back({0, file.add_string("entry")});
    write_file(dir.path() / "mod_syms.bin", file.serialize());
    write_file(dir.path() / "mod_binary.bin", std::vector<uint8_t>(8, 0));
    write_file(dir.path() / "short.bin", std::vector<uint8_t>(4, 0));

    const ProcessResult full = run_process(
        {N64TAVRIC_SYMDUMP, (dir.path() / "mod_syms.bin").string(), (dir.path() / "mod_binary.bin").string()});
    EXPECT_EQ(full.exit_code, 0) << full.err;
    EXPECT_NE(full.out.find("result: ok\n"), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("function 0 'entry': section 0 address 0x81000000 image 0x0 words 2\n"), std::string::npos)
        << full.out;

    // The section claims 8 bytes from image offset 0 while short.bin has 4, so the symbol file
    // itself parses but the pair is refused. The reason comes first and the result line last, both
    // on standard output.
    const ProcessResult outside =
        run_process({N64TAVRIC_SYMDUMP, (dir.path() / "mod_syms.bin").string(), (dir.path() / "short.bin").string()});
    EXPECT_EQ(outside.exit_code, 1);
    EXPECT_EQ(outside.out, "Section 0 takes bytes 0x0 to 0x8 of the binary, past its 4 bytes\n"
                           "result: code_outside_image\n");

    // Four zero bytes cannot hold the 8-byte magic, so the dumper stops there and prints the
    // result line alone.
    const ProcessResult garbage = run_process({N64TAVRIC_SYMDUMP, (dir.path() / "short.bin").string()});
    EXPECT_EQ(garbage.exit_code, 1);
    EXPECT_EQ(garbage.out, "result: bad_magic\n");
}

// The tools read a symbol file as the mod loader does: one that lists a relocation record twice is
// refused with the line the loader shows, also where only the symbol file is given.
TEST(Tools, SymbolDumperAndRunRefuseARecordListedTwice) {
    test_support::TempFolder dir{"n64tavric"};
    ModSymbolFile file;
    SymSection section;
    section.address = 0x81000000;
    // Two words of code and one of data: the function covers offsets 0 to 7, and the word at
    // offset 8 lies behind it, still inside the section.
    section.size = 12;
    section.functions = {{0, 8}};
    // The word after the function holds its address; its record comes twice.
    section.relocs = {{8, R_MIPS_32, 0, local_section_target(0)}, {8, R_MIPS_32, 0, local_section_target(0)}};
    file.sections.push_back(section);
    file.exports.push_back({0, file.add_string("five")});
    const std::string syms = (dir.path() / "mod_syms.bin").string();
    const std::string binary = (dir.path() / "mod_binary.bin").string();
    write_file(syms, file.serialize());
    // jr ra / addiu v0,zero,5 / .word 0x81000000
    write_file(binary, {0x03, 0xE0, 0x00, 0x08, 0x24, 0x02, 0x00, 0x05, 0x81, 0x00, 0x00, 0x00});
    // Shared by all three runs below, so that the two tools cannot drift apart in their wording.
    // Offset 0x8 is the one both relocation records carry.
    const std::string line = "two relocation records for the word at offset 0x8 of section 0\n";

    const ProcessResult dumped = run_process({N64TAVRIC_SYMDUMP, syms, binary});
    EXPECT_EQ(dumped.exit_code, 1);
    EXPECT_EQ(dumped.out, line + "result: bad_body\n");
    // Without the binary the result is the same, which shows that the check needs only the records
    // and not the word they point at.
    const ProcessResult dumped_alone = run_process({N64TAVRIC_SYMDUMP, syms});
    EXPECT_EQ(dumped_alone.exit_code, 1);
    EXPECT_EQ(dumped_alone.out, line + "result: bad_body\n");
    // The run tool puts the explanation on standard output and the refusal with its code on
    // standard error, whereas the dumper prints both on standard output.
    const ProcessResult run = run_process({N64TAVRIC_RUN, syms, binary, "five"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, line);
    EXPECT_EQ(run.err, "Symbol file refused: bad_body\n");
}

// Used by the operation log test and, with one more function appended, by the run test at the end.
// The expected logs spell out addresses, registers and function numbers, so a change to this C
// source, or to the code the compiler makes of it, changes them too.
constexpr std::string_view oplog_fixture = table_jump_fixture_c;

// The operations of every function, or of the one named, with the disassembly and the
// translator's messages in their order.
TEST(Tools, OperationLogOfACompiledFixture) {
    // The fixture is compiled when the test runs, so a machine without the cross tools skips the
    // test and names the missing ones instead of failing.
    const std::string missing = missing_mips_tools();
    if (!missing.empty()) {
        GTEST_SKIP() << "missing MIPS tools:" << missing;
    }
    test_support::TempFolder dir{"n64tavric"};
    write_mod_files(build_mod_files(compile_c(oplog_fixture, dir.path(), "fixture")), dir.path());
    const std::string syms = (dir.path() / "mod_syms.bin").string();
    const std::string binary = (dir.path() / "mod_binary.bin").string();

    // The loop with its call.
    const ProcessResult loop = run_process({N64TAVRIC_OPLOG, syms, binary, "sum_to"});
    EXPECT_EQ(loop.exit_code, 0) << loop.err;
    EXPECT_EQ(loop.err, "");
    // A delay slot shows up twice around a branch: once inside the open branch, before the goto,
    // for the path that jumps, and once after close_branch for the path that falls through. The
    // `or a1,a0,zero` at 0x810000B4 is such a pair. A call does the same, but there the second
    // copy stands between the goto and the after_0 label, so it is jumped over. After a return the
    // second copy cannot be reached either. The number in "return 2" is the function's index, as
    // in its begin line.
    EXPECT_EQ(loop.out, "begin_function \"sum_to\" 2\n"
                        "comment 0x810000B0: blez       a0,L_810000EC\n"
                        "open_branch less_equal signed_doubleword(rs=4), zero\n"
                        "comment 0x810000B4: or         a1,a0,zero\n"
                        "binary_op bit_or rd=5 <- rs=4, rt=0\n"
                        "goto_label L_810000EC\n"
                        "close_branch\n"
                        "comment 0x810000B4: or         a1,a0,zero\n"
                        "binary_op bit_or rd=5 <- rs=4, rt=0\n"
                        "comment 0x810000B8: addiu      sp,sp,-24\n"
                        "binary_op add_word rt=29 <- rs=29, imm_s16=-24\n"
                        "comment 0x810000BC: or         a0,zero,zero\n"
                        "binary_op bit_or rd=4 <- rs=0, rt=0\n"
                        "comment 0x810000C0: sw         ra,20(sp)\n"
                        "store_op store_word rt=31 -> rs=29 + 20\n"
                        "comment 0x810000C4: or         v1,zero,zero\n"
                        "binary_op bit_or rd=3 <- rs=0, rt=0\n"
                        "define_label L_810000C8\n"
                        "comment 0x810000C8: jal        0x81000000\n"
                        "comment 0x810000CC: nop\n"
                        "call_local_function 0\n"
                        "goto_label after_0\n"
                        "comment 0x810000CC: nop\n"
                        "define_label after_0\n"
                        "comment 0x810000D0: addiu      a0,a0,1\n"
                        "binary_op add_word rt=4 <- rs=4, imm_s16=1\n"
                        "comment 0x810000D4: bne        a1,a0,L_810000C8\n"
                        "open_branch not_equal rs=5, rt=4\n"
                        "comment 0x810000D8: addu       v1,v1,v0\n"
                        "binary_op add_word rd=3 <- rs=3, rt=2\n"
                        "goto_label L_810000C8\n"
                        "close_branch\n"
                        "comment 0x810000D8: addu       v1,v1,v0\n"
                        "binary_op add_word rd=3 <- rs=3, rt=2\n"
                        "comment 0x810000DC: lw         ra,20(sp)\n"
                        "binary_op load_word rt=31 <- rs=29, imm_s16=20\n"
                        "comment 0x810000E0: or         v0,v1,zero\n"
                        "binary_op bit_or rd=2 <- rs=3, rt=0\n"
                        "comment 0x810000E4: jr         ra\n"
                        "comment 0x810000E8: addiu      sp,sp,24\n"
                        "binary_op add_word rt=29 <- rs=29, imm_s16=24\n"
                        "return 2\n"
                        "comment 0x810000E8: addiu      sp,sp,24\n"
                        "binary_op add_word rt=29 <- rs=29, imm_s16=24\n"
                        "define_label L_810000EC\n"
                        "comment 0x810000EC: or         v1,zero,zero\n"
                        "binary_op bit_or rd=3 <- rs=0, rt=0\n"
                        "comment 0x810000F0: jr         ra\n"
                        "comment 0x810000F4: or         v0,v1,zero\n"
                        "binary_op bit_or rd=2 <- rs=3, rt=0\n"
                        "return 2\n"
                        "comment 0x810000F4: or         v0,v1,zero\n"
                        "binary_op bit_or rd=2 <- rs=3, rt=0\n"
                        "end_function\n");

    // An indirect tail call: its notice sits between the operations.
    const ProcessResult tail = run_process({N64TAVRIC_OPLOG, syms, binary, "3"});
    // The argument "3" picks the function by its index, where "sum_to" above was picked by name;
    // the begin line confirms that both lead to the same kind of log.
    EXPECT_EQ(tail.exit_code, 0) << tail.err;
    // The jump goes through t9, register 25, and not through ra, so it becomes a call followed by
    // a return. The delay slot's addiu is emitted before the call because it sets a0, the callee's
    // argument.
    EXPECT_EQ(tail.out, "begin_function \"apply\" 3\n"
                        "comment 0x810000F8: or         t9,a0,zero\n"
                        "binary_op bit_or rd=25 <- rs=4, rt=0\n"
                        "comment 0x810000FC: jr         t9\n"
                        "[Info] Indirect tail call in apply\n"
                        "comment 0x81000100: addiu      a0,a1,1\n"
                        "binary_op add_word rt=4 <- rs=5, imm_s16=1\n"
                        "before_tail_call\n"
                        "call_by_register 25\n"
                        "return 3\n"
                        "comment 0x81000100: addiu      a0,a1,1\n"
                        "binary_op add_word rt=4 <- rs=5, imm_s16=1\n"
                        "end_function\n");

    // Everything: the switch's table jump with a label per target, its calls.
    const ProcessResult all = run_process({N64TAVRIC_OPLOG, syms, binary});
    EXPECT_EQ(all.exit_code, 0) << all.err;
    EXPECT_EQ(all.err, "");
    // Collects only the control flow of classify; its arithmetic, loads, stores and returns are
    // left out, so the comparison below stays on labels, branches and calls.
    std::string control;
    bool in_classify = false;
    std::istringstream lines(all.out);
    for (std::string line; std::getline(lines, line);) {
        // Turns on at classify's own begin line and stays on until a line that begins another
        // function. For `begin_function "sum_to" 2` the first test fails and so does the second,
        // which ends the collection.
        in_classify = line == "begin_function \"classify\" 1" || (in_classify && line.rfind("begin_function", 0) != 0);
        // rfind with position 0 can match only at the start of the line, so this is a prefix test:
        // a line that merely contains one of these words further on is kept.
        if (in_classify && line.rfind("comment", 0) != 0 && line.rfind("binary_op", 0) != 0 &&
            line.rfind("unary_op", 0) != 0 && line.rfind("store_op", 0) != 0 && line.rfind("return", 0) != 0) {
            control += line + "\n";
        }
    }
    // The first branch leaves for L_810000A8 without touching the table; the six cases are listed
    // by index, not by address, so case 0 at 0x81000058 comes before case 2 at 0x81000038. Each
    // case needs its own label further down. The after_ labels are numbered per function:
    // classify's two calls take 0 and 1, and sum_to starts at 0 again.
    EXPECT_EQ(control, "begin_function \"classify\" 1\n"
                       "open_branch equal rs=2, rt=0\n"
                       "goto_label L_810000A8\n"
                       "close_branch\n"
                       "jump_table_addend table=0x81000110 index_register=4\n"
                       "table_jump table=0x81000110 register=2 section=1 entries=6\n"
                       "table_case 0 L_81000058\n"
                       "table_case 1 L_81000048\n"
                       "table_case 2 L_81000038\n"
                       "table_case 3 L_81000070\n"
                       "table_case 4 L_81000088\n"
                       "table_case 5 L_81000098\n"
                       "table_bounds_error jr=0x81000030 table=0x81000110\n"
                       "table_end\n"
                       "define_label L_81000038\n"
                       "define_label L_81000048\n"
                       "define_label L_81000058\n"
                       "call_local_function 0\n"
                       "goto_label after_0\n"
                       "define_label after_0\n"
                       "define_label L_81000070\n"
                       "call_local_function 0\n"
                       "goto_label after_1\n"
                       "define_label after_1\n"
                       "define_label L_81000088\n"
                       "define_label L_81000098\n"
                       "define_label L_810000A8\n"
                       "end_function\n");
    EXPECT_NE(all.out.find("begin_function \"helper\" 0\n"), std::string::npos);
    // The last function's log is the same whether it is translated alone or after the others,
    // including the notice between its operations.
    EXPECT_TRUE(all.out.ends_with(tail.out)) << all.out;

    // A name that matches no function is a usage error, and nothing is printed on standard output
    // for it.
    const ProcessResult unknown = run_process({N64TAVRIC_OPLOG, syms, binary, "nothing"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
}

// A function that fails makes the exit status 1; the others are still translated.
TEST(Tools, OperationLogOfAFailingFunction) {
    const std::string missing = missing_mips_tools();
    if (!missing.empty()) {
        GTEST_SKIP() << "missing MIPS tools:" << missing;
    }
    test_support::TempFolder dir{"n64tavric"};
    // The first word of f is a pref, which the translator does not handle. f is three words long,
    // so g starts at 0x8100000C, the address in the expected log.
    const std::string source = ".set noreorder\n.text\n"
                               ".globl f\n.type f, @function\nf:\n.word 0xCC800000\njr $ra\nnop\n.size f, .-f\n"
                               ".globl g\n.type g, @function\ng:\njr $ra\nnop\n.size g, .-g\n";
    write_mod_files(build_mod_files(assemble(source, dir.path(), "fixture")), dir.path());
    const ProcessResult result = run_process(
        {N64TAVRIC_OPLOG, (dir.path() / "mod_syms.bin").string(), (dir.path() / "mod_binary.bin").string()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Unhandled instruction: pref\nError in dovoviiling f, clearing output file\n");
    // The log of f breaks off after the comment for the failing word and has no end_function,
    // while g follows complete, with its own begin and end.
    EXPECT_EQ(result.out, "begin_function \"f\" 0\n"
                          "comment 0x81000000: pref       0x0,0(a0)\n"
                          "begin_function \"g\" 1\n"
                          "comment 0x8100000C: jr         ra\n"
                          "comment 0x81000010: nop\n"
                          "return 1\n"
                          "comment 0x81000010: nop\n"
                          "end_function\n");
}

// The child would sleep for 30 seconds but has 200 milliseconds, so the test ends quickly only if
// the time limit works. A killed child reports exit code -1 and has the watchdog's message in its
// error text.
TEST(Tools, WatchdogEndsAChildThatDoesNotFinish) {
    const ProcessResult result = run_process({"/bin/sleep", "30"}, std::chrono::milliseconds(200));
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_NE(result.err.find("killed by the test watchdog"), std::string::npos);
}

} // namespace

// One function of compiled code run through the live generator: its v0, the program ending at
// a call of an import nothing provides, and the usage errors.
TEST(Tools, RunPrintsTheV0OfACompiledFunction) {
    const std::string missing = missing_mips_tools();
    if (!missing.empty()) {
        GTEST_SKIP() << "missing MIPS tools:" << missing;
    }
    test_support::TempFolder dir{"n64tavric"};
    // `provided` is declared but not defined, so the call in `ask` can be resolved only through
    // the import listed below, whose 0 is the index of "dep" among the dependencies.
    const std::string source =
        std::string(oplog_fixture) + "int provided(int x);\nint ask(int x) { return provided(x) + 1; }\n";
    ModWriterOptions options;
    options.dependencies = {"dep"};
    options.imports = {{"provided", 0}};
    write_mod_files(build_mod_files(compile_c(source, dir.path(), "fixture"), options), dir.path());
    const std::string syms = (dir.path() / "mod_syms.bin").string();
    const std::string binary = (dir.path() / "mod_binary.bin").string();

    // The arguments are the function's name and its one number; `out` is what standard output must
    // end with.
    struct Case {
        std::vector<std::string> arguments;
        const char* out;
    };
    // v0 is printed as a full 64-bit register, so a negative int appears sign-extended: classify 5
    // ends in FFFC, which is -4. The argument -1 lies outside the table's six entries and gives 0.
    // Numbers may be decimal or hexadecimal: 0x40 is 64, and its sum 0x17E0 is 6112.
    const Case cases[] = {
        {{"classify", "0"}, "v0 = 0x000000000000000C\n"}, {{"classify", "3"}, "v0 = 0x000000000000000B\n"},
        {{"classify", "5"}, "v0 = 0xFFFFFFFFFFFFFFFC\n"}, {{"classify", "-1"}, "v0 = 0x0000000000000000\n"},
        {{"sum_to", "10"}, "v0 = 0x0000000000000091\n"},  {{"sum_to", "0x40"}, "v0 = 0x00000000000017E0\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {N64TAVRIC_RUN, syms, binary};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult result = run_process(argv);
        EXPECT_EQ(result.exit_code, 0) << c.arguments[0] << " " << c.arguments[1] << "\n" << result.err;
        // The translator's informational lines come first.
        EXPECT_TRUE(result.out.ends_with(c.out)) << c.arguments[0] << " " << c.arguments[1] << ": " << result.out;
    }

    // The function itself translates and starts; the program ends with status 1 when it reaches
    // the import. The leading newline in the expected text makes sure that the message stands on a
    // line of its own.
    const ProcessResult import = run_process({N64TAVRIC_RUN, syms, binary, "ask", "2"});
    EXPECT_EQ(import.exit_code, 1);
    EXPECT_TRUE(import.out.ends_with("\nCall to import 0 (provided), which nothing provides here\n")) << import.out;

    // Three usage errors, each with status 2: no function named, a name the file does not have,
    // and 0x100000000, which is one more than 32 bits can hold.
    EXPECT_EQ(run_process({N64TAVRIC_RUN, syms, binary}).exit_code, 2);
    EXPECT_EQ(run_process({N64TAVRIC_RUN, syms, binary, "nothing"}).exit_code, 2);
    EXPECT_EQ(run_process({N64TAVRIC_RUN, syms, binary, "classify", "0x100000000"}).exit_code, 2);
}
