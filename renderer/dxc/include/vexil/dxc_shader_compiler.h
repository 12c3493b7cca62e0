#pragma once
// The renderer's wrapper of the DirectX shader compiler, for D3D12 devices: HLSL text to a compiled
// blob for an entry point, a target profile and an output format, and DXIL libraries linked into
// one shader. The compiler is a library found at run time (dxcompiler.dll): without it the program
// still starts, the construction reports the missing library once, and nothing is compiled (Vulkan
// devices use the glslang wrapper of vexil/shader_compiler.h instead).
//
// Text crosses the interface as the compiler expects it: source text as 8-bit bytes, entry points,
// profiles, arguments and library names as wide strings. Each successful compile or link hands one
// blob reference to the caller, who releases it. Failed creations and registrations are printed
// (log category "shaders"); a failed compile or link throws through checkResult.
//
// Threads: one object is shared by the shader cache's compile workers, which call compile and link
// at the same time without a lock. Each call makes its own source blob, argument list and linker;
// `compiler` and `utils` are only read after construction.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dxc_interfaces.h"
#include "trelm/render_types.h"

namespace Vexil {

// Where the compiler's objects come from: the library's DxcCreateInstance.
class DxcLibrary {
public:
    virtual ~DxcLibrary() = default;
    // DxcCreateInstance of the library; a failure code when the library or its function is missing.
    virtual HRESULT createInstance(const GUID& classId, const GUID& interfaceId, void** object) = 0;
};

// The result code a missing library or function gives for every creation: the system's "module
// not found" and "procedure not found" errors.
inline constexpr HRESULT DxcLibraryMissing = HRESULT(0x8007007EU);
inline constexpr HRESULT DxcFunctionMissing = HRESULT(0x8007007FU);

#ifdef _WIN32
// dxcompiler.dll loaded by name from the program's search path; kept loaded while the object lives.
std::unique_ptr<DxcLibrary> openDxcLibrary();
#endif

class DxcShaderCompiler {
public:
    // Owned; null when its creation failed.
    trelm::dxc::IDxcCompiler* compiler = nullptr;
    trelm::dxc::IDxcUtils* utils = nullptr;

    // Creates the compiler, then (only when that succeeded) the utility object, through the library.
    explicit DxcShaderCompiler(std::unique_ptr<DxcLibrary> library);
    // Releases the compiler, then the utility object, each only when present, then the library.
    ~DxcShaderCompiler();
    DxcShaderCompiler(const DxcShaderCompiler&) = delete;
    DxcShaderCompiler& operator=(const DxcShaderCompiler&) = delete;

    // Both objects exist: compile and link can work.
    bool available() const { return compiler != nullptr && utils != nullptr; }

    // Compiles `source` for the entry point and profile. On success `*blob` holds a new reference;
    // a format other than DXIL and SPIR-V, a source blob that could not be made (printed) or a
    // missing compiler leave it unchanged. A failed compile throws through checkResult.
    void compile(const std::string& source, const wchar_t* entryPoint, const wchar_t* targetProfile,
                 trelm::RenderShaderFormat format, trelm::dxc::IDxcBlob** blob) const;

    // Links the entry point for the profile from the libraries, registered as names[i] = blobs[i] in
    // order, with a linker made and released by this call. On success `*blob` holds a new
    // reference; a linker that could not be made, a library that could not be registered (both
    // printed) or a missing utility object leave it unchanged. A failed link throws through
    // checkResult.
    void link(const wchar_t* entryPoint, const wchar_t* targetProfile, trelm::dxc::IDxcBlob* const* libraryBlobs,
              const wchar_t* const* libraryNames, uint32_t libraryCount, trelm::dxc::IDxcBlob** blob) const;

    // Returns when the operation succeeded. Otherwise throws std::runtime_error: "Shader compilation
    // error: " followed by the compiler's error text, or "Failed to get shader compiler error" when
    // the text cannot be had.
    static void checkResult(trelm::dxc::IDxcOperationResult* result);

    // The compiler arguments for a profile and format, in order: "-Qstrip_debug"; for DXIL
    // "-Qstrip_reflect"; for SPIR-V "-spirv", "-fvk-use-dx-layout", then "-fvk-invert-y" for a
    // profile containing "vs", else the Vulkan 1.1 / SPIR-V 1.4 target and the ray-tracing
    // extension for one containing "lib". Empty for any other format.
    static std::vector<const wchar_t*> arguments(const wchar_t* targetProfile, trelm::RenderShaderFormat format);

private:
    std::unique_ptr<DxcLibrary> library_;
};

} // namespace Vexil
