#pragma once
// The VI registers of the picture most renderer tests show: 16-bit NTSC, 320 x 240, vertical
// half-lines 37 to 511 at scale 1.0, the horizontal scale 0.5 of a 320-pixel line.

#include <cstdint>

#include "vexil/vi.h"

namespace Vexil::test {

inline VI ntscVI(uint32_t origin = 0x100000) {
    VI vi;
    vi.status = 2;
    vi.origin = origin;
    vi.width = 320;
    vi.hRegion = (108u << 16) | 748u;
    vi.vRegion = (37u << 16) | 511u;
    vi.xTransform = 0x200;
    vi.yTransform = 0x400;
    return vi;
}

} // namespace Vexil::test
