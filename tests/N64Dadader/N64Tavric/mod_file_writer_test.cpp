// Objects from the cross tools, written as mod files and read back by the symbol-file parser.

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "elf_object.h"
#include "mips_toolchain.h"
#include "mod_file_writer.h"
#include "n64tavric/instruction.h"
#include "n64tavric/mod_symbols.h"
#include "temp_folder.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

// Builds small MIPS objects from C or assembly, turns them into a symbol file and a binary with
// build_mod_files, and reads the pair back with parse_mod_symbols. The tests then compare the
// resulting context and image with what the source says: sections, functions, exports, relocations
// and link records. The parser gets the serialised bytes, not the writer's structures, so a layout
// error on either side shows. A separate helper recomputes the relocated words from the context
// and compares them with the image. The fixture gives each test a temporary folder and skips it
// when the cross tools are missing.
class ModFileWriter : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = missing_mips_tools();
        if (!missing.empty()) {
            GTEST_SKIP() << "missing MIPS tools:" << missing;
        }
    }

    // Standard output is captured around the parse, so a refusal's message becomes the text of the
    // failed expectation and a file that is accepted must print nothing. The capture ends before
    // the expectations run, or their own output would be swallowed. A mod that refers to a game
    // section needs that section's entry in game_sections; otherwise the default empty map is
    // enough.
    static CodeContext parse_files(const ModFiles& files, const SectionIndexByRom& game_sections = {}) {
        CodeContext ctx;
        testing::internal::CaptureStdout();
        const ModSymbolsResult result = parse_mod_symbols(files.symbols.serialize(), files.binary, game_sections, ctx);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, ModSymbolsResult::ok) << printed;
        EXPECT_EQ(printed, "");
        return ctx;
    }

    test_support::TempFolder dir_{"n64tavric"};
};

// Maps a linked address to its place in the image and reads four bytes there, most significant
// first. With a section linked at 0x1000 and stored at image offset 0x40, address 0x1008 reads
// bytes 0x48 to 0x4B. Each at() throws on a bad section or offset, so a wrong relocation address
// fails the test instead of reading stray memory.
uint32_t image_word(const CodeContext& ctx, const std::vector<uint8_t>& image, uint32_t address, uint16_t section) {
    const CodeSection& s = ctx.sections.at(section);
    const size_t offset = s.image_offset + (address - s.address);
    return (uint32_t(image.at(offset)) << 24) | (uint32_t(image.at(offset + 1)) << 16) |
           (uint32_t(image.at(offset + 2)) << 8) | image.at(offset + 3);
}

// Every relocation of a local target must have been applied to the image for the section's
// linked address: a wrong addend or a wrong half shows here.
void expect_local_relocations_applied(const CodeContext& ctx, const std::vector<uint8_t>& image) {
    for (uint16_t si = 0; si < ctx.sections.size(); si++) {
        const auto& relocs = ctx.sections[si].relocs;
        for (size_t k = 0; k < relocs.size(); k++) {
            const CodeReloc& r = relocs[k];
            // An external target may carry a reserved section number or a game section's index,
            // for which ctx.sections.at would throw or find the wrong section.
            if (r.external_target) {
                continue;
            }
            const uint32_t value = ctx.sections.at(r.target_section).address + r.target_offset;
            const uint32_t word = image_word(ctx, image, r.address, si);
            switch (r.type) {
            case 2: EXPECT_EQ(word, value) << "R_MIPS_32 at " << std::hex << r.address; break;
            case 4:
                // The instruction holds 26 bits of the target's word address and takes the top
                // four bits from its own region, so decoding needs the address of the jump as well
                // as the word.
                EXPECT_EQ(Instruction(word, r.address).jump_target(), value)
                    << "R_MIPS_26 at " << std::hex << r.address;
                break;
            case 5:
                // The low half is sign-extended when it is added, so the high half is rounded up
                // by 0x8000 first. For 0x12348000 the halves are 0x1235 and 0x8000: 0x12350000
                // minus 0x8000 gives the value back.
                EXPECT_EQ(word & 0xFFFF, ((value + 0x8000) >> 16) & 0xFFFF)
                    << "R_MIPS_HI16 at " << std::hex << r.address;
                break;
            case 6: EXPECT_EQ(word & 0xFFFF, value & 0xFFFF) << "R_MIPS_LO16 at " << std::hex << r.address; break;
            // A type without a check above counts as a failure, so a relocation kind that is new
            // to these tests cannot pass unchecked.
            default: ADD_FAILURE() << "unexpected relocation type " << int(r.type);
            }
        }
    }
}

// The dense cases 0 to 6 make the compiler place a jump table in .rodata, counter goes to .bss,
// and noinline keeps the call from bump to pick as a real jal. The last two expectations depend on
// the table and on that call.
TEST_F(ModFileWriter, CompiledSwitchRoundTrips) {
    const char* source = R"(
static int counter;
int initial = 5;

__attribute__((noinline)) int pick(int x, int y) {
    switch (x) {
    case 0: return y + 1;
    case 1: return y * 3;
    case 2: return y - 7;
    case 3: return y << 2;
    case 4: return y ^ 5;
    case 5: return y / 3;
    case 6: return y % 11;
    default: return initial;
    }
}

int bump(int v) {
    counter += v;
    return counter + pick(v, v);
}
)";
    const auto object = compile_c(source, dir_.path(), "switch");
    const ModFiles files = build_mod_files(object);
    const CodeContext ctx = parse_files(files);

    ASSERT_TRUE(files.section_index.count(".text") && files.section_index.count(".rodata") &&
                files.section_index.count(".bss"));
    const uint16_t text = static_cast<uint16_t>(files.section_index.at(".text"));
    const uint16_t rodata = static_cast<uint16_t>(files.section_index.at(".rodata"));
    // The object is read a second time on its own, because the size of .bss is the compiler's
    // choice and is best compared with what the object itself states.
    const ElfObject elf = read_elf_object(object);
    const auto elf_bss =
        std::find_if(elf.sections.begin(), elf.sections.end(), [](const ElfSection& s) { return s.name == ".bss"; });
    ASSERT_NE(elf_bss, elf.sections.end());
    // Zero-filled data takes no bytes in the image, so its length appears in bss_size while size
    // stays zero.
    EXPECT_EQ(ctx.sections.at(files.section_index.at(".bss")).size, 0u);
    EXPECT_EQ(ctx.sections.at(files.section_index.at(".bss")).bss_size, elf_bss->size);

    // Both functions are global, so both are exported under their names.
    ASSERT_EQ(ctx.functions.size(), 2u);
    const uint32_t pick = files.function_index.at("pick");
    const uint32_t bump = files.function_index.at("bump");
    EXPECT_EQ(ctx.functions[pick].name, "pick");
    EXPECT_EQ(ctx.functions[bump].name, "bump");
    EXPECT_EQ(ctx.exports.size(), 2u);

    // The jump table: one R_MIPS_32 per case, each naming an instruction of pick.
    const CodeFunction& pick_fn = ctx.functions[pick];
    const auto& table_relocs = ctx.sections[rodata].relocs;
    // Seven is the number of explicit cases, 0 to 6. The compiler may add entries, so this is a
    // lower bound.
    ASSERT_GE(table_relocs.size(), 7u);
    for (const CodeReloc& r : table_relocs) {
        EXPECT_EQ(r.type, 2);
        EXPECT_EQ(r.target_section, text);
        const uint32_t target = ctx.sections[text].address + r.target_offset;
        EXPECT_GE(target, pick_fn.address);
        EXPECT_LT(target, pick_fn.address + 4 * pick_fn.words.size());
    }
    expect_local_relocations_applied(ctx, files.binary);

    // The words are the image's bytes; swapped back, pick jumps through a register.
    bool table_jump = false;
    for (size_t i = 0; i < pick_fn.words.size(); i++) {
        const uint32_t word = __builtin_bswap32(pick_fn.words[i]);
        EXPECT_EQ(word, image_word(ctx, files.binary, pick_fn.address + 4 * i, text));
        const Instruction instr(word, pick_fn.address + 4 * uint32_t(i));
        // A jr through register 31 is the ordinary return, which would satisfy the test without
        // any table; another register is needed to show a computed jump.
        table_jump |= instr.id() == InstrId::jr && instr.rs() != 31;
    }
    EXPECT_TRUE(table_jump);

    // bump calls pick through an R_MIPS_26 relocation of the text section.
    const auto& text_relocs = ctx.sections[text].relocs;
    EXPECT_TRUE(std::any_of(text_relocs.begin(), text_relocs.end(), [&](const CodeReloc& r) {
        return r.type == 4 && ctx.sections[text].address + r.target_offset == pick_fn.address;
    }));
}

// The four calls in entry take the four routes a jal can have: an import, an event, a game
// function and a function of the mod itself. The options resolve the first three names, which the
// source leaves undefined.
TEST_F(ModFileWriter, ImportsEventsGameSymbolsAndLinkRecords) {
    // With noreorder the assembler keeps the instructions and delay slots as written. The offsets
    // below rely on this: entry is 15 words long, so local_fn starts at byte 60.
    const char* source = R"(
	.set noreorder
	.text
	.globl entry
	.type entry,@function
entry:
	addiu $sp,$sp,-24
	sw $ra,20($sp)
	jal helper_import
	nop
	jal my_event
	nop
	jal game_func
	nop
	jal local_fn
	nop
	lui $t0,%hi(value+0x12340)
	lw $t0,%lo(value+0x12340)($t0)
	lw $ra,20($sp)
	jr $ra
	addiu $sp,$sp,24
	.size entry, .-entry
	.type local_fn,@function
local_fn:
	jr $ra
	nop
	.size local_fn, .-local_fn
	.data
	.globl value
value:
	.word 42
pointer:
	.word local_fn
)";
    const auto object = assemble(source, dir_.path(), "linked");
    ModWriterOptions options;
    options.dependencies = {"dep_mod"};
    options.imports = {{"helper_import", 0}};
    options.events = {"my_event"};
    options.game_symbols = {{"game_func", GameSymbol{0x00B0C000, 0x40}}};
    options.callbacks = {{0, "on_thing", "local_fn"}};
    options.replacements = {{"entry", 0x00B0C000, 0x80123456, 1}};
    options.hooks = {{"local_fn", 0x00B0C000, 0x80123460, 1}};
    const ModFiles files = build_mod_files(object, options);
    // The game section that game_func names by 0x00B0C000 becomes section index 3 here, which is
    // the target_section expected of the third relocation.
    const CodeContext ctx = parse_files(files, {{0x00B0C000, 3}});

    const uint16_t text = static_cast<uint16_t>(files.section_index.at(".text"));
    const uint16_t data = static_cast<uint16_t>(files.section_index.at(".data"));
    ASSERT_EQ(ctx.functions.size(), 2u);
    EXPECT_EQ(ctx.functions[0].name, "entry");
    EXPECT_EQ(ctx.functions[1].name, ""); // local: a function record, not an export
    EXPECT_EQ(ctx.functions[0].words.size(), 15u);
    EXPECT_EQ(ctx.exports, (std::vector<uint64_t>{0}));

    const auto& relocs = ctx.sections[text].relocs;
    // Four jal instructions plus the lui and lw that form one address; the nops and stack
    // instructions need none.
    ASSERT_EQ(relocs.size(), 6u);
    const uint32_t base = ctx.sections[text].address;
    EXPECT_EQ(relocs[0].address, base + 8);
    EXPECT_EQ(relocs[0].target_section, IMPORT_SECTION);
    EXPECT_EQ(relocs[0].symbol_index, 0u);
    EXPECT_EQ(relocs[1].target_section, EVENT_SECTION);
    EXPECT_EQ(relocs[2].target_section, 3);
    EXPECT_EQ(relocs[2].target_offset, 0x40u);
    EXPECT_TRUE(relocs[2].external_target);
    EXPECT_EQ(relocs[3].target_section, text);
    EXPECT_EQ(relocs[3].target_offset, 60u);
    EXPECT_EQ(relocs[4].type, 5);
    EXPECT_EQ(relocs[4].target_section, data);
    // value is the first thing in .data, so its offset is the addend alone. 0x12340 does not fit
    // in 16 bits, so both records must carry the full addend joined from the two halves.
    EXPECT_EQ(relocs[4].target_offset, 0x12340u);
    EXPECT_EQ(relocs[5].type, 6);
    EXPECT_EQ(relocs[5].target_offset, 0x12340u);
    // External calls keep a zero target field.
    EXPECT_EQ(image_word(ctx, files.binary, base + 8, text), 0x0C000000u);
    expect_local_relocations_applied(ctx, files.binary);
    ASSERT_EQ(ctx.sections[data].relocs.size(), 1u);
    // pointer follows the four bytes of value, and its word must hold the linked address of
    // local_fn.
    EXPECT_EQ(image_word(ctx, files.binary, ctx.sections[data].address + 4, data), base + 60);

    EXPECT_EQ(ctx.dependencies, (std::vector<std::string>{"dep_mod"}));
    ASSERT_EQ(ctx.imports.size(), 1u);
    EXPECT_EQ(ctx.imports[0].name, "helper_import");
    ASSERT_EQ(ctx.dependency_events.size(), 1u);
    EXPECT_EQ(ctx.dependency_events[0].name, "on_thing");
    ASSERT_EQ(ctx.callbacks.size(), 1u);
    EXPECT_EQ(ctx.callbacks[0].function_index, 1u);
    EXPECT_EQ(ctx.events, (std::vector<std::string>{"my_event"}));
    ASSERT_EQ(ctx.replacements.size(), 1u);
    EXPECT_EQ(ctx.replacements[0].function_index, 0u);
    EXPECT_TRUE(ctx.replacements[0].force());
    ASSERT_EQ(ctx.hooks.size(), 1u);
    EXPECT_EQ(ctx.hooks[0].function_index, 1u);
    EXPECT_EQ(ctx.hooks[0].game_function_address, 0x80123460u);

    // The files on disk are the serialised forms.
    write_mod_files(files, dir_.path());
    std::ifstream syms(dir_.path() / "mod_syms.bin", std::ios::binary);
    const std::vector<uint8_t> on_disk(std::istreambuf_iterator<char>(syms), {});
    EXPECT_EQ(on_disk, files.symbols.serialize());
}

// nowhere is neither defined nor listed in the options, so there is no target to write for the jal
// and building the files throws.
TEST_F(ModFileWriter, UndefinedSymbolWithoutAResolutionIsAnError) {
    const auto object = assemble("\t.text\n\t.globl f\nf:\n\tjal nowhere\n\tnop\n", dir_.path(), "undefined");
    EXPECT_THROW(build_mod_files(object), std::runtime_error);
}

} // namespace
