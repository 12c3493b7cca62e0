// The fixture scene without a window: its graphics task walked through the display-list
// interpreter with the microcode blob identified by its rows, and its audio tasks run through the
// translated audio microcode, whose output must be the tone at the stick's pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "scene.h"
#include "scene_walk.h"
#include "tavric/audio/asp_main.h"
#include "tavric/audio/task_runner.h"
#include "tavric/rdram.h"
#include "vexil/workload_dump.h"

namespace fixture::scene {
namespace {

namespace rd = tavric::rdram;

// What osAiGetLength answers with `frames` of the game's rate queued: four bytes a frame beyond one
// video frame, less one video frame.
constexpr uint32_t ai_length_for(uint32_t frames) { return 4 * (frames - kAudioRate / 60) - kAudioRate / 60; }

TEST(SceneWalk, TheBlobIsIdentifiedAsF3DEX2AndEveryFrameDrawsItsPairs) {
    SceneWalk walk;
    ASSERT_TRUE(walk.valid());
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(walk.walk_frame()) << "the microcode was not identified";
        EXPECT_EQ(walk.interpreter().currentGBI->family, Vexil::GBIFamily::F3DEX2);
        const Vexil::Workload& workload = walk.workload();
        EXPECT_TRUE(workload.warnings.empty()) << Vexil::dumpWorkload(workload);
        // The small view, the depth image's clear, the frame's colour image.
        ASSERT_EQ(workload.fbPairs.count, 3u);
        EXPECT_EQ(workload.fbPairs.pairs[0].colorAddress, rd::offset(kSmallFramebuffer));
        EXPECT_EQ(workload.fbPairs.pairs[1].colorAddress, rd::offset(kDepthImage));
        EXPECT_EQ(workload.fbPairs.pairs[2].colorAddress, rd::offset(kFramebuffers[frame & 1]));
        EXPECT_EQ(workload.fbPairs.pairs[2].depthAddress, rd::offset(kDepthImage));
        // The panel samples the small view through two tile copies of its framebuffer.
        uint32_t from_framebuffer = 0;
        for (const Vexil::TextureTile& tile : workload.textureTiles) {
            from_framebuffer += tile.fromFramebuffer != 0 ? 1 : 0;
        }
        EXPECT_EQ(from_framebuffer, 2u);
    }
}

TEST(SceneWalk, TheHudDrawsOneCopyRectangleAGlyph) {
    SceneWalk walk;
    ASSERT_TRUE(walk.valid());
    walk.set_field(StateField::frame, 1233); // the walk draws frame 1234
    walk.set_field(StateField::boot_count, 7);
    walk.set_field(StateField::buttons, 0x9010);
    ASSERT_TRUE(walk.walk_frame_without_sync());
    const auto lines = hud_lines(1234, 7, 0x9010);
    EXPECT_EQ(lines[0], (std::vector<uint32_t>{0xF, 1, 2, 3, 4}));
    EXPECT_EQ(lines[1], (std::vector<uint32_t>{0xB, 7}));
    EXPECT_EQ(lines[2], (std::vector<uint32_t>{0xC, 9, 0, 1, 0}));
    // Every glyph is a rectangle of the copy cycle, whose four texels a step are one a pixel.
    const std::string dump = Vexil::dumpWorkload(walk.workload());
    uint32_t glyphs = 0;
    for (size_t at = dump.find("rectSteps=1024,1024"); at != std::string::npos;
         at = dump.find("rectSteps=1024,1024", at + 1)) {
        ++glyphs;
    }
    EXPECT_EQ(glyphs, uint32_t(lines[0].size() + lines[1].size() + lines[2].size())) << dump;
}

// The left channel of one audio task's output, as the audio interface gets it.
std::vector<int16_t> run_audio_task(SceneWalk& walk) {
    uint8_t* rdram = walk.rdram();
    prepare_audio(rdram);
    moravex::OSTask task{};
    task.type = 2;
    task.ucode_data = kAssets + kAudioDataImage;
    task.ucode_data_size = kAudioDataImageSize;
    task.data_ptr = kFrameData + kAudioList;
    task.data_size = walk.field(StateField::audio_list);
    EXPECT_TRUE(tavric::audio::run_rsp_task(rdram, &task, aspMain));
    const uint32_t message = walk.field(StateField::ai_message);
    const uint32_t buffer = message & ~0xFu;
    const uint32_t frames = (message & 0xF) * kSubChunk;
    std::vector<int16_t> left(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        left[i] = int16_t(rd::read_u16(rdram, buffer + 4 * i));
        EXPECT_EQ(rd::read_u16(rdram, buffer + 4 * i + 2), uint16_t(left[i])) << "both channels carry the tone";
    }
    return left;
}

// The mean period of a signal from its rising zero crossings, interpolated between samples.
double measured_frequency(const std::vector<int16_t>& samples, double rate) {
    std::vector<double> crossings;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            crossings.push_back(double(i - 1) + double(-samples[i - 1]) / double(samples[i] - samples[i - 1]));
        }
    }
    if (crossings.size() < 2) {
        return 0.0;
    }
    return rate * double(crossings.size() - 1) / (crossings.back() - crossings.front());
}

TEST(SceneAudio, TheTasksPlayTheLoopedToneAtTheSticksPitchWithoutABreak) {
    SceneWalk walk;
    ASSERT_TRUE(walk.valid());
    tavric::audio::init_rsp_tables();
    struct Step {
        int stick;
        uint32_t tasks;
    };
    for (const Step& step : {Step{0, 40}, Step{82, 40}, Step{-60, 40}}) {
        SCOPED_TRACE(step.stick);
        walk.set_field(StateField::stick_x, uint32_t(step.stick));
        std::vector<int16_t> tone;
        for (uint32_t task = 0; task < step.tasks; ++task) {
            // A queue at its target: a game frame of samples a task.
            walk.set_field(StateField::ai_length, ai_length_for(2400));
            const std::vector<int16_t> output = run_audio_task(walk);
            tone.insert(tone.end(), output.begin(), output.end());
        }
        ASSERT_GT(tone.size(), size_t(kAudioRate)); // over a second
        // After the first task the pitch has settled; the resampler's filter delays the tone only.
        const std::vector<int16_t> settled(tone.begin() + 2000, tone.end());
        const double expected = tone_frequency(step.stick);
        EXPECT_NEAR(measured_frequency(settled, kAudioRate), expected, expected * 0.002);
        // No break between sub-chunks or tasks: no step between samples larger than the sine's
        // own steepest one allows, and the amplitude of the loop.
        const double steepest = 12000.0 * 2.0 * M_PI * expected / kAudioRate;
        int peak = 0;
        double largest_step = 0.0;
        for (size_t i = 1; i < settled.size(); ++i) {
            largest_step = std::max(largest_step, std::abs(double(settled[i]) - double(settled[i - 1])));
            peak = std::max(peak, std::abs(int(settled[i])));
        }
        EXPECT_LT(largest_step, steepest * 1.25);
        EXPECT_NEAR(double(peak), 12000.0, 1200.0);
    }
}

TEST(SceneAudio, EachTaskMakesAGameFrameOfSamplesAndMoreWhileTheQueueIsShort) {
    SceneWalk walk;
    ASSERT_TRUE(walk.valid());
    uint32_t steady = 0;
    for (uint32_t task = 0; task < 30; ++task) {
        walk.set_field(StateField::ai_length, ai_length_for(2400));
        prepare_audio(walk.rdram());
        steady += (walk.field(StateField::ai_message) & 0xF) * kSubChunk;
    }
    // Thirty game frames at 30 a second: a second of samples, within one sub-chunk.
    EXPECT_NEAR(double(steady), double(kAudioRate), double(kSubChunk));
    walk.set_field(StateField::ai_length, 0);
    prepare_audio(walk.rdram());
    EXPECT_GT((walk.field(StateField::ai_message) & 0xF) * kSubChunk, kAudioRate / 30 + kSubChunk);
}

} // namespace
} // namespace fixture::scene
