/*
 * Copies the shader bytes and entry-point name, so the caller's buffers may go once construction
 * ends.
 */
#include "d3d12_rules.h"

namespace trelm {

// A null entry point becomes an empty name.
D3D12Shader::D3D12Shader(D3D12Device* owner, const void* data, uint64_t size, const char* entryPoint,
                         RenderShaderFormat shaderFormat)
    : entryPointName(entryPoint != nullptr ? entryPoint : ""), device(owner), format(shaderFormat) {
    if (data != nullptr && size > 0) {
        const auto* first = static_cast<const uint8_t*>(data);
        bytes.assign(first, first + size);
    }
}

} // namespace trelm
