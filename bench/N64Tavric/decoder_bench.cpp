// Decoded instructions per second: a mix of typical compiled code with varied register fields,
// decoded under the translator's pseudo-form switches, and the cost of the text form.
// BM_DecodeBesideFieldByField measures, in the same iterations, the decoder's field-by-field form
// (a branch per opcode field, as decoding was written before the table walk) and prints how many
// times faster the table walk is ("x_field_by_field").

#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "n64tavric/instruction.h"

namespace {

using namespace N64Tavric;

std::vector<uint32_t> sample_code() {
    // Opcode skeletons with their register and immediate fields cleared.
    const uint32_t skeletons[] = {
        0x24000000, // addiu
        0x8C000000, // lw
        0xAC000000, // sw
        0x3C000000, // lui
        0x00000021, // addu
        0x00000025, // or
        0x00000000, // sll (nop when all zero)
        0x10000000, // beq
        0x14000000, // bne
        0x0C000000, // jal
        0x03E00008, // jr ra
        0xC4000000, // lwc1
        0x46000000, // add.s
        0x46000032, // c.eq.s
        0x45000000, // bc1f
        0x00000018, // mult
        0x00000012, // mflo
        0x00000023, // subu
        0x2C000000, // sltiu
        0x80000000, // lb
    };
    std::vector<uint32_t> words;
    uint32_t state = 12345;
    for (int i = 0; i < 4096; i++) {
        state = state * 1664525u + 1013904223u;
        const uint32_t skeleton = skeletons[(state >> 24) % std::size(skeletons)];
        const uint32_t fields = skeleton == 0x03E00008 ? 0 : ((state >> 3) & 0x03FFF800) | (state & 0x7C0);
        const bool immediate_form = (skeleton >> 26) != 0 && (skeleton >> 26) != 0x11;
        words.push_back(skeleton | (immediate_form ? ((state >> 6) & 0x03FFFFFF) : fields));
    }
    return words;
}

const DecoderOptions translator_options = DecoderOptions::none().with(PseudoForm::b, true).with(PseudoForm::negu, true);

// Runs the work on every word of the sample, at consecutive addresses, as one iteration.
template <typename Work>
void run_over_sample(benchmark::State& state, Work work) {
    const std::vector<uint32_t> words = sample_code();
    for (auto _ : state) {
        uint32_t address = 0x80000000;
        for (uint32_t word : words) {
            work(Instruction(word, address, translator_options));
            address += 4;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}

void BM_Decode(benchmark::State& state) {
    run_over_sample(state, [](const Instruction& instr) {
        benchmark::DoNotOptimize(instr.id());
        benchmark::DoNotOptimize(instr.modifies_rt());
    });
}
BENCHMARK(BM_Decode);

void BM_DecodeBesideFieldByField(benchmark::State& state) {
    const std::vector<uint32_t> words = sample_code();
    using Clock = std::chrono::steady_clock;
    Clock::duration walk{}, by_fields{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (uint32_t word : words) {
            const Instruction instr(word, 0x80000000, translator_options);
            benchmark::DoNotOptimize(instr.id());
            benchmark::DoNotOptimize(instr.modifies_rt());
        }
        const auto walked = Clock::now();
        for (uint32_t word : words) {
            const InstrId id =
                detail::apply_pseudo_forms(detail::decode_base_id_by_fields(word), word, translator_options);
            benchmark::DoNotOptimize(id);
            benchmark::DoNotOptimize((detail::instr_info(id).flags & detail::modifies_rt) != 0);
        }
        walk += walked - start;
        by_fields += Clock::now() - walked;
    }
    const double count = static_cast<double>(state.iterations()) * static_cast<double>(words.size());
    state.counters["ns_per_word"] = std::chrono::duration<double, std::nano>(walk).count() / count;
    state.counters["field_by_field_ns_per_word"] = std::chrono::duration<double, std::nano>(by_fields).count() / count;
    state.counters["x_field_by_field"] = std::chrono::duration<double>(by_fields) / std::chrono::duration<double>(walk);
}
BENCHMARK(BM_DecodeBesideFieldByField);

void BM_DecodeAndText(benchmark::State& state) {
    run_over_sample(state, [](const Instruction& instr) { benchmark::DoNotOptimize(instr.text()); });
}
BENCHMARK(BM_DecodeAndText);

} // namespace
