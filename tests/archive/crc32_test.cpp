// The reader's CRC-32 against zlib's, over lengths around every block and piece boundary of the
// wide path, at unaligned addresses, fed whole and in pieces, with and without the copy.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crc32.h"

namespace {

using archive::detail::crc32_copy;
using archive::detail::crc32_update;

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run and a
// failure can be repeated. The cast keeps the low eight bits of each draw.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Passes the running value on to zlib, so a case may start from a value other than 0. crc32_z
// takes its length as size_t, so n is not narrowed.
std::uint32_t reference(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32_z(crc, p, n));
}

TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
    // The largest case reads 65543 bytes from offset 63 and so ends at 65606, within the 70000.
    const std::vector<std::uint8_t> data = random_bytes(70000, 1);
    std::vector<std::uint8_t> copy(data.size() + 64);
    const std::size_t lengths[] = {0,   1,   3,    255,  256,  257,  511,   512,      513,
                                   767, 768, 1023, 1024, 1025, 4096, 40000, 65536 + 7};
    // Offsets 1, 13 and 63 shift the source and the destination alike, by amounts that are no
    // multiple of a vector's width.
    for (std::size_t offset : {0u, 1u, 13u, 63u}) {
        for (std::size_t n : lengths) {
            const std::uint8_t* p = data.data() + offset;
            const std::uint32_t expected = reference(0, p, n);
            EXPECT_EQ(crc32_update(0, p, n), expected) << "length " << n << " at +" << offset;
            // Refilled for each case, since bytes left by an earlier copy could otherwise satisfy
            // the comparison or spoil the guard byte behind the copy.
            std::fill(copy.begin(), copy.end(), 0xEE);
            EXPECT_EQ(crc32_copy(0, copy.data() + offset, p, n), expected)
                << "copy of length " << n << " at +" << offset;
            EXPECT_TRUE(std::equal(p, p + n, copy.data() + offset)) << "copy of length " << n;
            EXPECT_EQ(copy[offset + n], 0xEE) << "wrote past the end at length " << n;
        }
    }
}

TEST(Crc32, ContinuesARunningValueAcrossPieces) {
    const std::vector<std::uint8_t> data = random_bytes(50000, 2);
    const std::uint32_t whole = reference(0, data.data(), data.size());
    for (std::size_t piece : {1u, 255u, 256u, 1000u, 4096u, 17000u}) {
        std::uint32_t crc = 0;
        std::uint32_t copied = 0;
        std::vector<std::uint8_t> copy(data.size());
        for (std::size_t at = 0; at < data.size(); at += piece) {
            // The last piece takes what is left: pieces of 17000 start at 0, 17000 and 34000, and
            // the third holds 16000 bytes.
            const std::size_t n = std::min(piece, data.size() - at);
            crc = crc32_update(crc, data.data() + at, n);
            copied = crc32_copy(copied, copy.data() + at, data.data() + at, n);
        }
        EXPECT_EQ(crc, whole) << "pieces of " << piece;
        EXPECT_EQ(copied, whole) << "copied pieces of " << piece;
        EXPECT_EQ(copy, data);
    }
}

TEST(Crc32, KnownValues) {
    const std::string check = "123456789";
    // 0xCBF43926 is the published check value of this CRC for these nine digits, so this line does
    // not depend on zlib.
    EXPECT_EQ(crc32_update(0, reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    // A long run of one byte exercises the folding with data that has no variety to hide behind.
    const std::vector<std::uint8_t> zeros(100000, 0);
    EXPECT_EQ(crc32_update(0, zeros.data(), zeros.size()), reference(0, zeros.data(), zeros.size()));
    const std::vector<std::uint8_t> ones(100000, 0xFF);
    // A start value other than 0 shows that the running value has the same form as zlib's, with
    // any inversion kept inside the function.
    EXPECT_EQ(crc32_update(0x12345678u, ones.data(), ones.size()), reference(0x12345678u, ones.data(), ones.size()));
}

} // namespace
