/*
 * Picks a physical device, creates the logical device with the optional features it reports, and
 * serves as the factory for the other render objects. The constructor runs in stages that depend
 * on each other: device choice, extensions, feature query, creation chain, queue families, logical
 * device, allocator and capabilities. A FeatureChain local to the constructor carries the findings
 * from stage to stage, and the lasting results end up in members. The selection and layout helpers
 * work on plain values and make no Vulkan calls. If one of the stages that can fail does so,
 * construction stops early and the later members are not set up.
 */
#include "platform/log.h"
#include "vulkan_private.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace trelm {

namespace {

// Each name here must be offered by the device, otherwise findExtensions gives up.
const std::set<std::string> kRequiredDeviceExtensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};

// Whichever of these the device offers is enabled by createLogicalDevice, even if the matching
// feature turns out to be off. The portability subset has to be listed, since Vulkan demands that
// a device exposing it has it enabled.
const std::set<std::string> kOptionalDeviceExtensions = {
    VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME,
    VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME,
    VK_EXT_ROBUSTNESS_2_EXTENSION_NAME,
    VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME,
    VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME,
    VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
    VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,
    VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME,
    VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
    VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME,
    VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME,
    VK_KHR_PRESENT_ID_EXTENSION_NAME,
    VK_KHR_PRESENT_WAIT_EXTENSION_NAME,
    VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME,
    VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME,
    // 8-bit index buffers are bound by the command list when this is present.
    VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME,
};

// Caps the queues requested from a family and sizes the priorities array in chooseQueueFamilies.
// If it is raised, that array's initializer must grow too, or the added queues get priority 0.
constexpr uint32_t kMaxQueuesPerFamily = 4;

// Higher is better. Other types score 0, which never beats the starting score in
// chooseVulkanDevice, so such a device can only be chosen by name.
int deviceTypeScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
    default: return 0;
    }
}

// A range check that relies on the enum values from OTHER to CPU being contiguous.
bool isKnownDeviceType(VkPhysicalDeviceType type) {
    return type >= VK_PHYSICAL_DEVICE_TYPE_OTHER && type <= VK_PHYSICAL_DEVICE_TYPE_CPU;
}

// Puts a record at the front of a pNext list; adding a and then b gives b, a, null. The cast works
// because Vulkan's chainable structures all begin with sType and pNext. The record's former pNext
// is overwritten, so it can be in only one list at a time.
void chain(void*& head, void* record) {
    static_cast<VkBaseOutStructure*>(record)->pNext = static_cast<VkBaseOutStructure*>(head);
    head = record;
}

// Rounds up to a multiple, so 65 with alignment 64 becomes 128. The division form does not need a
// power of two, and alignment 0 returns the value unchanged instead of dividing by zero.
uint64_t roundUp(uint64_t value, uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

} // namespace

// Returns an index into candidates, or -1 if none qualifies. A name match wins at once, whatever
// its score; otherwise the highest score wins and the first of equals is kept. An integrated GPU
// followed by a discrete one scores 3, then 4, so index 1 is returned.
int chooseVulkanDevice(const std::vector<VulkanDeviceCandidate>& candidates, const std::string& preferredName) {
    int chosen = -1;
    int bestScore = 0;
    for (size_t i = 0; i < candidates.size(); i++) {
        // This comes before the name test, so even a device asked for by name is skipped when its
        // type is outside the known range.
        if (!isKnownDeviceType(candidates[i].type)) {
            continue;
        }
        const int score = deviceTypeScore(candidates[i].type);
        const bool nameMatch = candidates[i].name == preferredName;
        if (nameMatch || score > bestScore) {
            chosen = static_cast<int>(i);
            bestScore = score;
        }
        if (nameMatch) {
            break;
        }
    }
    return chosen;
}

// Finds the most specialised family that has all the wanted flags: fewest flag bits first, then
// most queues, then one not yet used. Say family 0 has graphics, compute and transfer, family 1
// only transfer, and family 2 compute and transfer. A compute and transfer request then picks 2,
// and a transfer request picks 1. The choice is recorded in used, so the order of calls can affect
// later ties.
uint32_t chooseVulkanQueueFamily(const std::vector<VulkanQueueFamilyCandidate>& families, VkQueueFlags wanted,
                                 std::vector<bool>& used) {
    used.resize(families.size(), false);
    int chosen = -1;
    for (size_t i = 0; i < families.size(); i++) {
        if ((families[i].flags & wanted) != wanted) {
            continue;
        }
        if (chosen < 0) {
            chosen = static_cast<int>(i);
            continue;
        }
        const VulkanQueueFamilyCandidate& best = families[chosen];
        const int bits = std::popcount(families[i].flags);
        const int bestBits = std::popcount(best.flags);
        bool better = false;
        if (bits != bestBits) {
            better = bits < bestBits;
        } else if (families[i].queueCount != best.queueCount) {
            better = families[i].queueCount > best.queueCount;
        } else {
            // Only a full tie gets here; roles are then spread over separate families where
            // possible.
            better = !used[i] && used[chosen];
        }
        if (better) {
            chosen = static_cast<int>(i);
        }
    }
    if (chosen < 0) {
        return 0;
    }
    used[chosen] = true;
    return static_cast<uint32_t>(chosen);
}

// Lists the distinct families for resources shared between queues. Families 0, 2 and 0 give {0,
// 2}; three equal ones give an empty list, because Vulkan's concurrent sharing needs at least two
// families.
std::vector<uint32_t> concurrentQueueFamilies(uint32_t directFamily, uint32_t computeFamily, uint32_t copyFamily) {
    std::vector<uint32_t> families = {directFamily, computeFamily, copyFamily};
    // std::unique removes only adjacent duplicates, hence the sort.
    std::sort(families.begin(), families.end());
    families.erase(std::unique(families.begin(), families.end()), families.end());
    if (families.size() < 2) {
        families.clear();
    }
    return families;
}

// Lays the groups out back to back in the order ray generation, miss, hit, callable, and returns
// the table size rounded up to 256. With handle size 32, handle alignment 32 and base alignment
// 64, the stride is 64. Counts {1, 2, 3, 0} then give offsets 0, 64 and 192 with sizes 64, 128 and
// 192, and the total of 384 becomes 512.
uint64_t layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment,
                                  const std::array<uint32_t, 4>& programCounts, RenderShaderBindingGroupsInfo& groups) {
    // Rounding the stride itself to the base alignment means each group offset, being a multiple
    // of the stride, is aligned without padding between groups.
    const uint32_t stride = static_cast<uint32_t>(roundUp(roundUp(handleSize, handleAlignment), baseAlignment));
    RenderShaderBindingGroupInfo* infos[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    uint64_t total = 0;
    for (size_t i = 0; i < 4; i++) {
        RenderShaderBindingGroupInfo& info = *infos[i];
        // Reset first, so that a group without programs does not keep values from an earlier
        // layout.
        info = RenderShaderBindingGroupInfo();
        if (programCounts[i] == 0) {
            continue;
        }
        info.offset = total;
        info.stride = stride;
        info.size = uint64_t(stride) * programCounts[i];
        total += info.size;
    }
    return roundUp(total, 256);
}

// The strict comparison keeps the lowest index on a tie: user counts 2, 1 and 1 give index 1. An
// empty list also gives 0, so the caller must know that there is a queue.
uint32_t leastUsedHardwareQueue(const std::vector<VulkanHardwareQueue>& queues) {
    uint32_t chosen = 0;
    for (uint32_t i = 1; i < queues.size(); i++) {
        if (queues[i].users.size() < queues[chosen].users.size()) {
            chosen = i;
        }
    }
    return chosen;
}

// The feature and property records of the chosen device, queried through one chain and handed
// to device creation through another; the chains point into the record itself, so it never moves.
struct VulkanDevice::FeatureChain {
    std::set<std::string> enabled; // the optional extensions the device has
    bool has(const char* name) const { return enabled.count(name) != 0; }

    // The records start zeroed, so one that was left out of the query reads as having no features.
    // Later stages can therefore test its fields without checking the extension again.
    VkPhysicalDeviceDescriptorIndexingFeatures indexing = {};
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlock = {};
    VkPhysicalDevicePresentIdFeaturesKHR presentId = {};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWait = {};
    VkPhysicalDeviceRobustness2FeaturesEXT robustness = {};
    VkPhysicalDeviceBufferDeviceAddressFeatures bufferAddress = {};
    VkPhysicalDevicePortabilitySubsetFeaturesKHR portability = {};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipeline = {};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR acceleration = {};
    VkPhysicalDeviceIndexTypeUint8FeaturesEXT indexUint8 = {};
    VkPhysicalDeviceFeatures2 features = {};

    // What device creation turns on (filled by chainCreateFeatures).
    void* createChain = nullptr;
    bool rtSupported = false;
    bool descriptorIndexing = false;
    bool presentWaitSupported = false;

    // The driver recognises a chained record by its sType, so these must be set before the query.
    FeatureChain() {
        indexing.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
        scalarBlock.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES;
        presentId.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
        presentWait.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
        robustness.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT;
        bufferAddress.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
        portability.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR;
        rtPipeline.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR;
        acceleration.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
        indexUint8.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT;
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    }
    // The pNext pointers in a copy would still lead into the source object.
    FeatureChain(const FeatureChain&) = delete;
    FeatureChain& operator=(const FeatureChain&) = delete;
};

VulkanDevice::VulkanDevice(VulkanInterface* owner, const std::string& preferredDeviceName) : renderInterface(owner) {
    if (!choosePhysicalDevice(preferredDeviceName)) {
        return;
    }
    FeatureChain features;
    if (!findExtensions(features)) {
        return;
    }
    // Kept in a member because the limits are read again by fillCapabilities and
    // getSampleCountsSupported.
    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);
    // The query has to come before the creation chain, which tests the queried values and relinks
    // the same records.
    queryFeatures(features);
    chainCreateFeatures(features);
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    chooseQueueFamilies(queueInfos);
    if (!createLogicalDevice(features, queueInfos)) {
        return;
    }
    // The allocator needs the finished logical device. The flag agrees with what the device was
    // created with, as chainCreateFeatures adds the address record under the same condition.
    allocator = std::make_unique<VulkanMemoryAllocator>(physicalDevice, vk,
                                                        features.bufferAddress.bufferDeviceAddress == VK_TRUE);
    const VkPhysicalDeviceMemoryProperties& memoryProperties = allocator->memoryProperties();
    // Takes the largest device-local heap, not the sum. This must run before fillCapabilities,
    // which derives preferHDR from it.
    for (uint32_t i = 0; i < memoryProperties.memoryHeapCount; i++) {
        if (memoryProperties.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            description.dedicatedVideoMemory =
                std::max<uint64_t>(description.dedicatedVideoMemory, memoryProperties.memoryHeaps[i].size);
        }
    }
    fillCapabilities(features);

    // Without the nullDescriptor feature, Vulkan does not accept a null handle as a vertex buffer,
    // so a small real one is kept. It is created last, when the device and its allocator exist.
    if (!nullDescriptorSupported) {
        RenderBufferDesc placeholder;
        placeholder.size = 16;
        placeholder.heapType = RenderHeapType::DEFAULT;
        placeholder.flags = RenderBufferFlag::VERTEX;
        nullBuffer = createBuffer(placeholder);
    }
}

// Fills in the description as well as choosing the device. Returns false, with the reason logged,
// when there are no devices or none qualifies.
bool VulkanDevice::choosePhysicalDevice(const std::string& preferredDeviceName) {
    uint32_t deviceCount = 0;
    // The usual two calls: the first gets the count, the second fills an array of that size.
    vkEnumeratePhysicalDevices(renderInterface->instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(renderInterface->instance, &deviceCount, devices.data());
    if (devices.empty()) {
        platform::log_error("vulkan", "Unable to find devices that support Vulkan.");
        return false;
    }

    // devices, candidates and candidateProperties run in parallel, so the chosen index is valid
    // for all three.
    std::vector<VulkanDeviceCandidate> candidates;
    std::vector<VkPhysicalDeviceProperties> candidateProperties(devices.size());
    for (size_t i = 0; i < devices.size(); i++) {
        vkGetPhysicalDeviceProperties(devices[i], &candidateProperties[i]);
        candidates.push_back({candidateProperties[i].deviceName, candidateProperties[i].deviceType});
    }
    const int chosen = chooseVulkanDevice(candidates, preferredDeviceName);
    if (chosen < 0) {
        platform::log_error("vulkan", "Unable to find a device with the required features.");
        return false;
    }
    physicalDevice = devices[chosen];
    const VkPhysicalDeviceProperties& chosenProperties = candidateProperties[chosen];
    description.name = chosenProperties.deviceName;
    switch (chosenProperties.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: description.type = RenderDeviceType::INTEGRATED; break;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: description.type = RenderDeviceType::DISCRETE; break;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: description.type = RenderDeviceType::VIRTUAL; break;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: description.type = RenderDeviceType::CPU; break;
    default: description.type = RenderDeviceType::UNKNOWN; break;
    }
    description.vendorId = chosenProperties.vendorID;
    description.driverVersion = chosenProperties.driverVersion;
    return true;
}

// Starts from the full required set and strikes out what the device offers; anything left over is
// logged and fails the device. Optional names found on the way go into f.enabled, which later
// stages consult through has().
bool VulkanDevice::findExtensions(FeatureChain& f) {
    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, available.data());
    std::set<std::string> missing = kRequiredDeviceExtensions;
    for (const VkExtensionProperties& extension : available) {
        missing.erase(extension.extensionName);
        if (kOptionalDeviceExtensions.count(extension.extensionName) != 0) {
            f.enabled.insert(extension.extensionName);
        }
    }
    if (!missing.empty()) {
        for (const std::string& extension : missing) {
            platform::log_error("vulkan", "Missing required extension: {}.", extension.c_str());
        }
        platform::log_error("vulkan", "Unable to create device. Required extensions are missing.");
        return false;
    }
    return true;
}

void VulkanDevice::queryFeatures(FeatureChain& f) {
    // Ray tracing needs both of its extensions, and present wait needs both of its own. Half a
    // pair counts as absent and its record is not queried.
    const bool rtExtensions =
        f.has(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) && f.has(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    const bool presentExtensions = f.has(VK_KHR_PRESENT_ID_EXTENSION_NAME) && f.has(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
    void* queryChain = nullptr;
    // A record is chained only when its extension is present, since a device need not know the
    // structure otherwise.
    if (f.has(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME)) {
        chain(queryChain, &f.indexing);
    }
    if (f.has(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME)) {
        chain(queryChain, &f.scalarBlock);
    }
    if (presentExtensions) {
        chain(queryChain, &f.presentId);
        chain(queryChain, &f.presentWait);
    }
    if (f.has(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME)) {
        chain(queryChain, &f.robustness);
    }
    if (f.has(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME)) {
        chain(queryChain, &f.bufferAddress);
    }
    if (f.has(VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME)) {
        chain(queryChain, &f.portability);
    }
    if (rtExtensions) {
        chain(queryChain, &f.rtPipeline);
        chain(queryChain, &f.acceleration);
    }
    if (f.has(VK_EXT_INDEX_TYPE_UINT8_EXTENSION_NAME)) {
        chain(queryChain, &f.indexUint8);
    }
    // The core features head the list, so one call fills them and each chained record.
    f.features.pNext = queryChain;
    vkGetPhysicalDeviceFeatures2(physicalDevice, &f.features);

    void* propertiesChain = nullptr;
    rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
    sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
    if (rtExtensions) {
        chain(propertiesChain, &rtPipelineProperties);
    }
    if (f.has(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME)) {
        chain(propertiesChain, &sampleLocationProperties);
    }
    // With neither extension present there is nothing to ask for, and the call is skipped.
    if (propertiesChain != nullptr) {
        VkPhysicalDeviceProperties2 properties2 = {};
        properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties2.pNext = propertiesChain;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
    }
}

// Builds the pNext list for device creation from the queried records. Relinking them breaks up the
// query list, which is no longer needed by now. The core features are not part of this list,
// because createLogicalDevice passes them through pEnabledFeatures and Vulkan forbids supplying
// them both ways.
void VulkanDevice::chainCreateFeatures(FeatureChain& f) {
    // Every record goes to device creation as it was queried, so each feature the device reports is on.
    void*& createChain = f.createChain;
    f.rtSupported = f.rtPipeline.rayTracingPipeline && f.acceleration.accelerationStructure;
    if (f.rtSupported) {
        chain(createChain, &f.rtPipeline);
        chain(createChain, &f.acceleration);
    }
    // All three features are needed together. If one is missing, the whole record stays out and no
    // descriptor indexing feature is turned on.
    f.descriptorIndexing = f.indexing.descriptorBindingPartiallyBound &&
                           f.indexing.descriptorBindingVariableDescriptorCount && f.indexing.runtimeDescriptorArray;
    if (f.descriptorIndexing) {
        chain(createChain, &f.indexing);
    }
    if (f.scalarBlock.scalarBlockLayout) {
        chain(createChain, &f.scalarBlock);
    }
    f.presentWaitSupported = f.presentId.presentId && f.presentWait.presentWait;
    if (f.presentWaitSupported) {
        chain(createChain, &f.presentId);
        chain(createChain, &f.presentWait);
    }
    if (f.robustness.nullDescriptor) {
        chain(createChain, &f.robustness);
        nullDescriptorSupported = true;
    }
    if (f.bufferAddress.bufferDeviceAddress) {
        chain(createChain, &f.bufferAddress);
    }
    // Chained on the extension alone, as this record describes several separate limits and has no
    // single field that stands for support.
    if (f.has(VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME)) {
        chain(createChain, &f.portability);
    }
    if (f.indexUint8.indexTypeUint8) {
        chain(createChain, &f.indexUint8);
    }
}

// Assigns a family to each role and prepares one creation record per distinct family. The entries
// added to queueFamilies have room for their queues, but the handles are filled in only after the
// device exists.
void VulkanDevice::chooseQueueFamilies(std::vector<VkDeviceQueueCreateInfo>& queueInfos) {
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> familyProperties(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, familyProperties.data());
    std::vector<VulkanQueueFamilyCandidate> familyCandidates;
    for (const VkQueueFamilyProperties& family : familyProperties) {
        familyCandidates.push_back({family.queueFlags, family.queueCount});
    }
    std::vector<bool> used(familyCandidates.size(), false);
    // The broadest request goes first; used carries over, so the compute and copy choices can
    // avoid families already taken when candidates tie.
    directFamilyIndex = chooseVulkanQueueFamily(
        familyCandidates, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, used);
    computeFamilyIndex = chooseVulkanQueueFamily(familyCandidates, VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, used);
    copyFamilyIndex = chooseVulkanQueueFamily(familyCandidates, VK_QUEUE_TRANSFER_BIT, used);
    sharedQueueFamilies = concurrentQueueFamilies(directFamilyIndex, computeFamilyIndex, copyFamilyIndex);

    // Static because the creation records keep a pointer to it after this method has returned.
    static const float priorities[kMaxQueuesPerFamily] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Walking the families instead of the roles gives one record per family even when roles share
    // it; Vulkan rejects repeated family indices here.
    for (uint32_t i = 0; i < familyCount; i++) {
        if (!used[i]) {
            continue;
        }
        VkDeviceQueueCreateInfo queueInfo = {};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = i;
        // A family with 16 queues gets 4, one with a single queue gets 1.
        queueInfo.queueCount = std::min(familyProperties[i].queueCount, kMaxQueuesPerFamily);
        queueInfo.pQueuePriorities = priorities;
        queueInfos.push_back(queueInfo);
        VulkanQueueFamily family;
        family.familyIndex = i;
        family.flags = familyProperties[i].queueFlags;
        family.queues.resize(queueInfo.queueCount);
        queueFamilies.push_back(std::move(family));
    }
}

// Creates the device from what the earlier stages gathered, then fetches its queues. On failure
// the handle is reset to null, which the destructor checks.
bool VulkanDevice::createLogicalDevice(const FeatureChain& f, const std::vector<VkDeviceQueueCreateInfo>& queueInfos) {
    // Holds bare pointers into the strings of the required set and f.enabled, so both must stay
    // unchanged until vkCreateDevice returns.
    std::vector<const char*> extensionNames;
    for (const std::string& extension : kRequiredDeviceExtensions) {
        extensionNames.push_back(extension.c_str());
    }
    for (const std::string& extension : f.enabled) {
        extensionNames.push_back(extension.c_str());
    }

    VkDeviceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    createInfo.pNext = f.createChain;
    createInfo.queueCreateInfoCount = static_cast<uint32_t>(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    createInfo.pEnabledFeatures = &f.features.features;
    const VkResult result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateDevice", result);
        vk = VK_NULL_HANDLE;
        return false;
    }

    // The index i stays within the requested count, because queues was sized from the same
    // queueCount.
    for (VulkanQueueFamily& family : queueFamilies) {
        for (uint32_t i = 0; i < family.queues.size(); i++) {
            vkGetDeviceQueue(vk, family.familyIndex, i, &family.queues[i].queue);
        }
    }
    // Replaces volk's global function pointers with ones fetched for this device, so later calls
    // skip the loader's dispatch.
    volkLoadDevice(vk);
    return true;
}

// Translates the gathered features into the engine's capability flags. It relies on
// chainCreateFeatures for the combined flags and on the heap scan for the memory size.
void VulkanDevice::fillCapabilities(const FeatureChain& f) {
    capabilities.geometryShader = f.features.features.geometryShader == VK_TRUE;
    capabilities.raytracing = f.rtSupported;
    capabilities.raytracingStateUpdate = false;
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts > 0;
    capabilities.resolveModes = true;
    capabilities.descriptorIndexing = f.descriptorIndexing;
    capabilities.scalarBlockLayout = f.scalarBlock.scalarBlockLayout == VK_TRUE;
    capabilities.bufferDeviceAddress = f.bufferAddress.bufferDeviceAddress == VK_TRUE;
    capabilities.samplerMirrorClampToEdge = f.has(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    capabilities.displayTiming = f.has(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME);
    capabilities.presentWait = f.presentWaitSupported;
    capabilities.indexTypeUint8 = f.indexUint8.indexTypeUint8 == VK_TRUE;
    // The core features go to device creation as queried, so dual-source blending is on when present.
    capabilities.dualSourceBlending = f.features.features.dualSrcBlend == VK_TRUE;
    capabilities.specializedShaders = true;
    capabilities.preferredSwapChainFormat = B8G8R8A8_UNORM;
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
    // 0x20000000 bytes are 512 MiB; a device with exactly that much does not qualify.
    capabilities.preferHDR = description.dedicatedVideoMemory > 0x20000000ull;
    loadStoreOpNoneSupported = f.has(VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME);
}

// The order matters: the placeholder buffer belongs to this device, and the allocator was built on
// its handle, so both go before the device. The null check covers a constructor that stopped
// before a device was created.
VulkanDevice::~VulkanDevice() {
    nullBuffer.reset();
    allocator.reset();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDevice(vk, nullptr);
    }
}

// Any type other than copy or compute falls back to the direct family.
uint32_t VulkanDevice::familyIndexFor(RenderCommandListType type) const {
    switch (type) {
    case RenderCommandListType::COPY: return copyFamilyIndex;
    case RenderCommandListType::COMPUTE: return computeFamilyIndex;
    default: return directFamilyIndex;
    }
}

// Matches on Vulkan's family index, which is not the position in queueFamilies, as that list holds
// only the families in use. Others yield null. The pointer leads into the vector and is valid only
// while the vector does not grow.
VulkanQueueFamily* VulkanDevice::findQueueFamily(uint32_t familyIndex) {
    for (VulkanQueueFamily& family : queueFamilies) {
        if (family.familyIndex == familyIndex) {
            return &family;
        }
    }
    return nullptr;
}

// The result is an object even when Vulkan refused the set; its write() then ignores updates.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<VulkanSampler>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

// The unnamed pipeline argument is ignored and the pipeline is built from desc alone, in line with
// raytracingStateUpdate being reported as false.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline*) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

const RenderDeviceCapabilities& VulkanDevice::getCapabilities() const { return capabilities; }

const RenderDeviceDescription& VulkanDevice::getDescription() const { return description; }

// Returns a bit mask of sample counts taken from the device-wide framebuffer limits. The format
// only decides between the depth limit, for the three formats listed, and the colour limit for
// everything else.
RenderSampleCounts VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    const VkPhysicalDeviceLimits& limits = physicalDeviceProperties.limits;
    if (format == D32_FLOAT || format == R32G8X24_TYPELESS || format == D16_UNORM) {
        return limits.framebufferDepthSampleCounts;
    }
    return limits.framebufferColorSampleCounts;
}

} // namespace trelm
