// The task runner the SP Task Thread reaches through its RspSupport hook: DMEM as the boot code
// leaves it, the exit reason judged; and the vector unit's tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "output_capture.h"
#include "tavric/audio/asp_main.h"
#include "tavric/audio/task_runner.h"
#include "tavric/rdram.h"

namespace {

namespace rd = tavric::rdram;

constexpr uint32_t data_addr = 0x80007000;

// A microcode that checks what the runner put into DMEM: the task record at 0xFC0 (its type
// word first, in host order) and the data image from the task's `ucode_data` at 0.
int checking_ucode(uint8_t*, uint32_t ucode) {
    uint32_t type = 0;
    uint32_t first_data_word = 0;
    uint32_t last_data_word = 0;
    std::memcpy(&type, dmem + 0xFC0, 4);
    std::memcpy(&first_data_word, dmem, 4);
    std::memcpy(&last_data_word, dmem + 0xF7C, 4);
    return type == 2 && first_data_word == 0xCAFEF00D && last_data_word == 0x0BADF00D && ucode == 0x104 ? 1 : 5;
}
int failing_ucode(uint8_t*, uint32_t) { return 3; }

TEST(TaskRunner, FillsDmemAndJudgesTheExitReason) {
    std::vector<uint8_t> memory(0x10000, 0);
    uint8_t* rdram = memory.data();
    rd::write_u32(rdram, data_addr, 0xCAFEF00D);
    rd::write_u32(rdram, data_addr + 0xF7C, 0x0BADF00D);
    moravex::OSTask task{};
    task.type = 2;
    task.ucode = 0x104;
    task.ucode_data = data_addr & 0x00FFFFFFu; // a physical address, as the game passes it

    EXPECT_TRUE(tavric::audio::run_rsp_task(rdram, &task, checking_ucode));
    task.type = 3;
    EXPECT_EQ(
        test_support::capture_stderr([&] { EXPECT_FALSE(tavric::audio::run_rsp_task(rdram, &task, checking_ucode)); }),
        "RSP ucode 3 exited unexpectedly. exit_reason: 5\n");
    EXPECT_EQ(
        test_support::capture_stderr([&] { EXPECT_FALSE(tavric::audio::run_rsp_task(rdram, &task, failing_ucode)); }),
        "RSP ucode 3 exited unexpectedly. exit_reason: 3\n");
}

TEST(RspTables, HoldTheSignalProcessorsFirstEntries) {
    tavric::audio::init_rsp_tables();
    EXPECT_EQ(tavric::audio::rsp_reciprocal_table()[0], 0xFFFF);
    EXPECT_EQ(tavric::audio::rsp_reciprocal_table()[1], 0xFF00);
    EXPECT_EQ(tavric::audio::rsp_reciprocal_table()[511], 0x0040);
}

// Entry i holds the low 16 bits of b / 2 for the largest b with a * b * b below 2^44, where
// a = (i + 512) >> (i & 1); b / 2 always has bit 16 set. So b is 2e or 2e + 1 for e = 0x10000 + entry.
TEST(RspTables, InverseSquareRootsAreTheLargestFixedPointValuesBelowTheRoot) {
    tavric::audio::init_rsp_tables();
    const uint16_t* table = tavric::audio::rsp_inverse_sqrt_table();
    constexpr uint64_t one = uint64_t{1} << 44;
    for (uint64_t i = 0; i < 512; ++i) {
        const uint64_t a = (i + 512) >> (i % 2);
        const uint64_t low = (0x10000 + uint64_t{table[i]}) * 2, high = low + 2;
        EXPECT_LT(a * low * low, one) << i;
        EXPECT_GE(a * high * high, one) << i;
    }
}

} // namespace
