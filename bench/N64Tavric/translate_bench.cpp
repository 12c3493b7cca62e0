// Translation speed: translate_function over compiled code with a generator that only counts
// operations, against decoding the same words alone, both in each iteration. The counter
// "ratio" is translation time over decode time (goal: at most 10).
//
// The code is a corpus of typical game functions compiled with the MIPS cross compiler when the
// benchmark starts, translated over and over until at least one million words pass per
// iteration.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "live_code_digest.h"
#include "loaded_mod.h"
#include "mips_toolchain.h"
#include "n64tavric/generator.h"
#include "n64tavric/live_generator.h"
#include "n64tavric/translator.h"
#include "platform/log.h"
#include "temp_folder.h"

namespace {

using namespace N64Tavric;

// C source handed to the cross compiler as plain text, so the raw string keeps escapes such as \n
// for that compiler to read. The noinline functions stay separate, which leaves real calls between
// functions for the translator to handle. Any edit here changes the word count, the mix of
// instructions and the digest, so figures and digests compare only between runs that use the same
// text.
constexpr const char* corpus = R"(
struct vec3 { float x, y, z; };
struct actor { struct vec3 pos, vel; float radius; int state, timer, flags; struct actor* next; };
extern int random_int(int range);
struct vec3 sound_positions[16];
int sound_ids[16];

// Defined here rather than imported: the translator refuses a tail call to an import.
__attribute__((noinline)) void play_sound(int id, const struct vec3* at) {
    int slot = id & 15;
    sound_ids[slot] = id;
    if (at) {
        sound_positions[slot] = *at;
    }
}

__attribute__((noinline)) float approx_sqrt(float v) {
    float r = v > 1.0f ? v * 0.5f : 1.0f;
    for (int i = 0; i < 4; i++) {
        r = 0.5f * (r + v / r);
    }
    return r;
}

__attribute__((noinline)) float vec_dot(const struct vec3* a, const struct vec3* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

__attribute__((noinline)) void vec_add_scaled(struct vec3* out, const struct vec3* a, const struct vec3* b, float s) {
    out->x = a->x + b->x * s;
    out->y = a->y + b->y * s;
    out->z = a->z + b->z * s;
}

__attribute__((noinline)) float vec_length(const struct vec3* v) {
    return approx_sqrt(vec_dot(v, v));
}

void mtx_mul(float out[4][4], const float a[4][4], const float b[4][4]) {
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            float s = 0.0f;
            for (int k = 0; k < 4; k++) {
                s += a[i][k] * b[k][j];
            }
            out[i][j] = s;
        }
    }
}

int actors_touch(const struct actor* a, const struct actor* b) {
    struct vec3 d = {a->pos.x - b->pos.x, a->pos.y - b->pos.y, a->pos.z - b->pos.z};
    float r = a->radius + b->radius;
    return vec_dot(&d, &d) < r * r;
}

void actor_update(struct actor* a, float dt) {
    switch (a->state) {
    case 0:
        if (--a->timer <= 0) {
            a->state = 1;
            a->timer = 30 + random_int(60);
        }
        break;
    case 1:
        vec_add_scaled(&a->pos, &a->pos, &a->vel, dt);
        if (a->pos.y < 0.0f) {
            a->pos.y = 0.0f;
            a->vel.y = -a->vel.y * 0.5f;
            play_sound(3, &a->pos);
        }
        break;
    case 2:
        a->vel.x *= 0.9f;
        a->vel.z *= 0.9f;
        if (vec_length(&a->vel) < 0.01f) {
            a->state = 3;
        }
        break;
    case 3:
        a->flags |= 4;
        break;
    case 4:
        a->flags &= ~4;
        a->state = 0;
        break;
    case 5:
        a->timer = 0;
        a->state = 2;
        break;
    default:
        a->state = 0;
        break;
    }
}

int actors_update_all(struct actor* list, float dt) {
    int count = 0;
    for (struct actor* a = list; a != 0; a = a->next) {
        actor_update(a, dt);
        for (struct actor* b = a->next; b != 0; b = b->next) {
            if (actors_touch(a, b)) {
                a->flags |= 1;
                b->flags |= 1;
                count++;
            }
        }
    }
    return count;
}

unsigned checksum(const unsigned char* p, unsigned n) {
    unsigned s = 0x12345678;
    while (n--) {
        s = (s << 5) + (s >> 27) + *p++;
        s ^= s >> 11;
    }
    return s;
}

int text_width(const char* s, const unsigned char* widths) {
    int w = 0;
    for (; *s; s++) {
        if (*s == '\n') {
            break;
        }
        w += (*s >= 'a' && *s <= 'z') ? widths[*s - 'a'] : 8;
    }
    return w;
}

short fixed_mul(short a, short b) {
    int r = (int)a * b;
    return (short)((r + (1 << 11)) >> 12);
}

void copy_words(unsigned* dst, const unsigned* src, int n) {
    while (n >= 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = src[3];
        dst += 4;
        src += 4;
        n -= 4;
    }
    while (n-- > 0) {
        *dst++ = *src++;
    }
}

double interpolate(double a, double b, double t) {
    if (t <= 0.0) return a;
    if (t >= 1.0) return b;
    return a + (b - a) * (t * t * (3.0 - 2.0 * t));
}

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

int menu_input(int selection, int buttons, int count) {
    if (buttons & 0x0800) selection--;
    if (buttons & 0x0400) selection++;
    if (selection < 0) selection = count - 1;
    if (selection >= count) selection = 0;
    if (buttons & 0x8000) play_sound(selection, 0);
    return selection;
}
)";

// Stands in for a real code generator: each override ignores its operands and adds one. Time spent
// in translate_function is then the translator's own work plus a cheap virtual call, with no
// output being built. An override that did more would be charged to the translator in the ratio.
class CountingGenerator final : public Generator {
public:
    // Nothing resets this, so with one generator kept for a whole benchmark it grows over all
    // passes and iterations and has to be divided by the words of all of them.
    uint64_t operations = 0;

    void gen_binary_op(const BinaryOpSpec&, const InstructionFields&) override { operations++; }
    void gen_unary_op(const UnaryOpSpec&, const InstructionFields&) override { operations++; }
    void gen_store_op(const StoreOpSpec&, const InstructionFields&) override { operations++; }
    void gen_begin_function(std::string_view, uint64_t, std::ostream*) override { operations++; }
    void gen_end_function() override { operations++; }
    void gen_call_by_vram(uint32_t) override { operations++; }
    void gen_call_by_register(int) override { operations++; }
    void gen_call_reference_symbol(const CodeContext&, uint16_t, uint64_t, uint32_t) override { operations++; }
    void gen_call_local_function(const CodeContext&, uint64_t) override { operations++; }
    void gen_call_named_function(std::string_view) override { operations++; }
    void gen_before_tail_call(const CodeContext&) override { operations++; }
    void gen_goto_label(std::string_view) override { operations++; }
    void gen_define_label(std::string_view) override { operations++; }
    void gen_jump_table_addend(const JumpTable&, uint32_t) override { operations++; }
    // Opening and closing a branch are separate calls, so one such pair adds two to the count. In
    // the same way a table jump with six cases, one bounds error and one end comes to 1 + 6 + 1 +
    // 1 = 9.
    void gen_open_branch(const BranchSpec&, const InstructionFields&) override { operations++; }
    void gen_close_branch() override { operations++; }
    void gen_table_jump(const CodeContext&, const JumpTable&, uint32_t) override { operations++; }
    void gen_table_case(int, std::string_view) override { operations++; }
    void gen_table_bounds_error(uint32_t, uint32_t) override { operations++; }
    void gen_table_end() override { operations++; }
    void gen_return(const CodeContext&, uint64_t) override { operations++; }
    void gen_check_fr(int) override { operations++; }
    void gen_check_nan(int, bool) override { operations++; }
    void gen_read_cop0_status(int) override { operations++; }
    void gen_write_cop0_status(int) override { operations++; }
    void gen_read_fpu_control(int) override { operations++; }
    void gen_write_fpu_control(int) override { operations++; }
    void gen_mul_div(InstrId, int, int) override { operations++; }
    void gen_syscall(uint32_t) override { operations++; }
    void gen_break(uint32_t) override { operations++; }
    void gen_pause_self() override { operations++; }
    void gen_trigger_event(uint64_t) override { operations++; }
    // Comments count too, so the total measures calls made to the generator rather than
    // instructions emitted.
    void gen_comment(std::string_view) override { operations++; }
};

// Compiles and loads the corpus on the first call and keeps it in a static, so both benchmarks
// share one copy and the compiler runs once per process. Callers check missing_mips_tools() first,
// because this needs the cross tools, and call it before their loops so that compiling is not
// timed.
const n64tavric_test::LoadedMod& corpus_mod() {
    static const n64tavric_test::LoadedMod mod = [] {
        // Lives only until the lambda returns, so the loaded mod has to be usable without this
        // folder object.
        test_support::TempFolder dir{"n64tavric_bench"};
        n64tavric_test::ModWriterOptions options;
        options.dependencies = {"game"};
        // The name has to match the extern declaration in the corpus, the one function there that
        // is called but not defined.
        options.imports.emplace_back("random_int", 0);
        return n64tavric_test::load_compiled_mod(corpus, dir.path(), options);
    }();
    return mod;
}

// Sends standard output to /dev/null while it lives: the translator's notices (tail calls) are
// written as on the live path, without flooding the benchmark's own report.
class QuietStdout {
public:
    // The real output is duplicated before anything else, since dup2 below replaces descriptor 1.
    // Both flushes must come before the switch: text still buffered from earlier would otherwise
    // be written to /dev/null and lost.
    QuietStdout() : saved_(dup(STDOUT_FILENO)) {
        platform::program_log().flush();
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        // Descriptor 1 now refers to /dev/null by itself, so the extra descriptor is no longer
        // needed.
        close(null);
    }
    // Flushes while descriptor 1 still leads to /dev/null, so notices left in the buffers vanish
    // there. Restoring first would let them spill into the report.
    ~QuietStdout() {
        platform::program_log().flush();
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    // Duplicate of the original standard output, owned by this object and closed in the
    // destructor.
    int saved_;
};

// Each iteration decodes the whole corpus passes times, then translates it the same number of
// times. Both halves cover the same words under the same conditions, which is what makes their
// times comparable.
void BM_TranslateVersusDecode(benchmark::State& state) {
    if (!n64tavric_test::missing_mips_tools().empty()) {
        state.SkipWithError("the MIPS cross tools are missing");
        return;
    }
    const CodeContext& ctx = corpus_mod().context;
    uint64_t corpus_words = 0;
    for (const CodeFunction& function : ctx.functions) {
        corpus_words += function.words.size();
    }
    // Rounds up so that an iteration never falls below a million words. With a corpus of 1,500
    // words this gives 1,001,499 / 1,500 = 667 passes, or 1,000,500 words; rounding down would
    // give 666 passes and only 999,000.
    const uint64_t passes = (1'000'000 + corpus_words - 1) / corpus_words;
    const uint64_t words = passes * corpus_words;

    using clock = std::chrono::steady_clock;
    clock::duration decode_time{};
    clock::duration translate_time{};
    CountingGenerator generator;
    // The notices as the live path prints them.
    TranslateOptions options;
    options.deferred_notices = true;
    // Gathers a value from every decoded instruction. Together with DoNotOptimize after the loop
    // it keeps the compiler from dropping the decoding as unused work.
    uint32_t id_sum = 0;
    // Held in an optional so that reset() can bring the output back before the function ends. It
    // is built in place because the type can be neither copied nor moved.
    std::optional<QuietStdout> quiet(std::in_place);
    for (auto _ : state) {
        const auto start = clock::now();
        for (uint64_t pass = 0; pass < passes; pass++) {
            for (const CodeFunction& function : ctx.functions) {
                for (size_t i = 0; i < function.words.size(); i++) {
                    // The words are stored with their bytes in the opposite order to the one the
                    // decoder takes: a stored 0x0800E003 becomes 0x03E00008. Each word is 4 bytes,
                    // so word 3 sits at the function's address + 12. The options are the
                    // translator's own, so that both halves decode alike.
                    const Instruction instruction(__builtin_bswap32(function.words[i]),
                                                  static_cast<uint32_t>(function.address + 4 * i),
                                                  translator_decoder_options);
                    id_sum += static_cast<uint32_t>(instruction.id());
                }
            }
        }
        benchmark::DoNotOptimize(id_sum);
        // Ends the decoding half and starts the translating half with one reading, so no time
        // falls between the two.
        const auto decoded = clock::now();
        for (uint64_t pass = 0; pass < passes; pass++) {
            for (uint64_t f = 0; f < ctx.functions.size(); f++) {
                // One failure ends the benchmark without any counters, since a partly translated
                // corpus would make the ratio meaningless.
                if (!translate_function(generator, ctx, f, options)) {
                    quiet.reset();
                    state.SkipWithError("a corpus function failed to translate");
                    return;
                }
            }
        }
        const auto translated = clock::now();
        decode_time += decoded - start;
        translate_time += translated - decoded;
        // Only the translating half is reported as the iteration's time; decoding shows up in the
        // counters alone.
        state.SetIterationTime(std::chrono::duration<double>(translated - decoded).count());
    }
    quiet.reset();
    const double iterations = static_cast<double>(state.iterations());
    // Both durations and the operation count are sums over all iterations, while words covers just
    // one, hence the product.
    const double total_words = static_cast<double>(words) * iterations;
    state.counters["words_per_iteration"] = static_cast<double>(words);
    state.counters["decode_ns_per_word"] = std::chrono::duration<double, std::nano>(decode_time).count() / total_words;
    state.counters["translate_ns_per_word"] =
        std::chrono::duration<double, std::nano>(translate_time).count() / total_words;
    // Both times cover the same words, so the word count cancels out: 40 ns against 5 ns per word
    // gives 8, within the goal.
    state.counters["ratio"] =
        std::chrono::duration<double>(translate_time).count() / std::chrono::duration<double>(decode_time).count();
    state.counters["operations_per_word"] = static_cast<double>(generator.operations) / total_words;
    state.SetItemsProcessed(static_cast<int64_t>(words) * state.iterations());
}
// UseManualTime makes the library take the time from SetIterationTime instead of measuring the
// whole loop body, decoding included.
BENCHMARK(BM_TranslateVersusDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

// The runtime entries the corpus' generated code may call; it never runs here.
void digest_status_write(CpuContext*, uint32_t) { std::abort(); }
// abort() does not return, so no value is needed here. Each entry is a function of its own with
// its own address, which lets the digest number them apart; with one shared stub, a swap of two
// entries would go unnoticed.
gpr digest_status_read(CpuContext*) { std::abort(); }
void digest_switch_error(const char*, uint32_t, uint32_t) { std::abort(); }
void digest_break(uint32_t) { std::abort(); }
GameFunction* digest_get_function(uint32_t) { std::abort(); }

// Not a measure: the digest of the corpus' code from the live generator (see
// live_code_digest.h), as the label, to check that a change meant to keep the generated code
// keeps it.
void BM_LiveCorpusDigest(benchmark::State& state) {
    if (!n64tavric_test::missing_mips_tools().empty()) {
        state.SkipWithError("the MIPS cross tools are missing");
        return;
    }
    const CodeContext& ctx = corpus_mod().context;
    // Kept in the order of ctx.sections, so an index means the same section in both. The cast
    // makes high addresses negative: 0x80000400 becomes -2147482624.
    std::vector<int32_t> section_addresses;
    for (const CodeSection& section : ctx.sections) {
        section_addresses.push_back(static_cast<int32_t>(section.address));
    }
    LiveGeneratorSetup setup;
    setup.cop0_status_write = &digest_status_write;
    setup.cop0_status_read = &digest_status_read;
    setup.switch_error = &digest_switch_error;
    setup.do_break = &digest_break;
    setup.get_function = &digest_get_function;
    // A bare pointer into the vector, so the vector must outlive every generator built from this
    // setup and must not grow from here on, as that could move its storage.
    setup.local_section_addresses = section_addresses.data();
    setup.local_section_count = section_addresses.size();
    // Stays empty unless a run succeeds, which is how the end of the function knows whether there
    // is a label to set.
    std::string digest;
    {
        const QuietStdout quiet;
        for (auto _ : state) {
            LiveGeneratorResult result;
            // Built anew for each iteration with the number of functions, which are then
            // translated in index order up to the first failure.
            LiveGenerator generator(ctx.functions.size(), setup);
            bool translated = true;
            for (uint64_t f = 0; f < ctx.functions.size() && translated; f++) {
                translated = translate_function_live(generator, ctx, f);
            }
            if (!translated) {
                state.SkipWithError("a corpus function failed to translate");
                // Leaves the loop rather than the function, so the output is restored at the end
                // of the block and the empty digest sets no label.
                break;
            }
            // Called once all functions have been translated; the code is then read from result,
            // not from the generator.
            generator.finish(result);
            if (!result.good()) {
                state.SkipWithError("the live generator gave no code");
                break;
            }
            // Computed while result is still alive. The digest is a string of its own, so it
            // remains after the code is gone.
            digest = n64tavric_bench::live_code_digest(result.code(), result.code_size());
        }
    }
    if (!digest.empty()) {
        state.SetLabel(digest);
    }
}
// The label is the outcome and the time does not matter, so a single iteration is enough.
BENCHMARK(BM_LiveCorpusDigest)->Iterations(1);

} // namespace
