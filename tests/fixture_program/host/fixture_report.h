#pragma once
// What the fixture game reports of its progress, and its per-frame data preparation.
//
// Its translated code calls `fixture_report` (a GameFunction: a0 the step, a1 to a3 and the stack
// words at sp + 0x10 and 0x14 its values); each step becomes one line, printed to standard error
// as "fixture: <line>" (step 0 as "fixture game started") and kept for a test that runs the game
// in its own process. After the start-up steps ("finished") every game frame reports one line,
// "frame N: angle A, yaw Y, colour C, paused P, stick X Y, buttons 0xBBBB, boot B", followed by the
// renderer's counts once the render context has given them (", renderer: T targets, X textures, F
// framebuffers"): the report channel tests wait on. A frame's report returns 1 in v0 once a test
// has asked the game to idle: the game then stops playing and only waits on its VI messages.
//
// `fixture_prepare_audio` and `fixture_prepare_frame` are the game's data preparation (scene.h):
// both read the state record, the frame's returns the graphics task's display list in v0.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavric/contract.h"

namespace fixture {

// The lines reported so far, in order. Any thread.
std::vector<std::string> reported_steps();

// Waits until the game reports that it has finished its start-up; false when `limit` passes
// first. Any thread.
bool wait_until_finished(std::chrono::milliseconds limit);

// Waits until game frame `frame` has been reported; false when `limit` passes first. Any thread.
bool wait_for_frame(uint32_t frame, std::chrono::milliseconds limit);

// Asks the game to stop playing after its current frame and only wait on its VI messages from
// then on. Any thread.
void request_idle();

// What the renderer holds, from the render context after each graphics task. Any thread.
void set_renderer_counts(uint32_t targets, uint32_t textures, uint32_t framebuffers);

} // namespace fixture

extern "C" void fixture_report(uint8_t* rdram, CpuContext* ctx);
extern "C" void fixture_prepare_audio(uint8_t* rdram, CpuContext* ctx);
extern "C" void fixture_prepare_frame(uint8_t* rdram, CpuContext* ctx);
