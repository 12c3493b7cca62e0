// The device's choice of adapter and the capabilities it reports, over a table of adapters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3d12_rules.h"

namespace trelm::test {
namespace {

// Runs the adapter chooser over tables of fake adapters, and separately derives capabilities from
// hand-filled feature answers, so no real device is needed. The table source answers each describe
// and open call from its entries. After a successful open, the chooser has to keep or discard that
// same index before it opens another. The source tracks the pending device and logs what was
// opened and kept, and the cases compare those logs with the chooser's result.
struct FakeAdapter {
    std::string name;
    uint64_t memory = 0;
    uint32_t flags = 0;
    bool deviceMade = true;
    HRESULT shaderModelResult = S_OK;
};

// Records what the chooser asked of each adapter, and checks that every device it opened was kept or
// discarded exactly once and that only one stays kept.
class TableSource : public D3D12AdapterSource {
public:
    explicit TableSource(std::vector<FakeAdapter> table) : adapters(std::move(table)) {}

    bool describe(uint32_t index, D3D12AdapterInfo& info) override {
        // Returning false past the last entry is how a caller learns that the list has ended, so
        // an empty table ends at index 0.
        if (index >= adapters.size()) {
            return false;
        }
        info.name = adapters[index].name;
        info.dedicatedVideoMemory = adapters[index].memory;
        info.flags = adapters[index].flags;
        return true;
    }
    bool open(uint32_t index, HRESULT& shaderModelResult) override {
        // An EXPECT, because the ASSERT macros return void and cannot be used in a function that
        // returns bool.
        EXPECT_EQ(open_, -1) << "a device opened before the previous one was kept or discarded";
        // Logged before the device is known to exist, so an adapter whose device cannot be made
        // still shows up in the expected list.
        opened.push_back(index);
        if (!adapters[index].deviceMade) {
            // No device is pending after this, so neither keep nor discard may follow for this
            // index.
            return false;
        }
        open_ = static_cast<int32_t>(index);
        // A failing result still comes with a return of true: the device exists, and the chooser
        // has to discard it if it rules the adapter out.
        shaderModelResult = adapters[index].shaderModelResult;
        return true;
    }
    void keep(uint32_t index) override {
        EXPECT_EQ(open_, static_cast<int32_t>(index));
        // Overwrites any earlier index, so the value left at the end is that of the last device
        // kept.
        kept = open_;
        open_ = -1;
    }
    void discard(uint32_t index) override {
        EXPECT_EQ(open_, static_cast<int32_t>(index));
        open_ = -1;
    }

    std::vector<FakeAdapter> adapters;
    std::vector<uint32_t> opened;
    // Starts at -1, the value the chooser returns when no adapter fits, so the two can be compared
    // directly.
    int32_t kept = -1;

private:
    // Index of the device opened but not yet kept or discarded, or -1 when there is none.
    int32_t open_ = -1;
};

// 64 bits wide because the products need it: 16384 * kMiB is 2^34.
constexpr uint64_t kMiB = 1 << 20;
// Separate bits, so one adapter can be both software and remote, as the "Soft" entry is.
constexpr uint32_t kSoftware = 0x2;
constexpr uint32_t kRemote = 0x1;

TEST(D3D12AdapterChoice, Cases) {
    const struct {
        const char* name;
        std::vector<FakeAdapter> adapters;
        std::string preferred;
        int32_t chosen;
        // Indices passed to open, in order. Skipped adapters are absent, and so are those after a
        // preferred match.
        std::vector<uint32_t> opened;
        // The listing leaves out software and remote adapters but keeps those whose device cannot
        // be made, and those the search never reaches, such as "Bigger".
        std::vector<std::string> names;
    } cases[] = {
        {"only the software rasteriser", {{"Basic Render", 0, kSoftware}}, "", -1, {}, {}},
        {"remote and software adapters are skipped",
         {{"Remote", 8192 * kMiB, kRemote}, {"GPU", 512 * kMiB}, {"Soft", 0, kSoftware | kRemote}},
         "",
         1,
         {1},
         {"GPU"}},
        {"equal memory, no preferred name: the first wins",
         {{"A", 2048 * kMiB}, {"B", 2048 * kMiB}},
         "",
         0,
         {0, 1},
         {"A", "B"}},
        {"most memory wins",
         {{"A", 1024 * kMiB}, {"B", 4096 * kMiB}, {"C", 2048 * kMiB}},
         "",
         1,
         {0, 1, 2},
         {"A", "B", "C"}},
        {"a preferred later adapter with less memory is taken and ends the search",
         {{"Big", 8192 * kMiB}, {"Small", 1024 * kMiB}, {"Bigger", 16384 * kMiB}},
         "Small",
         1,
         {0, 1},
         {"Big", "Small", "Bigger"}},
        {"a preferred name that matches nothing",
         {{"A", 1024 * kMiB}, {"B", 4096 * kMiB}},
         "Elsewhere",
         1,
         {0, 1},
         {"A", "B"}},
        {"a device that cannot be made is passed over",
         {{"A", 4096 * kMiB, 0, false}, {"B", 1024 * kMiB}},
         "",
         1,
         {0, 1},
         {"A", "B"}},
        {"an unknown shader model still yields a device",
         {{"A", 1024 * kMiB, 0, true, E_INVALIDARG}},
         "",
         0,
         {0},
         {"A"}},
        {"a failed shader-model query rules the adapter out",
         {{"A", 4096 * kMiB, 0, true, E_FAIL}, {"B", 1024 * kMiB}},
         "",
         1,
         {0, 1},
         {"A", "B"}},
        {"empty names are equal", {{"A", 4096 * kMiB}, {"", 1024 * kMiB}}, "", 1, {0, 1}, {"A", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableSource source(c.adapters);
        // Runs on the same source as the chooser, so a listing that opened a device would add to
        // the log and break the last check.
        EXPECT_EQ(listD3D12AdapterNames(source), c.names);
        EXPECT_EQ(chooseD3D12Adapter(source, c.preferred), c.chosen);
        EXPECT_EQ(source.kept, c.chosen);
        EXPECT_EQ(source.opened, c.opened);
    }
}

TEST(D3D12Capabilities, FromFeatureAnswersAndMemory) {
    D3D12FeatureAnswers none;
    // Exactly 512 MiB does not yet prefer HDR. One byte more, checked further down, does, so the
    // comparison is strict.
    const RenderDeviceCapabilities plain = makeD3D12Capabilities(none, 512 * kMiB);
    EXPECT_FALSE(plain.raytracing);
    EXPECT_FALSE(plain.raytracingStateUpdate);
    EXPECT_FALSE(plain.sampleLocations);
    EXPECT_FALSE(plain.resolveModes);
    EXPECT_FALSE(plain.preferHDR);
    // These hold even with default answers, so they do not depend on the feature queries.
    EXPECT_TRUE(plain.geometryShader && plain.descriptorIndexing && plain.scalarBlockLayout &&
                plain.bufferDeviceAddress && plain.samplerMirrorClampToEdge && plain.presentWait &&
                plain.dualSourceBlending && plain.specializedShaders);
    EXPECT_FALSE(plain.displayTiming);
    EXPECT_FALSE(plain.indexTypeUint8);
    EXPECT_EQ(plain.preferredSwapChainFormat, B8G8R8A8_UNORM);
    EXPECT_EQ(plain.maxTextureSize, 16384u);
    EXPECT_TRUE(makeD3D12Capabilities(none, 512 * kMiB + 1).preferHDR);

    D3D12FeatureAnswers answers;
    answers.options2 = true;
    // Tier 0 shows that the two capabilities differ: resolve modes are on already, while sample
    // locations wait for tier 1.
    answers.programmableSamplePositionsTier = 0;
    answers.options5 = true;
    // Tier 1.0 turns on raytracing but not state updates, which arrive with tier 1.1 below.
    answers.raytracingTier = D3D12_RAYTRACING_TIER_1_0;
    RenderDeviceCapabilities capabilities = makeD3D12Capabilities(answers, 0);
    EXPECT_TRUE(capabilities.resolveModes);
    EXPECT_FALSE(capabilities.sampleLocations);
    EXPECT_TRUE(capabilities.raytracing);
    EXPECT_FALSE(capabilities.raytracingStateUpdate);
    answers.programmableSamplePositionsTier = 1;
    answers.raytracingTier = D3D12_RAYTRACING_TIER_1_1;
    capabilities = makeD3D12Capabilities(answers, 0);
    EXPECT_TRUE(capabilities.sampleLocations);
    EXPECT_TRUE(capabilities.raytracingStateUpdate);
}

} // namespace
} // namespace trelm::test
