#pragma once
// Image files (DDS with or without the DX10 header, PNG) and raw RGBA8 pixels turned into GPU
// textures. The texels are written once, straight into an upload buffer already laid out for
// texture copies (row pitches in multiples of 256 bytes, mips at multiples of 512), and the
// copies are recorded on the caller's command list, after one barrier that moves the texture to
// the copy-destination layout, where it stays.
//
// `uploadBuffer` is the caller's slot: a call replaces whatever it held with the new upload
// buffer, which the caller keeps until the recorded copies have executed.
//
// Image files are outside input: every size and offset is checked against the bytes given, and a
// file that does not describe a plain two-dimensional image (a one-row line or a one-slice volume
// is taken as one, and made a two-dimensional texture as the shaders sample it) with a render
// format the shaders sample as floats, or whose size passes the largest texture the device can
// make, is refused, nothing printed.
//
// No state; any thread, each with its own command list and upload-buffer slot.

#include <cstdint>
#include <memory>
#include <vector>

#include "trelm/render_interface.h"

namespace Vexil {

// A texture made from an image, with what its users need to know of it.
struct ImageTexture {
    std::unique_ptr<trelm::RenderTexture> texture;
    trelm::RenderFormat format = trelm::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mipmaps = 0;    // mip levels
    uint64_t memorySize = 0; // bytes of its upload buffer
};

enum class DDSTextureType : uint32_t { OneDimensional = 0, TwoDimensional = 1, ThreeDimensional = 2, Cube = 3 };

// What a DDS header describes.
struct DDSDescriptor {
    uint32_t format = 0; // DXGI format number
    DDSTextureType type = DDSTextureType::TwoDimensional;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    uint32_t mipCount = 1;
    uint32_t arraySize = 1;
    uint32_t bitsPerPixelOrBlock = 0;
    uint32_t blockWidth = 1;
    uint32_t blockHeight = 1;
    uint32_t headerSize = 0; // where the texels start: 148 with the DX10 header, else 128
};

// Block width and height of a DXGI format: 4 x 4 for BC1 to BC7, else 1 x 1.
void getDXGIBlockSize(uint32_t format, uint32_t& blockWidth, uint32_t& blockHeight);
// Bits per block of a block-compressed format, per texel of any other; 0 for an unknown number.
uint32_t getDXGIBitsPerPixelOrBlock(uint32_t format);
// The render format of the same name, or UNKNOWN for a DXGI format the renderer has none for.
trelm::RenderFormat convertDXGIFormat(uint32_t format);

// Whether the shaders can sample a texture of `format` as they sample every texture, as floats:
// false for UNKNOWN and for the integer and depth formats.
bool formatSamplesAsFloat(trelm::RenderFormat format);

// Whether `device` can make a texture of `width` x `height` texels (a device that names no limit
// takes any size).
bool textureFitsDevice(const trelm::RenderDevice* device, uint64_t width, uint64_t height);

// Decodes the header of the `size` bytes of a DDS file. False when the bytes are shorter than the
// header, the magic is not "DDS " or a cube map lacks one of its six faces.
bool decodeDDSHeader(const uint8_t* bytes, uint64_t size, DDSDescriptor& descriptor);

// A DDS file of `size` bytes: creates the texture with every mip (width and height rounded up to
// whole blocks), fills the upload buffer and records the copies. Sets the image's texture,
// format, width, height, mipmaps and memorySize. False (nothing created) for a file shorter than
// its header or mip data, a format without a render format or one the shaders cannot sample as
// floats (integer and depth formats), a cube map, a volume or a
// one-dimensional image of more than one row or slice, more mips than the size allows, or a size
// the device cannot make.
bool loadImageFromDDS(ImageTexture& image, trelm::RenderDevice* device, trelm::RenderCommandList* commandList,
                      const uint8_t* bytes, uint64_t size, std::unique_ptr<trelm::RenderBuffer>& uploadBuffer);

// Raw pixels, `rowPitch` bytes per row: an R8G8B8A8_UNORM texture with one mip. The pixels must
// hold `height` rows of `rowPitch` bytes; `byteCount` is not read. False (nothing created) for a
// size the device cannot make, or when the upload buffer could not be made.
bool loadImageFromRGBA8(ImageTexture& image, trelm::RenderDevice* device, trelm::RenderCommandList* commandList,
                        const uint8_t* pixels, uint64_t byteCount, uint32_t width, uint32_t height, uint32_t rowPitch,
                        std::unique_ptr<trelm::RenderBuffer>& uploadBuffer);

// An image file by its first bytes: "DDS " or a PNG signature (decoded to RGBA8 whatever its
// colour type). False (no texture in `image`) for anything else or a file that fails to load.
bool loadImageFromBytes(ImageTexture& image, trelm::RenderDevice* device, trelm::RenderCommandList* commandList,
                        const std::vector<uint8_t>& bytes, std::unique_ptr<trelm::RenderBuffer>& uploadBuffer);

} // namespace Vexil
