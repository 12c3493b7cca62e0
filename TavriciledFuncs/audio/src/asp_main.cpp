// The command loop of the audio microcode.
//
// The microcode fetches its command list in chunks of at most 320 bytes into DMEM 0x380 and
// dispatches each command through the handler table of the data image, a jump through a
// register. Only the jump targets that the microcode itself contains are known; the handlers run
// as host functions, the loop's own labels re-enter the loop, and the return points inside the
// filter commands re-enter their command past its state load. Any other target ends the task
// with exit code 3.
//
// The loop keeps the registers the microcode's loop holds, so the failure path can dump them:
// r2 the jump target, r24 the command pointer, r25 the bytes left in the command buffer, r26 and
// r27 the command words, r28 the list address, r29 the bytes left in the list, r31 the return
// point of the last fetch.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "platform/log.h"
#include "tavric/audio/asp_main.h"
#include "tavric/audio/dmem.h"
#include "tavric/rdram.h"

alignas(64) uint8_t dmem[0x1000];

namespace tavric::audio {

namespace {

// A 24-bit offset rounded down to 8 plus a length of at most 16 bits always lies inside the
// committed range; the check in the DMA copies keeps that true if either ever grows.
static_assert(0xFFFFF8u + 0xFFFFu < tavric::rdram::committed_size);

constexpr uint32_t dma_base(uint32_t rdram_addr) { return rdram_addr & 0xFFFFF8u; }

enum class Direction { to_dmem, to_rdram };

// Byte i moves between DMEM (dmem_addr + i) and rdram offset (base + i), both under the byte rule.
// When both sides stand at a word boundary each byte keeps its place in its word, so runs of
// whole words up to the end of DMEM move with one memcpy each.
template <Direction D>
void dma(uint32_t dmem_addr, uint8_t* rdram, uint32_t rdram_addr, uint32_t length) {
    const uint32_t base = dma_base(rdram_addr);
    if (!tavric::rdram::in_range(tavric::rdram::address(base), length)) {
        return;
    }
    const auto move = [&](uint8_t* dmem_side, uint8_t* rdram_side, size_t n) {
        if constexpr (D == Direction::to_dmem) {
            std::memcpy(dmem_side, rdram_side, n);
        } else {
            std::memcpy(rdram_side, dmem_side, n);
        }
    };
    uint32_t i = 0;
    while (i < length) {
        const uint32_t d = (dmem_addr + i) & dmem_mask;
        if ((d & 3u) == 0 && (i & 3u) == 0 && length - i >= 4) {
            const uint32_t n = std::min(length - i, dmem_size - d) & ~3u;
            move(dmem + d, rdram + base + i, n);
            i += n;
        } else {
            move(dmem + tavric::rdram::byte_offset(d), rdram + tavric::rdram::byte_offset(base + i), 1);
            ++i;
        }
    }
}

} // namespace

void rsp_dma_read(uint32_t dmem_addr, const uint8_t* rdram, uint32_t rdram_addr, uint32_t length) {
    // The rdram side is only read in this direction.
    dma<Direction::to_dmem>(dmem_addr, const_cast<uint8_t*>(rdram), rdram_addr, length);
}

void rsp_dma_write(uint32_t dmem_addr, uint8_t* rdram, uint32_t rdram_addr, uint32_t length) {
    dma<Direction::to_rdram>(dmem_addr, rdram, rdram_addr, length);
}

namespace {

// Known jump targets, compared on (target AND 0xFFF).
enum Target : uint32_t {
    task_start = 0x0C0,
    spnoop = 0x118,
    after_later_fetch = 0x130,
    after_fetch = 0x178,
    clearbuff = 0x1DC,
    loadbuff = 0x214,
    loadbuff_return = 0x240,
    savebuff = 0x254,
    savebuff_return = 0x280,
    loadadpcm = 0x294,
    loadadpcm_return = 0x2BC,
    segment = 0x2D0,
    setbuff = 0x2EC,
    setvol = 0x328,
    interleave_cmd = 0x38C,
    dmemmove = 0x40C,
    setloop = 0x44C,
    adpcm_cmd = 0x470,
    adpcm_loaded = 0x4FC,
    adpcm_stored = 0x6F8,
    polef = 0x70C,
    polef_loaded = 0x790,
    polef_stored = 0x868,
    resample_cmd = 0x87C,
    resample_loaded = 0x8C8,
    resample_stored = 0xB24,
    envmixer = 0xB38,
    envmixer_loaded = 0xB8C,
    envmixer_stored = 0xE10,
    mixer = 0xE24,
};

struct Loop {
    uint8_t* rdram;
    uint32_t r[32] = {};

    uint32_t& target() { return r[2]; }
    uint32_t& p() { return r[24]; }
    uint32_t& c() { return r[25]; }
    uint32_t& w0() { return r[26]; }
    uint32_t& w1() { return r[27]; }
    uint32_t& list() { return r[28]; }
    uint32_t& size() { return r[29]; }

    int32_t left_in_buffer() const { return static_cast<int32_t>(r[25]); }
    int32_t left_in_list() const { return static_cast<int32_t>(r[29]); }

    void fetch() {
        const uint32_t n = std::min<uint32_t>(r[29], dmem_map::command_buffer_size);
        rsp_dma_read(dmem_map::command_buffer, rdram, list(), n);
        c() = n;
        p() = dmem_map::command_buffer;
        r[31] = 0x1000 | after_fetch;
    }

    // Runs the command at the jump target; false when the target is unknown.
    bool dispatch(uint32_t w0, uint32_t w1) {
        switch (target() & 0xFFF) {
        case task_start:
            dmem_write_u32(dmem_map::segments, 0);
            p() = dmem_map::command_buffer;
            return true;
        case after_later_fetch:
        case after_fetch: p() = dmem_map::command_buffer; return true;
        case spnoop:
        case loadbuff_return:
        case savebuff_return:
        case loadadpcm_return:
        case adpcm_stored:
        case polef_stored:
        case resample_stored:
        case envmixer_stored: return true;
        case clearbuff: clear_buffer(w0, w1); return true;
        case loadbuff: load_buffer(rdram, w1); return true;
        case savebuff: save_buffer(rdram, w1); return true;
        case loadadpcm: load_adpcm_book(rdram, w0, w1); return true;
        case segment: set_segment(w1); return true;
        case setbuff: set_buffers(w0, w1); return true;
        case setvol: set_volume(w0, w1); return true;
        case interleave_cmd: interleave(w0, w1); return true;
        case dmemmove: move_dmem(w0, w1); return true;
        case setloop: set_loop(w1); return true;
        case adpcm_cmd: adpcm(rdram, w0, w1, true); return true;
        case adpcm_loaded: adpcm(rdram, w0, w1, false); return true;
        case polef: pole_filter(rdram, w0, w1, true); return true;
        case polef_loaded: pole_filter(rdram, w0, w1, false); return true;
        case resample_cmd: resample(rdram, w0, w1, true); return true;
        case resample_loaded: resample(rdram, w0, w1, false); return true;
        case envmixer: envelope_mixer(rdram, w0, w1, true); return true;
        case envmixer_loaded: envelope_mixer(rdram, w0, w1, false); return true;
        case mixer: mix(w0, w1); return true;
        default: return false;
        }
    }

    int unhandled(int line) {
        r[0] = 0;
        std::string dump = "Register dump: ";
        for (int i = 0; i < 32; ++i) {
            if (i > 0 && i % 8 == 0) {
                dump += "\n               ";
            }
            dump += fmt::format("r{:<3}= {:08X}", i, r[i]);
            if (i % 8 != 7) {
                dump += ' ';
            }
        }
        const auto print = [](const std::string& text) {
            platform::log_line(platform::LogStream::StandardOutput, platform::LogLevel::Error, "audio", "{}", text);
        };
        print(fmt::format("Unhandled jump target 0x{:04X} in microcode aspMain_run, coming from [{}:{}]", target(),
                          __FILE__, line));
        print(dump);
        std::fflush(stdout);
        return 3;
    }

    int run() {
        list() = dmem_read_u32(dmem_map::task_data_ptr);
        size() = dmem_read_u32(dmem_map::task_data_size);
        if (left_in_list() <= 0) {
            return 1;
        }
        fetch();
        dmem_write_u32(dmem_map::segments, 0);
        for (;;) {
            w0() = dmem_read_u32(p());
            w1() = dmem_read_u32(p() + 4);
            p() += 8;
            list() += 8;
            c() -= 8;
            size() -= 8;
            const uint16_t entry = dmem_read_u16(dmem_map::handler_table + ((w0() >> 23) & 0xFE));
            target() = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(entry)));
            if (!dispatch(w0(), w1())) {
                return unhandled(__LINE__);
            }
            if (left_in_buffer() >= 1) {
                continue;
            }
            if (left_in_list() < 1) {
                return 1;
            }
            fetch();
        }
    }
};

} // namespace

} // namespace tavric::audio

int aspMain(uint8_t* rdram, uint32_t) {
    tavric::audio::Loop loop{rdram};
    return loop.run();
}
