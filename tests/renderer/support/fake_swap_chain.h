#pragma once
// A swap chain of textures made by the recording device, for present tests that need no window.
// It counts acquires and presents and notes the test clock's time of every present. Its size and
// whether it is empty (a minimised window) may change while the present thread runs.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "trelm/render_interface.h"

namespace Vexil::test {

class FakeSwapChain : public trelm::RenderSwapChain {
public:
    FakeSwapChain(trelm::RenderDevice& device, const platform::Clock& clock, uint32_t width, uint32_t height,
                  uint32_t textureCount = 2)
        : clock_(clock), width_(width), height_(height) {
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = width;
        desc.height = height;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = trelm::B8G8R8A8_UNORM;
        desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
        for (uint32_t i = 0; i < textureCount; i++) {
            textures_.push_back(device.createTexture(desc));
        }
    }

    bool present(uint32_t, trelm::RenderCommandSemaphore**, uint32_t) override {
        std::lock_guard lock(mutex_);
        presentTimes_.push_back(clock_.now().time_since_epoch().count());
        return true;
    }
    void wait() override {}
    bool resize() override { return true; }
    bool needsResize() const override { return false; }
    void setVsyncEnabled(bool) override {}
    bool isVsyncEnabled() const override { return true; }
    uint32_t getWidth() const override { return width_; }
    uint32_t getHeight() const override { return height_; }
    trelm::RenderTexture* getTexture(uint32_t index) override { return textures_[index].get(); }
    uint32_t getTextureCount() const override { return uint32_t(textures_.size()); }
    bool acquireTexture(trelm::RenderCommandSemaphore*, uint32_t* index) override {
        acquires_.fetch_add(1);
        *index = next_;
        next_ = (next_ + 1) % uint32_t(textures_.size());
        return true;
    }
    trelm::RenderWindow getWindow() const override { return nullptr; }
    bool isEmpty() const override { return empty.load(); }
    uint32_t getRefreshRate() const override { return 60; }

    std::vector<int64_t> presentTimes() const {
        std::lock_guard lock(mutex_);
        return presentTimes_;
    }
    uint32_t acquires() const { return acquires_.load(); }

    std::atomic<bool> empty{false};

private:
    const platform::Clock& clock_;
    uint32_t width_;
    uint32_t height_;
    std::vector<std::unique_ptr<trelm::RenderTexture>> textures_;
    uint32_t next_ = 0; // present thread
    std::atomic<uint32_t> acquires_{0};
    mutable std::mutex mutex_;
    std::vector<int64_t> presentTimes_; // guarded by mutex_
};

} // namespace Vexil::test
