// One audio task of a typical command list: eight voices, each ADPCM-decoded, resampled and
// envelope-mixed into a stereo pair, then interleaved and saved, for 1/60 s of 48 kHz stereo
// (800 frames, in five chunks of 160), run as the SP Task Thread runs it: the task runner loads the
// data image from game memory and calls the microcode. The "x_real_time" counter is how many
// seconds of audio the microcode produces per second of host time. The same list less its filter
// commands (the loop, buffer commands and DMA alone), and that with only one kind of filter
// command added back, tell each kind's share: its time less the loop's. Also the tables' set-up.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "audio_fixture.h"
#include "tavric/audio/task_runner.h"

using namespace audio_test;

namespace {

constexpr uint32_t list_at = 0x10000;
constexpr uint32_t samples_at = 0x20000; // compressed voice data
constexpr uint32_t states_at = 0x80000;  // filter state blocks
constexpr uint32_t output_at = 0x90000;  // interleaved output
constexpr uint32_t image_at = 0xA0000;   // the data image
constexpr uint32_t voices = 8;
constexpr uint32_t chunks = 5;
constexpr uint16_t chunk_bytes = 320; // 160 samples

// Buffer offsets (from the buffer area base).
constexpr uint16_t compressed = 0x000, decoded = 0x060, resampled = 0x1C0, dry_left = 0x300, dry_right = 0x440,
                   interleaved = 0x580;

// Which filter commands the list keeps.
enum Filters : uint32_t { no_filters = 0, with_adpcm = 1, with_resample = 2, with_envmixer = 4, all_filters = 7 };

struct Task {
    TestRdram ram{0x1000000 + 0x10000};
    moravex::OSTask record{};

    explicit Task(uint32_t filters) {
        std::mt19937 rng(48000);
        for (uint32_t i = 0; i < 0x40000; ++i) {
            ram.set_byte(samples_at + i, static_cast<uint8_t>(rng()));
        }
        DataImage image = DataImage::standard();
        for (uint32_t a = 0x4C0; a < 0x5C0; a += 2) {
            image.u16(a, static_cast<uint16_t>(static_cast<int16_t>(rng() % 4096) - 2048));
        }
        for (uint32_t a = 0; a < image.bytes.size(); ++a) {
            ram.set_byte(image_at + a, image.bytes[a]);
        }
        std::vector<std::pair<uint32_t, uint32_t>> cmds;
        const auto setbuff = [&](uint8_t flags, uint16_t in, uint16_t out, uint16_t count) {
            cmds.push_back({command_word(A_SETBUFF, flags, in), (uint32_t{out} << 16) | count});
        };
        cmds.push_back({command_word(A_SEGMENT, 0, 0), 0x01000000});
        for (uint32_t c = 0; c < chunks; ++c) {
            cmds.push_back({command_word(A_CLEARBUFF, 0, dry_left), chunk_bytes});
            cmds.push_back({command_word(A_CLEARBUFF, 0, dry_right), chunk_bytes});
            for (uint32_t v = 0; v < voices; ++v) {
                const uint32_t state = states_at + 0x200 * v;
                const uint8_t init = c == 0 ? A_INIT : 0;
                cmds.push_back({command_word(A_LOADADPCM, 0, 0x100), 0x01000000 | (samples_at + 0x3F000)});
                setbuff(0, 0, compressed, 90);
                cmds.push_back({command_word(A_LOADBUFF, 0, 0), 0x01000000 | (samples_at + 0x5000 * v + 90 * c)});
                setbuff(0, compressed, decoded, chunk_bytes);
                if ((filters & with_adpcm) != 0) {
                    cmds.push_back({command_word(A_ADPCM, init, 0), 0x01000000 | state});
                }
                setbuff(0, decoded + 32, resampled, chunk_bytes);
                if ((filters & with_resample) != 0) {
                    cmds.push_back({command_word(A_RESAMPLE, init, static_cast<uint16_t>(0x8000 + 0x800 * v)),
                                    0x01000000 | (state + 0x40)});
                }
                cmds.push_back({command_word(A_SETVOL, A_VOL | A_LEFT, 0x3000), 0});
                cmds.push_back({command_word(A_SETVOL, A_VOL, 0x2000), 0});
                cmds.push_back({command_word(A_SETVOL, A_LEFT, 0x6000), 0x00010400});
                cmds.push_back({command_word(A_SETVOL, 0, 0x5000), 0x00010400});
                cmds.push_back({command_word(A_SETVOL, A_AUX, 0x7FFF), 0});
                setbuff(A_AUX, dry_right, 0, 0);
                setbuff(0, resampled, dry_left, chunk_bytes);
                if ((filters & with_envmixer) != 0) {
                    cmds.push_back({command_word(A_ENVMIXER, init, 0), 0x01000000 | (state + 0x80)});
                }
            }
            setbuff(0, 0, interleaved, chunk_bytes);
            cmds.push_back({command_word(A_INTERLEAVE, 0, 0), (uint32_t{dry_left} << 16) | dry_right});
            setbuff(0, 0, interleaved, 2 * chunk_bytes);
            cmds.push_back({command_word(A_SAVEBUFF, 0, 0), 0x01000000 | (output_at + 2u * chunk_bytes * c)});
        }
        record.type = 2;
        record.ucode_data = image_at;
        record.ucode_data_size = static_cast<uint32_t>(image.bytes.size());
        record.data_ptr = list_at;
        record.data_size = ram.put_list(list_at, cmds);
    }

    bool run() { return tavric::audio::run_rsp_task(ram.data(), &record, aspMain); }
};

void AudioTask(benchmark::State& state) {
    Task task(all_filters);
    for (auto _ : state) {
        if (!task.run()) {
            state.SkipWithError("aspMain did not finish the list");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 60.0, benchmark::Counter::kIsRate);
}
BENCHMARK(AudioTask);

// The list with only the filter commands of state.range(0) (a Filters mask).
void AudioTaskFilters(benchmark::State& state) {
    Task task(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        if (!task.run()) {
            state.SkipWithError("aspMain did not finish the list");
            break;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(AudioTaskFilters)
    ->ArgName("filters")
    ->Arg(no_filters)
    ->Arg(with_adpcm)
    ->Arg(with_resample)
    ->Arg(with_envmixer);

// Building the vector unit's tables, which the Gfx Thread does at its start before the first
// frame: it should take well under a millisecond.
void RspTablesInit(benchmark::State& state) {
    for (auto _ : state) {
        tavric::audio::init_rsp_tables();
        benchmark::DoNotOptimize(tavric::audio::rsp_inverse_sqrt_table()[511]);
    }
}
BENCHMARK(RspTablesInit)->Unit(benchmark::kMicrosecond);

} // namespace
