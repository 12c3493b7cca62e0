#pragma once
// Small helpers shared by the command-line tools.

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "n64tavric/mod_code.h"
#include "n64tavric/mod_symbols.h"

namespace N64Tavric::tools {

inline std::optional<std::vector<uint8_t>> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// At most `limit` + 1 bytes of the file: one past its limit is refused for its size (mod_code.h)
// whatever it holds beyond, as the loader refuses a package member unread.
inline std::optional<std::vector<uint8_t>> read_file_within(const std::string& path, uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    std::array<char, 1 << 16> buffer;
    while (bytes.size() <= limit) {
        in.read(buffer.data(), buffer.size());
        const auto got = static_cast<uint64_t>(in.gcount());
        if (got == 0) {
            break;
        }
        const auto keep = static_cast<size_t>(std::min<uint64_t>(got, limit + 1 - bytes.size()));
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + keep);
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

// A mod's two files as read_mod_code takes them.
inline std::optional<std::vector<uint8_t>> read_symbol_file(const std::string& path) {
    return read_file_within(path, max_mod_symbol_file_bytes);
}
inline std::optional<std::vector<uint8_t>> read_code_file(const std::string& path) {
    return read_file_within(path, 4 * max_mod_code_words);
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

// "<rom>=<index>" of a --section option into the map; false when the text is not that.
inline bool add_section_option(const std::string& text, SectionIndexByRom& sections_by_rom) {
    const size_t eq = text.find('=');
    const auto rom = eq == std::string::npos ? std::nullopt : parse_u32(text.substr(0, eq));
    const auto index = eq == std::string::npos ? std::nullopt : parse_u32(text.substr(eq + 1));
    if (!rom || !index || *index > UINT16_MAX) {
        return false;
    }
    sections_by_rom[*rom] = static_cast<uint16_t>(*index);
    return true;
}

inline const char* result_name(ModSymbolsResult result) {
    constexpr const char* names[] = {
        "ok", "bad_magic", "bad_version", "bad_body", "code_outside_image", "code_too_large", "bad_placement"};
    const auto i = static_cast<size_t>(result);
    return i < std::size(names) ? names[i] : "unknown";
}

} // namespace N64Tavric::tools
