#pragma once
// The console's video interface registers as the renderer keeps them, the geometry derived from
// them, the history of recent snapshots, and the fitting of the picture into the swap chain.
// Plain data: copied with every screen update.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "trelm/render_types.h"

namespace Vexil {

struct VI {
    uint32_t status = 0; // bits 0-1 pixel type, bit 3 gamma, bit 6 serrate; the rest carried
    uint32_t origin = 0;
    uint32_t width = 0;
    uint32_t intr = 0;
    uint32_t vCurrentLine = 0; // bit 0: the field of an interlaced picture
    uint32_t burst = 0;
    uint32_t vSync = 0;
    uint32_t hSync = 0;
    uint32_t leap = 0;
    uint32_t hRegion = 0; // start in bits 16-25, end in bits 0-9
    uint32_t vRegion = 0; // start in bits 16-25, end in bits 0-9, in half-lines
    uint32_t vBurst = 0;
    uint32_t xTransform = 0; // scale in bits 0-11 (2.10), offset in bits 16-27 (0.10)
    uint32_t yTransform = 0;

    struct Size {
        int32_t width = 0;
        int32_t height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Fractions {
        float x = 0.0f;
        float y = 0.0f;
        float width = 0.0f;
        float height = 0.0f;
    };

    uint32_t pixelType() const { return status & 0x3; }
    bool visible() const;
    // 0 for blank and reserved, 2 for 16-bit, 3 for 32-bit pixels.
    uint32_t pixelSizeFromType() const;
    // Where the scan-out starts: one line before `origin`, two for the odd field of a serrated
    // picture; `origin` itself when it is smaller than that.
    uint32_t adjustedOrigin() const;
    // The visible width and height in framebuffer pixels; (0, 0) when nothing is visible.
    Size viewSize() const;
    float xScale() const;
    float yScale() const;
    float xOffset() const;
    float yOffset() const;
    float gamma() const;
    Fractions sourceCropFractions() const;
    Fractions targetCropFractions() const;
    bool sameScreenArea(const VI& other) const;
    bool differs(const VI& other) const;
};
static_assert(sizeof(VI) == 14 * sizeof(uint32_t));

// The three latest VI snapshots and frame divisors (VI intervals per game frame), and the latest
// frame changes and quiet merged updates with the VI intervals of the screen updates that saw them.
struct VIHistory {
    struct Entry {
        VI vi;
        int32_t value = 0;
    };
    // A change of the game's picture as a screen update saw it: the divisor it pushed (intervals
    // since the change before), the intervals that update stood for and the interval it ended on,
    // counted over the history (the sum of the divisors so far). An update that stood for several
    // (the runtime merged updates the renderer was too slow for) saw a change that happened in any
    // of them. 0 intervals: not written yet.
    struct FrameChange {
        int32_t divisor = 0;
        int32_t intervals = 0;
        int64_t end = 0;
    };
    // An update of several intervals that saw no change: a game that draws into two framebuffers
    // may have swapped them twice (or any even number of times) within it, showing the framebuffer
    // it showed before. It ended on interval `end`, counted as the changes' ends are. 0 intervals:
    // not written yet.
    struct QuietUpdate {
        int64_t end = 0;
        int32_t intervals = 0;
    };
    static constexpr size_t FrameChangeCount = 16;
    static constexpr size_t QuietUpdateCount = 48;

    std::array<Entry, 3> entries = {};
    std::array<int32_t, 3> divisors = {};
    int32_t entryIndex = 0;
    int32_t divisorIndex = 0;
    std::array<FrameChange, FrameChangeCount> frameChanges = {};
    int32_t frameChangeIndex = 0; // the latest change
    std::array<QuietUpdate, QuietUpdateCount> quietUpdates = {};
    int32_t quietUpdateIndex = 0; // the latest quiet update
    int64_t changeEnd = 0;        // the interval the latest change's update ended on
    // Quiet updates ending on this interval or before may have been overwritten: a run of changes
    // reaching back to it cannot be read.
    int64_t quietKnownAfter = std::numeric_limits<int64_t>::min();

    // The cursor moves before writing: the first push after construction writes entry 1.
    void push(const VI& vi, int32_t value);
    // `intervals`: those of the update that saw the change (below 1 counts as 1).
    void pushFrameDivisor(int32_t divisor, int32_t intervals = 1);
    // An update that saw no change, ending `sinceChange` intervals after the latest change's update
    // ended and standing for `intervals`; kept only when that is two or more (one interval holds
    // one game frame at most, so it hides none).
    void pushQuietUpdate(int32_t sinceChange, int32_t intervals);
    const Entry& current() const;
    // While the four latest changes were seen by updates of one interval each and no quiet update
    // of several lies between them: 60 divided by the divisor when all three divisors are equal
    // and not 0, else 0. Otherwise the one rate whose steady frame period explains the updates
    // over the shortest run of the latest changes (three divisors or more) that leaves one rate:
    // one game frame inside every update that saw a change, none inside the other updates, except
    // that a quiet update of several intervals may hold an even number of them (swaps that undid
    // each other). A rate that only hidden swaps explain is read from the shortest run alone. 0
    // when no steady period fits, when the changes kept do not settle it (hidden swaps of a faster
    // game may explain them as well as a slower game), or when the quiet updates of the run are no
    // longer known.
    uint32_t gameFrameRate() const;
};

// Where the VI output pass draws the picture in the swap-chain image.
struct VIOutputLayout {
    trelm::RenderViewport viewport;
    trelm::RenderRect scissor;
};

struct VIOutputInput {
    VI vi;
    bool removeBlackBorders = true;
    float resolutionScale[2] = {1.0f, 1.0f}; // render target against the game's resolution
    uint32_t downsampleFactor = 1;
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
};

// Fits the picture into the swap chain with its aspect ratio kept, centred, touching the edges
// on one axis. Nothing to draw (no value) when the picture or the swap chain has no area.
std::optional<VIOutputLayout> viOutputLayout(const VIOutputInput& input);

} // namespace Vexil
