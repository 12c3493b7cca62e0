// The loader and the tools that read a mod (n64tavric_symdump, n64tavric_run) give one verdict on
// one mod's files, and a refusal reads the same in all three: the line the tools print is the
// detail the loader hands to the game start's error box.
#include "mips_toolchain.h"
#include "mod_loading_fixture.h"

namespace registry_test {
namespace {

using E = mods::ModLoadingError;
using C = mods::CodeModLoadingError;
using n64tavric_test::ProcessResult;
using n64tavric_test::run_process;

// One section of 0x38 bytes linked at 0x80400000. Function 0 ("f", 0x00 to 0x1C) saves ra, calls
// function 1 at 0x30 (jal with its jump record), and returns what it returned; the word at 0x1C
// holds function 1's address with a data relocation; function 1 returns 3.
CodeMod calling_mod() {
    CodeMod mod;
    const std::vector<uint32_t> words = {
        0x27BDFFF8u,                                    // addiu sp, sp, -8
        0xAFBF0000u,                                    // sw ra, 0(sp)
        0x0C000000u | (0x80400030u >> 2 & 0x03FFFFFFu), // jal 0x80400030
        0,                                              // nop
        0x8FBF0000u,                                    // lw ra, 0(sp)
        0x03E00008u,                                    // jr ra
        0x27BD0008u,                                    // addiu sp, sp, 8
        0x80400030u,                                    // .word function 1
        0,
        0,
        0,
        0,
        0x03E00008u, // jr ra
        0x24020003u, // addiu v0, zero, 3
    };
    mod.add_section(0x80400000u, be_words(words), 0, {{0, 0x1C}, {0x30, 8}});
    mod.symbols.sections[0].relocs = {{8, t::R_MIPS_26, 0x30, t::local_section_target(0)},
                                      {0x1C, t::R_MIPS_32, 0x30, t::local_section_target(0)}};
    mod.export_function(0, "f");
    return mod;
}

TEST_F(ModLoadingTest, TheLoaderAndTheToolsGiveOneVerdictWithOneReason) {
    struct Case {
        const char* name;
        std::function<void(CodeMod&)> edit;
        const char* result; // the tools' name for the verdict
        std::string line;   // the reason; empty for a mod that loads
    };
    const std::vector<Case> cases = {
        {"a mod that loads", [](CodeMod&) {}, "ok", ""},
        // The code file is padded to 0x40 bytes.
        {"a function past the end of the code file",
         [](CodeMod& m) {
             m.symbols.sections[0].functions[1] = {0x30, 0x14};
         },
         "code_outside_image", "Function 1 of section 0 takes bytes 0x30 to 0x44 of the binary, past its 64 bytes"},
        {"a section past the end of the code file", [](CodeMod& m) { m.symbols.sections[0].image_offset = 0x10; },
         "code_outside_image", "Section 0 takes bytes 0x10 to 0x48 of the binary, past its 64 bytes"},
        {"a fixed section whose bss leaves game memory",
         [](CodeMod& m) { m.add_section(0x9FFFFF00u, std::vector<uint8_t>(16, 1), 0x200, {}, 3); }, "bad_placement",
         "Section 1 of 0x10 bytes and 0x200 of bss placed at 0x9FFFFF00 does not fit in game memory"},
        {"a data relocation outside its section", [](CodeMod& m) { m.symbols.sections[0].relocs[1].offset = 0x38; },
         "bad_body", "the data relocation for offset 0x38 of section 0 names no word of the section's 56 bytes"},
        {"a code file one word over the limit",
         [](CodeMod& m) { m.binary.resize(4 * mods::ModRegistry::max_mod_code_words + 4); }, "code_too_large",
         "mod_binary.bin holds more than the 16777216 bytes (4194304 instruction words) a mod's code may take"},
        {"a jump record naming another target than its jal",
         [](CodeMod& m) { m.symbols.sections[0].relocs[0].symbol_or_offset = 0x20; }, "bad_body",
         "the jump relocation for the word at offset 0x8 of section 0 names 0x80400020 (offset 0x20 of section 0), "
         "but its instruction jumps to 0x80400030"},
        {"a jump record outside its section",
         [](CodeMod& m) {
             m.symbols.sections[0].relocs.push_back({0x38, t::R_MIPS_26, 0x30, t::local_section_target(0)});
         },
         "bad_body", "the jump relocation for offset 0x38 of section 0 names no word of the section's 56 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        CodeMod mod = calling_mod();
        c.edit(mod);
        code_folder("m", mod);
        const std::string syms = (mods_folder / "m" / "mod_syms.bin").string();
        const std::string binary = (mods_folder / "m" / "mod_binary.bin").string();

        const auto failures = load_enabled({"m"});
        const ProcessResult dumped = run_process({N64TAVRIC_SYMDUMP, syms, binary});
        const ProcessResult run = run_process({N64TAVRIC_RUN, syms, binary, "f"});
        if (c.line.empty()) {
            EXPECT_TRUE(failures.empty()) << describe(failures);
            EXPECT_EQ(dumped.exit_code, 0) << dumped.out;
            EXPECT_EQ(dumped.out.rfind("result: ok\n", 0), 0u) << dumped.out;
            EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
            EXPECT_EQ(run.out, "v0 = 0x0000000000000003\n") << run.err;
            continue;
        }
        if (failures.size() != 1) {
            ADD_FAILURE() << "the loader gave " << failures.size() << " failures:\n" << describe(failures);
        } else {
            EXPECT_EQ(failures[0].mod_id, "m");
            EXPECT_EQ(failures[0].error, E::FailedToLoadCode);
            EXPECT_EQ(failures[0].error_param, failure_text(C::FailedToParseSyms, c.line));
        }
        EXPECT_EQ(dumped.exit_code, 1);
        EXPECT_EQ(dumped.out, c.line + "\nresult: " + c.result + "\n");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, c.line + "\n");
        EXPECT_EQ(run.err, std::string("Symbol file refused: ") + c.result + "\n");
    }
}

} // namespace
} // namespace registry_test
