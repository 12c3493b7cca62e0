#include "fixture_report.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "tavric/rdram.h"

namespace fixture {

namespace {

constexpr uint32_t started_step = 0;
constexpr uint32_t finished_step = 12;

// The report of the one game of the process. Written by the game thread that runs, read by the
// test's driver.
class Report {
public:
    void add(uint32_t step, const std::string& line) {
        if (step == started_step) {
            std::fprintf(stderr, "fixture game started\n");
        } else {
            std::fprintf(stderr, "fixture: %s\n", line.c_str());
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        finished_ = finished_ || step == finished_step;
        changed_.notify_all();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool wait_until_finished(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return finished_; });
    }

private:
    std::mutex mutex_; // guards lines_ and finished_
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool finished_ = false;
};

Report& report() {
    static Report r;
    return r;
}

std::string describe(uint32_t step, const uint32_t v[5]) {
    const auto s = [](uint32_t x) { return static_cast<int32_t>(x); };
    switch (step) {
    case started_step: return "game started";
    case 1: return fmt::format("boot: header 0x{:08X}, count rate {}", v[0], v[1]);
    case 2: return fmt::format("main thread: id {}, priority {}", s(v[0]), s(v[1]));
    case 3: return fmt::format("cartridge: handle 0x{:08X}, dma 0x{:08X}, message 0x{:X}", v[0], v[1], v[2]);
    case 4: return fmt::format("timer: message 0x{:X}, clock advanced {}", v[0], v[1]);
    case 5:
        return fmt::format("video: {} frames, vi message 0x{:X}, graphics task done: sp 0x{:X}, dp 0x{:X}", v[0], v[1],
                           v[2], v[3]);
    case 6: return fmt::format("audio task: {} of {} bytes through the signal processor, {} frames", v[0], v[1], v[2]);
    case 7: return fmt::format("audio interface: frequency {}", v[0]);
    case 8: return fmt::format("controllers: status {}, pattern 0x{:X}, si message 0x{:X}", s(v[0]), v[1], v[2]);
    case 9:
        return fmt::format("pak: status {}, plugged 0x{:X}, {} of {} files, {} bytes free", s(v[0]), v[1], v[2], v[3],
                           v[4]);
    case 10:
        return fmt::format("runtime calls: 0x{:08X}{:08X}, 0x{:08X}{:08X} through get_function, physical 0x{:X}", v[0],
                           v[1], v[2], v[3], v[4]);
    case 11: return fmt::format("fpu: toward zero {}, nearest {}, mode read {}", s(v[0]), s(v[1]), v[2]);
    case finished_step: return "finished";
    default: return fmt::format("unknown step {}", step);
    }
}

} // namespace

std::vector<std::string> reported_steps() { return report().lines(); }

bool wait_until_finished(std::chrono::milliseconds limit) { return report().wait_until_finished(limit); }

} // namespace fixture

extern "C" void fixture_report(uint8_t* rdram, CpuContext* ctx) {
    namespace rd = tavric::rdram;
    const uint32_t sp = static_cast<uint32_t>(ctx->r29);
    const uint32_t values[5] = {
        static_cast<uint32_t>(ctx->r5),
        static_cast<uint32_t>(ctx->r6),
        static_cast<uint32_t>(ctx->r7),
        rd::checked_read_u32(rdram, sp + 0x10).value_or(0),
        rd::checked_read_u32(rdram, sp + 0x14).value_or(0),
    };
    const auto step = static_cast<uint32_t>(ctx->r4);
    fixture::report().add(step, fixture::describe(step, values));
}
