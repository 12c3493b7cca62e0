// Buffer allocation and free through a general memory pool against one device allocation per
// buffer, measured in the same run: a working set of live buffers where each iteration makes one
// buffer and, once the set is full, frees a random one. The ratio of the two times is printed at the
// end (below 1: the pool is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "trelm/render_interface.h"

namespace {

constexpr uint64_t kBufferSize = 64 * 1024;

// Allocates through `make` and frees at random, keeping `liveTarget` buffers alive.
template <typename Make>
void churn(benchmark::State& state, Make make) {
    const auto liveTarget = static_cast<size_t>(state.range(0));
    std::mt19937 rng(42);
    std::vector<std::unique_ptr<trelm::RenderBuffer>> live;
    live.reserve(liveTarget + 1);
    for (auto _ : state) {
        live.push_back(make());
        if (live.size() > liveTarget) {
            const size_t victim = rng() % live.size();
            live[victim] = std::move(live.back());
            live.pop_back();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

trelm::RenderBufferDesc bufferDesc() {
    trelm::RenderBufferDesc desc;
    desc.size = kBufferSize;
    desc.heapType = trelm::RenderHeapType::DEFAULT;
    desc.flags = trelm::RenderBufferFlag::STORAGE;
    return desc;
}

// Keeps each benchmark's time per iteration by name, to print the ratios after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.args][run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void printRatios() const {
        for (const auto& [args, byName] : times_) {
            const auto pool = byName.find("pool_allocate_free");
            const auto dedicated = byName.find("device_allocation_per_buffer");
            if (pool != byName.end() && dedicated != byName.end() && dedicated->second > 0.0) {
                printf("pool / device allocation per buffer, %s live: %.3f\n", args.c_str(),
                       pool->second / dedicated->second);
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<trelm::RenderInterface> renderInterface = trelm::createVulkanInterface();
    std::unique_ptr<trelm::RenderDevice> device = renderInterface ? renderInterface->createDevice("") : nullptr;
    if (!device) {
        fprintf(stderr, "No Vulkan device: nothing to measure.\n");
        return 1;
    }
    trelm::RenderPoolDesc poolDesc;
    poolDesc.heapType = trelm::RenderHeapType::DEFAULT;
    poolDesc.allowOnlyBuffers = true;
    std::unique_ptr<trelm::RenderPool> pool = device->createPool(poolDesc);
    const trelm::RenderBufferDesc desc = bufferDesc();

    for (int64_t live : {16, 256}) {
        benchmark::RegisterBenchmark("pool_allocate_free", [&](benchmark::State& state) {
            churn(state, [&] { return pool->createBuffer(desc); });
        })->Arg(live);
        benchmark::RegisterBenchmark("device_allocation_per_buffer", [&](benchmark::State& state) {
            churn(state, [&] { return device->createBuffer(desc); });
        })->Arg(live);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    pool.reset();
    device.reset();
    return 0;
}
