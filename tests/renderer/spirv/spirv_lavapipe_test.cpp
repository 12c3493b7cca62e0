// The compute fixtures run on the software Vulkan driver twice per draw state: once as our
// specialiser made them, once specialised by the driver through VkSpecializationInfo. Both must
// leave the same words in the output buffer. The validation layer is on and any message fails.
// The test talks to Vulkan directly, so it does not depend on the render interface.

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "fold_compute.h"
#include "spirv_embed/branchesModule.h"
#include "spirv_embed/switchesModule.h"
#include "spirv_test_support.h"

namespace {

using namespace spirv_test;
using Vexil::SpirvSpecializer;

// Kept as a named pointer object because instance creation needs its address: ppEnabledLayerNames
// points at this variable as an array of one name.
constexpr const char* ValidationLayer = "VK_LAYER_KHRONOS_validation";
// Size of the storage buffer in 32-bit words, so 16 words make 64 bytes. The buffer's creation,
// the fill before a run and the copy after it all depend on this one value.
constexpr uint32_t BufferWords = 16;
// Sentinel written to each buffer word before a dispatch. The test takes a first word that still
// holds it as proof that the shader wrote nothing, so no fixture may produce this value in word 0.
constexpr uint32_t Untouched = 0xDEADBEEFU;
// Watchdog for the GPU work: a compute dispatch of one invocation never takes this long.
constexpr uint64_t FenceTimeoutNs = 30ULL * 1000 * 1000 * 1000;

// Taken by the messenger callback, which runs inside whichever Vulkan call raised the message, and
// by the test body when it clears or reads the list.
std::mutex messagesMutex;
std::vector<std::string> validationMessages; // guarded by messagesMutex

// Only collects the text; the test turns the collected messages into failures once both runs are
// done. Returning VK_FALSE lets the Vulkan call that raised the message carry on as normal.
VKAPI_ATTR VkBool32 VKAPI_CALL onValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    // The severity flags grow in value from verbose through info and warning to error, so one
    // comparison keeps warnings and errors.
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        std::lock_guard<std::mutex> lock(messagesMutex);
        // The text is copied into a std::string because the callback data is valid only while the
        // callback runs.
        validationMessages.emplace_back(data->pMessage != nullptr ? data->pMessage : "(no text)");
    }
    return VK_FALSE;
}

// Records a non-fatal failure and hands the decision to the caller, so callers that cannot go on
// must test the result. Anything but VK_SUCCESS counts as failed, including positive codes such as
// VK_TIMEOUT. Negative codes print as their unsigned bit pattern: -4 appears as 0xfffffffc.
bool check(VkResult result, const char* call) {
    if (result != VK_SUCCESS) {
        ADD_FAILURE() << call << " failed with error code 0x" << std::hex << uint32_t(result) << ".";
        return false;
    }
    return true;
}

// One compute device with a host-visible storage buffer and a one-binding descriptor set.
class ComputeDevice {
public:
    // Returns an empty string when ready, else why the test must skip.
    std::string open() {
        // The usual two-call enumeration: the first call with a null array gives the count, the
        // second fills the array. The layer is looked up beforehand because asking for an absent
        // one makes vkCreateInstance fail, and the skip message could then not name the cause.
        uint32_t layerCount = 0;
        vkEnumerateInstanceLayerProperties(&layerCount, nullptr);
        std::vector<VkLayerProperties> layers(layerCount);
        vkEnumerateInstanceLayerProperties(&layerCount, layers.data());
        bool hasValidation = false;
        for (const VkLayerProperties& layer : layers) {
            hasValidation = hasValidation || std::strcmp(layer.layerName, ValidationLayer) == 0;
        }
        if (!hasValidation) {
            return std::string("the Vulkan layer ") + ValidationLayer + " is not installed";
        }

        VkApplicationInfo application{};
        application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        application.apiVersion = VK_API_VERSION_1_0;
        // The first extension provides the messenger; the second is what permits the validation
        // features structure in the pNext chain below.
        const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME};
        // Synchronisation validation as in every GPU test: hazards the software driver forgives fail.
        const VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
        VkValidationFeaturesEXT validationFeatures{};
        validationFeatures.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
        validationFeatures.enabledValidationFeatureCount = 1;
        validationFeatures.pEnabledValidationFeatures = enables;
        VkInstanceCreateInfo instanceInfo{};
        instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        // The chain holds plain pointers to locals, so validationFeatures and enables must stay
        // alive until vkCreateInstance returns.
        instanceInfo.pNext = &validationFeatures;
        instanceInfo.pApplicationInfo = &application;
        instanceInfo.enabledLayerCount = 1;
        instanceInfo.ppEnabledLayerNames = &ValidationLayer;
        instanceInfo.enabledExtensionCount = 2;
        instanceInfo.ppEnabledExtensionNames = extensions;
        // Tested directly instead of through check(), so a machine without a usable instance skips
        // the tests and records no failure.
        if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS) {
            return "no Vulkan instance with the validation layer";
        }
        // This is an extension function, so it is looked up through the instance; the lookup gives
        // null when it is not available, which is tested before the call below.
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};
        messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
        messengerInfo.messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        // Performance messages are left out of the mask, so advice about speed does not fail a
        // test.
        messengerInfo.messageType =
            VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        messengerInfo.pfnUserCallback = onValidationMessage;
        if (createMessenger == nullptr ||
            !check(createMessenger(instance, &messengerInfo, nullptr, &messenger), "vkCreateDebugUtilsMessengerEXT")) {
            return "no debug messenger";
        }

        uint32_t deviceCount = 0;
        vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
        std::vector<VkPhysicalDevice> devices(deviceCount);
        vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
        // Picks the first queue family with compute support on the first device that has one. The
        // inner loop's condition stops further picks once physicalDevice is set, so later devices
        // are still enumerated but cannot replace it. The device type is not looked at: the order
        // in which the loader lists the devices decides.
        for (VkPhysicalDevice candidate : devices) {
            uint32_t familyCount = 0;
            vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, nullptr);
            std::vector<VkQueueFamilyProperties> families(familyCount);
            vkGetPhysicalDeviceQueueFamilyProperties(candidate, &familyCount, families.data());
            for (uint32_t family = 0; family < familyCount && physicalDevice == VK_NULL_HANDLE; family++) {
                if ((families[family].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0) {
                    physicalDevice = candidate;
                    queueFamily = family;
                }
            }
        }
        if (physicalDevice == VK_NULL_HANDLE) {
            return "no Vulkan device with a compute queue";
        }

        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = queueFamily;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        // No device extensions or optional features are enabled, so the fixtures must do with what
        // a plain device offers.
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queueInfo;
        if (!check(vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &device), "vkCreateDevice")) {
            return "no Vulkan device";
        }
        vkGetDeviceQueue(device, queueFamily, 0, &queue);
        // Has to come last, since it uses physicalDevice, queueFamily and device.
        if (!createResources()) {
            return "the compute resources could not be created";
        }
        return "";
    }

    // Also cleans up after an open() that stopped halfway: handles start as null, and the Vulkan
    // destroy and free functions ignore null handles. The descriptor set and command buffer go
    // with their pools, and freeing the memory ends its mapping. Children go before their parents:
    // device objects, then the device, then the messenger, then the instance.
    ~ComputeDevice() {
        if (device != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(device);
            vkDestroyFence(device, fence, nullptr);
            vkDestroyCommandPool(device, commandPool, nullptr);
            vkDestroyDescriptorPool(device, descriptorPool, nullptr);
            vkDestroyPipelineLayout(device, pipelineLayout, nullptr);
            vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
            vkDestroyBuffer(device, buffer, nullptr);
            vkFreeMemory(device, memory, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (messenger != VK_NULL_HANDLE) {
            auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
                vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
            destroyMessenger(instance, messenger, nullptr);
        }
        if (instance != VK_NULL_HANDLE) {
            vkDestroyInstance(instance, nullptr);
        }
    }

    // Runs the module's "main" once and returns the buffer's words; the buffer starts as Untouched.
    std::vector<uint32_t> run(const std::vector<uint8_t>& module, const VkSpecializationInfo* specialization) {
        // Stays empty on each failing path, so the caller can tell a failed run from one that left
        // the buffer unchanged by looking at the size.
        std::vector<uint32_t> result;
        // The GPU is done with the buffer here because the previous run waited for its fence. The
        // memory is host coherent, so the writes need no flush, and the queue submission makes
        // them visible to the device.
        uint32_t* words = static_cast<uint32_t*>(mapped);
        for (uint32_t i = 0; i < BufferWords; i++) {
            words[i] = Untouched;
        }
        VkShaderModuleCreateInfo moduleInfo{};
        moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // Vulkan takes the code size in bytes, as a multiple of 4, while pCode points at 32-bit
        // words and must be aligned for them.
        moduleInfo.codeSize = module.size();
        moduleInfo.pCode = reinterpret_cast<const uint32_t*>(module.data());
        VkShaderModule shader = VK_NULL_HANDLE;
        if (!check(vkCreateShaderModule(device, &moduleInfo, nullptr, &shader), "vkCreateShaderModule")) {
            return result;
        }
        VkComputePipelineCreateInfo pipelineInfo{};
        pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
        pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        pipelineInfo.stage.module = shader;
        pipelineInfo.stage.pName = "main";
        // Null for a module our specialiser has already processed. For the untouched module it
        // carries the values the driver is to apply while it builds the pipeline.
        pipelineInfo.stage.pSpecializationInfo = specialization;
        pipelineInfo.layout = pipelineLayout;
        VkPipeline pipeline = VK_NULL_HANDLE;
        const bool created =
            check(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline),
                  "vkCreateComputePipelines");
        // A shader module is no longer needed once pipeline creation has returned. Destroying it
        // before looking at the result covers the success and failure paths alike.
        vkDestroyShaderModule(device, shader, nullptr);
        if (!created) {
            return result;
        }

        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        // The pool was created without the flag for resetting single command buffers, so the one
        // command buffer is made recordable again by resetting the whole pool.
        check(vkResetCommandPool(device, commandPool, 0), "vkResetCommandPool");
        check(vkBeginCommandBuffer(commandBuffer, &begin), "vkBeginCommandBuffer");
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &descriptorSet, 0,
                                nullptr);
        vkCmdDispatch(commandBuffer, 1, 1, 1);
        // Waiting for the fence does not by itself make shader writes visible to the CPU. This
        // barrier from shader write to host read does, so the copy after the wait sees the
        // shader's output.
        VkMemoryBarrier barrier{};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
        check(vkEndCommandBuffer(commandBuffer), "vkEndCommandBuffer");
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commandBuffer;
        // From the second run on, the fence is still signalled by the run before. Submitting with
        // a signalled fence is invalid, so it is reset first; resetting the new, unsignalled fence
        // on the first run does no harm.
        check(vkResetFences(device, 1, &fence), "vkResetFences");
        // The wait happens only if the submission worked, since otherwise nothing would signal the
        // fence. A timeout returns VK_TIMEOUT, which check() reports, and the result stays empty.
        if (check(vkQueueSubmit(queue, 1, &submit, fence), "vkQueueSubmit") &&
            check(vkWaitForFences(device, 1, &fence, VK_TRUE, FenceTimeoutNs), "vkWaitForFences")) {
            // Copied out because the next run fills the same mapped memory with the sentinel
            // again.
            result.assign(words, words + BufferWords);
        }
        vkDestroyPipeline(device, pipeline, nullptr);
        return result;
    }

private:
    // Builds what all runs share: the mapped buffer, the descriptor set that points at it, the
    // command buffer and the fence. It stops at the first failure and leaves what exists in the
    // members for the destructor to release.
    bool createResources() {
        VkBufferCreateInfo bufferInfo{};
        bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bufferInfo.size = BufferWords * 4;
        bufferInfo.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        if (!check(vkCreateBuffer(device, &bufferInfo, nullptr, &buffer), "vkCreateBuffer")) {
            return false;
        }
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(device, buffer, &requirements);
        VkPhysicalDeviceMemoryProperties properties;
        vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
        // Host visible memory can be mapped; host coherent memory needs no flush or invalidate
        // calls around the CPU's accesses, and run() makes none.
        const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        // The type count is one past the last valid index and stands for "not found"; it also
        // keeps the loop running until a match. With 3 types, memoryTypeBits 0b110 and only types
        // 0 and 2 having both flags, type 0 fails the bit test, type 1 the flag test, and the
        // result is 2.
        uint32_t type = properties.memoryTypeCount;
        for (uint32_t i = 0; i < properties.memoryTypeCount && type == properties.memoryTypeCount; i++) {
            if ((requirements.memoryTypeBits & (1U << i)) != 0 &&
                (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
                type = i;
            }
        }
        VkMemoryAllocateInfo allocation{};
        allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocation.allocationSize = requirements.size;
        allocation.memoryTypeIndex = type;
        // The order matters and short-circuiting keeps it: the "not found" index is rejected
        // before it reaches the allocation, and binding and mapping need the allocated memory. The
        // mapping then stays in place for the object's lifetime.
        if (type == properties.memoryTypeCount ||
            !check(vkAllocateMemory(device, &allocation, nullptr, &memory), "vkAllocateMemory") ||
            !check(vkBindBufferMemory(device, buffer, memory, 0), "vkBindBufferMemory") ||
            !check(vkMapMemory(device, memory, 0, VK_WHOLE_SIZE, 0, &mapped), "vkMapMemory")) {
            return false;
        }

        // The fixtures must declare their output as a storage buffer at set 0, binding 0, because
        // the pipeline layout offers nothing else.
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = 0;
        binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        VkDescriptorSetLayoutCreateInfo setLayoutInfo{};
        setLayoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        setLayoutInfo.bindingCount = 1;
        setLayoutInfo.pBindings = &binding;
        VkPipelineLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        layoutInfo.setLayoutCount = 1;
        // Points at the member, which is still null at this moment. The chain of calls below
        // creates the set layout first, so the handle is filled in by the time
        // vkCreatePipelineLayout reads it; swapping those two calls would break this.
        layoutInfo.pSetLayouts = &setLayout;
        VkDescriptorPoolSize poolSize{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
        VkDescriptorPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // One set with one storage buffer is the pool's whole capacity. Another set or binding
        // means raising these numbers too.
        poolInfo.maxSets = 1;
        poolInfo.poolSizeCount = 1;
        poolInfo.pPoolSizes = &poolSize;
        if (!check(vkCreateDescriptorSetLayout(device, &setLayoutInfo, nullptr, &setLayout),
                   "vkCreateDescriptorSetLayout") ||
            !check(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout), "vkCreatePipelineLayout") ||
            !check(vkCreateDescriptorPool(device, &poolInfo, nullptr, &descriptorPool), "vkCreateDescriptorPool")) {
            return false;
        }
        VkDescriptorSetAllocateInfo setInfo{};
        setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        setInfo.descriptorPool = descriptorPool;
        setInfo.descriptorSetCount = 1;
        setInfo.pSetLayouts = &setLayout;
        if (!check(vkAllocateDescriptorSets(device, &setInfo, &descriptorSet), "vkAllocateDescriptorSets")) {
            return false;
        }
        // Written once, since every run uses the same buffer. The set is therefore never updated
        // while the GPU may be using it.
        VkDescriptorBufferInfo bufferDescriptor{buffer, 0, VK_WHOLE_SIZE};
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = descriptorSet;
        write.descriptorCount = 1;
        write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        write.pBufferInfo = &bufferDescriptor;
        vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

        VkCommandPoolCreateInfo commandPoolInfo{};
        commandPoolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Must be the family the queue came from, because command buffers can only be submitted to
        // queues of their pool's family.
        commandPoolInfo.queueFamilyIndex = queueFamily;
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        if (!check(vkCreateCommandPool(device, &commandPoolInfo, nullptr, &commandPool), "vkCreateCommandPool") ||
            !check(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence")) {
            return false;
        }
        VkCommandBufferAllocateInfo commandInfo{};
        commandInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        commandInfo.commandPool = commandPool;
        commandInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        commandInfo.commandBufferCount = 1;
        return check(vkAllocateCommandBuffers(device, &commandInfo, &commandBuffer), "vkAllocateCommandBuffers");
    }

    // The null defaults here and below are needed by the destructor, which may run after open()
    // filled in only some of the handles.
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Start of the buffer's memory as the CPU sees it, valid from createResources() until the
    // memory is freed.
    void* mapped = nullptr;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
};

// One module with one set of specialisation values. The count is in 32-bit words, not bytes. The
// values array serves both sides: its elements go to our specialiser, and its raw bytes are the
// data block the driver reads.
struct DriverCase {
    const char* name;
    const uint32_t* words;
    size_t count;
    uint32_t values[5]; // SpecIds 0 to 4
};

// GoogleTest finds this overload by the argument's type and prints the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const DriverCase& row, std::ostream* out) { *out << row.name; }

// One device for the whole suite: creating an instance with the validation layer is slow.
class SpirvLavapipe : public testing::TestWithParam<DriverCase> {
protected:
    // Runs once for each instantiation below, since GoogleTest treats each as a suite of its own.
    // A failed open() does not stop the suite; its reason is kept and each test checks it. The
    // ComputeDevice object exists in either case.
    static void SetUpTestSuite() {
        gpu = new ComputeDevice();
        unavailable = new std::string(gpu->open());
    }

    // Deleting the device object releases the Vulkan objects. The pointers go back to null so that
    // the next instantiation's set-up starts afresh.
    static void TearDownTestSuite() {
        delete gpu;
        delete unavailable;
        gpu = nullptr;
        unavailable = nullptr;
    }

    static ComputeDevice* gpu;
    // Reason for skipping as returned by open(); an empty string means the device is ready.
    static std::string* unavailable;
};

ComputeDevice* SpirvLavapipe::gpu = nullptr;
std::string* SpirvLavapipe::unavailable = nullptr;

// Feeds the same five values down two paths. The driver gets the original module plus a
// specialisation info, and then our specialiser's output runs with none. The rest of the set-up is
// shared, so a difference in the buffers comes from the specialisation.
TEST_P(SpirvLavapipe, SpecializedByUsMatchesSpecializedByTheDriver) {
    const DriverCase& row = GetParam();
    if (!unavailable->empty()) {
        GTEST_SKIP() << *unavailable;
    }
    {
        // The lock lives in its own block because the callback takes the same non-recursive mutex
        // during the runs below; holding it that long would deadlock on the first message.
        // Clearing makes each row answer only for its own messages.
        std::lock_guard<std::mutex> lock(messagesMutex);
        validationMessages.clear();
    }

    const Words module = fromEmbedded(row.words, row.count);
    SpirvSpecializer specializer;
    ASSERT_TRUE(parseCaptured(specializer, module.data(), module.size() * 4).ok);
    std::vector<SpirvSpecializer::SpecConstant> constants;
    VkSpecializationMapEntry entries[5];
    // All five ids are passed whichever of them the module declares; Vulkan ignores map entries
    // for ids a module does not have.
    for (uint32_t specId = 0; specId < 5; specId++) {
        constants.push_back({specId, {row.values[specId]}});
        // The fields are constant id, byte offset into the values and size in bytes: id 3 reads
        // the 4 bytes at offset 12, which is values[3].
        entries[specId] = {specId, specId * 4, 4};
    }
    std::vector<uint8_t> ours;
    const Outcome outcome = specializeCaptured(specializer, constants, ours);
    ASSERT_TRUE(outcome.ok) << outcome.errors;

    // Holds pointers to entries and to the row's values, 20 bytes in all, so both must outlive the
    // run that uses it.
    const VkSpecializationInfo driverSpecialization{5, entries, sizeof(row.values), row.values};
    const std::vector<uint32_t> byDriver = gpu->run(toBytes(module), &driverSpecialization);
    const std::vector<uint32_t> byUs = gpu->run(ours, nullptr);
    // A failed run returns an empty vector. Stopping here keeps two failed runs from comparing as
    // equal and keeps the access to byDriver[0] below within bounds.
    ASSERT_EQ(byDriver.size(), BufferWords);
    // Compares all 16 words, including those the shader leaves alone, so a stray or missing write
    // on one side shows up as well as a wrong value.
    EXPECT_EQ(byUs, byDriver);
    // Without this, a shader that wrote nothing on either side would pass the comparison above.
    EXPECT_NE(byDriver[0], Untouched);

    // No Vulkan calls follow in this test, so the lock can be held to the end. The messages cover
    // both runs, including shader module and pipeline creation.
    std::lock_guard<std::mutex> lock(messagesMutex);
    for (const std::string& message : validationMessages) {
        ADD_FAILURE() << "validation: " << message;
    }
}

// The last part of each row gives the values of SpecIds 0 to 4 in order. The switch rows differ
// only in SpecId 4, which takes 0, 5, 6 and 7. Row names become part of the test names, so they
// must be unique and keep to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    DrawStates, SpirvLavapipe,
    testing::Values(
        DriverCase{
            "BranchesThen", tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount, {1, 7, 0, 0, 1}},
        DriverCase{
            "BranchesElse", tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount, {2, 3, 0, 0, 5}},
        DriverCase{
            "BranchesMixed", tavric_embedded::branchesModule, tavric_embedded::branchesModuleCount, {3, 6, 0, 0, 12}},
        DriverCase{"BranchesNoInnerArm",
                   tavric_embedded::branchesModule,
                   tavric_embedded::branchesModuleCount,
                   {0, 0, 7, 7, 1}},
        DriverCase{
            "SwitchCaseZero", tavric_embedded::switchesModule, tavric_embedded::switchesModuleCount, {0, 0, 0, 0, 0}},
        DriverCase{
            "SwitchCaseOne", tavric_embedded::switchesModule, tavric_embedded::switchesModuleCount, {0, 0, 0, 0, 5}},
        DriverCase{"SwitchCaseTwoWithLoop",
                   tavric_embedded::switchesModule,
                   tavric_embedded::switchesModuleCount,
                   {0, 0, 0, 0, 6}},
        DriverCase{"SwitchNoMatchingCase",
                   tavric_embedded::switchesModule,
                   tavric_embedded::switchesModuleCount,
                   {0, 0, 0, 0, 7}}),
    [](const testing::TestParamInfo<DriverCase>& test) { return std::string(test.param.name); });

// A compute module compiled from HLSL by the build's rule, with the draw states the folding test
// uses and some that leave more of it.
const uint32_t* const foldComputeWords = reinterpret_cast<const uint32_t*>(foldCompute);
// The embedded size is in bytes, while DriverCase counts 32-bit words.
const size_t foldComputeCount = foldComputeSize / 4;

// A separate instantiation of the same test, so it opens its own device. Its values range from all
// zero, through mixed selectors, to words with every bit set, such as SpecId 0 in the clamped row
// and SpecId 2 in the masked one.
INSTANTIATE_TEST_SUITE_P(BuiltModule, SpirvLavapipe,
                         testing::Values(DriverCase{"OneStage", foldComputeWords, foldComputeCount, {0, 0, 0, 0, 0}},
                                         DriverCase{"FourStages",
                                                    foldComputeWords,
                                                    foldComputeCount,
                                                    {0x13U, 0x00300000U, 0x76543210U, 0x01234567U, 0x5}},
                                         DriverCase{"TwoStagesClamped",
                                                    foldComputeWords,
                                                    foldComputeCount,
                                                    {0xFFFFFFFFU, 0x00100000U, 0x13572468U, 0x86427531U, 0x3}},
                                         DriverCase{"ThreeStagesMasked",
                                                    foldComputeWords,
                                                    foldComputeCount,
                                                    {0x5U, 0x00200000U, 0xFFFFFFFFU, 0x0U, 0x0}}),
                         [](const testing::TestParamInfo<DriverCase>& test) { return std::string(test.param.name); });

} // namespace
