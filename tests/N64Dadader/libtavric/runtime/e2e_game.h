#pragma once
// The end-to-end fixture game: a boot function and three game threads written in the shape of
// translated code (arguments in registers, libultra calls through the host replacements,
// memory through the rdram rules), mapped by a boot section at ROM 0x1000.
//
// The boot function checks the boot values and starts the main thread. The main thread starts
// the idle thread and an audio thread, creates its queues, registers the SP, DP and SI events
// and the VI event, then in order: receives a VI message, arms a timer and receives its message,
// submits a graphics task and receives SP and DP, shows the task's framebuffer, submits an audio task and receives SP,
// lets the audio thread queue a sample buffer and waits for its reply, reads the controllers, and reports that it has
// finished. Afterwards it keeps receiving VI messages, as a game does. Every step is appended to the report; a test
// compares the report with the expected steps.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "moravex/hooks.h"
#include "tavric/contract.h"

namespace e2e {

inline constexpr uint32_t boot_vram = 0x80000400; // the game's entry address
inline constexpr uint32_t display_list = 0x80220000;
// The graphics task's microcode segments and the framebuffer the game shows after the task.
inline constexpr uint32_t graphics_ucode = 0x80240000;
inline constexpr uint32_t graphics_ucode_data = 0x80242000;
inline constexpr uint32_t framebuffer = 0x80400000;
inline constexpr uint32_t sample_buffer = 0x80215000;
inline constexpr uint32_t sample_count = 32;

// Written by the game threads (one at a time) and read by the test.
class Report {
public:
    void add(const std::string& step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(step);
    }
    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::atomic<bool> finished{false};

private:
    std::mutex mutex_;
    std::vector<std::string> steps_;
};

Report& report();

// The steps a correct run reports, in order.
std::vector<std::string> expected_steps();

// The game's entry function (the boot code at boot_vram).
GameFunction* boot_function();

// Hands the game's section table to the runtime. Before the runtime's start.
void register_tables();

// The audio microcode the RSP hook hands out: writes the sample buffer, returns 1 (done).
int audio_microcode(uint8_t* rdram, uint32_t ucode_addr);

// The controller answer the game expects on port 0: A held, the stick pushed right.
bool get_input(int port, uint16_t* buttons, float* x, float* y);
moravex::ConnectedDeviceInfo get_connected_device_info(int port);

} // namespace e2e
