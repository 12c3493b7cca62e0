#pragma once
// The moves between held registers and the context a generated function repeats at its start,
// around every call and before every return, encoded once and copied (live_encoding.cpp).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "live_register_plan.h"

namespace N64Tavric::detail {

struct EncodedMove {
    uint8_t bytes[15] = {};
    uint8_t size = 0;
};
// A sequence of moves: room for every held register's, each copied as 16 bytes.
struct MoveSequence {
    uint8_t bytes[(held_gpr_count + held_xmm_count) * 2 * 16 + 16];
    size_t size = 0;
};
// A plan's shape and the sequences made for it.
struct FrameMoveKey {
    uint32_t held_gpr = 0;
    uint32_t held_fpr = 0;
    uint32_t written = 0;
    uint32_t narrow = 0;
    int8_t gpr[32] = {};
    int8_t fpr[32] = {};
    // Compared as 8-byte words: the key has no padding.
    bool same(const FrameMoveKey& other) const {
        static_assert(sizeof(FrameMoveKey) == 80);
        uint64_t difference = 0;
        for (size_t i = 0; i < sizeof(FrameMoveKey); i += 8) {
            uint64_t a = 0;
            uint64_t b = 0;
            std::memcpy(&a, reinterpret_cast<const uint8_t*>(this) + i, 8);
            std::memcpy(&b, reinterpret_cast<const uint8_t*>(&other) + i, 8);
            difference |= a ^ b;
        }
        return difference == 0;
    }
};
struct FrameMoves {
    bool made = false;
    FrameMoveKey key;
    MoveSequence reload;
    MoveSequence store;
    int8_t guest_of_host[16] = {};
    uint32_t narrow_xmm = 0;
    // By held guest register: the sign extension of its host register in place (3 bytes,
    // movsxd) and the host register's number.
    uint8_t extend[32][4] = {};
    uint8_t host[32] = {};
};

} // namespace N64Tavric::detail
