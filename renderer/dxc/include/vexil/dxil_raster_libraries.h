#pragma once
// The DXIL raster libraries a specialised raster shader links against on D3D12 devices, as plain
// bytes (no compiler types), for the shader cache that hands them on.

#include <cstddef>

namespace Vexil {

struct DxilLibraryBytes {
    const void* data = nullptr;
    size_t size = 0;
};

// The raster shader's DXIL libraries: the vertex library (exports RasterVS) and the pixel library
// (exports RasterPS) built for single-sample and for multisample targets. The bytes stay alive and
// unchanged for as long as shaders are built from them: the compiler reads them in place.
struct DxilRasterLibraries {
    DxilLibraryBytes vertex;
    DxilLibraryBytes pixel;
    DxilLibraryBytes pixelMultisample;
};

} // namespace Vexil
