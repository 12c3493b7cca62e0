/*
 * Builds DWARF call frame information in memory and registers it with the unwinder, so that stack
 * unwinding can pass through generated code. A section starts with the common entry, continues
 * with one description per code region and ends with a zero length. The common entry has to come
 * first because each description finds it by its own distance from the section's start. A
 * CfiProgram collects the rule changes of a region in code order, and its bytes go into a
 * description. The registered bytes have to stay readable until the UnwindRegistration is
 * destroyed, since its destructor hands the same pointer back.
 */
#include "live_unwind.h"

#include <algorithm>

// The unwinder's registration entry points (libgcc): the whole section, ending with a zero
// length, and the lookup the unwinder itself uses.
extern "C" {
void __register_frame(void* begin);
void __deregister_frame(void* begin);
struct dwarf_eh_bases {
    void* tbase;
    void* dbase;
    void* func;
};
const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases);
}

namespace N64Tavric::detail {

namespace {

constexpr uint8_t cfa_advance_loc = 0x40;
constexpr uint8_t cfa_advance_loc1 = 0x02;
constexpr uint8_t cfa_advance_loc2 = 0x03;
constexpr uint8_t cfa_advance_loc4 = 0x04;
constexpr uint8_t cfa_def_cfa = 0x0C;
constexpr uint8_t cfa_def_cfa_offset = 0x0E;
// This opcode, like advance_loc and restore, sits in the top two bits and leaves six bits of the
// same byte for its operand.
constexpr uint8_t cfa_offset = 0x80;
constexpr uint8_t cfa_restore = 0xC0;
constexpr uint8_t cfa_nop = 0x00;
constexpr uint8_t pointer_encoding_absolute = 0x00;
// Saved register offsets are stored divided by this, so saved_at's division by 8 has to change
// with it.
constexpr int data_alignment = -8;

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// Zero still yields one byte.
void put_uleb(std::vector<uint8_t>& out, uint64_t value) {
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0) {
            byte |= 0x80;
        }
        out.push_back(byte);
    } while (value != 0);
}

// Ends once the remaining bits merely repeat bit 6 of the last byte, which the reader
// sign-extends: -8 is the single byte 78, but 64 needs C0 00.
void put_sleb(std::vector<uint8_t>& out, int64_t value) {
    bool more = true;
    while (more) {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        more = !((value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0));
        out.push_back(more ? (byte | 0x80) : byte);
    }
}

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    for (size_t i = 0; i < sizeof(T); i++) {
        out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
}

// `total_before` counts the entry's bytes that are not in `out`, so the entry as a whole is
// aligned. The filler is a no-op to the unwinder.
void pad_to_8(std::vector<uint8_t>& out, size_t total_before) {
    while ((total_before + out.size()) % 8 != 0) {
        out.push_back(cfa_nop);
    }
}

} // namespace

// Picks the shortest form and returns its length; `out` needs room for 5 bytes. A delta of 0x3F
// gives 7F, 0x40 gives 02 40 and 0x100 gives 03 00 01.
size_t encode_advance(uint8_t* out, uint32_t delta) {
    if (delta == 0) {
        return 0;
    }
    if (delta < 0x40) {
        out[0] = static_cast<uint8_t>(cfa_advance_loc | delta);
        return 1;
    }
    size_t width;
    if (delta <= 0xFF) {
        out[0] = cfa_advance_loc1;
        width = 1;
    } else if (delta <= 0xFFFF) {
        out[0] = cfa_advance_loc2;
        width = 2;
    } else {
        out[0] = cfa_advance_loc4;
        width = 4;
    }
    for (size_t i = 0; i < width; i++) {
        out[1 + i] = static_cast<uint8_t>(delta >> (8 * i));
    }
    return 1 + width;
}

// Offsets must not decrease: the subtraction is unsigned, so a step back would wrap into a huge
// advance.
void CfiProgram::advance_to(uint32_t offset) {
    const uint32_t delta = offset - location_;
    location_ = offset;
    uint8_t encoded[5];
    const size_t length = encode_advance(encoded, delta);
    bytes_.insert(bytes_.end(), encoded, encoded + length);
}

// An empty program takes 25 bytes and is rounded up to 32.
size_t frame_description_size(size_t before, uint32_t gap, size_t after) {
    uint8_t advance[5];
    // [length][distance to the common entry][start][region length][no augmentation][program],
    // padded to 8 bytes.
    const size_t unpadded = 4 + 4 + 8 + 8 + 1 + before + encode_advance(advance, gap) + after;
    return (unpadded + 7) / 8 * 8;
}

// The rules in `before` apply from `start`, those in `after` from `gap` bytes later. `out` must
// have room for frame_description_size bytes.
size_t write_frame_description(uint8_t* out, size_t offset_in_section, uint64_t start, uint64_t length,
                               std::span<const uint8_t> before, uint32_t gap, std::span<const uint8_t> after) {
    uint8_t advance[5];
    const size_t advance_length = encode_advance(advance, gap);
    const size_t total = frame_description_size(before.size(), gap, after.size());
    uint8_t* const end = out + total;
    const auto put_bytes = [&out](uint64_t value, size_t count) {
        for (size_t i = 0; i < count; i++) {
            *out++ = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    // The length field does not count its own 4 bytes.
    put_bytes(total - 4, 4);
    put_bytes(offset_in_section + 4, 4);
    put_bytes(start, 8);
    put_bytes(length, 8);
    *out++ = 0;
    out = std::copy(before.begin(), before.end(), out);
    out = std::copy(advance, advance + advance_length, out);
    out = std::copy(after.begin(), after.end(), out);
    std::fill(out, end, cfa_nop);
    return total;
}

void append_frame_description(std::vector<uint8_t>& section, uint64_t start, uint64_t length,
                              std::span<const uint8_t> before, uint32_t gap, std::span<const uint8_t> after) {
    // The old size is the new description's offset. The resize may move the buffer, so neither
    // span may point into `section`.
    const size_t at = section.size();
    section.resize(at + frame_description_size(before.size(), gap, after.size()));
    write_frame_description(section.data() + at, at, start, length, before, gap, after);
}

void CfiProgram::def_cfa_offset(uint32_t offset) {
    bytes_.push_back(cfa_def_cfa_offset);
    put_uleb(bytes_, offset);
}

// The distance must be a multiple of 8: 16 is stored as 2, which the data alignment turns into CFA
// - 16. The register number must fit in six bits.
void CfiProgram::saved_at(uint8_t reg, uint32_t cfa_distance) {
    bytes_.push_back(static_cast<uint8_t>(cfa_offset | reg));
    put_uleb(bytes_, cfa_distance / 8);
}

// Returns the register to the rule the common entry gives it.
void CfiProgram::restore(uint8_t reg) { bytes_.push_back(static_cast<uint8_t>(cfa_restore | reg)); }

std::vector<uint8_t> make_common_entry() {
    std::vector<uint8_t> body;
    put<uint32_t>(body, 0); // the id of a common entry
    body.push_back(1);      // version
    body.insert(body.end(), {'z', 'R', 0});
    put_uleb(body, 1); // code alignment
    put_sleb(body, data_alignment);
    body.push_back(dwarf_reg::return_address);
    put_uleb(body, 1); // augmentation data: the pointer encoding
    body.push_back(pointer_encoding_absolute);
    // The state at a region's first instruction, just after a call: the CFA is rsp + 8 and the
    // return address lies at CFA - 8.
    body.push_back(cfa_def_cfa);
    put_uleb(body, dwarf_reg::rsp);
    put_uleb(body, 8);
    body.push_back(static_cast<uint8_t>(cfa_offset | dwarf_reg::return_address));
    put_uleb(body, 1);
    pad_to_8(body, 4);

    std::vector<uint8_t> entry;
    put<uint32_t>(entry, static_cast<uint32_t>(body.size()));
    entry.insert(entry.end(), body.begin(), body.end());
    return entry;
}

FrameDescription make_frame_description(uint32_t offset_in_section, uint64_t region_length, const CfiProgram& program) {
    FrameDescription description;
    make_frame_description(offset_in_section, region_length, program, description);
    return description;
}

// The 8-byte start address is left out between head and tail for the caller to supply. Clearing
// the vectors keeps their capacity when a description is reused.
void make_frame_description(uint32_t offset_in_section, uint64_t region_length, const CfiProgram& program,
                            FrameDescription& description) {
    description.head.clear();
    description.tail.clear();
    put<uint64_t>(description.tail, region_length);
    put_uleb(description.tail, 0); // no augmentation data
    description.tail.insert(description.tail.end(), program.bytes().begin(), program.bytes().end());
    // head (8) + pc_begin (8) + tail, padded.
    pad_to_8(description.tail, 16);

    const uint32_t length = static_cast<uint32_t>(4 + 8 + description.tail.size());
    put<uint32_t>(description.head, length);
    // The distance from this field back to the common entry at the section's start.
    put<uint32_t>(description.head, offset_in_section + 4);
}

UnwindRegistration::~UnwindRegistration() {
    if (frames_ != nullptr) {
        __deregister_frame(const_cast<uint8_t*>(frames_));
    }
}

// Each probe must resolve to a description once the section is registered. If one does not, the
// registration is undone and frames_ stays unset, so the destructor does not deregister it a
// second time.
bool UnwindRegistration::register_frames(const uint8_t* frames, std::span<const uintptr_t> probes) {
    __register_frame(const_cast<uint8_t*>(frames));
    for (uintptr_t pc : probes) {
        dwarf_eh_bases bases{};
        if (_Unwind_Find_FDE(reinterpret_cast<void*>(pc), &bases) == nullptr) {
            __deregister_frame(const_cast<uint8_t*>(frames));
            return false;
        }
    }
    frames_ = frames;
    return true;
}

} // namespace N64Tavric::detail
