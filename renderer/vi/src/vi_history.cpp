// The history of recent VI snapshots and frame divisors, and the game's frame rate read from the
// latest changes of the picture and the merged updates that saw none.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "vexil/vi.h"

namespace Vexil {

namespace {

// The VI intervals per second the game's frame rate is counted against.
constexpr uint32_t FrameRateBase = 60;

// An update of a run, (end - intervals, end]: one that saw a change holds exactly one game frame,
// a quiet one of several intervals an even number of them; the intervals between the updates kept
// (quiet updates of one interval) hold none.
struct RunUpdate {
    int64_t end = 0;
    int64_t intervals = 0;
    bool change = false;
};

// How game frames every `period` intervals, the first of them inside the oldest update, can give
// every update of `run` (oldest first, the last one the newest change) its share: not at all,
// only with swaps hidden in quiet updates, or with every frame seen.
enum class Explanation { None, HiddenFrames, SeenFrames };

Explanation periodExplains(std::span<const RunUpdate> run, int64_t period) {
    const RunUpdate& oldest = run.front();
    Explanation best = Explanation::None;
    for (int64_t first = oldest.end - oldest.intervals + 1; first <= oldest.end; first++) {
        int64_t frame = first;
        bool fits = true;
        bool hidden = false;
        for (const RunUpdate& update : run) {
            int64_t held = 0;
            for (; frame <= update.end; frame += period) {
                if (frame <= update.end - update.intervals) {
                    fits = false; // a frame between the updates kept, where nothing changed
                    break;
                }
                held++;
            }
            if (!fits || (update.change ? held != 1 : held % 2 != 0)) {
                fits = false;
                break;
            }
            hidden = hidden || (!update.change && held > 0);
        }
        if (fits && !hidden) {
            return Explanation::SeenFrames;
        }
        if (fits) {
            best = Explanation::HiddenFrames;
        }
    }
    return best;
}

int64_t divideRoundingDown(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t divideRoundingUp(int64_t a, int64_t b) { return -divideRoundingDown(-a, b); }

// The reading under merged updates: over the latest n + 1 changes (n divisors, from three on) and
// the quiet merged updates between them, the rates of every steady period that explains them; the
// first run that leaves exactly one rate gives it. A run that no period explains gives 0 at once:
// a longer run holds it, so none explains that either. Without quiet merged updates every update
// that saw a change holds one frame and the others none, so only periods that put the n changes n
// periods apart are tried; hidden swaps allow any shorter period too.
uint32_t steadyFrameRate(std::span<const VIHistory::FrameChange> latest, const VIHistory& history) {
    std::array<RunUpdate, VIHistory::FrameChangeCount + VIHistory::QuietUpdateCount> kept;
    for (size_t n = 3; n < latest.size(); n++) {
        const VIHistory::FrameChange& oldest = latest[n];
        const int64_t start = oldest.end - oldest.intervals;
        if (start < history.quietKnownAfter) {
            return 0;
        }
        size_t size = 0;
        for (size_t k = 0; k <= n; k++) {
            kept[size++] = {latest[k].end, latest[k].intervals, true};
        }
        for (const VIHistory::QuietUpdate& quiet : history.quietUpdates) {
            if (quiet.intervals > 0 && quiet.end - quiet.intervals >= start && quiet.end <= latest[0].end) {
                kept[size++] = {quiet.end, quiet.intervals, false};
            }
        }
        const bool hidden = size > n + 1;
        const std::span<RunUpdate> run(kept.data(), size);
        std::sort(run.begin(), run.end(), [](const RunUpdate& a, const RunUpdate& b) { return a.end < b.end; });
        int64_t span = 0;
        for (size_t i = 0; i < n; i++) {
            span += latest[i].divisor;
        }
        // The oldest and the newest change bound n periods or more: at most span + (oldest's
        // intervals - 1), at least span - (newest's intervals - 1) when no frame can hide.
        const int64_t high = divideRoundingDown(span + oldest.intervals - 1, int64_t(n));
        const int64_t low =
            hidden ? 1 : std::max<int64_t>(1, divideRoundingUp(span - latest[0].intervals + 1, int64_t(n)));
        if (high < low) {
            return 0;
        }
        // Periods beyond FrameRateBase all read 0 and are not tried one by one.
        bool found = high > int64_t(FrameRateBase);
        uint32_t rate = 0;
        bool several = false;
        bool seen = found;
        for (int64_t period = low; period <= std::min<int64_t>(high, FrameRateBase); period++) {
            const Explanation explanation = periodExplains(run, period);
            if (explanation == Explanation::None) {
                continue;
            }
            const uint32_t reading = FrameRateBase / uint32_t(period);
            several = several || (found && reading != rate);
            seen = (seen && reading == rate) || explanation == Explanation::SeenFrames;
            rate = reading;
            found = true;
        }
        if (!found) {
            return 0;
        }
        if (!several) {
            // A rate that needs hidden swaps is read from the latest changes alone: a longer run
            // reaches older changes, where a change of the game's pace refutes the slower rates,
            // and hidden swaps of a faster game explain almost any pace.
            return (n == 3 || seen) ? rate : 0;
        }
    }
    return 0;
}

} // namespace

void VIHistory::push(const VI& vi, int32_t value) {
    entryIndex = (entryIndex + 1) % 3;
    entries[entryIndex] = {vi, value};
}

void VIHistory::pushFrameDivisor(int32_t divisor, int32_t intervals) {
    divisorIndex = (divisorIndex + 1) % 3;
    divisors[divisorIndex] = divisor;
    changeEnd += divisor;
    frameChangeIndex = int32_t((size_t(std::max(frameChangeIndex, 0)) + 1) % FrameChangeCount);
    frameChanges[size_t(frameChangeIndex)] = {divisor, std::max(intervals, 1), changeEnd};
}

void VIHistory::pushQuietUpdate(int32_t sinceChange, int32_t intervals) {
    if (intervals < 2) {
        return;
    }
    quietUpdateIndex = int32_t((size_t(std::max(quietUpdateIndex, 0)) + 1) % QuietUpdateCount);
    QuietUpdate& slot = quietUpdates[size_t(quietUpdateIndex)];
    if (slot.intervals > 0) {
        quietKnownAfter = std::max(quietKnownAfter, slot.end);
    }
    slot = {changeEnd + sinceChange, intervals};
}

const VIHistory::Entry& VIHistory::current() const { return entries[entryIndex]; }

uint32_t VIHistory::gameFrameRate() const {
    // The written changes, newest first.
    std::array<FrameChange, FrameChangeCount> latest;
    size_t count = 0;
    const size_t newest = size_t(std::max(frameChangeIndex, 0)) % FrameChangeCount;
    for (size_t i = 0; i < FrameChangeCount; i++) {
        const FrameChange& change = frameChanges[(newest + FrameChangeCount - i) % FrameChangeCount];
        if (change.intervals <= 0) {
            break;
        }
        latest[count++] = change;
    }
    const auto end = latest.begin() + std::ptrdiff_t(std::min<size_t>(count, 4));
    const bool merged = std::any_of(latest.begin(), end, [](const FrameChange& c) { return c.intervals > 1; });
    // Quiet merged updates among those changes, or some that may have been there and are lost.
    bool quietBetween = false;
    if (count > 0) {
        const FrameChange& oldest = *(end - 1);
        const int64_t start = oldest.end - oldest.intervals;
        quietBetween =
            start < quietKnownAfter || std::any_of(quietUpdates.begin(), quietUpdates.end(), [&](const QuietUpdate& q) {
                return q.intervals > 0 && q.end > start && q.end <= latest[0].end;
            });
    }
    if (!merged && !quietBetween) {
        if (divisors[0] != 0 && divisors[0] == divisors[1] && divisors[1] == divisors[2]) {
            return FrameRateBase / static_cast<uint32_t>(divisors[0]);
        }
        return 0;
    }
    return steadyFrameRate(std::span(latest.data(), count), *this);
}

} // namespace Vexil
