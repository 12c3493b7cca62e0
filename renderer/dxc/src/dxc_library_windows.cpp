// dxcompiler.dll, loaded by name when the compiler wrapper is made: the program starts without it.

#include <windows.h>

#include "vexil/dxc_shader_compiler.h"

namespace Vexil {
namespace {

class LoadedDxcLibrary final : public DxcLibrary {
public:
    LoadedDxcLibrary() {
        module_ = LoadLibraryW(L"dxcompiler.dll");
        if (module_ != nullptr) {
            // The exported function's type is the module's to state; it is this one.
            create_ = reinterpret_cast<trelm::dxc::DxcCreateInstanceProc>(
                reinterpret_cast<void*>(GetProcAddress(module_, "DxcCreateInstance")));
        }
    }
    ~LoadedDxcLibrary() override {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    LoadedDxcLibrary(const LoadedDxcLibrary&) = delete;
    LoadedDxcLibrary& operator=(const LoadedDxcLibrary&) = delete;

    HRESULT createInstance(const GUID& classId, const GUID& interfaceId, void** object) override {
        if (module_ == nullptr) {
            return DxcLibraryMissing;
        }
        if (create_ == nullptr) {
            return DxcFunctionMissing;
        }
        return create_(classId, interfaceId, object);
    }

private:
    HMODULE module_ = nullptr;
    trelm::dxc::DxcCreateInstanceProc create_ = nullptr;
};

} // namespace

std::unique_ptr<DxcLibrary> openDxcLibrary() { return std::make_unique<LoadedDxcLibrary>(); }

} // namespace Vexil
