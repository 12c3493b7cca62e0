// Walking display lists.
//
// BM_SyntheticFrame: one F3DEX2 frame of 20,000 commands (per block: a model matrix, 32 vertices,
// 16 triangle pairs, a texture load with its tile set-up, a texture rectangle) walked through a
// planted microcode, against only reading the same commands (two word reads and a table look-up
// each), measured alternately in the same iterations. "ms_per_frame" is the walk's time per frame
// (goal: under 1), "ratio" the walk's time over the plain reading's.
//
// BM_FullSync: the same frame walked, then closed by the full sync with copy-to-RAM off and no
// device or shader cache (finalisation, tile validation, load replay, materials, stamping), against the walk itself in
// the same iterations. "ratio" is the full sync's time over the walk's (goal: at most 1), "draw_calls" the frame's draw
// calls.
//
// BM_FrameDigest: XXH3 of the workload's dump after three frames walked as BM_SyntheticFrame walks them
// ("walk"), and after three frames walked and closed as BM_FullSync closes them ("sync"). A change
// that must leave the frame's output alone is checked by comparing the label before and after.
//
// BM_MicrocodeHash: the detection's streaming hash of a text segment matched against the
// database's text rows as detection walks them (the stream fed up to each row with a digest, a
// digest taken there), against
// one-shot XXH3 over the same bytes (those the stream was fed) already in console byte order.
// "ratio" is the streaming throughput over the one-shot throughput (goal: at least 0.5).
#include <benchmark/benchmark.h>
#include <xxh_x86dispatch.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "display_list_writer.h"
#include "synthetic_frame.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/emulator_configuration.h"
#include "vexil/state.h"
#include "vexil/workload.h"
#include "vexil/workload_dump.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::DataAddress;
using bench::FrameAddress;
using bench::identifyPlantedMicrocode;
using bench::TextAddress;
using bench::writeFrame;

// A walk whose frames are closed by the full sync, with copy-to-RAM off and no device or shader
// cache.
struct SyncingWalk {
    Vexil::EmulatorConfiguration emulator;
    Vexil::State dl;
    Vexil::StateContext context;
    Vexil::DisplayListInterpreter interpreter;

    SyncingWalk(uint8_t* rdram, uint32_t* miWord, Vexil::Workload& workload) : dl(rdram, miWord, {}) {
        emulator.renderToRAM = false;
        context.emulatorConfiguration = &emulator;
        dl.setupRenderResources(context);
        dl.setCurrentWorkload(&workload);
    }
};

void BM_SyntheticFrame(benchmark::State& state) {
    uint8_t* rdram = tavric::allocate_rdram();
    if (rdram == nullptr) {
        state.SkipWithError("no game memory");
        return;
    }
    const uint32_t commands = writeFrame(rdram);
    uint32_t miWord = 0;
    Vexil::Workload workload;
    {
        Vexil::State dl(rdram, &miWord, {});
        dl.setCurrentWorkload(&workload);
        Vexil::DisplayListInterpreter interpreter;
        if (!identifyPlantedMicrocode(rdram, interpreter, dl)) {
            state.SkipWithError("the planted microcode was not identified");
            tavric::free_rdram(rdram);
            return;
        }
        const auto* list = reinterpret_cast<const Vexil::DisplayList*>(rdram + FrameAddress);
        const Vexil::GBI& table = *interpreter.currentGBI;

        Clock::duration walkTime{};
        Clock::duration readTime{};
        uint64_t frames = 0;
        uint64_t stamp = 1;
        for (auto _ : state) {
            workload.begin(stamp++);
            const Clock::time_point start = Clock::now();
            interpreter.processDisplayList(FrameAddress, list);
            dl.flushDrawCall();
            const Clock::time_point walked = Clock::now();
            uint64_t sum = 0;
            for (uint32_t i = 0; i < commands; i++) {
                const uint32_t word0 = list[i].word0;
                const uint32_t word1 = list[i].word1;
                const Vexil::CommandHandler handler = table.handlers[word0 >> 24];
                sum += word1 + uint64_t(reinterpret_cast<uintptr_t>(handler));
            }
            benchmark::DoNotOptimize(sum);
            const Clock::time_point read = Clock::now();
            walkTime += walked - start;
            readTime += read - walked;
            frames++;
        }
        if (workload.drawCallCount == 0 || workload.loadOperations.empty()) {
            state.SkipWithError("the frame recorded no draw calls or loads");
        }
        const double walkSeconds = std::chrono::duration<double>(walkTime).count();
        const double readSeconds = std::chrono::duration<double>(readTime).count();
        state.counters["commands"] = double(commands);
        state.counters["ms_per_frame"] = walkSeconds * 1000.0 / double(frames);
        state.counters["ratio"] = walkSeconds / readSeconds;
    }
    tavric::free_rdram(rdram);
}
BENCHMARK(BM_SyntheticFrame)->Unit(benchmark::kMicrosecond);

void BM_FullSync(benchmark::State& state) {
    uint8_t* rdram = tavric::allocate_rdram();
    if (rdram == nullptr) {
        state.SkipWithError("no game memory");
        return;
    }
    writeFrame(rdram);
    uint32_t miWord = 0;
    Vexil::Workload workload;
    {
        SyncingWalk walk(rdram, &miWord, workload);
        Vexil::State& dl = walk.dl;
        Vexil::DisplayListInterpreter& interpreter = walk.interpreter;
        if (!identifyPlantedMicrocode(rdram, interpreter, dl)) {
            state.SkipWithError("the planted microcode was not identified");
            tavric::free_rdram(rdram);
            return;
        }
        const auto* list = reinterpret_cast<const Vexil::DisplayList*>(rdram + FrameAddress);

        Clock::duration walkTime{};
        Clock::duration syncTime{};
        uint64_t frames = 0;
        uint32_t drawCalls = 0;
        for (auto _ : state) {
            workload.begin(dl.workloadStamp);
            const Clock::time_point start = Clock::now();
            interpreter.processDisplayList(FrameAddress, list);
            const Clock::time_point walked = Clock::now();
            dl.fullSync();
            const Clock::time_point synced = Clock::now();
            walkTime += walked - start;
            syncTime += synced - walked;
            drawCalls = uint32_t(workload.dynamicRenderParams.size());
            frames++;
        }
        if (drawCalls == 0 || workload.workloadId == 0) {
            state.SkipWithError("the full sync finalised no draw calls");
        }
        const double walkSeconds = std::chrono::duration<double>(walkTime).count();
        const double syncSeconds = std::chrono::duration<double>(syncTime).count();
        state.counters["draw_calls"] = double(drawCalls);
        state.counters["sync_ms_per_frame"] = syncSeconds * 1000.0 / double(frames);
        state.counters["ratio"] = syncSeconds / walkSeconds;
    }
    tavric::free_rdram(rdram);
}
BENCHMARK(BM_FullSync)->Unit(benchmark::kMicrosecond);

// The dump's digest as 16 hex digits, with the dump's length.
std::string frameDumpDigest(const Vexil::Workload& workload) {
    const std::string dump = Vexil::dumpWorkload(workload);
    char text[48];
    std::snprintf(text, sizeof(text), "%016llx/%zu",
                  static_cast<unsigned long long>(XXH3_64bits(dump.data(), dump.size())), dump.size());
    return text;
}

void BM_FrameDigest(benchmark::State& state) {
    uint8_t* rdram = tavric::allocate_rdram();
    if (rdram == nullptr) {
        state.SkipWithError("no game memory");
        return;
    }
    writeFrame(rdram);
    const auto* list = reinterpret_cast<const Vexil::DisplayList*>(rdram + FrameAddress);
    uint32_t miWord = 0;
    std::string label;
    for (auto _ : state) {
        Vexil::Workload walked;
        {
            Vexil::State dl(rdram, &miWord, {});
            dl.setCurrentWorkload(&walked);
            Vexil::DisplayListInterpreter interpreter;
            if (!identifyPlantedMicrocode(rdram, interpreter, dl)) {
                state.SkipWithError("the planted microcode was not identified");
                break;
            }
            for (uint64_t stamp = 1; stamp <= 3; stamp++) {
                walked.begin(stamp);
                interpreter.processDisplayList(FrameAddress, list);
                dl.flushDrawCall();
            }
        }
        Vexil::Workload synced;
        {
            SyncingWalk walk(rdram, &miWord, synced);
            if (!identifyPlantedMicrocode(rdram, walk.interpreter, walk.dl)) {
                state.SkipWithError("the planted microcode was not identified");
                break;
            }
            for (int frame = 0; frame < 3; frame++) {
                synced.begin(walk.dl.workloadStamp);
                walk.interpreter.processDisplayList(FrameAddress, list);
                walk.dl.fullSync();
            }
        }
        label = "walk=" + frameDumpDigest(walked) + " sync=" + frameDumpDigest(synced);
    }
    state.SetLabel(label);
    tavric::free_rdram(rdram);
}
BENCHMARK(BM_FrameDigest)->Iterations(1);

void BM_MicrocodeHash(benchmark::State& state) {
    uint8_t* rdram = tavric::allocate_rdram();
    if (rdram == nullptr) {
        state.SkipWithError("no game memory");
        return;
    }
    constexpr uint32_t SegmentBytes = 0x18D0;
    Vexil::test::plantMicrocode(rdram, nullptr, "", Vexil::GBIFamily::Unsupported, TextAddress, SegmentBytes,
                                DataAddress, 0x10, 3);
    std::vector<uint8_t> console(SegmentBytes);
    tavric::rdram::copy_from_rdram(console.data(), rdram, tavric::rdram::base_address + TextAddress, SegmentBytes);

    Vexil::GBIRegistry registry;
    const std::vector<Vexil::GBIHashRow>& rows = registry.database().textRows();
    const std::vector<uint32_t>& digestRows = registry.database().textDigestRows();

    // The bytes detection feeds the stream: up to the longest text row with a digest.
    Vexil::GBIMatchContext probe;
    registry.startSegment(probe, rdram, TextAddress);
    int32_t probeResult = -1;
    registry.matchHashRows(probe, rows, digestRows, probeResult);
    const uint32_t fedBytes = probe.fed;

    Clock::duration streamTime{};
    Clock::duration oneShotTime{};
    uint64_t bytes = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        Vexil::GBIMatchContext context;
        registry.startSegment(context, rdram, TextAddress);
        int32_t result = -1;
        registry.matchHashRows(context, rows, digestRows, result);
        benchmark::DoNotOptimize(result);
        const Clock::time_point streamed = Clock::now();
        const uint64_t digest = XXH3_64bits(console.data(), fedBytes);
        benchmark::DoNotOptimize(digest);
        const Clock::time_point done = Clock::now();
        streamTime += streamed - start;
        oneShotTime += done - streamed;
        bytes += fedBytes;
    }
    state.counters["bytes"] = double(fedBytes);
    const double streamSeconds = std::chrono::duration<double>(streamTime).count();
    const double oneShotSeconds = std::chrono::duration<double>(oneShotTime).count();
    state.counters["stream_bytes_per_second"] = double(bytes) / streamSeconds;
    state.counters["one_shot_bytes_per_second"] = double(bytes) / oneShotSeconds;
    state.counters["ratio"] = oneShotSeconds / streamSeconds;
    tavric::free_rdram(rdram);
}
BENCHMARK(BM_MicrocodeHash)->Unit(benchmark::kMicrosecond);

} // namespace
