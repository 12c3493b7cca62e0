// The scan of a mods folder of 400 mods, each with a manifest of ten options and a stored option
// file, opened by the registry's scan (which also reads the stored options, looks for the content
// markers and the thumbnail, and prints a line per mod): 200 zip packages and 200 loose folders,
// then 400 loose folders (the arguments: packages, folders).
//
// The reference, measured in the same iteration: reading each mod's "mod.json" alone, through the
// zip reader over a mapping of the package or through the file system. Counter "x_reference" is
// the scan's time over the reference's; the goal is at most 3.
//
// The scan reads the mods on one thread per processor the process may use (eight at most) and the
// references read on one: run the benchmark under `taskset -c 0` to compare them on one processor.
//
// A second reference shows how much of the scan the two documents every mod needs cost by
// themselves: the same reads plus parsing "mod.json" and reading and parsing the stored option
// file with the JSON library (counter "x_parsed_reference", the scan's time over this one's).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/zip_reader.h"
#include "platform/file_mapping.h"
#include "tavric/config_path.h"
#include "tavric/mods/mod_registry.h"
#include "tavric/version.h"
#include "temp_folder.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

json options() {
    json list = json::array();
    for (int i = 0; i < 3; ++i) {
        list.push_back({{"id", "level" + std::to_string(i)},
                        {"name", "Level"},
                        {"description", "How much of it."},
                        {"type", "Enum"},
                        {"options", {"Off", "Low", "Medium", "High"}},
                        {"default", "Low"}});
        list.push_back({{"id", "amount" + std::to_string(i)},
                        {"name", "Amount"},
                        {"type", "Number"},
                        {"min", 0},
                        {"max", 100},
                        {"step", 1},
                        {"default", 50}});
    }
    for (int i = 0; i < 2; ++i) {
        list.push_back({{"id", "name" + std::to_string(i)}, {"name", "Name"}, {"type", "String"}, {"default", "x"}});
        list.push_back({{"id", "flag" + std::to_string(i)}, {"name", "Flag"}, {"type", "Bool"}, {"default", true}});
    }
    return list;
}

std::string manifest(const std::string& id) {
    return json{{"game_id", "mm"},
                {"id", id},
                {"display_name", "Mod " + id},
                {"description", "A mod of the benchmark, with a description of a few words."},
                {"version", "1.2.3"},
                {"authors", {"Ann", "Bo"}},
                {"minimum_tavric_version", "0.0.0"},
                {"config_schema", {{"options", options()}}}}
        .dump();
}

std::string stored_options(const std::string& id) {
    json storage;
    for (int i = 0; i < 3; ++i) {
        storage["level" + std::to_string(i)] = "High";
        storage["amount" + std::to_string(i)] = 70;
    }
    for (int i = 0; i < 2; ++i) {
        storage["name" + std::to_string(i)] = "stored";
        storage["flag" + std::to_string(i)] = false;
    }
    return json{{"mod_id", id}, {"mod_version", "1.2.3"}, {"tavric_version", "1.0.0"}, {"storage", storage}}.dump(4);
}

struct ModsFolder {
    ModsFolder(int packages, int folders) {
        fs::create_directories(mods);
        fs::create_directories(temp.path() / "mod_config");
        for (int i = 0; i < packages; ++i) {
            const std::string id = "package" + std::to_string(i);
            const fs::path path = mods / (id + ".kzp");
            zip_fixtures::write_zip(path,
                                    {{"mod.json", zip_fixtures::text(manifest(id)), zip_fixtures::Method::Deflate},
                                     {"readme.txt", zip_fixtures::text("Read me."), zip_fixtures::Method::Deflate}});
            package_paths.push_back(path);
            write(temp.path() / "mod_config" / (id + ".json"), stored_options(id));
            stored_option_files.push_back(temp.path() / "mod_config" / (id + ".json"));
        }
        for (int i = 0; i < folders; ++i) {
            const std::string id = "folder" + std::to_string(i);
            fs::create_directories(mods / id);
            write(mods / id / "mod.json", manifest(id));
            write(mods / id / "readme.txt", "Read me.");
            folder_manifests.push_back(mods / id / "mod.json");
            write(temp.path() / "mod_config" / (id + ".json"), stored_options(id));
            stored_option_files.push_back(temp.path() / "mod_config" / (id + ".json"));
        }
    }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    test_support::TempFolder temp{"bench_mod_scan"};
    fs::path mods = temp.path() / "mods";
    std::vector<fs::path> package_paths;
    std::vector<fs::path> folder_manifests;
    std::vector<fs::path> stored_option_files;
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads every mod.json as the reference does, and with `Parse` parses each and reads and parses
// every stored option file too; the bytes read, so nothing is optimised away. Kept out of line so
// an instruction-counting profiler can count it apart from the scan.
template <bool Parse>
[[gnu::noinline]] size_t read_manifests(const ModsFolder& folder) {
    size_t bytes = 0;
    const auto take = [&](auto first, auto last) {
        bytes += static_cast<size_t>(last - first);
        if constexpr (Parse) {
            bytes += json::parse(first, last, nullptr, false).size();
        }
    };
    for (const fs::path& path : folder.package_paths) {
        platform::FileMapping mapping;
        archive::ZipReader reader;
        std::vector<std::uint8_t> contents;
        if (mapping.open(path) && reader.open({mapping.data(), static_cast<size_t>(mapping.size())})) {
            if (auto index = reader.find("mod.json")) {
                reader.extract_to_vector(*index, contents);
            }
        }
        take(contents.cbegin(), contents.cend());
    }
    for (const fs::path& path : folder.folder_manifests) {
        const std::string text = read_text(path);
        take(text.cbegin(), text.cend());
    }
    if constexpr (Parse) {
        for (const fs::path& path : folder.stored_option_files) {
            const std::string text = read_text(path);
            take(text.cbegin(), text.cend());
        }
    }
    return bytes;
}

// Standard output goes nowhere while the scan prints its lines.
class QuietOutput {
public:
    QuietOutput() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietOutput() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_ = -1;
};

void BM_ScanModsFolder(benchmark::State& state) {
    static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<ModsFolder>> folders;
    std::unique_ptr<ModsFolder>& made = folders[{state.range(0), state.range(1)}];
    if (!made) {
        made = std::make_unique<ModsFolder>(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    }
    const ModsFolder& folder = *made;
    tavric::set_config_path(folder.temp.path());
    tavric::set_project_version(tavric::Version{1, 0, 0, {}});
    tavric::mods::ModRegistry registry(std::chrono::milliseconds(1000));
    registry.register_mod_game_id("mm");
    Clock::duration scan_time{}, reference_time{}, parsed_reference_time{};
    size_t opened = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            QuietOutput quiet;
            const auto failures = registry.scan_mod_folder(folder.mods);
            if (!failures.empty()) {
                state.SkipWithError("a mod did not open");
                return;
            }
        }
        const auto scanned = Clock::now();
        benchmark::DoNotOptimize(read_manifests<false>(folder));
        const auto read = Clock::now();
        benchmark::DoNotOptimize(read_manifests<true>(folder));
        const auto parsed = Clock::now();
        scan_time += scanned - start;
        reference_time += read - scanned;
        parsed_reference_time += parsed - read;
        state.SetIterationTime(std::chrono::duration<double>(scanned - start).count());
        opened = registry.get_mod_details_for_game("").size();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["mods"] = static_cast<double>(opened);
    state.counters["scan_ms"] = std::chrono::duration<double, std::milli>(scan_time).count() / iterations;
    state.counters["reference_ms"] = std::chrono::duration<double, std::milli>(reference_time).count() / iterations;
    state.counters["x_reference"] =
        std::chrono::duration<double>(scan_time) / std::chrono::duration<double>(reference_time);
    state.counters["parsed_reference_ms"] =
        std::chrono::duration<double, std::milli>(parsed_reference_time).count() / iterations;
    state.counters["x_parsed_reference"] =
        std::chrono::duration<double>(scan_time) / std::chrono::duration<double>(parsed_reference_time);
    registry.shutdown();
    tavric::set_config_path({});
}
BENCHMARK(BM_ScanModsFolder)->Args({200, 200})->Args({0, 400})->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
