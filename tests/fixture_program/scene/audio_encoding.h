#pragma once
// The tone's ADPCM encoding: one loop of kToneLoopFrames frames of 16 samples of a sine of period
// kTonePeriod, encoded against the audio microcode's decoding rule so that the decoded loop
// repeats exactly. The codebook has two predictors: 0 (no prediction) and 1, the two-tap predictor
// of a sine of the tone's period. The loop's state record (the last 16 decoded samples of the
// loop) lets the first frame be decoded again at each pass with its true history.

#include <array>
#include <cstdint>
#include <vector>

namespace fixture::scene {

inline constexpr uint32_t kLoopStateOffset = 0x40; // from kAdpcmBook
inline constexpr int kToneAmplitude = 12000;

struct AdpcmTone {
    std::array<std::array<int16_t, 16>, 2> book{}; // per predictor: the older row, then the newer row
    std::array<int16_t, 16> loop_state{};
    std::vector<uint8_t> frames;  // 9 bytes per frame
    std::vector<int16_t> decoded; // the loop as the microcode decodes it
};

AdpcmTone encode_tone();

// Decodes one frame by the microcode's rule (the codebook row pair of the frame's predictor, the
// two samples before it), writing 16 samples.
void decode_frame(const AdpcmTone& tone, const uint8_t* frame, int16_t older, int16_t newer, int16_t* out);

} // namespace fixture::scene
