// The filter commands against their scalar models on seeded random blocks, and the edge cases of
// each command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "audio_fixture.h"
#include "filter_reference.h"
#include "sanitizer.h"
#include "scalar_rsp.h"
#include "tavric/audio/task_runner.h"

using namespace audio_test;

namespace {

constexpr uint32_t list_at = 0x1000;
constexpr uint32_t state_area = 0x10000;

using RefCommand = void (RefMachine::*)(uint32_t, uint32_t);

RefCommand reference_of(uint8_t cmd) {
    switch (cmd) {
    case A_ADPCM: return &RefMachine::adpcm;
    case A_POLEF: return &RefMachine::polef;
    case A_RESAMPLE: return &RefMachine::resample;
    case A_ENVMIXER: return &RefMachine::envmixer;
    default: return nullptr;
    }
}

using tavric::audio::VectorWidth;

// Every case runs at each register width: the 256-bit forms take what they can and leave the
// rest to the 128-bit ones, the 512-bit ones take what they can of that, and all must give the
// model's bytes.
class FilterCommands : public ::testing::TestWithParam<VectorWidth> {
protected:
    // DMA offsets are 24 bits wide, and a scrambled state address can reach any of them.
    explicit FilterCommands(size_t rdram_size = 0x1000000 + 0x10000) : ram(rdram_size) {}

    void SetUp() override {
        if (GetParam() == VectorWidth::wide && !tavric::audio::wide_vectors_available()) {
            GTEST_SKIP() << "the processor has no 256-bit integer registers (AVX2)";
        }
        if (GetParam() == VectorWidth::widest && !tavric::audio::widest_vectors_available()) {
            GTEST_SKIP() << "the processor has no 512-bit halfword operations and dot products (AVX-512 F, BW, VL "
                            "and VNNI)";
        }
        tavric::audio::set_vector_width(GetParam());
    }
    void TearDown() override {
        tavric::audio::set_vector_width(VectorWidth::widest); // the widest the processor has
    }

    TestRdram ram;
    static constexpr uint32_t test_area = 0x40000;
    DataImage image = DataImage::standard();
    std::mt19937 rng{0x5EED};
    // Buffers kept inside the buffer area, so that no command overwrites the handler table or the
    // command buffer of a longer list.
    bool tame = false;

    uint16_t r16() { return static_cast<uint16_t>(rng()); }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

    // A buffer address: mostly 16-byte aligned inside the buffer area, sometimes any even or odd
    // address, sometimes one that wraps.
    uint16_t buffer_address() {
        if (tame) {
            return static_cast<uint16_t>(0x5C0 + 16 * below(0x64));
        }
        switch (below(10)) {
        case 0: return r16();
        case 1: return static_cast<uint16_t>(0x5C0 + below(0x9C0));
        case 2: return static_cast<uint16_t>(0x5C0 + 2 * below(0x4E0));
        default: return static_cast<uint16_t>(0x5C0 + 16 * below(0x9C));
        }
    }
    uint16_t count() {
        if (tame) {
            return static_cast<uint16_t>(below(0x180));
        }
        switch (below(20)) {
        case 0: return r16();
        case 1: return 0;
        default: return static_cast<uint16_t>(below(0x180));
        }
    }

    // Random data image constants where the commands read them, random buffers and scratch, a
    // random parameter area and random state blocks in rdram.
    void randomize() {
        image = DataImage::standard();
        if (below(2) == 0) {
            image.u16(0x008, r16());
            image.u16(0x00A, r16());
            image.u16(0x00C, r16());
        }
        if (below(4) == 0) {
            for (uint32_t a = 0x030; a < 0x040; a += 2) {
                image.u16(a, r16());
            }
        }
        if (below(4) == 0) {
            // The resampler's lane factors, steps, scales and selectors away from the standard
            // ones: any halfword, or small values as a data image could hold them (factors up to
            // 8, or of 0 to 2, which grow the positions from block to block until they clamp, or
            // of 0 and 1, the form the 256-bit resampler takes).
            const uint32_t kind = below(4);
            const auto small = [&](uint32_t span) {
                return static_cast<uint16_t>(static_cast<int32_t>(below(2 * span + 1)) - static_cast<int32_t>(span));
            };
            for (uint32_t a = 0x040; a < 0x050; a += 2) {
                image.u16(a, kind == 0 ? r16() : small(8));
            }
            for (uint32_t a = 0x050; a < 0x060; a += 2) {
                image.u16(a, kind == 0   ? r16()
                             : kind == 1 ? small(8)
                                         : static_cast<uint16_t>(below(kind == 2 ? 3 : 2)));
            }
            image.u16(0x060, kind == 0 ? r16() : small(0x400));
            image.u16(0x064, kind == 0 ? r16() : static_cast<uint16_t>(kind == 1 ? small(4) : 2 * small(2)));
            image.u16(0x068, kind == 0 ? r16() : static_cast<uint16_t>(kind == 1 ? small(16) : 2 * small(8)));
            if (kind == 0 || below(2) == 0) {
                for (uint32_t a = 0x070; a < 0x0B0; a += 2) {
                    image.u16(a, kind == 0 ? r16() : static_cast<uint16_t>(below(2)));
                }
            }
        }
        if (below(2) == 0) {
            for (uint32_t a = 0x0B0; a < 0x0C0; a += 2) {
                image.u16(a, r16());
            }
        }
        for (uint32_t a = 0x0C0; a < 0x2C0; a += 2) {
            image.u16(a, r16());
        }
        for (uint32_t a = 0x360; a < 0x380; a += 2) {
            image.u16(a, r16());
        }
        for (uint32_t a = 0x4C0; a < 0xF80; a += 2) {
            image.u16(a, r16());
        }
        image.u32(0x324, state_area + below(0x8000)); // segment 1
        image.u32(0x370, state_area + below(0x8000)); // loop address (and left envelope target/rate)
        image.u16(0x360, buffer_address());
        image.u16(0x362, buffer_address());
        image.u16(0x36A, buffer_address());
        image.u16(0x36C, buffer_address());
        image.u16(0x36E, buffer_address());
        image.u16(0x364, count());
        if (below(2) == 0) {
            // Rates near 1.0 as games use them.
            const int16_t highs[] = {-1, 0, 1, 2};
            image.u16(0x372, static_cast<uint16_t>(highs[below(4)]));
            image.u16(0x378, static_cast<uint16_t>(highs[below(4)]));
        }
        for (uint32_t a = 0xF80; a < 0xFC0; ++a) {
            set_dmem_byte(a, static_cast<uint8_t>(rng()));
        }
        for (uint32_t a = state_area; a < state_area + 0x9000; ++a) {
            ram.set_byte(a, static_cast<uint8_t>(rng()));
        }
    }

    uint32_t state_word() { return below(2) == 0 ? (0x01000000u | below(0x1000)) : (state_area + below(0x8000)); }

    // Runs the list through the reference and then through aspMain; true when every DMEM byte,
    // every rdram byte of the test area and every byte the reference wrote elsewhere agree.
    ::testing::AssertionResult agree(const std::vector<std::pair<uint32_t, uint32_t>>& cmds) {
        const uint32_t size = ram.put_list(list_at, cmds);
        load_task(image, list_at, static_cast<int32_t>(size));
        RefMachine ref;
        ref.capture(ram);
        ref.dma_read(0x380, list_at, size);
        ref.set32(0x320, 0);
        for (const auto& [w0, w1] : cmds) {
            (ref.*reference_of(static_cast<uint8_t>(w0 >> 24)))(w0, w1);
        }
        std::vector<uint8_t> expected(ram.mem.begin(), ram.mem.begin() + test_area);
        for (const auto& [offset, value] : ref.written) {
            if (offset < test_area) {
                expected[offset] = value;
            }
        }

        const int result = aspMain(ram.data(), 0);
        if (result != 1) {
            return ::testing::AssertionFailure() << "aspMain returned " << result;
        }
        char where[64];
        for (uint32_t a = 0; a < 0x1000; ++a) {
            if (dmem_byte(a) != ref.d[a]) {
                std::snprintf(where, sizeof where, "DMEM 0x%03X: 0x%02X, model 0x%02X", a, dmem_byte(a), ref.d[a]);
                return ::testing::AssertionFailure() << where;
            }
        }
        const auto differs = [&](uint32_t h, uint8_t want) {
            std::snprintf(where, sizeof where, "rdram 0x%06X: 0x%02X, model 0x%02X", h ^ 3u, ram.mem[h], want);
            return ::testing::AssertionFailure() << where;
        };
        for (uint32_t h = 0; h < test_area; ++h) {
            if (ram.mem[h] != expected[h]) {
                return differs(h, expected[h]);
            }
        }
        for (const auto& [h, want] : ref.written) {
            if (ram.mem.at(h) != want) {
                return differs(h, want);
            }
        }
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// AddressSanitizer's run needs fewer rounds to see every block the commands read and write.
constexpr int random_rounds = test_support::address_sanitized ? 100 : 1000;

TEST_P(FilterCommands, EachAgreesWithItsScalarModelOnRandomBlocks) {
    struct Case {
        uint8_t cmd;
        uint8_t flag_choices; // flags drawn from these bits
        bool gain;            // bits 15-0 of w0 carry a parameter
    };
    const Case cases[] = {
        {A_ADPCM, A_INIT | A_LOOP, false},
        {A_POLEF, A_INIT, true},
        {A_RESAMPLE, A_INIT | 0x02, true},
        {A_ENVMIXER, A_INIT | A_AUX, false},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < random_rounds; ++round) {
            randomize();
            const uint8_t flags = static_cast<uint8_t>(rng() & c.flag_choices);
            const uint16_t param = c.gain ? r16() : 0;
            const uint32_t w0 = command_word(c.cmd, flags, param);
            const uint32_t w1 = state_word();
            ASSERT_TRUE(agree({{w0, w1}}))
                << "command " << int{c.cmd} << ", round " << round << ", flags " << int{flags};
        }
    }
}

TEST_P(FilterCommands, SequencesShareTheirScratchAndCodebookLikeTheModel) {
    // The pole filter's scaled row is what a following ADPCM frame with predictor 0 decodes with;
    // resampler and envelope mixer leave scratch for each other.
    tame = true;
    for (int round = 0; round < 200; ++round) {
        randomize();
        std::vector<std::pair<uint32_t, uint32_t>> cmds;
        for (int i = 0; i < 4; ++i) {
            const uint8_t cmd = std::vector<uint8_t>{A_ADPCM, A_POLEF, A_RESAMPLE, A_ENVMIXER}[below(4)];
            // A looping resample starts from an offset its random state gives, which may put its
            // history over the command list: in a tame sequence it does not loop.
            const uint8_t flags = static_cast<uint8_t>(rng() & (cmd == A_RESAMPLE ? 0x09 : 0x0B));
            const uint16_t param = r16();
            cmds.push_back({command_word(cmd, flags, param), state_word()});
        }
        ASSERT_TRUE(agree(cmds)) << "round " << round;
    }
}

TEST_P(FilterCommands, AdpcmFramesEndingNearTheEndOfDmemAgreeWithTheModel) {
    // The last frames lie in the last words of DMEM, at each place in a word: those read whole
    // words past a frame's end must not read past DMEM.
    struct Case {
        uint32_t frames;
        uint32_t gap; // bytes between the last frame's end and the end of DMEM
    };
    const Case cases[] = {{1, 0}, {4, 0}, {4, 1}, {5, 2}, {6, 3}, {3, 6}, {7, 9}, {2, 13}, {8, 16}};
    for (const Case& c : cases) {
        for (int round = 0; round < 10; ++round) {
            randomize();
            image.u16(0x360, static_cast<uint16_t>(0x1000 - 9 * c.frames - c.gap));
            image.u16(0x362, 0x800);
            image.u16(0x364, static_cast<uint16_t>(32 * c.frames));
            const uint8_t flags = static_cast<uint8_t>(rng() & A_INIT);
            ASSERT_TRUE(agree({{command_word(A_ADPCM, flags, 0), state_word()}}))
                << c.frames << " frames, " << c.gap << " bytes before the end, round " << round;
        }
    }
}

class FilterEdges : public FilterCommands {
protected:
    FilterEdges() : FilterCommands(0x40000) {}

    void SetUp() override {
        FilterCommands::SetUp();
        for (uint32_t a = 0x5C0; a < 0xF80; ++a) {
            image.bytes[a] = 0x5A;
        }
    }
    void setbuff(uint16_t in, uint16_t out, uint16_t count) {
        image.u16(0x360, in);
        image.u16(0x362, out);
        image.u16(0x364, count);
    }
    int run(const std::vector<std::pair<uint32_t, uint32_t>>& cmds) {
        const uint32_t size = ram.put_list(list_at, cmds);
        load_task(image, list_at, static_cast<int32_t>(size));
        return aspMain(ram.data(), 0);
    }
    // Envelope mixer buffers of 64 bytes: input 0x600, dry left 0x700 and right 0x800, wet left
    // 0x900 and right 0xA00; the input a ramp of varied samples.
    void envelope_buffers_with_varied_input() {
        setbuff(0x600, 0x700, 64);
        image.u16(0x36A, 0x800);
        image.u16(0x36C, 0x900);
        image.u16(0x36E, 0xA00);
        for (uint32_t i = 0; i < 64; i += 2) {
            image.u16(0x600 + i, static_cast<uint16_t>(0x9000 + 0x731 * i));
        }
    }
    // An envelope mixer voice of 0x1000 samples from 0x600 into dry left 0x700 and dry right 0x800,
    // both sides starting at volume 0x4000, both gains 0x7FFF.
    void envelope_voice(uint16_t count) {
        setbuff(0x600, 0x700, count);
        image.u16(0x36A, 0x800);
        image.u16(0x366, 0x4000);
        image.u16(0x368, 0x4000);
        image.u16(0x37C, 0x7FFF);
        image.u16(0x37E, 0x7FFF);
        for (uint32_t i = 0; i < 32; ++i) {
            image.u16(0x600 + 2 * i, 0x1000);
        }
    }
    // The number of bytes from `from` on that differ from the fill pattern, up to the first
    // 16-byte line left whole.
    static uint32_t written_from(uint32_t from) {
        uint32_t line = from;
        for (;; line += 16) {
            bool untouched = true;
            for (uint32_t i = 0; i < 16; ++i) {
                untouched = untouched && dmem_byte(line + i) == 0x5A;
            }
            if (untouched) {
                return line - from;
            }
        }
    }
};

TEST_P(FilterEdges, AdpcmWritesHistoryThenFrames) {
    struct Case {
        uint16_t count;
        uint8_t flags;
        uint32_t written;
    };
    const Case cases[] = {{0, A_INIT, 32}, {1, A_INIT, 64}, {32, A_INIT, 64}, {33, A_INIT, 96}, {0, 0, 32}};
    for (const Case& c : cases) {
        setbuff(0x600, 0x800, c.count);
        for (uint32_t i = 0; i < 32; ++i) {
            image.bytes[0x600 + i] = static_cast<uint8_t>(0x11 * i + 1);
        }
        for (uint32_t i = 0; i < 32; ++i) {
            ram.set_byte(0x20000 + i, static_cast<uint8_t>(0x80 + i));
        }
        ASSERT_EQ(run({{command_word(A_ADPCM, c.flags, 0), 0x00020000}}), 1);
        EXPECT_EQ(written_from(0x800), c.written) << "count " << c.count;
        for (uint32_t i = 0; i < 32; ++i) {
            const uint32_t last = 0x800 + c.written - 32;
            ASSERT_EQ(ram.byte(0x20000 + i), dmem_byte(last + i)) << "state is the last 32 bytes, count " << c.count;
            if (c.count == 0) {
                EXPECT_EQ(dmem_byte(0x800 + i), (c.flags & A_INIT) != 0 ? 0 : 0x80 + i);
            }
        }
    }
}

TEST_P(FilterEdges, AdpcmWithLoopLoadsHistoryFromTheLoopAddressAndStoresAtW1) {
    setbuff(0x600, 0x800, 0);
    image.u32(0x370, 0x00021000);
    for (uint32_t i = 0; i < 32; ++i) {
        ram.set_byte(0x21000 + i, static_cast<uint8_t>(i + 1));
        ram.set_byte(0x20000 + i, 0xCC);
    }
    ASSERT_EQ(run({{command_word(A_ADPCM, A_LOOP, 0), 0x00020000}}), 1);
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(dmem_byte(0x800 + i), i + 1);
        EXPECT_EQ(ram.byte(0x20000 + i), i + 1);
        EXPECT_EQ(ram.byte(0x21000 + i), i + 1);
    }
}

TEST_P(FilterEdges, AdpcmScaleKeepsOrShiftsTheNibbles) {
    // Predictor 3 all zero, K5 = 2048 and K4 = 32: each output is its residual.
    for (uint32_t a = 0x4C0 + 3 * 32; a < 0x4C0 + 4 * 32; ++a) {
        image.bytes[a] = 0;
    }
    const uint8_t nibbles[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    struct Case {
        uint8_t header;
        int scale;
    };
    for (const Case& c : {Case{0xC3, 4096}, Case{0x03, 1}, Case{0x23, 4}}) {
        setbuff(0x600, 0x800, 32);
        image.bytes[0x600] = c.header;
        for (int i = 0; i < 8; ++i) {
            image.bytes[0x601 + i] = nibbles[i];
        }
        ASSERT_EQ(run({{command_word(A_ADPCM, A_INIT, 0), 0x00020000}}), 1);
        for (int k = 0; k < 16; ++k) {
            const int nibble = (nibbles[k / 2] >> (k % 2 == 0 ? 4 : 0)) & 0xF;
            const int n = nibble >= 8 ? nibble - 16 : nibble;
            EXPECT_EQ(static_cast<int16_t>(dmem_half(0x820 + 2 * k)), clamp16(n * c.scale))
                << "header 0x" << std::hex << int{c.header} << std::dec << " sample " << k;
        }
    }
}

TEST_P(FilterEdges, PoleFilterInitIgnoresTheScratchHistory) {
    setbuff(0x600, 0x800, 16);
    ram.set_half(0x20004, 0x1234);
    ram.set_half(0x20006, 0x4321);
    ram.set_half(0x21004, 0x1234);
    ram.set_half(0x21006, 0x4321);
    for (uint32_t a = 0x4C0; a < 0x4E0; a += 2) {
        image.u16(a, 0x0800);
    }
    for (uint32_t a = 0x600; a < 0x610; ++a) {
        image.bytes[a] = 0;
    }
    set_dmem_half(0xF94, 0x7777);
    set_dmem_half(0xF96, 0x7777);
    ASSERT_EQ(run({{command_word(A_POLEF, A_INIT, 0x1000), 0x00020000}}), 1);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(dmem_half(0x800 + 2 * i), 0) << "zero input, zero history, sample " << i;
    }
    ASSERT_EQ(run({{command_word(A_POLEF, 0, 0x1000), 0x00021000}}), 1);
    EXPECT_NE(dmem_half(0x800), 0) << "without A_INIT the saved history feeds the filter";
}

TEST_P(FilterEdges, ResampleSecondFlagReadsTheScratchTheLastTaskLeft) {
    // The task runner reloads DMEM up to 0xF7F only: input kept at 0xFA0 by one task's resampler
    // is what the next task's A_INIT | 0x02 command places before its input.
    setbuff(0x600, 0x900, 16);
    for (uint32_t i = 0; i < 0x40; ++i) {
        image.bytes[0x600 + i] = static_cast<uint8_t>(0x40 + i);
    }
    ASSERT_EQ(run({{command_word(A_RESAMPLE, A_INIT, 0x10000 / 4), 0x00020000}}), 1);
    uint8_t kept[16];
    for (uint32_t i = 0; i < 16; ++i) {
        kept[i] = dmem_byte(0xFA0 + i);
    }
    const uint16_t back = dmem_half(0xF9A);
    image.u16(0x360, 0x700);
    ASSERT_EQ(run({{command_word(A_RESAMPLE, A_INIT | 0x02, 0x8000), 0x00022000}}), 1);
    const uint32_t history = 0x700u - back - 8;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t a = 0x6F0 + i;
        if (a < history || a >= history + 8) {
            EXPECT_EQ(dmem_byte(a), kept[i]) << "byte " << i;
        }
    }
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(dmem_byte(history + i), 0) << "zero history before in - back-offset";
    }
}

TEST_P(FilterEdges, PoleFilterScalesTheSecondRowByFourTimesTheGain) {
    struct Case {
        uint16_t gain;
        uint16_t scale; // (4 x gain) modulo 65536
    };
    for (const Case& c : {Case{0x4000, 0}, Case{0xE000, 0x8000}, Case{0x2000, 0x8000}, Case{0x1000, 0x4000}}) {
        for (int k = 0; k < 8; ++k) {
            image.u16(0x4D0 + 2 * k, static_cast<uint16_t>(0x1000 * k - 0x3000));
        }
        setbuff(0x600, 0x800, 16);
        ASSERT_EQ(run({{command_word(A_POLEF, A_INIT, c.gain), 0x00020000}}), 1);
        for (int k = 0; k < 8; ++k) {
            const int64_t row = static_cast<int16_t>(0x1000 * k - 0x3000);
            EXPECT_EQ(static_cast<int16_t>(dmem_half(0x4D0 + 2 * k)), (row * c.scale) >> 16)
                << "gain 0x" << std::hex << c.gain << " k " << k;
        }
    }
}

TEST_P(FilterEdges, ResampleRunsOneBlockAtLeast) {
    struct Case {
        uint16_t count;
        uint32_t written;
    };
    for (const Case& c : {Case{0, 16}, Case{16, 16}, Case{17, 32}, Case{0xFFFF, 16}}) {
        setbuff(0x600, 0x900, c.count);
        for (uint32_t i = 0; i < 0x100; ++i) {
            image.bytes[0x600 + i] = 0;
        }
        ASSERT_EQ(run({{command_word(A_RESAMPLE, A_INIT, 0x8000), 0x00020000}}), 1);
        EXPECT_EQ(written_from(0x900), c.written) << "count " << c.count;
    }
}

TEST_P(FilterEdges, ResamplePlacesTheHistoryBeforeItsInput) {
    setbuff(0x600, 0x900, 16);
    for (uint32_t i = 0; i < 32; ++i) {
        ram.set_byte(0x20000 + i, static_cast<uint8_t>(i + 1));
    }
    ram.set_half(0x20008, 0); // fraction
    ASSERT_EQ(run({{command_word(A_RESAMPLE, 0, 0x10000 / 2), 0x00020000}}), 1);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(dmem_byte(0x5F8 + i), i + 1) << "saved samples before in";
    }
    ASSERT_EQ(run({{command_word(A_RESAMPLE, A_INIT, 0x8000), 0x00020000}}), 1);
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(dmem_byte(0x5F8 + i), 0) << "zero samples before in with A_INIT";
    }
}

TEST_P(FilterEdges, EnvelopeMixerWithoutAuxWritesOnlyTheSink) {
    envelope_voice(16);
    image.u16(0x36C, 0x900);
    image.u16(0x36E, 0xA00);
    image.u32(0x370, 0x10000000);
    for (uint32_t a = 0xFE0; a < 0xFF0; ++a) {
        set_dmem_byte(a, 0x5A);
    }
    ASSERT_EQ(run({{command_word(A_ENVMIXER, A_INIT, 0), 0x00020000}}), 1);
    EXPECT_EQ(written_from(0x900), 0u);
    EXPECT_EQ(written_from(0xA00), 0u);
    EXPECT_EQ(written_from(0x700), 32u) << "A_INIT and count 16 mix two blocks";
    EXPECT_EQ(written_from(0x800), 32u);
    bool sink_written = false;
    for (uint32_t a = 0xFE0; a < 0xFF0; ++a) {
        sink_written = sink_written || dmem_byte(a) != 0x5A;
    }
    EXPECT_TRUE(sink_written);
}

TEST_P(FilterEdges, EnvelopeMixerBlockCounts) {
    struct Case {
        uint8_t flags;
        uint16_t count;
        uint32_t written;
    };
    const Case cases[] = {{0, 0, 16},       {A_INIT, 0, 32},  {A_INIT, 16, 32},
                          {A_INIT, 32, 32}, {A_INIT, 33, 48}, {0, 17, 32}};
    for (const Case& c : cases) {
        envelope_voice(c.count);
        image.u32(0x370, 0x40000001);
        image.u32(0x376, 0x40000001);
        for (uint32_t i = 0; i < 80; ++i) {
            ram.set_byte(0x20000 + i, 0x20);
        }
        ASSERT_EQ(run({{command_word(A_ENVMIXER, c.flags, 0), 0x00020000}}), 1);
        EXPECT_EQ(written_from(0x700), c.written) << "flags " << int{c.flags} << " count " << c.count;
    }
}

TEST_P(FilterEdges, EnvelopeVolumeMovesTowardTheTargetAndHolds) {
    struct Case {
        uint32_t rate;
        int16_t start, target;
    };
    for (const Case& c : {Case{0x0000F000, 0x7000, 0x1000}, Case{0x00011000, 0x1000, 0x5000}}) {
        setbuff(0x600, 0x700, 16 * 40);
        image.u16(0x366, static_cast<uint16_t>(c.start));
        image.u16(0x370, static_cast<uint16_t>(c.target));
        image.u32(0x372, c.rate);
        image.u16(0x376, static_cast<uint16_t>(c.target));
        image.u32(0x378, c.rate);
        ASSERT_EQ(run({{command_word(A_ENVMIXER, A_INIT, 0), 0x00020000}}), 1);
        // State after 41 blocks: every lane's volume at the target.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(static_cast<int16_t>(ram.half(0x20000 + 2 * i)), c.target) << "rate 0x" << std::hex << c.rate;
        }
        // After two blocks the volume has moved toward the target but not reached it.
        setbuff(0x600, 0x700, 16);
        ASSERT_EQ(run({{command_word(A_ENVMIXER, A_INIT, 0), 0x00020000}}), 1);
        const int16_t lane7 = static_cast<int16_t>(ram.half(0x2000E));
        EXPECT_LT(std::abs(lane7 - c.target), std::abs(c.start - c.target)) << "rate 0x" << std::hex << c.rate;
        EXPECT_NE(lane7, c.target);
    }
}

// The envelope mixer's buffers may share blocks: a side's dry and wet buffers, the two sides'
// buffers, the input and the sink (which stays put without A_AUX), and the left envelope's DMEM
// copy; and a gain of -32768 clamps its product with a volume of -32768. Each mixes as the model.
TEST_P(FilterEdges, EnvelopeMixerBuffersThatShareBlocksMixAsTheModel) {
    struct Case {
        const char* what;
        uint8_t flags;
        uint16_t count;
        uint16_t in, left_dry, right_dry, left_wet, right_wet;
        uint16_t gain;
        uint16_t volume;
    };
    const Case cases[] = {
        {"left wet is left dry", A_AUX, 64, 0x600, 0x700, 0x800, 0x700, 0x900, 0x7FFF, 0x4000},
        {"left wet half a block past left dry", A_AUX, 64, 0x600, 0x700, 0x800, 0x708, 0x900, 0x7FFF, 0x4000},
        {"right wet is left dry", A_AUX, 64, 0x600, 0x700, 0x800, 0x900, 0x700, 0x7FFF, 0x4000},
        {"right dry is left wet", A_AUX, 64, 0x600, 0x700, 0x900, 0x900, 0xA00, 0x7FFF, 0x4000},
        {"right dry is left dry", 0, 64, 0x600, 0x700, 0x700, 0x900, 0xA00, 0x7FFF, 0x4000},
        {"right dry one block past left dry", 0, 64, 0x600, 0x700, 0x710, 0x900, 0xA00, 0x7FFF, 0x4000},
        {"input over the sink", 0, 48, 0xFC0, 0x700, 0x800, 0x900, 0xA00, 0x7FFF, 0x4000},
        {"left dry over the sink", 0, 16, 0x600, 0xFD0, 0x800, 0x900, 0xA00, 0x7FFF, 0x4000},
        {"right dry over the left envelope", 0, 64, 0x600, 0x700, 0xF60, 0x900, 0xA00, 0x7FFF, 0x4000},
        {"gains of -32768", A_AUX, 64, 0x600, 0x700, 0x800, 0x900, 0xA00, 0x8000, 0x8000},
    };
    for (const Case& c : cases) {
        setbuff(c.in, c.left_dry, c.count);
        image.u16(0x36A, c.right_dry);
        image.u16(0x36C, c.left_wet);
        image.u16(0x36E, c.right_wet);
        image.u16(0x366, c.volume);
        image.u16(0x368, c.volume);
        if (c.volume == 0x8000) {
            // Both volumes held at -32768: target -32768 at rate 1.
            for (uint32_t side = 0x370; side <= 0x376; side += 6) {
                image.u16(side, 0x8000);
                image.u32(side + 2, 0x00010000);
            }
        } else {
            // Left: target 32767 at rate 1 + 1/64; right: target -32768 at rate 15/16.
            image.u32(0x370, 0x7FFF0001);
            image.u32(0x374, 0x04008000);
            image.u32(0x378, 0x0000F000);
        }
        image.u16(0x37C, c.gain);
        image.u16(0x37E, c.gain);
        for (uint32_t i = 0; i < 80 && c.in + i < image.bytes.size(); i += 2) {
            image.u16(c.in + i, static_cast<uint16_t>(0x9000 + 0x731 * i));
        }
        ASSERT_TRUE(agree({{command_word(A_ENVMIXER, A_INIT | c.flags, 0), 0x00020000},
                           {command_word(A_ENVMIXER, c.flags, 0), 0x00020000}}))
            << c.what;
    }
}

// Envelope steps at the edge of saturating: a volume at 32767 (or -32768) times a rate past 1.0
// leaves 32 bits and saturates from block to block, at exactly 1.0 it never does; both sides
// alike, through an A_INIT command and the one after it. Each mixes as the model.
TEST_P(FilterEdges, EnvelopeStepsAtTheEdgeOfSaturatingAgreeWithTheModel) {
    struct Case {
        const char* what;
        int16_t start, target;
        uint32_t rate;
    };
    const Case cases[] = {
        {"from below to 32767 at rate 1 + 1/65536", 0x7FFF, 0x7FFF, 0x00010001},
        {"from below to 32767 at rate 1", 0x7FFF, 0x7FFF, 0x00010000},
        {"from below to 16383 at rate 2 + 1/65536", 0x3FFF, 0x3FFF, 0x00020001},
        {"from below to -1 at rate 2 from -32768", -0x8000, -1, 0x00020000},
        {"from above to -32768 at rate -2 from 32767", 0x7FFF, -0x8000, 0xFFFE0000},
        {"from above to -32768 at rate 65535/65536", 0x7FFF, -0x8000, 0x0000FFFF},
    };
    for (const Case& c : cases) {
        for (const uint8_t flags : {uint8_t{0}, uint8_t{A_AUX}}) {
            envelope_buffers_with_varied_input();
            image.u16(0x366, static_cast<uint16_t>(c.start));
            image.u16(0x368, static_cast<uint16_t>(c.start));
            image.u16(0x370, static_cast<uint16_t>(c.target));
            image.u32(0x372, c.rate);
            image.u16(0x376, static_cast<uint16_t>(c.target));
            image.u32(0x378, c.rate);
            image.u16(0x37C, 0x7FFF);
            image.u16(0x37E, 0x5000);
            ASSERT_TRUE(agree({{command_word(A_ENVMIXER, A_INIT | flags, 0), 0x00020000},
                               {command_word(A_ENVMIXER, flags, 0), 0x00020000}}))
                << c.what << ", flags " << int{flags};
        }
    }
}

// A command's first step saturates even where its later ones cannot: a saved state whose volumes
// lie far above a small target, or one above it, taken from below at rates past 1.0 that keep
// every step after the limit inside 32 bits; a saved state at the target needs no saturating from
// the first step on. Each mixes as the model, and saves the same fractions.
TEST_P(FilterEdges, EnvelopeFirstStepFromASavedStateSaturatesAsTheModel) {
    struct Case {
        const char* what;
        uint16_t volume, fraction;
        int16_t target;
        uint32_t rate;
    };
    const Case cases[] = {
        {"32767 toward 256 at rate 1.5", 0x7FFF, 0xFFFF, 0x0100, 0x00018000},
        {"16384 toward 1 at rate 3", 0x4000, 0x0000, 0x0001, 0x00030000},
        {"16384 toward 16383 at rate 2: the first product leaves 32 bits", 0x4000, 0xFFFF, 0x3FFF, 0x00020000},
        {"16383 at the target 16383 at rate 2", 0x3FFF, 0xFFFF, 0x3FFF, 0x00020000},
    };
    for (const Case& c : cases) {
        for (const uint8_t flags : {uint8_t{0}, uint8_t{A_AUX}}) {
            envelope_buffers_with_varied_input();
            // The state block: volumes and fractions of each side, then the parameters.
            constexpr uint32_t state = 0x20000;
            for (uint32_t i = 0; i < 16; i += 2) {
                ram.set_half(state + i, c.volume);
                ram.set_half(state + 16 + i, c.fraction);
                ram.set_half(state + 32 + i, c.volume);
                ram.set_half(state + 48 + i, c.fraction);
            }
            const uint16_t params[8] = {static_cast<uint16_t>(c.target),
                                        static_cast<uint16_t>(c.rate >> 16),
                                        static_cast<uint16_t>(c.rate),
                                        static_cast<uint16_t>(c.target),
                                        static_cast<uint16_t>(c.rate >> 16),
                                        static_cast<uint16_t>(c.rate),
                                        0x7FFF,
                                        0x5000};
            for (uint32_t i = 0; i < 8; ++i) {
                ram.set_half(state + 64 + 2 * i, params[i]);
            }
            ASSERT_TRUE(agree({{command_word(A_ENVMIXER, flags, 0), state}})) << c.what << ", flags " << int{flags};
        }
    }
}

// A wet gain of 0 without A_AUX: every mix into the sink only scales it by K6, and the sink a
// first command left (large, from a wet gain of 32767, or small) settles at once, after some
// blocks or never: K6 near 1.0 moves large values by 1 a mix and keeps small ones, 0.5 halves
// them, -1.0 negates them and 0 clears them. Each mixes as the model.
TEST_P(FilterEdges, EnvelopeMixerSinkWithAWetGainOf0AgreesWithTheModel) {
    for (const uint16_t k6 : {uint16_t{0x7FFF}, uint16_t{0x4000}, uint16_t{0x8000}, uint16_t{0}}) {
        for (const uint16_t first_gain : {uint16_t{0x7FFF}, uint16_t{0x0100}}) {
            for (const uint16_t count : {uint16_t{16}, uint16_t{320}}) {
                setbuff(0x600, 0x800, count);
                image.u16(0x36A, 0x980);
                image.u16(0x00C, k6);
                image.u16(0x366, 0x4000);
                image.u16(0x368, 0x3000);
                image.u32(0x370, 0x7FFF0001);
                image.u32(0x374, 0x04007000);
                image.u32(0x378, 0x0000F000);
                image.u16(0x37C, 0x7FFF);
                image.u16(0x37E, first_gain);
                for (uint32_t i = 0; i < count; i += 2) {
                    image.u16(0x600 + i, static_cast<uint16_t>(0x9000 + 0x731 * i));
                }
                // The second command's state: the volumes and parameters above with a wet gain of 0.
                constexpr uint32_t state = 0x21000;
                for (uint32_t i = 0; i < 16; i += 2) {
                    ram.set_half(state + i, 0x4000);
                    ram.set_half(state + 16 + i, 0x1234);
                    ram.set_half(state + 32 + i, 0x3000);
                    ram.set_half(state + 48 + i, 0x8765);
                }
                const uint16_t params[8] = {0x7FFF, 0x0001, 0x0400, 0x7000, 0x0000, 0xF000, 0x7FFF, 0};
                for (uint32_t i = 0; i < 8; ++i) {
                    ram.set_half(state + 64 + 2 * i, params[i]);
                }
                ASSERT_TRUE(
                    agree({{command_word(A_ENVMIXER, A_INIT, 0), 0x00020000}, {command_word(A_ENVMIXER, 0, 0), state}}))
                    << "K6 0x" << std::hex << k6 << ", first wet gain 0x" << first_gain << ", count 0x" << count;
            }
        }
    }
}

// Lane constants that make the resampler's addresses odd, wrap them past the end of DMEM, or
// make its positions and address sums clamp: each resamples as the model.
TEST_P(FilterEdges, ResampleLaneConstantsThatClampOrMisalignAgreeWithTheModel) {
    struct Case {
        const char* what;
        uint16_t in;
        int16_t lane7_factor, lane0_factor, k2, k4;
        uint16_t count = 0x100;
        bool most_negative = false; // samples and filter taps all -32768
        int16_t step_factor = 0;    // every lane's step factor (DMEM 0x040) when not 0
        int16_t c0 = 0;
        uint16_t pitch = 0xC000;
    };
    const Case cases[] = {
        {"standard", 0x600, 1, 1, 2, 8},
        {"lane 7 factor 2: positions double from block to block until they clamp", 0x600, 2, 1, 2, 8},
        {"lane 7 factor 3", 0x600, 3, 1, 2, 8},
        {"lane 7 factor 2 with steps of 0: the positions clamp, the addresses stay", 0x400, 2, 1, 0, 0, 0x200},
        {"samples and taps of -32768: each product clamps", 0x600, 1, 1, 2, 8, 0x100, true},
        {"odd input", 0x601, 1, 1, 2, 8},
        {"odd sample step", 0x600, 1, 1, 3, 8},
        {"odd table step", 0x600, 1, 1, 2, 7},
        {"lane 0 factor -1: its addresses pass the end of DMEM", 0x600, 1, -1, 2, 8},
        {"address sums below -2^31 clamp to 0", static_cast<uint16_t>(0x8008), 1, -1, -2, 8},
        {"steps and offsets that leave no room: the positions clamp at once", 0x600, 1, 1, 0, 0, 0x100, false, -32767,
         -32768, 0xFFFF},
        {"steps and offsets that just fit", 0x600, 1, 1, 0, 0, 0x100, false, -32766, 32767, 0xFFFF},
        {"C0 of 0x1234: each fraction adds a · C0", 0x600, 1, 1, 2, 8, 0x100, false, 0, 0x1234},
        {"C0 of -0x2345: each fraction adds a · C0 below 0, whose high half is all ones", 0x600, 1, 1, 2, 8, 0x100,
         false, 0, -0x2345},
        {"C0 of -0x2345 with lane 7 factor 2", 0x400, 2, 1, 0, 8, 0x200, false, 0, -0x2345},
        {"lane 0 factor 0 beside lane 7 factor 1: lane 0 stays where it starts", 0x600, 1, 0, 2, 8, 0x40},
        {"lane 0 factor 0x4000 beside lane 7 factor 1, address steps of 0: lane 0 clamps after a few blocks", 0x400, 1,
         0x4000, 0, 0, 0x200, false, 2, 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        image = DataImage::standard();
        SetUp();
        image.u16(0x050, static_cast<uint16_t>(c.lane0_factor));
        image.u16(0x05E, static_cast<uint16_t>(c.lane7_factor));
        image.u16(0x064, static_cast<uint16_t>(c.k2));
        image.u16(0x068, static_cast<uint16_t>(c.k4));
        if (c.step_factor != 0) {
            for (uint32_t a = 0x040; a < 0x050; a += 2) {
                image.u16(a, static_cast<uint16_t>(c.step_factor));
            }
        }
        image.u16(0x060, static_cast<uint16_t>(c.c0));
        for (uint32_t i = 0; i < 0x200; i += 2) {
            image.u16(0x600 + i, c.most_negative ? 0x8000 : static_cast<uint16_t>(0x1357 * i + 0x800));
        }
        if (c.most_negative) {
            for (uint32_t a = 0x0C0; a < 0x2C0; a += 2) {
                image.u16(a, 0x8000);
            }
        }
        setbuff(c.in, 0xA00, c.count);
        // The first run's state is kept apart: the runs after it would saturate the same way.
        ASSERT_TRUE(agree({{command_word(A_RESAMPLE, A_INIT, c.pitch), 0x00020040},
                           {command_word(A_RESAMPLE, A_INIT, c.pitch), 0x00020000},
                           {command_word(A_RESAMPLE, 0, 0x9000), 0x00020000}}))
            << c.what;
    }
}

// Output steps of two samples (step factors 2 apart) spread each four blocks' 32 outputs over 112
// to 124 bytes of input across these pitches, on both sides of the last quad that a window of 64
// halfwords from their first sample holds; table steps of 4, 8 and 16 bytes put the taps' entries
// between, on and beyond whole entries of 8 bytes within 512 bytes of the lowest one read.
//
// With table steps of 16 the entries past the first 512 bytes (entries 32 to 35 here, taps of
// -32768, with samples of -32768) are read by blocks that the 256-bit form takes: their products
// clamp though the first 512 bytes hold no -32768.
TEST_P(FilterEdges, ResampleOutputsSpreadOverManySamplesAgreeWithTheModel) {
    struct Case {
        int16_t k4;
        bool most_negative_past_512 = false;
    };
    for (const Case c : {Case{4}, Case{8}, Case{16}, Case{16, true}}) {
        image = DataImage::standard();
        SetUp();
        for (uint32_t j = 0; j < 8; ++j) {
            image.u16(0x040 + 2 * j, static_cast<uint16_t>(3 + 2 * j));
        }
        image.u16(0x068, static_cast<uint16_t>(c.k4));
        for (uint32_t i = 0; i < 0x300; i += 2) {
            image.u16(0x600 + i, c.most_negative_past_512 ? 0x8000 : static_cast<uint16_t>(0x1357 * i + 0x800));
        }
        if (c.most_negative_past_512) {
            for (uint32_t a = 0x2C0; a < 0x300; a += 2) {
                image.u16(a, 0x8000);
            }
        }
        for (uint32_t pitch = 0xE000; pitch <= 0x10000; pitch += 0x100) {
            const uint16_t p = static_cast<uint16_t>(std::min<uint32_t>(pitch, 0xFFFF));
            setbuff(0x600, 0xA00, 0x100);
            ASSERT_TRUE(agree(
                {{command_word(A_RESAMPLE, A_INIT, p), 0x00020000}, {command_word(A_RESAMPLE, 0, p), 0x00020000}}))
                << "table step " << c.k4 << (c.most_negative_past_512 ? " with -32768" : "") << ", pitch 0x" << std::hex
                << p;
        }
    }
}

// Positions that double from block to block (every lane factor 2, address steps of 0, so every
// address stays inside DMEM) reach the largest that still fits after a different number of blocks
// for each count and pitch: at some count the last block's next positions are the first to clamp,
// which no later block's check can see.
TEST_P(FilterEdges, ResamplePositionsThatDoubleAgreeWithTheModelAtEveryCount) {
    image = DataImage::standard();
    SetUp();
    for (uint32_t a = 0x050; a < 0x060; a += 2) {
        image.u16(a, 2);
    }
    image.u16(0x064, 0);
    image.u16(0x068, 0);
    for (uint32_t i = 0; i < 0x200; i += 2) {
        image.u16(0x600 + i, static_cast<uint16_t>(0x1357 * i + 0x800));
    }
    for (const uint16_t pitch : {0x0001, 0x4000, 0xFFFF}) {
        for (uint16_t count = 0; count <= 0x200; count = static_cast<uint16_t>(count + (count < 0x40 ? 1 : 16))) {
            setbuff(0x600, 0xA00, count);
            ASSERT_TRUE(agree({{command_word(A_RESAMPLE, A_INIT, pitch), 0x00020000},
                               {command_word(A_RESAMPLE, 0, pitch), 0x00020000}}))
                << "pitch 0x" << std::hex << pitch << std::dec << ", count " << count;
        }
    }
}

// With its second flag the resampler copies the input kept in its scratch (0xFA0) to the 16 bytes
// before its input, byte by byte from the first; inputs next to or over that scratch make the
// copy overlap itself at every distance and alignment, or wrap.
TEST_P(FilterEdges, ResampleKeptInputCopiedOverItselfAgreesWithTheModel) {
    const uint16_t inputs[] = {0x600, 0x601, 0x602, 0xF9C, 0xFA8, 0xFAA, 0xFAB, 0xFB0,
                               0xFB1, 0xFB2, 0xFB4, 0xFB8, 0xFBF, 0xFFC, 0x008, 0x00B};
    for (const uint16_t in : inputs) {
        // The back offset of the state puts the history 0 to 15 bytes before the input, so that
        // the blocks read a different part of the copy.
        for (const uint16_t back : {0, 4, 8, 11, 14}) {
            setbuff(in, 0xA00, 0x40);
            for (uint32_t a = 0xF80; a < 0x1000; ++a) {
                set_dmem_byte(a, static_cast<uint8_t>(0x31 * a + 7));
            }
            for (uint32_t i = 0; i < 32; ++i) {
                ram.set_byte(0x20000 + i, static_cast<uint8_t>(0x80 + 3 * i));
            }
            ram.set_half(0x2000A, back);
            ASSERT_TRUE(agree({{command_word(A_RESAMPLE, 0x02, 0x9000), 0x00020000}}))
                << "in 0x" << std::hex << in << ", back offset " << std::dec << back;
        }
    }
}

namespace {

std::string filter_width_name(const ::testing::TestParamInfo<VectorWidth>& info) {
    switch (info.param) {
    case VectorWidth::narrow: return "Narrow";
    case VectorWidth::wide: return "Wide";
    case VectorWidth::widest: return "Widest";
    }
    return "";
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Widths, FilterCommands,
                         ::testing::Values(VectorWidth::narrow, VectorWidth::wide, VectorWidth::widest),
                         filter_width_name);
INSTANTIATE_TEST_SUITE_P(Widths, FilterEdges,
                         ::testing::Values(VectorWidth::narrow, VectorWidth::wide, VectorWidth::widest),
                         filter_width_name);
