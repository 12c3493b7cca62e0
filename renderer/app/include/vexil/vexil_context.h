#pragma once
// The renderer's render context: created, called and destroyed on the Gfx Thread only.

#include <cstdint>
#include <memory>

#include "moravex/hooks.h"
#include "moravex/renderer_context.h"

namespace tavricui::renderer {

// Creates the renderer's context for `window` (an SDL window) on the calling thread (the Gfx
// Thread). A renderer that fails to start reports it through the context's set-up result.
void create_vexil_context(std::unique_ptr<moravex::renderer::RendererContext>& out, uint8_t* rdram,
                          moravex::WindowHandle window, bool, bool developer_mode);

} // namespace tavricui::renderer
