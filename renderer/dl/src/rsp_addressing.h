#pragma once
// Segmented addresses made physical, and the block check every matrix, vertex and data block of
// the signal processor comes through, inline where the loads read them.

#include <cstdint>

#include "tavric/rdram.h"
#include "vexil/rsp.h"
#include "vexil/state.h"

namespace Vexil {

// A segmented address made physical: its 24-bit offset added to its segment's base.
inline uint32_t rspSegmentBase(const uint32_t (&segments)[RSP::SegmentCount], uint32_t address) {
    return (address & 0x00FFFFFFu) + segments[(address >> 24) & 0x0F];
}

// RSP::fromSegmentedMasked: fromSegmented spelled out, its extended-addressing test made once.
[[gnu::always_inline]] inline uint32_t maskedSegmentAddress(const uint32_t (&segments)[RSP::SegmentCount],
                                                            uint8_t extendedAddressing, uint32_t address) {
    if (extendedAddressing != 0) {
        const uint32_t translated = (address & 0x80000000u) != 0 ? address : rspSegmentBase(segments, address);
        return (translated & 0x80000000u) != 0 ? translated & 0x7FFFFFFFu : translated & 0x00FFFFF8u;
    }
    return rspSegmentBase(segments, address) & 0x00FFFFF8u;
}

inline bool RSP::blockAddress(uint32_t address, uint32_t size, uint32_t& offset) const {
    offset = maskedSegmentAddress(segments, parentState.extendedAddressing, address);
    return tavric::rdram::in_range(tavric::rdram::base_address + offset, size);
}

} // namespace Vexil
