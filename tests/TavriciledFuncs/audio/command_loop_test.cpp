// The command loop, the DMA copies and the buffer and parameter commands, run through aspMain
// with a synthetic data image and command lists in a test rdram.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "audio_fixture.h"
#include "scalar_rsp.h"
#include "tavric/audio/asp_main.h"

using namespace audio_test;
using tavric::audio::rsp_dma_read;
using tavric::audio::rsp_dma_write;

namespace {

// The address is within the first 16 MB of rdram. The register check further down finds the list
// pointer at 0x80001010 after two commands, which is this address plus 16 bytes.
constexpr uint32_t list_at = 0x1000;

// googletest builds a new fixture for each test, so edits to the image end with the test. DMEM is
// reached through free functions and is not a member, so tests that need a byte pattern write it
// after load_task and before aspMain.
class CommandLoop : public ::testing::Test {
protected:
    TestRdram ram{0x200000};
    DataImage image = DataImage::standard();

    // A command is two 32-bit words, so n commands make a list of 8 * n bytes.
    int run(const std::vector<std::pair<uint32_t, uint32_t>>& cmds) {
        return run_sized(cmds, static_cast<int32_t>(8 * cmds.size()));
    }
    // The size is passed apart from the commands so that a test can announce a list that stops in
    // the middle of a command, is empty or has a negative length. The steps must keep this order:
    // list into rdram, task into DMEM, then the run.
    int run_sized(const std::vector<std::pair<uint32_t, uint32_t>>& cmds, int32_t size) {
        ram.put_list(list_at, cmds);
        load_task(image, list_at, size);
        return aspMain(ram.data(), 0x80001234);
    }
    // Fills DMEM from 0x5C0 on with a byte pattern.
    static void fill_buffers(uint8_t value) {
        for (uint32_t a = 0x5C0; a < 0xF80; ++a) {
            set_dmem_byte(a, value);
        }
    }
};

// Packs the output offset into the high half of w1 and the count into the low half: out 0x20 and
// count 0x30 give 0x00200030. The offset is widened to uint32_t before the shift because a
// uint16_t would be promoted to signed int, which an offset such as 0xFA40 would overflow.
std::pair<uint32_t, uint32_t> setbuff(uint8_t flags, uint16_t in, uint16_t out, uint16_t count) {
    return {command_word(A_SETBUFF, flags, in), (uint32_t{out} << 16) | count};
}

} // namespace

TEST_F(CommandLoop, LongListIsFetchedIn320ByteChunks) {
    std::vector<std::pair<uint32_t, uint32_t>> cmds;
    // The count is the one field that differs between these forty commands, so the value left at
    // 0x364 tells which of them ran last.
    for (uint16_t i = 1; i <= 40; ++i) {
        cmds.push_back(setbuff(0, 0, 0, i));
    }
    // The forty commands before this one fill 320 bytes, so it has to come from a second fetch of
    // 8 bytes. The top byte of w1 is the segment number: segment 5 lives at 0x320 + 4 * 5 = 0x334
    // and receives the low 24 bits, 0x123456.
    cmds.push_back({command_word(A_SEGMENT, 0, 0), 0x05123456});
    ASSERT_EQ(run(cmds), 1);
    EXPECT_EQ(dmem_half(0x364), 40);
    EXPECT_EQ(dmem_word(0x334), 0x00123456u) << "the 41st command ran";
    EXPECT_EQ(dmem_word(0x380), cmds[40].first) << "the second fetch brought 8 bytes to 0x380";
    EXPECT_EQ(dmem_word(0x388), cmds[1].first) << "and nothing more";
}

TEST_F(CommandLoop, PartlyFetchedLastCommandTakesItsRestFromDmem) {
    // With 12 bytes fetched to 0x380, the second command has its first word at 0x388 and takes its
    // second from 0x38C, which is this value. It names segment 4, so 0xABC is stored at 0x320 + 16
    // = 0x330.
    image.u32(0x38C, 0x04000ABC); // what DMEM holds after the 12 fetched bytes
    ASSERT_EQ(run_sized({{command_word(A_SPNOOP, 0, 0), 0}, {command_word(A_SEGMENT, 0, 0), 0x0F00FFFF}}, 12), 1);
    EXPECT_EQ(dmem_word(0x330), 0x00000ABCu);
    EXPECT_EQ(dmem_word(0x33C), 0u) << "w1 of the list itself was never fetched";
}

// Such a list still returns 1, the same result as a list that ran to its end. Segment 0 keeps its
// value from the image, so the size check has to come before the step that clears it.
TEST_F(CommandLoop, EmptyOrNegativeListEndsAtOnce) {
    for (int32_t size : {0, -8}) {
        image.u32(0x320, 0x1111);
        image.u32(0x380, 0x2222);
        ASSERT_EQ(run_sized({{command_word(A_SEGMENT, 0, 0), 0x01000001}}, size), 1) << size;
        EXPECT_EQ(dmem_word(0x380), 0x2222u) << "nothing fetched, size " << size;
        EXPECT_EQ(dmem_word(0x320), 0x1111u) << "segment 0 untouched, size " << size;
        // The command in the list would have stored 1 here, as segment 1.
        EXPECT_EQ(dmem_word(0x324), 0u);
    }
}

TEST_F(CommandLoop, SegmentsResolveThroughTheTable) {
    image.u32(0x320, 0x1111); // segment 0 is cleared at task start
    ASSERT_EQ(run({{command_word(A_SEGMENT, 0, 0), 0x03ABCDEF},
                   {command_word(A_SETLOOP, 0, 0), 0x03000010},
                   {command_word(A_SEGMENT, 0, 0), 0x0F000020},
                   {command_word(A_SETBUFF, 0, 0), 0},
                   {command_word(A_SETLOOP, 0, 0), 0x00000040}}),
              1);
    EXPECT_EQ(dmem_word(0x32C), 0x00ABCDEFu);
    EXPECT_EQ(dmem_word(0x35C), 0x00000020u);
    EXPECT_EQ(dmem_word(0x370), 0x00000040u) << "segment 0 starts the task as 0";

    // Both SETLOOP commands of the first list write 0x370, so that run shows the last one alone.
    // This shorter list leaves the segment 3 result visible: 0x00ABCDEF + 0x10 = 0x00ABCDFF.
    ASSERT_EQ(run({{command_word(A_SEGMENT, 0, 0), 0x03ABCDEF}, {command_word(A_SETLOOP, 0, 0), 0x03000010}}), 1);
    EXPECT_EQ(dmem_word(0x370), 0x00ABCDFFu);
}

// The segment number is used with its full eight bits in both directions: A_SEGMENT stores to the
// word and A_SETLOOP reads it back, giving 0xA000 + 4.
TEST_F(CommandLoop, SegmentNumbersAbove15StayInsideDmem) {
    // Segment 0xFF is the word at 0x320 + 0x3FC = 0x71C, inside the buffer area.
    ASSERT_EQ(run({{command_word(A_SEGMENT, 0, 0), 0xFF00A000}, {command_word(A_SETLOOP, 0, 0), 0xFF000004}}), 1);
    EXPECT_EQ(dmem_word(0x71C), 0x0000A000u);
    EXPECT_EQ(dmem_word(0x370), 0x0000A004u);
}

// The top bit is dropped before the jump table is indexed, so 0x80 | A_SEGMENT still sets segment
// 2, at 0x328, and a plain 0x80 goes through entry 0.
TEST_F(CommandLoop, CommandByteIsTakenModulo128) {
    ASSERT_EQ(run({{command_word(0x80 | A_SEGMENT, 0, 0), 0x02000777}, {command_word(0x80, 0, 0), 0}}), 1);
    EXPECT_EQ(dmem_word(0x328), 0x777u);
}

TEST_F(CommandLoop, ParameterCommandsFillTheParameterArea) {
    struct Expect {
        uint32_t addr;
        uint16_t value;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> cmds;
        std::vector<Expect> expect;
    };
    // Addresses are halfwords in DMEM. The buffer base is 0x5C0, so in 0x10 becomes 0x5D0, and
    // 0xFA50 + 0x5C0 = 0x10010 keeps its low 16 bits, 0x0010. With A_AUX the count field is a
    // third buffer offset and gets the base too: 0x60 becomes 0x620. For SETVOL the flags are
    // tested in the order A_AUX, A_VOL, A_LEFT, which is why the first SETVOL case sets all three
    // and expects 0x366 to stay 0. SETLOOP writes a whole word at 0x370, so it covers the left
    // target and the high half of the rate but not 0x374.
    const Case cases[] = {
        {"SETBUFF adds the buffer base to in and out, not to count",
         {setbuff(0, 0x10, 0x20, 0x30)},
         {{0x360, 0x5D0}, {0x362, 0x5E0}, {0x364, 0x30}}},
        {"SETBUFF offsets wrap at 16 bits", {setbuff(0, 0xFA50, 0, 0)}, {{0x360, 0x0010}}},
        {"SETBUFF with AUX leaves in, out and count unchanged",
         {setbuff(0, 1, 2, 3), setbuff(A_AUX, 0x40, 0x50, 0x60)},
         {{0x360, 0x5C1}, {0x362, 0x5C2}, {0x364, 3}, {0x36A, 0x600}, {0x36C, 0x610}, {0x36E, 0x620}}},
        {"SETVOL with AUX sets the gains first",
         {{command_word(A_SETVOL, A_AUX | A_VOL | A_LEFT, 0x1234), 0xAAAA5678}},
         {{0x37C, 0x1234}, {0x37E, 0x5678}, {0x366, 0}}},
        {"SETVOL with VOL and LEFT sets the left volume",
         {{command_word(A_SETVOL, A_VOL | A_LEFT, 0x1111), 0}},
         {{0x366, 0x1111}, {0x368, 0}, {0x370, 0}}},
        {"SETVOL with VOL alone sets the right volume",
         {{command_word(A_SETVOL, A_VOL, 0x2222), 0}},
         {{0x368, 0x2222}}},
        {"SETVOL with LEFT sets left target and rate",
         {{command_word(A_SETVOL, A_LEFT, 0x3333), 0x00011000}},
         {{0x370, 0x3333}, {0x372, 0x0001}, {0x374, 0x1000}}},
        {"SETVOL without flags sets right target and rate",
         {{command_word(A_SETVOL, 0, 0x4444), 0x0000F000}},
         {{0x376, 0x4444}, {0x378, 0x0000}, {0x37A, 0xF000}}},
        {"SETLOOP after a left SETVOL overwrites the target and the rate's high half",
         {{command_word(A_SETVOL, A_LEFT, 0x3333), 0x00011000}, {command_word(A_SETLOOP, 0, 0), 0x00ABCDEF}},
         {{0x370, 0x00AB}, {0x372, 0xCDEF}, {0x374, 0x1000}}},
    };
    for (const Case& c : cases) {
        image = DataImage::standard();
        ASSERT_EQ(run(c.cmds), 1) << c.what;
        for (const Expect& e : c.expect) {
            EXPECT_EQ(dmem_half(e.addr), e.value) << c.what << ", DMEM 0x" << std::hex << e.addr;
        }
    }
}

TEST_F(CommandLoop, ClearBufferClearsWhole16ByteBlocks) {
    struct Case {
        uint16_t offset, count;
        // The first field is the DMEM address after the base is added, 0x40 + 0x5C0 = 0x600. The
        // second is the count rounded up to a multiple of 16: 1 and 16 give 16, 17 gives 32, and 0
        // clears nothing.
        uint32_t first, cleared;
    };
    const Case cases[] = {
        {0x40, 0, 0x600, 0},   {0x40, 1, 0x600, 16},    {0x40, 16, 0x600, 16},
        {0x40, 17, 0x600, 32}, {0xFA40, 16, 0x000, 16}, // 0xFA40 + 0x5C0 wraps to DMEM 0
    };
    for (const Case& c : cases) {
        fill_buffers(0xAA);
        ram.put_list(list_at, {{command_word(A_CLEARBUFF, 0, c.offset), c.count}});
        load_task(image, list_at, 8);
        for (uint32_t a = 0x5C0; a < 0xF80; ++a) {
            set_dmem_byte(a, 0xAA);
        }
        ASSERT_EQ(aspMain(ram.data(), 0), 1);
        // The range takes in 16 bytes on either side of the cleared part, to catch a clear that
        // starts early or runs one block too far. For offset 0x40 and count 17 it covers 0x5F0 to
        // 0x62F, with 0x600 to 0x61F expected as 0.
        for (uint32_t a = c.first - 16; a < c.first + c.cleared + 16; ++a) {
            const bool inside = a >= c.first && a < c.first + c.cleared;
            if (a >= 0x5C0 || inside) {
                EXPECT_EQ(dmem_byte(a), inside ? 0 : 0xAA) << "count " << c.count << ", DMEM 0x" << std::hex << a;
            }
        }
    }
}

TEST_F(CommandLoop, OverlappingMoveCopiesBlockByBlock) {
    // Moves 32 bytes from offset 0 to offset 8, so the destination overlaps the source by 24
    // bytes. The result depends on the block size and must not be replaced by memmove or a byte
    // loop, which give other bytes.
    ram.put_list(list_at, {{command_word(A_DMEMMOVE, 0, 0x0000), (8u << 16) | 32}});
    load_task(image, list_at, 8);
    for (uint32_t i = 0; i < 48; ++i) {
        set_dmem_byte(0x5C0 + i, static_cast<uint8_t>(i));
    }
    ASSERT_EQ(aspMain(ram.data(), 0), 1);
    // Block 0 reads bytes 0-15 and writes them to 8-23. Block 1 then reads 16-31, whose first half
    // already holds 8-15, and writes to 24-39. Byte 24 therefore ends as 8, where memmove would
    // leave 16. Bytes 40-47 lie past the destination and keep their values.
    const auto expected = [](uint32_t i) -> uint32_t {
        if (i < 8) return i;
        if (i < 24) return i - 8;  // block 0: bytes 0-15 as read
        if (i < 32) return i - 16; // block 1 read bytes 16-23 after block 0 rewrote them
        if (i < 40) return i - 8;
        return i;
    };
    for (uint32_t i = 0; i < 48; ++i) {
        EXPECT_EQ(dmem_byte(0x5C0 + i), expected(i)) << "byte " << i;
    }
}

TEST_F(CommandLoop, MixerMixesWhole32ByteBlocks) {
    const int16_t gain = 0x4000;
    // The count of 40 bytes rounds up to two blocks of 32 bytes, which is 32 samples. The 40
    // samples prepared below leave eight past the end that must stay as they were.
    ram.put_list(list_at, {setbuff(0, 0, 0, 40),
                           {command_word(A_MIXER, 0, static_cast<uint16_t>(gain)), (0x100u << 16) | 0x200}});
    load_task(image, list_at, 16);
    // The fixed seed gives the same samples on every run, and the cast keeps the low 16 bits, so
    // both signs and large values occur.
    std::mt19937 rng(7);
    int16_t in[40], out[40];
    for (int i = 0; i < 40; ++i) {
        in[i] = static_cast<int16_t>(rng());
        out[i] = static_cast<int16_t>(rng());
        set_dmem_half(0x6C0 + 2 * i, static_cast<uint16_t>(in[i]));
        set_dmem_half(0x7C0 + 2 * i, static_cast<uint16_t>(out[i]));
    }
    ASSERT_EQ(aspMain(ram.data(), 0), 1);
    for (int i = 0; i < 40; ++i) {
        // Models the accumulator: the old output times 0x7FFF, just under one, plus a rounding
        // half, plus the input times the gain. A gain of 0x4000 is one half. With out 1000 and in
        // 2000 the sum is 65534000 + 32768 + 65536000 = 131102768, and its part above bit 16 is
        // 2000.
        const int64_t acc = 2 * int64_t{out[i]} * 0x7FFF + 0x8000 + 2 * int64_t{in[i]} * gain;
        const int16_t expected = i < 32 ? acc_clamp(acc) : out[i];
        EXPECT_EQ(static_cast<int16_t>(dmem_half(0x7C0 + 2 * i)), expected) << "sample " << i;
    }
}

TEST_F(CommandLoop, InterleavePairsLeftAndRightSamples) {
    // The count is in bytes of one input side and rounds up to 16: 20 gives two blocks, each
    // taking eight samples from the left at 0x600 and eight from the right at 0x640. The output is
    // twice as long, 64 bytes from 0x8C0, so the halfword at 0x900 must keep the fill pattern.
    ram.put_list(list_at, {setbuff(0, 0, 0x300, 20), {command_word(A_INTERLEAVE, 0, 0), (0x40u << 16) | 0x80}});
    load_task(image, list_at, 16);
    fill_buffers(0x55);
    for (uint16_t i = 0; i < 16; ++i) {
        set_dmem_half(0x600 + 2 * i, 0x1000 + i);
        set_dmem_half(0x640 + 2 * i, 0x2000 + i);
    }
    ASSERT_EQ(aspMain(ram.data(), 0), 1);
    for (uint16_t i = 0; i < 16; ++i) {
        EXPECT_EQ(dmem_half(0x8C0 + 4 * i), 0x1000 + i);
        EXPECT_EQ(dmem_half(0x8C0 + 4 * i + 2), 0x2000 + i);
    }
    EXPECT_EQ(dmem_half(0x8C0 + 64), 0x5555) << "two blocks for a count of 20";
}

TEST_F(CommandLoop, LoadAndSaveBufferMoveCountBytes) {
    for (uint32_t i = 0; i < 64; ++i) {
        ram.set_byte(0x8000 + i, static_cast<uint8_t>(0x80 + i));
    }
    // A_LOADBUFF writes to the in address and A_SAVEBUFF reads from the out address. The first
    // SETBUFF gives them different values, so a load that used out would miss 0x5D0. The second
    // points out at the loaded bytes so that the save can copy them on. The last one sets count 0,
    // with which neither command may move anything: a load from 0x8020 would replace 0x80 at 0x5D0
    // with 0xA0.
    ram.put_list(list_at, {setbuff(0, 0x10, 0x40, 24),
                           {command_word(A_LOADBUFF, 0, 0), 0x00008003}, // rounded down to 0x8000
                           setbuff(0, 0x10, 0x10, 24),
                           {command_word(A_SAVEBUFF, 0, 0), 0x00009000},
                           setbuff(0, 0x10, 0x10, 0),
                           {command_word(A_LOADBUFF, 0, 0), 0x00008020},
                           {command_word(A_SAVEBUFF, 0, 0), 0x0000A000}});
    load_task(image, list_at, 56);
    fill_buffers(0x11);
    ASSERT_EQ(aspMain(ram.data(), 0), 1);
    for (uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(dmem_byte(0x5D0 + i), i < 24 ? 0x80 + i : 0x11) << "DMEM byte " << i;
        EXPECT_EQ(ram.byte(0x9000 + i), i < 24 ? 0x80 + i : 0) << "rdram byte " << i;
        EXPECT_EQ(ram.byte(0xA000 + i), 0) << "count 0 saves nothing";
    }
}

TEST_F(CommandLoop, LoadAdpcmBookFillsTheCodebook) {
    for (uint32_t i = 0; i < 40; ++i) {
        ram.set_byte(0x4000 + i, static_cast<uint8_t>(i + 1));
    }
    // A marker directly behind the 32 bytes of the book. The rdram source is 40 bytes long, so a
    // copy that ran too far would overwrite it with 33 and up.
    image.u32(0x4E0, 0xDEADBEEF);
    ASSERT_EQ(run({{command_word(A_LOADADPCM, 0, 32), 0x00004000}}), 1);
    EXPECT_EQ(dmem_byte(0x4C0), 1);
    EXPECT_EQ(dmem_byte(0x4DF), 32);
    EXPECT_EQ(dmem_word(0x4E0), 0xDEADBEEFu);
}

TEST_F(CommandLoop, UnknownJumpTargetPrintsBothMessagesAndReturns3) {
    struct Case {
        uint16_t entry;
        const char* printed;
    };
    // Table entries are signed halfwords, so 0x9999 is extended to 0xFFFF9999 in the message while
    // 0x1999 is printed as it is.
    const Case cases[] = {{0x1999, "Unhandled jump target 0x1999 in microcode aspMain_run, coming from ["},
                          {0x9999, "Unhandled jump target 0xFFFF9999 in microcode aspMain_run, coming from ["},
                          // Two bytes past the entry of A_CLEARBUFF, in the same word.
                          {0x11DE, "Unhandled jump target 0x11DE in microcode aspMain_run, coming from ["}};
    for (const Case& c : cases) {
        image = DataImage::standard();
        // The jump table starts at 0x010 with two bytes per command. The second command of the
        // list, 0x80, reaches this entry because its top bit is ignored.
        image.u16(0x010 + 2 * A_SPNOOP, c.entry);
        testing::internal::CaptureStdout();
        const int result = run({setbuff(0, 1, 2, 3), {command_word(0x80, 0, 0), 0x12345678}});
        // Capturing ends before the first check, so that failure messages reach the console and
        // not the captured text.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 3);
        // Searching backwards from position 0 can match at the very start alone, so this is a test
        // for a prefix.
        EXPECT_EQ(out.rfind(c.printed, 0), 0u) << out;
        EXPECT_NE(out.find("asp_main.cpp:"), std::string::npos) << out;
        EXPECT_NE(out.find("]\nRegister dump: r0  = 00000000 r1  = "), std::string::npos) << out;
        EXPECT_NE(out.find("\n               r8  = "), std::string::npos) << out;
        EXPECT_NE(out.find("\n               r16 = "), std::string::npos) << out;
        EXPECT_NE(out.find("\n               r24 = "), std::string::npos) << out;
        EXPECT_NE(out.find("r27 = 12345678"), std::string::npos) << "the command's w1 is in the dump: " << out;
        // The loop's own registers after the second command: its pointer, the bytes left in the
        // buffer, the list address, the bytes left in the list and the return point of the fetch.
        for (const char* reg :
             {"r24 = 00000390", "r25 = 00000000", "r28 = 80001010", "r29 = 00000000", "r31 = 00001178"}) {
            EXPECT_NE(out.find(reg), std::string::npos) << reg << " in " << out;
        }
        EXPECT_EQ(dmem_half(0x364), 3) << "the command before ran";
    }
}

TEST_F(CommandLoop, LoopLabelsAndReturnPointsAreKnownTargets) {
    // A table entry may name one of the microcode's own labels: a return point continues with the
    // next command, the task start clears segment 0 again.
    image.u16(0x010 + 2 * A_SPNOOP, 0x1240);
    // SETLOOP is the last command and jumps to the task start. The list first sets segment 0 to
    // 0x500, so finding 0 there at the end shows that the clear ran again after that write.
    image.u16(0x010 + 2 * A_SETLOOP, 0x10C0);
    ASSERT_EQ(run({{command_word(A_SEGMENT, 0, 0), 0x00000500},
                   {command_word(A_SPNOOP, 0, 0), 0},
                   {command_word(A_SEGMENT, 0, 0), 0x06000600},
                   {command_word(A_SETLOOP, 0, 0), 0}}),
              1);
    EXPECT_EQ(dmem_word(0x338), 0x600u);
    EXPECT_EQ(dmem_word(0x320), 0u);
}

TEST(AudioDma, AddressesAreRoundedAndWrapped) {
    TestRdram ram(0x200000);
    for (uint32_t i = 0; i < 64; ++i) {
        ram.set_byte(0x123450 + i, static_cast<uint8_t>(i));
    }
    struct Case {
        uint32_t dmem_addr, rdram_addr, length;
    };
    // The rdram address loses its top byte and its low three bits, so 0x00123457, 0x80123450 and
    // 0xFF123455 all mean 0x123450. DMEM addresses are taken byte by byte and wrap at 0x1000: 6
    // bytes to 0xFFE fill 0xFFE and 0xFFF, then 0x000 to 0x003.
    const Case cases[] = {
        {0x600, 0x00123457, 16},
        {0x601, 0x00123450, 13},
        {0xFFE, 0x00123450, 6},
        {0xFFC, 0x80123450, 40},
        {0x700, 0x00123450, 0},
        {0x703, 0xFF123455, 3},
        // Whole-word runs of every remainder by 16: 8 and 4 bytes, and a last part of 12.
        {0x600, 0x00123450, 8},
        {0x600, 0x00123450, 12},
        {0x600, 0x00123450, 28},
        {0x600, 0x00123450, 64},
    };
    for (const Case& c : cases) {
        for (uint32_t a = 0; a < 0x1000; ++a) {
            set_dmem_byte(a, 0xEE);
        }
        rsp_dma_read(c.dmem_addr, ram.data(), c.rdram_addr, c.length);
        uint32_t changed = 0;
        for (uint32_t a = 0; a < 0x1000; ++a) {
            // The source bytes are 0 to 63 and never 0xEE, so counting the bytes that differ gives
            // the exact number written and would expose a stray write anywhere in DMEM.
            changed += dmem_byte(a) != 0xEE ? 1 : 0;
        }
        EXPECT_EQ(changed, c.length) << std::hex << c.dmem_addr << " " << c.rdram_addr;
        for (uint32_t i = 0; i < c.length; ++i) {
            EXPECT_EQ(dmem_byte(c.dmem_addr + i), i) << std::hex << c.dmem_addr << " " << c.rdram_addr << " byte " << i;
        }

        TestRdram out(0x200000);
        // Copies back what the read just placed in DMEM, to a second rdram and 0x10000 higher, so
        // the bytes checked there can only come from this write.
        rsp_dma_write(c.dmem_addr, out.data(), c.rdram_addr + 0x10000, c.length);
        for (uint32_t i = 0; i < c.length; ++i) {
            EXPECT_EQ(out.byte(0x133450 + i), i) << "write, byte " << i;
        }
        EXPECT_EQ(out.byte(0x133450 + c.length), 0) << "write stops after the length";
    }
}

TEST(AudioDma, HighestOffsetAndLongestLengthStayInTheirMemories) {
    // The highest start is 0xFFFFF8, and 0xFFFF bytes from there end at 0x100FFF6. The rdram
    // offset does not wrap at 16 MB during a copy, so the memory needs the extra 0x10000 bytes.
    TestRdram ram(0x1000000 + 0x10000);
    rsp_dma_write(0x123, ram.data(), 0xFFFFFFFF, 0xFFFF);
    // DMEM wraps about 16 times in a copy this long. The write before it left rdram repeating
    // every 0x1000 bytes, so each pass of the read puts the same value back at 0x123.
    rsp_dma_read(0x123, ram.data(), 0xFFFFFFFF, 0xFFFF);
    EXPECT_EQ(ram.byte(0xFFFFF8), dmem_byte(0x123));
}
