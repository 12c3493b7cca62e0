#pragma once
// Shared by the translator tests: small contexts built from instruction words, and a translation
// run with the recording generator that captures the log and both output streams.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mips_toolchain.h"
#include "n64tavric/code_context.h"
#include "n64tavric/recording_generator.h"
#include "n64tavric/translator.h"
#include "temp_folder.h"

namespace n64tavric_test {

struct Translated {
    bool ok = false;
    std::string log;
    std::string out;
    std::string err;
};

inline Translated translate_logged(const N64Tavric::CodeContext& context, uint64_t function_index,
                                   const N64Tavric::TranslateOptions& options = {}) {
    std::ostringstream log;
    N64Tavric::RecordingGenerator generator(log);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Translated result;
    result.ok = N64Tavric::translate_function(generator, context, function_index, options);
    result.out = testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
    result.log = log.str();
    return result;
}

// Appends a section at the address holding one function "name" made of the instruction words,
// and returns the function's index. The words are also the section's bytes in the image.
inline uint64_t add_function(N64Tavric::CodeContext& context, const std::string& name, uint32_t address,
                             const std::vector<uint32_t>& words, bool relocatable = true) {
    N64Tavric::CodeSection section;
    section.image_offset = static_cast<uint32_t>(context.image.size());
    section.address = address;
    section.size = static_cast<uint32_t>(4 * words.size());
    section.name = "section_" + std::to_string(context.sections.size());
    section.relocatable = relocatable;
    N64Tavric::CodeFunction function;
    function.address = address;
    function.image_offset = section.image_offset;
    function.name = name;
    function.section_index = static_cast<uint16_t>(context.sections.size());
    for (uint32_t word : words) {
        function.words.push_back(__builtin_bswap32(word));
        for (int shift = 24; shift >= 0; shift -= 8) {
            context.image.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    context.sections.push_back(section);
    const uint64_t index = context.functions.size();
    context.functions.push_back(std::move(function));
    context.functions_at_address[address].push_back(index);
    return index;
}

// A test that needs the MIPS cross tools.
class MipsFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = missing_mips_tools();
        if (!missing.empty()) {
            GTEST_SKIP() << "missing MIPS tools:" << missing;
        }
    }

    test_support::TempFolder dir_{"n64tavric"};
};

// Assembler text of one global function with a body in noreorder mode.
inline std::string asm_function(const std::string& name, const std::string& body) {
    return ".globl " + name + "\n.type " + name + ", @function\n" + name + ":\n" + body + "\n.size " + name + ", .-" +
           name + "\n";
}

inline std::string asm_source(const std::string& functions) { return ".set noreorder\n.set noat\n.text\n" + functions; }

} // namespace n64tavric_test
