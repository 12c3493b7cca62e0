// Reading a texture pack: a 200 MB Zstandard archive of 5,000 members, written into a temporary
// folder when the benchmark starts and removed when it ends.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "vexil/file_system.h"
#include "zip_fixtures.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t member_count = 5000;
constexpr std::size_t member_size = 40000;

class Pack {
public:
    Pack() {
        path = folder.path() / "pack.qpz";
        // Mostly incompressible texels, as block-compressed textures are: the pack stays near
        // its uncompressed size.
        zip_fixtures::Bytes pool = zip_fixtures::sample_bytes(1 << 20, 42, 0.95);
        std::mt19937 random(7);
        std::vector<zip_fixtures::Member> members;
        members.reserve(member_count);
        for (std::size_t i = 0; i < member_count; ++i) {
            std::size_t at = random() % (pool.size() - member_size);
            zip_fixtures::Bytes data(pool.begin() + static_cast<std::ptrdiff_t>(at),
                                     pool.begin() + static_cast<std::ptrdiff_t>(at + member_size));
            data[0] = static_cast<std::uint8_t>(i);
            members.push_back({"textures/" + std::to_string(i) + ".dds", std::move(data), zip_fixtures::Method::Zstandard});
        }
        zip_fixtures::write_zip(path, members);
    }
    test_support::TempFolder folder{"bench_archive"};
    fs::path path;
};

const Pack& pack() {
    static Pack instance;
    return instance;
}

void BM_ReadEveryEntry(benchmark::State& state) {
    auto fileSystem = Vexil::FileSystemZip::create(pack().path, "");
    if (!fileSystem) {
        state.SkipWithError("the pack did not open");
        return;
    }
    std::vector<std::string> names;
    for (auto it = fileSystem->begin(); !it->equals(*fileSystem->end()); it->increment()) {
        names.push_back(it->value());
    }
    std::vector<std::uint8_t> buffer;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& name : names) {
            buffer.resize(fileSystem->getSize(name));
            if (!fileSystem->load(name, buffer.data(), buffer.size())) {
                state.SkipWithError("a member failed to load");
                return;
            }
            bytes += buffer.size();
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["entries"] = static_cast<double>(names.size());
    state.counters["pack_MB"] = static_cast<double>(fs::file_size(pack().path)) / 1e6;
}
BENCHMARK(BM_ReadEveryEntry)->Unit(benchmark::kMillisecond);

void BM_OpenPack(benchmark::State& state) {
    for (auto _ : state) {
        auto fileSystem = Vexil::FileSystemZip::create(pack().path, "");
        benchmark::DoNotOptimize(fileSystem.get());
    }
}
BENCHMARK(BM_OpenPack)->Unit(benchmark::kMillisecond);

} // namespace
