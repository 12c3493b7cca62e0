// Every floating-point instruction the live generator supports, run by the generated code and by
// the reference MIPS CPU from the same registers and memory, in both FPU register modes (FR=0,
// FR=1) and all four rounding modes: arithmetic, square roots, negation and absolute values,
// moves, every conversion, all 32 compares (read through bc1f), the FPU branches, the loads and
// stores, and the control register. Each case runs twice: as written, with every register in
// the context, and inside a loop that never repeats, which makes the generator hold the
// registers the case uses in host registers.
//
// Comparison is by architectural value: in FR=0 the reference keeps odd register 2k+1 in a
// slot of its own, while the context keeps it in the high word of slot 2k (through the
// odd-single pointer); the emulator's probe checks the reference's pairing first. A NaN result
// matches any NaN, since the console's NaN encodings differ from the host's. Every general
// register, every FPU register, the memory window and the rounding mode in force afterwards are
// compared.
//
// Where the reference is no reference:
// - a conversion to an integer of a NaN or of a value out of the integer's range traps on the
//   console; those runs are skipped here and pinned by the conversion table of the live
//   generator's tests;
// - the reference refuses the conversions from and to 64-bit integers (a reserved instruction
//   on its model of the CPU): for those the test computes the expected registers itself, the
//   inputs with the destination replaced by the conversion in the rounding mode of the run.

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "differential_support.h"
#include "live_fixture.h"
#include "mips_emulator.h"
#include "tavric/rdram.h"
#include "translation_fixture.h"

namespace {

using namespace N64Tavric;
using namespace n64tavric_test;
namespace rd = tavric::rdram;

constexpr uint32_t mod_base = 0x80400000;
constexpr uint32_t emulator_memory = 0x00800000;
constexpr uint32_t window = 0x80200000;
constexpr uint32_t window_size = 32;
constexpr uint32_t return_sentinel = 0x80000100;
constexpr uint32_t status_cu1 = 1u << 29;

enum class Format : uint8_t { none, single, double_, word, long_ };

// How a conversion to an integer rounds, to tell which inputs the console would trap on.
enum class Rounding : uint8_t { none, current, zero, nearest_even, up, down };

// What a0 and a1 hold: values for moves, a rounding code for ctc1, or an address in the window.
enum class GprInput : uint8_t { any, rounding_code, address };

struct FpuCase {
    std::string name;
    std::string body;
    Format source = Format::none; // of the values in sources[]
    int sources[2] = {-1, -1};
    Format result = Format::none; // of what the case writes to `destination`
    int destination = -1;
    Rounding rounding = Rounding::none; // a conversion to result's integer format
    GprInput gprs = GprInput::any;
    uint32_t access_size = 0; // memory cases: offsets are multiples of it
    int32_t displacement = 0;
    bool wide_only = false; // a double or 64-bit value in an odd register: FR=1 only
    bool modelled = false;  // expected values computed by the test (see the notes above)
};

constexpr bool is_wide(Format f) { return f == Format::double_ || f == Format::long_; }

const char* suffix(Format f) {
    switch (f) {
    case Format::single: return "s";
    case Format::double_: return "d";
    case Format::word: return "w";
    case Format::long_: return "l";
    default: return "";
    }
}

std::vector<FpuCase> make_cases() {
    std::vector<FpuCase> cases;
    // Even registers ($f0 <- $f2, $f4), and odd ones ($f1 <- $f3, $f5), which go through the
    // odd-single pointer for singles and words.
    for (int odd = 0; odd < 2; odd++) {
        const int d = odd, s = 2 + odd, t = 4 + odd;
        const auto add = [&](std::string name, std::string body, Format source, int source_count, Format result,
                             Rounding rounding = Rounding::none) {
            FpuCase c;
            c.name = fmt::format("{}{}", name, odd ? " odd" : "");
            c.body = std::move(body);
            c.source = source;
            c.sources[0] = s;
            c.sources[1] = source_count == 2 ? t : -1;
            c.result = result;
            c.destination = result == Format::none ? -1 : d;
            c.rounding = rounding;
            c.wide_only = odd && (is_wide(source) || is_wide(result));
            cases.push_back(std::move(c));
        };
        for (Format f : {Format::single, Format::double_}) {
            const char* x = suffix(f);
            for (const char* op : {"add", "sub", "mul", "div"}) {
                add(fmt::format("{}.{}", op, x), fmt::format("{}.{} $f{}, $f{}, $f{}", op, x, d, s, t), f, 2, f);
            }
            for (const char* op : {"sqrt", "abs", "neg", "mov"}) {
                add(fmt::format("{}.{}", op, x), fmt::format("{}.{} $f{}, $f{}", op, x, d, s), f, 1, f);
            }
            // The compares, read back through bc1f: v0 is 2 when the condition holds, else 1.
            for (const char* cond : {"f", "un", "eq", "ueq", "olt", "ult", "ole", "ule", "sf", "ngle", "seq", "ngl",
                                     "lt", "nge", "le", "ngt"}) {
                if (odd && std::string_view(cond) != "eq" && std::string_view(cond) != "ult") {
                    continue;
                }
                add(fmt::format("c.{}.{}", cond, x),
                    fmt::format("c.{}.{} $f{}, $f{}\naddiu $v0, $zero, 1\nbc1f 1f\nnop\naddiu $v0, $zero, 2\n1:", cond,
                                x, s, t),
                    f, 2, Format::none);
            }
        }
        const std::pair<Format, Format> conversions[] = {
            {Format::double_, Format::single}, {Format::single, Format::double_}, {Format::word, Format::single},
            {Format::word, Format::double_},   {Format::long_, Format::single},   {Format::long_, Format::double_},
            {Format::single, Format::word},    {Format::double_, Format::word},   {Format::single, Format::long_},
            {Format::double_, Format::long_},
        };
        for (const auto& [from, to] : conversions) {
            const bool to_integer = to == Format::word || to == Format::long_;
            add(fmt::format("cvt.{}.{}", suffix(to), suffix(from)),
                fmt::format("cvt.{}.{} $f{}, $f{}", suffix(to), suffix(from), d, s), from, 1, to,
                to_integer ? Rounding::current : Rounding::none);
            // The reference refuses the 64-bit integer conversions: the test computes them.
            cases.back().modelled = from == Format::long_ || to == Format::long_;
        }
        const std::pair<const char*, Rounding> roundings[] = {{"trunc", Rounding::zero},
                                                              {"round", Rounding::nearest_even},
                                                              {"ceil", Rounding::up},
                                                              {"floor", Rounding::down}};
        for (const auto& [op, rounding] : roundings) {
            for (Format f : {Format::single, Format::double_}) {
                add(fmt::format("{}.w.{}", op, suffix(f)), fmt::format("{}.w.{} $f{}, $f{}", op, suffix(f), d, s), f, 1,
                    Format::word, rounding);
            }
        }
        // The FPU branches, after a compare.
        for (const char* branch : {"bc1t", "bc1f", "bc1tl", "bc1fl"}) {
            add(branch,
                fmt::format("c.lt.s $f{}, $f{}\n{} 1f\naddiu $v0, $zero, 1\naddiu $v1, $zero, 2\n1:", s, t, branch),
                Format::single, 2, Format::none);
        }
        // Moves between the register files.
        add("mfc1", fmt::format("mfc1 $v0, $f{}", s), Format::word, 1, Format::none);
        add("dmfc1", fmt::format("dmfc1 $v0, $f{}", s), Format::long_, 1, Format::none);
        for (const char* op : {"mtc1", "dmtc1"}) {
            FpuCase& c = cases.emplace_back();
            c.name = fmt::format("{}{}", op, odd ? " odd" : "");
            c.body = fmt::format("{} $a0, $f{}", op, d);
            c.result = std::string_view(op) == "mtc1" ? Format::word : Format::long_;
            c.destination = d;
            c.wide_only = odd && is_wide(c.result);
        }
        // A word moved into a slot the function also reads whole: the slot's upper half kept.
        add("mtc1 into a whole slot", fmt::format("mtc1 $a0, $f{}\ndmfc1 $v0, $f{}", s, s), Format::long_, 1,
            Format::none);
        // Loads and stores.
        const std::tuple<const char*, Format, bool> accesses[] = {{"lwc1", Format::word, true},
                                                                  {"ldc1", Format::long_, true},
                                                                  {"swc1", Format::word, false},
                                                                  {"sdc1", Format::long_, false}};
        for (const auto& [op, format, load] : accesses) {
            for (int32_t displacement : {0, -8}) {
                FpuCase& c = cases.emplace_back();
                c.name = fmt::format("{} {}{}", op, displacement, odd ? " odd" : "");
                c.body = fmt::format("{} $f{}, {}($a0)", op, load ? d : s, displacement);
                if (load) {
                    c.result = format;
                    c.destination = d;
                } else {
                    c.source = format;
                    c.sources[0] = s;
                }
                c.gprs = GprInput::address;
                c.access_size = format == Format::word ? 4 : 8;
                c.displacement = displacement;
                c.wide_only = odd && is_wide(format);
            }
        }
    }
    // An odd single loaded, then used by a single operation: both go through the pointer.
    {
        FpuCase& c = cases.emplace_back();
        c.name = "lwc1 odd then add.s";
        c.body = "lwc1 $f1, 0($a0)\nadd.s $f0, $f0, $f1";
        c.source = Format::single;
        c.sources[0] = 0;
        c.result = Format::single;
        c.destination = 0;
        c.gprs = GprInput::address;
        c.access_size = 4;
    }
    // An even single stored from the context: the odd register reached through the pointer
    // leaves its slot unheld.
    {
        FpuCase& c = cases.emplace_back();
        c.name = "lwc1 odd then swc1 even";
        c.body = "lwc1 $f1, 0($a0)\nswc1 $f0, 0($a0)";
        c.source = Format::word;
        c.sources[0] = 0;
        c.gprs = GprInput::address;
        c.access_size = 4;
    }
    // The control register: a rounding code written, used by an add and read back.
    {
        FpuCase& c = cases.emplace_back();
        c.name = "ctc1 add.s cfc1";
        c.body = "ctc1 $a1, $31\nadd.s $f0, $f2, $f4\ncfc1 $v0, $31\nandi $v0, $v0, 3";
        c.source = Format::single;
        c.sources[0] = 2;
        c.sources[1] = 4;
        c.result = Format::single;
        c.destination = 0;
        c.gprs = GprInput::rounding_code;
    }
    return cases;
}

bool is_memory(const FpuCase& c) { return c.gprs == GprInput::address; }

// Input values, as bit patterns of their format.
std::vector<uint64_t> fixed_values(Format f) {
    const auto singles = [](std::initializer_list<float> values) {
        std::vector<uint64_t> out;
        for (float v : values) {
            out.push_back(std::bit_cast<uint32_t>(v));
        }
        return out;
    };
    const auto doubles = [](std::initializer_list<double> values) {
        std::vector<uint64_t> out;
        for (double v : values) {
            out.push_back(std::bit_cast<uint64_t>(v));
        }
        return out;
    };
    switch (f) {
    case Format::single: {
        std::vector<uint64_t> v = singles(
            {0.0f,      -0.0f, 1.0f,        -1.0f,         0.5f,           1.5f,    2.5f,       -2.5f,  3.5f,
             -3.5f,     0.1f,  1.0f / 3.0f, 1e30f,         -1e-30f,        FLT_MAX, FLT_MIN,    1e-40f, INFINITY,
             -INFINITY, 3e9f,  -3e9f,       2147483520.0f, -2147483648.0f, 1e19f,   16777215.0f});
        // NaNs: the host's quiet NaN (a signalling one on the console), the console's quiet NaN,
        // and a negative one.
        v.insert(v.end(), {0x7FC00000u, 0x7FBFFFFFu, 0xFFFFFFFFu});
        return v;
    }
    case Format::double_: {
        std::vector<uint64_t> v = doubles({0.0,           -0.0,
                                           1.0,           -1.0,
                                           0.5,           1.5,
                                           2.5,           -2.5,
                                           3.5,           -3.5,
                                           0.1,           1.0 / 3.0,
                                           1e300,         -1e-300,
                                           DBL_MAX,       DBL_MIN,
                                           5e-324,        INFINITY,
                                           -INFINITY,     3e9,
                                           -3e9,          2147483647.5,
                                           -2147483648.5, 2147483647.0,
                                           1e19,          9007199254740993.0,
                                           16777217.0});
        v.insert(v.end(), {0x7FF8000000000000ull, 0x7FF7FFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull});
        return v;
    }
    case Format::word:
        return {0, 1, 0xFFFFFFFFu, 0x7FFFFFFF, 0x80000000u, 16777217, static_cast<uint32_t>(-16777217), 123456789};
    case Format::long_:
        return {0,
                1,
                ~uint64_t{0},
                0x7FFFFFFFFFFFFFFFull,
                0x8000000000000000ull,
                (uint64_t{1} << 53) + 1,
                static_cast<uint64_t>(-(int64_t{1} << 53) - 1),
                0x123456789ABCDEF0ull};
    default: return {0};
    }
}

// Partners of every fixed value in the two-source cases (the first three of each list are
// ordinary numbers, then an infinity and a NaN).
std::vector<uint64_t> partner_values(Format f) {
    const std::vector<uint64_t> all = fixed_values(f);
    if (f == Format::single) {
        return {std::bit_cast<uint32_t>(1.0f), std::bit_cast<uint32_t>(-2.5f), std::bit_cast<uint32_t>(0.1f),
                std::bit_cast<uint32_t>(INFINITY), 0x7FC00000u};
    }
    if (f == Format::double_) {
        return {std::bit_cast<uint64_t>(1.0), std::bit_cast<uint64_t>(-2.5), std::bit_cast<uint64_t>(0.1),
                std::bit_cast<uint64_t>(-HUGE_VAL), 0x7FF8000000000000ull};
    }
    return {all.begin(), all.begin() + std::min<size_t>(3, all.size())};
}

uint64_t random_value(Format f, std::mt19937_64& rng) {
    switch (f) {
    case Format::single:
        // Ordinary magnitudes half of the time, any bit pattern otherwise.
        if (rng() % 2 == 0) {
            return std::bit_cast<uint32_t>(std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng));
        }
        return static_cast<uint32_t>(rng());
    case Format::double_:
        if (rng() % 2 == 0) {
            return std::bit_cast<uint64_t>(std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
        }
        return rng();
    case Format::word: return static_cast<uint32_t>(rng());
    default: return rng();
    }
}

bool is_nan(uint64_t bits, Format f) {
    if (f == Format::single) {
        return std::isnan(std::bit_cast<float>(static_cast<uint32_t>(bits)));
    }
    if (f == Format::double_) {
        return std::isnan(std::bit_cast<double>(bits));
    }
    return false;
}

// Whether the console traps converting `bits` (of `from`) to `to` with this rounding: a NaN, or
// a rounded value outside the integer's range.
bool conversion_traps(uint64_t bits, Format from, Format to, Rounding rounding, int mode) {
    const double value =
        from == Format::single ? std::bit_cast<float>(static_cast<uint32_t>(bits)) : std::bit_cast<double>(bits);
    if (std::isnan(value)) {
        return true;
    }
    double integral = value;
    switch (rounding) {
    case Rounding::current: {
        std::fesetround(tavric_rounding_modes[mode]);
        integral = std::nearbyint(value);
        std::fesetround(FE_TONEAREST);
        break;
    }
    case Rounding::zero: integral = std::trunc(value); break;
    case Rounding::nearest_even: integral = ::roundeven(value); break;
    case Rounding::up: integral = std::ceil(value); break;
    case Rounding::down: integral = std::floor(value); break;
    case Rounding::none: return false;
    }
    if (to == Format::word) {
        return !(integral >= -2147483648.0 && integral <= 2147483647.0);
    }
    return !(integral >= -9223372036854775808.0 && integral < 9223372036854775808.0);
}

// The value a conversion from or to a 64-bit integer leaves in its destination, rounded in the
// given mode (the conversions the reference refuses).
uint64_t modelled_conversion(uint64_t bits, Format from, Format to, int mode) {
    std::fesetround(tavric_rounding_modes[mode]);
    uint64_t result = 0;
    if (from == Format::long_) {
        volatile int64_t value = static_cast<int64_t>(bits);
        if (to == Format::single) {
            volatile float converted = static_cast<float>(value);
            result = std::bit_cast<uint32_t>(static_cast<float>(converted));
        } else {
            volatile double converted = static_cast<double>(value);
            result = std::bit_cast<uint64_t>(static_cast<double>(converted));
        }
    } else {
        volatile double value =
            from == Format::single ? std::bit_cast<float>(static_cast<uint32_t>(bits)) : std::bit_cast<double>(bits);
        result = static_cast<uint64_t>(static_cast<int64_t>(std::nearbyint(value)));
    }
    std::fesetround(FE_TONEAREST);
    return result;
}

uint64_t sign_extend_word(uint64_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value))));
}

// Puts a value of format f into architectural register n.
void place(FpuState& state, int n, Format f, uint64_t bits) {
    if (is_wide(f)) {
        if (state.fr) {
            state.registers[n] = bits;
        } else {
            state.registers[n] = static_cast<uint32_t>(bits);
            state.registers[n + 1] = static_cast<uint32_t>(bits >> 32);
        }
        return;
    }
    state.registers[n] = state.fr ? (state.registers[n] & 0xFFFFFFFF00000000ull) | static_cast<uint32_t>(bits)
                                  : static_cast<uint32_t>(bits);
}

// The context's registers from the architectural ones, and back.
void to_context(const FpuState& state, CpuContext& ctx, std::mt19937_64& rng) {
    fpr* slots = &ctx.f0;
    for (int n = 0; n < 32; n++) {
        if (state.fr) {
            slots[n].u64 = state.registers[n];
        } else if (n % 2 == 0) {
            slots[n].u64 = (state.registers[n + 1] << 32) | static_cast<uint32_t>(state.registers[n]);
        } else {
            slots[n].u64 = rng(); // no architectural register lives here in FR=0
        }
    }
    tavric_set_fpr_mode(&ctx, state.fr);
    ctx.cop0_status = status_cu1 | (state.fr ? tavric_status_fr : 0);
}

FpuState from_context(const CpuContext& ctx, bool fr) {
    FpuState state;
    state.fr = fr;
    const fpr* slots = &ctx.f0;
    for (int n = 0; n < 32; n++) {
        if (fr) {
            state.registers[n] = slots[n].u64;
        } else {
            state.registers[n] = n % 2 == 0 ? slots[n].u32l : slots[n - 1].u32h;
        }
    }
    return state;
}

uint64_t differential_seed() {
    if (const char* text = std::getenv("N64TAVRIC_DIFFERENTIAL_SEED")) {
        return std::strtoull(text, nullptr, 0);
    }
    return 0x5EEDF10A;
}

// The architectural differences between two FPU states, with a NaN result matching any NaN.
void compare_fpu(const FpuCase& c, const FpuState& expected, const FpuState& actual, const std::string& inputs,
                 std::vector<std::string>& mismatches) {
    bool done[32] = {};
    if (c.destination >= 0 && (c.result == Format::single || c.result == Format::double_)) {
        const int d = c.destination;
        uint64_t e = expected.registers[d];
        uint64_t a = actual.registers[d];
        if (c.result == Format::double_ && !expected.fr) {
            e = (expected.registers[d + 1] << 32) | static_cast<uint32_t>(e);
            a = (actual.registers[d + 1] << 32) | static_cast<uint32_t>(a);
            done[d + 1] = true;
        }
        done[d] = true;
        bool same = e == a;
        if (!same && is_nan(e, c.result) && is_nan(a, c.result)) {
            // A single's slot keeps its upper half in FR=1.
            same = c.result == Format::double_ || (e >> 32) == (a >> 32);
        }
        if (!same) {
            mismatches.push_back(fmt::format("{}: $f{} expected 0x{:016X}, got 0x{:016X}", inputs, d, e, a));
        }
    }
    for (int n = 0; n < 32; n++) {
        if (!done[n] && expected.registers[n] != actual.registers[n]) {
            mismatches.push_back(fmt::format("{}: $f{} expected 0x{:016X}, got 0x{:016X}", inputs, n,
                                             expected.registers[n], actual.registers[n]));
        }
    }
}

struct Mode {
    bool fr;
    int rounding;
};

std::string describe(const Mode& mode) {
    const char* const rounding[4] = {"nearest", "toward_zero", "upward", "downward"};
    return fmt::format("{}_{}", mode.fr ? "fr1" : "fr0", rounding[mode.rounding & 3]);
}

void PrintTo(const Mode& mode, std::ostream* out) { *out << describe(mode); }

std::string mode_name(const testing::TestParamInfo<Mode>& info) { return describe(info.param); }

class FpuDifferentialTest : public MipsFixtureTest, public testing::WithParamInterface<Mode> {};

TEST(FpuEmulatorTest, PairsRegistersLikeTheConsole) {
    MipsEmulator emulator(emulator_memory);
    ASSERT_EQ(emulator.probe(), "");
    EXPECT_EQ(emulator.probe_fpu(), "");
}

TEST_P(FpuDifferentialTest, GeneratedCodeMatchesTheReferenceCpu) {
    const Mode mode = GetParam();
    MipsEmulator emulator(emulator_memory);
    ASSERT_EQ(emulator.probe(), "");
    ASSERT_EQ(emulator.probe_fpu(), "");

    const std::vector<FpuCase> cases = make_cases();
    LiveMod live = differential_mod(cases, dir_.path(), mod_base);
    ASSERT_TRUE(live.translate());
    copy_code(live, emulator);

    const uint64_t seed = differential_seed() ^ (mode.fr ? 0x100 : 0) ^ static_cast<uint64_t>(mode.rounding);
    std::mt19937_64 rng(seed);
    std::vector<std::string> mismatches;
    size_t compared = 0;
    size_t skipped = 0;

    const auto run_case = [&](const FpuCase& c, const std::string& function, uint64_t x, uint64_t y, uint64_t a0,
                              uint64_t a1) {
        FpuState state;
        state.fr = mode.fr;
        state.control = static_cast<uint32_t>(mode.rounding);
        for (int n = 0; n < 32; n++) {
            state.registers[n] = mode.fr ? rng() : static_cast<uint32_t>(rng());
        }
        if (c.source != Format::none) {
            place(state, c.sources[0], c.source, x);
            if (c.sources[1] >= 0) {
                place(state, c.sources[1], c.source, y);
            }
        }
        if (c.rounding != Rounding::none && conversion_traps(x, c.source, c.result, c.rounding, mode.rounding)) {
            skipped++;
            return;
        }
        uint64_t registers[32];
        for (uint64_t& r : registers) {
            r = rng();
        }
        registers[0] = 0;
        registers[4] = a0;
        registers[5] = a1;
        registers[31] = sign_extend_word(return_sentinel);
        uint8_t bytes[window_size];
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        rd::copy_to_rdram(live.memory.rdram(), window, bytes, window_size);
        emulator.write(window, bytes, window_size);

        const std::string inputs =
            fmt::format("{} ({}): x=0x{:016X} y=0x{:016X} a0=0x{:016X} a1=0x{:016X}", c.name, function, x, y, a0, a1);
        uint64_t expected[32];
        FpuState expected_fpu = state;
        if (c.modelled) {
            std::copy(std::begin(registers), std::end(registers), std::begin(expected));
            place(expected_fpu, c.destination, c.result, modelled_conversion(x, c.source, c.result, mode.rounding));
        } else {
            emulator.set_fpu(state);
            emulator.set_gprs(registers);
            const EmulatorRun reference = emulator.run_short(live.mod.address_of(function), return_sentinel);
            if (!reference.completed) {
                mismatches.push_back(
                    fmt::format("{}: the reference CPU stopped (exception {})", inputs, reference.exception));
                return;
            }
            emulator.get_gprs(expected);
            expected_fpu = emulator.get_fpu(mode.fr);
        }

        CpuContext ctx;
        tavric_init_context(&ctx);
        gpr* actual = &ctx.r0;
        for (int r = 0; r < 32; r++) {
            actual[r] = registers[r];
        }
        to_context(state, ctx, rng);
        std::fesetround(tavric_rounding_modes[mode.rounding]);
        live.function(function)(live.memory.rdram(), &ctx);
        const int rounding_after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        compared++;

        for (int r = 0; r < 32; r++) {
            if (actual[r] != expected[r]) {
                mismatches.push_back(
                    fmt::format("{}: r{} expected 0x{:016X}, got 0x{:016X}", inputs, r, expected[r], actual[r]));
            }
        }
        compare_fpu(c, expected_fpu, from_context(ctx, mode.fr), inputs, mismatches);
        if (rounding_after != tavric_rounding_modes[expected_fpu.control & 3]) {
            mismatches.push_back(fmt::format("{}: the rounding mode differs afterwards (code {} on the reference)",
                                             inputs, expected_fpu.control & 3));
        }
        uint8_t reference_window[window_size];
        uint8_t generated_window[window_size];
        emulator.read(window, reference_window, window_size);
        rd::copy_from_rdram(generated_window, live.memory.rdram(), window, window_size);
        for (uint32_t i = 0; i < window_size; i++) {
            if (reference_window[i] != generated_window[i]) {
                mismatches.push_back(fmt::format("{}: byte {} of the window expected 0x{:02X}, got 0x{:02X}", inputs, i,
                                                 reference_window[i], generated_window[i]));
            }
        }
    };

    for (size_t index = 0; index < cases.size(); index++) {
        const FpuCase& c = cases[index];
        if (c.wide_only && !mode.fr) {
            continue;
        }
        for (const char* prefix : {"case_", "held_"}) {
            const std::string function = fmt::format("{}{}", prefix, index);
            if (is_memory(c)) {
                // The accessed unit lies inside the window at every aligned offset.
                for (uint32_t offset = 0; offset < 16; offset += c.access_size) {
                    const uint32_t base = window + 8 + offset - static_cast<uint32_t>(c.displacement);
                    const Format f = c.source == Format::none ? Format::long_ : c.source;
                    for (int i = 0; i < 6; i++) {
                        const uint64_t x = i < 3 ? fixed_values(f)[i] : random_value(f, rng);
                        run_case(c, function, x, 0, sign_extend_word(base), rng());
                    }
                }
                continue;
            }
            if (c.source == Format::none) {
                // mtc1, dmtc1: the value comes from a0.
                for (uint64_t value : fixed_values(Format::long_)) {
                    run_case(c, function, 0, 0, value, 0);
                }
                for (int i = 0; i < 8; i++) {
                    run_case(c, function, 0, 0, rng(), 0);
                }
                continue;
            }
            const uint64_t code = static_cast<uint64_t>(mode.rounding + 1) & 3; // ctc1 switches the mode
            const uint64_t a1 = c.gprs == GprInput::rounding_code ? code : rng();
            const std::vector<uint64_t> values = fixed_values(c.source);
            if (c.sources[1] < 0) {
                for (uint64_t x : values) {
                    run_case(c, function, x, 0, rng(), a1);
                }
                for (int i = 0; i < 16; i++) {
                    run_case(c, function, random_value(c.source, rng), 0, rng(), a1);
                }
                continue;
            }
            const std::vector<uint64_t> partners = partner_values(c.source);
            for (uint64_t x : values) {
                run_case(c, function, x, x, rng(), a1);
                for (uint64_t y : partners) {
                    run_case(c, function, x, y, rng(), a1);
                    run_case(c, function, y, x, rng(), a1);
                }
            }
            for (int i = 0; i < 16; i++) {
                run_case(c, function, random_value(c.source, rng), random_value(c.source, rng), rng(), a1);
            }
        }
    }

    std::string report;
    for (size_t i = 0; i < mismatches.size() && i < 40; i++) {
        report += mismatches[i] + "\n";
    }
    EXPECT_EQ(mismatches.size(), 0u) << "seed 0x" << std::hex << seed << std::dec << ", " << compared
                                     << " runs compared, " << skipped << " skipped\n"
                                     << report;
    EXPECT_GT(compared, 5000u);
}

INSTANTIATE_TEST_SUITE_P(Modes, FpuDifferentialTest,
                         testing::Values(Mode{false, 0}, Mode{false, 1}, Mode{false, 2}, Mode{false, 3}, Mode{true, 0},
                                         Mode{true, 1}, Mode{true, 2}, Mode{true, 3}),
                         mode_name);

} // namespace
