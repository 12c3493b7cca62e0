// The developer tools, run as programs on files the tests write.

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "mips_toolchain.h"
#include "mod_file_writer.h"
#include "mod_symbol_file.h"

namespace {

using namespace n64tavric_test;

// The stream closes when this returns, so the bytes are on file before a tool is started on it. An
// empty vector makes an empty file.
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(Tools, DisassemblerPrintsTheTranslatorsTextFromAnAddress) {
    TempDir dir;
    const auto image = dir.path() / "code.bin";
    // addiu sp,sp,-24 / beq zero,zero,-1 / subu v0,zero,a1 / or v0,a0,zero
    write_file(image, {0x27, 0xBD, 0xFF, 0xE8, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0x05, 0x10, 0x23, 0x00, 0x80, 0x10, 0x25});
    // The image's first byte stands at 0x80001000. Starting at 0x80001004 skips the addiu, and the
    // count of 3 covers the remaining words of the 16-byte image.
    const ProcessResult result = run_process({N64TAVRIC_DISASM, image.string(), "0x80001000", "0x80001004", "3"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The branch offset counts words from the following instruction: 0x80001004 + 4 - 4 is the
    // branch itself. The text uses b and negu for the zero-register forms, but leaves the or with
    // zero as it is.
    EXPECT_EQ(result.out,
              "0x80001004: 1000FFFF  b          0x80001004\n"
              "0x80001008: 00051023  negu       v0,a1\n"
              "0x8000100C: 00801025  or         v0,a0,zero\n");

    // A start address off a word boundary and an address that is no number both end with exit code
    // 2.
    const ProcessResult misaligned = run_process({N64TAVRIC_DISASM, image.string(), "0x80001000", "0x80001002"});
    EXPECT_EQ(misaligned.exit_code, 2);
    const ProcessResult not_a_number = run_process({N64TAVRIC_DISASM, image.string(), "later"});
    EXPECT_EQ(not_a_number.exit_code, 2);
}

TEST(Tools, SymbolDumperReadsWhatTheParserReads) {
    TempDir dir;
    ModSymbolFile file;
    SymSection section;
    section.address = 0x81000000;
    section.size = 8;
    // One function at offset 0 with 8 bytes, which fills the section and gives the "words 2"
    // expected below.
    section.functions = {{0, 8}};
    file.sections.push_back(section);
    file.exports.push_back({0, file.add_string("entry")});
    write_file(dir.path() / "mod_syms.bin", file.serialize());
    write_file(dir.path() / "mod_binary.bin", std::vector<uint8_t>(8, 0));
    // Serves twice: as an image too small for the section's 8 bytes, and as a symbol file that is
    // no symbol file.
    write_file(dir.path() / "short.bin", std::vector<uint8_t>(4, 0));

    const ProcessResult full =
        run_process({N64TAVRIC_SYMDUMP, (dir.path() / "mod_syms.bin").string(), (dir.path() / "mod_binary.bin").string()});
    EXPECT_EQ(full.exit_code, 0) << full.err;
    // These two lines are searched for, so other output may surround them. The failing runs below
    // compare the whole output, which must be the result line alone.
    EXPECT_NE(full.out.find("result: ok\n"), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("function 0 'entry': section 0 address 0x81000000 image 0x0 words 2\n"), std::string::npos)
        << full.out;

    // The symbols are the same as before; only the 4-byte image makes the run fail, with exit code
    // 1.
    const ProcessResult outside =
        run_process({N64TAVRIC_SYMDUMP, (dir.path() / "mod_syms.bin").string(), (dir.path() / "short.bin").string()});
    EXPECT_EQ(outside.exit_code, 1);
    EXPECT_EQ(outside.out, "result: code_outside_image\n");

    const ProcessResult garbage = run_process({N64TAVRIC_SYMDUMP, (dir.path() / "short.bin").string()});
    EXPECT_EQ(garbage.exit_code, 1);
    EXPECT_EQ(garbage.out, "result: bad_magic\n");
}

// A switch compiled to a table jump, calls (one in a loop) and a loop branch.
constexpr std::string_view oplog_fixture = R"(
__attribute__((noinline)) int helper(int x) { return x * 3 + 1; }

int classify(int x) {
    switch (x) {
    case 0: return helper(3) + 2;
    case 1: return 17;
    case 2: return x * 5;
    case 3: return helper(x) + 1;
    case 4: return 99;
    case 5: return -4;
    default: return 0;
    }
}

int sum_to(int n) {
    int s = 0;
    for (int i = 0; i < n; i++) {
        s += helper(i);
    }
    return s;
}
)";

// Compiles the fixture, builds the two mod files from it and gives both to the tool. Passing takes
// exit code 0 and nothing on either output stream.
TEST(Tools, OperationLogOfACompiledFixture) {
    // Checked before compile_c, which needs these tools, so a machine without them skips the test
    // instead of failing it.
    const std::string missing = missing_mips_tools();
    if (!missing.empty()) {
        GTEST_SKIP() << "missing MIPS tools:" << missing;
    }
    TempDir dir;
    write_mod_files(build_mod_files(compile_c(oplog_fixture, dir.path(), "fixture")), dir.path());
    const std::string syms = (dir.path() / "mod_syms.bin").string();
    const std::string binary = (dir.path() / "mod_binary.bin").string();

    const ProcessResult all = run_process({N64TAVRIC_OPLOG, syms, binary});
    EXPECT_EQ(all.exit_code, 0) << all.err;
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.out, "") << all.out;
}

TEST(Tools, WatchdogEndsAChildThatDoesNotFinish) {
    // The child would sleep for 30 seconds against a limit of 200 milliseconds. If the limit did
    // not act, sleep would end by itself with exit code 0 and the first check would fail.
    const ProcessResult result = run_process({"/bin/sleep", "30"}, std::chrono::milliseconds(200));
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_NE(result.err.find("killed by the test watchdog"), std::string::npos);
}

} // namespace
