// The live translator's speed goals, all measured in one run.
//
// Kernels: CRC-32 (bitwise) over 1 MiB, a word-copy loop over 1 MiB, an insertion sort of 4,096
// ints and a 4x4 float matrix multiply repeated, written once in C (speed_kernels.c). Each runs
// three ways in every iteration: translated (compiled for the console with the MIPS cross
// compiler and taken through the live generator), native (the same C in this binary, -O2 without
// the vectoriser or library-call patterns) and on the reference MIPS CPU (the emulator library,
// on the same bytes, after a warm-up run). The counters give each way's median time over the
// iterations (medians, since other work on the machine disturbs single runs) and their ratios
// translated/native (goal: at most 1.5) and translated/emulator (goal: below 1). Every run's
// result is checked against the native one. On a machine busy with other work a run's wall time
// includes the time other threads held its core, so the native and translated runs also report
// the thread's processor time (the *_cpu counters and vs_native_cpu), which that leaves out.
//
// Translation: the kernels repeated under other names until the context holds at least one
// million instructions, taken through the live generator, finish, protection and unwind
// registration, beside decoding the same words alone (goal: at least one million instructions
// per 100 ms), medians over the iterations as well, and the thread's processor time beside it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <time.h>

#include "live_code_digest.h"
#include "loaded_mod.h"
#include "mips_emulator.h"
#include "mips_toolchain.h"
#include "n64tavric/live_generator.h"
#include "n64tavric/translator.h"
#include "speed_kernels.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "temp_folder.h"

namespace {

using namespace N64Tavric;
using clock_type = std::chrono::steady_clock;
namespace rd = tavric::rdram;

constexpr uint32_t code_base = 0x80400000;
constexpr uint32_t data_address = 0x80100000;        // CRC input, copy source
constexpr uint32_t destination_address = 0x80200000; // copy destination
constexpr uint32_t sort_address = 0x80300000;
constexpr uint32_t matrix_a_address = 0x80310000;
constexpr uint32_t matrix_b_address = matrix_a_address + 64;
constexpr uint32_t matrix_out_address = matrix_a_address + 128;
constexpr uint32_t stack_top = 0x803F0000;
constexpr uint32_t emulator_memory = 0x00800000;
constexpr uint32_t return_sentinel = 0x80000100;

constexpr uint32_t data_size = 1u << 20;
constexpr uint32_t sort_count = 4096;
constexpr int matrix_repeat = 20000;
// The sort runs for about 0.4 s on the emulator on a quiet machine and several times that on a
// busy one: the tests' 2 s watchdog would stop it there.
constexpr std::chrono::seconds emulator_watchdog{60};

gpr sign_extend(uint32_t value) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value))); }

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// The processor time the calling thread has used, as a duration to subtract.
clock_type::duration thread_time() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::duration_cast<clock_type::duration>(std::chrono::seconds(t.tv_sec) +
                                                            std::chrono::nanoseconds(t.tv_nsec));
}

double median_seconds(std::vector<clock_type::duration> runs) {
    if (runs.empty()) {
        return 0;
    }
    std::sort(runs.begin(), runs.end());
    const size_t middle = runs.size() / 2;
    return runs.size() % 2 != 0 ? seconds(runs[middle]) : (seconds(runs[middle - 1]) + seconds(runs[middle])) / 2;
}

// The inputs, made once.
struct Inputs {
    std::vector<uint8_t> bytes;
    std::vector<int32_t> unsorted;
    float a[16];
    float b[16];
};

const Inputs& inputs() {
    static const Inputs made = [] {
        Inputs in;
        std::mt19937 rng(0x5EED);
        in.bytes.resize(data_size);
        for (uint8_t& byte : in.bytes) {
            byte = static_cast<uint8_t>(rng());
        }
        in.unsorted.resize(sort_count);
        for (int32_t& value : in.unsorted) {
            value = static_cast<int32_t>(rng());
        }
        std::uniform_real_distribution<float> element(-2.0f, 2.0f);
        for (int i = 0; i < 16; i++) {
            in.a[i] = element(rng);
            in.b[i] = element(rng);
        }
        return in;
    }();
    return made;
}

uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

const n64tavric_test::LoadedMod& kernel_mod() {
    static const n64tavric_test::LoadedMod mod = [] {
        test_support::TempFolder dir("kernels");
        n64tavric_test::ModWriterOptions options;
        options.base_address = code_base;
        return n64tavric_test::load_mod(n64tavric_test::build_mod_files(
            n64tavric_test::compile_c(n64tavric_test::speed_kernels_source(), dir.path(), "kernels"), options));
    }();
    return mod;
}

LiveGeneratorSetup runtime_setup() {
    LiveGeneratorSetup setup;
    setup.cop0_status_write = &cop0_status_write;
    setup.cop0_status_read = &cop0_status_read;
    setup.switch_error = &switch_error;
    setup.do_break = &do_break;
    setup.get_function = &get_function;
    return setup;
}

// The kernels translated, in game memory of their own.
class TranslatedKernels {
public:
    TranslatedKernels() : rdram_(tavric::allocate_rdram()) {
        const n64tavric_test::LoadedMod& mod = kernel_mod();
        const CodeContext& context = mod.context;
        for (const CodeSection& section : context.sections) {
            section_addresses_.push_back(static_cast<int32_t>(section.address));
            rd::copy_to_rdram(rdram_, section.address, context.image.data() + section.image_offset, section.size);
        }
        LiveGeneratorSetup setup = runtime_setup();
        setup.local_section_addresses = section_addresses_.data();
        setup.local_section_count = section_addresses_.size();
        LiveGenerator generator(context.functions.size(), setup);
        for (uint64_t i = 0; i < context.functions.size(); i++) {
            if (!translate_function_live(generator, context, i)) {
                return;
            }
        }
        generator.finish(result_);
    }
    ~TranslatedKernels() { tavric::free_rdram(rdram_); }
    TranslatedKernels(const TranslatedKernels&) = delete;
    TranslatedKernels& operator=(const TranslatedKernels&) = delete;

    bool good() const { return rdram_ != nullptr && result_.good(); }
    uint8_t* rdram() const { return rdram_; }

    CpuContext call(const std::string& name, std::initializer_list<uint32_t> arguments) {
        CpuContext ctx;
        tavric_init_context(&ctx);
        ctx.r29 = sign_extend(stack_top);
        gpr* registers[4] = {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7};
        size_t i = 0;
        for (uint32_t argument : arguments) {
            *registers[i++] = sign_extend(argument);
        }
        result_.functions()[kernel_mod().function(name)](rdram_, &ctx);
        return ctx;
    }

private:
    uint8_t* rdram_;
    std::vector<int32_t> section_addresses_;
    LiveGeneratorResult result_;
};

// The kernels on the reference CPU.
class EmulatedKernels {
public:
    EmulatedKernels() : emulator_(emulator_memory) {
        error_ = emulator_.probe();
        if (error_.empty()) {
            error_ = emulator_.probe_fpu();
        }
        const CodeContext& context = kernel_mod().context;
        for (const CodeSection& section : context.sections) {
            emulator_.write(section.address, context.image.data() + section.image_offset, section.size);
        }
        emulator_.set_fpu(n64tavric_test::FpuState{});
    }

    const std::string& error() const { return error_; }
    n64tavric_test::MipsEmulator& emulator() { return emulator_; }

    // v0 after the call, or nothing when the run did not complete.
    std::optional<uint64_t> call(const std::string& name, std::initializer_list<uint32_t> arguments) {
        uint64_t registers[32] = {};
        registers[29] = sign_extend(stack_top);
        int i = 4;
        for (uint32_t argument : arguments) {
            registers[i++] = sign_extend(argument);
        }
        emulator_.set_gprs(registers);
        if (!emulator_.run(kernel_mod().address_of(name), return_sentinel, emulator_watchdog).completed) {
            return std::nullopt;
        }
        emulator_.get_gprs(registers);
        return registers[2];
    }

    void write_words(uint32_t address, const uint32_t* words, size_t count) {
        std::vector<uint8_t> bytes;
        bytes.reserve(4 * count);
        for (size_t i = 0; i < count; i++) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                bytes.push_back(static_cast<uint8_t>(words[i] >> shift));
            }
        }
        emulator_.write(address, bytes.data(), bytes.size());
    }
    std::vector<uint32_t> read_words(uint32_t address, size_t count) {
        std::vector<uint8_t> bytes(4 * count);
        emulator_.read(address, bytes.data(), bytes.size());
        std::vector<uint32_t> words(count);
        for (size_t i = 0; i < count; i++) {
            words[i] = (uint32_t{bytes[4 * i]} << 24) | (uint32_t{bytes[4 * i + 1]} << 16) |
                       (uint32_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
        }
        return words;
    }

private:
    n64tavric_test::MipsEmulator emulator_;
    std::string error_;
};

void write_words(uint8_t* rdram, uint32_t address, const uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; i++) {
        rd::write_u32(rdram, address + 4 * static_cast<uint32_t>(i), words[i]);
    }
}

std::vector<uint32_t> read_words(const uint8_t* rdram, uint32_t address, size_t count) {
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; i++) {
        words[i] = rd::read_u32(rdram, address + 4 * static_cast<uint32_t>(i));
    }
    return words;
}

uint64_t words_digest(const std::vector<uint32_t>& words) {
    uint64_t digest = 0xCBF29CE484222325ull;
    for (uint32_t word : words) {
        digest = (digest ^ word) * 0x100000001B3ull;
    }
    return digest;
}

// One kernel's three runs. prepare_* put the inputs in place and result_* read what the run
// left (both untimed); run_* run the kernel once.
class Kernel {
public:
    virtual ~Kernel() = default;
    virtual void prepare_native() {}
    virtual void run_native() = 0;
    virtual uint64_t result_native() = 0;
    virtual void prepare_translated(TranslatedKernels& t) = 0;
    virtual void run_translated(TranslatedKernels& t) = 0;
    virtual uint64_t result_translated(TranslatedKernels& t) = 0;
    virtual void prepare_emulated(EmulatedKernels& e) = 0;
    // False when the run did not complete.
    virtual bool run_emulated(EmulatedKernels& e) = 0;
    virtual uint64_t result_emulated(EmulatedKernels& e) = 0;
};

class CrcKernel final : public Kernel {
public:
    void run_native() override { crc_ = kernel_crc32(inputs().bytes.data(), data_size); }
    uint64_t result_native() override { return crc_; }
    void prepare_translated(TranslatedKernels& t) override {
        rd::copy_to_rdram(t.rdram(), data_address, inputs().bytes.data(), data_size);
    }
    void run_translated(TranslatedKernels& t) override { v0_ = t.call("kernel_crc32", {data_address, data_size}).r2; }
    uint64_t result_translated(TranslatedKernels&) override { return static_cast<uint32_t>(v0_); }
    void prepare_emulated(EmulatedKernels& e) override {
        e.emulator().write(data_address, inputs().bytes.data(), data_size);
    }
    bool run_emulated(EmulatedKernels& e) override {
        const auto v0 = e.call("kernel_crc32", {data_address, data_size});
        v0_ = v0.value_or(0);
        return v0.has_value();
    }
    uint64_t result_emulated(EmulatedKernels&) override { return static_cast<uint32_t>(v0_); }

private:
    uint32_t crc_ = 0;
    uint64_t v0_ = 0;
};

class CopyKernel final : public Kernel {
public:
    CopyKernel() : source_(data_size / 4), destination_(data_size / 4), zero_(data_size / 4) {
        std::memcpy(source_.data(), inputs().bytes.data(), data_size);
    }
    void prepare_native() override { std::fill(destination_.begin(), destination_.end(), 0); }
    void run_native() override { kernel_copy_words(destination_.data(), source_.data(), data_size / 4); }
    uint64_t result_native() override { return words_digest(destination_); }
    void prepare_translated(TranslatedKernels& t) override {
        write_words(t.rdram(), data_address, source_.data(), source_.size());
        write_words(t.rdram(), destination_address, zero_.data(), zero_.size());
    }
    void run_translated(TranslatedKernels& t) override {
        t.call("kernel_copy_words", {destination_address, data_address, data_size / 4});
    }
    uint64_t result_translated(TranslatedKernels& t) override {
        return words_digest(read_words(t.rdram(), destination_address, data_size / 4));
    }
    void prepare_emulated(EmulatedKernels& e) override {
        e.write_words(data_address, source_.data(), source_.size());
        e.write_words(destination_address, zero_.data(), zero_.size());
    }
    bool run_emulated(EmulatedKernels& e) override {
        return e.call("kernel_copy_words", {destination_address, data_address, data_size / 4}).has_value();
    }
    uint64_t result_emulated(EmulatedKernels& e) override {
        return words_digest(e.read_words(destination_address, data_size / 4));
    }

private:
    std::vector<uint32_t> source_;
    std::vector<uint32_t> destination_;
    std::vector<uint32_t> zero_;
};

class SortKernel final : public Kernel {
public:
    SortKernel() : unsorted_(inputs().unsorted.begin(), inputs().unsorted.end()) {}
    void prepare_native() override { values_ = inputs().unsorted; }
    void run_native() override { kernel_insertion_sort(values_.data(), static_cast<int>(sort_count)); }
    uint64_t result_native() override { return words_digest(std::vector<uint32_t>(values_.begin(), values_.end())); }
    void prepare_translated(TranslatedKernels& t) override {
        write_words(t.rdram(), sort_address, unsorted_.data(), sort_count);
    }
    void run_translated(TranslatedKernels& t) override { t.call("kernel_insertion_sort", {sort_address, sort_count}); }
    uint64_t result_translated(TranslatedKernels& t) override {
        return words_digest(read_words(t.rdram(), sort_address, sort_count));
    }
    void prepare_emulated(EmulatedKernels& e) override { e.write_words(sort_address, unsorted_.data(), sort_count); }
    bool run_emulated(EmulatedKernels& e) override {
        return e.call("kernel_insertion_sort", {sort_address, sort_count}).has_value();
    }
    uint64_t result_emulated(EmulatedKernels& e) override {
        return words_digest(e.read_words(sort_address, sort_count));
    }

private:
    std::vector<uint32_t> unsorted_;
    std::vector<int32_t> values_;
};

class MatrixKernel final : public Kernel {
public:
    MatrixKernel() : a_(matrix_words(inputs().a)), b_(matrix_words(inputs().b)) {}
    void prepare_native() override { std::fill(std::begin(out_), std::end(out_), 0.0f); }
    void run_native() override { kernel_matrix_multiply(out_, inputs().a, inputs().b, matrix_repeat); }
    uint64_t result_native() override { return words_digest(matrix_words(out_)); }
    void prepare_translated(TranslatedKernels& t) override {
        write_words(t.rdram(), matrix_a_address, a_.data(), 16);
        write_words(t.rdram(), matrix_b_address, b_.data(), 16);
    }
    void run_translated(TranslatedKernels& t) override {
        t.call("kernel_matrix_multiply", {matrix_out_address, matrix_a_address, matrix_b_address, matrix_repeat});
    }
    uint64_t result_translated(TranslatedKernels& t) override {
        return words_digest(read_words(t.rdram(), matrix_out_address, 16));
    }
    void prepare_emulated(EmulatedKernels& e) override {
        e.write_words(matrix_a_address, a_.data(), 16);
        e.write_words(matrix_b_address, b_.data(), 16);
    }
    bool run_emulated(EmulatedKernels& e) override {
        return e.call("kernel_matrix_multiply", {matrix_out_address, matrix_a_address, matrix_b_address, matrix_repeat})
            .has_value();
    }
    uint64_t result_emulated(EmulatedKernels& e) override { return words_digest(e.read_words(matrix_out_address, 16)); }

private:
    static std::vector<uint32_t> matrix_words(const float* m) {
        std::vector<uint32_t> words(16);
        for (int i = 0; i < 16; i++) {
            words[i] = float_bits(m[i]);
        }
        return words;
    }

    std::vector<uint32_t> a_;
    std::vector<uint32_t> b_;
    float out_[16] = {};
};

// Built once for every kernel benchmark.
TranslatedKernels& translated_kernels() {
    static TranslatedKernels kernels;
    return kernels;
}

EmulatedKernels& emulated_kernels() {
    static EmulatedKernels kernels;
    return kernels;
}

void run_kernel(benchmark::State& state, Kernel& kernel) {
    if (!n64tavric_test::missing_mips_tools().empty()) {
        state.SkipWithError("the MIPS cross tools are missing");
        return;
    }
    TranslatedKernels& translated = translated_kernels();
    EmulatedKernels& emulated = emulated_kernels();
    if (!translated.good()) {
        state.SkipWithError("the kernels did not translate");
        return;
    }
    if (!emulated.error().empty()) {
        state.SkipWithError(emulated.error().c_str());
        return;
    }
    // The emulator's warm-up run translates the kernel's blocks. The emulator is then timed a
    // fixed number of times apart from the measured loop: it is hundreds of times slower than the
    // translated code, and running it on every iteration made the benchmark run for many minutes.
    kernel.prepare_emulated(emulated);
    if (!kernel.run_emulated(emulated)) {
        state.SkipWithError("the kernel did not complete on the emulator");
        return;
    }
    // Which run went wrong tells a fault of the generator from an emulator run its watchdog
    // stopped (a machine under heavy load).
    kernel.prepare_native();
    kernel.run_native();
    const uint64_t expected = kernel.result_native();
    if (kernel.result_emulated(emulated) != expected) {
        state.SkipWithError("the emulator run disagrees with the native one");
        return;
    }
    constexpr int emulator_runs = 5;
    std::vector<clock_type::duration> native, generated, reference, native_cpu, generated_cpu;
    for (int run = 0; run < emulator_runs; run++) {
        kernel.prepare_emulated(emulated);
        const auto start = clock_type::now();
        const bool completed = kernel.run_emulated(emulated);
        reference.push_back(clock_type::now() - start);
        if (!completed) {
            state.SkipWithError("the emulator run did not complete");
            return;
        }
    }

    for (auto _ : state) {
        kernel.prepare_native();
        auto start_cpu = thread_time();
        auto start = clock_type::now();
        kernel.run_native();
        native.push_back(clock_type::now() - start);
        native_cpu.push_back(thread_time() - start_cpu);

        kernel.prepare_translated(translated);
        start_cpu = thread_time();
        start = clock_type::now();
        kernel.run_translated(translated);
        const clock_type::duration translated_time = clock_type::now() - start;
        generated_cpu.push_back(thread_time() - start_cpu);
        generated.push_back(translated_time);

        if (kernel.result_translated(translated) != expected) {
            state.SkipWithError("the translated run disagrees with the native one");
            return;
        }
        state.SetIterationTime(seconds(translated_time));
    }
    const double native_median = median_seconds(native);
    const double translated_median = median_seconds(generated);
    const double emulator_median = median_seconds(reference);
    state.counters["native_ms"] = 1000 * native_median;
    state.counters["translated_ms"] = 1000 * translated_median;
    state.counters["emulator_ms"] = 1000 * emulator_median;
    state.counters["vs_native"] = translated_median / native_median;
    state.counters["vs_emulator"] = translated_median / emulator_median;
    const double native_cpu_median = median_seconds(native_cpu);
    const double translated_cpu_median = median_seconds(generated_cpu);
    state.counters["native_cpu_ms"] = 1000 * native_cpu_median;
    state.counters["translated_cpu_ms"] = 1000 * translated_cpu_median;
    state.counters["vs_native_cpu"] = translated_cpu_median / native_cpu_median;
}

template <typename K>
void BM_Kernel(benchmark::State& state) {
    K kernel;
    run_kernel(state, kernel);
}
BENCHMARK(BM_Kernel<CrcKernel>)->Name("BM_KernelCrc32")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel<CopyKernel>)->Name("BM_KernelCopyWords")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel<SortKernel>)->Name("BM_KernelInsertionSort")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel<MatrixKernel>)->Name("BM_KernelMatrixMultiply")->UseManualTime()->Unit(benchmark::kMillisecond);

// The kernels' code repeated under other names at other addresses until the context holds at
// least one million instructions. The kernels call nothing and carry no relocations, so each copy
// is the same words.
CodeContext repeated_kernels(uint64_t& instructions) {
    const CodeContext& base = kernel_mod().context;
    uint64_t per_copy = 0;
    for (const CodeFunction& function : base.functions) {
        per_copy += function.words.size();
    }
    const uint64_t copies = (1'000'000 + per_copy - 1) / per_copy;
    instructions = copies * per_copy;
    uint32_t span = 0;
    for (const CodeSection& section : base.sections) {
        span = std::max(span, section.address + section.size - code_base);
    }
    span = (span + 15) & ~15u;

    CodeContext context;
    for (uint64_t copy = 0; copy < copies; copy++) {
        const uint32_t shift = static_cast<uint32_t>(copy) * span;
        const uint16_t first_section = static_cast<uint16_t>(context.sections.size());
        for (const CodeSection& section : base.sections) {
            CodeSection moved = section;
            moved.address += shift;
            moved.image_offset = static_cast<uint32_t>(context.image.size());
            context.image.insert(context.image.end(), base.image.begin() + section.image_offset,
                                 base.image.begin() + section.image_offset + section.size);
            context.sections.push_back(std::move(moved));
        }
        for (const CodeFunction& function : base.functions) {
            CodeFunction moved = function;
            moved.address += shift;
            moved.image_offset = context.sections[first_section + function.section_index].image_offset +
                                 (function.image_offset - base.sections[function.section_index].image_offset);
            moved.section_index = static_cast<uint16_t>(first_section + function.section_index);
            moved.name = function.name + "_" + std::to_string(copy);
            context.functions_at_address[moved.address].push_back(context.functions.size());
            context.functions.push_back(std::move(moved));
        }
    }
    return context;
}

// The runtime's generator set-up with the kernels' sections as local ones (their addresses kept in
// `section_addresses`, which must outlive the set-up).
LiveGeneratorSetup kernels_setup(const CodeContext& context, std::vector<int32_t>& section_addresses) {
    section_addresses.clear();
    for (const CodeSection& section : context.sections) {
        section_addresses.push_back(static_cast<int32_t>(section.address));
    }
    LiveGeneratorSetup setup = runtime_setup();
    setup.local_section_addresses = section_addresses.data();
    setup.local_section_count = section_addresses.size();
    return setup;
}

// Every function of the context through the generator, in order; false when one fails.
bool translate_all_live(LiveGenerator& generator, const CodeContext& context) {
    for (uint64_t f = 0; f < context.functions.size(); f++) {
        if (!translate_function_live(generator, context, f)) {
            return false;
        }
    }
    return true;
}

void BM_LiveTranslation(benchmark::State& state) {
    if (!n64tavric_test::missing_mips_tools().empty()) {
        state.SkipWithError("the MIPS cross tools are missing");
        return;
    }
    uint64_t instructions = 0;
    const CodeContext context = repeated_kernels(instructions);
    std::vector<int32_t> section_addresses;
    const LiveGeneratorSetup setup = kernels_setup(context, section_addresses);

    std::vector<clock_type::duration> decode_times, translate_times, translate_cpu_times;
    uint64_t code_size = 0;
    uint32_t id_sum = 0;
    for (auto _ : state) {
        auto start = clock_type::now();
        for (const CodeFunction& function : context.functions) {
            for (size_t i = 0; i < function.words.size(); i++) {
                const Instruction instruction(__builtin_bswap32(function.words[i]),
                                              static_cast<uint32_t>(function.address + 4 * i),
                                              translator_decoder_options);
                id_sum += static_cast<uint32_t>(instruction.id());
            }
        }
        benchmark::DoNotOptimize(id_sum);
        const auto decoded = clock_type::now();
        const auto decoded_cpu = thread_time();
        LiveGeneratorResult result;
        {
            LiveGenerator generator(context.functions.size(), setup);
            if (!translate_all_live(generator, context)) {
                state.SkipWithError("a kernel failed to translate");
                return;
            }
            generator.finish(result);
        }
        const auto finished = clock_type::now();
        const auto finished_cpu = thread_time();
        if (!result.good()) {
            state.SkipWithError("the live generator gave no code");
            return;
        }
        decode_times.push_back(decoded - start);
        translate_times.push_back(finished - decoded);
        translate_cpu_times.push_back(finished_cpu - decoded_cpu);
        code_size = result.code_size();
        state.SetIterationTime(seconds(finished - decoded));
    }
    const double count = static_cast<double>(instructions);
    const double decode_median = median_seconds(decode_times);
    const double translate_median = median_seconds(translate_times);
    state.counters["instructions"] = count;
    state.counters["code_bytes_per_instruction"] = static_cast<double>(code_size) / count;
    state.counters["decode_ns_per_instruction"] = 1e9 * decode_median / count;
    state.counters["translate_ns_per_instruction"] = 1e9 * translate_median / count;
    state.counters["ratio"] = translate_median / decode_median;
    // The goal: at least one million per 100 ms.
    state.counters["millions_per_100ms"] = count / translate_median / 1e7;
    state.counters["millions_per_100ms_cpu"] = count / median_seconds(translate_cpu_times) / 1e7;
}
BENCHMARK(BM_LiveTranslation)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Not a measure: the digest of the block the translation above makes (see live_code_digest.h),
// as the label, to check that a change meant to keep the generated code keeps it.
void BM_LiveCodeDigest(benchmark::State& state) {
    if (!n64tavric_test::missing_mips_tools().empty()) {
        state.SkipWithError("the MIPS cross tools are missing");
        return;
    }
    uint64_t instructions = 0;
    const CodeContext context = repeated_kernels(instructions);
    std::vector<int32_t> section_addresses;
    const LiveGeneratorSetup setup = kernels_setup(context, section_addresses);
    std::string digest;
    for (auto _ : state) {
        LiveGeneratorResult result;
        LiveGenerator generator(context.functions.size(), setup);
        if (!translate_all_live(generator, context)) {
            state.SkipWithError("a kernel failed to translate");
            return;
        }
        generator.finish(result);
        if (!result.good()) {
            state.SkipWithError("the live generator gave no code");
            return;
        }
        digest = n64tavric_bench::live_code_digest(result.code(), result.code_size());
    }
    state.SetLabel(digest);
}
BENCHMARK(BM_LiveCodeDigest)->Iterations(1);

} // namespace
