#pragma once
// Replacement images made into texture records: the image decoding (vexil/image_decoding.h) makes
// the texture and records its copies, and the record takes the texture with its format, size,
// mips and upload size.
//
// No state; any thread, each with its own command list and upload-buffer slot.

#include <cstdint>
#include <memory>
#include <vector>

#include "trelm/render_interface.h"
#include "vexil/image_decoding.h"
#include "vexil/texture.h"

namespace Vexil {

// A replacement image file (DDS or PNG, as loadImageFromBytes takes it) as a texture record. Null
// for a file the decoding refuses.
std::unique_ptr<Texture> loadTextureFromBytes(trelm::RenderDevice* device, trelm::RenderCommandList* commandList,
                                              const std::vector<uint8_t>& bytes,
                                              std::unique_ptr<trelm::RenderBuffer>& uploadBuffer);

} // namespace Vexil
