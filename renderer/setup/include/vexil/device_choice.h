#pragma once
// Which back end and device the renderer runs on: create the interface and device for the
// resolved API, fall back once to the other back end when the user left the choice to the
// program, print the device, move known-bad D3D12 drivers to Vulkan, and settle the effective
// high-precision-colour and hardware-resolve flags. Runs once on the Gfx Thread during set-up.

#include <cstdint>
#include <functional>
#include <memory>

#include "trelm/render_interface.h"
#include "vexil/setup_result.h"
#include "vexil/user_configuration.h"

namespace Vexil {

using GraphicsAPI = UserConfiguration::GraphicsAPI;

constexpr uint32_t VendorAMD = 0x1002;
constexpr uint32_t VendorIntel = 0x8086;
constexpr uint32_t VendorNVIDIA = 0x10DE;

// A D3D12 user-mode driver version: four 16-bit parts, major highest.
constexpr uint64_t driverVersion(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
    return (uint64_t(major) << 48) | (uint64_t(minor) << 32) | (uint64_t(build) << 16) | uint64_t(revision);
}

// What the known D3D12 driver problems change for one device.
struct DriverWorkaround {
    bool hardwareResolve = false;
    bool fallBackToVulkan = false;
};

// The vendor rules for a device on D3D12. `config` gives the configured API, hardware resolve
// and colour format; `prefersHighPrecisionColor` is the device's own preference.
DriverWorkaround d3d12DriverWorkaround(const trelm::RenderDeviceDescription& description,
                                       bool prefersHighPrecisionColor, const UserConfiguration& config);

// Makes the render interface of one back end; null when it cannot be made.
using RenderInterfaceFactory = std::function<std::unique_ptr<trelm::RenderInterface>(GraphicsAPI)>;

// The factory of this build: Vulkan; D3D12 only on a build that carries its back end.
std::unique_ptr<trelm::RenderInterface> createRenderInterface(GraphicsAPI api);

struct GraphicsDeviceChoice {
    SetupResult result = SetupResult::Success;
    GraphicsAPI chosenGraphicsAPI = GraphicsAPI::Vulkan;
    // Whatever was made stays here on failure too; destroy the device before the interface.
    std::unique_ptr<trelm::RenderInterface> renderInterface;
    std::unique_ptr<trelm::RenderDevice> device;
    bool highPrecisionColor = false;
    bool hardwareResolve = false;
};

// Chooses with `firstChoice` as the back end to try first (the configured API resolved by
// UserConfiguration::resolveGraphicsAPI). Failures print their message and set `result`.
GraphicsDeviceChoice chooseGraphicsDevice(const UserConfiguration& config, GraphicsAPI firstChoice,
                                          const RenderInterfaceFactory& factory = createRenderInterface);

} // namespace Vexil
