/*
 * Builds BPS patches in memory: a header, a run of actions and a footer of three CRC-32 values.
 * PatchWriter appends the header when constructed and each action as its method is called, so
 * actions must be issued in target order. The greedy encoder walks the target once and takes at
 * each position the longest of three matches: the source at the same position, an indexed piece of
 * the source, or an indexed piece of the target already passed. Bytes without a match of four
 * gather as literals, written out before the next action.
 */
#include "bps_encoder.h"

#include <zlib.h>

#include <unordered_map>

namespace bps {

namespace {

void put_le32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint32_t crc(const Bytes& bytes) { return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size())); }

// Reads four bytes as one key, so `at + 4` must not pass the end; the callers check this.
std::uint32_t gram(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

constexpr std::size_t min_match = 4;
constexpr std::size_t candidates_kept = 8;

using GramIndex = std::unordered_map<std::uint32_t, std::vector<std::size_t>>;

void remember(GramIndex& index, const Bytes& bytes, std::size_t at) {
    std::vector<std::size_t>& list = index[gram(bytes, at)];
    // The oldest position is dropped, so a gram that repeats all over costs at most eight
    // comparisons per index.
    if (list.size() == candidates_kept) {
        list.erase(list.begin());
    }
    list.push_back(at);
}

} // namespace

// Writes seven bits at a time, lowest first, with the top bit marking the last byte. The decrement
// gives each value one spelling: 127 becomes FF, and 128 becomes 00 80, as the 1 left after the
// shift is lowered to 0.
void put_number(Bytes& out, std::uint64_t value) {
    for (;;) {
        std::uint8_t low = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(0x80 | low);
            return;
        }
        out.push_back(low);
        --value;
    }
}

PatchWriter::PatchWriter(std::uint64_t source_size, std::uint64_t target_size, const std::string& metadata) {
    patch_ = {'B', 'P', 'S', '1'};
    put_number(patch_, source_size);
    put_number(patch_, target_size);
    put_number(patch_, metadata.size());
    patch_.insert(patch_.end(), metadata.begin(), metadata.end());
}

void PatchWriter::action(std::uint64_t command, std::uint64_t length) {
    // Length is stored minus one, so it must be at least 1: zero would wrap to a huge number. A
    // target read of one byte gives 0 << 2 | 1, written as 81.
    put_number(patch_, ((length - 1) << 2) | command);
}

void PatchWriter::source_read(std::uint64_t length) { action(0, length); }

void PatchWriter::target_read(const Bytes& bytes) {
    action(1, bytes.size());
    patch_.insert(patch_.end(), bytes.begin(), bytes.end());
}

void PatchWriter::source_copy(std::uint64_t length, std::int64_t move) {
    action(2, length);
    // The sign sits in the lowest bit: a move of 3 is written as 6, and -3 as 7.
    put_number(patch_, (static_cast<std::uint64_t>(move < 0 ? -move : move) << 1) | (move < 0 ? 1 : 0));
}

void PatchWriter::target_copy(std::uint64_t length, std::int64_t move) {
    action(3, length);
    put_number(patch_, (static_cast<std::uint64_t>(move < 0 ? -move : move) << 1) | (move < 0 ? 1 : 0));
}

void PatchWriter::raw(const Bytes& bytes) { patch_.insert(patch_.end(), bytes.begin(), bytes.end()); }

Bytes add_footer(Bytes patch, const Bytes& source, const Bytes& target) {
    put_le32(patch, crc(source));
    put_le32(patch, crc(target));
    // This sum also covers the two just appended, so it has to come last.
    put_le32(patch, crc(patch));
    return patch;
}

Bytes PatchWriter::finish(const Bytes& source, const Bytes& target) const { return add_footer(patch_, source, target); }

Bytes encode(const Bytes& source, const Bytes& target) {
    PatchWriter writer(source.size(), target.size());
    GramIndex source_grams;
    for (std::size_t i = 0; i + min_match <= source.size(); ++i) {
        remember(source_grams, source, i);
    }
    GramIndex target_grams;
    std::size_t indexed = 0; // target positions below this are in target_grams
    std::int64_t source_offset = 0;
    std::int64_t target_offset = 0;
    Bytes literal;
    auto flush = [&] {
        if (!literal.empty()) {
            writer.target_read(literal);
            literal.clear();
        }
    };

    std::size_t i = 0;
    while (i < target.size()) {
        // Just the positions before `i` are indexed, since a decoder has produced no later bytes.
        // A match may still run past `i`: for eight equal bytes and an empty source, one literal
        // is followed by a target copy of 7 from position 0.
        while (indexed < i && indexed + min_match <= target.size()) {
            remember(target_grams, target, indexed++);
        }
        std::size_t read_length = 0;
        while (i + read_length < target.size() && i + read_length < source.size() &&
               source[i + read_length] == target[i + read_length]) {
            ++read_length;
        }
        std::size_t best_length = 0, best_at = 0;
        bool best_in_target = false;
        if (i + min_match <= target.size()) {
            auto extend = [&](const Bytes& from, std::size_t at) {
                std::size_t n = 0;
                while (i + n < target.size() && at + n < from.size() && from[at + n] == target[i + n]) {
                    ++n;
                }
                return n;
            };
            std::uint32_t key = gram(target, i);
            for (bool in_target : {false, true}) {
                GramIndex& grams = in_target ? target_grams : source_grams;
                auto found = grams.find(key);
                if (found == grams.end()) {
                    continue;
                }
                for (std::size_t at : found->second) {
                    std::size_t n = extend(in_target ? target : source, at);
                    if (n > best_length) {
                        best_length = n, best_at = at, best_in_target = in_target;
                    }
                }
            }
        }
        // On a tie the plain source read wins, as it needs no move.
        if (read_length >= min_match && read_length >= best_length) {
            flush();
            writer.source_read(read_length);
            i += read_length;
        } else if (best_length >= min_match) {
            flush();
            auto at = static_cast<std::int64_t>(best_at);
            if (best_in_target) {
                // Moves count from the end of the last copy of the same kind: after copying 4
                // bytes from 10, a copy from 12 is written as a move of -2.
                writer.target_copy(best_length, at - target_offset);
                target_offset = at + static_cast<std::int64_t>(best_length);
            } else {
                writer.source_copy(best_length, at - source_offset);
                source_offset = at + static_cast<std::int64_t>(best_length);
            }
            i += best_length;
        } else {
            literal.push_back(target[i++]);
        }
    }
    flush();
    return writer.finish(source, target);
}

} // namespace bps
