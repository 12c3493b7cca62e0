/*
 * Walks the words of a SPIR-V module once, filing types, constants, decorations and variables
 * under their ids in a Reader, while the entry point and group size go straight into the result. A
 * second loop then follows each variable from its pointer type to the pointee, through one array
 * level if there is one, and turns it into a binding or the push-constant size. It runs last
 * because these lookups need the finished maps. Reader::sizeOf recurses through the same maps, and
 * no state outlives a call.
 */
#include "spirv_reflection.h"

#include <cstring>
#include <map>
#include <set>

namespace Vexil::test {

namespace {

// The SPIR-V opcodes and enumerants read here.
enum : uint32_t {
    OpEntryPoint = 15,
    OpExecutionMode = 16,
    OpTypeVoid = 19,
    OpTypeBool = 20,
    OpTypeInt = 21,
    OpTypeFloat = 22,
    OpTypeVector = 23,
    OpTypeMatrix = 24,
    OpTypeImage = 25,
    OpTypeSampler = 26,
    OpTypeSampledImage = 27,
    OpTypeArray = 28,
    OpTypeRuntimeArray = 29,
    OpTypeStruct = 30,
    OpTypePointer = 32,
    OpConstant = 43,
    OpVariable = 59,
    OpDecorate = 71,
    OpMemberDecorate = 72,
    OpTypeAccelerationStructure = 5341,

    ExecutionModeLocalSize = 17,
    DimBuffer = 5,
    DecorationBlock = 2,
    DecorationBufferBlock = 3,
    DecorationArrayStride = 6,
    DecorationBinding = 33,
    DecorationDescriptorSet = 34,
    DecorationOffset = 35,
    DecorationNonWritable = 24,
    StorageUniformConstant = 0,
    StorageUniform = 2,
    StoragePushConstant = 9,
    StorageStorageBuffer = 12,
};

// Dropping the result id shifts the indices: a pointer has its storage class at operands[0] and
// its pointee at operands[1]. An array has its element type at operands[0] and, at operands[1],
// the id of its length constant rather than the length itself.
struct Type {
    uint32_t opcode = 0;
    std::vector<uint32_t> operands; // the words after the result id
};

struct Reader {
    std::map<uint32_t, Type> types;
    std::map<uint32_t, uint32_t> constants;                         // id -> first literal word
    std::map<uint32_t, std::map<uint32_t, uint32_t>> decorations;   // id -> decoration -> first literal (or 1)
    std::map<uint32_t, std::map<uint32_t, uint32_t>> memberOffsets; // struct -> member -> offset
    std::map<uint32_t, std::set<uint32_t>> nonWritableMembers;      // struct -> members
    struct Variable {
        uint32_t id;
        uint32_t pointerType;
        uint32_t storageClass;
    };
    std::vector<Variable> variables;

    // Tests for the key and not the value, since a stored 0 is a real literal, as in binding 0.
    // Using find also keeps a query from adding an entry.
    bool hasDecoration(uint32_t id, uint32_t decoration) const {
        const auto found = decorations.find(id);
        return found != decorations.end() && found->second.count(decoration) != 0;
    }

    // Byte size of a type as laid out by its decorations; 0 when unknown.
    uint32_t sizeOf(uint32_t typeId) const {
        const auto found = types.find(typeId);
        if (found == types.end()) {
            return 0;
        }
        const Type& type = found->second;
        switch (type.opcode) {
        case OpTypeBool: return 4;
        case OpTypeInt:
        // The first operand is the width in bits, so a 32-bit scalar gives 4 bytes and a vector of
        // three of them 12.
        case OpTypeFloat: return type.operands[0] / 8;
        case OpTypeVector: return sizeOf(type.operands[0]) * type.operands[1];
        case OpTypeMatrix: return sizeOf(type.operands[0]) * type.operands[1];
        case OpTypeArray: {
            const auto length = constants.find(type.operands[1]);
            const auto strides = decorations.find(typeId);
            uint32_t stride = sizeOf(type.operands[0]);
            // An explicit stride replaces the element's own size because elements may be padded:
            // four 12-byte elements 16 bytes apart take 64 bytes, not 48.
            if (strides != decorations.end() && strides->second.count(DecorationArrayStride) != 0) {
                stride = strides->second.at(DecorationArrayStride);
            }
            return length != constants.end() ? stride * length->second : 0;
        }
        case OpTypeStruct: {
            uint32_t end = 0;
            const auto offsets = memberOffsets.find(typeId);
            for (uint32_t member = 0; member < type.operands.size(); member++) {
                uint32_t offset = 0;
                if (offsets != memberOffsets.end() && offsets->second.count(member) != 0) {
                    offset = offsets->second.at(member);
                }
                // Takes the furthest member end instead of a sum, so gaps count and member order
                // does not matter. Members of 12 bytes at offset 0 and 4 bytes at offset 16 give
                // 20. No padding is added after the last member.
                end = std::max(end, offset + sizeOf(type.operands[member]));
            }
            return end;
        }
        default: return 0;
        }
    }
};

} // namespace

const char* bindingKindName(BindingKind kind) {
    switch (kind) {
    case BindingKind::ConstantBuffer: return "constant buffer";
    case BindingKind::FormattedBuffer: return "formatted buffer";
    case BindingKind::ReadWriteFormattedBuffer: return "read-write formatted buffer";
    case BindingKind::Texture: return "texture";
    case BindingKind::ReadWriteTexture: return "read-write texture";
    case BindingKind::Sampler: return "sampler";
    case BindingKind::StorageBuffer: return "read-only storage buffer";
    case BindingKind::ReadWriteStorageBuffer: return "read-write storage buffer";
    case BindingKind::AccelerationStructure: return "acceleration structure";
    default: return "other";
    }
}

// The result is cleared first, so a module object can be reused. After a failure it may hold what
// was read up to the faulty instruction; `error` is written only on failure.
bool reflectModule(const void* data, size_t size, ReflectedModule& module, std::string& error) {
    module = {};
    if (size % 4 != 0 || size < 20) {
        error = "not a whole number of words or shorter than the header";
        return false;
    }
    std::vector<uint32_t> words(size / 4);
    std::memcpy(words.data(), data, size);
    // Compared in the host's byte order, so a module stored in the opposite order is turned down
    // here as well.
    if (words[0] != 0x07230203u) {
        error = "wrong magic number";
        return false;
    }
    Reader reader;
    size_t position = 5;
    while (position < words.size()) {
        // The low half of an instruction's first word is the opcode and the high half its length
        // in words, that word included: 0x0004003B is opcode 59, OpVariable, with three operands.
        const uint32_t opcode = words[position] & 0xFFFFu;
        const uint32_t count = words[position] >> 16;
        // A count of zero would leave the position unchanged and loop for ever. An instruction
        // ending exactly at the last word is accepted.
        if (count == 0 || position + count > words.size()) {
            error = "an instruction runs past the end";
            return false;
        }
        const uint32_t* operands = words.data() + position + 1;
        const uint32_t operandCount = count - 1;
        switch (opcode) {
        case OpEntryPoint: {
            module.executionModel = operands[0];
            const char* name = reinterpret_cast<const char*>(operands + 2);
            // The name is padded with zero bytes to whole words, so strnlen stops at the first
            // zero or at the instruction's end. With several entry points the last one read stays.
            module.entryPoint.assign(name, strnlen(name, (operandCount - 2) * 4));
            break;
        }
        case OpExecutionMode:
            if (operands[1] == ExecutionModeLocalSize && operandCount >= 5) {
                module.localSize[0] = operands[2];
                module.localSize[1] = operands[3];
                module.localSize[2] = operands[4];
            }
            break;
        case OpTypeVoid:
        case OpTypeBool:
        case OpTypeInt:
        case OpTypeFloat:
        case OpTypeVector:
        case OpTypeMatrix:
        case OpTypeImage:
        case OpTypeSampler:
        case OpTypeSampledImage:
        case OpTypeArray:
        case OpTypeRuntimeArray:
        case OpTypeStruct:
        case OpTypePointer:
        case OpTypeAccelerationStructure:
            reader.types[operands[0]] = {opcode, std::vector<uint32_t>(operands + 1, operands + operandCount)};
            break;
        case OpConstant:
            // The result type comes before the id here, unlike in the type instructions. A 64-bit
            // constant keeps only its low word.
            if (operandCount >= 3) {
                reader.constants[operands[1]] = operands[2];
            }
            break;
        case OpVariable: reader.variables.push_back({operands[1], operands[0], operands[2]}); break;
        case OpDecorate: reader.decorations[operands[0]][operands[1]] = operandCount >= 3 ? operands[2] : 1; break;
        case OpMemberDecorate:
            if (operands[2] == DecorationOffset && operandCount >= 4) {
                reader.memberOffsets[operands[0]][operands[1]] = operands[3];
            } else if (operands[2] == DecorationNonWritable) {
                reader.nonWritableMembers[operands[0]].insert(operands[1]);
            }
            break;
        default: break;
        }
        position += count;
    }

    for (const Reader::Variable& variable : reader.variables) {
        const auto pointer = reader.types.find(variable.pointerType);
        if (pointer == reader.types.end() || pointer->second.opcode != OpTypePointer) {
            continue;
        }
        uint32_t typeId = pointer->second.operands[1];
        // Push constants have no binding number, so they must be handled before the check below,
        // which would skip them.
        if (variable.storageClass == StoragePushConstant) {
            module.hasPushConstants = true;
            module.pushConstantSize = reader.sizeOf(typeId);
            continue;
        }
        if (!reader.hasDecoration(variable.id, DecorationBinding)) {
            continue;
        }
        ReflectedBinding binding;
        binding.set = reader.decorations[variable.id][DecorationDescriptorSet];
        binding.binding = reader.decorations[variable.id][DecorationBinding];
        // Indexing with an unknown id inserts a Type with opcode 0, which ends as Other. std::map
        // keeps its elements in place on insertion, so this pointer stays valid through later
        // lookups.
        const Type* type = &reader.types[typeId];
        // An array of eight textures becomes one binding with count 8. The typeId moves on to the
        // element too, because the struct's decorations are looked up by it below.
        if (type->opcode == OpTypeArray) {
            binding.count = reader.constants[type->operands[1]];
            typeId = type->operands[0];
            type = &reader.types[typeId];
        } else if (type->opcode == OpTypeRuntimeArray) {
            binding.count = 0;
            typeId = type->operands[0];
            type = &reader.types[typeId];
        }
        switch (type->opcode) {
        case OpTypeImage: {
            // Operands: sampled type, dim, depth, arrayed, multisampled, sampled (1 with a sampler, 2 storage), format.
            const bool buffer = type->operands[1] == DimBuffer;
            const bool storage = type->operands[5] == 2;
            binding.kind = buffer ? (storage ? BindingKind::ReadWriteFormattedBuffer : BindingKind::FormattedBuffer)
                                  : (storage ? BindingKind::ReadWriteTexture : BindingKind::Texture);
            break;
        }
        case OpTypeSampler: binding.kind = BindingKind::Sampler; break;
        case OpTypeAccelerationStructure: binding.kind = BindingKind::AccelerationStructure; break;
        case OpTypeStruct: {
            const bool block = reader.hasDecoration(typeId, DecorationBlock);
            const bool bufferBlock = reader.hasDecoration(typeId, DecorationBufferBlock);
            // Storage buffers come in two forms, the Uniform class with BufferBlock or the
            // StorageBuffer class, so storage class and decoration must be read together.
            if (variable.storageClass == StorageUniform && block) {
                binding.kind = BindingKind::ConstantBuffer;
            } else if ((variable.storageClass == StorageUniform && bufferBlock) ||
                       variable.storageClass == StorageStorageBuffer) {
                const auto nonWritable = reader.nonWritableMembers.find(typeId);
                // One writable member is enough to make the buffer read-write: two NonWritable
                // members out of three do not match the member count.
                const bool readOnly = nonWritable != reader.nonWritableMembers.end() &&
                                      nonWritable->second.size() == type->operands.size();
                binding.kind = readOnly ? BindingKind::StorageBuffer : BindingKind::ReadWriteStorageBuffer;
            }
            break;
        }
        default: break;
        }
        // A resource no case recognised is still added, with kind Other, so the caller can see it.
        module.bindings.push_back(binding);
    }
    return true;
}

} // namespace Vexil::test
