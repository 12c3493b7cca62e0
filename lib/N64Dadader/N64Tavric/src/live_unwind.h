#pragma once
// Unwind information for generated code: the bytes of an .eh_frame section (one common entry,
// then one frame description per region of code) and its registration with the unwinder.
//
// All generated code shares one common entry: on entry the frame address (CFA) is rsp + 8 and
// the return address lies at CFA - 8; other registers keep their values unless a description
// says where they were saved. Addresses in descriptions are absolute 64-bit values, so the
// section can be written before it knows where it will live (the assembler fills them in).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace N64Tavric::detail {

// DWARF numbers of the x86-64 registers generated code saves.
namespace dwarf_reg {
inline constexpr uint8_t rbx = 3;
inline constexpr uint8_t rbp = 6;
inline constexpr uint8_t rsp = 7;
inline constexpr uint8_t r12 = 12;
inline constexpr uint8_t r13 = 13;
inline constexpr uint8_t r14 = 14;
inline constexpr uint8_t r15 = 15;
inline constexpr uint8_t return_address = 16;
} // namespace dwarf_reg

// The call frame program of one region: what changes at which offset from its start.
class CfiProgram {
public:
    // Moves to `offset` bytes from the region's start (never backwards).
    void advance_to(uint32_t offset);
    // The frame address is now rsp + `offset`.
    void def_cfa_offset(uint32_t offset);
    // `reg` is saved at CFA - `cfa_distance` (a multiple of 8).
    void saved_at(uint8_t reg, uint32_t cfa_distance);
    // `reg` holds its own value again.
    void restore(uint8_t reg);

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // Back to an empty program at offset 0, keeping the buffer.
    void clear() {
        location_ = 0;
        bytes_.clear();
    }

private:
    uint32_t location_ = 0;
    std::vector<uint8_t> bytes_;
};

// The common entry, padded to a multiple of 8 bytes; it is the first thing in the section.
std::vector<uint8_t> make_common_entry();

// A frame description is [head][pc_begin: 8 bytes][tail], padded to a multiple of 8 bytes. The
// head holds the length and the distance back to the common entry, given the description's
// offset inside the section; the tail holds the region's length and its program.
struct FrameDescription {
    std::vector<uint8_t> head;
    std::vector<uint8_t> tail;
};
FrameDescription make_frame_description(uint32_t offset_in_section, uint64_t region_length, const CfiProgram& program);
// The same into `description`, reusing its buffers.
void make_frame_description(uint32_t offset_in_section, uint64_t region_length, const CfiProgram& program,
                            FrameDescription& description);

// Appends to `section` (whose start is its common entry) the frame description of the region at
// the absolute address `start`, whose program is `before`, an advance of `gap` bytes, then
// `after`: the shape every function's takes (the prologue's steps, the body, the epilogue's).
void append_frame_description(std::vector<uint8_t>& section, uint64_t start, uint64_t length,
                              std::span<const uint8_t> before, uint32_t gap, std::span<const uint8_t> after);
// The size of that description, and the description written at `out`, `offset_in_section`
// bytes from the section's start (for a section written in place rather than appended to).
size_t frame_description_size(size_t before, uint32_t gap, size_t after);
size_t write_frame_description(uint8_t* out, size_t offset_in_section, uint64_t start, uint64_t length,
                               std::span<const uint8_t> before, uint32_t gap, std::span<const uint8_t> after);

// The shortest advance by `delta` bytes written at `out`; gives its length (0 for none).
size_t encode_advance(uint8_t* out, uint32_t delta);
// Advances fall in five lengths (0, 1, 2, 3 and 5 bytes); the class of one, from 0 to 4.
inline constexpr size_t advance_length_count = 5;
inline size_t advance_length_class(uint32_t delta) {
    return delta == 0 ? 0 : delta < 0x40 ? 1 : delta <= 0xFF ? 2 : delta <= 0xFFFF ? 3 : 4;
}
// Where the advance of a description written by write_frame_description starts, for a
// program of `before` bytes before it.
inline constexpr size_t frame_description_advance_offset(size_t before) { return 4 + 4 + 8 + 8 + 1 + before; }
// Puts into a description written by write_frame_description its offset from the section's
// start and its region: what differs between two descriptions of the same shape.
// (The fields are little-endian, as the host's own integers.)
inline void write_frame_description_place(uint8_t* description, size_t offset_in_section, uint64_t start,
                                          uint64_t length) {
    static_assert(std::endian::native == std::endian::little);
    const uint32_t distance = static_cast<uint32_t>(offset_in_section + 4);
    std::memcpy(description + 4, &distance, sizeof distance);
    std::memcpy(description + 8, &start, sizeof start);
    std::memcpy(description + 16, &length, sizeof length);
}

// The four zero bytes that end the section.
inline constexpr uint8_t section_terminator[4] = {0, 0, 0, 0};

// One registered .eh_frame section; deregistered on destruction (before its memory goes).
class UnwindRegistration {
public:
    UnwindRegistration() = default;
    ~UnwindRegistration();
    UnwindRegistration(const UnwindRegistration&) = delete;
    UnwindRegistration& operator=(const UnwindRegistration&) = delete;

    // Registers the section starting at `frames` (ending with a zero length), then checks that
    // the unwinder finds a description for every code address in `probes`. False, with nothing
    // left registered, when one is missing.
    bool register_frames(const uint8_t* frames, std::span<const uintptr_t> probes);

private:
    const uint8_t* frames_ = nullptr;
};

} // namespace N64Tavric::detail
