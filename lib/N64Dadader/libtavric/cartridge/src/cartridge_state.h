#pragma once
// The cartridge library's state, one member per part: the game registry, the stored ROM's bytes,
// save memory with its writer, and the mod heap. One CartridgeContext holds them all, reached
// through cartridge(); see tavric/cartridge_context.h.

#include <concurrentqueue.h>
#include <lightweightsemaphore.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tavric/game.h"

namespace tavric {

struct GameRegistryState {
    std::mutex mutex; // guards entries, registration_order and valid_rom_games
    std::unordered_map<std::string, GameEntry> entries;
    std::vector<std::string> registration_order;
    std::unordered_set<std::string> valid_rom_games;
};

struct SaveState {
    std::mutex mutex; // guards buffer and path
    std::vector<uint8_t> buffer;
    std::filesystem::path path;
    std::atomic<int32_t> save_type{0};

    moodycamel::LightweightSemaphore write_notifications;
    moodycamel::LightweightSemaphore flush_requests;
    moodycamel::LightweightSemaphore flush_acks;
    // Signalled after each write notification, flush request and the stop: the writer sleeps on
    // it between rounds.
    moodycamel::LightweightSemaphore work;

    std::mutex thread_mutex; // guards writer
    std::thread writer;
    std::atomic<bool> stop{false}; // set (release) to end the writer after its round
};

// Set on the "Game Start Thread", read by game threads.
struct ModHeapState {
    uint32_t offset = 0;
    bool ready = false;
};

struct CartridgeContext {
    GameRegistryState games;
    // Set on the "Game Start Thread" before the game runs; read by game threads afterwards.
    std::vector<uint8_t> rom;
    SaveState saves;
    ModHeapState heap;
};

// The context in use.
CartridgeContext& cartridge();

} // namespace tavric
