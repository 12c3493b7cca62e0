#pragma once
// The cartridge behind the console's parallel interface: the ROM buffer, DMA from the ROM and
// to and from save memory, and the host replacements of the game's cartridge calls.
//
// Every transfer is bounded by the ROM, the save buffer and the committed part of `rdram`: a
// transfer that does not fit is reported on standard error and refused (nothing is copied), never
// a host over-read or over-write. A refused transfer still posts its message, so the game thread
// that waits for it goes on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavric/contract.h"

namespace tavric {

// Cartridge address of the first ROM byte, and of the save memory (SRAM) region.
inline constexpr uint32_t cart_rom_base = 0x10000000u;
inline constexpr uint32_t cart_sram_base = 0x08000000u;
// The largest ROM image: the cartridge's ROM window (0x10000000 to 0x1FBFFFFF) addresses no more.
// A file larger than this is never read as a ROM.
inline constexpr size_t max_rom_size = 0x0FC00000u;

// Makes the image (console byte order) the ROM buffer. Called on the "Game Start Thread" before
// the game runs (the start of a game, the mod system's ROM patches); read by game threads after.
void set_rom(std::vector<uint8_t>&& rom);
std::span<const uint8_t> get_rom();

// Copies `size` ROM bytes from cartridge address `cart_addr` (0x10000000 or above) to console
// address `ram_addr`. False, with a message and nothing copied, when either range does not fit.
bool copy_rom_to_rdram(uint8_t* rdram, uint32_t ram_addr, uint32_t cart_addr, uint32_t size);

// A cartridge DMA of `size` bytes between the physical cartridge address and the console address
// `rdram_address` (sign-extended); direction 0 reads from the cartridge, anything else writes to
// it. After the copy, message 0 of kind PI goes to the game's queue `mq`, also when the transfer was
// refused (an unknown region, or a range that does not fit: nothing copied, a warning printed).
// True when the copy was made. A write to the ROM throws. Called on the game thread that runs.
bool do_dma(uint8_t* rdram, uint32_t mq, gpr rdram_address, uint32_t physical_addr, uint32_t size, uint32_t direction);

} // namespace tavric

extern "C" {
// Host replacement of osPiStartDma: a2 direction, a3 device address, stack words at sp + 0x10
// (rdram address), sp + 0x14 (length) and sp + 0x18 (message queue). v0 = 0. Stack words that
// lie outside RDRAM end the program through the fatal-error path (no queue to post to).
void osPiStartDma_host(uint8_t* rdram, CpuContext* ctx);
// Host replacement of osCartRomInit: fills the PI handle at 0x80800000 and returns its address.
void osCartRomInit_host(uint8_t* rdram, CpuContext* ctx);
// Host replacement of the game function at 0x8009E260: does nothing.
void func_8009E260_stub(uint8_t* rdram, CpuContext* ctx);
}
