#pragma once

#include <cstdint>

namespace Vexil {

// How the renderer's set-up ended; the runtime turns 1 to 4 into its start-up messages.
enum class SetupResult : uint32_t {
    Success = 0,
    DynamicLibrariesNotFound = 1,
    InvalidGraphicsAPI = 2,
    GraphicsAPIFailure = 3,
    GraphicsDeviceNotFound = 4,
};

} // namespace Vexil
