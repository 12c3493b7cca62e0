// Compares a framebuffer's game memory (gNewInput) with what the GPU last wrote (gCurInput), counts
// the changed pixels into gOutputCount and writes them into the change images.
#define COMPARE 1
#include "fb_changes.hlsli"
