// Writes a framebuffer's game memory (gNewInput) into the change images, every pixel as changed.
#define COMPARE 0
#include "fb_changes.hlsli"
