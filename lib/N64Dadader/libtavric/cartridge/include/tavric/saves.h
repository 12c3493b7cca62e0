#pragma once
// The game's save memory: a host buffer sized by the save type, backed by a save file that a
// writer thread of its own writes after each burst of writes.
//
// The writer waits for write notifications with a 10 ms time-out; each round takes notifications
// until one wait times out or 129 have been taken, then writes the file once. So a burst of
// writes less than 10 ms apart produces one file write, and a long stream at least one per 129.
// `change_save_file` asks the writer to flush (a flush request, answered by an acknowledgement
// at the end of the writer's round) before it switches files.
//
// The save mutex guards the save buffer and the save file path.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavric {

// Save buffer size of a save type: 0, 512, 2048, 32768, 0x20000, 0x20000 for types 0 to 5; 0
// for any other number.
uint32_t save_type_size(int32_t save_type);
// True for the save types whose save memory is reached by DMA (3 and 5).
bool save_type_has_sram(int32_t save_type);
// The started game's save type (0 before init_saves).
int32_t get_save_type();

// Sets the save memory up for a started game: the path config folder / "saves" / (game id +
// ".bin"), the buffer sized by the save type and loaded from the file (or its ".bak"), and the
// writer thread. Called once per program run, on the "Game Start Thread". Throws
// std::filesystem::filesystem_error when the save folder cannot be created.
void init_saves(const std::string& game_id, int32_t save_type);

// The path becomes config folder / "saves" [/ subfolder] / (name + ".bin"). Both parts come from
// mods: a name that is empty, ".", "..", or holds a path separator or a NUL, and a subfolder of
// the same kinds (an empty subfolder means none), are refused with a warning and change nothing.
// Returns whether the path was set. Any thread.
bool set_save_file_path(const std::string& subfolder, const std::string& name);
std::filesystem::path get_save_file_path();

// Flushes pending writes to the current file, switches to the new path and loads the buffer
// from it (cleared first, so a shorter file leaves zeros). False, with nothing changed, for a
// refused name. Called on a game thread. Throws like init_saves when the folder cannot be made, with
// nothing changed.
bool change_save_file(const std::string& subfolder, const std::string& name);

// Joins the writer thread if it was started; it writes what is pending first. Called at shutdown.
void join_save_thread();

// Save memory DMA (byte rule of `rdram`): copies `size` bytes between the save buffer at `offset`
// and console address `ram_addr`. False, with a warning and nothing copied, when either range
// does not fit. A write signals one write notification.
bool save_read(uint8_t* rdram, uint32_t ram_addr, uint32_t offset, uint32_t size);
bool save_write(const uint8_t* rdram, uint32_t ram_addr, uint32_t offset, uint32_t size);

// One round of the writer: gathers notifications, writes the file when it took any, answers a
// pending flush request. Returns whether it wrote. The writer thread runs this in a loop; tests
// drive it directly.
bool run_save_writer_round();

} // namespace tavric
