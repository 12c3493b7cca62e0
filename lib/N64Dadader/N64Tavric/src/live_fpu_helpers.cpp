// The helpers generated code calls for float-to-integer conversions that round otherwise than
// toward zero, and for the FPU rounding mode. Each rounds on the host, then converts the
// integral value; the console would take an exception for a value outside the integer's range
// or a NaN, and the result here is the one translated game code gives in that case, the most
// negative integer, so that mod code and game code agree. Called only from generated code, on
// game threads; the rounding mode is the calling thread's.

#include <cfenv>
#include <climits>
#include <cmath>

#include "live_emitter.h"

namespace N64Tavric::detail {

namespace {

// An integral value as a word or doubleword; a NaN fails both comparisons.
int32_t to_word(double integral) {
    return integral >= -2147483648.0 && integral <= 2147483647.0 ? static_cast<int32_t>(integral) : INT32_MIN;
}

int64_t to_long(double integral) {
    return integral >= -9223372036854775808.0 && integral < 9223372036854775808.0 ? static_cast<int64_t>(integral)
                                                                                  : INT64_MIN;
}

} // namespace

int32_t convert_w_from_s(float value) { return to_word(std::nearbyint(value)); }
int32_t convert_w_from_d(double value) { return to_word(std::nearbyint(value)); }
int64_t convert_l_from_s(float value) { return to_long(std::nearbyint(value)); }
int64_t convert_l_from_d(double value) { return to_long(std::nearbyint(value)); }

// The console rounds halves to even here, whatever the rounding mode.
int32_t round_w_from_s(float value) { return to_word(roundevenf(value)); }
int32_t round_w_from_d(double value) { return to_word(roundeven(value)); }
int64_t round_l_from_s(float value) { return to_long(roundevenf(value)); }
int64_t round_l_from_d(double value) { return to_long(roundeven(value)); }

int32_t ceil_w_from_s(float value) { return to_word(std::ceil(value)); }
int32_t ceil_w_from_d(double value) { return to_word(std::ceil(value)); }
int64_t ceil_l_from_s(float value) { return to_long(std::ceil(value)); }
int64_t ceil_l_from_d(double value) { return to_long(std::ceil(value)); }

int32_t floor_w_from_s(float value) { return to_word(std::floor(value)); }
int32_t floor_w_from_d(double value) { return to_word(std::floor(value)); }
int64_t floor_l_from_s(float value) { return to_long(std::floor(value)); }
int64_t floor_l_from_d(double value) { return to_long(std::floor(value)); }

uint32_t read_rounding_mode() {
    switch (fegetround()) {
    case FE_TOWARDZERO: return 1;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 0;
    }
}

void write_rounding_mode(uint32_t code) { fesetround(tavric_rounding_modes[code & 3]); }

} // namespace N64Tavric::detail
