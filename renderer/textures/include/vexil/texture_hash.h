#pragma once
// The texture hash: a versioned 64-bit XXH3 of the TMEM bytes a texture is drawn from. It keys
// the texture cache, names dump files and matches texture packs, and packs are made once for
// many builds, so every rule of every version below is part of the pack format.
//
// hashTMEM picks the texture's bytes out of the 4096-byte TMEM image by the tile's rules (one
// run or row by row, wrapping inside its half of TMEM, the odd-row word swap of versions 4 and 5,
// the used palette entries of version 5; 32-bit RGBA and 16-bit YUV texels from both halves, as
// the loads split them), appends a 12-byte trailer and hashes the sequence:
//
// | version | half of a paletted texture | row by row | odd-row swap | palette bytes |
// |   1     | 4096                       | never      | no           | whole palette |
// |   2     | 4096                       | yes        | no           | whole palette |
// |   3     | 2048                       | yes        | no           | whole palette |
// |   4     | 2048                       | yes        | yes          | whole palette |
// |   5     | 2048                       | yes        | yes          | used entries  |
//
// Pure functions of their inputs; any thread.

#include <cstdint>
#include <cstring>

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY // XXH3_state_t is kept on the stack
#endif
#include <xxhash.h>

#include "vexil/rdp_records.h"

namespace Vexil {

// XXH3-64 (seed 0, default secret) of bytes appended in pieces. Sequences of up to 8192 bytes
// are staged and hashed in one shot; longer ones stream. Lives on one hashTMEM call's stack and
// allocates nothing.
class TMEMHasher {
public:
    static constexpr uint32_t BufferCapacity = 8192;

    void append(const uint8_t* bytes, uint32_t count) {
        if (bufferSize + count <= BufferCapacity) {
            std::memcpy(buffer + bufferSize, bytes, count);
            bufferSize += count;
        } else {
            spill(bytes, count);
        }
    }

    // Room for `count` more bytes in the staging buffer, counted as appended at once (the caller
    // fills it before the next call); null when they do not fit, and then `append` takes them.
    uint8_t* appendSpace(uint32_t count) {
        if (bufferSize + count > BufferCapacity) {
            return nullptr;
        }
        uint8_t* space = buffer + bufferSize;
        bufferSize += count;
        return space;
    }
    // Takes back the last `count` bytes of space handed out and not filled.
    void giveBack(uint32_t count) { bufferSize -= count; }
    // The end of the staging buffer: bytes past the space handed out, up to here, may be written
    // over until the next call (they count as nothing appended).
    const uint8_t* spaceEnd() const { return buffer + BufferCapacity; }

    // The XXH3-64 of everything appended.
    uint64_t digest();

private:
    // Starts streaming when needed, feeds the staged bytes, then stages or feeds `bytes`.
    void spill(const uint8_t* bytes, uint32_t count);

    alignas(64) uint8_t buffer[BufferCapacity];
    uint32_t bufferSize = 0;
    bool streaming = false;
    XXH3_state_t state;
};

// The hash of the texture drawn through `tile` from the 4096 bytes at `tmem`, `width` x `height`
// texels, with palette mode `tlut` (0, or the other-mode TLUT bits 0x8000 / 0xC000) under hash
// `version` (1 to 5). Reads nothing outside the 4096 bytes, whatever the arguments.
uint64_t hashTMEM(const uint8_t* tmem, const TileDescriptor& tile, uint16_t width, uint16_t height, uint32_t tlut,
                  uint32_t version);

} // namespace Vexil
