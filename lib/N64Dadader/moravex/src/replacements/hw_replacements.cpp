// Host replacements of the libultra calls for time, video, controllers, tasks and audio, and
// the routines that have nothing to do on the host.
#include "internal.h"
#include "moravex/audio_input.h"
#include "moravex/replacements.h"
#include "moravex/tasks.h"
#include "moravex/timers.h"
#include "moravex/video.h"
#include "tavric/host_call.h"

using namespace moravex;
using namespace tavric::host_call;
namespace rd = tavric::rdram;

// Unpacks the game's arguments from the register context or its stack, calls the matching time,
// video, controller, task or audio function of the runtime, and puts a result back where the call
// has one. Most of the work is done in those functions, while the controller calls also check game
// addresses and copy records between host structures and game memory. The stubs at the end do no
// work, and some of them report 0.
extern "C" void osGetTime_host(uint8_t*, CpuContext* ctx) { set_result_u64(ctx, osGetTime_core()); }

extern "C" void osGetCount_host(uint8_t*, CpuContext* ctx) {
    // Only the low 32 bits are kept, so the count wraps: 2^32 + 5 ticks read as 5. At 46,875 ticks
    // per millisecond that happens about every 92 seconds.
    set_result(ctx, static_cast<uint32_t>(osGetCount_core()));
}

extern "C" void osSetTimer_host(uint8_t* rdram, CpuContext* ctx) {
    // The 64-bit countdown needs an even-numbered register pair, so it starts at slot 2 and slot 1
    // stays unused. The interval follows on the stack at 0x10 and fills eight bytes, which puts
    // the queue at 0x18 and the message at 0x1C.
    set_result(
        ctx, static_cast<uint32_t>(osSetTimer_core(rdram, arg(ctx, 0), arg_u64(ctx, 2), stack_arg_u64(rdram, ctx, 0x10),
                                                   stack_arg(rdram, ctx, 0x18), stack_arg(rdram, ctx, 0x1C))));
}

extern "C" void osViSetMode_host(uint8_t* rdram, CpuContext* ctx) { set_vi_mode(rdram, arg(ctx, 0)); }

extern "C" void osViSetSpecialFeatures_host(uint8_t*, CpuContext* ctx) { set_vi_special_features(arg(ctx, 0)); }

extern "C" void osViSwapBuffer_host(uint8_t* rdram, CpuContext* ctx) {
    set_vi_framebuffer(arg(ctx, 0));
    // The hook is optional and runs after the new framebuffer is set, so it can rely on the swap
    // having been recorded.
    if (video_hooks().on_screen_handoff != nullptr) {
        video_hooks().on_screen_handoff(rdram, ctx);
    }
}

extern "C" void osViBlack_host(uint8_t*, CpuContext* ctx) { set_vi_black(static_cast<uint8_t>(arg(ctx, 0))); }

extern "C" void osViSetEvent_host(uint8_t*, CpuContext* ctx) { set_vi_event(arg(ctx, 0), arg(ctx, 1), arg(ctx, 2)); }

extern "C" void osContStartReadData_host(uint8_t* rdram, CpuContext* ctx) {
    set_result(ctx, static_cast<uint32_t>(controller_start_read(rdram, arg(ctx, 0))));
}

extern "C" void osContGetReadData_host(uint8_t* rdram, CpuContext* ctx) {
    // The whole array is checked once, before the controllers are read, so the loop below can
    // write any port's record without a check of its own.
    require_game_pointer(arg(ctx, 0), uint64_t{os_cont_pad::size} * controller_ports, 2, __func__,
                         "controller pad array");
    ControllerPad pads[controller_ports];
    // Every port starts as not responding, so a port that controller_get_read_data leaves alone is
    // skipped below instead of passing on uninitialised values.
    for (ControllerPad& pad : pads) {
        pad.errno_ = cont_no_response;
    }
    controller_get_read_data(pads);
    for (int port = 0; port < controller_ports; ++port) {
        if (pads[port].errno_ != 0) {
            continue;
        }
        const uint32_t record = arg(ctx, 0) + static_cast<uint32_t>(port) * os_cont_pad::size;
        // Fields are written one by one at the offsets of the game's record, so the layout of the
        // host's ControllerPad does not matter.
        rd::write_u16(rdram, record + os_cont_pad::button, pads[port].button);
        // The cast keeps the bit pattern of a signed position: -5 is stored as 0xFB.
        rd::write_u8(rdram, record + os_cont_pad::stick_x, static_cast<uint8_t>(pads[port].stick_x));
        rd::write_u8(rdram, record + os_cont_pad::stick_y, static_cast<uint8_t>(pads[port].stick_y));
        // Clears an error number that an earlier read may have left in the game's record.
        rd::write_u8(rdram, record + os_cont_pad::errno_, 0);
    }
}

extern "C" void osContInit_host(uint8_t* rdram, CpuContext* ctx) {
    require_game_pointer(arg(ctx, 1), 1, 1, __func__, "bit pattern");
    require_game_pointer(arg(ctx, 2), uint64_t{os_cont_status::size} * controller_ports, 2, __func__,
                         "controller status array");
    // The bit pattern is gathered in a host variable and then stored through the rdram accessor,
    // so the core function needs no pointer into game memory for it. It starts at 0 and is stored
    // whatever the result is.
    uint8_t bit_pattern = 0;
    const int32_t result = osContInit_core(rdram, arg(ctx, 0), &bit_pattern, arg(ctx, 2));
    rd::write_u8(rdram, arg(ctx, 1), bit_pattern);
    set_result(ctx, static_cast<uint32_t>(result));
}

extern "C" void osSpTaskStartGo_host(uint8_t* rdram, CpuContext* ctx) { submit_rsp_task(rdram, arg(ctx, 0)); }

extern "C" void osAiSetFrequency_host(uint8_t*, CpuContext* ctx) {
    // The game gets back exactly the rate it asked for, not one worked out from a hardware
    // divider.
    set_result(ctx, arg(ctx, 0));
    audio_set_frequency(arg(ctx, 0));
}

extern "C" void osVirtualToPhysical_host(uint8_t*, CpuContext* ctx) { set_result(ctx, physical_address(arg(ctx, 0))); }

extern "C" void osAiSetNextBuffer_host(uint8_t* rdram, CpuContext* ctx) {
    audio_queue_buffer(rdram, arg(ctx, 0), arg(ctx, 1));
    // Reports 0 for every buffer, whatever became of it in the queue.
    set_result(ctx, 0);
}

extern "C" void osAiGetLength_host(uint8_t*, CpuContext* ctx) { set_result(ctx, audio_get_length()); }

extern "C" void func_8009CFF0_stub(uint8_t*, CpuContext* ctx) { set_result(ctx, 0); }
extern "C" void func_800A1220_stub(uint8_t*, CpuContext* ctx) { set_result(ctx, 0); }
// Without a set_result call the register context stays as the game left it.
extern "C" void func_8009D140_stub(uint8_t*, CpuContext*) {}
extern "C" void func_8009D170_stub(uint8_t*, CpuContext*) {}
extern "C" void func_8009D570_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800A0D00_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800A13BC_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800A1560_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800A1610_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800A1630_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800A16B0_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800A56A0_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800A56C0_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800A64F0_stub(uint8_t*, CpuContext*) {}
extern "C" void func_800AADF0_stub(uint8_t*, CpuContext*) {}
