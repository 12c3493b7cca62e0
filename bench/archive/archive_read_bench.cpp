// Reading a texture pack: 200 MB archives of 5,000 members, one per compression method, written
// into a temporary folder when first used and removed when the program ends.
//
// Each iteration reads every member through the pack reader and, in the same iteration, runs
// the reference over the same members: a plain memcpy of as many bytes from the mapped pack
// (counter "x_memcpy", the reader's speed as a share of memcpy's), and for Deflate members the
// whole-stream zlib inflate with zlib's CRC-32 that the reader once used ("x_zlib", how many
// times faster the reader is).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <span>

#include "archive/zip_reader.h"
#include "temp_folder.h"
#include "vexil/file_system.h"
#include "vexil/mapped_file.h"
#include "zip_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t member_count = 5000;
constexpr std::size_t member_size = 40000;

using Clock = std::chrono::steady_clock;

class Pack {
public:
    explicit Pack(zip_fixtures::Method method) {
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
            members.push_back({"textures/" + std::to_string(i) + ".dds", std::move(data), method});
        }
        zip_fixtures::write_zip(path, members);
    }
    test_support::TempFolder folder{"bench_archive"};
    fs::path path;
};

const Pack& pack(zip_fixtures::Method method) {
    static std::map<zip_fixtures::Method, std::unique_ptr<Pack>> packs;
    std::unique_ptr<Pack>& p = packs[method];
    if (!p) {
        p = std::make_unique<Pack>(method);
    }
    return *p;
}

// Where each member's data starts in the pack, for the references.
struct MemberData {
    std::size_t offset;
    archive::EntryData entry;
};

std::vector<MemberData> member_data(std::span<const std::uint8_t> bytes) {
    archive::ZipReader reader;
    std::vector<MemberData> out;
    if (!reader.open(bytes)) {
        return out;
    }
    for (const archive::ZipEntry& e : reader.entries()) {
        const std::uint8_t* header = bytes.data() + e.data.local_header_offset;
        const std::size_t names = std::size_t{header[26]} | std::size_t{header[27]} << 8;
        const std::size_t extra = std::size_t{header[28]} | std::size_t{header[29]} << 8;
        out.push_back({static_cast<std::size_t>(e.data.local_header_offset) + 30 + names + extra, e.data});
    }
    return out;
}

// The reader's former Deflate path: one raw inflate of the whole member, then zlib's CRC-32.
bool zlib_inflate(std::span<const std::uint8_t> pack, const MemberData& m, std::uint8_t* out) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        return false;
    }
    zs.next_in = const_cast<Bytef*>(pack.data() + m.offset);
    zs.avail_in = static_cast<uInt>(m.entry.compressed_size);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(m.entry.uncompressed_size);
    const int ret = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return ret == Z_STREAM_END && crc32_z(0, out, m.entry.uncompressed_size) == m.entry.crc32;
}

void read_every_member(benchmark::State& state, zip_fixtures::Method method) {
    const fs::path& path = pack(method).path;
    auto fileSystem = Vexil::FileSystemZip::create(path, "");
    Vexil::MappedFile mapping;
    if (!fileSystem || !mapping.open(path)) {
        state.SkipWithError("the pack did not open");
        return;
    }
    const std::span<const std::uint8_t> bytes(mapping.data(), static_cast<std::size_t>(mapping.size()));
    const std::vector<MemberData> members = member_data(bytes);
    std::vector<std::string> names;
    for (const MemberData& m : members) {
        names.push_back("textures/" + std::to_string(&m - members.data()) + ".dds");
    }
    std::vector<std::uint8_t> buffer(member_size);
    std::uint64_t bytes_read = 0;
    Clock::duration reader_time{}, memcpy_time{}, zlib_time{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const std::string& name : names) {
            if (!fileSystem->load(name, buffer.data(), buffer.size())) {
                state.SkipWithError("a member failed to load");
                return;
            }
            benchmark::DoNotOptimize(buffer.data());
            bytes_read += buffer.size();
        }
        const auto read = Clock::now();
        for (const MemberData& m : members) {
            const std::size_t n = std::min<std::size_t>(member_size, bytes.size() - m.offset);
            std::memcpy(buffer.data(), bytes.data() + m.offset, n);
            benchmark::DoNotOptimize(buffer.data());
        }
        const auto copied = Clock::now();
        if (method == zip_fixtures::Method::Deflate) {
            for (const MemberData& m : members) {
                if (!zlib_inflate(bytes, m, buffer.data())) {
                    state.SkipWithError("zlib refused a member");
                    return;
                }
                benchmark::DoNotOptimize(buffer.data());
            }
        }
        reader_time += read - start;
        memcpy_time += copied - read;
        zlib_time += Clock::now() - copied;
        state.SetIterationTime(std::chrono::duration<double>(read - start).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes_read));
    state.counters["entries"] = static_cast<double>(names.size());
    state.counters["pack_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
    state.counters["x_memcpy"] =
        std::chrono::duration<double>(memcpy_time) / std::chrono::duration<double>(reader_time);
    if (method == zip_fixtures::Method::Deflate) {
        state.counters["x_zlib"] =
            std::chrono::duration<double>(zlib_time) / std::chrono::duration<double>(reader_time);
    }
}

void BM_ReadEveryStoredMember(benchmark::State& state) { read_every_member(state, zip_fixtures::Method::Stored); }
BENCHMARK(BM_ReadEveryStoredMember)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadEveryZstandardMember(benchmark::State& state) { read_every_member(state, zip_fixtures::Method::Zstandard); }
BENCHMARK(BM_ReadEveryZstandardMember)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadEveryDeflateMember(benchmark::State& state) { read_every_member(state, zip_fixtures::Method::Deflate); }
BENCHMARK(BM_ReadEveryDeflateMember)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenPack(benchmark::State& state) {
    for (auto _ : state) {
        auto fileSystem = Vexil::FileSystemZip::create(pack(zip_fixtures::Method::Zstandard).path, "");
        benchmark::DoNotOptimize(fileSystem.get());
    }
}
BENCHMARK(BM_OpenPack)->Unit(benchmark::kMillisecond);

} // namespace
