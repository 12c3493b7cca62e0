#include "audio_encoding.h"

#include <algorithm>
#include <cmath>

#include "scene.h"

namespace fixture::scene {

namespace {

int16_t clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// The impulse responses of x[n] = a1 x[n-1] + a2 x[n-2] to the older and the newer history sample,
// in 1/2048, for the eight outputs of a group.
std::array<int16_t, 16> predictor_rows(double a1, double a2) {
    std::array<int16_t, 16> rows{};
    for (int which = 0; which < 2; ++which) {
        double older = which == 0 ? 1.0 : 0.0;
        double newer = which == 0 ? 0.0 : 1.0;
        for (int i = 0; i < 8; ++i) {
            const double x = a1 * newer + a2 * older;
            rows[size_t(8 * which + i)] = int16_t(std::lround(x * 2048.0));
            older = newer;
            newer = x;
        }
    }
    return rows;
}

// One group of eight samples by the decoding rule: y_i = (c1[i] o + c2[i] n + 2048 R_i +
// sum_{j<i} c2[i-1-j] R_j) >> 11, clamped; R_j the residuals already scaled.
void decode_group(const std::array<int16_t, 16>& rows, const int32_t (&residual)[8], int16_t& older, int16_t& newer,
                  int16_t* out) {
    for (int i = 0; i < 8; ++i) {
        int64_t sum = int64_t(rows[size_t(i)]) * older + int64_t(rows[size_t(8 + i)]) * newer + 2048 * residual[i];
        for (int j = 0; j < i; ++j) {
            sum += int64_t(rows[size_t(8 + i - 1 - j)]) * residual[j];
        }
        out[i] = clamp16(int64_t(int32_t(uint32_t(sum))) >> 11);
    }
    older = out[6];
    newer = out[7];
}

struct EncodedFrame {
    uint8_t bytes[9] = {};
    int16_t decoded[16] = {};
    int64_t error = 0;
};

// The frame of `target` samples with predictor `p` and scale `shift`, each residual chosen against
// the decoder's prediction from its own output so far.
EncodedFrame encode_frame(const std::array<int16_t, 16>& rows, uint32_t p, int shift, const int16_t* target,
                          int16_t older, int16_t newer) {
    EncodedFrame f;
    f.bytes[0] = uint8_t((shift << 4) | p);
    for (int g = 0; g < 2; ++g) {
        int32_t residual[8] = {};
        for (int i = 0; i < 8; ++i) {
            int64_t partial = int64_t(rows[size_t(i)]) * older + int64_t(rows[size_t(8 + i)]) * newer;
            for (int j = 0; j < i; ++j) {
                partial += int64_t(rows[size_t(8 + i - 1 - j)]) * residual[j];
            }
            const double wanted = (double(target[8 * g + i]) * 2048.0 - double(partial)) / 2048.0;
            const int nibble = int(std::clamp<long>(std::lround(wanted / double(1 << shift)), -8, 7));
            residual[i] = nibble * (1 << shift);
            const int k = 8 * g + i;
            f.bytes[1 + k / 2] |= uint8_t((nibble & 0xF) << (k % 2 == 0 ? 4 : 0));
        }
        int16_t out[8];
        decode_group(rows, residual, older, newer, out);
        std::copy(out, out + 8, f.decoded + 8 * g);
    }
    for (int k = 0; k < 16; ++k) {
        const int64_t d = int64_t(f.decoded[k]) - target[k];
        f.error += d * d;
    }
    return f;
}

// The loop encoded from the history (older, newer) before its first frame; returns the frames'
// bytes and the decoded loop.
void encode_loop(AdpcmTone& tone, const std::vector<int16_t>& target, int16_t older, int16_t newer) {
    tone.frames.assign(size_t(kToneLoopFrames) * 9, 0);
    tone.decoded.assign(target.size(), 0);
    for (uint32_t frame = 0; frame < kToneLoopFrames; ++frame) {
        EncodedFrame best;
        best.error = INT64_MAX;
        for (int shift = 0; shift <= 11; ++shift) {
            const EncodedFrame f = encode_frame(tone.book[1], 1, shift, target.data() + 16 * frame, older, newer);
            if (f.error < best.error) {
                best = f;
            }
        }
        std::copy(best.bytes, best.bytes + 9, tone.frames.begin() + 9 * frame);
        std::copy(best.decoded, best.decoded + 16, tone.decoded.begin() + 16 * frame);
        older = best.decoded[14];
        newer = best.decoded[15];
    }
}

} // namespace

void decode_frame(const AdpcmTone& tone, const uint8_t* frame, int16_t older, int16_t newer, int16_t* out) {
    const int shift = frame[0] >> 4;
    const auto& rows = tone.book[frame[0] & 1];
    for (int g = 0; g < 2; ++g) {
        int32_t residual[8];
        for (int i = 0; i < 8; ++i) {
            const int k = 8 * g + i;
            int nibble = (frame[1 + k / 2] >> (k % 2 == 0 ? 4 : 0)) & 0xF;
            nibble = nibble >= 8 ? nibble - 16 : nibble;
            residual[i] = nibble * (1 << shift);
        }
        decode_group(rows, residual, older, newer, out + 8 * g);
    }
}

AdpcmTone encode_tone() {
    AdpcmTone tone;
    const double w = 2.0 * M_PI / double(kTonePeriod);
    tone.book[1] = predictor_rows(2.0 * std::cos(w), -1.0);
    const uint32_t length = kToneLoopFrames * 16;
    std::vector<int16_t> target(length);
    for (uint32_t n = 0; n < length; ++n) {
        target[n] = int16_t(std::lround(kToneAmplitude * std::sin(w * double(n))));
    }
    // The history of the first frame is the loop's own end: encode from the true sine's, then from
    // the decoded end, until the two agree.
    int16_t older = target[length - 2];
    int16_t newer = target[length - 1];
    for (int pass = 0; pass < 16; ++pass) {
        encode_loop(tone, target, older, newer);
        if (tone.decoded[length - 2] == older && tone.decoded[length - 1] == newer) {
            break;
        }
        older = tone.decoded[length - 2];
        newer = tone.decoded[length - 1];
    }
    std::copy(tone.decoded.end() - 16, tone.decoded.end(), tone.loop_state.begin());
    // The state record's last two samples are the history the first frame was encoded with.
    tone.loop_state[14] = older;
    tone.loop_state[15] = newer;
    return tone;
}

} // namespace fixture::scene
