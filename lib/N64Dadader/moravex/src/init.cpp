// The two set-up steps of the OS emulation.
#include "moravex/audio_input.h"
#include "moravex/tasks.h"
#include "moravex/threads.h"
#include "moravex/timers.h"
#include "moravex/video.h"

namespace moravex {

// Must run before moravex_init: the event threads started there read the renderer, video and
// signal-processor hooks without a lock.
void moravex_preinit(const RspSupport& rsp, const RendererHooks& renderer, const AudioHooks& audio,
                     const InputHooks& input, const VideoHooks& video, const tavric::ErrorHooks& error,
                     const ThreadHooks& threads) {
    set_rsp_callbacks(rsp);
    set_renderer_callbacks(renderer);
    set_audio_callbacks(audio);
    set_input_callbacks(input);
    set_vi_callback(video);
    tavric::set_error_handling_callbacks(error);
    set_thread_callbacks(threads);
}

void moravex_init(uint8_t* rdram, WindowHandle window) {
    set_is_game_thread();
    // Returns once the Gfx Thread and the SP Task Thread have reported ready; if the renderer's
    // set-up failed, the process exits here and the steps below never run.
    start_event_threads(rdram, window);
    start_timer_thread(rdram);
    audio_init_frequency();
    start_thread_cleaner();
}

} // namespace moravex
