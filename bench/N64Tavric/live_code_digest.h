#pragma once
// A digest of a generated block that stays the same from one build to the next while the code
// does: changes to the translator that must not change its output are checked by comparing the
// digests printed by the benchmarks before and after.
//
// The block holds host addresses (runtime functions, helpers, tables of the caller) that move
// whenever the program is rebuilt. Every aligned or unaligned run of 8 bytes that reads as an
// address inside one of the process' mappings is therefore replaced by the order in which that
// address first appeared, so only the code's own bytes and which address goes where count.
// Run with address randomisation off (setarch -R) so that the mappings themselves stay put.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace n64tavric_bench {

inline std::vector<std::pair<uint64_t, uint64_t>> process_mappings() {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) == 2) {
            ranges.emplace_back(start, end);
        }
    }
    return ranges;
}

// FNV-1a over the block, host addresses renumbered; as 16 hex digits.
inline std::string live_code_digest(const uint8_t* code, size_t size) {
    const std::vector<std::pair<uint64_t, uint64_t>> ranges = process_mappings();
    const auto mapped = [&ranges](uint64_t value) {
        for (const auto& [start, end] : ranges) {
            if (value >= start && value < end) {
                return true;
            }
        }
        return false;
    };
    std::map<uint64_t, uint64_t> numbers;
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    };
    size_t i = 0;
    while (i < size) {
        uint64_t value = 0;
        if (i + 8 <= size) {
            std::memcpy(&value, code + i, 8);
        }
        if (value != 0 && mapped(value)) {
            const uint64_t number = numbers.emplace(value, numbers.size() + 1).first->second;
            mix(0xA5);
            for (int b = 0; b < 8; b++) {
                mix(static_cast<uint8_t>(number >> (8 * b)));
            }
            i += 8;
            continue;
        }
        mix(code[i]);
        i++;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%016" PRIx64 " size %zu", hash, size);
    return text;
}

} // namespace n64tavric_bench
