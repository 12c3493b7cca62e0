#pragma once
// Small helpers shared by the command-line tools.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace N64Tavric::tools {

inline std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A decimal or 0x-prefixed hexadecimal 32-bit number; nothing for anything else.
inline std::optional<uint32_t> parse_u32(const std::string& text) {
    try {
        size_t used = 0;
        const unsigned long long value = std::stoull(text, &used, 0);
        if (used != text.size() || value > UINT32_MAX) {
            return std::nullopt;
        }
        return static_cast<uint32_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace N64Tavric::tools
