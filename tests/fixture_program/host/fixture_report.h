#pragma once
// What the fixture game reports of its progress. Its translated code calls `fixture_report` (a
// GameFunction: a0 the step, a1 to a3 and the stack words at sp + 0x10 and 0x14 its values); each
// step becomes one line, printed to standard error as "fixture: <line>" (step 0 as "fixture game
// started") and kept for the test that runs the game in its own process.

#include <chrono>
#include <string>
#include <vector>

#include "tavric/contract.h"

namespace fixture {

// The lines reported so far, in order. Any thread.
std::vector<std::string> reported_steps();

// Waits until the game reports that it has finished its start-up; false when `limit` passes
// first. Any thread.
bool wait_until_finished(std::chrono::milliseconds limit);

} // namespace fixture

extern "C" void fixture_report(uint8_t* rdram, CpuContext* ctx);
