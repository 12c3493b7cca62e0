#include "tavric/audio/task_runner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/log.h"
#include "tavric/audio/asp_main.h"

namespace tavric::audio {

namespace {

constexpr uint32_t task_record_address = 0xFC0;
constexpr uint32_t data_image_size = 0xF80;

// Read by the vector unit's reciprocal instructions on the SP Task Thread; written once before.
uint16_t reciprocal_table[512];
uint16_t inverse_sqrt_table[512];

// Read by the filter commands on the SP Task Thread; written before any task runs.
VectorWidth width = widest_vectors_available() ? VectorWidth::widest
                    : wide_vectors_available() ? VectorWidth::wide
                                               : VectorWidth::narrow;

} // namespace

void init_rsp_tables() {
    reciprocal_table[0] = 0xFFFF;
    for (uint64_t i = 1; i < 512; ++i) {
        const uint64_t b = (uint64_t{1} << 34) / (i + 512);
        reciprocal_table[i] = static_cast<uint16_t>((b + 1) >> 8);
    }
    constexpr uint64_t one = uint64_t{1} << 44;
    for (uint64_t i = 0; i < 512; ++i) {
        const uint64_t a = (i + 512) >> (i % 2);
        // The largest b below 1 / sqrt(a) in the table's fixed point (a * b * b < 2^44), at least
        // 2^17: the root in doubles, then made exact in integers.
        uint64_t b = static_cast<uint64_t>(std::sqrt(static_cast<double>(one) / static_cast<double>(a)));
        while (a * b * b >= one) {
            --b;
        }
        while (a * (b + 1) * (b + 1) < one) {
            ++b;
        }
        b = std::max(b, uint64_t{1} << 17);
        inverse_sqrt_table[i] = static_cast<uint16_t>(b >> 1);
    }
}

bool wide_vectors_available() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

bool widest_vectors_available() {
    __builtin_cpu_init();
    return wide_vectors_available() && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
           __builtin_cpu_supports("avx512vnni") != 0;
}

VectorWidth vector_width() { return width; }

void set_vector_width(VectorWidth w) {
    if (w == VectorWidth::widest && !widest_vectors_available()) {
        w = VectorWidth::wide;
    }
    width = w != VectorWidth::narrow && wide_vectors_available() ? w : VectorWidth::narrow;
}

const uint16_t* rsp_reciprocal_table() { return reciprocal_table; }

const uint16_t* rsp_inverse_sqrt_table() { return inverse_sqrt_table; }

bool run_rsp_task(uint8_t* rdram, const moravex::OSTask* task, moravex::RspMicrocode ucode) {
    std::memcpy(dmem + task_record_address, task, sizeof(moravex::OSTask));
    rsp_dma_read(0, rdram, task->ucode_data, data_image_size);
    const int exit_reason = ucode(rdram, task->ucode);
    if (exit_reason != 1) {
        platform::log_error("audio", "RSP ucode {} exited unexpectedly. exit_reason: {}", task->type, exit_reason);
        return false;
    }
    return true;
}

} // namespace tavric::audio
