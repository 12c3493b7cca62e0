#pragma once

#include <cstdint>

namespace N64Tavric::detail {

// The helpers generated code calls for the conversions that round otherwise than toward zero
// and for the FPU control register (live_fpu_helpers.cpp). A result out of the integer's range,
// and a NaN, give the most negative integer (0x80000000, 0x8000000000000000). The rounding mode
// is the calling thread's; the round kinds round halves to even whatever it is.
int32_t convert_w_from_s(float value);
int32_t convert_w_from_d(double value);
int64_t convert_l_from_s(float value);
int64_t convert_l_from_d(double value);
int32_t round_w_from_s(float value);
int32_t round_w_from_d(double value);
int64_t round_l_from_s(float value);
int64_t round_l_from_d(double value);
int32_t ceil_w_from_s(float value);
int32_t ceil_w_from_d(double value);
int64_t ceil_l_from_s(float value);
int64_t ceil_l_from_d(double value);
int32_t floor_w_from_s(float value);
int32_t floor_w_from_d(double value);
int64_t floor_l_from_s(float value);
int64_t floor_l_from_d(double value);
// The thread's rounding mode as the FPU's code: to nearest 0, toward zero 1, upward 2,
// downward 3 (any other host mode reads as 0).
uint32_t read_rounding_mode();
// Sets the thread's rounding mode from the low two bits of the code.
void write_rounding_mode(uint32_t code);

} // namespace N64Tavric::detail
