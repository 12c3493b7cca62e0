#pragma once
// Helpers of the specialiser tests: a builder for small modules written word by word, a reader
// of a module's instructions, the SPIR-V validator, and the parse and specialise calls with
// their standard-error text captured.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <spirv/unified1/spirv.hpp>

#include "vexil/spirv_variant.h"

namespace spirv_test {

using Words = std::vector<uint32_t>;

Words fromEmbedded(const uint32_t* words, size_t count);
std::vector<uint8_t> toBytes(const Words& words);
Words toWords(const std::vector<uint8_t>& bytes);

// Writes a module instruction by instruction; ids are handed out from 1 and the header's bound
// is set when the module is finished.
class ModuleBuilder {
public:
    uint32_t id() { return nextId_++; }
    void add(spv::Op opcode, std::initializer_list<uint32_t> operands);
    void addWithString(spv::Op opcode, std::initializer_list<uint32_t> before, const std::string& text,
                       std::initializer_list<uint32_t> after = {});
    // The standard start of a compute module: capabilities, memory model, entry point %main.
    uint32_t beginCompute(std::initializer_list<uint32_t> extraCapabilities = {});
    struct BasicTypes {
        uint32_t voidType, fnType, uintType, boolType;
    };
    // OpTypeVoid, the function type void(), a 32-bit unsigned integer and bool, with new ids.
    BasicTypes addBasicTypes();
    // OpFunction %main of type void() and its first block's label; endFunction returns from the
    // current block and closes the function.
    void beginFunction(uint32_t main, const BasicTypes& types, uint32_t entryLabel);
    void endFunction();
    // if (condition) { yes } else { no } with empty arms, ending in the merge block's label.
    void addIfElse(uint32_t condition, uint32_t yes, uint32_t no, uint32_t merge);
    // A function %main of type void() with one block that returns.
    void addEmptyMain(uint32_t main);
    Words finish(uint32_t version = 0x10000) const;

private:
    uint32_t nextId_ = 1;
    Words body_;
};

struct Instruction {
    uint32_t opcode;
    Words words; // including the first word
};

// The instructions of a module after its header.
std::vector<Instruction> instructionsOf(const Words& module);
// Ids named by OpName in a module.
std::map<std::string, uint32_t> namesOf(const Words& module);
// Whether an instruction of the module defines the id.
bool defines(const Words& module, uint32_t id);
size_t countOpcode(const Words& module, spv::Op opcode);

// The validator's messages for the module in the Vulkan 1.0 environment; empty when it is valid.
std::string validationErrors(const std::vector<uint8_t>& module);

struct Outcome {
    bool ok;
    std::string errors; // what the call printed on standard error
};

Outcome parseCaptured(Vexil::SpirvSpecializer& specializer, const void* data, size_t size);
Outcome specializeCaptured(const Vexil::SpirvSpecializer& specializer,
                           const std::vector<Vexil::SpirvSpecializer::SpecConstant>& constants,
                           std::vector<uint8_t>& output, bool optimize = true);

} // namespace spirv_test
