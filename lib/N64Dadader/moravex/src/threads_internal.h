#pragma once
// Shared between the sources of the OS emulation; not part of its interface.

#include <cstdint>

namespace moravex {

void reset_thread_queues_for_tests();

} // namespace moravex
