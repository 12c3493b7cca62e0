// A texture pack's low-mip cache ("vexil-low-mip-cache.bin"): every record checked, its textures
// created and their uploads recorded, on the recording render device.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "recording_copy_list.h"
#include "vexil/low_mip_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::RecordingCopyList copies;
    trelm::RenderCommandList* list = copies.begin();
    {
        std::unique_ptr<trelm::RenderBuffer> upload;
        Vexil::LowMipTextureMap textures;
        uint64_t total = 0;
        Vexil::loadLowMipCache(copies.device(), list, data, size, upload, textures, total);
    }
    copies.end();
    return 0;
}
