#pragma once
// The layout of game memory (`rdram`) on the host, used by every part of the system.
//
// Each aligned big-endian 32-bit word of the console's memory is one host-order word at offset
// (A - 0x80000000) modulo 2^32 for console address A. A halfword lies at that offset XOR 2, a
// byte at that offset XOR 3, and a 64-bit value is two words with the high word first.
//
// Translated code addresses the whole 4 GiB reservation without checks. Every other piece of
// code that takes an address or a size from game data or from mods uses the checked forms,
// which refuse anything outside the committed range.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tavric::rdram {

inline constexpr uint32_t base_address = 0x80000000u;
inline constexpr uint64_t reserved_size = 0x100000000ull; // the whole 32-bit address space
inline constexpr uint64_t committed_size = 0x20000000ull; // 512 MiB: 0x80000000 to 0x9FFFFFFF

// Host offset of the word holding console address `addr`.
constexpr uint32_t offset(uint32_t addr) { return addr - base_address; }

// The console address whose word lies at host offset `off` (the inverse of `offset`).
constexpr uint32_t address(uint32_t off) { return base_address + off; }

// In a block of host-order words that holds a big-endian byte stream (game memory, and the signal
// processor's memories, which follow the same rules from offset 0): the host offset of the byte
// and of the aligned halfword that lie at offset `off` of the stream.
constexpr uint32_t byte_offset(uint32_t off) { return off ^ 3u; }
constexpr uint32_t halfword_offset(uint32_t off) { return off ^ 2u; }

// The console address of physical address `physical` in the direct-mapped segment through which
// game memory is addressed.
constexpr uint32_t address_of_physical(uint32_t physical) { return base_address + physical; }

// --- Unchecked access: only for addresses known to lie in the committed range. ---

inline uint32_t read_u32(const uint8_t* rdram, uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, rdram + offset(addr), 4);
    return v;
}
inline uint16_t read_u16(const uint8_t* rdram, uint32_t addr) {
    uint16_t v;
    std::memcpy(&v, rdram + halfword_offset(offset(addr)), 2);
    return v;
}
inline uint8_t read_u8(const uint8_t* rdram, uint32_t addr) { return rdram[byte_offset(offset(addr))]; }
inline uint64_t read_u64(const uint8_t* rdram, uint32_t addr) {
    return (uint64_t{read_u32(rdram, addr)} << 32) | read_u32(rdram, addr + 4);
}
inline void write_u32(uint8_t* rdram, uint32_t addr, uint32_t v) { std::memcpy(rdram + offset(addr), &v, 4); }
inline void write_u16(uint8_t* rdram, uint32_t addr, uint16_t v) {
    std::memcpy(rdram + halfword_offset(offset(addr)), &v, 2);
}
inline void write_u8(uint8_t* rdram, uint32_t addr, uint8_t v) { rdram[byte_offset(offset(addr))] = v; }
inline void write_u64(uint8_t* rdram, uint32_t addr, uint64_t v) {
    write_u32(rdram, addr, static_cast<uint32_t>(v >> 32));
    write_u32(rdram, addr + 4, static_cast<uint32_t>(v));
}

// --- Checked access, for addresses and sizes that come from game data or mods. ---

// True when [addr, addr + size) lies inside the committed range. A size of 0 needs addr itself
// to lie inside (or at the end of) the range.
constexpr bool in_range(uint32_t addr, uint64_t size) {
    const uint64_t start = offset(addr);
    return start <= committed_size && size <= committed_size - start;
}

inline std::optional<uint32_t> checked_read_u32(const uint8_t* rdram, uint32_t addr) {
    if (!in_range(addr, 4) || (addr & 3u) != 0) {
        return std::nullopt;
    }
    return read_u32(rdram, addr);
}
inline std::optional<uint16_t> checked_read_u16(const uint8_t* rdram, uint32_t addr) {
    if (!in_range(addr, 2) || (addr & 1u) != 0) {
        return std::nullopt;
    }
    return read_u16(rdram, addr);
}
inline std::optional<uint8_t> checked_read_u8(const uint8_t* rdram, uint32_t addr) {
    if (!in_range(addr, 1)) {
        return std::nullopt;
    }
    return read_u8(rdram, addr);
}
inline std::optional<uint64_t> checked_read_u64(const uint8_t* rdram, uint32_t addr) {
    if (!in_range(addr, 8) || (addr & 3u) != 0) {
        return std::nullopt;
    }
    return read_u64(rdram, addr);
}
inline bool checked_write_u32(uint8_t* rdram, uint32_t addr, uint32_t v) {
    if (!in_range(addr, 4) || (addr & 3u) != 0) {
        return false;
    }
    write_u32(rdram, addr, v);
    return true;
}
inline bool checked_write_u16(uint8_t* rdram, uint32_t addr, uint16_t v) {
    if (!in_range(addr, 2) || (addr & 1u) != 0) {
        return false;
    }
    write_u16(rdram, addr, v);
    return true;
}
inline bool checked_write_u8(uint8_t* rdram, uint32_t addr, uint8_t v) {
    if (!in_range(addr, 1)) {
        return false;
    }
    write_u8(rdram, addr, v);
    return true;
}
inline bool checked_write_u64(uint8_t* rdram, uint32_t addr, uint64_t v) {
    if (!in_range(addr, 8) || (addr & 3u) != 0) {
        return false;
    }
    write_u64(rdram, addr, v);
    return true;
}

// Copies `size` bytes in console order (big-endian byte stream) into game memory from `addr` on.
// Returns false, and copies nothing, when the range is not committed.
inline bool copy_to_rdram(uint8_t* rdram, uint32_t addr, const uint8_t* src, uint64_t size) {
    if (!in_range(addr, size)) {
        return false;
    }
    for (uint64_t i = 0; i < size; ++i) {
        write_u8(rdram, addr + static_cast<uint32_t>(i), src[i]);
    }
    return true;
}

// Copies `size` bytes of game memory from `addr` on into `dst` in console order.
// Returns false, and copies nothing, when the range is not committed.
inline bool copy_from_rdram(uint8_t* dst, const uint8_t* rdram, uint32_t addr, uint64_t size) {
    if (!in_range(addr, size)) {
        return false;
    }
    for (uint64_t i = 0; i < size; ++i) {
        dst[i] = read_u8(rdram, addr + static_cast<uint32_t>(i));
    }
    return true;
}

} // namespace tavric::rdram
