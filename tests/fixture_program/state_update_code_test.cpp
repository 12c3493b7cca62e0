// The ROM's MIPS code of the state update against the fixture's compiled function
// (func_80002800): a hook translates the function again from the ROM, so both must leave the same
// state record for every input. The ROM's words run on the reference MIPS CPU of the translator's
// tests, the compiled function on game memory.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "fixture_rom.h"
#include "funcs.h"
#include "mips_emulator.h"
#include "tavric/rdram.h"

namespace {

namespace rd = tavric::rdram;

constexpr uint32_t state_address = 0x80110000u;
constexpr uint32_t pad_address = 0x80101720u;
// 0x50 bytes make 20 words, and all of them are compared after a run, not just the ten that
// initial_record sets by name.
constexpr uint32_t state_words = 0x50 / 4;
constexpr uint32_t return_address = 0x80000100u;

// One input for both runs: the record's first seven words as the previous frame left them, and the
// pad as it reads now.
struct StateUpdateCase {
    const char* name;
    std::array<uint32_t, 7> state; // frame, angle, yaw, colour, paused, buttons, previous buttons
    // The new pad reading, apart from the buttons word in state: 0x8000 here with 0x8000 already
    // in state is a held button, with 0 there a fresh press.
    uint16_t buttons;
    int8_t stick_x;
    int8_t stick_y;
};

using StateRecord = std::array<uint32_t, state_words>;

StateRecord initial_record(const StateUpdateCase& c) {
    // Words 10 to 19 stay zero, so a write to one of them by only one side shows up as a
    // difference.
    StateRecord record{};
    for (uint32_t i = 0; i < 7; ++i) {
        record[i] = c.state[i];
    }
    record[7] = 0x55u; // the stick's words from another frame
    record[8] = 0xAAu;
    record[9] = 3; // the boot count, untouched
    return record;
}

StateRecord run_compiled(const StateUpdateCase& c) {
    // The record ends at 0x80110050, offset 0x110050 from 0x80000000, so 0x120000 bytes hold it
    // and the pad below it. Moving the record higher may need a larger block.
    std::vector<uint8_t> memory(0x120000);
    uint8_t* rdram = memory.data();
    const StateRecord before = initial_record(c);
    for (uint32_t i = 0; i < state_words; ++i) {
        rd::write_u32(rdram, state_address + 4 * i, before[i]);
    }
    rd::write_u16(rdram, pad_address, c.buttons);
    // The cast keeps the bit pattern: a stick at -100 is stored as 0x9C.
    rd::write_u8(rdram, pad_address + 2, static_cast<uint8_t>(c.stick_x));
    rd::write_u8(rdram, pad_address + 3, static_cast<uint8_t>(c.stick_y));
    CpuContext ctx{};
    func_80002800(rdram, &ctx);
    StateRecord after{};
    for (uint32_t i = 0; i < state_words; ++i) {
        after[i] = rd::read_u32(rdram, state_address + 4 * i);
    }
    return after;
}

StateRecord run_rom_code(n64tavric_test::MipsEmulator& cpu, const std::vector<uint8_t>& rom, const StateUpdateCase& c) {
    // The function lies as far into the main code's ROM range as its address lies past that code's
    // start address.
    const uint32_t rom_offset = fixture::kMainCodeRom + (fixture::kStateUpdateAddress - fixture::kMainCodeAddress);
    cpu.write(fixture::kStateUpdateAddress, rom.data() + rom_offset, fixture::kStateUpdateCode.size() * 4);
    const StateRecord before = initial_record(c);
    std::array<uint8_t, 4 * state_words> bytes{};
    for (uint32_t i = 0; i < state_words; ++i) {
        for (uint32_t b = 0; b < 4; ++b) {
            // The emulator takes raw bytes, so each word is split with its high byte first: 0x55
            // becomes 00 00 00 55.
            bytes[4 * i + b] = static_cast<uint8_t>(before[i] >> (24 - 8 * b));
        }
    }
    cpu.write(state_address, bytes.data(), bytes.size());
    // The same four bytes as in run_compiled: the buttons' high byte, their low byte, then stick x
    // and y.
    const uint8_t pad[4] = {static_cast<uint8_t>(c.buttons >> 8), static_cast<uint8_t>(c.buttons),
                            static_cast<uint8_t>(c.stick_x), static_cast<uint8_t>(c.stick_y)};
    cpu.write(pad_address, pad, sizeof(pad));
    // The CPU is shared by all cases, so its registers are zeroed to match the zeroed CpuContext
    // of the compiled run.
    const uint64_t registers[32] = {};
    cpu.set_gprs(registers);
    const n64tavric_test::EmulatorRun run = cpu.run_short(fixture::kStateUpdateAddress, return_address);
    // An ASSERT cannot be used in a function that returns a value, so after a failed run the
    // record is still read and compared.
    EXPECT_TRUE(run.completed) << "exception " << run.exception;
    cpu.read(state_address, bytes.data(), bytes.size());
    StateRecord after{};
    for (uint32_t i = 0; i < state_words; ++i) {
        // Each byte is widened to uint32_t before its shift; as a promoted int, 0x80 or more
        // shifted by 24 would reach the sign bit.
        after[i] = uint32_t{bytes[4 * i]} << 24 | uint32_t{bytes[4 * i + 1]} << 16 | uint32_t{bytes[4 * i + 2]} << 8 |
                   bytes[4 * i + 3];
    }
    return after;
}

} // namespace

TEST(FixtureRomCode, TheStateUpdatesCodeInTheRomDoesWhatTheCompiledFunctionDoes) {
    n64tavric_test::MipsEmulator cpu(0x200000);
    ASSERT_EQ(cpu.probe(), "");
    const std::vector<uint8_t> rom = fixture::make_rom();
    const StateUpdateCase cases[] = {
        {"at rest", {0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
        {"running, stick right and up", {41, 40, 12, 1, 0, 0, 0}, 0, 100, 80},
        {"stick left: the turn shifts arithmetically", {7, 7, 5, 0, 0, 0, 0}, 0, -100, -128},
        {"paused: no rotation", {9, 3, 0, 2, 1, 0, 0}, 0, 16, 0},
        {"A pressed: the next colour set wraps", {3, 3, 0, 3, 0, 0, 0}, 0x8000, 0, 0},
        {"A held since the last frame: no change", {3, 3, 0, 1, 0, 0x8000, 0x8000}, 0x8000, 0, 0},
        {"Start pressed while running: paused", {5, 5, 0, 0, 0, 0, 0}, 0x1000, 0, 0},
        {"Start pressed while paused: goes on", {5, 5, 0, 0, 1, 0, 0}, 0x1000, 0, 0},
        {"A and Start released, B pressed", {2, 2, 0, 0, 0, 0x9000, 0x9000}, 0x4000, 1, -1},
        {"the frame count wraps", {0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0, 0, 0}, 0xFFFF, 127, 127},
    };
    for (const StateUpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each side builds its own starting record from the case, so neither run sees the other's
        // result.
        const StateRecord compiled = run_compiled(c);
        EXPECT_EQ(run_rom_code(cpu, rom, c), compiled);
        // Without this check, a case in which both sides left the record alone would pass and
        // prove nothing.
        EXPECT_NE(compiled, initial_record(c)) << "the case changes the record";
    }
}
