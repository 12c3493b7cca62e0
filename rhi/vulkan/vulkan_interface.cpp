/*
 * Loads Vulkan, creates an instance and hands out devices made on it. Construction follows a fixed
 * order: load the loader, gather extension names, check them against what the system and the
 * requested layers offer, create the instance, load its functions, then list the physical devices.
 * A failed load, a missing required extension or a failed creation is logged and ends construction
 * without an instance. The factory functions test the handle and turn that state into a null
 * pointer.
 */
#include "platform/log.h"
#include "vulkan_private.h"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <cstdio>

namespace trelm {

namespace {

// On Linux the window-system surface extensions are the ones SDL reports for its video driver. Before
// SDL's video is up nothing can be asked, so every known surface extension is taken when present.
void surfaceExtensions(std::set<std::string>& required, std::set<std::string>& optional) {
    required.insert(VK_KHR_SURFACE_EXTENSION_NAME);
    unsigned int count = 0;
    // The first call asks for the count and the second fills an array of that size. If either
    // fails, control falls through to the optional list below.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_Vulkan_GetInstanceExtensions(nullptr, &count, nullptr) == SDL_TRUE) {
        std::vector<const char*> names(count);
        if (SDL_Vulkan_GetInstanceExtensions(nullptr, &count, names.data()) == SDL_TRUE) {
            for (unsigned int i = 0; i < count; i++) {
                // SDL's list may name VK_KHR_surface again; the set absorbs the duplicate.
                required.insert(names[i]);
            }
            return;
        }
    }
    // An absent optional extension is no error: where just the xcb one is present, that one is
    // enabled and the other two are dropped.
    optional.insert("VK_KHR_xlib_surface");
    optional.insert("VK_KHR_xcb_surface");
    optional.insert("VK_KHR_wayland_surface");
}

} // namespace

void printVulkanError(const char* call, VkResult result) {
    // Vulkan error codes are negative, so the cast prints their two's complement form: -3 appears
    // as 0xFFFFFFFD.
    platform::log_error("vulkan", "{} failed with error code 0x{:X}.", call, static_cast<unsigned>(result));
}

VulkanInterface::VulkanInterface(const VulkanInstanceOptions& options) {
    // volk supplies the Vulkan entry points as function pointers, so no Vulkan function can be
    // called before this succeeds.
    VkResult result = volkInitialize();
    if (result != VK_SUCCESS) {
        printVulkanError("volkInitialize", result);
        return;
    }

    std::set<std::string> required;
    std::set<std::string> optional;
    surfaceExtensions(required, optional);
    for (const std::string& extension : options.extensions) {
        required.insert(extension);
    }

    uint32_t extensionCount = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, available.data());
    // Starts as a copy of the required names and loses each one that is found; whatever is left at
    // the end is absent. The required set itself stays whole because it is used again to build the
    // enable list.
    std::set<std::string> missing = required;
    std::set<std::string> enabledOptional;
    for (const VkExtensionProperties& extension : available) {
        missing.erase(extension.extensionName);
        if (optional.count(extension.extensionName) != 0) {
            enabledOptional.insert(extension.extensionName);
        }
    }
    // Layers may bring their own extensions (the validation layer brings debug utils).
    for (const std::string& layer : options.layers) {
        uint32_t layerExtensionCount = 0;
        vkEnumerateInstanceExtensionProperties(layer.c_str(), &layerExtensionCount, nullptr);
        std::vector<VkExtensionProperties> layerExtensions(layerExtensionCount);
        vkEnumerateInstanceExtensionProperties(layer.c_str(), &layerExtensionCount, layerExtensions.data());
        for (const VkExtensionProperties& extension : layerExtensions) {
            // Layer extensions can satisfy a required name but do not enable an optional one,
            // since enabledOptional is filled from the system list alone.
            missing.erase(extension.extensionName);
        }
    }
    if (!missing.empty()) {
        for (const std::string& extension : missing) {
            platform::log_error("vulkan", "Missing required extension: {}.", extension.c_str());
        }
        platform::log_error("vulkan", "Unable to create instance. Required extensions are missing.");
        return;
    }

    // These arrays borrow the characters of the strings in the sets and in options.layers, so none
    // of those may change until vkCreateInstance returns.
    std::vector<const char*> extensionNames;
    for (const std::string& extension : required) {
        extensionNames.push_back(extension.c_str());
    }
    for (const std::string& extension : enabledOptional) {
        extensionNames.push_back(extension.c_str());
    }
    std::vector<const char*> layerNames;
    for (const std::string& layer : options.layers) {
        layerNames.push_back(layer.c_str());
    }

    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = "trelm";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "trelm";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    // This states the highest Vulkan version the program is written for, not a minimum that
    // devices must meet.
    appInfo.apiVersion = VK_API_VERSION_1_2;

    VkInstanceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // The caller's chain is passed on as it is, so its structures must stay alive until the
    // instance has been created.
    createInfo.pNext = options.next;
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledLayerCount = static_cast<uint32_t>(layerNames.size());
    createInfo.ppEnabledLayerNames = layerNames.empty() ? nullptr : layerNames.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    result = vkCreateInstance(&createInfo, nullptr, &instance);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateInstance", result);
        instance = VK_NULL_HANDLE;
        return;
    }

    // Instance-level functions, including the device enumeration below, are not loaded until this
    // call.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        // The range runs from 0 (other) to 4 (CPU), so a device that reports a type outside those
        // values is left out of the name list.
        if (properties.deviceType >= VK_PHYSICAL_DEVICE_TYPE_OTHER &&
            properties.deviceType <= VK_PHYSICAL_DEVICE_TYPE_CPU) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

// Vulkan requires the devices made from an instance to be destroyed before it, so they must be
// gone by the time this runs.
VulkanInterface::~VulkanInterface() {
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
    }
}

std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    // The device constructor cannot return an error, so a null handle is its sign of failure and
    // the half-made object is dropped.
    if (device->vk == VK_NULL_HANDLE) {
        return nullptr;
    }
    return device;
}

// The list is filled once during construction, in the order Vulkan enumerates the devices. The
// reference is valid as long as the interface lives.
const std::vector<std::string>& VulkanInterface::getDeviceNames() const { return deviceNames; }

const RenderInterfaceCapabilities& VulkanInterface::getCapabilities() const { return capabilities; }

std::unique_ptr<VulkanInterface> createVulkanInterface(const VulkanInstanceOptions& options) {
    auto renderInterface = std::make_unique<VulkanInterface>(options);
    if (renderInterface->instance == VK_NULL_HANDLE) {
        return nullptr;
    }
    return renderInterface;
}

// For callers with no options to pass; null still means that no instance could be created.
std::unique_ptr<RenderInterface> createVulkanInterface() { return createVulkanInterface(VulkanInstanceOptions()); }

} // namespace trelm
