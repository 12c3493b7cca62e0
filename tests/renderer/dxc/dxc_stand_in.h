#pragma once
// Stand-ins for the DirectX shader compiler's objects, made through a stand-in library. Every call
// is written to a shared journal as one line of text, every object counts its references, and the
// journal counts the objects alive, so a test sees what was called with what, and what was leaked.
// Compiled output is text naming what it came from: "compiled <entry> <profile> <source>" and
// "linked <entry> <profile> <library names and contents>".

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vexil/dxc_shader_compiler.h"

namespace Vexil::test {

// What the stand-ins do; change before the calls.
struct DxcScript {
    HRESULT compilerCreation = S_OK;
    HRESULT utilsCreation = S_OK;
    HRESULT linkerCreation = S_OK;
    HRESULT pinnedCreation = S_OK;
    // The n-th RegisterLibrary (from 1) of any linker fails with this code; 0: none fails.
    uint32_t failingRegistration = 0;
    HRESULT registrationFailure = E_INVALIDARG;
    // A compile or link whose source or entry contains this text fails with `errorText`.
    std::string failWhenContains;
    std::string errorText;
    // The error buffer of a failed operation cannot be had.
    bool errorBufferMissing = false;
};

struct DxcJournal {
    DxcScript script;
    std::vector<std::string> calls;
    int alive = 0;
    uint32_t registrations = 0;
    std::mutex mutex;

    void write(const std::string& line) {
        std::lock_guard lock(mutex);
        calls.push_back(line);
    }
};

// ASCII text of a wide string ("<null>" for none).
std::string narrow(const wchar_t* text);

// A stand-in blob's bytes, for a blob of any of the stand-ins.
std::string blobText(trelm::dxc::IDxcBlob* blob);
// The stand-in blob's reference count.
uint32_t blobReferences(trelm::dxc::IDxcBlob* blob);

class StandInDxcLibrary final : public DxcLibrary {
public:
    explicit StandInDxcLibrary(DxcJournal& journal) : journal_(journal) {}
    HRESULT createInstance(const GUID& classId, const GUID& interfaceId, void** object) override;

private:
    DxcJournal& journal_;
};

} // namespace Vexil::test
