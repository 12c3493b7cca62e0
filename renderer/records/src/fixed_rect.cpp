#include "vexil/fixed_rect.h"

#include <cmath>

namespace Vexil {

namespace {

// Truncation towards zero that saturates instead of leaving the 32-bit range undefined.
int32_t truncateSaturated(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (value < -2147483648.0f) {
        return INT32_MIN;
    }
    return int32_t(value);
}

} // namespace

bool FixedRect::containsPoint(int32_t x, int32_t y) const {
    if (isNull()) {
        return false;
    }
    return x >= ulx && x <= lrx && y >= uly && y <= lry;
}

FixedRect FixedRect::scaled(float x, float y) const {
    // The shift of the truncated pixel value wraps like the rasteriser's 32-bit registers would.
    auto scale = [](int32_t pixels, float factor, bool up) {
        const float value = float(pixels) * factor;
        return int32_t(uint32_t(truncateSaturated(up ? std::ceil(value) : std::floor(value))) << 2);
    };
    return FixedRect(scale(ulx >> 2, x, false), scale(uly >> 2, y, false), scale(toPixels(lrx, true), x, true),
                     scale(toPixels(lry, true), y, true));
}

} // namespace Vexil
