#pragma once
// A small reader of compiled shader modules for the interface test: the entry point, the
// thread-group size, every descriptor binding (set, binding, kind, array size) and the size of the
// push-constant block. Written apart from the specialiser's parser on purpose, from the SPIR-V
// rules alone, so the two do not share a misreading.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Vexil::test {

// The kinds a descriptor can have in a module. Structured and byte-address buffers are both storage
// buffers in SPIR-V, told apart only by whether they are written.
enum class BindingKind {
    ConstantBuffer,
    FormattedBuffer,          // uniform texel buffer
    ReadWriteFormattedBuffer, // storage texel buffer
    Texture,                  // sampled image
    ReadWriteTexture,         // storage image
    Sampler,
    StorageBuffer, // read-only (every member NonWritable)
    ReadWriteStorageBuffer,
    AccelerationStructure,
    Other,
};

const char* bindingKindName(BindingKind kind);

struct ReflectedBinding {
    uint32_t set = 0;
    uint32_t binding = 0;
    BindingKind kind = BindingKind::Other;
    uint32_t count = 1; // array size; 0 for a runtime array
};

struct ReflectedModule {
    std::string entryPoint;
    uint32_t executionModel = 0xFFFFFFFFu; // 0 vertex, 4 fragment, 5 compute
    uint32_t localSize[3] = {0, 0, 0};
    std::vector<ReflectedBinding> bindings; // in declaration order
    bool hasPushConstants = false;
    uint32_t pushConstantSize = 0; // the block's end: the largest member offset plus that member's size
};

// Reads a module; false with a reason in `error` when it cannot be read.
bool reflectModule(const void* data, size_t size, ReflectedModule& module, std::string& error);

} // namespace Vexil::test
