// BPS patches: a header of three numbers, metadata, a list of actions that build the target from
// the source, the patch itself and the target built so far, and a footer with the CRC-32 of the
// source, the target and the patch. All offsets are 64-bit and checked before use; the target
// never grows past the size its header declares.

#include "tavric/mods/rom_patch.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace tavric::mods {

namespace {

constexpr std::int32_t patch_applied = 0;
constexpr std::int32_t patch_invalid = 1;
constexpr std::int32_t source_size_mismatch = 2;
constexpr std::uint64_t footer_size = 12;

// Assembled byte by byte, so host byte order and alignment do not matter: 78 56 34 12 reads as
// 0x12345678. The casts keep the shift by 24 out of signed int.
std::uint32_t read_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

// position_ never exceeds patch_.size(), which keeps the subtraction in skip() from wrapping.
class PatchReader {
public:
    explicit PatchReader(std::span<const std::uint8_t> patch) : patch_(patch) {}

    std::uint64_t position() const { return position_; }

    // The format's variable-length number; false when it runs past the patch or past 64 bits.
    bool number(std::uint64_t& value) {
        std::uint64_t result = 0;
        std::uint64_t weight = 1;
        for (;;) {
            if (position_ >= patch_.size()) {
                return false;
            }
            // Each byte carries seven bits, lowest first, and a set high bit ends the number. A
            // byte that does not end it also adds the next weight, so no value has two encodings:
            // 0xFF is 127, 0x00 0x80 is 128, and 0x00 0x81 is 256.
            std::uint8_t byte = patch_[position_++];
            std::uint64_t part = 0;
            if (__builtin_mul_overflow(static_cast<std::uint64_t>(byte & 0x7F), weight, &part) ||
                __builtin_add_overflow(result, part, &result)) {
                return false;
            }
            if ((byte & 0x80) != 0) {
                value = result;
                return true;
            }
            if (__builtin_mul_overflow(weight, std::uint64_t{128}, &weight) ||
                __builtin_add_overflow(result, weight, &result)) {
                return false;
            }
        }
    }

    bool skip(std::uint64_t count) {
        if (count > patch_.size() - position_) {
            return false;
        }
        position_ += count;
        return true;
    }

    const std::uint8_t* here() const { return patch_.data() + position_; }

private:
    std::span<const std::uint8_t> patch_;
    std::uint64_t position_ = 0;
};

// Moves `offset` by the signed amount a relative-offset number encodes; false below 0 or past 2^64.
bool move_offset(std::uint64_t& offset, std::uint64_t encoded) {
    // The low bit is the sign: 6 moves forward by 3 and 7 moves back by 3.
    std::uint64_t distance = encoded >> 1;
    if ((encoded & 1) != 0) {
        if (distance > offset) {
            return false;
        }
        offset -= distance;
        return true;
    }
    return !__builtin_add_overflow(offset, distance, &offset);
}

// Compares by subtraction, since offset + length could wrap past 64 bits.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}

std::int32_t run_actions(std::span<const std::uint8_t> source, PatchReader& reader, std::uint64_t actions_end,
                         std::uint64_t target_size, std::vector<std::uint8_t>& target) {
    // Both offsets carry over from one copy to the next; an encoded move is relative to where the
    // previous copy of its kind ended.
    std::uint64_t source_offset = 0;
    std::uint64_t target_offset = 0;
    while (reader.position() < actions_end) {
        std::uint64_t action = 0;
        if (!reader.number(action)) {
            return patch_invalid;
        }
        // The low two bits pick the action and the rest is the length less one: 13 is a TargetRead
        // of four bytes. The size test ahead of the switch covers all four actions.
        std::uint64_t length = (action >> 2) + 1;
        std::uint64_t produced = target.size();
        if (!fits(produced, length, target_size)) {
            return patch_invalid;
        }
        switch (action & 3) {
        case 0: // SourceRead
            // SourceRead takes source bytes at the offset the target has reached, so it needs no
            // offset of its own.
            if (!fits(produced, length, source.size())) {
                return patch_invalid;
            }
            target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(produced),
                          source.begin() + static_cast<std::ptrdiff_t>(produced + length));
            break;
        case 1: { // TargetRead
            const std::uint8_t* bytes = reader.here();
            // `bytes` was taken before skip() moves on. The bound is actions_end, so literals
            // cannot come from the footer.
            if (!fits(reader.position(), length, actions_end) || !reader.skip(length)) {
                return patch_invalid;
            }
            target.insert(target.end(), bytes, bytes + length);
            break;
        }
        case 2: { // SourceCopy
            std::uint64_t encoded = 0;
            if (!reader.number(encoded) || !move_offset(source_offset, encoded) ||
                !fits(source_offset, length, source.size())) {
                return patch_invalid;
            }
            target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(source_offset),
                          source.begin() + static_cast<std::ptrdiff_t>(source_offset + length));
            source_offset += length;
            break;
        }
        default: { // TargetCopy: may read the bytes it is writing, so byte by byte
            std::uint64_t encoded = 0;
            // The copy must begin in bytes already built. Reading then stays behind writing: with
            // "ab" built, offset 0 and length 4 give "ababab".
            if (!reader.number(encoded) || !move_offset(target_offset, encoded) || target_offset >= produced) {
                return patch_invalid;
            }
            target.resize(static_cast<std::size_t>(produced + length));
            for (std::uint64_t i = 0; i < length; ++i) {
                target[produced + i] = target[target_offset++];
            }
            break;
        }
        }
    }
    // number() is bounded by the patch, not by actions_end, so an action could run into the
    // footer; this catches that.
    return reader.position() == actions_end ? patch_applied : patch_invalid;
}

} // namespace

std::int32_t apply_bps_patch(std::span<const std::uint8_t> source, std::span<const std::uint8_t> patch,
                             std::vector<std::uint8_t>& output) {
    if (patch.size() < 4 || std::memcmp(patch.data(), "BPS1", 4) != 0) {
        return patch_invalid;
    }
    PatchReader reader(patch);
    reader.skip(4);
    std::uint64_t source_size = 0;
    std::uint64_t target_size = 0;
    std::uint64_t metadata_size = 0;
    // The size is tested before footer_size is subtracted, which would wrap for a shorter patch.
    if (!reader.number(source_size) || !reader.number(target_size) || !reader.number(metadata_size) ||
        !reader.skip(metadata_size) || patch.size() < footer_size || reader.position() > patch.size() - footer_size) {
        return patch_invalid;
    }
    // Reported ahead of the checksums, so a source of the wrong length gets its own code instead
    // of patch_invalid.
    if (source_size != source.size()) {
        return source_size_mismatch;
    }
    const std::uint8_t* footer = patch.data() + patch.size() - footer_size;
    // The declared size is bounded before it is used to reserve memory. The patch's own checksum
    // covers all but its last four bytes, where it is stored.
    if (target_size > max_bps_target_size || read_le32(footer + 8) != crc_of(patch.first(patch.size() - 4)) ||
        read_le32(footer) != crc_of(source)) {
        return patch_invalid;
    }

    // Built in a local, so a failure leaves `output` as it was.
    std::vector<std::uint8_t> target;
    try {
        target.reserve(static_cast<std::size_t>(target_size));
        std::int32_t result = run_actions(source, reader, patch.size() - footer_size, target_size, target);
        if (result != patch_applied) {
            return result;
        }
    } catch (const std::bad_alloc&) {
        return patch_invalid;
    }
    // The actions may stop short of the declared size, since run_actions rejects only growth past
    // it.
    if (target.size() != target_size || read_le32(footer + 4) != crc_of(target)) {
        return patch_invalid;
    }
    output = std::move(target);
    return patch_applied;
}

} // namespace tavric::mods
