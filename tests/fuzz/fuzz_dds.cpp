// An image in DDS form (with or without the DX10 header): the header decoded, then the
// texture created with every mip and its upload recorded, on the recording render device.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "recording_copy_list.h"
#include "vexil/image_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::RecordingCopyList copies;
    Vexil::DDSDescriptor descriptor;
    Vexil::decodeDDSHeader(data, size, descriptor);
    trelm::RenderCommandList* list = copies.begin();
    {
        Vexil::ImageTexture image;
        std::unique_ptr<trelm::RenderBuffer> upload;
        Vexil::loadImageFromDDS(image, copies.device(), list, data, size, upload);
    }
    copies.end();
    return 0;
}
