#pragma once
// The fixture program: the game's program with the fixture translation, whose render context
// knows the fixture's microcode blob (an F3DEX2-family entry of its database, identified by the
// digests of its two segments as the game loads them) and gives the frame reports the renderer's
// counts after each graphics task.

#include <cstdint>
#include <memory>

#include "moravex/renderer_context.h"

namespace fixture {

// The render context hook (tavriciled::set_render_context_hook). Gfx Thread.
void set_up_render_context(std::unique_ptr<moravex::renderer::RendererContext>& context, uint8_t* rdram);

// Installs the hook and runs the program (tavriciled::run_program). Main thread.
int run_program(int argc, char** argv);

} // namespace fixture
