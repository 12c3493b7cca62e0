// The frame's audio command list: the tone's ADPCM loop decoded, resampled at the stick's pitch and
// interleaved into a stereo buffer for the audio interface, in sub-chunks of kSubChunk samples.
//
// Per sub-chunk the resampler consumes (fraction + kSubChunk x pitch) >> 16 input samples, which the
// game works out exactly as the microcode does, so it decodes only the frames still missing: the
// samples left over from the last sub-chunk come back from game memory in front of the new ones,
// and the tail is saved again. A decode that starts at the loop's first frame takes its history from
// the loop's state record; the others continue from the state the last decode saved.
#include <algorithm>

#include "audio_encoding.h"
#include "scene.h"
#include "tavric/rdram.h"

namespace fixture::scene {

namespace {

namespace rd = tavric::rdram;

// The commands of the audio microcode used here.
enum Op : uint32_t {
    A_ADPCM = 1,
    A_LOADBUFF = 4,
    A_RESAMPLE = 5,
    A_SAVEBUFF = 6,
    A_SETBUFF = 8,
    A_LOADADPCM = 11,
    A_INTERLEAVE = 13,
    A_SETLOOP = 15,
};
constexpr uint32_t A_INIT = 0x01, A_LOOP = 0x02;

// Buffers (offsets from the microcode's buffer base).
constexpr uint32_t kCompressed = 0x000;
constexpr uint32_t kDecoded = 0x080; // the first decode's history area, then frames
constexpr uint32_t kResampled = 0x200;
constexpr uint32_t kInterleaved = 0x340;

constexpr uint32_t physical_address(uint32_t address) { return address & 0x1FFFFFFFu; }

struct List {
    std::vector<std::pair<uint32_t, uint32_t>> commands;
    void add(uint32_t op, uint32_t flags, uint32_t low, uint32_t w1) {
        commands.emplace_back((op << 24) | (flags << 16) | (low & 0xFFFF), w1);
    }
    void set_buffers(uint32_t in, uint32_t out, uint32_t count) { add(A_SETBUFF, 0, in, (out << 16) | count); }
};

uint32_t field(const uint8_t* rdram, uint32_t f) { return rd::read_u32(rdram, kGameState + f); }
void set_field(uint8_t* rdram, uint32_t f, uint32_t v) { rd::write_u32(rdram, kGameState + f, v); }

// The queued audio, in frames of the game's rate, from osAiGetLength: it answers four bytes a frame
// for what lies beyond one video frame, less one video frame.
int32_t queued_frames(uint32_t ai_length) {
    const int32_t video_frame = int32_t(kAudioRate / 60);
    const auto length = int32_t(ai_length);
    return length > 0 ? (length + video_frame) / 4 + video_frame : video_frame;
}

} // namespace

void prepare_audio(uint8_t* rdram) {
    // How many sub-chunks this frame: a game frame's worth, more while the queue is short of its
    // target (75 ms), less while it is long.
    const int32_t target = int32_t(kAudioRate) * 75 / 1000;
    int32_t carry = int32_t(field(rdram, StateField::sample_carry));
    carry += int32_t(kAudioRate / 30) + (target - queued_frames(field(rdram, StateField::ai_length))) / 4;
    const int32_t chunks = std::clamp<int32_t>(carry / int32_t(kSubChunk), 2, 10);
    carry = std::clamp<int32_t>(carry - chunks * int32_t(kSubChunk), -1600, 1600);
    set_field(rdram, StateField::sample_carry, uint32_t(carry));

    const int stick = int(int32_t(field(rdram, StateField::stick_x)));
    const auto pitch = uint32_t(std::clamp<int>(int(kBasePitch) + stick * int(kPitchPerStick), 0x1000, 0xFFFF));
    const uint32_t tone = physical_address(kAssets + kToneFrames);
    const uint32_t adpcm_state = physical_address(kAudioState + kAdpcmStateArea);
    const uint32_t resample_state = physical_address(kAudioState + kResampleStateArea);
    const uint32_t leftover_area = physical_address(kAudioState + kLeftoverArea);
    const uint32_t task = field(rdram, StateField::audio_frames);
    const uint32_t output = kAudioBuffers + (task & 1) * kAudioBufferStride;

    uint32_t fraction = field(rdram, StateField::resample_fraction);
    uint32_t frame = field(rdram, StateField::tone_frame);
    uint32_t leftover = field(rdram, StateField::leftover);
    bool started = field(rdram, StateField::audio_started) != 0;

    List l;
    l.add(A_LOADADPCM, 0, 64, physical_address(kAssets + kAdpcmBook));
    l.add(A_SETLOOP, 0, 0, physical_address(kAssets + kAdpcmBook + kLoopStateOffset));
    for (int32_t chunk = 0; chunk < chunks; ++chunk) {
        const uint32_t need = (fraction + kSubChunk * pitch) >> 16;
        const uint32_t frames = need > leftover ? (need - leftover + 15) / 16 : 0;
        // The decodes, split where the loop starts again.
        uint32_t decoded = 0;
        while (decoded < frames) {
            const uint32_t run = std::min(frames - decoded, kToneLoopFrames - frame);
            const uint32_t source = tone + 9 * frame;
            const uint32_t misaligned = source & 7;
            l.set_buffers(kCompressed, 0, 9 * run + misaligned);
            l.add(A_LOADBUFF, 0, 0, source);
            // Frames go after the history area; a later decode's history area overlaps the end of
            // the one before, which its state record repeats.
            const uint32_t out = kDecoded + 32 * decoded;
            l.set_buffers(kCompressed + misaligned, out, 32 * run);
            l.add(A_ADPCM, frame == 0 ? A_LOOP : 0, 0, adpcm_state);
            decoded += run;
            frame = (frame + run) % kToneLoopFrames;
        }
        // The samples left over from the last sub-chunk, in front of the new ones.
        l.set_buffers(kDecoded, 0, 32);
        l.add(A_LOADBUFF, 0, 0, leftover_area);
        l.set_buffers(kDecoded + 32 - 2 * leftover, kResampled, 2 * kSubChunk);
        l.add(A_RESAMPLE, started ? 0 : A_INIT, pitch, resample_state);
        const uint32_t end = kDecoded + 32 + 32 * frames;
        l.set_buffers(0, end - 32, 32);
        l.add(A_SAVEBUFF, 0, 0, leftover_area);
        l.set_buffers(0, kInterleaved, 2 * kSubChunk);
        l.add(A_INTERLEAVE, 0, 0, (kResampled << 16) | kResampled);
        l.set_buffers(0, kInterleaved, 4 * kSubChunk);
        l.add(A_SAVEBUFF, 0, 0, physical_address(output) + uint32_t(chunk) * 4 * kSubChunk);
        leftover = leftover + 16 * frames - need;
        fraction = (fraction + kSubChunk * pitch) & 0xFFFF;
        started = true;
    }
    for (size_t i = 0; i < l.commands.size(); ++i) {
        rd::write_u32(rdram, kFrameData + kAudioList + uint32_t(8 * i), l.commands[i].first);
        rd::write_u32(rdram, kFrameData + kAudioList + uint32_t(8 * i + 4), l.commands[i].second);
    }
    set_field(rdram, StateField::resample_fraction, fraction);
    set_field(rdram, StateField::tone_frame, frame);
    set_field(rdram, StateField::leftover, leftover);
    set_field(rdram, StateField::audio_started, 1);
    set_field(rdram, StateField::audio_frames, task + 1);
    set_field(rdram, StateField::audio_list, uint32_t(8 * l.commands.size()));
    set_field(rdram, StateField::ai_message, output | uint32_t(chunks));
}

} // namespace fixture::scene
