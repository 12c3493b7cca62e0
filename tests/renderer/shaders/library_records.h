#pragma once
// The shader library's records as the tests expect them, written from the library's tables: member
// order, which set-up makes each record, its stage, thread-group size, push-constant size, target
// and state. Shared by the library tests and the shader interface test.

#include <cstdint>
#include <vector>

#include "vexil/shader_library.h"

namespace Vexil::test {

enum class Target { None, Color, Compose, Presentation };

struct ExpectedRecord {
    const char* name;
    ShaderRecord ShaderLibrary::*member;
    bool multisamplingPart; // made by setupMultisamplingShaders
    bool perSampleCount;    // made only for 2, 4 and 8 samples
    bool compute;
    uint32_t groups[3];        // compute only
    uint32_t pushConstantSize; // 0: no range
    uint32_t setCount;
    Target target; // graphics only
    bool alphaBlend;
    bool depthWrite;
    bool multisampled; // the pipeline takes the multisampling description
};

// Every record, in the library's member order.
const std::vector<ExpectedRecord>& expectedRecords();
const ExpectedRecord& expectedRecord(const char* name);

} // namespace Vexil::test
