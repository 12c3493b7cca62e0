// The nibble scan of version-5 texture hashes: each vector form against the plain loop on buffers
// of many lengths and value mixes, skipping the forms this processor cannot run.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "nibble_scan.h"

namespace Vexil::test {
namespace {

// Bit i set when some byte holds i in either nibble, written out per byte.
uint32_t expectedNibbles(const std::vector<uint8_t> &bytes, size_t count) {
    uint32_t found = 0;
    for (size_t i = 0; i < count; i++) {
        found |= 1u << (bytes[i] / 16);
        found |= 1u << (bytes[i] % 16);
    }
    return found;
}

TEST(NibbleScanTest, EveryFormFindsTheNibblesOfEveryByte) {
    struct Form {
        const char *name;
        bool runs;
        uint32_t (*scan)(const uint8_t *, uint32_t);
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
    for (const Form &form : forms) {
        if (!form.runs) {
            std::printf("skipping the %s nibble scan: this processor lacks the instructions\n", form.name);
            continue;
        }
        for (int trial = 0; trial < 200; trial++) {
            // Few distinct values, so a missed or invented nibble changes the result.
            const uint32_t values = 1 + random() % 4;
            std::vector<uint8_t> palette(values);
            for (uint8_t &value : palette) {
                value = uint8_t(random());
            }
            for (uint8_t &byte : bytes) {
                byte = palette[random() % values];
            }
            // One odd byte somewhere, often in a tail that a whole vector would not reach.
            bytes[random() % bytes.size()] = uint8_t(random());
            for (uint32_t length : lengths) {
                ASSERT_EQ(form.scan(bytes.data(), length), expectedNibbles(bytes, length)) << form.name << ", " << length << " bytes";
            }
        }
    }
}

}  // namespace
}  // namespace Vexil::test
