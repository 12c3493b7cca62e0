/*
 * Feeds symbol files made in memory to parse_mod_symbols and checks the result code, the printed
 * line, the reason handed back and the state of the context. Most tests start from a small valid
 * ModSymbolFile, change one thing, serialise it and parse the bytes against an image of chosen
 * size. Tables of cases cover refused files, accepted edges, limits on record counts and the
 * memory a parse may take; single tests cover field contents, relocation order and random damage.
 * One rule runs through them: a refused file leaves the context empty, even if it held something
 * before.
 */
#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mod_symbol_file.h"
#include "n64tavric/mod_symbols.h"
#include "sanitizer.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;

// The three things one parse reports. printed and reason are kept apart because they travel by
// different routes, standard output and an out parameter, and a test compares them with each
// other.
struct Outcome {
    ModSymbolsResult result;
    std::string printed;
    std::string reason; // what the caller is told
};

Outcome parse(const std::vector<uint8_t>& symbols, const std::vector<uint8_t>& image, CodeContext& ctx,
              const SectionIndexByRom& game_sections = {}) {
    // The string starts with stale text, so a parse that forgets to clear the reason when it
    // prints nothing is noticed.
    std::string reason = "left over from before";
    testing::internal::CaptureStdout();
    const ModSymbolsResult result = parse_mod_symbols(symbols, image, game_sections, ctx, UINT64_MAX, &reason);
    // The braces evaluate from left to right. Fetching the captured text also ends the capture,
    // which has to happen before the next one can start.
    return {result, testing::internal::GetCapturedStdout(), reason};
}

// Looks at each container by name. A container added to CodeContext has to be added here too, or
// leftovers in it would go unnoticed by the refusal tests.
bool is_empty(const CodeContext& ctx) {
    return ctx.sections.empty() && ctx.functions.empty() && ctx.functions_at_address.empty() &&
           ctx.dependencies.empty() && ctx.imports.empty() && ctx.dependency_events.empty() &&
           ctx.replacements.empty() && ctx.exports.empty() && ctx.callbacks.empty() && ctx.events.empty() &&
           ctx.hooks.empty();
}

// Four instruction words of equal bytes, so a word reads as 0xABABABAB in either byte order and a
// word taken from elsewhere is easy to tell apart.
const std::vector<uint8_t> image16(16, 0xAB);

// One section of 16 bytes at 0x81000000 with two functions of two words each; the string data
// holds "name".
ModSymbolFile base_file() {
    ModSymbolFile f;
    // Exactly four bytes, so the string data needs no padding and its total size is 4, the number
    // the name messages below quote.
    f.add_string("name");
    SymSection s;
    s.address = 0x81000000;
    s.size = 16;
    // Pairs of offset in the section and size in bytes. Two functions are also the most that a
    // 16-byte image allows, one per two words, so a case that adds a third meets the count limit
    // first.
    s.functions = {{0, 8}, {8, 8}};
    f.sections.push_back(s);
    return f;
}

// One way to spoil the base file. edit changes the records before they are serialised; patch
// changes the finished bytes, for damage such as a count that disagrees with its records or a file
// cut short. An empty printed means the file is refused without a message.
struct BadCase {
    const char* what;
    std::function<void(ModSymbolFile&)> edit;
    std::function<void(std::vector<uint8_t>&)> patch;
    ModSymbolsResult result;
    std::string printed;
    // The default is the size of the base section; a case sets another size when the end of the
    // image itself is tested.
    size_t image_size = 16;
};

// Each case should break one rule and leave the earlier checks satisfied, since the parser reports
// the first problem it meets. A new check placed ahead of the others can therefore change which
// message an existing case gets.
TEST(ModSymbols, RefusedFilesAndTheirMessages) {
    const auto none = [](ModSymbolFile&) {};
    const auto unpatched = [](std::vector<uint8_t>&) {};
    // Adds a jump record for the section's first word. The fields are the word's offset, the type,
    // the offset in the target, and the target section.
    const auto reloc_to = [](uint32_t target) {
        return [target](ModSymbolFile& f) { f.sections[0].relocs.push_back({0, R_MIPS_26, 0, target}); };
    };
    // Overwrites one header field and leaves the records as they were, so the header claims more
    // than the file holds.
    const auto header = [](size_t offset, uint32_t value) {
        return [offset, value](std::vector<uint8_t>& b) { put_u32(b, offset, value); };
    };
    // The numbers in the patches follow the layout: a 52-byte header, then 4 bytes of string data,
    // so the first section record starts at byte 56. Its function count lies 20 bytes in and its
    // relocation count 24 bytes in, and the whole record takes 28 bytes.
    const std::vector<BadCase> cases = {
        {"one byte after the hooks", none, [](std::vector<uint8_t>& b) { b.push_back(0); }, ModSymbolsResult::bad_body,
         ""},
        {"11 bytes", none, [](std::vector<uint8_t>& b) { b.resize(11); }, ModSymbolsResult::bad_magic, ""},
        {"wrong magic", none, [](std::vector<uint8_t>& b) { b[0] = 'X'; }, ModSymbolsResult::bad_magic, ""},
        {"version 2", [](ModSymbolFile& f) { f.version = 2; }, unpatched, ModSymbolsResult::bad_version, ""},
        {"40 bytes", none, [](std::vector<uint8_t>& b) { b.resize(40); }, ModSymbolsResult::bad_body, ""},
        {"string data size 6",
         [](ModSymbolFile& f) {
             // Without padding, "name" and "xy" together give the 6 bytes that the message quotes.
             f.pad_strings = false;
             f.add_string("xy");
         },
         unpatched, ModSymbolsResult::bad_body, "String data size of 6 is not a multiple of 4\n"},
        {"string data beyond the file", none, header(header_string_size, 0x1000), ModSymbolsResult::bad_body, ""},
        {"fixed address without global load", [](ModSymbolFile& f) { f.sections[0].flags = 1; }, unpatched,
         ModSymbolsResult::bad_body, "Fixed address sections that aren't globally loaded aren't currently supported\n"},
        {"global load without fixed address", [](ModSymbolFile& f) { f.sections[0].flags = 2; }, unpatched,
         ModSymbolsResult::bad_body, "A globally loaded section must have a fixed address\n"},
        {"section count 0xFFFFFFFF", none, header(header_num_sections, 0xFFFFFFFF), ModSymbolsResult::bad_body, ""},
        {"section record cut short", none, [](std::vector<uint8_t>& b) { b.resize(52 + 4 + 20); },
         ModSymbolsResult::bad_body, ""},
        {"function records beyond the file", none, [](std::vector<uint8_t>& b) { put_u32(b, 56 + 20, 1000); },
         ModSymbolsResult::bad_body, "Failed to read funcs (count: 1000)\n"},
        {"relocation records beyond the file", none, [](std::vector<uint8_t>& b) { put_u32(b, 56 + 24, 1000); },
         ModSymbolsResult::bad_body, "Failed to read relocs (count: 1000)\n"},
        {"function at a file offset of 6",
         [](ModSymbolFile& f) {
             // The function's own offset of 4 is a multiple of 4; the sum with the section's
             // offset, 2 + 4 = 6, is not. The check has to be made on the place in the file.
             f.sections[0].image_offset = 2;
             f.sections[0].functions = {{4, 4}};
         },
         unpatched, ModSymbolsResult::bad_body, "Function 0 in section 0 file offset is not a multiple of 4\n"},
        {"function size 6", [](ModSymbolFile& f) { f.sections[0].functions[1].size = 6; }, unpatched,
         ModSymbolsResult::bad_body, "Function 1 in section 0 size is not a multiple of 4\n"},
        {"function file offset past 32 bits",
         [](ModSymbolFile& f) {
             // 0xFFFFFFFC + 8 is 0x100000004. Cut to 32 bits it would be 4, an aligned offset
             // inside the image, so the sum must be formed in a wider type.
             f.sections[0].image_offset = 0xFFFFFFFC;
             f.sections[0].functions = {{8, 4}};
         },
         unpatched, ModSymbolsResult::bad_body, "Function 0 in section 0 file offset does not fit in 32 bits\n"},
        {"local section 1 of 1", reloc_to(0x80010001), unpatched, ModSymbolsResult::bad_body,
         "Reloc 0 in section 0 references local section 1, but only 1 exist\n"},
        {"unknown game section", reloc_to(0x00123450), unpatched, ModSymbolsResult::bad_body,
         "Reloc 0 in section 0 has a target section vrom (00123450) that doesn't match any original section\n"},
        // The translator applies one record per word. The records are sorted before the check.
        {"two relocation records for one word",
         [](ModSymbolFile& f) {
             // Three records stay below the limit of one per image word, so the pair for offset 4
             // is what gets refused. The two do not stand next to each other as written, and their
             // differing types do not excuse them.
             f.sections[0].relocs = {{4, R_MIPS_HI16, 0, local_section_target(0)},
                                     {0, R_MIPS_26, 8, local_section_target(0)},
                                     {4, R_MIPS_LO16, 0, local_section_target(0)}};
         },
         unpatched, ModSymbolsResult::bad_body, "two relocation records for the word at offset 0x4 of section 0\n"},
        // A call into the mod's own code goes where the jump itself points: a record that says
        // otherwise would be passed over.
        {"a jump far past the end of its own section",
         [](ModSymbolFile& f) {
             f.sections[0].relocs = {{4, R_MIPS_26, 0x100000, local_section_target(0)}};
         },
         unpatched, ModSymbolsResult::bad_body,
         "the jump relocation for the word at offset 0x4 of section 0 targets offset 0x100000 of section 0, outside "
         "its 16 bytes\n"},
        {"a jump to the end of a later section",
         [](ModSymbolFile& f) {
             // The end of a section is exclusive: section 1 has 8 bytes, so 4 is the last word a
             // jump may name and 8 is already outside. The section itself fits, taking image bytes
             // 8 to 16.
             f.sections[0].relocs = {{0, R_MIPS_26, 8, local_section_target(1)}};
             SymSection later;
             later.image_offset = 8;
             later.address = 0x81000100;
             later.size = 8;
             f.sections.push_back(later);
         },
         unpatched, ModSymbolsResult::bad_body,
         "the jump relocation for the word at offset 0x0 of section 0 targets offset 0x8 of section 1, outside its 8 "
         "bytes\n"},
        // The image's words are 0xABABABAB: a jal of the 256 MiB region of 0x81000004 to 0x8EAEAEAC.
        {"a jump record naming another target than its instruction",
         [](ModSymbolFile& f) {
             // Offset 8 is a valid target, so the disagreement alone is refused. The low 26 bits
             // of 0xABABABAB are 0x3ABABAB; times four that is 0xEAEAEAC, and the region's top
             // digit 8 makes it 0x8EAEAEAC.
             f.sections[0].relocs = {{0, R_MIPS_26, 8, local_section_target(0)}};
         },
         unpatched, ModSymbolsResult::bad_body,
         "the jump relocation for the word at offset 0x0 of section 0 names 0x81000008 (offset 0x8 of section 0), but "
         "its instruction jumps to 0x8EAEAEAC\n"},
        {"a jump record past the end of its section",
         [](ModSymbolFile& f) {
             // Offset 16 is the first byte after the section. The target is an import, which shows
             // that the place of the record is checked for external jumps as well.
             f.sections[0].relocs = {{16, R_MIPS_26, 0, import_target}};
         },
         unpatched, ModSymbolsResult::bad_body,
         "the jump relocation for offset 0x10 of section 0 names no word of the section's 16 bytes\n"},
        {"a data relocation off a word",
         [](ModSymbolFile& f) {
             // Offset 6 lies inside the section but in the middle of the word at offset 4.
             f.sections[0].relocs = {{6, R_MIPS_32, 0, local_section_target(0)}};
         },
         unpatched, ModSymbolsResult::bad_body,
         "the data relocation for offset 0x6 of section 0 names no word of the section's 16 bytes\n"},
        {"a section past the end of the image", [](ModSymbolFile& f) { f.sections[0].size = 20; }, unpatched,
         ModSymbolsResult::code_outside_image, "Section 0 takes bytes 0x0 to 0x14 of the binary, past its 16 bytes\n"},
        {"dependency records beyond the file", none, header(header_num_dependencies, 0xFFFFFFFF),
         ModSymbolsResult::bad_body, "Failed to read dependencies (count: 4294967295)\n"},
        {"import records beyond the file", none, header(header_num_imports, 2), ModSymbolsResult::bad_body,
         "Failed to read imports (count: 2)\n"},
        {"dependency event records beyond the file", none, header(header_num_dependency_events, 3),
         ModSymbolsResult::bad_body, "Failed to read dependency events (count: 3)\n"},
        {"replacement records beyond the file", none, header(header_num_replacements, 1), ModSymbolsResult::bad_body,
         "Failed to read replacements (count: 1)\n"},
        {"export records beyond the file", none, header(header_num_exports, 0xFFFFFFFF), ModSymbolsResult::bad_body,
         "Failed to read exports (count: 4294967295)\n"},
        {"callback records beyond the file", none, header(header_num_callbacks, 1), ModSymbolsResult::bad_body,
         "Failed to read callbacks (count: 1)\n"},
        {"event records beyond the file", none, header(header_num_events, 1), ModSymbolsResult::bad_body,
         "Failed to read events (count: 1)\n"},
        {"hook records beyond the file", none, header(header_num_hooks, 1), ModSymbolsResult::bad_body,
         "Failed to read hooks (count: 1)\n"},
        {"dependency name past the string data",
         [](ModSymbolFile& f) {
             // The name would end at 2 + 3 = 5, one byte past the 4 bytes of string data.
             f.dependencies.push_back({2, 3});
         },
         unpatched, ModSymbolsResult::bad_body,
         "Dependency 0 has a name start of 2 and size of 3, which extend beyond the string data's total size of 4\n"},
        {"import name past the string data",
         [](ModSymbolFile& f) {
             // The dependency makes the import's index 0 valid, which leaves the name as the one
             // thing wrong. A start equal to the size of the string data is too far for a name of
             // one byte.
             f.dependencies.push_back({0, 4});
             f.imports.push_back({{4, 1}, 0});
         },
         unpatched, ModSymbolsResult::bad_body,
         "Import 0 has a name start of 4 and size of 1, which extend beyond the string data's total size of 4\n"},
        {"import of a dependency that was not specified",
         [](ModSymbolFile& f) {
             // Indexes count from zero, so with one dependency 0 is the only valid index.
             f.dependencies.push_back({0, 4});
             f.imports.push_back({{0, 4}, 1});
         },
         unpatched, ModSymbolsResult::bad_body,
         "Import 0 belongs to dependency 1, but only 1 dependencies were specified\n"},
        {"dependency event name past the string data",
         [](ModSymbolFile& f) {
             // Added in 32 bits, 0xFFFFFFFF + 2 wraps to 1, which would seem to lie inside the
             // string data. The export name case below uses the same pair.
             f.dependency_events.push_back({{0xFFFFFFFF, 2}, 0});
         },
         unpatched, ModSymbolsResult::bad_body,
         "Dependency event 0 has a name start of 4294967295 and size of 2, which extend beyond the string data's total "
         "size of 4\n"},
        {"export of a function that does not exist",
         [](ModSymbolFile& f) {
             f.exports.push_back({2, {0, 4}});
         },
         unpatched, ModSymbolsResult::bad_body,
         "Export 0 has a function index of 2, but the symbol file only has 2 functions\n"},
        {"export name past the string data",
         [](ModSymbolFile& f) {
             f.exports.push_back({0, {0xFFFFFFFF, 2}});
         },
         unpatched, ModSymbolsResult::bad_body,
         "Export 0 has a name start of 4294967295 and size of 2, which extend beyond the string data's total size of "
         "4\n"},
        {"one function exported under two names",
         [](ModSymbolFile& f) {
             // The names are the two halves of "name". A function keeps a single name, so a second
             // export of it is refused; two functions sharing one name are accepted in the test of
             // accepted edges.
             f.exports.push_back({1, {0, 2}});
             f.exports.push_back({1, {2, 2}});
         },
         unpatched, ModSymbolsResult::bad_body, "Function 1 is exported twice (na and me)\n"},
        {"callback of a dependency event that was not specified",
         [](ModSymbolFile& f) {
             f.callbacks.push_back({0, 0});
         },
         unpatched, ModSymbolsResult::bad_body,
         "Callback 0 is connected to dependency event 0, but only 0 dependency events were specified\n"},
        {"callback of a function that does not exist",
         [](ModSymbolFile& f) {
             // The dependency and its event exist, so the callback's first index is valid and the
             // function index 7 is what fails.
             f.dependencies.push_back({0, 4});
             f.dependency_events.push_back({{0, 4}, 0});
             f.callbacks.push_back({0, 7});
         },
         unpatched, ModSymbolsResult::bad_body, "Callback 0 uses function 7, but only 2 functions were specified\n"},
        {"event name past the string data",
         [](ModSymbolFile& f) {
             // Ends at 1 + 4 = 5. The same start with a size of 3 ends exactly at 4 and is
             // accepted further down.
             f.events.push_back({1, 4});
         },
         unpatched, ModSymbolsResult::bad_body,
         "Event 0 has a name start of 1 and size of 4, which extend beyond the string data's total size of 4\n"},
        // Merged entries would shift every later index that counts records by position.
        {"a repeated dependency id",
         [](ModSymbolFile& f) {
             f.dependencies.push_back({0, 4});
             f.dependencies.push_back({0, 4});
         },
         unpatched, ModSymbolsResult::bad_body, "Dependency 1 repeats the mod id name of an earlier dependency\n"},
        {"a repeated dependency event",
         [](ModSymbolFile& f) {
             f.dependencies.push_back({0, 4});
             f.dependency_events.push_back({{0, 4}, 0});
             f.dependency_events.push_back({{0, 4}, 0});
         },
         unpatched, ModSymbolsResult::bad_body, "Dependency event 1 repeats the event name of dependency 0\n"},
        {"a dependency event of a dependency that was not specified",
         [](ModSymbolFile& f) {
             f.dependencies.push_back({0, 4});
             f.dependency_events.push_back({{0, 4}, 3});
         },
         unpatched, ModSymbolsResult::bad_body,
         "Dependency event 0 belongs to dependency 3, but only 1 dependencies were specified\n"},
        {"function words one byte past the image",
         [](ModSymbolFile& f) {
             // The function ends at 8 + 12 = 20, or 0x14. The image has 19 bytes here, enough for
             // the 16-byte section, so the section check passes and the function check has to
             // catch the missing byte.
             f.sections[0].functions[1] = {8, 12};
         },
         unpatched, ModSymbolsResult::code_outside_image,
         "Function 1 of section 0 takes bytes 0x8 to 0x14 of the binary, past its 19 bytes\n", 19},
        {"function words far past the image",
         [](ModSymbolFile& f) {
             // 8 + 0xFFFFFFF0 still fits in 32 bits and both numbers are multiples of 4, so the
             // earlier offset checks let it through. The result must come before memory is taken
             // for so many words.
             f.sections[0].functions[1] = {8, 0xFFFFFFF0};
         },
         unpatched, ModSymbolsResult::code_outside_image,
         "Function 1 of section 0 takes bytes 0x8 to 0xFFFFFFF8 of the binary, past its 16 bytes\n"},
    };
    for (const BadCase& c : cases) {
        ModSymbolFile file = base_file();
        c.edit(file);
        std::vector<uint8_t> bytes = file.serialize();
        c.patch(bytes);
        const std::vector<uint8_t> image(c.image_size, 0xAB);
        CodeContext ctx;
        // Leaves something in the context beforehand, so finding it empty afterwards shows that a
        // refused parse clears what it was given and does not merely add nothing.
        ctx.register_event("left over from before");
        const Outcome outcome = parse(bytes, image, ctx);
        EXPECT_EQ(outcome.result, c.result) << c.what;
        EXPECT_EQ(outcome.printed, c.printed) << c.what;
        // The caller is told the line printed, and nothing left over when nothing was printed.
        EXPECT_EQ(outcome.reason.empty() ? "" : outcome.reason + "\n", c.printed) << c.what;
        EXPECT_TRUE(is_empty(ctx)) << c.what;
    }
}

// The header alone is a complete file: with every count at zero and an empty image it is accepted,
// and the parse still clears what the context held.
TEST(ModSymbols, EmptyFileOfExactly52Bytes) {
    const std::vector<uint8_t> bytes = ModSymbolFile{}.serialize();
    ASSERT_EQ(bytes.size(), 52u);
    CodeContext ctx;
    ctx.register_event("left over from before");
    const Outcome outcome = parse(bytes, {}, ctx);
    EXPECT_EQ(outcome.result, ModSymbolsResult::ok);
    EXPECT_EQ(outcome.printed, "");
    EXPECT_TRUE(is_empty(ctx));
}

TEST(ModSymbols, SectionCountCollidingWithTheReservedNumbersIsRefused) {
    std::vector<uint8_t> bytes = ModSymbolFile{}.serialize();
    // The file is made long enough for all the section records it claims, 28 bytes each, so it
    // cannot be refused for being short and the limit on the count has to do it.
    bytes.resize(52 + size_t(0xFFFC) * 28);
    // 0xFFFC is 65532, one above the limit. A relocation's target_section holds either a real
    // index or a reserved number such as IMPORT_SECTION, so real indexes must stop before those.
    put_u32(bytes, header_num_sections, 0xFFFC);
    CodeContext ctx;
    const Outcome outcome = parse(bytes, {}, ctx);
    EXPECT_EQ(outcome.result, ModSymbolsResult::bad_body);
    EXPECT_EQ(outcome.printed, "Symbol file has 65532 sections, but at most 65531 are supported\n");
    EXPECT_TRUE(is_empty(ctx));
}

// A file is held to what its image can use: no group of records may outnumber the image's
// instruction words, and the names may copy at most twice the string data plus 64 KiB. The
// functions of all sections are counted before the first section is read: a 16-byte image with
// five functions is refused with the count, not with what its first function record holds.
TEST(ModSymbols, CountsPastWhatTheImageCanUseAreRefusedBeforeTheRecordsAreRead) {
    struct Case {
        const char* what;
        std::function<void(ModSymbolFile&)> edit;
        size_t image_size;
        std::string printed; // empty: accepted
    };
    // The first section's only function is misaligned, at 2 + 4 = 6. With two more functions in
    // the second section the total of 3 is reported; with one more the total is allowed and the
    // misaligned function is reached. Together the two cases show that the counting comes first.
    const auto function_sections = [](uint32_t second) {
        return [second](ModSymbolFile& f) {
            f.sections[0].image_offset = 2; // its first function lies off a word
            f.sections[0].functions = {{4, 4}};
            SymSection s;
            s.address = 0x81000100;
            s.functions.assign(second, SymFunction{0, 4});
            f.sections.push_back(s);
        };
    };
    const auto events = [](uint32_t count) {
        return [count](ModSymbolFile& f) { f.events.assign(count, SymName{0, 4}); };
    };
    // A 16-byte image has 4 words, which allows 2 functions and 4 records in each of the other
    // groups tested here. The two cases on name bytes use 65600 bytes, or 16400 words, so 16386
    // and 16387 events stay under the limit on records and the limit on names decides.
    const std::vector<Case> cases = {
        {"three functions in two sections for four words", function_sections(2), 16,
         "Symbol file has 3 functions, more than one per two of the 4 instruction words of its binary\n"},
        {"two functions for four words", function_sections(1), 16,
         "Function 0 in section 0 file offset is not a multiple of 4\n"},
        {"three exports for two functions",
         [](ModSymbolFile& f) {
             // All three name function 0, which would also be refused as a double export; the
             // count is reported because it is checked first.
             f.exports.assign(3, SymExport{0, {0, 4}});
         },
         16, "Symbol file has 3 exports, more than its 2 functions\n"},
        {"five relocations for four words",
         [](ModSymbolFile& f) {
             // Five records for the same word: the count is refused before the check for two
             // records on one word.
             f.sections[0].relocs.assign(5, SymReloc{0, R_MIPS_26, 0, import_target});
         },
         16, "Symbol file has 5 relocations, more than the 4 instruction words of its binary\n"},
        {"five events for four words", events(5), 16,
         "Symbol file has 5 events, more than the 4 instruction words of its binary\n"},
        {"four events for four words", events(4), 16, ""},
        {"five imports for four words",
         [](ModSymbolFile& f) {
             f.dependencies.push_back({0, 4});
             f.imports.assign(5, SymNamed{{0, 4}, 0});
         },
         16, "Symbol file has 5 imports, more than the 4 instruction words of its binary\n"},
        {"no functions for an empty image",
         [](ModSymbolFile& f) {
             f.sections[0].functions.clear();
             f.sections[0].size = 0; // a section must lie inside the image
         },
         0, ""},
        // Two names over one function: each holds its words.
        {"two functions over the same 14 of 16 words",
         [](ModSymbolFile& f) {
             // Two times 14 words is 28, under the 32 that twice the image allows. Overlapping
             // functions are legal as long as the total stays within that.
             f.sections[0].size = 64;
             f.sections[0].functions = {{0, 56}, {0, 56}};
         },
         64, ""},
        {"functions holding twice the image's words",
         [](ModSymbolFile& f) {
             // Two times 16 words is 32, exactly the limit.
             f.sections[0].size = 64;
             f.sections[0].functions = {{0, 64}, {0, 64}};
         },
         64, ""},
        {"functions holding a word more than twice the image's",
         [](ModSymbolFile& f) {
             // The third function adds the image's last word, at offset 60, for a total of 33.
             // Three functions are well under the 8 that 16 words allow, so the total of words is
             // what refuses the file.
             f.sections[0].size = 64;
             f.sections[0].functions = {{0, 64}, {0, 64}, {60, 4}};
         },
         64, "Symbol file's functions hold 33 instruction words, more than twice the 16 of its binary\n"},
        {"one function for an empty image",
         [](ModSymbolFile& f) {
             // Even a function without any words counts as one, and an image of no words allows
             // none.
             f.sections[0].functions = {{0, 0}};
         },
         0, "Symbol file has 1 functions, more than one per two of the 0 instruction words of its binary\n"},
        // The string data holds "name": its names may take 2 x 4 + 65536 = 65544 bytes, 16386 names.
        {"names of 65544 bytes", events(16386), 65600, ""},
        {"names of 65548 bytes", events(16387), 65600,
         "Event 16386 has a name of 4 bytes, past the 65544 bytes the names of a string data of 4 bytes may take\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModSymbolFile file = base_file();
        c.edit(file);
        const std::vector<uint8_t> image(c.image_size, 0);
        CodeContext ctx;
        const Outcome outcome = parse(file.serialize(), image, ctx);
        EXPECT_EQ(outcome.printed, c.printed);
        // Every refusal in this table is a fault of the symbol file's body, even where the limit
        // comes from the size of the image.
        EXPECT_EQ(outcome.result, c.printed.empty() ? ModSymbolsResult::ok : ModSymbolsResult::bad_body);
        if (!c.printed.empty()) {
            EXPECT_TRUE(is_empty(ctx));
        }
    }
}

// Kilobytes of a "Vm..." line of /proc/self/status; -1 when it cannot be read.
long status_kilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon in the comparison keeps a key from matching a longer name that starts the same
        // way. strtol then skips the blanks before the number and stops at the unit.
        if (line.rfind(key + ":", 0) == 0) {
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// A file whose counts the image could not hold is refused before its records take memory, and a
// file at the limits (every group as large as the image allows: half as many functions as words,
// each exported, overlapping so that together they hold twice the image's words, one relocation per
// word, as many hooks, replacements, callbacks, imports and events as words) is read within a
// bounded number of bytes per word of its image. The
// process's peak resident size is reset before the parse; its growth is held to the case's limit
// (for a file at the limits, only with the program's own allocator).
TEST(ModSymbols, FilesAtAndPastTheLimitsOfTheirImageStayWithinTheirMemory) {
    struct Case {
        const char* what;
        uint32_t image_words;
        std::function<void(ModSymbolFile&, SymSection&)> fill;
        std::string printed; // empty: accepted
        long peak_kilobytes; // the limit on the peak's growth
    };
    const auto one_word_functions = [](uint32_t count) {
        return [count](ModSymbolFile&, SymSection& s) {
            for (uint32_t i = 0; i < count; ++i) {
                // The remainder keeps each offset inside the section for any count, so the number
                // of functions is the only thing wrong.
                s.functions.push_back({(i * 4) % s.size, 4});
            }
        };
    };
    // Fills the image without overlap, one function per two words, which is the most allowed. The
    // export index can equal the loop counter because the file has a single section, and the empty
    // names use up none of the bytes allowed for names.
    const auto exported_two_word_functions = [](ModSymbolFile& f, SymSection& s) {
        for (uint32_t i = 0; i < s.size / 8; ++i) {
            s.functions.push_back({8 * i, 8});
            f.exports.push_back({i, {0, 0}});
        }
    };
    // Four words each (the last one two), every one starting two words after the one before.
    const auto exported_overlapping_functions = [](ModSymbolFile& f, SymSection& s) {
        const uint32_t count = s.size / 8;
        for (uint32_t i = 0; i < count; ++i) {
            // The last function is shortened to two words because four would run past the image.
            // The total for n image words is therefore 4 x n/2 - 2, two words under the limit of
            // 2n.
            s.functions.push_back({8 * i, i + 1 < count ? 16u : 8u});
            f.exports.push_back({i, {0, 0}});
        }
    };
    const auto at_the_limits = [exported_overlapping_functions](ModSymbolFile& f, SymSection& s) {
        const uint32_t words = s.size / 4;
        exported_overlapping_functions(f, s);
        // Written last word first: the parse sorts them.
        for (uint32_t k = words; k-- > 0;) {
            // For an import the third field is the index of the import. There are as many imports
            // as words, so each record names one that exists.
            s.relocs.push_back({4 * k, R_MIPS_26, k, import_target});
        }
        f.dependencies.push_back(f.add_string("dep"));
        // Reuses the string "dep", which is the first in the file and so starts at 0 with a size
        // of 3. There is one dependency event only, since a repeated one would be refused.
        f.dependency_events.push_back({{0, 3}, 0});
        // Empty names again: with names of any length this many records could pass the limit on
        // copied name bytes before the other limits are reached.
        f.imports.assign(words, SymNamed{{0, 0}, 0});
        f.replacements.assign(words, SymGameFunction{0, 1, 2, 0});
        f.hooks.assign(words, SymGameFunction{1, 1, 2, 1});
        f.callbacks.assign(words, SymCallback{0, 1});
        f.events.assign(words, SymName{0, 0});
    };
    // The limit of one function per two words rounds up for an odd number of words: 1048575 words
    // allow 524288 functions, so 524289 are refused, while the next case passes the count with
    // 524288 and fails on its words, 524288 x 4 = 2097152 against 2097150. The accepted cases with
    // (1 << 18) + 2 words have (1 << 17) + 1 functions, just past a power of two, where an array
    // that grows by doubling wastes the most.
    const std::vector<Case> cases = {
        {"one one-word function per word", 1u << 19, one_word_functions(1u << 19),
         "Symbol file has 524288 functions, more than one per two of the 524288 instruction words of its binary\n",
         64 * 1024},
        {"one function more than one per two words", (1u << 20) - 1, one_word_functions(1u << 19 | 1),
         "Symbol file has 524289 functions, more than one per two of the 1048575 instruction words of its binary\n",
         64 * 1024},
        {"four-word functions past twice the image, all at its start", (1u << 20) - 1,
         [](ModSymbolFile&, SymSection& s) {
             s.functions.assign(1u << 19, SymFunction{0, 16});
         },
         "Symbol file's functions hold 2097152 instruction words, more than twice the 1048575 of its binary\n",
         64 * 1024},
        // Names over one function: some 85 bytes per word, as functions of their own take.
        {"two-word functions all at the image's start", (1u << 18) + 2,
         [](ModSymbolFile&, SymSection& s) {
             s.functions.assign((1u << 17) + 1, SymFunction{0, 8});
         },
         "", 100L * ((1 << 18) + 2) / 1024},
        // The functions' own share: some 85 bytes per word.
        {"two-word functions filling the image, each exported", (1u << 18) + 2, exported_two_word_functions, "",
         100L * ((1 << 18) + 2) / 1024},
        // Some 220 bytes per word.
        {"every group at the limits of its image", 1u << 18, at_the_limits, "", 230L * (1 << 18) / 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModSymbolFile file;
        SymSection section;
        section.address = 0x81000000;
        section.size = c.image_words * 4;
        c.fill(file, section);
        file.sections.push_back(std::move(section));
        const std::vector<uint8_t> bytes = file.serialize();
        const std::vector<uint8_t> image(size_t(c.image_words) * 4, 0);
        // Drops the builder's records before the measurement, so that the trim below can hand
        // their memory back as well.
        file = ModSymbolFile{};

        // Memory that an earlier case freed goes back to the system, or the parse would reuse it
        // unseen.
        malloc_trim(0);
        // Writing 5 to this file makes Linux reset the process's peak resident size to its current
        // size. The stream buffers the text, so a refused write shows only after close.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.close();
        if (!clear) {
            GTEST_SKIP() << "the peak resident size cannot be reset (/proc/self/clear_refs)";
        }
        const long before = status_kilobytes("VmRSS");
        // The peak must now be within 1 MiB of the current size. An older, higher peak would
        // otherwise be counted as growth of this parse.
        ASSERT_LE(status_kilobytes("VmHWM") - before, 1024) << "the peak was not reset";
        {
            CodeContext ctx;
            const Outcome outcome = parse(bytes, image, ctx);
            // Read straight after the parse, while the context is still alive and before the
            // expectations allocate anything of their own.
            const long peak = status_kilobytes("VmHWM");
            EXPECT_EQ(outcome.result, c.printed.empty() ? ModSymbolsResult::ok : ModSymbolsResult::bad_body);
            EXPECT_EQ(outcome.printed, c.printed);
            // A sanitizer's allocator pads every block and holds freed ones: the limits are the
            // program's own allocator's.
            const bool sanitized = test_support::address_sanitized || test_support::thread_sanitized;
            // With a sanitizer an accepted file compares 0 with its limit and so passes; a refused
            // file is held to its 64 MiB in those builds too.
            EXPECT_LT(sanitized && c.printed.empty() ? 0 : peak - before, c.peak_kilobytes)
                << "peak " << peak << " kB, " << before << " kB before, " << (peak - before) * 1024.0 / c.image_words
                << " bytes per word of the image";
            if (c.printed.empty()) {
                // Each accepted case has one function per two words and ends with a function of
                // two words, so these two checks fit all of them.
                ASSERT_EQ(ctx.functions.size(), c.image_words / 2);
                EXPECT_EQ(ctx.functions.back().words.size(), 2u);
            }
        }
    }
}

// The counterpart of the refused files: values that lie exactly on a limit, or that the parser
// deliberately leaves unchecked, must give ok with neither a printed line nor a reason.
TEST(ModSymbols, AcceptedEdgesOfTheChecks) {
    struct Case {
        const char* what;
        std::function<void(ModSymbolFile&)> edit;
        // A jump record into the mod's own sections must agree with the instruction it covers, so
        // the cases with such a record supply a matching first word. The default equals the bytes
        // of image16.
        uint32_t first_word = 0xABABABABu; // the image's first instruction word
    };
    const std::vector<Case> cases = {
        {"section flags 3", [](ModSymbolFile& f) { f.sections[0].flags = 3; }},
        {"flag bits above bit 1", [](ModSymbolFile& f) { f.sections[0].flags = 0xFFFFFFFC; }},
        {"section offset 2 with a function at offset 2",
         [](ModSymbolFile& f) {
             // Neither offset is a multiple of 4, but their sum is: the function takes image bytes
             // 4 to 12.
             f.sections[0].image_offset = 2;
             f.sections[0].size = 14; // the section ends with the image
             f.sections[0].functions = {{2, 8}};
         }},
        {"function words ending at the end of the image",
         [](ModSymbolFile& f) {
             f.sections[0].functions[1] = {8, 8};
         }},
        {"a name ending at the end of the string data",
         [](ModSymbolFile& f) {
             // Starts at 1 and ends at 4, the size of the string data; one byte more is refused
             // above.
             f.events.push_back({1, 3});
         }},
        {"two functions exported under one name",
         [](ModSymbolFile& f) {
             f.exports.push_back({0, {0, 4}});
             f.exports.push_back({1, {0, 4}});
         }},
        {"an import index far beyond the imports",
         [](ModSymbolFile& f) {
             // The index goes through unchecked although the file has no imports at all, so code
             // that uses a relocation's symbol_index has to check it against the imports itself.
             f.sections[0].relocs.push_back({0, R_MIPS_26, 1000, import_target});
         }},
        {"replacements and hooks with meaningless indexes and flags",
         [](ModSymbolFile& f) {
             // There is no function 99, yet both records are accepted; their function indexes need
             // a check wherever they are used.
             f.replacements.push_back({99, 1, 2, 0xFFFFFFFF});
             f.hooks.push_back({99, 1, 2, 0xFFFFFFFF});
         }},
        // A jump's record names the target of its instruction (jal 0x8100000C, jal 0x81000104).
        {"a jump to the last word of its own section",
         [](ModSymbolFile& f) {
             // 0x0C400003 holds the word index 0x400003; times four that is 0x0100000C, and with
             // the region's top digit it is 0x8100000C, offset 12 of the section. That is the last
             // word of its 16 bytes.
             f.sections[0].relocs.push_back({0, R_MIPS_26, 12, local_section_target(0)});
         },
         0x0C400003u},
        {"a jump into a later section",
         [](ModSymbolFile& f) {
             // 0x0C400041 decodes to 0x81000104 in the same way, which is offset 4 of the section
             // linked at 0x81000100 and its last word.
             f.sections[0].relocs.push_back({0, R_MIPS_26, 4, local_section_target(1)});
             SymSection later;
             later.image_offset = 8;
             later.address = 0x81000100;
             later.size = 8;
             f.sections.push_back(later);
         },
         0x0C400041u},
        // Only a jump's target must lie in its section: an address is formed from any offset.
        {"an address four bytes before its own section",
         [](ModSymbolFile& f) {
             // 0xFFFFFFFC acts as -4, so the pair forms 0x80FFFFFC, just below the section at
             // 0x81000000.
             f.sections[0].relocs.push_back({0, R_MIPS_HI16, 0xFFFFFFFC, local_section_target(0)});
             f.sections[0].relocs.push_back({4, R_MIPS_LO16, 0xFFFFFFFC, local_section_target(0)});
         }},
    };
    for (const Case& c : cases) {
        ModSymbolFile file = base_file();
        c.edit(file);
        std::vector<uint8_t> image = image16;
        for (int i = 0; i < 4; ++i) {
            // Stores the word most significant byte first, the order of instructions in the image.
            image[i] = static_cast<uint8_t>(c.first_word >> (24 - 8 * i));
        }
        CodeContext ctx;
        const Outcome outcome = parse(file.serialize(), image, ctx);
        EXPECT_EQ(outcome.result, ModSymbolsResult::ok) << c.what;
        EXPECT_EQ(outcome.printed, "") << c.what;
        EXPECT_EQ(outcome.reason, "") << c.what;
        EXPECT_FALSE(ctx.functions.empty()) << c.what;
    }
}

// One file with records of every kind, whose indexes and offsets mostly differ from each other so
// that a mixed-up field shows. Function indexes run on across sections: 0 and 1 are in the first
// section, 2 is in the second.
TEST(ModSymbols, FillsEveryPartOfTheContext) {
    ModSymbolFile f;
    const SymName dep_a = f.add_string("mod_a");
    const SymName dep_b = f.add_string("mod_b");
    const SymName import_name = f.add_string("helper");
    const SymName event_name = f.add_string("on_update");
    const SymName export_name = f.add_string("entry");
    const SymName own_event = f.add_string("my_event");
    SymSection first;
    first.flags = 3;
    first.image_offset = 0;
    first.address = 0x81000000;
    first.size = 8;
    first.bss_size = 0x20;
    first.functions = {{0, 4}, {4, 4}};
    first.relocs = {
        {0, R_MIPS_26, 1000, import_target}, // not tested against the imports
        {4, 0x105, 0, event_target},         // only the low 8 bits of the type count
    };
    SymSection second;
    second.image_offset = 8;
    second.address = 0x81000000; // linked over the same addresses as the first
    second.size = 8;
    second.functions = {{0, 8}};
    second.relocs = {
        {0, R_MIPS_HI16, 0x10, local_section_target(1)},
        {4, R_MIPS_LO16, 0x10, 0x00B0C000},
    };
    f.sections = {first, second};
    f.dependencies = {dep_a, dep_b};
    f.imports = {{import_name, 1}};
    // Two dependencies may have an event of the same name, because an event is identified by its
    // dependency together with its name. The callback picks the second one by its position, 1.
    f.dependency_events = {{event_name, 0}, {event_name, 1}};
    f.replacements = {{2, 0x00B0C000, 0x80123456, 1}};
    f.exports = {{2, export_name}};
    f.callbacks = {{1, 0}};
    f.events = {own_event};
    f.hooks = {{1, 0x00B0C000, 0x80123460, 1}};

    // Eight bytes past the sections: an image holds at least two words per function.
    const std::vector<uint8_t> image = {0x27, 0xBD, 0xFF, 0xE8, 0x03, 0xE0, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                                        0x10, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    CodeContext ctx;
    // Gives the game section 0x00B0C000 the index 7, which the last relocation of the second
    // section must take as its target.
    const Outcome outcome = parse(f.serialize(), image, ctx, {{0x00B0C000, 7}});
    ASSERT_EQ(outcome.result, ModSymbolsResult::ok) << outcome.printed;

    ASSERT_EQ(ctx.sections.size(), 2u);
    EXPECT_EQ(ctx.sections[0].name, "mod_section_0");
    EXPECT_EQ(ctx.sections[1].name, "mod_section_1");
    EXPECT_TRUE(ctx.sections[0].fixed_address);
    EXPECT_FALSE(ctx.sections[1].fixed_address);
    EXPECT_TRUE(ctx.sections[0].relocatable && ctx.sections[1].relocatable);
    EXPECT_EQ(ctx.sections[0].bss_size, 0x20u);

    const auto& relocs = ctx.sections[0].relocs;
    ASSERT_EQ(relocs.size(), 2u);
    EXPECT_EQ(relocs[0].target_section, IMPORT_SECTION);
    // For an import the record's third field becomes symbol_index and target_offset is zero. For a
    // local or game target, checked below, the same field becomes target_offset and a local one
    // keeps symbol_index at zero.
    EXPECT_EQ(relocs[0].symbol_index, 1000u);
    EXPECT_EQ(relocs[0].target_offset, 0u);
    EXPECT_TRUE(relocs[0].external_target);
    EXPECT_EQ(relocs[1].target_section, EVENT_SECTION);
    // Type 0x105 keeps its low byte, 5, which is R_MIPS_HI16.
    EXPECT_EQ(relocs[1].type, 5);
    EXPECT_EQ(relocs[1].address, 0x81000004u);
    const auto& second_relocs = ctx.sections[1].relocs;
    ASSERT_EQ(second_relocs.size(), 2u);
    EXPECT_EQ(second_relocs[0].target_section, 1);
    EXPECT_EQ(second_relocs[0].target_offset, 0x10u);
    EXPECT_EQ(second_relocs[0].symbol_index, 0u);
    EXPECT_FALSE(second_relocs[0].external_target);
    EXPECT_EQ(second_relocs[1].target_section, 7);
    EXPECT_EQ(second_relocs[1].target_offset, 0x10u);
    EXPECT_EQ(second_relocs[1].address, 0x81000004u);
    EXPECT_TRUE(second_relocs[1].external_target);

    ASSERT_EQ(ctx.functions.size(), 3u);
    EXPECT_EQ(ctx.functions[2].section_index, 1);
    // The offset is counted from the start of the image: the section's 8 plus the function's 0.
    EXPECT_EQ(ctx.functions[2].image_offset, 8u);
    // A function takes its name from its export record; the symbol file's function records hold
    // only an offset and a size.
    EXPECT_EQ(ctx.functions[2].name, "entry");
    // Image bytes read as little-endian words: the big-endian instruction byte-swapped.
    EXPECT_EQ(ctx.functions[0].words, (std::vector<uint32_t>{0xE8FFBD27}));
    EXPECT_EQ(ctx.functions[2].words, (std::vector<uint32_t>{0x00000000, 0xFFFF0010}));
    // Both sections are linked at 0x81000000, so one address can belong to several functions and
    // the map keeps a list, in the order of the function indexes.
    EXPECT_EQ(ctx.functions_at_address.at(0x81000000), (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(ctx.functions_at_address.at(0x81000004), (std::vector<uint64_t>{1}));

    EXPECT_EQ(ctx.dependencies, (std::vector<std::string>{"mod_a", "mod_b"}));
    ASSERT_EQ(ctx.imports.size(), 1u);
    EXPECT_EQ(ctx.imports[0].name, "helper");
    EXPECT_EQ(ctx.imports[0].dependency_index, 1u);
    ASSERT_EQ(ctx.dependency_events.size(), 2u);
    EXPECT_EQ(ctx.dependency_events[1].dependency_index, 1u);
    EXPECT_EQ(ctx.dependency_event_index_of[1].at("on_update"), 1u);
    ASSERT_EQ(ctx.callbacks.size(), 1u);
    EXPECT_EQ(ctx.callbacks[0].dependency_event_index, 1u);
    EXPECT_EQ(ctx.exports, (std::vector<uint64_t>{2}));
    EXPECT_EQ(ctx.events, (std::vector<std::string>{"my_event"}));
    ASSERT_EQ(ctx.replacements.size(), 1u);
    EXPECT_TRUE(ctx.replacements[0].force());
    EXPECT_EQ(ctx.replacements[0].game_function_address, 0x80123456u);
    ASSERT_EQ(ctx.hooks.size(), 1u);
    EXPECT_TRUE(ctx.hooks[0].at_return());
    EXPECT_EQ(ctx.hooks[0].function_index, 1u);
}

// The assembler writes a %hi record just before its %lo, after the records of the words between
// them; the translator needs each section's records in address order. (Eight words, so that the
// records do not outnumber the image's words.)
TEST(ModSymbols, EachSectionsRelocationsComeOutInAddressOrder) {
    ModSymbolFile f = base_file();
    f.sections[0].size = 32;
    const std::vector<uint8_t> image32(32, 0xAB);
    f.sections[0].relocs = {
        {8, R_MIPS_26, 0, import_target},
        {0, R_MIPS_HI16, 0x10, local_section_target(0)},
        {12, R_MIPS_LO16, 0x10, local_section_target(0)},
        {4, R_MIPS_HI16, 0x20, local_section_target(0)},
        {16, R_MIPS_LO16, 0x20, local_section_target(0)},
    };
    CodeContext ctx;
    const Outcome outcome = parse(f.serialize(), image32, ctx);
    ASSERT_EQ(outcome.result, ModSymbolsResult::ok) << outcome.printed;
    std::vector<std::pair<uint32_t, uint8_t>> order;
    for (const CodeReloc& r : ctx.sections[0].relocs) {
        // The type is compared along with the offset, which shows that whole records were moved
        // and each kept its own contents.
        order.emplace_back(r.address - 0x81000000u, r.type);
    }
    EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint8_t>>{
                         {0, R_MIPS_HI16}, {4, R_MIPS_HI16}, {8, R_MIPS_26}, {12, R_MIPS_LO16}, {16, R_MIPS_LO16}}));
}

// Random damage anywhere in a file: each parse reads only inside the file and the image (the
// sanitizer builds see every stray read, as both lie in blocks of exactly their size), and
// either fails with an empty context or gives functions whose words all come from the image.
TEST(ModSymbols, RandomDamageNeverReadsOutsideOrKeepsAPartialContext) {
    ModSymbolFile f = base_file();
    const SymName dep = f.add_string("mod_a");
    const SymName import_name = f.add_string("helper");
    const SymName event_name = f.add_string("on_update");
    f.sections[0].relocs = {{0, R_MIPS_26, 0, import_target}, {4, R_MIPS_HI16, 8, local_section_target(0)}};
    f.dependencies = {dep};
    f.imports = {{import_name, 0}};
    f.dependency_events = {{event_name, 0}};
    f.replacements = {{0, 0x00B0C000, 0x80123456, 0}};
    f.exports = {{1, event_name}};
    f.callbacks = {{0, 1}};
    f.events = {import_name};
    f.hooks = {{0, 0x00B0C000, 0x80123460, 1}};
    const std::vector<uint8_t> good = f.serialize();
    const std::unique_ptr<uint8_t[]> image(new uint8_t[image16.size()]);
    std::copy(image16.begin(), image16.end(), image.get());

    // A fixed seed gives the same damage on each run, so the round number in a failure is enough
    // to find the bytes again.
    std::mt19937 random(99);
    // One capture spans all the rounds, since the refused files print their messages and the text
    // does not matter here.
    testing::internal::CaptureStdout();
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> damaged = good;
        // One to three bits are flipped. Such small damage leaves most of the file valid, so the
        // parse often gets past the header and into the records.
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < flips; ++i) {
            damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        // About one file in eight is also cut to a shorter length, which may be zero.
        if (random() % 8 == 0) {
            damaged.resize(random() % damaged.size());
        }
        // The vector may own more memory than its size after the cut, and a read into that spare
        // part could go unseen. A block of exactly the damaged size puts the end of the file at
        // the end of the allocation.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[damaged.size()]);
        std::copy(damaged.begin(), damaged.end(), exact.get());
        CodeContext ctx;
        const ModSymbolsResult result =
            parse_mod_symbols({exact.get(), damaged.size()}, {image.get(), image16.size()}, {{0x00B0C000, 3}}, ctx);
        if (result != ModSymbolsResult::ok) {
            EXPECT_TRUE(is_empty(ctx)) << "round " << round;
            continue;
        }
        for (const CodeFunction& function : ctx.functions) {
            // Computed in 64 bits so that a large offset cannot wrap around and look as if it were
            // inside the image.
            EXPECT_LE(uint64_t(function.image_offset) + 4 * function.words.size(), image16.size()) << "round " << round;
            for (uint32_t word : function.words) {
                // Each byte of the image is 0xAB, so a word that is anything else did not come
                // from it.
                EXPECT_EQ(word, 0xABABABABu) << "round " << round;
            }
        }
    }
    testing::internal::GetCapturedStdout();
}

// The body parser takes no image, so it cannot fill in instructions. Without a counts argument
// each function gets the right number of zero words; with one, the counts go there and the
// functions' words stay empty. The base file's two functions of 8 bytes give two words each.
TEST(ModSymbols, BodyAloneGivesZeroWordsOrTheCounts) {
    const std::vector<uint8_t> bytes = base_file().serialize();
    CodeContext zeroed;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(parse_mod_symbols_body(bytes, {}, zeroed));
    std::vector<uint32_t> counts;
    CodeContext counted;
    EXPECT_TRUE(parse_mod_symbols_body(bytes, {}, counted, &counts));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(zeroed.functions.size(), 2u);
    EXPECT_EQ(zeroed.functions[1].words, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(counts, (std::vector<uint32_t>{2, 2}));
    EXPECT_TRUE(counted.functions[1].words.empty());
}

} // namespace
