/*
 * Builds DDS and PNG files in memory so that tests choose the header fields themselves. A DDS file
 * starts as a zeroed header filled in by offset through putU32, so words that are not written stay
 * 0. A PNG grows front to back instead, each chunk framed by appendChunk, with the rows packed
 * into one zlib stream.
 */
#include "image_fixtures.h"

#include <zlib.h>

#include <stdexcept>

namespace Vexil::test {

// Writes little-endian, so 0x01020304 is stored as 04 03 02 01. A write past the end grows the
// buffer, zero-filling any gap.
void putU32(Bytes& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) {
        bytes.resize(offset + 4);
    }
    for (int i = 0; i < 4; i++) {
        bytes[offset + i] = uint8_t(value >> (8 * i));
    }
}

Bytes makeDDS(const DDSHeaderFields& fields, const Bytes& data) {
    Bytes bytes(fields.dx10 ? 148 : 128, 0);
    putU32(bytes, 0, fourCC("DDS "));
    putU32(bytes, 4, 124);
    putU32(bytes, 8, fields.headerFlags);
    putU32(bytes, 12, fields.height);
    putU32(bytes, 16, fields.width);
    putU32(bytes, 24, fields.depth);
    putU32(bytes, 28, fields.mipCount);
    putU32(bytes, 76, 32);
    // With `dx10` set, the caller's `pixelFlags` and `fourCC` are ignored, while `bits` and
    // `masks` are still written.
    putU32(bytes, 80, fields.dx10 ? 0x4 : fields.pixelFlags);
    putU32(bytes, 84, fields.dx10 ? fourCC("DX10") : fields.fourCC);
    putU32(bytes, 88, fields.bits);
    for (int i = 0; i < 4; i++) {
        putU32(bytes, 92 + 4 * i, fields.masks[i]);
    }
    putU32(bytes, 108, 0x1000);
    putU32(bytes, 112, fields.caps2);
    if (fields.dx10) {
        putU32(bytes, 128, fields.dxgiFormat);
        putU32(bytes, 132, fields.dimension);
        putU32(bytes, 136, fields.miscFlags);
        putU32(bytes, 140, fields.arraySize);
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

namespace {

void putBigEndian(Bytes& bytes, uint32_t value) {
    for (int i = 3; i >= 0; i--) {
        bytes.push_back(uint8_t(value >> (8 * i)));
    }
}

void appendChunk(Bytes& png, const char (&type)[5], const Bytes& data) {
    putBigEndian(png, uint32_t(data.size()));
    // The checksum covers the type and the data but not the length, so those two are joined first.
    // The array's terminating zero is left out.
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    putBigEndian(png, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

} // namespace

Bytes makePNG(uint32_t width, uint32_t height, uint8_t colourType, const Bytes& pixels, const Bytes& palette,
              const Bytes& paletteAlpha) {
    const uint32_t channels = colourType == 0 || colourType == 3 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4;
    // The row copies below index `pixels` by these dimensions and would run past its end if it
    // were shorter.
    if (pixels.size() != size_t(width) * height * channels) {
        throw std::invalid_argument("pixel count");
    }
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    putBigEndian(header, width);
    putBigEndian(header, height);
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    appendChunk(png, "IHDR", header);
    // PNG requires PLTE before tRNS, and both before IDAT.
    if (!palette.empty()) {
        appendChunk(png, "PLTE", palette);
    }
    if (!paletteAlpha.empty()) {
        appendChunk(png, "tRNS", paletteAlpha);
    }
    Bytes raw;
    for (uint32_t y = 0; y < height; y++) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), pixels.begin() + size_t(y) * width * channels,
                   pixels.begin() + size_t(y + 1) * width * channels);
    }
    uLongf compressedSize = compressBound(uLong(raw.size()));
    Bytes compressed(compressedSize);
    if (compress(compressed.data(), &compressedSize, raw.data(), uLong(raw.size())) != Z_OK) {
        throw std::runtime_error("zlib");
    }
    // compressBound gives only an upper limit; compress has replaced it with the real length, and
    // the spare bytes must not enter the chunk.
    compressed.resize(compressedSize);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace Vexil::test
