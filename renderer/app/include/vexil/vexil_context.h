#pragma once
// The renderer's render context: created, called and destroyed on the Gfx Thread only.

#include <cstdint>
#include <memory>

#include "moravex/hooks.h"
#include "moravex/renderer_context.h"

namespace Vexil {
class GBIDatabase;
}

namespace tavricui::renderer {

// Creates the renderer's context for `window` (an SDL window) on the calling thread (the Gfx
// Thread). A renderer that fails to start reports it through the context's set-up result.
void create_vexil_context(std::unique_ptr<moravex::renderer::RendererContext>& out, uint8_t* rdram,
                          moravex::WindowHandle window, bool, bool developer_mode);

// The microcode database the context's display-list interpreter identifies tasks with, so a test
// can add the rows of a microcode it planted; null for another context or a failed set-up. Gfx
// Thread only, like every use of the context.
Vexil::GBIDatabase* microcode_database(moravex::renderer::RendererContext& context);

} // namespace tavricui::renderer
