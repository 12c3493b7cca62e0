#pragma once
// The fingerprint by which prebuilt mod code is found. Any thread.

#include <cstdint>
#include <span>

namespace tavric::mods {

// 64-bit FNV-1a over every byte of "mod_binary.bin" followed by every byte of "mod_syms.bin".
std::uint64_t hash_mod_code_files(std::span<const std::uint8_t> binary, std::span<const std::uint8_t> symbols);

} // namespace tavric::mods
