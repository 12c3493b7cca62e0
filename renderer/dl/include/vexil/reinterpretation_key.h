#pragma once
// The identity of one reinterpretation of a framebuffer tile copy at another pixel size or
// format: the tile copy, the palette, the source's pixel size and format, the upper-left
// correction and the texel stepping. Its value is XXH3-64 (seed 0) over the fields packed in
// order, 36 bytes in the host's byte order with nothing between or after them; the framebuffer
// manager maps that value to the target made for it, for one frame.
//
// Any thread: a value type.

#include <array>
#include <cstdint>

namespace Vexil {

struct ReinterpretationKey {
    static constexpr size_t PackedBytes = 36;

    uint64_t sourceHash = 0; // the tile's texture hash: for a framebuffer tile, its tile copy
    uint64_t tlutHash = 0;   // 0 without a palette
    uint8_t srcSiz = 0;
    uint8_t srcFmt = 0;
    uint8_t ulsFix = 1; // 0 when the upper-left correction applies
    uint8_t flag = 1;
    int32_t texelOffset[2] = {0, 0}; // s, t
    int32_t texelStep[2] = {-1, -1}; // s, t

    std::array<uint8_t, PackedBytes> packed() const;
    uint64_t hash() const;
};

} // namespace Vexil
