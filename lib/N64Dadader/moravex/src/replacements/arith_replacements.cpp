// Host replacements of the game's 64-bit arithmetic helpers.
#include <cfenv>
#include <cstdint>
#include <limits>

#include "moravex/replacements.h"
#include "tavric/host_call.h"

using namespace tavric::host_call;

namespace {

// Carries out the game's 64-bit division, remainder, multiplication and integer-to-float helpers
// on the host. Each 64-bit operand spans two 32-bit argument slots, the first from slot 0 and the
// second from slot 2, and results go back through the context.
uint64_t dividend(const CpuContext* ctx) { return arg_u64(ctx, 0); }
uint64_t divisor(const CpuContext* ctx) { return arg_u64(ctx, 2); }

// Converts under round-to-nearest whatever mode the game thread has set.
template <typename T>
T to_nearest(uint64_t v) {
    // The caller's mode is put back afterwards. Ties go to even: 2^53 + 1 becomes 2^53 as a
    // double.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    // The volatile result keeps the conversion between the two mode changes.
    const volatile T result = static_cast<T>(v);
    std::fesetround(mode);
    return result;
}

} // namespace

extern "C" void __umoddi3_host(uint8_t*, CpuContext* ctx) {
    const uint64_t d = divisor(ctx);
    // C++ leaves division by zero undefined, so the dividend is returned as the remainder.
    set_result_u64(ctx, d == 0 ? dividend(ctx) : dividend(ctx) % d);
}

extern "C" void __udivdi3_host(uint8_t*, CpuContext* ctx) {
    const uint64_t d = divisor(ctx);
    set_result_u64(ctx, d == 0 ? ~uint64_t{0} : dividend(ctx) / d);
}

extern "C" void __divdi3_host(uint8_t*, CpuContext* ctx) {
    const auto n = static_cast<int64_t>(dividend(ctx));
    const auto d = static_cast<int64_t>(divisor(ctx));
    int64_t q;
    if (d == 0) {
        // Dividing -7 by zero gives 1, and 7 gives -1.
        q = n < 0 ? 1 : -1;
    } else if (d == -1 && n == std::numeric_limits<int64_t>::min()) {
        q = n; // wraps, as the console's division does
    } else {
        q = n / d;
    }
    set_result_u64(ctx, static_cast<uint64_t>(q));
}

// The low 64 bits are the same for signed and unsigned operands.
extern "C" void __muldi3_host(uint8_t*, CpuContext* ctx) { set_result_u64(ctx, dividend(ctx) * divisor(ctx)); }

extern "C" void u64_to_double_host(uint8_t*, CpuContext* ctx) {
    set_result_f64(ctx, to_nearest<double>(dividend(ctx)));
}

extern "C" void u64_to_float_host(uint8_t*, CpuContext* ctx) { set_result_f32(ctx, to_nearest<float>(dividend(ctx))); }
