#pragma once
// The start of a game and the quit request. The launcher (or the command line) picks a game and
// a mode with start_game; the "Game Start Thread" waits in run_game_start for exactly that, then
// leaves game memory as the console's boot code would, loads the mods, starts the mod heap and
// the save memory, and calls the game's entry function. request_quit is the one way to end the
// program.
//
// `game_start_state`: 0 idle (waiting for a start), 1 start requested, 2 quit. 0 -> 1 by
// start_game, 0 -> 2 by request_quit, 1 -> 0 by a failed boot; a successful boot leaves 1.
// `game_start_mutex` guards the selected game id and mode and whether the "Game Start Thread"
// has taken the start. Lock order: `game_start_mutex` before `mod_mutex`.

#include <cstdint>
#include <mutex>
#include <string>

#include "tavric/contract.h"

namespace tavric {

inline constexpr int32_t game_start_idle = 0;
inline constexpr int32_t game_start_requested = 1;
inline constexpr int32_t game_start_quit = 2;

// Console addresses of a boot.
inline constexpr uint32_t boot_rom_cart_address = 0x10001000u; // cartridge address of the boot code
inline constexpr uint32_t boot_rom_offset = 0x1000u;           // its ROM offset
inline constexpr uint32_t boot_code_size = 0x100000u;
inline constexpr uint32_t patch_code_address = 0x80801000u;
inline constexpr uint32_t mod_code_base = 0x81000000u;
inline constexpr uint32_t boot_tv_type_address = 0x80000300u;
inline constexpr uint32_t boot_rom_base_address = 0x80000308u;
inline constexpr uint32_t boot_memory_size_address = 0x80000318u;

std::mutex& game_start_mutex();

// The program-wide exit flag: false at start, set once by request_quit and never cleared. Every
// host loop of the runtime polls it. Any thread.
bool exit_requested();

// Records the game and mode and wakes the "Game Start Thread". Any thread; takes
// `game_start_mutex`, then `mod_mutex`.
void start_game(const std::string& game_id, const std::string& game_mode);

// Sets the exit flag and releases a "Game Start Thread" that is still waiting. Forgets the
// selected game only while its start is still pending, so threads of a running game keep it.
// Any thread, any number of times.
void request_quit();

// True when `game_start_state` is not idle (also after a quit request). Any thread.
bool is_game_started();
int32_t get_game_start_state();

// A copy of the selected game id; throws std::bad_optional_access when none is selected.
// Any thread.
std::string get_current_game_id();

// One attempt of the "Game Start Thread": waits for a start or a quit, then boots the game.
// Returns true when the thread is to end (quit, or the game's boot code has returned), false
// after a failed boot (the launcher stays and a new start can be made). Called only on the
// "Game Start Thread".
bool run_game_start(uint8_t* rdram, CpuContext* ctx);

// Runs a game thread's entry function on a fresh context with a0 = `arg` and sp = `sp`, after
// the game's thread-start callback. Called on every game thread.
void run_thread_function(uint8_t* rdram, uint32_t entry, uint32_t sp, uint32_t arg);

} // namespace tavric
