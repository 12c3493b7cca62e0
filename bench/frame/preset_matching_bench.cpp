// PresetLibrary::matchDrawCall on 2,000 draw-call keys against 64 rules once every key was seen
// (each call then costs the key's hash and a cache lookup), against XXH3 of the same 88-byte keys,
// measured alternately in the same iterations. The counter "ratio" is the matching time over the
// hashing time (goal: at most 3).
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "vexil/preset_library.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rules = 64;
constexpr int Keys = 2000;

Vexil::DrawCallKey randomKey(std::mt19937_64& random) {
    Vexil::DrawCallKey key;
    const int tiles = int(random() % 3);
    for (int i = 0; i < tiles; i++) {
        key.tmemHashes[i] = random() | 1;
    }
    key.combineL = uint32_t(random());
    key.combineH = uint32_t(random());
    key.otherModeL = uint32_t(random());
    key.otherModeH = uint32_t(random());
    key.geometryMode = uint32_t(random());
    return key;
}

void BM_MatchDrawCallWarm(benchmark::State& state) {
    std::mt19937_64 random(7);
    std::vector<Vexil::DrawCallKey> keys;
    for (int i = 0; i < Keys; i++) {
        keys.push_back(randomKey(random));
    }
    Vexil::PresetLibrary library;
    for (int m = 0; m < 8; m++) {
        Vexil::PresetMaterial material;
        material.description.specularExponent = float(m);
        library.setMaterialPreset("material " + std::to_string(m), material);
    }
    // Rules made from the keys, each comparing one part of its key: keys that share that part
    // with a rule's key (every key without textures, for a texture rule made from one) get its
    // material.
    const uint64_t attributes[4] = {Vexil::DrawCallMask::Combine, Vexil::DrawCallMask::Texture,
                                    Vexil::DrawCallMask::OtherMode, Vexil::DrawCallMask::GeometryMode};
    for (int r = 0; r < Rules; r++) {
        Vexil::PresetDrawCall rule;
        rule.key = keys[size_t(r) * 8];
        rule.mask.attribute = attributes[r % 4];
        rule.mask.otherModeL = 0xFFFFFFFFu;
        rule.mask.otherModeH = 0xFFFFFFFFu;
        rule.mask.geometryMode = 0xFFFFFFFFu;
        rule.materialPresetName = "material " + std::to_string(r % 8);
        library.setPreset("rule " + std::to_string(r), rule);
    }
    uint64_t matched = 0;
    for (const Vexil::DrawCallKey& key : keys) {
        matched += library.matchDrawCall(key).size();
    }

    Clock::duration matchTime{};
    Clock::duration hashTime{};
    uint64_t sink = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (const Vexil::DrawCallKey& key : keys) {
            sink += library.matchDrawCall(key).size();
        }
        const Clock::time_point matchedAll = Clock::now();
        for (const Vexil::DrawCallKey& key : keys) {
            sink += XXH3_64bits(&key, sizeof(key));
        }
        const Clock::time_point done = Clock::now();
        benchmark::DoNotOptimize(sink);
        matchTime += matchedAll - start;
        hashTime += done - matchedAll;
    }
    const double calls = double(Keys) * double(state.iterations());
    const double matchSeconds = std::chrono::duration<double>(matchTime).count();
    const double hashSeconds = std::chrono::duration<double>(hashTime).count();
    state.counters["materials_given"] = double(matched);
    state.counters["match_ns"] = matchSeconds / calls * 1e9;
    state.counters["xxh3_ns"] = hashSeconds / calls * 1e9;
    state.counters["ratio"] = matchSeconds / hashSeconds;
}
BENCHMARK(BM_MatchDrawCallWarm)->Unit(benchmark::kMicrosecond);

} // namespace
