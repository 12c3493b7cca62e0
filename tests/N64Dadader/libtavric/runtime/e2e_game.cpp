// Hand-written in the shape the translator emits: one host function per game function, calls
// of the host replacements with arguments in a0 to a3 and on the game's stack, memory through
// the rdram rules.
#include "e2e_game.h"

#include "fmt/format.h"
#include "moravex/replacements.h"
#include "tavric/mod_heap.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"

namespace rd = tavric::rdram;

namespace {

// Threads are created with these game addresses, not host pointers. They must agree with the
// offsets 0x40, 0x80 and 0xC0 in boot_funcs.
constexpr uint32_t main_vram = 0x80000440;
constexpr uint32_t idle_vram = 0x80000480;
constexpr uint32_t audio_vram = 0x800004C0;

// Game data, above the boot code's 1 MiB.
constexpr uint32_t thread_record(int i) { return 0x80200000u + static_cast<uint32_t>(i) * 0x200; }
constexpr uint32_t queue_record(int i) { return 0x80210000u + static_cast<uint32_t>(i) * 0x20; }
constexpr uint32_t ring(int i) { return 0x80211000u + static_cast<uint32_t>(i) * 0x100; }
// Stacks grow down and are 0x4000 bytes apart. Index 0 is the boot stack; the audio thread, index
// 3, starts at 0x802F4000.
constexpr uint32_t stack_top(int i) { return 0x80300000u - static_cast<uint32_t>(i) * 0x4000; }
constexpr uint32_t timer_record = 0x80212000;
constexpr uint32_t gfx_task = 0x80213000;
constexpr uint32_t audio_task = 0x80213040;
constexpr uint32_t cont_status = 0x80214000;
constexpr uint32_t cont_pads = 0x80214100;
constexpr uint32_t cont_pattern = 0x80214200;
constexpr uint32_t audio_ucode = 0x80230000;

// The value is the thread's id and also picks its record and stack, so numbering starts at 1 to
// keep clear of the boot stack.
enum Thread { main_thread = 1, idle_thread = 2, audio_thread = 3 };
// queue_count must stay last, as it ends the loop that creates the queues.
enum Queue { vi_queue, timer_queue, sp_queue, dp_queue, si_queue, audio_queue, reply_queue, queue_count };

constexpr uint32_t vi_msg = 0x1E, timer_msg = 0x71, sp_msg = 0x5A, dp_msg = 0xD0, si_msg = 0x51, go_msg = 0x60,
                   reply_msg = 0x0D;
constexpr uint32_t event_sp = 4, event_si = 5, event_dp = 9;

// Registers hold 32-bit values sign-extended to 64 bits: 0x80200000 becomes 0xFFFFFFFF80200000.
gpr sx(uint32_t v) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v))); }

// Loads all four argument registers even when fewer are passed, so an omitted argument reads as
// zero and not as a leftover of the previous call.
void call(GameFunction* f, uint8_t* rdram, CpuContext* ctx, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0,
          uint32_t a3 = 0) {
    ctx->r4 = sx(a0);
    ctx->r5 = sx(a1);
    ctx->r6 = sx(a2);
    ctx->r7 = sx(a3);
    f(rdram, ctx);
}

// Offsets start at 0x10 because the calling convention reserves the first 16 bytes of the frame
// for a0 to a3; the fifth argument comes right after them.
void stack_arg(uint8_t* rdram, CpuContext* ctx, uint32_t offset, uint32_t value) {
    rd::write_u32(rdram, static_cast<uint32_t>(ctx->r29) + offset, value);
}

// A blocking receive into the caller's stack frame; returns the message.
uint32_t receive(uint8_t* rdram, CpuContext* ctx, Queue queue) {
    // 0x20 lies past the stack arguments, which end at 0x1C plus four bytes, and inside the
    // 0x40-byte frame that the receiving threads reserve first.
    const uint32_t out = static_cast<uint32_t>(ctx->r29) + 0x20;
    call(osRecvMesg_host, rdram, ctx, queue_record(queue), out, 1);
    return rd::read_u32(rdram, out);
}

void send(uint8_t* rdram, CpuContext* ctx, Queue queue, uint32_t msg) {
    call(osSendMesg_host, rdram, ctx, queue_record(queue), msg, 1);
}

// Stack pointer and priority are the fifth and sixth arguments, so they are written to the stack
// before the call. A created thread stays stopped until it is started.
void create_thread(uint8_t* rdram, CpuContext* ctx, Thread thread, uint32_t entry, int32_t priority) {
    stack_arg(rdram, ctx, 0x10, stack_top(thread));
    stack_arg(rdram, ctx, 0x14, static_cast<uint32_t>(priority));
    call(osCreateThread_host, rdram, ctx, thread_record(thread), thread, entry, 0);
    call(osStartThread_host, rdram, ctx, thread_record(thread));
}

// Clears the whole 0x40-byte record first, so the fields not set below are zero. The two task
// records are exactly 0x40 apart, so clearing more would run from the graphics task into the audio
// task.
void write_task(uint8_t* rdram, uint32_t task, uint32_t type, uint32_t ucode, uint32_t ucode_data, uint32_t data) {
    for (uint32_t offset = 0; offset < 0x40; offset += 4) {
        rd::write_u32(rdram, task + offset, 0);
    }
    rd::write_u32(rdram, task + 0x00, type);
    rd::write_u32(rdram, task + 0x10, ucode);
    rd::write_u32(rdram, task + 0x18, ucode_data);
    rd::write_u32(rdram, task + 0x30, data);
    rd::write_u32(rdram, task + 0x34, 0x100);
}

} // namespace

extern "C" {

// The idle thread: the scheduler's idle loop.
void func_80000480(uint8_t* rdram, CpuContext*) { idle_scheduler_loop(rdram); }

// The audio thread: waits for the go message, hands a sample buffer to the audio interface at
// 32 kHz and replies.
void func_800004C0(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 -= 0x40;
    for (;;) {
        // The message value is ignored: whatever arrives on this queue starts one round.
        receive(rdram, ctx, audio_queue);
        call(osAiSetFrequency_host, rdram, ctx, 32000);
        // The length is in bytes, two for each 16-bit value that audio_microcode writes.
        call(osAiSetNextBuffer_host, rdram, ctx, e2e::sample_buffer, e2e::sample_count * 2);
        // Added before the reply is sent, because the main thread reports the reply and
        // expected_steps() lists this line first.
        e2e::report().add("audio buffer queued");
        send(rdram, ctx, reply_queue, reply_msg);
    }
}

// The main thread.
void func_80000440(uint8_t* rdram, CpuContext* ctx) {
    e2e::Report& report = e2e::report();
    ctx->r29 -= 0x40;
    report.add(fmt::format("heap at 0x{:08X}", tavric::mod_heap_offset()));

    // The queues must exist before a thread waits on one or an event is bound to one.
    for (int q = 0; q < queue_count; ++q) {
        call(osCreateMesgQueue_host, rdram, ctx, queue_record(static_cast<Queue>(q)), ring(q), 8);
    }
    create_thread(rdram, ctx, idle_thread, idle_vram, 0);
    create_thread(rdram, ctx, audio_thread, audio_vram, 8);
    // Events are bound before any task or controller read starts, so that no completion message is
    // lost.
    call(osSetEventMesg_host, rdram, ctx, event_sp, queue_record(sp_queue), sp_msg);
    call(osSetEventMesg_host, rdram, ctx, event_dp, queue_record(dp_queue), dp_msg);
    call(osSetEventMesg_host, rdram, ctx, event_si, queue_record(si_queue), si_msg);
    call(osViSetEvent_host, rdram, ctx, queue_record(vi_queue), vi_msg, 1);

    report.add(fmt::format("vi 0x{:X}", receive(rdram, ctx, vi_queue)));

    // A one-shot timer of 2 ms.
    stack_arg(rdram, ctx, 0x10, 0);
    // The 64-bit interval fills 0x10 and 0x14; zero keeps the timer from repeating.
    stack_arg(rdram, ctx, 0x14, 0);
    stack_arg(rdram, ctx, 0x18, queue_record(timer_queue));
    stack_arg(rdram, ctx, 0x1C, timer_msg);
    // A 64-bit argument needs an aligned register pair, so a1 is skipped and the countdown sits in
    // a2 (high) and a3 (low). The counter runs at 46.875 MHz: 93750 / 46875000 s is 2 ms.
    call(osSetTimer_host, rdram, ctx, timer_record, 0, 0, 93750);
    report.add(fmt::format("timer 0x{:X}", receive(rdram, ctx, timer_queue)));

    write_task(rdram, gfx_task, 1, e2e::graphics_ucode, e2e::graphics_ucode_data, e2e::display_list);
    call(osSpTaskStartGo_host, rdram, ctx, gfx_task);
    // The two completions use separate queues, so it does not matter which arrives first. The
    // buffer is swapped only after both.
    const uint32_t gfx_sp = receive(rdram, ctx, sp_queue);
    const uint32_t gfx_dp = receive(rdram, ctx, dp_queue);
    report.add(fmt::format("graphics task: sp 0x{:X} dp 0x{:X}", gfx_sp, gfx_dp));
    call(osViSwapBuffer_host, rdram, ctx, e2e::framebuffer);

    write_task(rdram, audio_task, 2, audio_ucode, 0, 0x80232000);
    call(osSpTaskStartGo_host, rdram, ctx, audio_task);
    report.add(fmt::format("audio task: sp 0x{:X}", receive(rdram, ctx, sp_queue)));

    // The audio task's sp message has been received by now, so its samples are in place before the
    // audio thread queues the buffer.
    send(rdram, ctx, audio_queue, go_msg);
    report.add(fmt::format("audio thread replied 0x{:X}", receive(rdram, ctx, reply_queue)));

    call(osContInit_host, rdram, ctx, queue_record(si_queue), cont_pattern, cont_status);
    call(osContStartReadData_host, rdram, ctx, queue_record(si_queue));
    // The read runs asynchronously; the pads may be fetched only after this message.
    const uint32_t si = receive(rdram, ctx, si_queue);
    call(osContGetReadData_host, rdram, ctx, cont_pads);
    // In a pad record the buttons take bytes 0 and 1, the signed stick axes bytes 2 and 3, and the
    // error byte 4. Without the cast a left or down push would read as a large positive number.
    const auto stick_x = static_cast<int8_t>(rd::read_u8(rdram, cont_pads + 2));
    const auto stick_y = static_cast<int8_t>(rd::read_u8(rdram, cont_pads + 3));
    report.add(fmt::format("controllers: si 0x{:X} pattern 0x{:X} pad 0x{:04X} errno {} stick {}", si,
                           rd::read_u8(rdram, cont_pattern), rd::read_u16(rdram, cont_pads),
                           rd::read_u8(rdram, cont_pads + 4),
                           stick_x > 0 && stick_y == 0 ? "right" : fmt::format("{},{}", stick_x, stick_y)));

    report.add("finished");
    // Set after the last line, so a report marked finished already holds every expected step.
    report.finished = true;
    for (;;) {
        receive(rdram, ctx, vi_queue);
    }
}

// The boot code: sets its stack, checks the boot values and starts the main thread.
void func_80000400(uint8_t* rdram, CpuContext* ctx) {
    ctx->r29 = sx(stack_top(0));
    // Low-memory words kept by the console's boot: TV type, ROM base, reset type and memory size.
    // The expected size 0x800000 is 8 MiB.
    e2e::report().add(fmt::format("boot values {:X} {:X} {:X} {:X}", rd::read_u32(rdram, 0x80000300),
                                  rd::read_u32(rdram, 0x80000308), rd::read_u32(rdram, 0x8000030C),
                                  rd::read_u32(rdram, 0x80000318)));
    create_thread(rdram, ctx, main_thread, main_vram, 10);
}

} // extern "C"

namespace e2e {

namespace {

// Each entry gives host function, offset in the section and size; four entries of 0x40 fill the
// 0x100 bytes declared below.
FunctionRecord boot_funcs[] = {
    {func_80000400, 0x00, 0x40},
    {func_80000440, 0x40, 0x40},
    {func_80000480, 0x80, 0x40},
    {func_800004C0, 0xC0, 0x40},
};
SectionRecord sections[] = {
    {0x1000, boot_vram, 0x100, boot_funcs, std::size(boot_funcs), nullptr, 0, 0},
};
int32_t section_index_table[] = {-1};

const uint8_t patch_bytes[] = {0x03, 0xE0, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
SectionRecord patch_sections[] = {{0, 0x80801000, 8, nullptr, 0, nullptr, 0, 1}};

} // namespace

GameFunction* boot_function() { return func_80000400; }

Report& report() {
    static Report r;
    return r;
}

// The text repeats the message constants as literals, so changing one means changing it here too.
// reply_msg, 0x0D, appears as 0xD because the format does not pad.
std::vector<std::string> expected_steps() {
    return {
        "boot values 1 B0000000 0 800000",
        "heap at 0x01000000",
        "vi 0x1E",
        "timer 0x71",
        "graphics task: sp 0x5A dp 0xD0",
        "audio task: sp 0x5A",
        "audio buffer queued",
        "audio thread replied 0xD",
        "controllers: si 0x51 pattern 0x1 pad 0x8000 errno 0 stick right",
        "finished",
    };
}

void register_tables() {
    tavric::overlays::register_overlays(SectionTableData{sections, std::size(sections), 2},
                                        SectionIndexTable{section_index_table, std::size(section_index_table)});
    tavric::overlays::register_patches(patch_bytes, sizeof(patch_bytes), patch_sections, std::size(patch_sections));
}

int audio_microcode(uint8_t* rdram, uint32_t ucode_addr) {
    if (ucode_addr != audio_ucode) {
        return 3;
    }
    // Sample i holds i + 1, so the buffer starts 1, 2, 3 and differs from zeroed memory.
    for (uint32_t i = 0; i < sample_count; ++i) {
        rd::write_u16(rdram, sample_buffer + 2 * i, static_cast<uint16_t>(i + 1));
    }
    return 1;
}

// Only port 0 answers, and the outputs are left alone for the others. The A button and a full push
// right give the "pad 0x8000" and "stick right" of the expected text.
bool get_input(int port, uint16_t* buttons, float* x, float* y) {
    if (port != 0) {
        return false;
    }
    *buttons = 0x8000;
    *x = 1.0f;
    *y = 0.0f;
    return true;
}

moravex::ConnectedDeviceInfo get_connected_device_info(int port) {
    return port == 0 ? moravex::ConnectedDeviceInfo{1, 0} : moravex::ConnectedDeviceInfo{};
}

} // namespace e2e
