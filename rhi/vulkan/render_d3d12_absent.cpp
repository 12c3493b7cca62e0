// Where the D3D12 back end is not built there is no D3D12 interface to make.
#include "trelm/render_interface.h"

namespace trelm {

std::unique_ptr<RenderInterface> createD3D12Interface() { return nullptr; }

} // namespace trelm
