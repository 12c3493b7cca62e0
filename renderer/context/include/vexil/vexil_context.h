#pragma once
// The renderer's render context: created, called and destroyed on the Gfx Thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "moravex/hooks.h"
#include "moravex/renderer_context.h"
#include "vexil/extended_gbi.h"

namespace Vexil {
class GBIDatabase;
}

namespace tavricui::renderer {

// Creates the renderer's context for `window` (an SDL window) on the calling thread (the Gfx
// Thread). A renderer that fails to start reports it through the context's set-up result.
void create_vexil_context(std::unique_ptr<moravex::renderer::RendererContext>& out, uint8_t* rdram,
                          moravex::WindowHandle window, bool, bool developer_mode);

// The display-list opcodes of the microcode the render context identified last, in its family's
// layout: code on other threads that writes commands into the game's lists (the frame patches)
// writes them in that layout. None before the first graphics task, and while the last task's
// microcode has no display-list family. Any thread.
std::optional<Vexil::ExtendedGBI::DisplayListOpcodes> identified_display_list_opcodes();

// The microcode database the context's display-list interpreter identifies tasks with, so a test
// can add the rows of a microcode it planted; null for another context or a failed set-up. Gfx
// Thread only, like every use of the context.
Vexil::GBIDatabase* microcode_database(moravex::renderer::RendererContext& context);

// What the renderer holds for the game's frames: the workload thread's render targets and
// framebuffer records, and the textures of the texture cache. A test watches them stay flat while
// a game runs. Gfx Thread only, like every use of the context; zeros for another context or a
// failed set-up.
struct ResourceCounts {
    uint32_t renderTargets = 0;
    uint32_t textures = 0;
    uint32_t framebuffers = 0;
};
ResourceCounts resource_counts(moravex::renderer::RendererContext& context);

} // namespace tavricui::renderer
