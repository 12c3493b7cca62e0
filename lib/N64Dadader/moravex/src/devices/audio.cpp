// The host side of the audio interface: sample buffers go to the audio hooks.
#include <cstdio>

#include "internal.h"
#include "moravex/audio_input.h"
#include "os_state.h"
#include "platform/log.h"
#include "tavric/rdram.h"

namespace moravex {

namespace {

// Passes the game's sample rate and sound buffers on to hooks kept in the OS context, each of
// which may be null. The rate stored here also feeds the later length query.
constexpr uint32_t game_memory_size = 0x800000;

} // namespace

void set_audio_callbacks(const AudioHooks& hooks) { os().audio.hooks = hooks; }

void audio_init_frequency() { audio_set_frequency(48000); }

void audio_set_frequency(uint32_t rate) {
    AudioState& audio = os().audio;
    if (audio.hooks.set_frequency != nullptr) {
        audio.hooks.set_frequency(rate);
    }
    audio.sample_rate = rate;
}

void audio_queue_buffer(uint8_t* rdram, uint32_t buffer, uint32_t size) {
    AudioState& audio = os().audio;
    const uint32_t physical = physical_address(buffer);
    // The order matters: once physical is known to be within memory, the subtraction can't wrap,
    // and no sum of address and size can overflow. At physical 0x7FFF00, up to 0x100 bytes pass.
    const bool inside = is_direct_mapped(buffer) && physical <= game_memory_size && size <= game_memory_size - physical;
    if (!inside) {
        // Warns once per context; later outside buffers are dropped silently.
        if (!audio.outside_warned) {
            platform::log_warning("moravex", "moravex: a sound buffer outside RDRAM (0x{:08X}, {} bytes) isn't played",
                                  buffer, size);
            audio.outside_warned = true;
        }
        return;
    }
    if (size >= 2 && audio.hooks.queue_samples != nullptr) {
        auto* samples =
            reinterpret_cast<int16_t*>(rdram + tavric::rdram::offset(tavric::rdram::address_of_physical(physical)));
        // The hook gets a count of 16-bit samples, so an odd last byte is dropped.
        audio.hooks.queue_samples(samples, size / 2);
    }
}

uint32_t audio_get_length() {
    const AudioState& audio = os().audio;
    const uint32_t buffered =
        audio.hooks.get_frames_remaining != nullptr ? 4 * audio.hooks.get_frames_remaining() : 100;
    const uint32_t frame = audio.sample_rate / 60;
    // Comparing first keeps the unsigned result from wrapping: without the hook, 100 against 800
    // (48000 / 60) gives 0.
    return buffered > frame ? buffered - frame : 0;
}

} // namespace moravex
