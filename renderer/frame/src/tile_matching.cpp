// Tile scroll matching: for each pair of RDP tiles that scene matching proposed, whether and how the
// tile's four coordinates are interpolated. A game scrolls a texture by moving its tile a little
// every game frame; the step estimate survives the scroll's wraps around the texture, and a filter
// learns a steady scroll speed over several frames, so a scroll drawn at a higher display rate
// neither stutters nor jumps back at a wrap.
//
// Coordinates are indexed uls, ult, lrs, lrt: 0 and 2 are the S axis (masks, cms), 1 and 3 the T
// axis (maskt, cmt). One wrap period of an axis is 4 x its mask in coordinate units; a mask of 0
// does not wrap.
#include <cmath>
#include <cstdlib>

#include "vexil/frame_matching.h"
#include "vexil/matching_sorts.h"
#include "vexil/workload.h"

namespace Vexil {

namespace {

// A filter accepts steps of at most this many coordinate units (a texel is 4).
constexpr float LargestFilteredStep = 4.0f;
constexpr uint16_t FilterFrames = 32; // frame counts are halved on reaching it
constexpr uint16_t HistoryFrames = 16;
constexpr uint16_t FilterWarmUp = 4;

bool sameSampling(const RDPTile& a, const RDPTile& b) {
    return a.fmt == b.fmt && a.siz == b.siz && a.stride == b.stride && a.masks == b.masks && a.maskt == b.maskt &&
           a.shifts == b.shifts && a.shiftt == b.shiftt && a.cms == b.cms && a.cmt == b.cmt;
}

// Non-negative remainder (of a period above 0). Periods are mostly powers of two, whose remainder
// is the low bits (two's complement), with no division.
int64_t wrapped(int64_t value, int64_t period) {
    if ((period & (period - 1)) == 0) {
        return value & (period - 1);
    }
    const int64_t r = value % period;
    return r < 0 ? r + period : r;
}

// std::lroundf (halves away from 0) without a library call for the floats with a fraction (below
// 2^23 in size): truncated, then moved on when the rest, exact, is half or more. Whole numbers past
// that and what is not finite take the library's.
long roundedToLong(float x) {
    if (!(std::fabs(x) < 8388608.0f)) {
        return std::lroundf(x);
    }
    long whole = long(x);
    const float rest = x - float(whole);
    if (rest >= 0.5f) {
        whole++;
    } else if (rest <= -0.5f) {
        whole--;
    }
    return whole;
}

bool agrees(float step, float oldStep) {
    if (step == 0.0f || oldStep == 0.0f || std::signbit(step) != std::signbit(oldStep)) {
        return false;
    }
    const float ratio = step / oldStep;
    return ratio >= 0.4f && ratio <= 2.5f;
}

// The scroll filter of one coordinate: learns the scroll from the step `d` (at the coordinate `c`)
// and gives the pair to interpolate between. Returns whether the filter's pair applies (moving).
struct FilterResult {
    bool moving = false;
    bool still = false;
    float from = 0.0f;
    float to = 0.0f;
};

FilterResult filterScroll(TileInterpolationState& s, int i, float c, float d, int64_t period) {
    float f = d;
    if (period > 0 && std::fabs(d) >= float(period / 2)) {
        // A wrap is read as the shorter way round.
        int64_t r = wrapped(int64_t(roundedToLong(d)), period);
        if (r > period / 2) {
            r -= period;
        }
        f = float(r);
    }
    const bool reversal = f != 0.0f && s.accumulated[i] != 0.0f && std::signbit(f) != std::signbit(s.accumulated[i]);
    if (std::fabs(f) > LargestFilteredStep || reversal) {
        s.accumulated[i] = 0.0f;
        s.peak[i] = 0.0f;
        s.carry[i] = 0.0f;
        s.frameCount[i] = 0;
        s.history[i] = 0;
    }
    if (std::fabs(f) <= LargestFilteredStep) {
        s.accumulated[i] += f;
        s.peak[i] = std::max(std::fabs(f), s.peak[i]);
        s.history[i] = uint16_t((s.history[i] << 1) | (f != 0.0f ? 1 : 0));
        s.frameCount[i]++;
        if (s.frameCount[i] >= FilterFrames) {
            s.frameCount[i] = FilterFrames / 2;
            s.accumulated[i] *= 0.5f;
        }
    }
    const uint32_t n = std::min<uint32_t>(s.frameCount[i], HistoryFrames);
    const uint32_t bits = uint32_t(s.history[i]) & ((1u << n) - 1u);
    // Two bits or more: one left once the lowest is cleared.
    const bool active = (bits & (bits - 1)) != 0 && s.frameCount[i] >= FilterWarmUp;

    FilterResult result;
    result.moving = active && s.accumulated[i] != 0.0f;
    result.still = d == 0.0f && s.accumulated[i] == 0.0f;
    if (!result.moving) {
        s.carry[i] = 0.0f;
        result.from = c;
        result.to = c;
        return result;
    }
    const float average = s.accumulated[i] / float(s.frameCount[i]);
    const float sign = average < 0.0f ? -1.0f : 1.0f;
    const float a = std::fabs(average);
    const float limit = 2.0f * s.peak[i] + a;
    const float x = (f + s.carry[i]) * sign;
    const float c1 = x > limit ? limit : std::max(0.0f, x);
    const float y = std::max(0.0f, (c1 - 0.5f * s.peak[i]) * 0.25f + a);
    const float z = c1 - y;
    const float c2 = z > limit ? limit : std::max(0.0f, z);
    s.carry[i] = c2 * sign;
    result.from = c - c1 * sign;
    result.to = c - s.carry[i];
    return result;
}

} // namespace

bool stepsAgree(float step, float oldStep, float otherStep, float otherOldStep) {
    const bool a = agrees(step, oldStep);
    const bool b = agrees(otherStep, otherOldStep);
    if (!a && !b) {
        return false;
    }
    return ((otherStep == 0.0f && otherOldStep == 0.0f) || b) && ((step == 0.0f && oldStep == 0.0f) || a);
}

void matchTiles(const Workload& current, const Workload& previous, WorkloadInterpolation& record,
                const WorkloadInterpolation* previousRecord, const std::vector<uint64_t>& pairs,
                uint8_t& tilesChanged) {
    for (uint64_t pair : pairs) {
        const uint32_t a = pairCurrent(pair);
        const uint32_t b = pairPrevious(pair);
        if (a >= record.tileStates.size() || a >= current.rdpTiles.size() || b >= previous.rdpTiles.size() ||
            b >= record.usedPreviousTiles.size()) {
            continue;
        }
        TileInterpolationState& s = record.tileStates[a];
        const RDPTile& t = current.rdpTiles[a];
        const RDPTile& tp = previous.rdpTiles[b];
        if (s.interpolate == 1 || record.usedPreviousTiles[b] || !sameSampling(t, tp)) {
            continue;
        }
        if (previousRecord != nullptr && b < previousRecord->tileStates.size()) {
            s = previousRecord->tileStates[b];
        }

        const float c[4] = {t.uls, t.ult, t.lrs, t.lrt};
        const float cp[4] = {tp.uls, tp.ult, tp.lrs, tp.lrt};
        const uint32_t masks[4] = {t.masks, t.maskt, t.masks, t.maskt};
        const uint32_t clamps[4] = {t.cms, t.cmt, t.cms, t.cmt};
        float d[4];
        float oldStep[4];
        for (int i = 0; i < 4; i++) {
            const int64_t m = masks[i];
            const long r = roundedToLong(c[i]);
            const long q = roundedToLong(cp[i] + s.step[i]);
            bool unchanged = false;
            if (clamps[i] == 0) {
                unchanged = m != 0 ? wrapped(r, 4 * m) == wrapped(q, 4 * m) : r == q;
            }
            d[i] = c[i] - cp[i];
            oldStep[i] = s.step[i];
            if (!unchanged && std::fabs(d[i]) < 2.0f * float(m)) {
                s.step[i] = d[i];
            }
        }
        const bool agreeS = stepsAgree(s.step[0], oldStep[0], s.step[2], oldStep[2]);
        const bool agreeT = stepsAgree(s.step[1], oldStep[1], s.step[3], oldStep[3]);
        for (int i = 0; i < 4; i++) {
            const bool agree = (i & 1) == 0 ? agreeS : agreeT;
            s.previous[i] = agree ? c[i] - s.step[i] : c[i];
            s.current[i] = c[i];
        }

        FilterResult filtered[4];
        for (int i = 0; i < 4; i++) {
            const int64_t period = clamps[i] == 0 ? 4 * int64_t(masks[i]) : 0;
            filtered[i] = filterScroll(s, i, c[i], d[i], period);
        }
        const auto useAxis = [&](int first, int second) {
            return (filtered[first].moving && (filtered[second].moving || filtered[second].still)) ||
                   (filtered[second].moving && filtered[first].still);
        };
        const bool useS = useAxis(0, 2);
        const bool useT = useAxis(1, 3);
        for (int i = 0; i < 4; i++) {
            if ((i & 1) == 0 ? useS : useT) {
                s.previous[i] = filtered[i].from;
                s.current[i] = filtered[i].to;
            }
        }

        s.interpolate = 1;
        record.usedPreviousTiles[b] = true;
        if (useS || useT || d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f || d[3] != 0.0f) {
            tilesChanged = 1;
        }
    }
}

} // namespace Vexil
