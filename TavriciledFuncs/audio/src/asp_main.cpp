// The command loop of the audio microcode.
//
// The microcode fetches its command list in chunks of at most 320 bytes into DMEM 0x380 and
// dispatches each command through the handler table of the data image, a jump through a
// register. Only the jump targets that the microcode itself contains are known; the handlers run
// as host functions, the loop's own labels re-enter the loop, and the return points inside the
// filter commands re-enter their command past its state load. Any other target ends the task
// with exit code 3.
//
// The loop keeps the registers the microcode's loop holds, so the failure path can dump them.

#include <emmintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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

// n bytes (a multiple of 4) between DMEM and rdram, which never overlap: 16 bytes at a time, the
// last 16 taken again from the end when n is no multiple of them. The runs are short (states,
// books, one chunk of samples), where a string move would spend longer starting than copying.
inline void copy_words(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n >= 16) {
        for (uint32_t i = 0; i + 16 <= n; i += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        }
        if ((n & 15u) != 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
        }
        return;
    }
    if ((n & 8u) != 0) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
        to += 8;
        from += 8;
    }
    if ((n & 4u) != 0) {
        uint32_t w;
        std::memcpy(&w, from, 4);
        std::memcpy(to, &w, 4);
    }
}

// Byte i moves between DMEM (dmem_addr + i) and rdram offset (base + i), both under the byte rule.
// When both sides stand at a word boundary each byte keeps its place in its word, so runs of
// whole words up to the end of DMEM move with one memcpy each.
template <Direction D>
void dma(uint32_t dmem_addr, uint8_t* rdram, uint32_t rdram_addr, uint32_t length) {
    const uint32_t base = dma_base(rdram_addr);
    if (!tavric::rdram::in_range(tavric::rdram::address(base), length)) {
        return;
    }
    const auto move = [&](uint8_t* dmem_side, uint8_t* rdram_side, uint32_t n) {
        if constexpr (D == Direction::to_dmem) {
            copy_words(dmem_side, rdram_side, n);
        } else {
            copy_words(rdram_side, dmem_side, n);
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
            uint8_t* const dmem_byte = dmem + tavric::rdram::byte_offset(d);
            uint8_t* const rdram_byte = rdram + tavric::rdram::byte_offset(base + i);
            if constexpr (D == Direction::to_dmem) {
                *dmem_byte = *rdram_byte;
            } else {
                *rdram_byte = *dmem_byte;
            }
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

// What the loop does at each known target: the loop's own labels, the return points (nothing
// left to do), a handler or a filter command's entry past its state load.
enum class Op : uint8_t {
    unknown,
    start,
    fetched,
    resume,
    clearbuff,
    loadbuff,
    savebuff,
    loadadpcm,
    segment,
    setbuff,
    setvol,
    interleave,
    dmemmove,
    setloop,
    adpcm,
    adpcm_loaded,
    polef,
    polef_loaded,
    resample,
    resample_loaded,
    envmixer,
    envmixer_loaded,
    mixer,
};

// (target AND 0xFFF) indexes one dense table, whose entries off the known targets (every one on a
// word) are unknown, and the dispatch is one table read and one jump.
struct TargetOps {
    Op op[0x1000] = {};
    constexpr TargetOps() {
        const std::pair<Target, Op> known[] = {
            {task_start, Op::start},
            {spnoop, Op::resume},
            {after_later_fetch, Op::fetched},
            {after_fetch, Op::fetched},
            {clearbuff, Op::clearbuff},
            {loadbuff, Op::loadbuff},
            {loadbuff_return, Op::resume},
            {savebuff, Op::savebuff},
            {savebuff_return, Op::resume},
            {loadadpcm, Op::loadadpcm},
            {loadadpcm_return, Op::resume},
            {segment, Op::segment},
            {setbuff, Op::setbuff},
            {setvol, Op::setvol},
            {interleave_cmd, Op::interleave},
            {dmemmove, Op::dmemmove},
            {setloop, Op::setloop},
            {adpcm_cmd, Op::adpcm},
            {adpcm_loaded, Op::adpcm_loaded},
            {adpcm_stored, Op::resume},
            {polef, Op::polef},
            {polef_loaded, Op::polef_loaded},
            {polef_stored, Op::resume},
            {resample_cmd, Op::resample},
            {resample_loaded, Op::resample_loaded},
            {resample_stored, Op::resume},
            {envmixer, Op::envmixer},
            {envmixer_loaded, Op::envmixer_loaded},
            {envmixer_stored, Op::resume},
            {mixer, Op::mixer},
        };
        for (const auto& [target, o] : known) {
            op[target] = o;
        }
    }
};
constexpr TargetOps target_ops;
constexpr const Op (&ops)[0x1000] = target_ops.op;

// The command buffer's words: the command pointer starts at the buffer and steps by 8, and a
// fetch of up to 320 bytes leaves at most 40 commands, so both words lie inside it on their
// word.
static_assert(dmem_map::command_buffer % 8 == 0 &&
              dmem_map::command_buffer + dmem_map::command_buffer_size <= dmem_size);

inline uint32_t command_word_at(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, dmem + a, 4);
    return v;
}

// The handler table entry of a command word: an even address from 0x010 to 0x10E, whose halfword
// lies at its offset XOR 2 from the table's word-aligned start.
inline uint16_t handler_entry(uint32_t w0) {
    static_assert(dmem_map::handler_table % 4 == 0);
    uint16_t v;
    std::memcpy(&v, dmem + dmem_map::handler_table + (((w0 >> 23) & 0xFE) ^ 2), 2);
    return v;
}

// What the failure path prints of the loop's registers, by number.
struct Registers {
    uint32_t r[32] = {};
};

struct Loop {
    uint8_t* rdram;

    // Runs the command at the jump target `t`; false when the target is unknown. `p` is the
    // command pointer.
    [[gnu::always_inline]] bool dispatch(uint32_t t, uint32_t w0, uint32_t w1, uint32_t& p) {
        switch (ops[t & 0xFFF]) {
        case Op::unknown: return false;
        case Op::start:
            dmem_write_u32(dmem_map::segments, 0);
            p = dmem_map::command_buffer;
            return true;
        case Op::fetched: p = dmem_map::command_buffer; return true;
        case Op::resume: return true;
        case Op::clearbuff: clear_buffer(w0, w1); return true;
        case Op::loadbuff: load_buffer(rdram, w1); return true;
        case Op::savebuff: save_buffer(rdram, w1); return true;
        case Op::loadadpcm: load_adpcm_book(rdram, w0, w1); return true;
        case Op::segment: set_segment(w1); return true;
        case Op::setbuff: set_buffers(w0, w1); return true;
        case Op::setvol: set_volume(w0, w1); return true;
        case Op::interleave: interleave(w0, w1); return true;
        case Op::dmemmove: move_dmem(w0, w1); return true;
        case Op::setloop: set_loop(w1); return true;
        case Op::adpcm: adpcm(rdram, w0, w1, true); return true;
        case Op::adpcm_loaded: adpcm(rdram, w0, w1, false); return true;
        case Op::polef: pole_filter(rdram, w0, w1, true); return true;
        case Op::polef_loaded: pole_filter(rdram, w0, w1, false); return true;
        case Op::resample: resample(rdram, w0, w1, true); return true;
        case Op::resample_loaded: resample(rdram, w0, w1, false); return true;
        case Op::envmixer: envelope_mixer(rdram, w0, w1, true); return true;
        case Op::envmixer_loaded: envelope_mixer(rdram, w0, w1, false); return true;
        case Op::mixer: mix(w0, w1); return true;
        }
        __builtin_unreachable();
    }

    [[gnu::noinline, gnu::cold]] static int unhandled(const Registers& registers, int line) {
        const uint32_t(&r)[32] = registers.r;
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
        print(fmt::format("Unhandled jump target 0x{:04X} in microcode aspMain_run, coming from [{}:{}]", r[2],
                          __FILE__, line));
        print(dump);
        std::fflush(stdout);
        return 3;
    }

    // The registers the microcode's loop holds: r2 the jump target, r24 the command pointer, r25
    // the bytes left in the command buffer, r26 and r27 the command words, r28 the list address,
    // r29 the bytes left in the list, r31 the return point of the last fetch.
    int run() {
        uint32_t list = dmem_read_u32(dmem_map::task_data_ptr);
        uint32_t size = dmem_read_u32(dmem_map::task_data_size);
        if (static_cast<int32_t>(size) <= 0) {
            return 1;
        }
        // The list address and the bytes left in the list move with the bytes left in the
        // buffer, 8 a command; they are brought up to date at each fetch and for the dump.
        uint32_t p = 0, c = 0, fetched = 0;
        const auto fetch = [&] {
            const uint32_t n = std::min<uint32_t>(size, dmem_map::command_buffer_size);
            rsp_dma_read(dmem_map::command_buffer, rdram, list, n);
            c = n;
            fetched = n;
            p = dmem_map::command_buffer;
        };
        fetch();
        dmem_write_u32(dmem_map::segments, 0);
        for (;;) {
            const uint32_t w0 = command_word_at(p);
            const uint32_t w1 = command_word_at(p + 4);
            p += 8;
            c -= 8;
            const uint32_t target =
                static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(handler_entry(w0))));
            if (!dispatch(target, w0, w1, p)) {
                Registers r;
                r.r[2] = target;
                r.r[24] = p;
                r.r[25] = c;
                r.r[26] = w0;
                r.r[27] = w1;
                r.r[28] = list + (fetched - c);
                r.r[29] = size - (fetched - c);
                r.r[31] = 0x1000 | after_fetch;
                return unhandled(r, __LINE__);
            }
            if (static_cast<int32_t>(c) >= 1) {
                continue;
            }
            list += fetched - c;
            size -= fetched - c;
            if (static_cast<int32_t>(size) < 1) {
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
