#pragma once
// The game's audio microcode, translated into one host function, and the signal processor's
// data memory it works in.

#include <cstdint>

// The signal processor's data memory: 4096 bytes under the `rdram` byte-order rules (word at A in
// host order at offset A, halfword at A XOR 2, byte at A XOR 3), every address taken AND 0xFFF.
// The task runner fills it before each call (data image at 0, task record at 0xFC0); only the
// SP Task Thread touches it, one task at a time, so it has no lock.
alignas(64) extern uint8_t dmem[0x1000];

// Runs the audio command list of the task whose record lies at DMEM 0xFC0. Returns 1 when the
// list is done and 3 when control reaches a jump target outside the known set (after printing the
// target and a register dump to standard output). `ucode_addr` is not used.
// Called on the SP Task Thread.
int aspMain(uint8_t* rdram, uint32_t ucode_addr);

namespace tavric::audio {

// The signal processor's DMA: `length` bytes between DMEM `dmem_addr` (not rounded, wrapping at
// 4 KB) and the physical `rdram` offset `rdram_addr` AND 0xFFFFF8. Both finish before they return.
// Called on the SP Task Thread.
void rsp_dma_read(uint32_t dmem_addr, const uint8_t* rdram, uint32_t rdram_addr, uint32_t length);
void rsp_dma_write(uint32_t dmem_addr, uint8_t* rdram, uint32_t rdram_addr, uint32_t length);

} // namespace tavric::audio
