/*
 * Turns the packed words of a VI snapshot into an origin, scale factors and a picture size, and
 * places that picture in a swap chain. viewSize() takes the height from the vertical region and
 * yScale(), and the width from the width field, halved for some serrated pictures.
 * viOutputLayout() starts from that size or a fixed 320 by 240, scales it to fit the swap chain
 * and centres it. The functions change no state, so their order is free.
 */
#include "vexil/vi.h"

#include <cmath>
#include <cstdint>

namespace Vexil {

namespace {

constexpr uint32_t StatusGamma = 1u << 3;
constexpr uint32_t StatusSerrate = 1u << 6;

float roundHalfAway(float value) { return std::round(value); }

} // namespace

bool VI::visible() const { return ((hRegion >> 16) & 0x3FF) != 0 && pixelType() != 0; }

// The constant is a table of four bytes, picked by shifting: types 0 and 1 give 0, type 2 gives 2
// and type 3 gives 3.
uint32_t VI::pixelSizeFromType() const { return (0x03020000u >> (8 * pixelType())) & 0xFF; }

uint32_t VI::adjustedOrigin() const {
    if ((status & 0x2) == 0) {
        return origin;
    }
    // The step back is one line: a width of 320 with type 2 gives 320 << 1 = 640, doubled to 1280
    // for a serrated picture on an odd current line.
    uint32_t line = width << (pixelType() - 1);
    if ((status & StatusSerrate) != 0 && (vCurrentLine & 1) != 0) {
        line *= 2;
    }
    // An origin smaller than the step stays as it is, because the unsigned subtraction would wrap.
    return origin < line ? origin : origin - line;
}

VI::Size VI::viewSize() const {
    const int32_t vStart = static_cast<int32_t>((vRegion >> 16) & 0x3FF);
    const int32_t vEnd = static_cast<int32_t>(vRegion & 0x3FF);
    if (vEnd <= vStart) {
        return {};
    }
    int32_t w = static_cast<int32_t>(width);
    float widthRatio = 1.0f;
    if ((status & StatusSerrate) != 0) {
        const int32_t hSpan = static_cast<int32_t>(hRegion & 0x3FF) - static_cast<int32_t>((hRegion >> 16) & 0x3FF);
        // Serrated pictures often double the line width for the other field; 1.875 rather than 2
        // keeps a picture that is a little wider than its region whole.
        if (static_cast<float>(w) / 1.875f > static_cast<float>(hSpan) / xScale()) {
            // With a width of 640, a span of 640 and an xScale() of 2, 341.3 exceeds 320, so the
            // width becomes 320. The ratio of 0.5 then doubles the height computed below.
            w >>= 1;
            widthRatio = 0.5f;
        }
    }
    int32_t h = static_cast<int32_t>(roundHalfAway(static_cast<float>(vEnd - vStart) / (2.0f * yScale() * widthRatio)));
    // Zero has to be caught before the next rounding, which would turn a height of 0 into 4.
    if (w == 0 || h == 0) {
        return {};
    }
    // Rounds h + 2 to a multiple of 4: a region of 474 at scale 1 gives h = 237, then 239 / 4 =
    // 59.75, so 240.
    h = 4 * static_cast<int32_t>(roundHalfAway(static_cast<float>(h + 2) / 4.0f));
    return {w, h};
}

float VI::xScale() const { return 1024.0f / static_cast<float>(xTransform & 0xFFF); }

// A zero scale field gives infinity, which makes the height in viewSize() 0 and its result empty.
float VI::yScale() const { return 1024.0f / static_cast<float>(yTransform & 0xFFF); }

float VI::xOffset() const { return static_cast<float>((xTransform >> 16) & 0xFFF) * (1.0f / 1024.0f); }

float VI::yOffset() const { return static_cast<float>((yTransform >> 16) & 0xFFF) * (1.0f / 1024.0f); }

float VI::gamma() const { return (status & StatusGamma) != 0 ? 1.0f / 2.2f : 1.0f; }

VI::Fractions VI::sourceCropFractions() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }

VI::Fractions VI::targetCropFractions() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }

// The masks keep the two 10-bit or 12-bit fields of each word, so stray bits outside them do not
// count. Origin and status are left out: a swap to another picture buffer keeps the same area.
bool VI::sameScreenArea(const VI& other) const {
    constexpr uint32_t regionMask = 0x3FF03FF;
    constexpr uint32_t transformMask = 0xFFF0FFF;
    return width == other.width && (hRegion & regionMask) == (other.hRegion & regionMask) &&
           (vRegion & regionMask) == (other.vRegion & regionMask) &&
           (xTransform & transformMask) == (other.xTransform & transformMask) &&
           (yTransform & transformMask) == (other.yTransform & transformMask);
}

bool VI::differs(const VI& other) const {
    return status != other.status || origin != other.origin || width != other.width || intr != other.intr ||
           vCurrentLine != other.vCurrentLine || burst != other.burst || vSync != other.vSync || hSync != other.hSync ||
           leap != other.leap || hRegion != other.hRegion || vRegion != other.vRegion || vBurst != other.vBurst ||
           xTransform != other.xTransform || yTransform != other.yTransform;
}

std::optional<VIOutputLayout> viOutputLayout(const VIOutputInput& input) {
    float viewWidth = 320.0f;
    float viewHeight = 240.0f;
    if (input.removeBlackBorders) {
        const VI::Size size = input.vi.viewSize();
        viewWidth = static_cast<float>(size.width);
        viewHeight = static_cast<float>(size.height);
    }
    const float downsample = static_cast<float>(input.downsampleFactor);
    // The picture's size in texels of the texture it is read from.
    const float tx = input.resolutionScale[0] * viewWidth / downsample;
    const float ty = input.resolutionScale[1] * viewHeight / downsample;
    const float w = static_cast<float>(input.swapChainWidth);
    const float h = static_cast<float>(input.swapChainHeight);
    // A picture or a swap chain without area would make the viewport infinite or empty.
    if (!(tx > 0.0f) || !(ty > 0.0f) || !std::isfinite(tx) || !std::isfinite(ty) || !(w > 0.0f) || !(h > 0.0f)) {
        return std::nullopt;
    }
    const VI::Fractions source = input.vi.sourceCropFractions();
    const VI::Fractions target = input.vi.targetCropFractions();
    // The smaller of the two ratios, so the whole picture fits: 640 by 480 in 1920 by 1080 is
    // limited by height, scale 2.25, and covers x from 240 to 1680.
    const float scale = (tx / ty < w / h) ? h / ty : w / tx;
    const float cx = w / 2.0f;
    const float cy = h / 2.0f;
    const auto place = [&](float fraction, float extent, float centre) {
        return (fraction * extent - extent / 2.0f) * scale + centre;
    };

    VIOutputLayout layout;
    const float p0x = place(source.x, tx, cx);
    const float p0y = place(source.y, ty, cy);
    const float p1x = place(source.x + source.width, tx, cx);
    const float p1y = place(source.y + source.height, ty, cy);
    layout.viewport.x = p0x;
    layout.viewport.y = p0y;
    layout.viewport.width = p1x - p0x;
    layout.viewport.height = p1y - p0y;
    layout.viewport.minDepth = 0.0f;
    layout.viewport.maxDepth = 1.0f;
    // The scissor needs whole pixels and is rounded, while the viewport keeps its fractions.
    layout.scissor.left = static_cast<int32_t>(std::lround(place(target.x, tx, cx)));
    layout.scissor.top = static_cast<int32_t>(std::lround(place(target.y, ty, cy)));
    layout.scissor.right = static_cast<int32_t>(std::lround(place(target.x + target.width, tx, cx)));
    layout.scissor.bottom = static_cast<int32_t>(std::lround(place(target.y + target.height, ty, cy)));
    return layout;
}

} // namespace Vexil
