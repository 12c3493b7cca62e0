#pragma once
// Declarations of the fixture game's translation: its translated functions and every host
// function that translated code calls by name, with the types the calls use. The runtime calls
// (get_function, switch_error, do_break, cop0_status_read, cop0_status_write,
// idle_scheduler_loop) come from the contract.

#include <cstdint>

#include "tavric/contract.h"
#include "tavric/translation.h"

extern "C" {

// Translated functions of section 0 (boot code).
void func_80000400(uint8_t* rdram, CpuContext* ctx);
void func_800004C4(uint8_t* rdram, CpuContext* ctx);

// Translated functions of section 1 (main code).
void func_80001300(uint8_t* rdram, CpuContext* ctx);
void func_80001380(uint8_t* rdram, CpuContext* ctx);
void func_80001500(uint8_t* rdram, CpuContext* ctx);
void func_80001600(uint8_t* rdram, CpuContext* ctx);
void func_80001700(uint8_t* rdram, CpuContext* ctx);
void func_80001800(uint8_t* rdram, CpuContext* ctx);
void func_80001900(uint8_t* rdram, CpuContext* ctx);
void func_80001A00(uint8_t* rdram, CpuContext* ctx);
void func_80001B00(uint8_t* rdram, CpuContext* ctx);
void func_80001C00(uint8_t* rdram, CpuContext* ctx);
void func_80001D00(uint8_t* rdram, CpuContext* ctx);
void func_80001E00(uint8_t* rdram, CpuContext* ctx);
void func_80001F00(uint8_t* rdram, CpuContext* ctx);
void func_80002000(uint8_t* rdram, CpuContext* ctx);
void func_80002100(uint8_t* rdram, CpuContext* ctx);
void func_80002200(uint8_t* rdram, CpuContext* ctx);
void func_80002300(uint8_t* rdram, CpuContext* ctx);
void func_80002400(uint8_t* rdram, CpuContext* ctx);
void func_80002500(uint8_t* rdram, CpuContext* ctx);
void func_80002600(uint8_t* rdram, CpuContext* ctx);
void func_80002700(uint8_t* rdram, CpuContext* ctx);
void func_80002800(uint8_t* rdram, CpuContext* ctx);
void func_80002900(uint8_t* rdram, CpuContext* ctx);

// Host replacements: threads, messages, time, video, controllers, tasks, audio and the routines
// with nothing to do on the host.
void osSetEventMesg_host(uint8_t* rdram, CpuContext* ctx);
void func_8009CFF0_stub(uint8_t* rdram, CpuContext* ctx);
void osRecvMesg_host(uint8_t* rdram, CpuContext* ctx);
void func_8009D140_stub(uint8_t* rdram, CpuContext* ctx);
void func_8009D170_stub(uint8_t* rdram, CpuContext* ctx);
void osGetTime_host(uint8_t* rdram, CpuContext* ctx);
void __umoddi3_host(uint8_t* rdram, CpuContext* ctx);
void __udivdi3_host(uint8_t* rdram, CpuContext* ctx);
void __divdi3_host(uint8_t* rdram, CpuContext* ctx);
void __muldi3_host(uint8_t* rdram, CpuContext* ctx);
void func_8009D570_stub(uint8_t* rdram, CpuContext* ctx);
void u64_to_double_host(uint8_t* rdram, CpuContext* ctx);
void u64_to_float_host(uint8_t* rdram, CpuContext* ctx);
void osViSetMode_host(uint8_t* rdram, CpuContext* ctx);
void osViSetSpecialFeatures_host(uint8_t* rdram, CpuContext* ctx);
void osViSwapBuffer_host(uint8_t* rdram, CpuContext* ctx);
void osCreateThread_host(uint8_t* rdram, CpuContext* ctx);
void osStartThread_host(uint8_t* rdram, CpuContext* ctx);
void osViBlack_host(uint8_t* rdram, CpuContext* ctx);
void func_8009E260_stub(uint8_t* rdram, CpuContext* ctx);
void osCreateMesgQueue_host(uint8_t* rdram, CpuContext* ctx);
void osSetThreadPri_host(uint8_t* rdram, CpuContext* ctx);
void osContStartReadData_host(uint8_t* rdram, CpuContext* ctx);
void osContGetReadData_host(uint8_t* rdram, CpuContext* ctx);
void osContInit_host(uint8_t* rdram, CpuContext* ctx);
void func_800A0D00_stub(uint8_t* rdram, CpuContext* ctx);
void osViSetEvent_host(uint8_t* rdram, CpuContext* ctx);
void osSendMesg_host(uint8_t* rdram, CpuContext* ctx);
void func_800A1220_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A13BC_stub(uint8_t* rdram, CpuContext* ctx);
void osSpTaskStartGo_host(uint8_t* rdram, CpuContext* ctx);
void func_800A1560_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A1610_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A1630_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A16B0_stub(uint8_t* rdram, CpuContext* ctx);
void osGetThreadPri_host(uint8_t* rdram, CpuContext* ctx);
void osPiStartDma_host(uint8_t* rdram, CpuContext* ctx);
void osCartRomInit_host(uint8_t* rdram, CpuContext* ctx);
void osAiSetFrequency_host(uint8_t* rdram, CpuContext* ctx);
void osVirtualToPhysical_host(uint8_t* rdram, CpuContext* ctx);
void osAiSetNextBuffer_host(uint8_t* rdram, CpuContext* ctx);
void osAiGetLength_host(uint8_t* rdram, CpuContext* ctx);
void func_800A56A0_stub(uint8_t* rdram, CpuContext* ctx);
void func_800A56C0_stub(uint8_t* rdram, CpuContext* ctx);
void osGetCount_host(uint8_t* rdram, CpuContext* ctx);
void func_800A64F0_stub(uint8_t* rdram, CpuContext* ctx);
void osSetTimer_host(uint8_t* rdram, CpuContext* ctx);
void func_800AADF0_stub(uint8_t* rdram, CpuContext* ctx);
void osJamMesg_host(uint8_t* rdram, CpuContext* ctx);
void osDestroyThread_host(uint8_t* rdram, CpuContext* ctx);

// Host replacements of the controller-pak file system.
void pfs_init_pak(uint8_t* rdram, CpuContext* ctx);
void pfs_free_blocks(uint8_t* rdram, CpuContext* ctx);
void pfs_file_state(uint8_t* rdram, CpuContext* ctx);
void pfs_delete_file(uint8_t* rdram, CpuContext* ctx);
void pfs_read_write_file(uint8_t* rdram, CpuContext* ctx);
void pfs_allocate_file(uint8_t* rdram, CpuContext* ctx);
void pfs_find_file(uint8_t* rdram, CpuContext* ctx);

// Host patches called from inside translated functions.
void pfs_is_plug(uint8_t* rdram, CpuContext* ctx);
void pfs_num_files(uint8_t* rdram, CpuContext* ctx);
void boot_copy_rom(uint8_t* rdram, CpuContext* ctx);
void query_audio_busy(uint8_t* rdram, CpuContext* ctx);
void queue_thread_insert(uint8_t* rdram, CpuContext* ctx);
void queue_thread_pop(uint8_t* rdram, CpuContext* ctx);
void stub_return_1(uint8_t* rdram, CpuContext* ctx);
void stub_return_0(uint8_t* rdram, CpuContext* ctx);
void on_frame_start(uint8_t* rdram, uint32_t frame_record);
void patch_camera_matrices(uint8_t* rdram, uint32_t matrix);
void scale_projection_floats(uint8_t* rdram, uint32_t start, uint32_t count);
void expand_frame_scissors(uint8_t* rdram);
void append_frame_end_commands(uint8_t* rdram);
void finish_frame_commands(uint8_t* rdram);
void apply_mouse_aim(uint8_t* rdram, uint32_t yaw_address, float yaw_scale, uint32_t pitch_address, float pitch_scale,
                     uint64_t* look, float low, float high);
void store_count_rate(uint8_t* rdram, uint32_t address);

// The fixture's own report of its progress (a0 step, a1 to a3 and the stack words at sp + 0x10
// and 0x14 its values), and its per-frame data preparation: the audio command list and the
// frame's dynamic data, both from the state record (host/fixture_report.h).
void fixture_report(uint8_t* rdram, CpuContext* ctx);
void fixture_prepare_audio(uint8_t* rdram, CpuContext* ctx);
void fixture_prepare_frame(uint8_t* rdram, CpuContext* ctx);

} // extern "C"
