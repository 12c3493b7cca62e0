// The DirectX shader compiler wrapper: objects made through the library's DxcCreateInstance,
// compile and link calls with their argument lists, and the results read back.

#include "vexil/dxc_shader_compiler.h"

#include <cwchar>
#include <stdexcept>

#include "platform/log.h"

namespace Vexil {

using trelm::dxc::IDxcBlob;
using trelm::dxc::IDxcBlobEncoding;
using trelm::dxc::IDxcLinker;
using trelm::dxc::IDxcOperationResult;

namespace {

// The cast to unsigned makes a failure code print in its usual form: DxcLibraryMissing shows as
// 0x8007007E, where the signed value would come out as a negative number.
void printFailure(const char* call, HRESULT result) {
    platform::log_error("shaders", "{} failed with error code 0x{:X}.", call, static_cast<uint32_t>(result));
}

// Holds one reference and releases it when the call ends, thrown out or not.
template <typename T>
class Reference {
public:
    Reference() = default;
    ~Reference() {
        if (object != nullptr) {
            object->Release();
        }
    }
    // Two holders of one pointer would release the same reference twice.
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // Public so that creation calls can write straight into it through its address; null means
    // there is nothing to release.
    T* object = nullptr;
};

bool contains(const wchar_t* text, const wchar_t* part) { return std::wcsstr(text, part) != nullptr; }

} // namespace

DxcShaderCompiler::DxcShaderCompiler(std::unique_ptr<DxcLibrary> library) : library_(std::move(library)) {
    void* object = nullptr;
    // A null library takes the same path as one whose file was not found, so both end in one
    // printed failure and an unavailable compiler.
    HRESULT result = library_ != nullptr ? library_->createInstance(trelm::dxc::CLSID_DxcCompiler,
                                                                    trelm::dxc::IID_IDxcCompiler, &object)
                                         : DxcLibraryMissing;
    if (FAILED(result)) {
        printFailure("DxcCreateInstance(DxcCompiler)", result);
        return;
    }
    compiler = static_cast<trelm::dxc::IDxcCompiler*>(object);
    // Cleared so that the second creation does not start with the compiler's pointer in its
    // output.
    object = nullptr;
    // Needs no null check: a null library_ has already returned above with DxcLibraryMissing.
    result = library_->createInstance(trelm::dxc::CLSID_DxcUtils, trelm::dxc::IID_IDxcUtils, &object);
    if (FAILED(result)) {
        printFailure("DxcCreateInstance(DxcUtils)", result);
        return;
    }
    utils = static_cast<trelm::dxc::IDxcUtils*>(object);
}

// The body runs before library_ is destroyed, so the code behind both Release calls is still
// loaded when they are made.
DxcShaderCompiler::~DxcShaderCompiler() {
    if (compiler != nullptr) {
        compiler->Release();
    }
    if (utils != nullptr) {
        utils->Release();
    }
}

// The pointers refer to string literals, so the list stays valid after the call. For SPIR-V,
// "vs_6_3" gives four arguments, "lib_6_3" five and "ps_6_3" the three common ones.
std::vector<const wchar_t*> DxcShaderCompiler::arguments(const wchar_t* targetProfile,
                                                         trelm::RenderShaderFormat format) {
    std::vector<const wchar_t*> list;
    if (format == trelm::RenderShaderFormat::DXIL) {
        list = {L"-Qstrip_debug", L"-Qstrip_reflect"};
    } else if (format == trelm::RenderShaderFormat::SPIRV) {
        list = {L"-Qstrip_debug", L"-spirv", L"-fvk-use-dx-layout"};
        if (contains(targetProfile, L"vs")) {
            list.push_back(L"-fvk-invert-y");
        } else if (contains(targetProfile, L"lib")) {
            list.push_back(L"-fspv-target-env=vulkan1.1spirv1.4");
            list.push_back(L"-fspv-extension=SPV_KHR_ray_tracing");
        }
    }
    return list;
}

void DxcShaderCompiler::compile(const std::string& source, const wchar_t* entryPoint, const wchar_t* targetProfile,
                                trelm::RenderShaderFormat format, IDxcBlob** blob) const {
    if (!available()) {
        return;
    }
    Reference<IDxcBlobEncoding> sourceBlob;
    // Pinned means the blob points at the bytes of `source` instead of copying them. The string
    // must stay unchanged while the blob is in use, which holds here because the blob is released
    // before this call returns.
    const HRESULT created = utils->CreateBlobFromPinned(source.data(), UINT32(source.size()), 0, &sourceBlob.object);
    if (FAILED(created)) {
        printFailure("CreateBlobFromPinned", created);
        return;
    }
    std::vector<const wchar_t*> list = arguments(targetProfile, format);
    // An empty list marks a format that arguments() does not know.
    if (list.empty()) {
        return;
    }
    Reference<IDxcOperationResult> result;
    // The list is read, never written, by the compiler; the interface takes it without const.
    compiler->Compile(sourceBlob.object, L"", entryPoint, targetProfile, const_cast<LPCWSTR*>(list.data()),
                      UINT32(list.size()), nullptr, 0, nullptr, &result.object);
    // Throws on a null result too, so the object can be used without a check on the next line.
    checkResult(result.object);
    result.object->GetResult(blob);
}

void DxcShaderCompiler::link(const wchar_t* entryPoint, const wchar_t* targetProfile, IDxcBlob* const* libraryBlobs,
                             const wchar_t* const* libraryNames, uint32_t libraryCount, IDxcBlob** blob) const {
    if (library_ == nullptr || !available()) {
        return;
    }
    Reference<IDxcLinker> linker;
    const HRESULT created = library_->createInstance(trelm::dxc::CLSID_DxcLinker, trelm::dxc::IID_IDxcLinker,
                                                     reinterpret_cast<void**>(&linker.object));
    if (FAILED(created)) {
        // Whatever a failed creation left in the pointer is not a reference to release, so the
        // destructor must find null.
        linker.object = nullptr;
        printFailure("DxcCreateInstance(DxcLinker)", created);
        return;
    }
    // Link finds the libraries by name, so each has to be registered first. One failure ends the
    // call, and the linker is released with the registrations made so far.
    for (uint32_t i = 0; i < libraryCount; i++) {
        const HRESULT registered = linker.object->RegisterLibrary(libraryNames[i], libraryBlobs[i]);
        if (FAILED(registered)) {
            printFailure("RegisterLibrary", registered);
            return;
        }
    }
    Reference<IDxcOperationResult> result;
    linker.object->Link(entryPoint, targetProfile, libraryNames, libraryCount, nullptr, 0, &result.object);
    checkResult(result.object);
    result.object->GetResult(blob);
}

void DxcShaderCompiler::checkResult(IDxcOperationResult* result) {
    // Starting from failure sends a null result, or one whose status cannot be read, to the error
    // path.
    HRESULT status = E_FAIL;
    if (result != nullptr && FAILED(result->GetStatus(&status))) {
        status = E_FAIL;
    }
    if (SUCCEEDED(status)) {
        return;
    }
    Reference<IDxcBlobEncoding> errors;
    // The order matters: the null test guards the GetErrorBuffer call, and the last test covers a
    // call that succeeded without giving a buffer.
    if (result == nullptr || FAILED(result->GetErrorBuffer(&errors.object)) || errors.object == nullptr) {
        throw std::runtime_error("Failed to get shader compiler error");
    }
    const char* bytes = static_cast<const char*>(errors.object->GetBufferPointer());
    const size_t size = errors.object->GetBufferSize();
    // The buffer need not end with a zero: its bytes are copied, up to a zero if there is one.
    std::string text(bytes != nullptr ? bytes : "", bytes != nullptr ? size : 0);
    // c_str() is always terminated, so the length never exceeds the copied size. Six bytes holding
    // "error" and a zero become five characters, and a buffer without a zero keeps its full
    // length.
    text.resize(std::char_traits<char>::length(text.c_str()));
    throw std::runtime_error("Shader compilation error: " + text);
}

} // namespace Vexil
