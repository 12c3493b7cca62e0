/*
 * Picks a working pair of render interface and device, then settles two flags from the
 * configuration and the device. The first back end is tried, and an automatic choice allows one
 * switch to the other when no device results. A D3D12 device is then checked against vendor driver
 * rules, which can replace the pair with a Vulkan one. The result object owns the pair throughout
 * and is returned on failure as well, so the caller must inspect its result field before using the
 * device.
 */
#include "vexil/device_choice.h"
#include "platform/log.h"

#include <cstdio>
#include <string>

namespace Vexil {

namespace {

// From this NVIDIA driver on, hardware resolve is off unless the user asked for it.
constexpr uint64_t NVIDIAResolveThreshold = driverVersion(32, 0, 15, 6590);
// NVIDIA drivers up to this one go to Vulkan when the user left the choice to the program.
constexpr uint64_t NVIDIAFallbackLast = driverVersion(30, 0, 14, 7514);
// Intel and AMD drivers below these go to Vulkan whatever was configured.
constexpr uint64_t IntelFallbackBelow = driverVersion(31, 0, 101, 2116);
constexpr uint64_t AMDFallbackBelow = driverVersion(24, 20, 11016, 5);
// Checks the packing at build time. For 24.20.11016.5 the parts are 0x18, 0x14, 0x2B08 and 0x5,
// each in its own 16 bits. With the major part on top, a plain integer comparison orders versions
// correctly.
static_assert(AMDFallbackBelow == 0x1800142B080005ull && IntelFallbackBelow == 0x1F000000650844ull &&
              NVIDIAFallbackLast == 0x1E0000000E1D5Aull);

bool isRadeonRX7000(const std::string& name) {
    // Matches by text, with and without the trademark sign: "AMD Radeon RX 7900 XT" matches, "AMD
    // Radeon RX 6800" does not.
    return name.find("AMD Radeon RX 7") != std::string::npos || name.find("AMD Radeon(TM) RX 7") != std::string::npos;
}

// Step 2.1 of the choice: the interface for one API, or the message of an API that cannot be.
std::unique_ptr<trelm::RenderInterface> makeInterface(GraphicsAPI api, const RenderInterfaceFactory& factory,
                                                      SetupResult& failure) {
    // `failure` is written only for an API refused outright. A null from the factory leaves it
    // untouched, which lets the caller tell "not allowed" from "did not work" and try the other
    // back end. Automatic lands in the default case, so it must be resolved beforehand.
    switch (api) {
    case GraphicsAPI::D3D12:
    case GraphicsAPI::Vulkan: return factory(api);
    case GraphicsAPI::Metal:
        platform::log_error("renderer",
                            "Metal is not supported on this platform. Please select a different Graphics API.");
        failure = SetupResult::InvalidGraphicsAPI;
        return nullptr;
    default:
        platform::log_error("renderer", "Unknown Graphics API specified in configuration.");
        failure = SetupResult::InvalidGraphicsAPI;
        return nullptr;
    }
}

// Takes the choice by value, so callers move it in and the interface and device made so far travel
// back with the error.
GraphicsDeviceChoice failed(GraphicsDeviceChoice choice, SetupResult result) {
    choice.result = result;
    return choice;
}

} // namespace

DriverWorkaround d3d12DriverWorkaround(const trelm::RenderDeviceDescription& description,
                                       bool prefersHighPrecisionColor, const UserConfiguration& config) {
    using HardwareResolve = UserConfiguration::HardwareResolve;
    DriverWorkaround result;
    result.hardwareResolve = config.hardwareResolve != HardwareResolve::Disabled;
    const bool automaticAPI = config.graphicsAPI == GraphicsAPI::Automatic;
    const uint64_t version = description.driverVersion;
    switch (description.vendorId) {
    case VendorNVIDIA:
        if (config.hardwareResolve != HardwareResolve::Disabled) {
            // An explicit Enabled wins over the driver version. Otherwise 32.0.15.6589 keeps
            // hardware resolve on and 32.0.15.6590 turns it off.
            result.hardwareResolve =
                config.hardwareResolve == HardwareResolve::Enabled || version < NVIDIAResolveThreshold;
        }
        // This bound is inclusive, while the Intel and AMD bounds are exclusive. A user who
        // configured D3D12 explicitly stays on it here.
        result.fallBackToVulkan = automaticAPI && version <= NVIDIAFallbackLast;
        break;
    case VendorIntel: result.fallBackToVulkan = version < IntelFallbackBelow; break;
    case VendorAMD:
        // Old drivers move whatever the user configured. Newer ones move only if API and colour
        // format are both automatic, the card is an RX 7000 and the device prefers high precision;
        // choosing either setting explicitly keeps D3D12.
        if (version < AMDFallbackBelow) {
            result.fallBackToVulkan = true;
        } else if (automaticAPI) {
            result.fallBackToVulkan = isRadeonRX7000(description.name) &&
                                      config.internalColorFormat == UserConfiguration::InternalColorFormat::Automatic &&
                                      prefersHighPrecisionColor;
        }
        break;
    default: break;
    }
    return result;
}

std::unique_ptr<trelm::RenderInterface> createRenderInterface(GraphicsAPI api) {
    switch (api) {
    case GraphicsAPI::Vulkan: return trelm::createVulkanInterface();
#ifdef _WIN32
    case GraphicsAPI::D3D12: return trelm::createD3D12Interface();
#endif
    // Where the D3D12 case is not built, that API ends here too, and chooseGraphicsDevice treats
    // the null as a failed attempt.
    default: return nullptr;
    }
}

GraphicsDeviceChoice chooseGraphicsDevice(const UserConfiguration& config, GraphicsAPI firstChoice,
                                          const RenderInterfaceFactory& factory) {
    GraphicsDeviceChoice choice;
    choice.chosenGraphicsAPI = firstChoice;
    SetupResult apiFailure = SetupResult::Success;
    choice.renderInterface = makeInterface(choice.chosenGraphicsAPI, factory, apiFailure);
    if (apiFailure != SetupResult::Success) {
        return failed(std::move(choice), apiFailure);
    }
    if (choice.renderInterface) {
        choice.device = choice.renderInterface->createDevice("");
    }
    // A missing device covers both failures, since without an interface no device was requested.
    // The switch happens once, and an explicitly configured API goes straight to the error checks
    // below.
    if (config.graphicsAPI == GraphicsAPI::Automatic && !choice.device) {
        if (choice.chosenGraphicsAPI == GraphicsAPI::D3D12) {
            platform::log_warning("renderer", "Unable to initialize a D3D12 device. Falling back to Vulkan.");
            choice.chosenGraphicsAPI = GraphicsAPI::Vulkan;
        } else {
            platform::log_warning("renderer", "Unable to initialize a Vulkan device. Falling back to D3D12.");
            choice.chosenGraphicsAPI = GraphicsAPI::D3D12;
        }
        // No device exists at this point, so the interface can be released without one outliving
        // it.
        choice.renderInterface.reset();
        choice.renderInterface = makeInterface(choice.chosenGraphicsAPI, factory, apiFailure);
        if (apiFailure != SetupResult::Success) {
            return failed(std::move(choice), apiFailure);
        }
        if (choice.renderInterface) {
            choice.device = choice.renderInterface->createDevice("");
        }
    }
    if (!choice.renderInterface) {
        platform::log_error("renderer", "Unable to initialize graphics API.");
        return failed(std::move(choice), SetupResult::GraphicsAPIFailure);
    }
    if (!choice.device) {
        platform::log_error("renderer", "Unable to find compatible graphics device.");
        return failed(std::move(choice), SetupResult::GraphicsDeviceNotFound);
    }

    // Logged before the workaround, so when the renderer moves to Vulkan the log still shows the
    // D3D12 driver version that the rules judged.
    const trelm::RenderDeviceDescription description = choice.device->getDescription();
    platform::log_info("renderer", "Device Name: {}", description.name.c_str());
    platform::log_info("renderer", "Device Vendor: 0x{:X}", description.vendorId);
    platform::log_info("renderer", "Driver Version: 0x{:x}",
                       static_cast<unsigned long long>(description.driverVersion));

    // This is the value for a Vulkan first choice; on D3D12 the vendor rules below replace it.
    choice.hardwareResolve = config.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;
    if (choice.chosenGraphicsAPI == GraphicsAPI::D3D12) {
        const DriverWorkaround workaround =
            d3d12DriverWorkaround(description, choice.device->getCapabilities().preferHDR, config);
        choice.hardwareResolve = workaround.hardwareResolve;
        // This can happen even after the earlier switch, for example when Vulkan failed first and
        // D3D12 then turned up an old driver. Vulkan is then tried again, and a failure now is
        // final.
        if (workaround.fallBackToVulkan) {
            platform::log_info("renderer", "Falling back to Vulkan due to device workaround.");
            // The device goes before the interface that created it; swapping these two lines would
            // leave the device without its interface.
            choice.device.reset();
            choice.renderInterface.reset();
            choice.renderInterface = factory(GraphicsAPI::Vulkan);
            if (!choice.renderInterface) {
                platform::log_error("renderer", "Unable to initialize graphics API.");
                return failed(std::move(choice), SetupResult::GraphicsAPIFailure);
            }
            // Updated only once the interface exists, so a failure just above still reports D3D12
            // as the chosen API.
            choice.chosenGraphicsAPI = GraphicsAPI::Vulkan;
            choice.device = choice.renderInterface->createDevice("");
            if (!choice.device) {
                platform::log_error("renderer", "Unable to find compatible graphics device.");
                return failed(std::move(choice), SetupResult::GraphicsDeviceNotFound);
            }
        }
    }

    // Settled last because a workaround may have replaced the device: Automatic has to ask the
    // device that will actually be used.
    switch (config.internalColorFormat) {
    case UserConfiguration::InternalColorFormat::High: choice.highPrecisionColor = true; break;
    case UserConfiguration::InternalColorFormat::Automatic:
        choice.highPrecisionColor = choice.device->getCapabilities().preferHDR;
        break;
    default: choice.highPrecisionColor = false; break;
    }
    return choice;
}

} // namespace Vexil
