/*
 * Builds small SPIR-V modules in memory, reads modules back and runs the specialiser with its
 * standard-error text captured. ModuleBuilder appends encoded instructions to a body and hands out
 * ids from a counter; finish puts the header in front, with the counter as the id bound.
 * Instructions are written in call order and not checked, so the caller keeps to the order SPIR-V
 * demands. On the reading side, instructionsOf splits a module into instructions, and the lookups
 * by name, id and opcode go through it.
 */
#include "spirv_test_support.h"

#include <cstring>

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

namespace spirv_test {

Words fromEmbedded(const uint32_t* words, size_t count) { return Words(words, words + count); }

std::vector<uint8_t> toBytes(const Words& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// Bytes after the last whole word are dropped: 23 bytes give 5 words.
Words toWords(const std::vector<uint8_t>& bytes) {
    Words words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

void ModuleBuilder::add(spv::Op opcode, std::initializer_list<uint32_t> operands) {
    // The first word holds the length in its high half, itself included, and the opcode in its low
    // half. OpTypeInt with 3 operands gives 4 << 16 | 21.
    body_.push_back((uint32_t(operands.size() + 1) << 16) | uint32_t(opcode));
    body_.insert(body_.end(), operands);
}

void ModuleBuilder::addWithString(spv::Op opcode, std::initializer_list<uint32_t> before, const std::string& text,
                                  std::initializer_list<uint32_t> after) {
    Words operands(before);
    // Adding 4 before dividing leaves room for the closing zero: "main" has 4 characters and takes
    // 8 / 4 = 2 words. The zero fill supplies both terminator and padding.
    Words packed((text.size() + 4) / 4, 0);
    std::memcpy(packed.data(), text.data(), text.size());
    operands.insert(operands.end(), packed.begin(), packed.end());
    operands.insert(operands.end(), after);
    body_.push_back((uint32_t(operands.size() + 1) << 16) | uint32_t(opcode));
    body_.insert(body_.end(), operands.begin(), operands.end());
}

uint32_t ModuleBuilder::beginCompute(std::initializer_list<uint32_t> extraCapabilities) {
    // Drawn first, so main is id 1 when this is the first call on a builder.
    const uint32_t main = id();
    add(spv::OpCapability, {spv::CapabilityShader});
    for (uint32_t capability : extraCapabilities) {
        add(spv::OpCapability, {capability});
    }
    add(spv::OpMemoryModel, {spv::AddressingModelLogical, spv::MemoryModelGLSL450});
    addWithString(spv::OpEntryPoint, {spv::ExecutionModelGLCompute, main}, "main");
    add(spv::OpExecutionMode, {main, spv::ExecutionModeLocalSize, 1, 1, 1});
    return main;
}

ModuleBuilder::BasicTypes ModuleBuilder::addBasicTypes() {
    // Braces evaluate left to right, so the ids rise in the order of the fields.
    const BasicTypes types{id(), id(), id(), id()};
    add(spv::OpTypeVoid, {types.voidType});
    add(spv::OpTypeFunction, {types.fnType, types.voidType});
    add(spv::OpTypeInt, {types.uintType, 32, 0});
    add(spv::OpTypeBool, {types.boolType});
    return types;
}

void ModuleBuilder::beginFunction(uint32_t main, const BasicTypes& types, uint32_t entryLabel) {
    add(spv::OpFunction, {types.voidType, main, spv::FunctionControlMaskNone, types.fnType});
    add(spv::OpLabel, {entryLabel});
}

void ModuleBuilder::endFunction() {
    add(spv::OpReturn, {});
    add(spv::OpFunctionEnd, {});
}

// The merge block is left open after its label, so the caller has to end it, for example with
// endFunction.
void ModuleBuilder::addIfElse(uint32_t condition, uint32_t yes, uint32_t no, uint32_t merge) {
    add(spv::OpSelectionMerge, {merge, spv::SelectionControlMaskNone});
    add(spv::OpBranchConditional, {condition, yes, no});
    add(spv::OpLabel, {yes});
    add(spv::OpBranch, {merge});
    add(spv::OpLabel, {no});
    add(spv::OpBranch, {merge});
    add(spv::OpLabel, {merge});
}

void ModuleBuilder::addEmptyMain(uint32_t main) {
    const BasicTypes types = addBasicTypes();
    beginFunction(main, types, id());
    endFunction();
}

Words ModuleBuilder::finish(uint32_t version) const {
    // nextId_ is one above the last id drawn, which is what the bound must be.
    Words module{0x07230203U, version, 0, nextId_, 0};
    module.insert(module.end(), body_.begin(), body_.end());
    return module;
}

std::vector<Instruction> instructionsOf(const Words& module) {
    std::vector<Instruction> list;
    for (size_t position = 5; position < module.size();) {
        const uint32_t wordCount = module[position] >> 16;
        // A count of 0 would keep the loop at the same word. Malformed input records a test
        // failure, and the instructions read so far are returned.
        if (wordCount == 0 || position + wordCount > module.size()) {
            ADD_FAILURE() << "malformed instruction at word " << position;
            break;
        }
        list.push_back({module[position] & 0xFFFFU,
                        Words(module.begin() + long(position), module.begin() + long(position + wordCount))});
        position += wordCount;
    }
    return list;
}

std::map<std::string, uint32_t> namesOf(const Words& module) {
    std::map<std::string, uint32_t> names;
    for (const Instruction& instruction : instructionsOf(module)) {
        if (instruction.opcode == spv::OpName) {
            // The name starts at word 2 and is read up to its zero byte. If two ids share a name,
            // the later one is kept.
            names[reinterpret_cast<const char*>(&instruction.words[2])] = instruction.words[1];
        }
    }
    return names;
}

bool defines(const Words& module, uint32_t id) {
    for (const Instruction& instruction : instructionsOf(module)) {
        bool hasResult = false;
        bool hasType = false;
        spv::HasResultAndType(spv::Op(instruction.opcode), &hasResult, &hasType);
        if (hasResult && instruction.words[hasType ? 2 : 1] == id) {
            return true;
        }
    }
    return false;
}

size_t countOpcode(const Words& module, spv::Op opcode) {
    size_t count = 0;
    for (const Instruction& instruction : instructionsOf(module)) {
        count += (instruction.opcode == uint32_t(opcode)) ? 1 : 0;
    }
    return count;
}

std::string validationErrors(const std::vector<uint8_t>& module) {
    spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
    std::string errors;
    tools.SetMessageConsumer(
        [&](spv_message_level_t, const char*, const spv_position_t& position, const char* message) {
            // The level is ignored, so warnings are collected as well as errors.
            errors += "word " + std::to_string(position.index) + ": " + message + "\n";
        });
    const Words words = toWords(module);
    // Keeps an invalid module from giving an empty string, which callers read as valid.
    if (!tools.Validate(words) && errors.empty()) {
        errors = "invalid module";
    }
    return errors;
}

Outcome parseCaptured(Vexil::SpirvSpecializer& specializer, const void* data, size_t size) {
    // GoogleTest allows one standard-error capture at a time, so each capture must be ended by
    // GetCapturedStderr before the next begins.
    testing::internal::CaptureStderr();
    const bool ok = specializer.parse(data, size);
    return {ok, testing::internal::GetCapturedStderr()};
}

Outcome specializeCaptured(const Vexil::SpirvSpecializer& specializer,
                           const std::vector<Vexil::SpirvSpecializer::SpecConstant>& constants,
                           std::vector<uint8_t>& output, bool optimize) {
    testing::internal::CaptureStderr();
    const bool ok = specializer.specialize(constants.data(), uint32_t(constants.size()), output, optimize);
    return {ok, testing::internal::GetCapturedStderr()};
}

} // namespace spirv_test
