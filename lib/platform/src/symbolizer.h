#pragma once
// Frame names for crash reports and stack dumps, from the debugging information of the process's
// own files (libdw): each frame's function demangled with its displacement, the source file and
// line where line tables exist, and the name the runtime gives a translated game function. It reads
// files and allocates, so it never runs in a signal handler of the process that is being reported:
// crash handlers run it in a forked child, the stack dump on its own thread.

#include <cstddef>
#include <string>

namespace platform {

class FrameSymbolizer {
public:
    FrameSymbolizer();
    ~FrameSymbolizer();
    FrameSymbolizer(const FrameSymbolizer&) = delete;
    FrameSymbolizer& operator=(const FrameSymbolizer&) = delete;

    // One line per frame, "  NN name+0xOFF (file:line) [game function NAME]", numbered from 0.
    // The first frame's address is the instruction itself when `first_is_exact`, a return address
    // otherwise; every later one is a return address (its line is that of the call).
    std::string format(void* const* frames, int count, bool first_is_exact) const;

private:
    struct Session;
    Session* session_ = nullptr;
};

} // namespace platform
