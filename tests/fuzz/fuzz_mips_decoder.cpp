// The MIPS decoder and the translator's front half over any words: each word decoded (in every
// form the process's decoder options and the translator's give) and printed, then the words taken
// as one function of a relocatable section and analysed (jump tables) and translated into the
// recording generator, which emits no code. The input is the words in console (big-endian) order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "n64tavric/code_context.h"
#include "n64tavric/function_analysis.h"
#include "n64tavric/instruction.h"
#include "n64tavric/recording_generator.h"
#include "n64tavric/translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint32_t base = 0x80400000;
    // A function of at most 4096 words: the translator's time grows with the function.
    const size_t count = std::min<size_t>(size / 4, 4096);
    N64Tavric::CodeContext context;
    N64Tavric::CodeSection section;
    section.name = "fuzz_section";
    section.address = base;
    section.size = uint32_t(count * 4);
    section.relocatable = true;
    context.sections.push_back(section);
    N64Tavric::CodeFunction function;
    function.address = base;
    function.section_index = 0;
    std::vector<N64Tavric::Instruction> instructions;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t word = (uint32_t(data[4 * i]) << 24) | (uint32_t(data[4 * i + 1]) << 16) |
                              (uint32_t(data[4 * i + 2]) << 8) | data[4 * i + 3];
        const uint32_t address = base + uint32_t(4 * i);
        const N64Tavric::Instruction instruction(word, address);
        instruction.text();
        instructions.push_back(instruction);
        // The image holds the words as the code file does; the function's words are read little-endian
        // from it, as the symbol file's reader reads them.
        context.image.insert(context.image.end(), data + 4 * i, data + 4 * i + 4);
        uint32_t stored = 0;
        std::memcpy(&stored, data + 4 * i, 4);
        function.words.push_back(stored);
    }
    context.functions_at_address[base].push_back(0);
    context.functions.push_back(function);
    std::vector<N64Tavric::JumpTable> tables;
    N64Tavric::analyze_function(context, context.functions[0], instructions, tables);
    std::ostringstream recorded;
    N64Tavric::RecordingGenerator generator(recorded);
    N64Tavric::translate_function(generator, context, 0);
    return 0;
}
