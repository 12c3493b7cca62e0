#pragma once
// How a signal-processor task reaches the translated microcode: the OS emulation's SP Task Thread
// reaches these only through its RspSupport hook, which the runtime's start fills with them.

#include <cstdint>

#include "moravex/hooks.h"
#include "moravex/tasks.h"

namespace tavric::audio {

// Builds the vector unit's reciprocal and inverse-square-root tables. Called once, on the Gfx
// Thread at its start, before any task runs.
void init_rsp_tables();
const uint16_t* rsp_reciprocal_table();
const uint16_t* rsp_inverse_sqrt_table();

// Loads DMEM as the signal processor's boot code leaves it (the data image of the task's
// `ucode_data` at 0, the task record at 0xFC0), then runs `ucode`. True when the microcode ends
// normally (exit reason 1); any other reason is reported and gives false. Called on the SP Task
// Thread.
bool run_rsp_task(uint8_t* rdram, const moravex::OSTask* task, moravex::RspMicrocode ucode);

// The register width the filter commands run at: by default the widest the processor has,
// checked once: `widest` with AVX-512 F, BW, VL and VNNI (the 256-bit forms, whose resampler sums
// four blocks at a time in 512-bit registers, and whose ADPCM decoder and envelope mixer use
// masked operations and dot products of halfword pairs), `wide` with AVX2 (256-bit forms), else
// 128-bit. All give the same bytes; tests run each. A width the processor lacks falls back to the
// next narrower one. Set only while no task runs.
enum class VectorWidth { narrow, wide, widest };
VectorWidth vector_width();
void set_vector_width(VectorWidth width);
bool wide_vectors_available();
bool widest_vectors_available();

} // namespace tavric::audio
