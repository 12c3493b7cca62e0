// Scalar models of A_ADPCM, A_POLEF, A_RESAMPLE and A_ENVMIXER, one sample at a time, in 64-bit
// arithmetic. "acc" values are the 48-bit accumulator; the helpers of scalar_rsp.h read it the
// ways the commands do.

#include "filter_reference.h"

#include <algorithm>
#include <climits>

#include "scalar_rsp.h"

namespace audio_test {

void RefMachine::capture(const TestRdram& rdram) {
    for (uint32_t a = 0; a < 0x1000; ++a) {
        d[a] = dmem_byte(a);
    }
    ram = &rdram;
    written.clear();
}

uint8_t RefMachine::ram_byte(uint32_t host_offset) const {
    const auto it = written.find(host_offset);
    return it != written.end() ? it->second : ram->mem.at(host_offset);
}

void RefMachine::dma_read(uint32_t dmem_addr, uint32_t rdram_addr, uint32_t length) {
    const uint32_t base = rdram_addr & 0xFFFFF8;
    for (uint32_t i = 0; i < length; ++i) {
        set_b(dmem_addr + i, ram_byte((base + i) ^ 3u));
    }
}

void RefMachine::dma_write(uint32_t dmem_addr, uint32_t rdram_addr, uint32_t length) {
    const uint32_t base = rdram_addr & 0xFFFFF8;
    for (uint32_t i = 0; i < length; ++i) {
        written[(base + i) ^ 3u] = b(dmem_addr + i);
    }
}

void RefMachine::fetch_single(uint32_t list_phys) {
    dma_read(0x380, list_phys, 8);
    set32(0x320, 0);
}

namespace {

uint32_t flags_of(uint32_t w0) { return (w0 >> 16) & 0xFF; }

} // namespace

void RefMachine::adpcm(uint32_t w0, uint32_t w1) {
    uint32_t in = u16(0x360);
    const uint32_t out = u16(0x362);
    int32_t count = s16(0x364);
    const uint32_t state = resolve(w1);
    const uint32_t flags = flags_of(w0);

    for (uint32_t i = 0; i < 32; ++i) {
        set_b(out + i, 0);
    }
    if ((flags & 1) == 0) {
        dma_read(out, (flags & 2) != 0 ? u32(0x370) : state, 32);
    }
    int64_t p6 = s16(out + 28);
    int64_t p7 = s16(out + 30);
    const int64_t k4 = s16(0x008);
    const int64_t k5 = s16(0x00A);
    uint16_t masks[4];
    int64_t factors[4];
    for (int k = 0; k < 4; ++k) {
        masks[k] = u16(0x030 + 2 * k);
        factors[k] = s16(0x038 + 2 * k);
    }
    uint32_t frames = 0;
    while (count != 0 && (frames == 0 || count > 0)) {
        const uint8_t h = b(in);
        const int s = h >> 4;
        const uint32_t p = h & 0xF;
        int64_t c1[8], c2[8];
        for (int i = 0; i < 8; ++i) {
            c1[i] = s16(0x4C0 + 32 * p + 2 * i);
            c2[i] = s16(0x4D0 + 32 * p + 2 * i);
        }
        int64_t r[16];
        for (int q = 0; q < 4; ++q) {
            const uint16_t half = u16(in + 1 + 2 * q);
            for (int k = 0; k < 4; ++k) {
                const int64_t acc = int64_t{static_cast<uint16_t>(half & masks[k])} * factors[k];
                r[4 * q + k] = static_cast<int16_t>(acc_low_or_clamp(acc));
            }
        }
        if (12 - s > 0) {
            const int64_t m = 0x8000u >> ((11 - s) & 31);
            for (int64_t& x : r) {
                x = acc_clamp(x * m);
            }
        }
        for (int g = 0; g < 2; ++g) {
            for (int i = 0; i < 8; ++i) {
                int64_t sum = c1[i] * p6 + c2[i] * p7 + r[8 * g + i] * k5;
                for (int j = 0; j < i; ++j) {
                    sum += c2[i - 1 - j] * r[8 * g + j];
                }
                const int64_t si = sum_at_bit16(sum);
                const int16_t y = acc_clamp(si * k4);
                set16(out + 32 + 32 * frames + 16 * g + 2 * i, y);
            }
            p6 = s16(out + 32 + 32 * frames + 16 * g + 12);
            p7 = s16(out + 32 + 32 * frames + 16 * g + 14);
        }
        ++frames;
        in += 9;
        count -= 32;
    }
    dma_write(out + 32 * frames, state, 32);
}

void RefMachine::polef(uint32_t w0, uint32_t w1) {
    const uint16_t count = u16(0x364);
    if (count == 0) {
        return;
    }
    uint32_t in = u16(0x360);
    uint32_t out = u16(0x362);
    const uint32_t state = resolve(w1);
    const int64_t g = static_cast<int16_t>(w0 & 0xFFFF);
    int64_t l1 = 0, l2 = 0;
    if ((flags_of(w0) & 1) != 0) {
        set32(0xF90, 0);
    } else {
        dma_read(0xF90, state, 8);
        l1 = s16(0xF94);
        l2 = s16(0xF96);
    }
    int64_t c1[8], c2[8], h[8];
    const int64_t big_g = (4 * g) & 0xFFFF;
    for (int k = 0; k < 8; ++k) {
        c1[k] = s16(0x4C0 + 2 * k);
        c2[k] = s16(0x4D0 + 2 * k);
        h[k] = acc_clamp(c2[k] * big_g); // floor(c2 · G / 65536)
    }
    for (int k = 0; k < 8; ++k) {
        set16(0x4D0 + 2 * k, h[k]);
    }
    uint32_t last = out;
    for (uint32_t blk = 0; blk < (count + 15u) / 16; ++blk) {
        int64_t x[8], y[8];
        for (int i = 0; i < 8; ++i) {
            x[i] = s16(in + 2 * i);
        }
        for (int i = 0; i < 8; ++i) {
            int64_t sum = c1[i] * l1 + c2[i] * l2 + x[i] * g;
            for (int j = 0; j < i; ++j) {
                sum += h[i - 1 - j] * x[j];
            }
            y[i] = acc_clamp(int64_t{sum_at_bit16(sum)} * 4);
            set16(out + 2 * i, y[i]);
        }
        l1 = y[6];
        l2 = y[7];
        last = out;
        in += 16;
        out += 16;
    }
    dma_write(last + 8, state, 8);
}

void RefMachine::resample(uint32_t w0, uint32_t w1) {
    const uint32_t in = u16(0x360);
    uint32_t out = u16(0x362);
    int32_t count = s16(0x364);
    const uint32_t state = resolve(w1);
    const uint32_t flags = flags_of(w0);
    const int64_t pitch = w0 & 0xFFFF;
    set32(0xFD0, state);
    if ((flags & 1) == 0) {
        dma_read(0xF90, state, 32);
    } else {
        for (uint32_t i = 0; i < 8; ++i) {
            set_b(0xF90 + i, 0);
        }
        set16(0xF98, 0);
    }
    uint32_t start = in;
    if ((flags & 2) != 0) {
        copy(in - 16, 0xFA0, 16);
        start = in - u16(0xF9A);
    }
    copy(start - 8, 0xF90, 8);

    int64_t a[8], dl[8], gl[8], sel[4][8];
    for (int i = 0; i < 8; ++i) {
        a[i] = s16(0x050 + 2 * i);
        dl[i] = clamp16(s16(0x040 + 2 * i) - a[i]);
        gl[i] = clamp16(dl[i] - a[i]);
        for (int k = 0; k < 4; ++k) {
            sel[k][i] = u16(0x070 + 16 * k + 2 * i);
        }
    }
    const int64_t c0 = s16(0x060), k2 = s16(0x064), k4 = s16(0x068);
    const int64_t base = static_cast<int16_t>(start - 8);
    const auto u = [](int64_t v) { return int64_t{static_cast<uint16_t>(v)}; };

    int64_t whole[8], frac[8];
    for (int i = 0; i < 8; ++i) {
        int64_t acc = a[i] * u16(0xF98) + gl[i] * pitch;
        whole[i] = acc_clamp(acc);
        acc = wrap48(acc + u(a[i]) * c0);
        frac[i] = acc_low_or_clamp(acc);
    }
    const auto address = [&](int i) { return int64_t{acc_low_or_clamp(u(a[i]) * base + u(whole[i]) * k2)}; };
    for (;;) {
        int64_t sample_at[8], table_at[8], y[8];
        for (int i = 0; i < 8; ++i) {
            sample_at[i] = address(i);
            const int64_t index = (u(frac[i]) * 64) >> 16;
            table_at[i] = acc_low_or_clamp(index * k4 + u(a[i]) * 0x0C0);
            set16(0xFB0 + 2 * i, sample_at[i]);
            set16(0xFC0 + 2 * i, table_at[i]);
        }
        for (int i = 0; i < 8; ++i) {
            int64_t m[4];
            for (int k = 0; k < 4; ++k) {
                m[k] = mulf(s16(static_cast<uint32_t>(sample_at[i] + 2 * k)),
                            s16(static_cast<uint32_t>(table_at[i] + 2 * k)));
            }
            y[i] = clamp16(int64_t{clamp16(m[0] + m[1])} + clamp16(m[2] + m[3]));
        }
        for (int i = 0; i < 8; ++i) {
            int64_t acc = 0;
            for (int k = 0; k < 4; ++k) {
                acc += sel[k][i] * y[k + (i < 4 ? 0 : 4)];
            }
            set16(out + 2 * i, acc_low_or_clamp(acc));
        }
        out += 16;

        const int64_t w7 = whole[7], f7 = frac[7];
        for (int i = 0; i < 8; ++i) {
            int64_t acc = wrap48(a[i] * u(f7) + (a[i] * w7) * 65536 + dl[i] * pitch);
            whole[i] = acc_clamp(acc);
            acc = wrap48(acc + u(a[i]) * c0);
            frac[i] = acc_low_or_clamp(acc);
        }
        const int32_t before = count;
        count -= 16;
        if (before <= 16) {
            break;
        }
    }
    const uint32_t e = static_cast<uint16_t>(address(0));
    set16(0xF98, frac[0]);
    copy(0xF90, e, 8);
    const uint32_t c = (e - in + 8) & 15;
    set16(0xF9A, c != 0 ? 16 - c : 0);
    copy(0xFA0, e + 8 - c, 16);
    dma_write(0xF90, u32(0xFD0), 32);
}

// A_ENVMIXER, written from its formulas, one sample at a time.
//
// An envelope is a 16.16 fixed-point number in 32 bits: a signed volume halfword over an unsigned
// fraction, saturated to the 32-bit range (sat32). Sample i of block k, on each side:
//   block 0 of an A_INIT command ramps from the start volume S toward P = sat32(S * R), the start
//     volume times the rate R (16.16), across the eight lanes with the ramp weights W (0.16) and
//     the lane factors A:  E = sat32(A_i * S * 2^16 + floor(W_i * step / 2^16)), where step is
//     P - S with its whole part saturated to 16 bits;
//   every other block multiplies the lane's envelope by the rate: E = sat32(floor(E * R / 2^16)).
// Then the volume halfword stops at the target, from above for a rate whose whole part is below 1
// (signed maximum), from below otherwise (the smaller as unsigned halfwords); the fraction stays.
// The gain of each buffer is G = round(2 * volume * gain / 2^16) saturated, and a sample x mixes
// into a buffer value b as clamp16((2 * b * K6 + 2 * x * G + 2^15) >> 16).
// An A_INIT command has its ramp block first and counts it as 16 bytes; then max(1, ceil(bytes
// left / 16)) blocks follow. Within a block the eight input samples are read first, then each side
// mixes into its dry buffer, then its wet one (the sink at 0xFE0, which does not move, without
// A_AUX); the left side's envelope goes to DMEM after each block, the right side's at the end.
void RefMachine::envmixer(uint32_t w0, uint32_t w1) {
    const bool init = (flags_of(w0) & 1) != 0;
    const bool aux = (flags_of(w0) & 8) != 0;
    const auto sat32 = [](int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
    const auto fixed = [](int64_t volume, int64_t fraction) { return volume * 65536 + fraction; };
    const auto volume_of = [](int64_t e) { return static_cast<int16_t>(e >> 16); };
    const auto fraction_of = [](int64_t e) { return static_cast<uint16_t>(e & 0xFFFF); };

    const uint32_t state = resolve(w1);
    if (!init) {
        dma_read(0xF90, state, 80);
    }
    const uint32_t params = init ? 0x370 : 0xFD0;
    int16_t target[2];
    int64_t rate[2];
    int64_t envelope[2][8];
    for (int side = 0; side < 2; ++side) {
        target[side] = s16(params + 6 * side);
        rate[side] = fixed(s16(params + 6 * side + 2), u16(params + 6 * side + 4));
        for (int i = 0; i < 8; ++i) {
            envelope[side][i] = fixed(s16(0xF90 + 32 * side + 2 * i), u16(0xFA0 + 32 * side + 2 * i));
        }
    }
    const int16_t gains[2] = {s16(params + 12), s16(params + 14)};
    const int64_t k6 = s16(0x00C);

    const int32_t bytes = s16(0x364);
    const int64_t after_ramp = init ? int64_t{bytes} - 16 : bytes;
    const int64_t blocks = (init ? 1 : 0) + std::max<int64_t>(1, (after_ramp + 15) / 16);

    uint32_t in = u16(0x360);
    uint32_t buffers[2][2] = {{u16(0x362), aux ? u16(0x36C) : 0xFE0u}, {u16(0x36A), aux ? u16(0x36E) : 0xFE0u}};
    for (int64_t k = 0; k < blocks; ++k) {
        int64_t x[8];
        for (int i = 0; i < 8; ++i) {
            x[i] = s16(in + 2 * i);
        }
        for (int side = 0; side < 2; ++side) {
            const int64_t r = rate[side];
            for (int i = 0; i < 8; ++i) {
                int64_t e;
                if (init && k == 0) {
                    const int64_t start = s16(0x366 + 2 * side);
                    const int64_t p = sat32(start * r);
                    const int64_t step = fixed(clamp16(volume_of(p) - start), fraction_of(p));
                    const int64_t weight = u16(0x0B0 + 2 * i);
                    e = sat32(s16(0x050 + 2 * i) * start * 65536 + ((weight * step) >> 16));
                } else {
                    e = sat32((envelope[side][i] * r) >> 16);
                }
                int16_t volume = volume_of(e);
                if ((r >> 16) < 1) {
                    volume = std::max(volume, target[side]);
                } else if (static_cast<uint16_t>(volume) >= static_cast<uint16_t>(target[side])) {
                    volume = target[side];
                }
                envelope[side][i] = fixed(volume, fraction_of(e));
            }
            for (int b = 0; b < 2; ++b) {
                for (int i = 0; i < 8; ++i) {
                    const int64_t g = mulf(volume_of(envelope[side][i]), gains[b]);
                    const uint32_t at = buffers[side][b] + 2 * i;
                    set16(at, clamp16((2 * s16(at) * k6 + 2 * x[i] * g + 0x8000) >> 16));
                }
            }
            buffers[side][0] += 16;
            buffers[side][1] += aux ? 16 : 0;
        }
        for (int i = 0; i < 8; ++i) {
            set16(0xF90 + 2 * i, volume_of(envelope[0][i]));
            set16(0xFA0 + 2 * i, fraction_of(envelope[0][i]));
        }
        in += 16;
    }
    for (int i = 0; i < 8; ++i) {
        set16(0xFB0 + 2 * i, volume_of(envelope[1][i]));
        set16(0xFC0 + 2 * i, fraction_of(envelope[1][i]));
    }
    const int64_t saved[8] = {target[0],     rate[0] >> 16,    rate[0] & 0xFFFF, target[1],
                              rate[1] >> 16, rate[1] & 0xFFFF, gains[0],         gains[1]};
    for (int i = 0; i < 8; ++i) {
        set16(0xFD0 + 2 * i, saved[i]);
    }
    dma_write(0xF90, state, 80);
}

} // namespace audio_test
