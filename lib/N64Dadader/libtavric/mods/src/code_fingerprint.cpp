/*
 * Computes a 64-bit FNV-1a hash over the binary's bytes and then the symbols' bytes as one
 * continuous stream; two empty spans give the offset basis.
 */
#include "tavric/mods/code_fingerprint.h"

namespace tavric::mods {

std::uint64_t hash_mod_code_files(std::span<const std::uint8_t> binary, std::span<const std::uint8_t> symbols) {
    constexpr std::uint64_t offset_basis = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t prime = 0x100000001b3ULL;
    std::uint64_t hash = offset_basis;
    for (std::span<const std::uint8_t> file : {binary, symbols}) {
        for (std::uint8_t byte : file) {
            hash = (hash ^ byte) * prime;
        }
    }
    return hash;
}

} // namespace tavric::mods
