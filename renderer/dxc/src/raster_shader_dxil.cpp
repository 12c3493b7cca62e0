// A specialised raster shader's two DXIL shaders: compile the generated entry points, link each
// against its raster library, create the device's shaders.

#include "vexil/raster_shader_dxil.h"

#include <stdexcept>

namespace Vexil {

using trelm::dxc::IDxcBlob;
using trelm::dxc::IDxcBlobEncoding;

namespace {

// The six blobs of one build, released when the build ends, thrown out or not.
struct BuildBlobs {
    IDxcBlobEncoding* vertexLibrary = nullptr;
    IDxcBlobEncoding* pixelLibrary = nullptr;
    IDxcBlob* vertexEntry = nullptr;
    IDxcBlob* pixelEntry = nullptr;
    IDxcBlob* vertexLinked = nullptr;
    IDxcBlob* pixelLinked = nullptr;

    // The destructor releases raw pointers, so a copied BuildBlobs would release the same blobs
    // twice.
    BuildBlobs() = default;
    BuildBlobs(const BuildBlobs&) = delete;
    BuildBlobs& operator=(const BuildBlobs&) = delete;
    ~BuildBlobs() {
        // The casts give the braced list a single element type, since the two library blobs are
        // held as IDxcBlobEncoding pointers.
        for (IDxcBlob* blob : {static_cast<IDxcBlob*>(vertexLibrary), static_cast<IDxcBlob*>(pixelLibrary), vertexEntry,
                               pixelEntry, vertexLinked, pixelLinked}) {
            // A step that throws leaves the later pointers null, and those have nothing to
            // release.
            if (blob != nullptr) {
                blob->Release();
            }
        }
    }
};

// Turns an output pointer still null after a compile or link into an exception, which stops the
// build before the next step uses it.
void require(const void* blob, const char* what) {
    if (blob == nullptr) {
        throw std::runtime_error(std::string("The DXIL raster shader has no ") + what + ".");
    }
}

void wrap(const DxcShaderCompiler& compiler, const DxilLibraryBytes& bytes, IDxcBlobEncoding** blob) {
    // Pinning makes no copy: the blob refers to the library's own bytes, which must stay in place
    // until the blob is released.
    const HRESULT result = compiler.utils->CreateBlobFromPinned(bytes.data, UINT32(bytes.size), 0, blob);
    // The pointer is cleared before the throw so that the BuildBlobs destructor does not release
    // whatever a failed call left in it.
    if (FAILED(result)) {
        *blob = nullptr;
        throw std::runtime_error("A raster library could not be handed to the shader compiler.");
    }
}

std::unique_ptr<trelm::RenderShader> createShader(trelm::RenderDevice* device, IDxcBlob* linked,
                                                  const char* entryPoint) {
    return device->createShader(linked->GetBufferPointer(), linked->GetBufferSize(), entryPoint,
                                trelm::RenderShaderFormat::DXIL);
}

} // namespace

DxilRasterShaders buildDxilRasterShaders(trelm::RenderDevice* device, const std::string& vertexText,
                                         const std::string& pixelText, const DxilRasterLibraries& libraries,
                                         uint32_t sampleCount, const DxcShaderCompiler& compiler) {
    if (!compiler.available()) {
        throw std::runtime_error("The DirectX shader compiler is not available.");
    }
    // Owns every blob from here on, so an exception from any later step still releases those
    // already made.
    BuildBlobs blobs;
    wrap(compiler, libraries.vertex, &blobs.vertexLibrary);
    // Sample counts 0 and 1 take the single-sample pixel library; 2, 4 and above take the
    // multisample one.
    wrap(compiler, sampleCount >= 2 ? libraries.pixelMultisample : libraries.pixel, &blobs.pixelLibrary);

    // The entry is compiled to a library target, not a finished stage, so functions it declares
    // but does not define can wait for the link below.
    compiler.compile(vertexText, L"VSMain", L"lib_6_3", trelm::RenderShaderFormat::DXIL, &blobs.vertexEntry);
    require(blobs.vertexEntry, "compiled vertex entry");
    compiler.compile(pixelText, L"PSMain", L"lib_6_3", trelm::RenderShaderFormat::DXIL, &blobs.pixelEntry);
    require(blobs.pixelEntry, "compiled pixel entry");

    // Blobs and names pair up by index, and the count passed to the link must cover both arrays.
    IDxcBlob* const vertexLibraries[] = {blobs.vertexEntry, blobs.vertexLibrary};
    const wchar_t* const vertexNames[] = {L"RasterVSEntry", L"RasterVSLibrary"};
    // The link resolves the entry against its raster library and narrows the result to one vertex
    // stage; VSMain must match the name compiled above and the one given to createShader.
    compiler.link(L"VSMain", L"vs_6_3", vertexLibraries, vertexNames, 2, &blobs.vertexLinked);
    require(blobs.vertexLinked, "linked vertex shader");
    IDxcBlob* const pixelLibraries[] = {blobs.pixelEntry, blobs.pixelLibrary};
    const wchar_t* const pixelNames[] = {L"RasterPSEntry", L"RasterPSLibrary"};
    compiler.link(L"PSMain", L"ps_6_3", pixelLibraries, pixelNames, 2, &blobs.pixelLinked);
    require(blobs.pixelLinked, "linked pixel shader");

    DxilRasterShaders shaders;
    // Shaders are created only after both links succeeded, while the linked blobs are still alive;
    // they are released on return.
    shaders.vertexShader = createShader(device, blobs.vertexLinked, "VSMain");
    shaders.pixelShader = createShader(device, blobs.pixelLinked, "PSMain");
    return shaders;
}

} // namespace Vexil
