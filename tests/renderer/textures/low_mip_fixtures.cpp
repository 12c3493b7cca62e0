/*
 * Writes low-mip cache records into a byte buffer for the loader tests. rgbaRecord fills in a
 * small valid record, a test may spoil its fields, and appendLowMipRecord puts it at the end of
 * the buffer without checking that the fields agree.
 */
#include "low_mip_fixtures.h"

namespace Vexil::test {

void appendLowMipRecord(Bytes& file, const LowMipRecordFields& fields, uint8_t fill) {
    const size_t start = file.size();
    const uint32_t mipCount = uint32_t(fields.mipSizes.size());
    putU32(file, start, fourCC("LOMC"));
    putU32(file, start + 4, fields.version);
    putU32(file, start + 8, fields.width);
    putU32(file, start + 12, fields.height);
    putU32(file, start + 16, fields.dxgiFormat);
    putU32(file, start + 20, fields.mipCountOverride != 0 ? fields.mipCountOverride : mipCount);
    putU32(file, start + 24, uint32_t(fields.path.size()));
    // Both arrays are indexed by the number of mip sizes, so rowPitches must be at least as long.
    for (uint32_t i = 0; i < mipCount; i++) {
        putU32(file, start + 28 + 4 * i, fields.mipSizes[i]);
        putU32(file, start + 28 + 4 * mipCount + 4 * i, fields.rowPitches[i]);
    }
    file.insert(file.end(), fields.path.begin(), fields.path.end());
    for (uint32_t i = 0; i < mipCount; i++) {
        // Rounds up within the whole file: 54 becomes 512, and 2560 stays.
        file.resize((file.size() + 511) / 512 * 512, 0xEE);
        file.insert(file.end(), fields.mipSizes[i], uint8_t(fill + i));
    }
}

LowMipRecordFields rgbaRecord(const std::string& path, uint32_t version) {
    LowMipRecordFields fields;
    fields.version = version;
    fields.width = 4;
    fields.height = 4;
    fields.dxgiFormat = 28;
    fields.mipSizes = {1024};
    fields.rowPitches = {256};
    fields.path = path;
    return fields;
}

} // namespace Vexil::test
