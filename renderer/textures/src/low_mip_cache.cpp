// The low-mip cache: the whole file is parsed and checked first, then copied to the GPU as one
// upload buffer, with one copy per mip straight from the file's layout.

#include "vexil/low_mip_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "trelm/render_texture_desc.h"
#include "vexil/image_decoding.h"

namespace Vexil {

namespace {

constexpr uint32_t RecordMagic = 0x434D4F4C; // "LOMC"
constexpr uint32_t NewestVersion = 3;
constexpr uint64_t RecordHeaderSize = 28;
constexpr uint64_t MipAlignment = 512;
constexpr uint64_t RowPitchAlignment = 256;

// Assembles the value byte by byte, so neither the host's byte order nor the alignment matters. It
// checks no bounds: the caller must know that offset + 4 lies within the bytes.
uint32_t readU32(const uint8_t* bytes, uint64_t offset) {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}

uint64_t roundUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint64_t divideRoundingUp(uint64_t value, uint64_t divisor) { return (value + divisor - 1) / divisor; }

// One offset serves both because the whole file goes into the buffer unchanged, headers included.
// The extent of the copy comes from the pitch and the dimensions, not from the size.
struct MipPlan {
    uint64_t offset = 0; // in the file and the upload buffer
    uint32_t size = 0;
    uint32_t rowPitch = 0;
};

struct RecordPlan {
    std::string path;
    uint32_t width = 0;
    uint32_t height = 0;
    trelm::RenderFormat format = trelm::UNKNOWN;
    std::vector<MipPlan> mips;
    bool make = true; // false: the map holds the path already, or a later record has it
};

// Counts the halvings of the longer side down to 1: 256 x 64 gives 9. The result is at most 32,
// which keeps shifts by a mip index below 32.
uint32_t maxMipCount(uint32_t width, uint32_t height) {
    uint32_t size = std::max(width, height);
    uint32_t count = 1;
    while (size > 1) {
        size >>= 1;
        count++;
    }
    return count;
}

// Whether the copy of each mip, as its footprint describes it, reads only bytes of the file.
bool copiesStayInside(const RecordPlan& record, uint64_t fileSize) {
    const bool blocks = trelm::RenderFormatIsBlockCompressed(record.format);
    const uint64_t unit = blocks ? 4 : 1;
    const uint64_t unitBytes = trelm::RenderFormatSize(record.format);
    for (size_t i = 0; i < record.mips.size(); i++) {
        const MipPlan& mip = record.mips[i];
        const uint64_t width = std::max(1u, record.width >> i);
        const uint64_t height = std::max(1u, record.height >> i);
        // The pitch in texels: 256 bytes of 8-byte blocks are 32 blocks, so 128 texels. A pitch of
        // 0 passes the multiple test but gives a width of 0 and fails the second.
        const uint64_t rowWidth = divideRoundingUp(mip.rowPitch, unitBytes) * unit;
        if (mip.rowPitch % RowPitchAlignment != 0 || rowWidth < width) {
            return false;
        }
        const uint64_t rows = divideRoundingUp(height, unit);
        // The last row needs only its own bytes, not a full pitch, so a file may end without row
        // padding. For 64 x 64 texels in 8-byte blocks at pitch 256, the copy ends 15 * 256 + 128
        // = 3968 bytes after the mip's offset.
        const uint64_t lastRow = divideRoundingUp(width, unit) * unitBytes;
        if (mip.offset + (rows - 1) * mip.rowPitch + lastRow > fileSize) {
            return false;
        }
    }
    return true;
}

// Every record of the file, checked; false at the first damaged one.
bool parseRecords(const trelm::RenderDevice* device, const uint8_t* bytes, uint64_t size,
                  const LowMipTextureMap& lowMipTextures, std::vector<RecordPlan>& records) {
    uint64_t offset = 0;
    while (offset < size) {
        // The subtraction cannot wrap, as offset is below size here, and the length test comes
        // first so that the reads stay inside. Leftover bytes shorter than a header make the whole
        // file fail.
        if (size - offset < RecordHeaderSize || readU32(bytes, offset) != RecordMagic ||
            readU32(bytes, offset + 4) > NewestVersion) {
            return false;
        }
        RecordPlan record;
        record.width = readU32(bytes, offset + 8);
        record.height = readU32(bytes, offset + 12);
        record.format = convertDXGIFormat(readU32(bytes, offset + 16));
        const uint64_t mipCount = readU32(bytes, offset + 20);
        const uint64_t pathLength = readU32(bytes, offset + 24);
        const uint64_t sizes = offset + RecordHeaderSize;
        const uint64_t pitches = sizes + 4 * mipCount;
        const uint64_t path = pitches + 4 * mipCount;
        // Both tables lie before the path, so this one test covers the later reads of sizes,
        // pitches and path. The counts are held in 64 bits so that 4 * mipCount cannot wrap.
        if (path + pathLength > size) {
            return false;
        }
        if (!formatSamplesAsFloat(record.format) || record.width == 0 || record.height == 0 || mipCount == 0 ||
            mipCount > maxMipCount(record.width, record.height) ||
            !textureFitsDevice(device, record.width, record.height)) {
            return false;
        }
        record.path.assign(reinterpret_cast<const char*>(bytes + path), pathLength);
        // Done before the map lookup and the search for duplicates, so spellings that differ only
        // in their slashes count as one path.
        std::replace(record.path.begin(), record.path.end(), '\\', '/');
        offset = path + pathLength;
        for (uint64_t i = 0; i < mipCount; i++) {
            MipPlan mip;
            mip.size = readU32(bytes, sizes + 4 * i);
            mip.rowPitch = readU32(bytes, pitches + 4 * i);
            // Aligned from the start of the file, not of the record: a path ending at 700 puts the
            // first mip at 1024; with 3000 bytes it ends at 4024 and the next begins at 4096. A
            // following record starts right after the last mip, unaligned.
            mip.offset = roundUp(offset, MipAlignment);
            if (mip.offset + mip.size > size) {
                return false;
            }
            offset = mip.offset + mip.size;
            record.mips.push_back(mip);
        }
        if (!copiesStayInside(record, size)) {
            return false;
        }
        // A record that will not be made is still parsed in full, because the next record's
        // position depends on its sizes.
        record.make = lowMipTextures.count(record.path) == 0;
        records.push_back(std::move(record));
    }
    return true;
}

} // namespace

bool loadLowMipCache(trelm::RenderDevice* device, trelm::RenderCommandList* commandList, const uint8_t* bytes,
                     uint64_t size, std::unique_ptr<trelm::RenderBuffer>& uploadBuffer,
                     LowMipTextureMap& lowMipTextures, uint64_t& totalBytes) {
    std::vector<RecordPlan> records;
    // Nothing has been changed yet, so a damaged file leaves the buffer, the map and the total as
    // they were.
    if (!parseRecords(device, bytes, size, lowMipTextures, records)) {
        return false;
    }
    if (records.empty()) {
        return true; // an empty file holds no record and needs no buffer
    }
    // A path twice in one file keeps the later record; the earlier one is never made, so no
    // recorded copy names a texture that the map has let go.
    std::unordered_map<std::string, size_t> lastRecord;
    for (size_t i = 0; i < records.size(); i++) {
        lastRecord[records[i].path] = i;
    }
    for (size_t i = 0; i < records.size(); i++) {
        if (lastRecord[records[i].path] != i) {
            records[i].make = false;
        }
    }

    uploadBuffer.reset();
    trelm::RenderBufferDesc bufferDesc;
    bufferDesc.size = size;
    bufferDesc.heapType = trelm::RenderHeapType::UPLOAD;
    uploadBuffer = device->createBuffer(bufferDesc);
    void* mapped = uploadBuffer && uploadBuffer->isValid() ? uploadBuffer->map() : nullptr;
    if (mapped == nullptr) {
        return false;
    }
    std::memcpy(mapped, bytes, size);
    uploadBuffer->unmap();

    // The texture pointer does not own; it stays valid when the unique_ptr moves from made into
    // the map, since that move does not relocate the object.
    struct Copy {
        trelm::RenderTexture* texture;
        uint32_t mipLevel;
        trelm::RenderTextureCopyLocation source;
    };
    std::vector<std::pair<std::string, std::unique_ptr<Texture>>> made;
    std::vector<trelm::RenderTextureBarrier> barriers;
    std::vector<Copy> copies;
    for (const RecordPlan& record : records) {
        if (!record.make) {
            continue;
        }
        const uint32_t mipCount = uint32_t(record.mips.size());
        auto texture = std::make_unique<Texture>();
        texture->texture = device->createTexture(
            trelm::texture2DDesc(record.width, record.height, record.format, trelm::RenderTextureFlag::NONE, mipCount));
        texture->format = record.format;
        texture->width = record.width;
        texture->height = record.height;
        texture->mipmaps = mipCount;
        const uint32_t unit = trelm::RenderFormatIsBlockCompressed(record.format) ? 4 : 1;
        const uint32_t unitBytes = trelm::RenderFormatSize(record.format);
        // One barrier per texture: a second transition of the same image in one barrier call is
        // unordered against the first.
        barriers.push_back({texture->texture.get(), trelm::RenderTextureLayout::COPY_DEST});
        for (uint32_t i = 0; i < mipCount; i++) {
            const MipPlan& mip = record.mips[i];
            const uint32_t rowWidth = uint32_t(divideRoundingUp(mip.rowPitch, unitBytes)) * unit;
            copies.push_back({texture->texture.get(), i,
                              trelm::RenderTextureCopyLocation::PlacedFootprint(
                                  uploadBuffer.get(), record.format, std::max(1u, record.width >> i),
                                  std::max(1u, record.height >> i), 1, rowWidth, mip.offset)});
            texture->memorySize += mip.size;
        }
        made.emplace_back(record.path, std::move(texture));
    }

    // Each path here is new to the map, so no entry is replaced, and the total, which is added to
    // rather than set, counts each texture once.
    for (auto& [path, texture] : made) {
        totalBytes += texture->memorySize;
        lowMipTextures[path] = LowMipTexture{std::move(texture), false};
    }
    // The textures enter COPY_DEST in one call before the first copy. The list is empty when the
    // map already held every path of the file.
    if (!barriers.empty()) {
        commandList->barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    }
    // The copies are only recorded here: the caller must keep uploadBuffer alive until the GPU has
    // run them. The textures are left in COPY_DEST.
    for (const Copy& copy : copies) {
        commandList->copyTextureRegion(trelm::RenderTextureCopyLocation::Subresource(copy.texture, copy.mipLevel),
                                       copy.source);
    }
    return true;
}

} // namespace Vexil
