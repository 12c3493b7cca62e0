// The submission side's rules: present parameters, swap-chain flags and states, the view
// descriptions of framebuffer attachments and timestamp conversion.
#include <gtest/gtest.h>

#include <string>

#include "d3d12_queue_rules.h"

namespace trelm::test {
namespace {

// Checks the decisions around presenting, swap chains, framebuffer views and timestamps as plain
// computations and state changes, without a device or a window. The present test feeds the flags
// from d3d12SwapChainFlags into d3d12PresentCall, so both have to agree on what marks a tearing
// chain. The swap-chain tests drive a D3D12SwapChainState through FakePort, which logs release,
// resize and fetch in the order the state calls them and can be told to fail a step. The view
// tests build descriptions with textureOf and viewOf and compare the render target and depth
// results.
TEST(D3D12Present, IntervalAndTearing) {
    const uint32_t tearing = d3d12SwapChainFlags(true);
    const uint32_t noTearing = d3d12SwapChainFlags(false);
    EXPECT_EQ(noTearing, 0x40u);
    EXPECT_EQ(tearing, 0x840u);
    // The interval is 1 only with vsync on and no present wait. The flag 0x200, DXGI's
    // allow-tearing present flag, needs vsync off and a tearing chain; DXGI accepts it only with
    // interval 0, so no row may pair it with 1.
    const struct {
        bool vsync;
        bool presentWait;
        uint32_t swapChainFlags;
        uint32_t interval;
        uint32_t flags;
    } cases[] = {
        {true, false, tearing, 1, 0},     {true, true, tearing, 0, 0},     {false, false, tearing, 0, 0x200},
        {false, true, tearing, 0, 0x200}, {false, false, noTearing, 0, 0}, {true, false, noTearing, 1, 0},
    };
    for (const auto& c : cases) {
        const D3D12PresentCall call = d3d12PresentCall(c.vsync, c.presentWait, c.swapChainFlags);
        EXPECT_EQ(call.syncInterval, c.interval) << c.vsync << c.presentWait << c.swapChainFlags;
        EXPECT_EQ(call.flags, c.flags) << c.vsync << c.presentWait << c.swapChainFlags;
    }
}

// A window and DXGI as the swap chain's states see them; each call is logged.
class FakePort : public D3D12SwapChainPort {
public:
    // Not logged, so an empty log means that no buffer call was made, not that the window was
    // never asked for its size.
    void clientSize(uint32_t& width, uint32_t& height) const override {
        width = clientWidth;
        height = clientHeight;
    }
    void releaseBuffers() override {
        log += "release ";
        buffersHeld = false;
    }
    bool resizeBuffers() override {
        log += "resize ";
        // DXGI refuses ResizeBuffers while back buffer references are outstanding, so the state
        // has to release first.
        EXPECT_FALSE(buffersHeld) << "ResizeBuffers with buffers still held";
        return resizeSucceeds;
    }
    bool fetchBuffers(uint32_t width, uint32_t height) override {
        log += "fetch(" + std::to_string(width) + "x" + std::to_string(height) + ") ";
        // Set even when the fetch is going to fail, as if some buffers had already been taken; the
        // state then has to release again.
        buffersHeld = true;
        return fetchSucceeds;
    }

    uint32_t clientWidth = 640;
    uint32_t clientHeight = 480;
    bool resizeSucceeds = true;
    bool fetchSucceeds = true;
    bool buffersHeld = true;
    std::string log;
};

TEST(D3D12SwapChainStates, MinimisedWindowAndRecoveryAfterFailures) {
    FakePort port;
    D3D12SwapChainState state;
    // The arguments tell whether the chain was made, whether its buffers were had, and the size.
    state.created(true, true, 640, 480);
    EXPECT_FALSE(state.isEmpty());
    EXPECT_FALSE(state.needsResize(640, 480));
    EXPECT_TRUE(state.needsResize(800, 480));

    // Minimised: no area, nothing released, empty until the window has an area again.
    port.clientWidth = 0;
    port.clientHeight = 0;
    EXPECT_FALSE(state.resize(port));
    EXPECT_TRUE(state.isEmpty());
    EXPECT_EQ(port.log, "");
    EXPECT_TRUE(state.needsResize(800, 600));

    // ResizeBuffers fails: empty, needs a resize, no buffers handed out.
    port.clientWidth = 800;
    port.clientHeight = 600;
    port.resizeSucceeds = false;
    EXPECT_FALSE(state.resize(port));
    // The log stops after resize: the old buffers are gone and no new ones were fetched, so
    // buffersReady has to be false.
    EXPECT_EQ(port.log, "release resize ");
    EXPECT_TRUE(state.isEmpty());
    EXPECT_FALSE(state.buffersReady());
    // 800x600 is the size just tried, yet it must still count as needing a resize, or the chain
    // would stay empty until the window changed size.
    EXPECT_TRUE(state.needsResize(800, 600));

    // The next successful resize recovers.
    port.log.clear();
    port.resizeSucceeds = true;
    EXPECT_TRUE(state.resize(port));
    EXPECT_EQ(port.log, "release resize fetch(800x600) ");
    EXPECT_FALSE(state.isEmpty());
    EXPECT_FALSE(state.needsResize(800, 600));
    EXPECT_EQ(state.getWidth(), 800u);
    EXPECT_EQ(state.getHeight(), 600u);

    // A buffer that cannot be had: the ones fetched go again.
    port.log.clear();
    port.fetchSucceeds = false;
    // The size is the one already in use, so only the failed fetch can turn needsResize from false
    // to true below.
    EXPECT_FALSE(state.resize(port));
    EXPECT_EQ(port.log, "release resize fetch(800x600) release ");
    EXPECT_FALSE(port.buffersHeld);
    EXPECT_TRUE(state.isEmpty());
    EXPECT_TRUE(state.needsResize(800, 600));
}

TEST(D3D12SwapChainStates, FailedCreationStaysEmptyWithoutResizing) {
    FakePort port;
    for (const bool made : {false, true}) {
        D3D12SwapChainState state;
        // Not made, or made without its buffers.
        state.created(made, false, 640, 480);
        EXPECT_TRUE(state.isEmpty());
        // Even the size passed to created needs a resize here, unlike after a complete creation.
        EXPECT_TRUE(state.needsResize(640, 480));
        EXPECT_FALSE(state.buffersReady());
    }
    D3D12SwapChainState failed;
    failed.created(false, true, 640, 480);
    // The port still reports 640x480, so the refusal comes from the chain that was never made and
    // not from an empty window.
    EXPECT_FALSE(failed.resize(port));
    EXPECT_EQ(port.log, "") << "ResizeBuffers on a swap chain that was never made";
    EXPECT_TRUE(failed.isEmpty());
}

// Width and height are fixed because the view rules under test turn on dimension, layers, samples
// and format; fields not set here keep their defaults.
RenderTextureDesc textureOf(RenderTextureDimension dimension, uint32_t arraySize, uint32_t sampleCount,
                            RenderFormat format) {
    RenderTextureDesc desc;
    desc.dimension = dimension;
    desc.width = 64;
    desc.height = 64;
    desc.arraySize = arraySize;
    desc.multisampling.sampleCount = sampleCount;
    desc.format = format;
    return desc;
}

RenderTextureViewDesc viewOf(RenderTextureViewDimension dimension, RenderFormat format, uint32_t mipSlice,
                             uint32_t arrayIndex, uint32_t arraySize) {
    RenderTextureViewDesc desc;
    desc.dimension = dimension;
    desc.format = format;
    desc.mipSlice = mipSlice;
    desc.arrayIndex = arrayIndex;
    desc.arraySize = arraySize;
    return desc;
}

// Each row goes through both makeFramebufferRTV and makeFramebufferDSV, with a view or with the
// texture alone. In the 1D and 2D rows more than one layer selects the array forms, and in the 2D
// rows more than one sample selects the multisampled forms. A cube view or an unknown texture
// dimension has to come back as UNKNOWN from both functions.
TEST(D3D12FramebufferViews, DimensionsBySourceSamplesAndLayers) {
    using TD = RenderTextureDimension;
    using VD = RenderTextureViewDimension;
    // Mip slice, first slice and array size as each dimension's fields read them (-1: unused).
    const struct {
        const char* what;
        RenderTextureDesc texture;
        bool hasView;
        RenderTextureViewDesc view;
        D3D12_RTV_DIMENSION rtv;
        // The 3D rows expect UNKNOWN here although their render target view is valid, since D3D12
        // has no depth view of a 3D texture.
        D3D12_DSV_DIMENSION dsv;
        // With a view the range comes from it: layers 2 to 4 of 6 read as first 2, size 3, and an
        // open count from layer 1 of 4 is cut to 4 - 1 = 3. Without a view the range is mip 0 and
        // all layers from 0.
        int mipSlice, firstSlice, arraySize;
    } cases[] = {
        {"view 1D", textureOf(TD::TEXTURE_1D, 1, 1, R8G8B8A8_UNORM), true,
         viewOf(VD::TEXTURE_1D, R8G8B8A8_UNORM, 2, 0, 1), D3D12_RTV_DIMENSION_TEXTURE1D, D3D12_DSV_DIMENSION_TEXTURE1D,
         2, -1, -1},
        {"view 1D array", textureOf(TD::TEXTURE_1D, 6, 1, R8G8B8A8_UNORM), true,
         viewOf(VD::TEXTURE_1D, R8G8B8A8_UNORM, 1, 2, 3), D3D12_RTV_DIMENSION_TEXTURE1DARRAY,
         D3D12_DSV_DIMENSION_TEXTURE1DARRAY, 1, 2, 3},
        {"view 2D", textureOf(TD::TEXTURE_2D, 1, 1, R8G8B8A8_UNORM), true,
         viewOf(VD::TEXTURE_2D, R8G8B8A8_UNORM, 3, 0, 1), D3D12_RTV_DIMENSION_TEXTURE2D, D3D12_DSV_DIMENSION_TEXTURE2D,
         3, -1, -1},
        {"view 2D MS", textureOf(TD::TEXTURE_2D, 1, 4, R8G8B8A8_UNORM), true,
         viewOf(VD::TEXTURE_2D, R8G8B8A8_UNORM, 0, 0, 1), D3D12_RTV_DIMENSION_TEXTURE2DMS,
         D3D12_DSV_DIMENSION_TEXTURE2DMS, -1, -1, -1},
        {"view 2D array", textureOf(TD::TEXTURE_2D, 4, 1, R8G8B8A8_UNORM), true,
         viewOf(VD::TEXTURE_2D, R8G8B8A8_UNORM, 1, 1, 2), D3D12_RTV_DIMENSION_TEXTURE2DARRAY,
         D3D12_DSV_DIMENSION_TEXTURE2DARRAY, 1, 1, 2},
        // All layers left from the first: the view's default count is cut.
        {"view 2D MS array", textureOf(TD::TEXTURE_2D, 4, 2, R8G8B8A8_UNORM), true,
         viewOf(VD::TEXTURE_2D, R8G8B8A8_UNORM, 0, 1, 0xFFFFFFFF), D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY,
         D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY, -1, 1, 3},
        {"view 3D", textureOf(TD::TEXTURE_3D, 1, 1, R8G8B8A8_UNORM), true,
         viewOf(VD::TEXTURE_3D, R8G8B8A8_UNORM, 1, 0, 1), D3D12_RTV_DIMENSION_TEXTURE3D, D3D12_DSV_DIMENSION_UNKNOWN, 1,
         -1, -1},
        {"view cube", textureOf(TD::TEXTURE_2D, 6, 1, R8G8B8A8_UNORM), true,
         viewOf(VD::TEXTURE_CUBE, R8G8B8A8_UNORM, 0, 0, 6), D3D12_RTV_DIMENSION_UNKNOWN, D3D12_DSV_DIMENSION_UNKNOWN,
         -1, -1, -1},
        {"texture 1D",
         textureOf(TD::TEXTURE_1D, 1, 1, R8G8B8A8_UNORM),
         false,
         {},
         D3D12_RTV_DIMENSION_TEXTURE1D,
         D3D12_DSV_DIMENSION_TEXTURE1D,
         0,
         -1,
         -1},
        {"texture 1D array",
         textureOf(TD::TEXTURE_1D, 5, 1, R8G8B8A8_UNORM),
         false,
         {},
         D3D12_RTV_DIMENSION_TEXTURE1DARRAY,
         D3D12_DSV_DIMENSION_TEXTURE1DARRAY,
         0,
         0,
         5},
        {"texture 2D",
         textureOf(TD::TEXTURE_2D, 1, 1, R8G8B8A8_UNORM),
         false,
         {},
         D3D12_RTV_DIMENSION_TEXTURE2D,
         D3D12_DSV_DIMENSION_TEXTURE2D,
         0,
         -1,
         -1},
        {"texture 2D MS",
         textureOf(TD::TEXTURE_2D, 1, 8, R8G8B8A8_UNORM),
         false,
         {},
         D3D12_RTV_DIMENSION_TEXTURE2DMS,
         D3D12_DSV_DIMENSION_TEXTURE2DMS,
         -1,
         -1,
         -1},
        {"texture 2D array",
         textureOf(TD::TEXTURE_2D, 3, 1, R8G8B8A8_UNORM),
         false,
         {},
         D3D12_RTV_DIMENSION_TEXTURE2DARRAY,
         D3D12_DSV_DIMENSION_TEXTURE2DARRAY,
         0,
         0,
         3},
        {"texture 2D MS array",
         textureOf(TD::TEXTURE_2D, 3, 4, R8G8B8A8_UNORM),
         false,
         {},
         D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY,
         D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY,
         -1,
         0,
         3},
        {"texture 3D",
         textureOf(TD::TEXTURE_3D, 1, 1, R8G8B8A8_UNORM),
         false,
         {},
         D3D12_RTV_DIMENSION_TEXTURE3D,
         D3D12_DSV_DIMENSION_UNKNOWN,
         0,
         -1,
         -1},
        {"no dimension",
         textureOf(TD::UNKNOWN, 1, 1, R8G8B8A8_UNORM),
         false,
         {},
         D3D12_RTV_DIMENSION_UNKNOWN,
         D3D12_DSV_DIMENSION_UNKNOWN,
         -1,
         -1,
         -1},
    };
    for (const auto& c : cases) {
        const RenderTextureViewDesc* view = c.hasView ? &c.view : nullptr;
        const D3D12_RENDER_TARGET_VIEW_DESC rtv = makeFramebufferRTV(c.texture, view);
        const D3D12_DEPTH_STENCIL_VIEW_DESC dsv = makeFramebufferDSV(c.texture, view, false);
        EXPECT_EQ(rtv.ViewDimension, c.rtv) << c.what;
        EXPECT_EQ(dsv.ViewDimension, c.dsv) << c.what;
        int mip = -1;
        int first = -1;
        int size = -1;
        // The descriptions keep their fields in a union, so only the member named by ViewDimension
        // may be read; fields which that dimension lacks stay at -1 and are compared as such.
        switch (rtv.ViewDimension) {
        case D3D12_RTV_DIMENSION_TEXTURE1D:
            mip = int(rtv.Texture1D.MipSlice);
            EXPECT_EQ(int(dsv.Texture1D.MipSlice), mip) << c.what;
            break;
        case D3D12_RTV_DIMENSION_TEXTURE1DARRAY:
            mip = int(rtv.Texture1DArray.MipSlice);
            first = int(rtv.Texture1DArray.FirstArraySlice);
            size = int(rtv.Texture1DArray.ArraySize);
            EXPECT_EQ(int(dsv.Texture1DArray.ArraySize), size) << c.what;
            break;
        case D3D12_RTV_DIMENSION_TEXTURE2D:
            mip = int(rtv.Texture2D.MipSlice);
            EXPECT_EQ(int(dsv.Texture2D.MipSlice), mip) << c.what;
            break;
        case D3D12_RTV_DIMENSION_TEXTURE2DARRAY:
            mip = int(rtv.Texture2DArray.MipSlice);
            first = int(rtv.Texture2DArray.FirstArraySlice);
            size = int(rtv.Texture2DArray.ArraySize);
            EXPECT_EQ(int(dsv.Texture2DArray.FirstArraySlice), first) << c.what;
            EXPECT_EQ(int(dsv.Texture2DArray.ArraySize), size) << c.what;
            break;
        // Multisampled textures have a single mip level, so this member has no MipSlice and mip
        // stays -1.
        case D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY:
            first = int(rtv.Texture2DMSArray.FirstArraySlice);
            size = int(rtv.Texture2DMSArray.ArraySize);
            EXPECT_EQ(int(dsv.Texture2DMSArray.ArraySize), size) << c.what;
            break;
        case D3D12_RTV_DIMENSION_TEXTURE3D:
            mip = int(rtv.Texture3D.MipSlice);
            // A 3D attachment covers one depth slice, the first.
            EXPECT_EQ(rtv.Texture3D.FirstWSlice, 0u);
            EXPECT_EQ(rtv.Texture3D.WSize, 1u);
            break;
        // TEXTURE2DMS and UNKNOWN land here: they have nothing to read, so their rows expect -1
        // three times.
        default: break;
        }
        EXPECT_EQ(mip, c.mipSlice) << c.what;
        EXPECT_EQ(first, c.firstSlice) << c.what;
        EXPECT_EQ(size, c.arraySize) << c.what;
    }
}

TEST(D3D12FramebufferViews, FormatsAndReadOnlyDepth) {
    RenderTextureDesc color = textureOf(RenderTextureDimension::TEXTURE_2D, 1, 1, R8G8B8A8_UNORM);
    EXPECT_EQ(makeFramebufferRTV(color, nullptr).Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    // The texture is RGBA and the view BGRA, so the result shows that the view's format wins over
    // the texture's.
    const RenderTextureViewDesc typedView = viewOf(RenderTextureViewDimension::TEXTURE_2D, B8G8R8A8_UNORM, 0, 0, 1);
    EXPECT_EQ(makeFramebufferRTV(color, &typedView).Format, DXGI_FORMAT_B8G8R8A8_UNORM);

    RenderTextureDesc depthStencil = textureOf(RenderTextureDimension::TEXTURE_2D, 1, 1, R32G8X24_TYPELESS);
    const D3D12_DEPTH_STENCIL_VIEW_DESC writable = makeFramebufferDSV(depthStencil, nullptr, false);
    // A depth view cannot have a typeless format, so the texture's has to be turned into its
    // depth-stencil counterpart.
    EXPECT_EQ(writable.Format, DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_EQ(writable.Flags, D3D12_DSV_FLAG_NONE);
    RenderTextureDesc depth = textureOf(RenderTextureDimension::TEXTURE_2D, 1, 1, D32_FLOAT);
    const D3D12_DEPTH_STENCIL_VIEW_DESC readOnly = makeFramebufferDSV(depth, nullptr, true);
    EXPECT_EQ(readOnly.Format, DXGI_FORMAT_D32_FLOAT);
    // Compared as a whole value, so an added read-only stencil flag would fail; D32_FLOAT has no
    // stencil part.
    EXPECT_EQ(readOnly.Flags, D3D12_DSV_FLAG_READ_ONLY_DEPTH);
}

// The value is ticks times 1e9 over the frequency: at 10 MHz a tick is 100 ns, so 100 ticks give
// 10000. Two cases rule out short cuts. The hour is 8.64e10 ticks, whose product with 1e9 is
// 8.64e19 and overflows 64 bits, and a double, with 53 bits of precision, would lose the last 1 of
// 2^60 + 1.
TEST(D3D12Timestamps, TicksBecomeWholeNanoseconds) {
    EXPECT_EQ(d3d12TimestampNanoseconds(100, 10000000), 10000u);
    EXPECT_EQ(d3d12TimestampNanoseconds(0, 10000000), 0u);
    // Truncated, never rounded up: 1 tick at 3 MHz is 333.33 ns.
    EXPECT_EQ(d3d12TimestampNanoseconds(1, 3000000), 333u);
    // The whole count has to be scaled before truncating: three ticks cut to 333 ns each would add
    // up to 999.
    EXPECT_EQ(d3d12TimestampNanoseconds(3, 3000000), 1000u);
    // An hour of ticks at a GPU-like 24 MHz, exact.
    EXPECT_EQ(d3d12TimestampNanoseconds(3600ull * 24000000, 24000000), 3600ull * 1000000000);
    // Ticks past 2^53 keep their last digit.
    EXPECT_EQ(d3d12TimestampNanoseconds((1ull << 60) + 1, 1000000000), (1ull << 60) + 1);
    // A frequency of zero gives 0 instead of a division by zero.
    EXPECT_EQ(d3d12TimestampNanoseconds(1000, 0), 0u);
}

} // namespace
} // namespace trelm::test
