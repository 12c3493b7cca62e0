#pragma once
// The whole program as its entry runs it.

namespace tavriciled {

// Installs the crash handlers, reads the command line, opens the audio device, registers this
// game, its translated tables and its patch code, and hands over to the runtime's start. Returns
// only when the program cannot start (status 1); a started program ends the process itself.
// Called once, on the main thread.
int run_program(int argc, char** argv);

} // namespace tavriciled
