/*
 * Checks how console memory is laid out in host bytes. Each 32-bit word is kept in little-endian
 * host order, so a byte at console offset n is host byte n ^ 3 and an aligned halfword starts at n
 * ^ 2, while a doubleword is two words with the high one first. The plain accessors, the
 * translated loads and stores and the byte copies share this layout, so what one writes another
 * can read. The checked forms also test the address, and report a refusal instead of touching
 * memory.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tavric/rdram.h"
#include "tavric/translation.h"

namespace rd = tavric::rdram;

// GoogleTest builds a new fixture for each test, so every test starts with zeroed memory.
// Addresses used with it must stay below 0x80000040, where the buffer ends.
class RdramRules : public ::testing::Test {
protected:
    // 64 bytes of "game memory" at console address 0x80000000.
    std::array<uint8_t, 64> mem{};
    uint8_t* rdram = mem.data();
};

TEST_F(RdramRules, StoresLandWhereTheConsoleLayoutPutsThem) {
    struct Case {
        const char* what;
        void (*store)(uint8_t*);
        // Offset and value pairs. An offset left out must hold zero, as in the sw case, where the
        // middle bytes of 0x80000001 are zero and only 12 and 15 are listed.
        std::vector<std::pair<size_t, uint8_t>> host_bytes;
    };
    // In the translated cases, sb at offset 1 lands at 1 ^ 3 = 2 and keeps only the low byte of
    // 0x1CC. For sh, 8 - 2 = 6 and 6 ^ 2 = 4.
    const Case cases[] = {
        {"byte to 0x80000000 is host byte 3", [](uint8_t* r) { rd::write_u8(r, 0x80000000, 0xAA); }, {{3, 0xAA}}},
        {"byte to 0x80000003 is host byte 0", [](uint8_t* r) { rd::write_u8(r, 0x80000003, 0xBB); }, {{0, 0xBB}}},
        {"halfword to 0x80000002 is host bytes 0-1",
         [](uint8_t* r) { rd::write_u16(r, 0x80000002, 0x1234); },
         {{0, 0x34}, {1, 0x12}}},
        {"word to 0x80000004 is host bytes 4-7 in host order",
         [](uint8_t* r) { rd::write_u32(r, 0x80000004, 0x11223344); },
         {{4, 0x44}, {5, 0x33}, {6, 0x22}, {7, 0x11}}},
        {"doubleword: high word first",
         [](uint8_t* r) { rd::write_u64(r, 0x80000008, 0x0123456789ABCDEFull); },
         {{8, 0x67}, {9, 0x45}, {10, 0x23}, {11, 0x01}, {12, 0xEF}, {13, 0xCD}, {14, 0xAB}, {15, 0x89}}},
        // Translated code's stores, from a sign-extended base register, land by the same rules.
        {"sb to 0x80000001 is host byte 2",
         [](uint8_t* r) { tavric::op::sb(r, 0xFFFFFFFF80000000ull, 1, 0x1CC); },
         {{2, 0xCC}}},
        {"sh to 0x80000006 is host bytes 4-5",
         [](uint8_t* r) { tavric::op::sh(r, 0xFFFFFFFF80000008ull, -2, 0xABCD); },
         {{4, 0xCD}, {5, 0xAB}}},
        {"sw to 0x8000000C is host bytes 12-15",
         [](uint8_t* r) { tavric::op::sw(r, 0xFFFFFFFF8000000Cull, 0, 0xFFFFFFFF80000001ull); },
         {{12, 0x01}, {15, 0x80}}},
        {"sd to 0x80000010: high word first",
         [](uint8_t* r) { tavric::op::sd(r, 0xFFFFFFFF80000010ull, 0, 0x0000000200000001ull); },
         {{16, 0x02}, {20, 0x01}}},
    };
    for (const Case& c : cases) {
        // Without this, bytes from the previous case would count as stray writes.
        mem.fill(0);
        c.store(rdram);
        // The whole buffer is compared, so a store that also changes a neighbouring byte fails.
        for (size_t i = 0; i < mem.size(); ++i) {
            uint8_t expected = 0;
            for (auto [index, value] : c.host_bytes) {
                if (index == i) {
                    expected = value;
                }
            }
            EXPECT_EQ(mem[i], expected) << c.what << ", host byte " << i;
        }
    }
}

TEST_F(RdramRules, ReadsMatchWritesAndTheTranslatedForms) {
    rd::write_u64(rdram, 0x80000010, 0xFFFFFFFF80000001ull);
    EXPECT_EQ(rd::read_u64(rdram, 0x80000010), 0xFFFFFFFF80000001ull);
    // The low word lies at the higher address, 0x14. Its most significant byte, 0x80, has that
    // same console address, and its low halfword, 0x0001, is two further on.
    EXPECT_EQ(rd::read_u32(rdram, 0x80000014), 0x80000001u);
    EXPECT_EQ(rd::read_u16(rdram, 0x80000016), 0x0001u);
    EXPECT_EQ(rd::read_u8(rdram, 0x80000014), 0x80u);

    const gpr base = 0xFFFFFFFF80000000ull; // registers hold addresses sign-extended
    using namespace tavric::op;
    EXPECT_EQ(lw(rdram, base, 0x10), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(lb(rdram, base, 0x14), 0xFFFFFFFFFFFFFF80ull);
    EXPECT_EQ(lbu(rdram, base, 0x14), 0x80u);
    EXPECT_EQ(lh(rdram, base, 0x14), 0xFFFFFFFFFFFF8000ull);
    EXPECT_EQ(lhu(rdram, base, 0x16), 0x0001u);
    EXPECT_EQ(ld(rdram, base, 0x10), 0xFFFFFFFF80000001ull);

    // A word store writes the low 32 bits of the register.
    sw(rdram, base, 0x20, 0xFFFFFFFF80000001ull);
    EXPECT_EQ(rd::read_u32(rdram, 0x80000020), 0x80000001u);
    // The target is 0x80000024, a multiple of four but not of eight. The two halves go to the
    // words at 0x24 and 0x28.
    sd(rdram, base + 0x28, -0x4, 0x0123456789ABCDEFull); // negative offset
    EXPECT_EQ(rd::read_u32(rdram, 0x80000024), 0x01234567u);
    EXPECT_EQ(rd::read_u32(rdram, 0x80000028), 0x89ABCDEFu);
    sb(rdram, base, 0x30, 0x1FF);
    sh(rdram, base, 0x32, 0x12345);
    // 0xFF comes from sb at 0x30 and 0x2345 from sh at 0x32, each cut to its width. The byte at
    // 0x31 was never written and stays zero.
    EXPECT_EQ(rd::read_u32(rdram, 0x80000030), 0xFF002345u);
}

TEST(RdramChecked, RefusesEverythingOutsideTheCommittedRange) {
    struct Case {
        uint32_t addr;
        // Must be wider than 32 bits: 0xFFFFFFFFFF cut to 0xFFFFFFFF and added to 0x9FFFFFFF would
        // wrap to 0x9FFFFFFE, which looks in range.
        uint64_t size;
        bool ok;
    };
    // The end is exclusive: 0x80000000 + 0x20000000 = 0xA0000000. Four bytes at 0x9FFFFFFC end
    // exactly there and pass, while one address higher they end at 0xA0000001 and fail.
    const Case cases[] = {
        {0x80000000, 4, true},           {0x9FFFFFFC, 4, true},
        {0x9FFFFFFD, 4, false},                                                // runs past the end
        {0xA0000000, 1, false},                                                // beyond the committed 512 MiB
        {0x7FFFFFFF, 1, false},                                                // below the base
        {0x00000000, 1, false},          {0x80000000, 0x20000000, true},       // the whole range
        {0x80000000, 0x20000001, false}, {0x9FFFFFFF, 0xFFFFFFFFFFull, false}, // a size that would wrap
        {0xA0000000, 0, true},                                                 // an empty range at the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rd::in_range(c.addr, c.size), c.ok) << std::hex << c.addr << " + " << c.size;
    }
}

TEST(RdramChecked, CheckedAccessesReportErrorsAndTouchNothing) {
    std::vector<uint8_t> mem(64, 0);
    // The checked forms never touch host memory outside the committed range; with a 64-byte
    // buffer we only exercise the refusals and in-buffer addresses.
    uint8_t* rdram = mem.data();
    EXPECT_FALSE(rd::checked_read_u32(rdram, 0xA0000000).has_value());
    EXPECT_FALSE(rd::checked_read_u32(rdram, 0x80000002).has_value()); // misaligned word
    EXPECT_FALSE(rd::checked_read_u16(rdram, 0x80000001).has_value());
    EXPECT_FALSE(rd::checked_write_u32(rdram, 0x7FFFFFFC, 1));
    // The first four bytes are in range, but eight end at 0xA0000004, so the size of the access
    // has to be part of the test.
    EXPECT_FALSE(rd::checked_write_u64(rdram, 0x9FFFFFFC, 1));
    EXPECT_FALSE(rd::checked_write_u8(rdram, 0xFFFFFFFF, 1));
    // A bare offset is not accepted as an address; it has to include the 0x80000000 base.
    EXPECT_FALSE(rd::checked_read_u8(rdram, 0x10).has_value());
    // This must come before the successful writes below, as it shows that the refused ones left
    // the buffer unchanged.
    EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](uint8_t b) { return b == 0; }));

    EXPECT_TRUE(rd::checked_write_u32(rdram, 0x80000004, 0xDEADBEEF));
    EXPECT_EQ(rd::checked_read_u32(rdram, 0x80000004), 0xDEADBEEFu);
    EXPECT_EQ(rd::checked_read_u8(rdram, 0x80000004), 0xDEu);
    EXPECT_TRUE(rd::checked_write_u64(rdram, 0x80000008, 0x1122334455667788ull));
    EXPECT_EQ(rd::checked_read_u64(rdram, 0x80000008), 0x1122334455667788ull);
}

TEST(RdramChecked, ByteCopiesFollowConsoleOrder) {
    std::vector<uint8_t> mem(32, 0);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    // The copy needs no alignment: six bytes from offset 1 fill the last three bytes of one word
    // and the first three of the next. The zeros at offsets 0 and 7 show that it stays within its
    // bounds.
    ASSERT_TRUE(rd::copy_to_rdram(mem.data(), 0x80000001, bytes, sizeof(bytes)));
    EXPECT_EQ(rd::read_u32(mem.data(), 0x80000000), 0x00010203u);
    EXPECT_EQ(rd::read_u32(mem.data(), 0x80000004), 0x04050600u);
    uint8_t back[6] = {};
    ASSERT_TRUE(rd::copy_from_rdram(back, mem.data(), 0x80000001, sizeof(back)));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 6), std::vector<uint8_t>(bytes, bytes + 6));
    EXPECT_FALSE(rd::copy_to_rdram(mem.data(), 0x9FFFFFFE, bytes, sizeof(bytes)));
    // The second byte would be in range, but the first lies just below the base, so the whole copy
    // is refused.
    EXPECT_FALSE(rd::copy_from_rdram(back, mem.data(), 0x7FFFFFFF, 2));
}
