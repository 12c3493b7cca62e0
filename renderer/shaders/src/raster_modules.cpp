// The built-in raster modules of the two descriptor families, and the parsing of the six that
// the specialiser specialises.

#include <cstdio>
#include <iterator>

#include "vexil/raster_shader.h"
#include "vexil_raster_modules.h"
#include "vexil_raster_pixel_modules.h"

namespace Vexil {

// Relies on each size constant being named like its module with Size appended. Both are pasted
// from one name, so data and size cannot come from different modules.
#define VEXIL_RASTER_MODULE(name)                                                                                      \
    RasterModuleBlob { name, name##Size }

// The initialisers are positional, so both lists have to follow the field order of
// RasterModuleSet. The entries all have the same type: two swapped ones would still compile and
// select the wrong shader. Each set is built on the first call and lives until the program ends,
// so the returned reference can be kept.
const RasterModuleSet& rasterModules(bool descriptorIndexing) {
    static const RasterModuleSet withoutIndexing{
        VEXIL_RASTER_MODULE(kRasterVertexSmooth),      VEXIL_RASTER_MODULE(kRasterVertexFlat),
        VEXIL_RASTER_MODULE(kRasterPixelSmooth),       VEXIL_RASTER_MODULE(kRasterPixelSmoothMS),
        VEXIL_RASTER_MODULE(kRasterPixelFlat),         VEXIL_RASTER_MODULE(kRasterPixelFlatMS),
        VEXIL_RASTER_MODULE(kRasterUberVertex),        VEXIL_RASTER_MODULE(kRasterUberPixel),
        VEXIL_RASTER_MODULE(kRasterUberPixelMS),       VEXIL_RASTER_MODULE(kPostBlendDitherNoiseAdd),
        VEXIL_RASTER_MODULE(kPostBlendDitherNoiseSub), VEXIL_RASTER_MODULE(kPostBlendDitherNoiseSubNegative),
    };
    static const RasterModuleSet withIndexing{
        VEXIL_RASTER_MODULE(kRasterVertexSmoothIndexed),
        VEXIL_RASTER_MODULE(kRasterVertexFlatIndexed),
        VEXIL_RASTER_MODULE(kRasterPixelSmoothIndexed),
        VEXIL_RASTER_MODULE(kRasterPixelSmoothMSIndexed),
        VEXIL_RASTER_MODULE(kRasterPixelFlatIndexed),
        VEXIL_RASTER_MODULE(kRasterPixelFlatMSIndexed),
        VEXIL_RASTER_MODULE(kRasterUberVertexIndexed),
        VEXIL_RASTER_MODULE(kRasterUberPixelIndexed),
        VEXIL_RASTER_MODULE(kRasterUberPixelMSIndexed),
        VEXIL_RASTER_MODULE(kPostBlendDitherNoiseAddIndexed),
        VEXIL_RASTER_MODULE(kPostBlendDitherNoiseSubIndexed),
        VEXIL_RASTER_MODULE(kPostBlendDitherNoiseSubNegativeIndexed),
    };
    return descriptorIndexing ? withIndexing : withoutIndexing;
}

#undef VEXIL_RASTER_MODULE

bool parseRasterModule(SpirvSpecializer& specializer, RasterModule module, bool descriptorIndexing) {
    const RasterModuleSet& modules = rasterModules(descriptorIndexing);
    // The enum value is the index, so the order here must match RasterModule. The assertion below
    // catches a missing entry but not a swapped one, and Count itself is not a valid module to ask
    // for.
    const RasterModuleBlob blobs[] = {modules.vertexSmooth,           modules.vertexFlat, modules.pixelSmooth,
                                      modules.pixelSmoothMultisample, modules.pixelFlat,  modules.pixelFlatMultisample};
    static_assert(std::size(blobs) == size_t(RasterModule::Count));
    const RasterModuleBlob& blob = blobs[size_t(module)];
    return specializer.parse(blob.data, blob.size);
}

bool loadSpecializationShaders(RasterSpecializers& specializers, const trelm::RenderDeviceCapabilities& capabilities) {
    bool parsed = true;
    for (size_t i = 0; i < specializers.size(); i++) {
        // The parse stands left of && so that it runs for every specialiser even after a failure;
        // with parsed first, those after a bad module would be skipped. Slot i takes the module
        // whose value is i, so specializers must not hold more than RasterModule::Count entries.
        parsed = parseRasterModule(specializers[i], RasterModule(i), capabilities.descriptorIndexing) && parsed;
    }
    return parsed;
}

} // namespace Vexil
