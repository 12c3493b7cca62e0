// A_ENVMIXER: applies a volume envelope per side and mixes one voice into dry and wet buffers.
//
// Each of the eight lanes carries its own volume (16.16: a signed halfword and an unsigned
// fraction) that is multiplied by the side's rate once per block; the first block of an A_INIT
// command instead ramps from the starting volume toward volume x rate across its eight samples.
// Volumes stop at the target: from above for a rate below 1.0, from below otherwise.

#include <initializer_list>

#include "commands.h"
#include "tavric/audio/dmem.h"

namespace tavric::audio {

namespace {

// Parameter block layout (eight halfwords), the same in DMEM 0x370 and in the state block.
enum Param : uint32_t {
    left_target,
    left_rate_high,
    left_rate_low,
    right_target,
    right_rate_high,
    right_rate_low,
    dry_gain,
    wet_gain
};

constexpr uint32_t left_volumes = dmem_map::state;
constexpr uint32_t left_fractions = dmem_map::state + 16;
constexpr uint32_t right_volumes = dmem_map::state + 32;
constexpr uint32_t right_fractions = dmem_map::state + 48;
constexpr uint32_t saved_params = dmem_map::state + 64;
constexpr uint32_t state_size = 80;

struct Side {
    Vec volume, fraction;
    int16_t start;
    int16_t target;
    int16_t rate_high;
    uint16_t rate_low;
    uint32_t dry, wet;
};

struct Mixer {
    Accumulator acc;
    VectorFlags flags;
    Vec a, weights, k6, dry_gain, wet_gain;

    // The volumes of the first block of an A_INIT command.
    void ramp(Side& s) {
        const Vec v = vsplat(s.start);
        vmudm(acc, v, vsplat_u(s.rate_low));
        const Vec whole = vmadh(acc, v, vsplat(s.rate_high));
        const Vec frac = vmadn(acc, vzero(), vzero());
        const Vec delta = vsub(acc, flags, whole, v);
        vmudl(acc, frac, weights);
        vmadn(acc, weights, delta);
        s.volume = vmadh(acc, a, v);
        s.fraction = vmadn(acc, vzero(), vzero());
    }

    // Each lane's volume times the rate.
    void step(Side& s) {
        vmul_fixed_16_16(acc, s.volume, s.fraction, vsplat(s.rate_high), vsplat_u(s.rate_low), s.volume, s.fraction);
    }

    // With the carry and enable flags clear, as they always are here, the compare is a signed
    // maximum and the clip an unsigned minimum; the flags and accumulator they also set are
    // never read before the next step or ramp sets them again.
    void limit(Side& s) {
        const __m128i target = _mm_set1_epi16(s.target);
        const __m128i v = s.volume.v;
        s.volume = {s.rate_high < 1 ? _mm_max_epi16(v, target) : _mm_sub_epi16(v, _mm_subs_epu16(v, target))};
    }

    // The accumulator these leave is never read: the next operation is the start of a volume
    // step or ramp, which sets it whole.
    void mix_into(uint32_t buffer, Vec in, Vec gain) {
        dmem_store_vec(buffer, vmulf_vmacf_result(dmem_load_vec(buffer), k6, in, gain));
    }

    void mix_side(const Side& s, Vec in) {
        const Vec dry = vmulf_result(s.volume, dry_gain);
        const Vec wet = vmulf_result(s.volume, wet_gain);
        mix_into(s.dry, in, dry);
        mix_into(s.wet, in, wet);
    }
};

} // namespace

void envelope_mixer(uint8_t* rdram, uint32_t w0, uint32_t w1, bool load_state) {
    const uint32_t flags = command_flags(w0);
    const bool init = load_state && (flags & flag_init) != 0;
    const bool aux = (flags & flag_aux) != 0;
    uint32_t in = dmem_read_u16(dmem_map::in);
    int32_t count = dmem_read_s16(dmem_map::count);
    const uint32_t state = resolve_segment(w1);

    if (load_state && !init) {
        rsp_dma_read(dmem_map::state, rdram, state, state_size);
    }
    const uint32_t params = init ? dmem_map::env_params : saved_params;
    const auto param = [params](Param p) { return dmem_read_u16(params + 2 * p); };

    Side left{}, right{};
    left.target = static_cast<int16_t>(param(left_target));
    left.rate_high = static_cast<int16_t>(param(left_rate_high));
    left.rate_low = param(left_rate_low);
    right.target = static_cast<int16_t>(param(right_target));
    right.rate_high = static_cast<int16_t>(param(right_rate_high));
    right.rate_low = param(right_rate_low);
    const uint16_t gains[2] = {param(dry_gain), param(wet_gain)};
    if (init) {
        left.start = dmem_read_s16(dmem_map::vol_left);
        right.start = dmem_read_s16(dmem_map::vol_right);
    } else {
        left.volume = dmem_load_vec(left_volumes);
        left.fraction = dmem_load_vec(left_fractions);
        right.volume = dmem_load_vec(right_volumes);
        right.fraction = dmem_load_vec(right_fractions);
    }
    left.dry = dmem_read_u16(dmem_map::out);
    right.dry = dmem_read_u16(dmem_map::dry_right);
    left.wet = aux ? dmem_read_u16(dmem_map::wet_left) : dmem_map::wet_sink;
    right.wet = aux ? dmem_read_u16(dmem_map::wet_right) : dmem_map::wet_sink;
    const uint32_t wet_step = aux ? 16 : 0;

    Mixer m;
    m.a = dmem_load_vec(dmem_map::lane_a);
    m.weights = dmem_load_vec(dmem_map::ramp_weights);
    m.k6 = vsplat(dmem_read_s16(dmem_map::vc_k6));
    m.dry_gain = vsplat_u(gains[0]);
    m.wet_gain = vsplat_u(gains[1]);

    const auto block = [&](bool ramp) {
        const Vec x = dmem_load_vec(in);
        for (Side* s : {&left, &right}) {
            if (ramp) {
                m.ramp(*s);
            } else {
                m.step(*s);
            }
            m.limit(*s);
            m.mix_side(*s, x);
            s->dry += 16;
            s->wet += wet_step;
        }
        dmem_store_vec(left_volumes, left.volume);
        dmem_store_vec(left_fractions, left.fraction);
        in += 16;
    };

    if (init) {
        block(true);
        count -= 16;
    }
    for (;;) {
        block(false);
        const int32_t before = count;
        count -= 16;
        if (before <= 16) {
            break;
        }
    }

    dmem_store_vec(right_volumes, right.volume);
    dmem_store_vec(right_fractions, right.fraction);
    const int16_t saved[8] = {left.target,
                              left.rate_high,
                              static_cast<int16_t>(left.rate_low),
                              right.target,
                              right.rate_high,
                              static_cast<int16_t>(right.rate_low),
                              static_cast<int16_t>(gains[0]),
                              static_cast<int16_t>(gains[1])};
    dmem_store_vec(saved_params, vfrom(saved));
    rsp_dma_write(dmem_map::state, rdram, state, state_size);
}

} // namespace tavric::audio
