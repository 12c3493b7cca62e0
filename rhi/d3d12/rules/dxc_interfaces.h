// The DirectX shader compiler's interfaces, as far as the renderer calls them: the compiler, the
// utility object, the linker, their operation results and blobs, and the library's one exported
// function, DxcCreateInstance. The compiler is a platform library found at run time
// (dxcompiler.dll), so nothing here is linked against it.
//
// These are COM interfaces: each method sits at a fixed slot of the object's table after IUnknown's
// three, so a method the renderer never calls but that comes before one it does keeps its slot
// (declared, never called). Methods after the last one called are not declared. Built natively
// with the D3D12 headers' Linux adapter (IUnknown, GUID, HRESULT), where the tests give stand-in
// objects, and for Windows.
#pragma once

#ifdef _WIN32
#include <unknwn.h>
#include <windows.h>
#else
#include <winadapter.h>
#endif

#include <cstdint>

namespace trelm::dxc {

// Bytes owned by the compiler: compiled shaders, wrapped source text, error messages.
struct IDxcBlob : public IUnknown {
    virtual void* STDMETHODCALLTYPE GetBufferPointer() = 0;
    virtual SIZE_T STDMETHODCALLTYPE GetBufferSize() = 0;
};

// A blob that also knows its text encoding (not asked for here).
struct IDxcBlobEncoding : public IDxcBlob {};

// The outcome of one compile or link.
struct IDxcOperationResult : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResult(IDxcBlob** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetErrorBuffer(IDxcBlobEncoding** errors) = 0;
};

struct DxcDefine;
struct IDxcIncludeHandler;

struct IDxcCompiler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Compile(IDxcBlob* source, LPCWSTR sourceName, LPCWSTR entryPoint,
                                              LPCWSTR targetProfile, LPCWSTR* arguments, UINT32 argumentCount,
                                              const DxcDefine* defines, UINT32 defineCount,
                                              IDxcIncludeHandler* includeHandler, IDxcOperationResult** result) = 0;
};

struct IDxcUtils : public IUnknown {
    // The interface's first method (a blob over part of another); never called here.
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromBlob(IDxcBlob* blob, UINT32 offset, UINT32 length,
                                                         IDxcBlob** result) = 0;
    // A blob over bytes the caller keeps alive and unchanged while the blob exists (no copy).
    virtual HRESULT STDMETHODCALLTYPE CreateBlobFromPinned(LPCVOID data, UINT32 size, UINT32 codePage,
                                                           IDxcBlobEncoding** blob) = 0;
};

struct IDxcLinker : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterLibrary(LPCWSTR libraryName, IDxcBlob* library) = 0;
    virtual HRESULT STDMETHODCALLTYPE Link(LPCWSTR entryName, LPCWSTR targetProfile, const LPCWSTR* libraryNames,
                                           UINT32 libraryCount, const LPCWSTR* arguments, UINT32 argumentCount,
                                           IDxcOperationResult** result) = 0;
};

// The library's exported entry: creates the object of a class id with the asked interface.
using DxcCreateInstanceProc = HRESULT(STDMETHODCALLTYPE*)(const GUID& classId, const GUID& interfaceId, void** object);

// Class and interface ids of the objects made through DxcCreateInstance.
inline constexpr GUID CLSID_DxcCompiler = {
    0x73E22D93, 0xE6CE, 0x47F3, {0xB5, 0xBF, 0xF0, 0x66, 0x4F, 0x39, 0xC1, 0xB0}};
inline constexpr GUID IID_IDxcCompiler = {0x8C210BF3, 0x011F, 0x4422, {0x8D, 0x70, 0x6F, 0x9A, 0xCB, 0x8D, 0xB6, 0x17}};
inline constexpr GUID CLSID_DxcUtils = {0x6245D6AF, 0x66E0, 0x48FD, {0x80, 0xB4, 0x4D, 0x27, 0x17, 0x96, 0x74, 0x8C}};
inline constexpr GUID IID_IDxcUtils = {0x4605C4CB, 0x2019, 0x492A, {0xAD, 0xA4, 0x65, 0xF2, 0x0B, 0xB7, 0xD6, 0x7F}};
inline constexpr GUID CLSID_DxcLinker = {0xEF6A8087, 0xB0EA, 0x4D56, {0x9E, 0x45, 0xD0, 0x7E, 0x1A, 0x8B, 0x78, 0x06}};
inline constexpr GUID IID_IDxcLinker = {0xF1B5BE2A, 0x62DD, 0x4327, {0xA1, 0xC2, 0x42, 0xAC, 0x1E, 0x1E, 0x78, 0xE6}};

} // namespace trelm::dxc
