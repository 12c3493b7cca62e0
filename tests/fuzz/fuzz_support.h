#pragma once
// What the fuzzing harnesses share: a reader that splits the fuzzer's input into parts, and the
// tests' temporary folders (tests/support) for the parsers that read files. Each harness is one
// libFuzzer program (LLVMFuzzerTestOneInput); see README.md.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "temp_folder.h"

namespace fuzz {

// Takes parts off the front of the input; a part past its end is cut short (or zero).
class Input {
public:
    Input(const uint8_t* data, size_t size) : bytes_(data, size) {}

    uint8_t byte() { return take(1).empty() ? 0 : bytes_[position_ - 1]; }
    // Little-endian.
    uint32_t u32() {
        uint32_t value = 0;
        const std::span<const uint8_t> part = take(4);
        for (size_t i = 0; i < part.size(); ++i) {
            value |= uint32_t(part[i]) << (8 * i);
        }
        return value;
    }
    std::span<const uint8_t> take(size_t count) {
        const size_t taken = std::min(count, bytes_.size() - position_);
        const std::span<const uint8_t> part = bytes_.subspan(position_, taken);
        position_ += taken;
        return part;
    }
    std::span<const uint8_t> rest() { return take(bytes_.size() - position_); }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

inline void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace fuzz
