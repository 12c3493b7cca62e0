#pragma once
// The renderer's shader compiler: HLSL text to a compiled shader for an entry point, a target
// profile and an output format. This platform compiles with glslang's library and makes SPIR-V
// only; DXIL output and the linking of DXIL libraries are not available here, and say so.
//
// Text crosses the interface as 8-bit bytes; entry points, profiles, arguments and library names as
// wide strings. Every step of a compile or link ends in checkResult, so a failed one throws
// std::runtime_error("Shader compilation error: " + the compiler's messages) and nothing else
// reports it: the caller (the shader cache's worker) reports it once. HLSL intrinsics glslang does
// not know are given to every text as macros (`select`).
//
// The shader cache compiles for D3D12 devices with the DirectX shader compiler wrapper instead
// (vexil/dxc_shader_compiler.h); this one serves the Vulkan side's checks of the generated texts.
//
// Threads: one object may be shared by several threads, which call compile and link at the same
// time without a lock; each call has its own compiler objects.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "trelm/render_types.h"

namespace Vexil {

class ShaderCompiler {
public:
    // A compiled shader; the caller holds one reference per successful compile or link.
    struct Blob {
        std::vector<uint8_t> bytes;
    };

    // Starts glslang's process-wide state (counted: every compiler object holds one reference).
    ShaderCompiler();
    ~ShaderCompiler();
    ShaderCompiler(const ShaderCompiler&) = delete;
    ShaderCompiler& operator=(const ShaderCompiler&) = delete;

    // The outcome of one step of a compile or link: whether it succeeded, and the compiler's
    // messages, or none when they could not be had.
    struct OperationResult {
        bool succeeded = false;
        std::optional<std::string> messages;
    };

    // Compiles `source` for `entryPoint` and `targetProfile` ("vs_6_3", "ps_6_3", "cs_6_3",
    // "gs_6_3"; "lib_6_3" takes the stage from the entry point's [shader("...")] attribute). With
    // format SPIR-V a new blob goes to `blob`. DXIL cannot be made here: that compile fails like any
    // other, by checkResult. Any other format compiles nothing and leaves `blob` as it is. Any thread.
    void compile(const std::string& source, const std::wstring& entryPoint, const std::wstring& targetProfile,
                 trelm::RenderShaderFormat format, std::shared_ptr<const Blob>& blob) const;

    // Links DXIL libraries into one shader. Not available here: the link fails by checkResult and
    // `blob` stays as it is.
    void link(const std::wstring& entryPoint, const std::wstring& targetProfile,
              const std::shared_ptr<const Blob>* libraries, const std::wstring* libraryNames, uint32_t libraryCount,
              std::shared_ptr<const Blob>& blob) const;

    // Returns when the step succeeded. Otherwise throws std::runtime_error with "Shader compilation
    // error: " followed by the messages, or "Failed to get shader compiler error" without them.
    static void checkResult(const OperationResult& result);

    // The compiler arguments for a profile and format, in order: "-Qstrip_debug"; for DXIL
    // "-Qstrip_reflect"; for SPIR-V "-spirv", "-fvk-use-dx-layout", then "-fvk-invert-y" for a
    // profile containing "vs", else "-fspv-target-env=vulkan1.1spirv1.4" and
    // "-fspv-extension=SPV_KHR_ray_tracing" for one containing "lib". Empty for any other format.
    static std::vector<std::wstring> arguments(const std::wstring& targetProfile, trelm::RenderShaderFormat format);
};

} // namespace Vexil
