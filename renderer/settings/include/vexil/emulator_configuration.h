#pragma once
// The two companion records of the user configuration: settings the application keeps beside it
// without storing them, copied into the shared resources with it. Plain data without a lock, like
// the user configuration: the application's copies change on the Gfx Thread only.

#include <cstdint>

namespace Vexil {

struct EmulatorConfiguration {
    bool postBlendNoise = true;
    bool postBlendNoiseNegative = false;
    bool renderToRAM = true; // "Render to RAM": frames are copied back into game memory
    bool copyWithGPU = true; // "Copy with GPU": texture loads from framebuffers sample tile copies
};

enum class PresentationMode : uint32_t {
    Console = 0,       // "Console"
    SkipBuffering = 1, // "Skip Buffering"
    PresentEarly = 2,  // "Present Early"
};

struct EnhancementConfiguration {
    bool reinterpretationFixULS = true;
    PresentationMode presentationMode = PresentationMode::SkipBuffering;
    bool removeBlackBorders = true;
    bool fixRectLR = true;
    bool forceBranch = false;
    bool fixBilerpMismatch = true;
    bool framebufferFastPath = true;
    bool scaleLOD = false;
};

} // namespace Vexil
