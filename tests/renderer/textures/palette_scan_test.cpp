// The palette scans of version-5 texture hashes: each vector form against a plain model on buffers
// of many lengths and value mixes, skipping the forms this processor cannot run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "palette_scan.h"

namespace Vexil::test {
namespace {

// Bit i set when some byte holds i in either nibble, written out per byte.
uint32_t expectedNibbles(const std::vector<uint8_t>& bytes, size_t count) {
    uint32_t found = 0;
    for (size_t i = 0; i < count; i++) {
        found |= 1u << (bytes[i] / 16);
        found |= 1u << (bytes[i] % 16);
    }
    return found;
}

TEST(PaletteScanTest, EveryFormFindsTheNibblesOfEveryByte) {
    struct Form {
        const char* name;
        bool runs;
        uint32_t (*scan)(const uint8_t*, uint32_t);
    };
    const Form forms[] = {
        {"baseline", true, detail::nibblesBaseline},
        {"AVX2", __builtin_cpu_supports("avx2") != 0, detail::nibblesAVX2},
        {"AVX-512 BW", __builtin_cpu_supports("avx512bw") != 0, detail::nibblesAVX512},
        {"dispatched", true, detail::nibblesPresent},
    };
    std::mt19937 random(11);
    std::vector<uint8_t> bytes(700);
    const uint32_t lengths[] = {0, 1, 3, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 500, 700};
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("skipping the %s nibble scan: this processor lacks the instructions\n", form.name);
            continue;
        }
        for (int trial = 0; trial < 200; trial++) {
            // Few distinct values, so a missed or invented nibble changes the result; every fourth
            // trial nearly all 16 nibbles, often all of them before the last bytes, which the vector
            // forms then need not read.
            const uint32_t values = trial % 4 == 3 ? 8 + random() % 9 : 1 + random() % 4;
            std::vector<uint8_t> palette(values);
            for (uint8_t& value : palette) {
                value = uint8_t(random());
            }
            for (uint8_t& byte : bytes) {
                byte = palette[random() % values];
            }
            // One odd byte somewhere, often in a tail that a whole vector would not reach.
            bytes[random() % bytes.size()] = uint8_t(random());
            for (uint32_t length : lengths) {
                ASSERT_EQ(form.scan(bytes.data(), length), expectedNibbles(bytes, length))
                    << form.name << ", " << length << " bytes";
            }
        }
    }
}

// Lengths for the value scans: both sides of the vector widths and of the parity prefix.
constexpr uint32_t ValueScanLengths[] = {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 300, 511, 512, 513, 1000, 1500, 2048};

// Bytes of a few values (multiples of 3 up to 237), one odd byte anywhere; every 4th trial also a
// value twice in one 8-byte lane of the first 512 bytes and nowhere else: its count is even in
// every lane, which the parity products miss.
void fillValueTrial(std::mt19937& random, int trial, std::vector<uint8_t>& bytes) {
    const uint32_t values = 1 + random() % 80;
    for (uint8_t& byte : bytes) {
        byte = uint8_t(random() % values * 3);
    }
    bytes[random() % bytes.size()] = uint8_t(random());
    if (trial % 4 == 1) {
        const uint8_t paired = uint8_t(random() % 256);
        for (uint8_t& byte : bytes) {
            byte = byte == paired ? uint8_t(paired ^ 1) : byte;
        }
        const uint32_t lane = 8 * (random() % 64);
        bytes[lane + random() % 4] = paired;
        bytes[lane + 4 + random() % 4] = paired;
    }
}

TEST(PaletteScanTest, EveryFormFlagsTheValuesOfEveryByte) {
    struct Form {
        const char* name;
        bool runs;
        void (*scan)(const uint8_t*, uint32_t, uint8_t*);
    };
    const Form forms[] = {
        {"baseline", true, detail::markValuesBaseline},
        {"AVX-512 BW and BITALG",
         __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512bitalg") != 0,
         detail::markValuesAVX512},
    };
    std::mt19937 random(12);
    std::vector<uint8_t> bytes(2048);
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("skipping the %s value scan: this processor lacks the instructions\n", form.name);
            continue;
        }
        for (int trial = 0; trial < 200; trial++) {
            fillValueTrial(random, trial, bytes);
            for (uint32_t length : ValueScanLengths) {
                // Flags set before the scan stay set; the scan adds the values of the bytes.
                uint8_t seen[256] = {};
                seen[random() % 256] = 0xFF;
                uint8_t expected[256];
                std::copy(seen, seen + 256, expected);
                for (uint32_t i = 0; i < length; i++) {
                    expected[bytes[i]] = 0xFF;
                }
                form.scan(bytes.data(), length, seen);
                ASSERT_TRUE(std::equal(seen, seen + 256, expected)) << form.name << ", " << length << " bytes";
            }
        }
    }
}

TEST(PaletteScanTest, EveryFormAddsTheValuesOfEveryByteToTheSet) {
    struct Form {
        const char* name;
        bool runs;
        void (*scan)(const uint8_t*, uint32_t, uint64_t*);
    };
    const bool avx512 = __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512bitalg") != 0;
    const Form forms[] = {
        {"baseline", true, detail::addValuesBaseline},
        {"AVX2", __builtin_cpu_supports("avx2") != 0, detail::addValuesAVX2},
        {"AVX-512 BW and BITALG", avx512, detail::addValuesAVX512},
        {"GFNI parity products",
         avx512 && __builtin_cpu_supports("avx512vbmi") != 0 && __builtin_cpu_supports("gfni") != 0,
         detail::addValuesGFNI},
        {"dispatched", true, detail::addValues},
    };
    std::mt19937 random(14);
    std::vector<uint8_t> bytes(2048);
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("skipping the %s value scan: this processor lacks the instructions\n", form.name);
            continue;
        }
        for (int trial = 0; trial < 200; trial++) {
            fillValueTrial(random, trial, bytes);
            for (uint32_t length : ValueScanLengths) {
                // Values in the set before the scan stay in it (one of them among the bytes' own,
                // one at random); the scan adds the values of the bytes.
                uint64_t set[4] = {};
                for (uint32_t value : {uint32_t(random() % 240), uint32_t(random() % 256)}) {
                    set[value / 64] |= uint64_t(1) << (value % 64);
                }
                uint64_t expected[4];
                std::copy(set, set + 4, expected);
                for (uint32_t i = 0; i < length; i++) {
                    expected[bytes[i] / 64] |= uint64_t(1) << (bytes[i] % 64);
                }
                form.scan(bytes.data(), length, set);
                ASSERT_TRUE(std::equal(set, set + 4, expected)) << form.name << ", " << length << " bytes";
            }
        }
    }
}

TEST(PaletteScanTest, EveryFormReadsTheFlagsAsASet) {
    struct Form {
        const char* name;
        bool runs;
        void (*read)(const uint8_t*, uint64_t*);
    };
    const Form forms[] = {
        {"AVX-512 BW", __builtin_cpu_supports("avx512bw") != 0, detail::valueSetAVX512},
    };
    std::mt19937 random(13);
    for (const Form& form : forms) {
        if (!form.runs) {
            std::printf("skipping the %s set reader: this processor lacks the instructions\n", form.name);
            continue;
        }
        for (int trial = 0; trial < 100; trial++) {
            // Flags as a scan leaves them, after the bytes of a buffer: value v set, or none.
            std::vector<uint8_t> bytes(1 + random() % 300);
            for (uint8_t& byte : bytes) {
                byte = uint8_t(random() % (1 + trial * 3));
            }
            alignas(64) uint8_t seen[256] = {};
            detail::markValuesBaseline(bytes.data(), uint32_t(bytes.size()), seen);
            uint64_t expected[4] = {};
            for (uint8_t byte : bytes) {
                expected[byte / 64] |= uint64_t(1) << (byte % 64);
            }
            uint64_t words[4];
            form.read(seen, words);
            ASSERT_TRUE(std::equal(words, words + 4, expected)) << form.name << ", trial " << trial;
        }
    }
}

} // namespace
} // namespace Vexil::test
