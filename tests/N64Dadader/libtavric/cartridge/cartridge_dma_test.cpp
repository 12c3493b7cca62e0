/*
 * Checks cartridge transfers into and out of game memory: ROM reads, save memory traffic,
 * refusals, and the message that ends a transfer. The fixture gives each of its tests a fresh
 * cartridge context and a patterned 0x4000-byte ROM, and expected values come from its own copy of
 * that ROM. Game memory is allocated once for the suite and keeps its contents between tests, so a
 * target is set to a known value where a stale one could pass. The last test runs on the harness's
 * game thread and follows a refused transfer through to the wake-up.
 */
#include <gtest/gtest.h>

#include <optional>

#include <stdexcept>

#include "moravex/messages.h"
#include "moravex/os_context.h"
#include "moravex/os_records.h"
#include "tavric/cartridge_context.h"
#include "tavric/config_path.h"
#include "tavric/pi.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tavric/saves.h"
#include "temp_folder.h"
#include "watchdog.h"

// The scheduler harness of the OS emulation's tests.
#include "game_harness.h"

namespace rd = tavric::rdram;

namespace {

// A 32-bit address is held in a 64-bit register with bit 31 copied upwards: 0x80100000 becomes
// 0xFFFFFFFF80100000, while 0x00001000 stays as it is.
gpr sign_extend(uint32_t v) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v))); }

class CartridgeDma : public ::testing::Test {
protected:
    static inline uint8_t* rdram = nullptr;
    test_support::TempFolder config;
    std::vector<uint8_t> rom;

    static void SetUpTestSuite() { rdram = tavric::allocate_rdram(); }
    static void TearDownTestSuite() { tavric::free_rdram(rdram); }

    void SetUp() override {
        ASSERT_NE(rdram, nullptr);
        tavric::set_config_path(config.path());
        cartridge_.emplace();
        rom.resize(0x4000);
        for (size_t i = 0; i < rom.size(); ++i) {
            // Mixing in the high byte makes equal offsets on different 256-byte pages differ:
            // offset 0x1000 holds 0x10 and offset 0x2000 holds 0x20, so a read from the wrong page
            // shows.
            rom[i] = static_cast<uint8_t>(i ^ (i >> 8));
        }
        tavric::set_rom(std::vector<uint8_t>(rom));
    }
    void TearDown() override {
        test_support::run_with_watchdog("end the cartridge context", [this] { cartridge_.reset(); });
    }

    std::optional<tavric::ScopedCartridgeContext> cartridge_;

    // Puts the byte at the lowest offset into the top bits: offset 0x1000 gives 0x10111213. There
    // is no bounds check, so offset + 3 must lie inside the ROM.
    uint32_t rom_word(size_t offset) const {
        return (uint32_t{rom[offset]} << 24) | (uint32_t{rom[offset + 1]} << 16) | (uint32_t{rom[offset + 2]} << 8) |
               rom[offset + 3];
    }
};

} // namespace

TEST_F(CartridgeDma, RomReadGivesTheBigEndianWord) {
    rd::write_u32(rdram, 0x80100000, 0);
    ASSERT_TRUE(tavric::do_dma(rdram, 0x80200000, sign_extend(0x80100000), 0x10001000, 4, 0));
    EXPECT_EQ(rd::read_u32(rdram, 0x80100000), rom_word(0x1000));

    // An odd start and length follow the byte rule.
    ASSERT_TRUE(tavric::do_dma(rdram, 0x80200000, sign_extend(0x80100101), 0x10000003, 5, 0));
    // ROM offsets 3 to 7 land at 0x80100101 to 0x80100105, so source and target are both
    // unaligned, and by different amounts.
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rd::read_u8(rdram, 0x80100101 + i), rom[3 + i]);
    }
}

// Every transfer posts message 0 to the game's queue, a refused one too (nothing copied), so the
// game thread waiting for it goes on.
TEST_F(CartridgeDma, EveryTransferPostsItsMessageARefusedOneToo) {
    namespace q = moravex::os_mesg_queue;
    constexpr uint32_t mq = 0x80200000, messages = 0x80200100;
    struct Case {
        const char* what;
        uint32_t phys;
        uint32_t size;
        uint32_t direction;
        bool copied;
    };
    // The ROM ends at physical 0x10004000, so 8 bytes from 0x10003FFC would run 4 bytes past it.
    const Case cases[] = {
        {"a ROM read", 0x10000000, 4, 0, true},
        {"past the end of the ROM", 0x10003FFC, 8, 0, false},
        {"a read from an unknown region", 0x04000000, 4, 0, false},
        {"a write to an unknown region", 0x00001000, 4, 1, false},
    };
    for (const Case& c : cases) {
        const moravex::ScopedOsContext fresh;
        moravex::create_mesg_queue(rdram, mq, messages, 4);
        // The slot starts with a value other than 0, so reading 0 later proves that the message
        // was stored and not merely that the memory was clear.
        rd::write_u32(rdram, messages, 0xDEADBEEF);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(tavric::do_dma(rdram, mq, sign_extend(0x80100000), c.phys, c.size, c.direction), c.copied) << c.what;
        ::testing::internal::GetCapturedStderr();
        // External messages are moved into the queue in game memory first; the count and the slot
        // are read after that.
        moravex::dequeue_external_messages(rdram);
        EXPECT_EQ(rd::read_u32(rdram, mq + q::valid_count), 1u) << c.what;
        EXPECT_EQ(rd::read_u32(rdram, messages), 0u) << c.what;
    }
}

TEST_F(CartridgeDma, HostReplacementReadsItsArgumentsFromTheStack) {
    CpuContext ctx{};
    tavric_init_context(&ctx);
    const uint32_t sp = 0x80300000;
    // The first four arguments travel in r4 to r7 and their 16 bytes of stack stay reserved, so
    // the fifth argument starts at sp + 0x10.
    rd::write_u32(rdram, sp + 0x10, 0x80110000); // rdram address
    rd::write_u32(rdram, sp + 0x14, 8);          // length
    rd::write_u32(rdram, sp + 0x18, 0x80200000); // queue
    ctx.r29 = sign_extend(sp);
    ctx.r6 = 0;                       // read
    ctx.r7 = sign_extend(0xB0002000); // device address, mapped to the ROM
    ctx.r2 = 77;
    osPiStartDma_host(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(rd::read_u32(rdram, 0x80110000), rom_word(0x2000));
    EXPECT_EQ(rd::read_u32(rdram, 0x80110004), rom_word(0x2004));
}

TEST_F(CartridgeDma, TransfersThatDoNotFitAreRefused) {
    struct Case {
        const char* what;
        uint32_t ram;
        uint32_t phys;
        uint32_t size;
    };
    // The huge length would wrap a 32-bit sum of address and size to 0x0FFFFFFF, which looks like
    // a valid end. Game memory ends at 0xA0000000, so 8 bytes from 0x9FFFFFFC would overrun it by
    // 4.
    const Case cases[] = {
        {"past the end of the ROM", 0x80100000, 0x10003FFC, 8}, {"starting past the ROM", 0x80100000, 0x10005000, 4},
        {"huge length", 0x80100000, 0x10000000, 0xFFFFFFFF},    {"rdram end", 0x9FFFFFFC, 0x10000000, 8},
        {"outside rdram", 0xC0000000, 0x10000000, 4},
    };
    for (const auto& c : cases) {
        // Refreshed for each case and compared afterwards: a refusal must copy nothing, not even
        // the part that would have fitted.
        rd::write_u32(rdram, 0x80100000, 0x11111111);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(tavric::do_dma(rdram, 0x80200000, sign_extend(c.ram), c.phys, c.size, 0)) << c.what;
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("refused"), std::string::npos) << c.what;
        EXPECT_EQ(rd::read_u32(rdram, 0x80100000), 0x11111111u) << c.what;
    }
}

TEST_F(CartridgeDma, UnknownRegionsAndRomWrites) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(tavric::do_dma(rdram, 0x80200000, sign_extend(0x80100000), 0x04000000, 4, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] PI DMA read from unknown region, phys address 0x04000000\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(tavric::do_dma(rdram, 0x80200000, sign_extend(0x80100000), 0x00001000, 4, 1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[WARN] PI DMA write to unknown region, phys address 0x00001000\n");
    // A write to the ROM throws, unlike an unknown region, which only warns and returns false.
    // FAIL is reached when the call returns normally.
    try {
        tavric::do_dma(rdram, 0x80200000, sign_extend(0x80100000), 0x10000000, 4, 1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ROM DMA write unimplemented");
    }
}

TEST_F(CartridgeDma, SramWriteAndReadRoundTrip) {
    // Save type 3 gives 32768 bytes of save memory that transfers at physical 0x08000000 can
    // reach; with type 1 the same region ends the program, as a later test shows.
    tavric::init_saves("sramgame", 3);
    test_support::run_with_watchdog("join_save_thread", [] { tavric::join_save_thread(); }); // rounds driven here
    for (uint32_t i = 0; i < 16; ++i) {
        rd::write_u8(rdram, 0x80120000 + i, static_cast<uint8_t>(0xA0 + i));
    }
    ASSERT_TRUE(tavric::do_dma(rdram, 0x80200000, sign_extend(0x80120000), 0x08000100, 16, 1));
    ASSERT_TRUE(tavric::do_dma(rdram, 0x80200000, sign_extend(0x80130000), 0x08000100, 16, 0));
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(rd::read_u8(rdram, 0x80130000 + i), 0xA0 + i);
    }
    // The last bytes of save memory are reachable, one past is not.
    EXPECT_TRUE(tavric::do_dma(rdram, 0, sign_extend(0x80130000), 0x08000000 + 32768 - 4, 4, 0));
    ::testing::internal::CaptureStderr();
    // Only the first 4 of these 8 bytes would fit, and the call returns false rather than
    // shortening the transfer.
    EXPECT_FALSE(tavric::do_dma(rdram, 0, sign_extend(0x80130000), 0x08000000 + 32768 - 4, 8, 1));
    EXPECT_FALSE(tavric::do_dma(rdram, 0, sign_extend(0x80130000), 0x08000000 + 32768, 1, 0));
    ::testing::internal::GetCapturedStderr();

    // This round writes the save file; physical 0x08000100 is offset 0x100 in it, so the 16 bytes
    // 0xA0 to 0xAF sit at 0x100 to 0x10F.
    EXPECT_TRUE(tavric::run_save_writer_round());
    const std::string file = test_support::read_text(config.path() / "saves" / "sramgame.bin");
    ASSERT_EQ(file.size(), 32768u);
    EXPECT_EQ(static_cast<uint8_t>(file[0x100]), 0xA0);
    EXPECT_EQ(static_cast<uint8_t>(file[0x10F]), 0xAF);
}

TEST_F(CartridgeDma, CopyRomToRdramAndTheCartridgeHandle) {
    ASSERT_TRUE(tavric::copy_rom_to_rdram(rdram, 0x80000400, 0x10001000, 0x1000));
    for (uint32_t i = 0; i < 0x1000; i += 4) {
        ASSERT_EQ(rd::read_u32(rdram, 0x80000400 + i), rom_word(0x1000 + i));
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(tavric::copy_rom_to_rdram(rdram, 0x80000400, 0x10001000, 0x100000)) << "longer than the ROM";
    // 0x0FFFFFFC is 4 below the ROM's base, where an unsigned offset would wrap to 0xFFFFFFFC.
    EXPECT_FALSE(tavric::copy_rom_to_rdram(rdram, 0x80000400, 0x0FFFFFFC, 4)) << "below the ROM";
    ::testing::internal::GetCapturedStderr();

    // Filling both words with ones shows which single bytes the call clears: those at 0x80800004
    // and 0x80800009.
    rd::write_u32(rdram, 0x80800004, 0xFFFFFFFF);
    rd::write_u32(rdram, 0x80800008, 0xFFFFFFFF);
    CpuContext ctx{};
    osCartRomInit_host(rdram, &ctx);
    EXPECT_EQ(ctx.r2, sign_extend(0x80800000));
    EXPECT_EQ(rd::read_u8(rdram, 0x80800004), 0);
    EXPECT_EQ(rd::read_u8(rdram, 0x80800005), 0xFF) << "other bytes are left alone";
    EXPECT_EQ(rd::read_u8(rdram, 0x80800009), 0);
    EXPECT_EQ(rd::read_u8(rdram, 0x80800008), 0xFF);
    EXPECT_EQ(rd::read_u32(rdram, 0x8080000C), 0xB0000000u);
}

using CartridgeDmaDeathTest = CartridgeDma;

TEST_F(CartridgeDmaDeathTest, SramWithAnotherSaveTypeIsFatal) {
    EXPECT_EXIT(
        {
            tavric::init_saves("nosram", 1);
            tavric::do_dma(rdram, 0, sign_extend(0x80100000), 0x08000000, 4, 0);
        },
        ::testing::ExitedWithCode(1),
        "^Attempted to use SRAM saving with other save type\nExiting with exit status '1'. Function do_dma");
}

// Stack words outside game memory leave no queue to post the transfer's message to: the program
// ends with the reason rather than leave the game thread waiting for ever.
TEST_F(CartridgeDmaDeathTest, StackArgumentsOutsideRdramEndTheProgram) {
    // 0xC0000000 lies above the end of game memory at 0xA0000000, so the target, length and queue
    // cannot be read from the stack.
    EXPECT_EXIT(
        {
            CpuContext ctx{};
            tavric_init_context(&ctx);
            ctx.r29 = sign_extend(0xC0000000);
            ctx.r7 = sign_extend(0xB0002000);
            osPiStartDma_host(rdram, &ctx);
        },
        ::testing::ExitedWithCode(1),
        "osPiStartDma: the arguments on the game's stack at 0xC0000000 lie outside RDRAM\n"
        "Exiting with exit status '1'. Function osPiStartDma_host");
}

namespace {

using CartridgeDmaGame = harness::GameTest;

} // namespace

// A game thread that starts a transfer the cartridge refuses and then waits for its message is
// woken by it, on the real scheduler.
TEST_F(CartridgeDmaGame, ARefusedTransferStillWakesTheWaitingGameThread) {
    std::vector<uint8_t> rom(0x4000, 0x5A);
    tavric::set_rom(std::move(rom));
    run([this](uint8_t* rdram, CpuContext* ctx) {
        constexpr int dma_queue = 1;
        harness::create_queue(rdram, ctx, dma_queue, 1);
        // Offset 0x5000 is refused by the 0x4000-byte ROM and offset 0 is served; both must look
        // the same to the waiting thread.
        for (const uint32_t device : {0xB0005000u, 0xB0000000u}) { // past the end of the ROM, then inside it
            const uint32_t sp = static_cast<uint32_t>(ctx->r29);
            rd::write_u32(rdram, sp + 0x10, harness::scratch + 0x100); // rdram address
            rd::write_u32(rdram, sp + 0x14, 8);                        // length
            rd::write_u32(rdram, sp + 0x18, harness::queue_addr(dma_queue));
            ::testing::internal::CaptureStderr();
            harness::call(osPiStartDma_host, rdram, ctx, 0, 0, 0, device);
            ::testing::internal::GetCapturedStderr();
            // The receive blocks, so a transfer that posted nothing would stop the thread here and
            // its line would never reach the trace.
            trace().add("received " + std::to_string(harness::recv(rdram, ctx, dma_queue, true)));
        }
    });
    EXPECT_EQ(trace().wait_for(2), (std::vector<std::string>{"received 0", "received 0"}));
}
