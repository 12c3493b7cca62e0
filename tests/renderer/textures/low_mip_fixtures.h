#pragma once
// Low-mip cache files written by the tests: "LOMC" records of any version, mip count and path.

#include <cstdint>
#include <string>
#include <vector>

#include "image_fixtures.h"

namespace Vexil::test {

struct LowMipRecordFields {
    uint32_t version = 3;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dxgiFormat = 0;
    std::vector<uint32_t> mipSizes;
    std::vector<uint32_t> rowPitches;
    std::string path;
    uint32_t mipCountOverride = 0; // written in place of the number of mip sizes when not 0
};

// Appends one "LOMC" record to `file`: header, arrays, path, then each mip at the next multiple of
// 512 bytes of the file, filled with `fill` + mip index.
void appendLowMipRecord(Bytes& file, const LowMipRecordFields& fields, uint8_t fill);

// The fields of a 4 x 4 RGBA8 image with one mip at `path`.
LowMipRecordFields rgbaRecord(const std::string& path, uint32_t version = 3);

} // namespace Vexil::test
