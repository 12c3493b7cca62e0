// The render-target manager and attachment-set cache, and the free functions that size and
// multisample render targets.
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vexil/render_target.h"

namespace Vexil {

namespace {

// lroundf of a scaled size, kept in 1 ... 16384 (a rounded value below 2 becomes 1).
uint32_t clampScaled(long rounded) {
    // The test runs on the signed value, so zero and negative results become 1 before the cast to
    // unsigned could wrap them.
    if (rounded < 2) {
        return 1;
    }
    return uint32_t(std::min<long>(rounded, MaxScaledDimension));
}

} // namespace

// Hashes the key's raw bytes, so equal keys must match in any padding too. The maps below are
// looked up by this hash alone.
uint64_t RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(RenderTargetKey)); }

// With 320 x 240 and a scale of 4 by 3, the scaled size is 1280 x 720 and the width at the
// vertical scale 960. Half the difference is 160, which is 1 past a multiple of 3, so alignOffset
// is 2 and 160 + 2 divides by 3.
void computeScaledSize(uint32_t width, uint32_t height, const ResolutionScale& scale, uint32_t& scaledWidth,
                       uint32_t& scaledHeight, int32_t& alignOffset) {
    scaledWidth = clampScaled(std::lroundf(float(width) * scale.x));
    scaledHeight = clampScaled(std::lroundf(float(height) * scale.y));
    const uint32_t plainWidth = clampScaled(std::lroundf(float(width) * scale.y));
    // Subtracted as signed 64-bit, since scaledWidth is the smaller one when scale.x is below
    // scale.y.
    const uint32_t half = uint32_t(std::abs(int64_t(scaledWidth) - int64_t(plainWidth))) / 2;
    long step = std::lroundf(scale.y);
    // Keeps the divisor below from being 0; a step of 1 gives an offset of 0.
    if (step < 2) {
        step = 1;
    }
    // The outer remainder turns a full step into 0 when half is already a multiple.
    alignOffset = int32_t((step - long(half) % step) % step);
}

bool drawnAtOutputAspect(uint32_t width, uint32_t shownWidth) { return shownWidth == 0 || width == shownWidth; }

// Adjusts x so that the scaled width comes out even: 321 at scale 1 becomes 322, and x about
// 1.0031. The upper clamp is even, so rounding up cannot pass it.
ResolutionScale computeScaleForWidth(uint32_t width, const ResolutionScale& scale) {
    ResolutionScale result = scale;
    if (width == 0) {
        return result;
    }
    uint32_t scaledWidth = clampScaled(std::lroundf(float(width) * scale.x));
    if ((scaledWidth & 1) != 0) {
        scaledWidth++;
    }
    result.x = float(scaledWidth) / float(width);
    return result;
}

trelm::RenderMultisampling makeMultisampling(uint32_t sampleCount, bool sampleLocationsSupported) {
    trelm::RenderMultisampling multisampling;
    if (!sampleLocationsSupported) {
        return multisampling; // 1 sample, locations off
    }
    multisampling.sampleCount = sampleCount;
    if (sampleCount <= 1) {
        return multisampling;
    }
    multisampling.sampleLocationsEnabled = true;
    static constexpr trelm::RenderSampleLocation Two[] = {{2, 2}, {6, 6}};
    static constexpr trelm::RenderSampleLocation Four[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    static constexpr trelm::RenderSampleLocation Eight[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1},
                                                            {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    const auto copy = [&](const auto& locations) {
        std::copy(std::begin(locations), std::end(locations), multisampling.sampleLocations);
    };
    switch (sampleCount) {
    case 2: copy(Two); break;
    case 4: copy(Four); break;
    case 8: copy(Eight); break;
    default: break;
    }
    return multisampling;
}

// An override wins over the manager's own target unless ignoreOverrides is set. Otherwise the
// target is created on first use and stays owned by the map; the multisampling and colour
// precision settings are read only at that creation.
RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverrides) {
    const uint64_t hash = key.hash();
    if (!ignoreOverrides) {
        const auto found = overrides.find(hash);
        if (found != overrides.end()) {
            return found->second;
        }
    }
    std::unique_ptr<RenderTarget>& target = targets[hash];
    if (target == nullptr) {
        target = std::make_unique<RenderTarget>(key.address, key.usage, multisampling, highPrecisionColor);
    }
    return target.get();
}

// Stores only the pointer, replacing an earlier override of the same key; the target must outlive
// its entry.
void RenderTargetManager::insert(const RenderTargetKey& key, RenderTarget* target) { overrides[key.hash()] = target; }

void RenderTargetManager::erase(const RenderTargetKey& key) { overrides.erase(key.hash()); }

// Ends the life of the targets get() created, and so of pointers to them; overrides stay
// registered.
void RenderTargetManager::destroyAll() { targets.clear(); }

// A hit returns the stored entry without looking at the two targets passed; they matter only when
// the entry is first built.
TargetFramebufferCache::Entry& TargetFramebufferCache::get(const TargetFramebufferKey& key, RenderTarget* colorTarget,
                                                           RenderTarget* depthTarget) {
    const uint64_t hash = XXH3_64bits(&key, sizeof(key));
    const auto found = entries.find(hash);
    if (found != entries.end()) {
        return found->second;
    }
    Entry& entry = entries[hash];
    entry.key = key;
    entry.colorTarget = colorTarget;
    entry.depthTarget = depthTarget;
    entry.colorGeneration = colorTarget != nullptr ? colorTarget->generation : 0;
    entry.depthGeneration = depthTarget != nullptr ? depthTarget->generation : 0;
    // desc points into this local array, so it must stay in scope for both createFramebuffer
    // calls.
    const trelm::RenderTexture* colors[1] = {};
    trelm::RenderFramebufferDesc desc;
    if (colorTarget != nullptr && colorTarget->texture != nullptr) {
        colors[0] = colorTarget->texture.get();
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
    }
    const bool hasDepth = depthTarget != nullptr && depthTarget->texture != nullptr;
    desc.depthAttachment = hasDepth ? depthTarget->texture.get() : nullptr;
    entry.framebuffer = device->createFramebuffer(desc);
    // Reuses desc with only the depth flag changed, so the writable framebuffer has to be created
    // first.
    if (hasDepth) {
        desc.depthAttachmentReadOnly = true;
        entry.readOnlyDepthFramebuffer = device->createFramebuffer(desc);
    }
    return entry;
}

void TargetFramebufferCache::removeTarget(const RenderTarget* target) {
    // Compares pointers without reading the target. A null argument would match entries that lack
    // a colour or depth target.
    std::erase_if(entries, [&](const auto& item) {
        return item.second.colorTarget == target || item.second.depthTarget == target;
    });
}

} // namespace Vexil
