/*
 * Stands in for a graphics device with objects that do no GPU work: a creation or call becomes a
 * line of text in the device's log, and a call that breaks a rule checked here becomes a refusal
 * as well. Creation takes a numbered name from the device, builds an object that points back to
 * it, and logs the description in full. Shaders, layouts and pipelines keep what they were made
 * from in shared records, which command lists and tests can read later. Objects log their own
 * destruction, so the device has to outlive them. The fixtures at the end turn refusals left in
 * the log into test failures.
 */
#include "recording_device.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "text_format.h"

namespace Vexil::test {

namespace {

// These words appear in set descriptions and in the refusals of the descriptor setters, so
// changing one changes the logged text. Types not listed share the word "unknown" and cannot be
// told apart there.
const char* rangeTypeName(trelm::RenderDescriptorRangeType type) {
    using T = trelm::RenderDescriptorRangeType;
    switch (type) {
    case T::CONSTANT_BUFFER: return "constantBuffer";
    case T::FORMATTED_BUFFER: return "formattedBuffer";
    case T::READ_WRITE_FORMATTED_BUFFER: return "rwFormattedBuffer";
    case T::TEXTURE: return "texture";
    case T::READ_WRITE_TEXTURE: return "rwTexture";
    case T::SAMPLER: return "sampler";
    case T::STRUCTURED_BUFFER: return "structuredBuffer";
    case T::READ_WRITE_STRUCTURED_BUFFER: return "rwStructuredBuffer";
    case T::BYTE_ADDRESS_BUFFER: return "byteAddressBuffer";
    case T::READ_WRITE_BYTE_ADDRESS_BUFFER: return "rwByteAddressBuffer";
    case T::ACCELERATION_STRUCTURE: return "accelerationStructure";
    default: return "unknown";
    }
}

// The factors are printed even when blending is off, so two descriptions that differ just in
// unused factors give different lines. Enumerations appear as their numeric values, here and in
// the other descriptions.
std::string describeBlend(const trelm::RenderBlendDesc& blend) {
    return format("blend=%d color=%u,%u,%u alpha=%u,%u,%u mask=0x%X", blend.blendEnabled ? 1 : 0,
                  uint32_t(blend.srcBlend), uint32_t(blend.dstBlend), uint32_t(blend.blendOp),
                  uint32_t(blend.srcBlendAlpha), uint32_t(blend.dstBlendAlpha), uint32_t(blend.blendOpAlpha),
                  uint32_t(blend.renderTargetWriteMask));
}

// The order is pass, fail, depth fail, compare.
std::string describeStencilFace(const trelm::RenderStencilFaceDesc& face) {
    return format("%u,%u,%u,%u", uint32_t(face.passOp), uint32_t(face.failOp), uint32_t(face.depthFailOp),
                  uint32_t(face.compareFunction));
}

} // namespace

// --- Log ---

void RecordingLog::add(const std::string& line) {
    std::lock_guard lock(mutex);
    entries.push_back(line);
}

// A refusal goes into both lists under one lock: into the entries, where it keeps its place among
// the commands around it, and into the refusals without the prefix. The lists are emptied
// separately, so taking the lines does not hide a refusal from the fixture's final check.
void RecordingLog::refuse(const std::string& why) {
    std::lock_guard lock(mutex);
    entries.push_back("refused: " + why);
    refused.push_back(why);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<std::string> RecordingLog::lines() const {
    std::lock_guard lock(mutex);
    return entries;
}

std::vector<std::string> RecordingLog::takeLines() {
    std::lock_guard lock(mutex);
    // Hands the lines out and leaves an empty list in one step under the lock, so a line added by
    // another thread lands either in this result or in the next, and is not lost between a copy
    // and a clear.
    return std::exchange(entries, {});
}

std::vector<std::string> RecordingLog::linesStartingWith(const std::string& prefix) const {
    std::lock_guard lock(mutex);
    std::vector<std::string> matching;
    for (const std::string& line : entries) {
        // Compares at most the prefix's length; a line shorter than the prefix does not match, and
        // an empty prefix matches them all. The prefix "list#1" also finds the lines of list#10,
        // which "list#1 " with a space does not. Refused commands start with "refused: " and so
        // are not found under their object's name.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            matching.push_back(line);
        }
    }
    return matching;
}

std::vector<std::string> RecordingLog::refusals() const {
    std::lock_guard lock(mutex);
    return refused;
}

// Empties the refusals alone; their "refused: " lines stay among the entries. A test that provokes
// a refusal on purpose takes it with this call, and the fixture then finds nothing to report.
std::vector<std::string> RecordingLog::takeRefusals() {
    std::lock_guard lock(mutex);
    return std::exchange(refused, {});
}

// --- Recorded shapes and their text ---

RecordedSetShape::RecordedSetShape(const trelm::RenderDescriptorSetDesc& desc)
    : lastRangeIsBoundless(desc.lastRangeIsBoundless), boundlessRangeSize(desc.boundlessRangeSize) {
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        trelm::RenderDescriptorRange range = desc.descriptorRanges[i];
        std::vector<const trelm::RenderSampler*> samplers;
        if (range.immutableSampler != nullptr) {
            // The range's count is also the length of its sampler array. The pointers are copied
            // but the samplers are not owned, and sameLayoutAs compares these addresses.
            samplers.assign(range.immutableSampler, range.immutableSampler + range.count);
        }
        range.immutableSampler = nullptr; // the copy lives in immutableSamplers
        ranges.push_back(range);
        immutableSamplers.push_back(std::move(samplers));
    }
}

// A boundless last range counts with the size given for the set instead of its own count. Ranges
// of 1 and 4 followed by a boundless one of size 1024 give 1029 descriptors.
uint64_t RecordedSetShape::descriptorCount() const {
    uint64_t count = 0;
    for (size_t i = 0; i < ranges.size(); i++) {
        const bool boundless = lastRangeIsBoundless && i + 1 == ranges.size();
        count += boundless ? boundlessRangeSize : ranges[i].count;
    }
    return count;
}

// Order matters: the same bindings listed in another order are a different layout. Immutable
// samplers have to be the very same objects, not merely equal in their settings. The boundless
// size is left out of the comparison, so a set allocated with 16 descriptors in its last range
// fits a layout described with 1024.
bool RecordedSetShape::sameLayoutAs(const RecordedSetShape& other) const {
    if (ranges.size() != other.ranges.size() || lastRangeIsBoundless != other.lastRangeIsBoundless ||
        immutableSamplers != other.immutableSamplers) {
        return false;
    }
    for (size_t i = 0; i < ranges.size(); i++) {
        if (ranges[i].type != other.ranges[i].type || ranges[i].count != other.ranges[i].count ||
            ranges[i].binding != other.ranges[i].binding) {
            return false;
        }
    }
    return true;
}

// Gives text such as "{b0 texture, b1 sampler=sampler#1}". A count follows in brackets unless it
// is 1, and the boundless size comes after the closing brace, because it belongs to the set as a
// whole while the last range still shows its own count.
std::string describeSet(const RecordedSetShape& shape) {
    std::string text = "{";
    for (size_t i = 0; i < shape.ranges.size(); i++) {
        const trelm::RenderDescriptorRange& range = shape.ranges[i];
        text += i > 0 ? ", " : "";
        text += format("b%u %s", range.binding, rangeTypeName(range.type));
        if (range.count != 1) {
            text += format("[%u]", range.count);
        }
        if (!shape.immutableSamplers[i].empty()) {
            text += "=";
            for (size_t s = 0; s < shape.immutableSamplers[i].size(); s++) {
                text += (s > 0 ? "," : "") + nameOf(shape.immutableSamplers[i][s]);
            }
        }
    }
    text += "}";
    if (shape.lastRangeIsBoundless) {
        text += format(" boundless=%u", shape.boundlessRangeSize);
    }
    return text;
}

// Push-constant ranges print as binding, set, offset and size, then the stages in hexadecimal; "b0
// s0 +0 64 stages=0x1" is 64 bytes from offset 0. The sets follow in index order, which is the
// index that bindSet checks against.
std::string describeLayout(const RecordedLayout& layout) {
    std::string text = "push=[";
    for (size_t i = 0; i < layout.pushConstantRanges.size(); i++) {
        const trelm::RenderPushConstantRange& range = layout.pushConstantRanges[i];
        text += format("%sb%u s%u +%u %u stages=0x%X", i > 0 ? ", " : "", range.binding, range.set, range.offset,
                       range.size, range.stageFlags);
    }
    text += "] sets=[";
    for (size_t i = 0; i < layout.sets.size(); i++) {
        text += (i > 0 ? ", " : "") + describeSet(layout.sets[i]);
    }
    text += "]";
    // The two flags are printed as a pair, and only when at least one of them is set, so a layout
    // with both at false has no trace of them in its line.
    if (layout.isLocal || layout.allowInputLayout) {
        text += format(" local=%d inputLayout=%d", layout.isLocal ? 1 : 0, layout.allowInputLayout ? 1 : 0);
    }
    return text;
}

std::string describeSampler(const trelm::RenderSamplerDesc& desc) {
    return format(
        "filter=%u,%u mip=%u address=%u,%u,%u bias=%g anisotropy=%u,%d compare=%u,%d border=%u lod=%g:%g visibility=%u",
        uint32_t(desc.minFilter), uint32_t(desc.magFilter), uint32_t(desc.mipmapMode), uint32_t(desc.addressU),
        uint32_t(desc.addressV), uint32_t(desc.addressW), double(desc.mipLODBias), desc.maxAnisotropy,
        desc.anisotropyEnabled ? 1 : 0, uint32_t(desc.comparisonFunc), desc.comparisonEnabled ? 1 : 0,
        uint32_t(desc.borderColor), double(desc.minLOD), double(desc.maxLOD), uint32_t(desc.shaderVisibility));
}

// --- Objects ---

RecordingObject::RecordingObject(RecordingDevice* owner, std::string objectName, bool usable)
    : device(owner), name(std::move(objectName)), valid(usable) {}

// Writes through the device pointer, so an object that outlived its device would reach into freed
// memory here. The line also lets a test check the order in which objects are released.
RecordingObject::~RecordingObject() { device->log.add("destroy " + name); }

// Takes the same object twice, as its plain address and as a recording object, because the second
// is null in two different cases: no object at all gives "none", and an object of another
// implementation gives "foreign".
std::string nameOf(const void* object, const RecordingObject* recording) {
    if (object == nullptr) {
        return "none";
    }
    return recording != nullptr ? recording->name : "foreign";
}

// The name is read from the record before the record is moved from: the base class is initialised
// ahead of the member, whatever the text order. The layout and pipeline constructors below depend
// on the same order.
RecordingShader::RecordingShader(RecordingDevice* owner, std::shared_ptr<const RecordedShader> recorded, bool usable)
    : RecordingObject(owner, recorded->name, usable), record(std::move(recorded)) {}

RecordingSampler::RecordingSampler(RecordingDevice* owner, const std::string& objectName,
                                   const trelm::RenderSamplerDesc& description, bool usable)
    : RecordingObject(owner, objectName, usable), desc(description) {}

RecordingPipelineLayout::RecordingPipelineLayout(RecordingDevice* owner, std::shared_ptr<const RecordedLayout> recorded,
                                                 bool usable)
    : RecordingObject(owner, recorded->name, usable), record(std::move(recorded)) {}

RecordingPipeline::RecordingPipeline(RecordingDevice* owner, std::shared_ptr<const RecordedPipeline> recorded,
                                     bool usable)
    : RecordingObject(owner, recorded->name, usable), record(std::move(recorded)) {}

void RecordingPipeline::setName(const std::string& debugName) const { device->log.add(name + " setName " + debugName); }

// Gives back an empty program whatever name is asked for, so nothing here can tell a known program
// name from an unknown one.
trelm::RenderPipelineProgram RecordingPipeline::getProgram(const std::string&) const { return {}; }

RecordingDescriptorSet::RecordingDescriptorSet(RecordingDevice* owner, const std::string& objectName,
                                               const trelm::RenderDescriptorSetDesc& description)
    : RecordingObject(owner, objectName, true), shape(description) {}

// Turns a flat descriptor index into the range that holds it by walking the ranges in order; the
// index is not a binding number. With counts 1 and 4, index 0 is in the first range and indices 1
// to 4 in the second, while 5 is refused as past the set's 5 descriptors. The pointer returned
// lies inside shape.ranges, which setSampler uses to find the range's position. Null means that
// the refusal is already logged and the caller has just to return.
const trelm::RenderDescriptorRange* RecordingDescriptorSet::rangeFor(uint32_t index, const char* what) {
    uint64_t first = 0;
    for (size_t i = 0; i < shape.ranges.size(); i++) {
        // The boundless size replaces the count in the last range alone, the same rule as in
        // descriptorCount, so the indices accepted here number exactly what that method returns.
        const bool boundless = shape.lastRangeIsBoundless && i + 1 == shape.ranges.size();
        const uint64_t count = boundless ? shape.boundlessRangeSize : shape.ranges[i].count;
        if (index < first + count) {
            return &shape.ranges[i];
        }
        first += count;
    }
    device->log.refuse(format("%s %s %u: past the set's %" PRIu64 " descriptors", name.c_str(), what, index, first));
    return nullptr;
}

void RecordingDescriptorSet::setBuffer(uint32_t descriptorIndex, const trelm::RenderBuffer* buffer, uint64_t bufferSize,
                                       const trelm::RenderBufferStructuredView* bufferStructuredView,
                                       const trelm::RenderBufferFormattedView* bufferFormattedView) {
    using T = trelm::RenderDescriptorRangeType;
    const trelm::RenderDescriptorRange* range = rangeFor(descriptorIndex, "setBuffer");
    if (range == nullptr) {
        return;
    }
    const T type = range->type;
    // Tests for the types that cannot take a buffer, so the remaining ones pass, and so would a
    // type added later. It does not check that the view given matches the kind of buffer binding;
    // the views are logged as they come.
    if (type == T::TEXTURE || type == T::READ_WRITE_TEXTURE || type == T::SAMPLER ||
        type == T::ACCELERATION_STRUCTURE) {
        device->log.refuse(
            format("%s setBuffer %u: the binding holds a %s", name.c_str(), descriptorIndex, rangeTypeName(type)));
        return;
    }
    std::string text =
        format("%s setBuffer %u %s size=%" PRIu64, name.c_str(), descriptorIndex, nameOf(buffer).c_str(), bufferSize);
    if (bufferStructuredView != nullptr) {
        text +=
            format(" structured=%u,%u", bufferStructuredView->structureByteStride, bufferStructuredView->firstElement);
    }
    if (bufferFormattedView != nullptr) {
        text += " formatted=" + nameOf(bufferFormattedView);
    }
    device->log.add(text);
}

void RecordingDescriptorSet::setTexture(uint32_t descriptorIndex, const trelm::RenderTexture* texture,
                                        trelm::RenderTextureLayout textureLayout,
                                        const trelm::RenderTextureView* textureView) {
    using T = trelm::RenderDescriptorRangeType;
    const trelm::RenderDescriptorRange* range = rangeFor(descriptorIndex, "setTexture");
    if (range == nullptr) {
        return;
    }
    // Both the read-only and the read-write texture types are accepted. A null texture or view
    // passes too and prints as "none".
    if (range->type != T::TEXTURE && range->type != T::READ_WRITE_TEXTURE) {
        device->log.refuse(format("%s setTexture %u: the binding holds a %s", name.c_str(), descriptorIndex,
                                  rangeTypeName(range->type)));
        return;
    }
    device->log.add(format("%s setTexture %u %s layout=%u view=%s", name.c_str(), descriptorIndex,
                           nameOf(texture).c_str(), uint32_t(textureLayout), nameOf(textureView).c_str()));
}

void RecordingDescriptorSet::setSampler(uint32_t descriptorIndex, const trelm::RenderSampler* sampler) {
    const trelm::RenderDescriptorRange* range = rangeFor(descriptorIndex, "setSampler");
    if (range == nullptr) {
        return;
    }
    if (range->type != trelm::RenderDescriptorRangeType::SAMPLER) {
        device->log.refuse(format("%s setSampler %u: the binding holds a %s", name.c_str(), descriptorIndex,
                                  rangeTypeName(range->type)));
        return;
    }
    // The range is a pointer into shape.ranges, so its distance from the first element is its
    // index, and the same index finds its immutable samplers. Those are fixed by the layout, and
    // writing one afterwards is refused even when it is the same sampler.
    if (!shape.immutableSamplers[size_t(range - shape.ranges.data())].empty()) {
        device->log.refuse(
            format("%s setSampler %u: the binding's sampler is immutable", name.c_str(), descriptorIndex));
        return;
    }
    device->log.add(format("%s setSampler %u %s", name.c_str(), descriptorIndex, nameOf(sampler).c_str()));
}

void RecordingDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                      const trelm::RenderAccelerationStructure* accelerationStructure) {
    const trelm::RenderDescriptorRange* range = rangeFor(descriptorIndex, "setAccelerationStructure");
    if (range == nullptr) {
        return;
    }
    if (range->type != trelm::RenderDescriptorRangeType::ACCELERATION_STRUCTURE) {
        device->log.refuse(format("%s setAccelerationStructure %u: the binding holds a %s", name.c_str(),
                                  descriptorIndex, rangeTypeName(range->type)));
        return;
    }
    device->log.add(format("%s setAccelerationStructure %u %s", name.c_str(), descriptorIndex,
                           nameOf(accelerationStructure).c_str()));
}

namespace {

// The inherited constructors are those of RecordingObject, so the class needs no code of its own
// to get a name, a line on destruction and the device pointer. The classes below that have no
// state beyond this follow the same pattern.
class RecordingFormattedView : public trelm::RenderBufferFormattedView, public RecordingObject {
public:
    using RecordingObject::RecordingObject;
};

class RecordingTextureView : public trelm::RenderTextureView, public RecordingObject {
public:
    using RecordingObject::RecordingObject;
};

class RecordingFence : public trelm::RenderCommandFence, public RecordingObject {
public:
    using RecordingObject::RecordingObject;
    bool isValid() const override { return valid; }
};

class RecordingSemaphore : public trelm::RenderCommandSemaphore, public RecordingObject {
public:
    using RecordingObject::RecordingObject;
};

class RecordingAccelerationStructure : public trelm::RenderAccelerationStructure, public RecordingObject {
public:
    using RecordingObject::RecordingObject;
};

class RecordingFramebuffer : public trelm::RenderFramebuffer, public RecordingObject {
public:
    RecordingFramebuffer(RecordingDevice* owner, const std::string& objectName, uint32_t frameWidth,
                         uint32_t frameHeight)
        : RecordingObject(owner, objectName, true), width(frameWidth), height(frameHeight) {}
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    uint32_t width;
    uint32_t height;
};

class RecordingQueryPool : public trelm::RenderQueryPool, public RecordingObject {
public:
    // The results have their full length from the start and are zero, so getResults may be read up
    // to getCount even when no query was written. queryResults adds a line and leaves the numbers
    // alone.
    RecordingQueryPool(RecordingDevice* owner, const std::string& objectName, uint32_t count)
        : RecordingObject(owner, objectName, true), results(count, 0) {}
    void queryResults() override { device->log.add(name + " queryResults"); }
    const uint64_t* getResults() const override { return results.data(); }
    uint32_t getCount() const override { return uint32_t(results.size()); }
    std::vector<uint64_t> results;
};

class RecordingPool : public trelm::RenderPool, public RecordingObject {
public:
    using RecordingObject::RecordingObject;
    // Logs the pool's name and passes the work to the device, so one call gives two lines: "pool#1
    // createBuffer", then the device's own with the buffer's name and size. The buffer keeps no
    // link to the pool and may outlive it.
    std::unique_ptr<trelm::RenderBuffer> createBuffer(const trelm::RenderBufferDesc& desc) override {
        device->log.add(name + " createBuffer");
        return device->createBuffer(desc);
    }
    std::unique_ptr<trelm::RenderTexture> createTexture(const trelm::RenderTextureDesc& desc) override {
        device->log.add(name + " createTexture");
        return device->createTexture(desc);
    }
};

} // namespace

// The memory has the full size of the description and starts at zero. It lives as long as the
// buffer, not just while the buffer is mapped.
RecordingBuffer::RecordingBuffer(RecordingDevice* owner, const std::string& objectName,
                                 const trelm::RenderBufferDesc& description)
    : RecordingObject(owner, objectName, true), desc(description), memory(size_t(description.size), 0) {}

// Hands out the same block at each call, since the vector is not resized here: what was written
// under one mapping is there at the next, and pointers stay good after unmap. The range is
// ignored, and mapping and unmapping are not matched against each other.
void* RecordingBuffer::map(uint32_t subresource, const trelm::RenderRange*) {
    device->log.add(format("%s map %u", name.c_str(), subresource));
    return memory.data();
}

void RecordingBuffer::unmap(uint32_t subresource, const trelm::RenderRange*) {
    device->log.add(format("%s unmap %u", name.c_str(), subresource));
}

std::unique_ptr<trelm::RenderBufferFormattedView>
RecordingBuffer::createBufferFormattedView(trelm::RenderFormat format) {
    auto view = std::make_unique<RecordingFormattedView>(device, device->nextName("view"), true);
    // The parameter is called format and hides the function of that name, hence the full
    // qualification; createShader needs it for the same reason.
    device->log.add(Vexil::test::format("%s createBufferFormattedView %s format=%u", name.c_str(), view->name.c_str(),
                                        uint32_t(format)));
    return view;
}

void RecordingBuffer::setName(const std::string& debugName) { device->log.add(name + " setName " + debugName); }

uint64_t RecordingBuffer::getDeviceAddress() const { return 0; }

RecordingTexture::RecordingTexture(RecordingDevice* owner, const std::string& objectName,
                                   const trelm::RenderTextureDesc& description)
    : RecordingObject(owner, objectName, true), desc(description) {
    this->desc.optimizedClearValue = nullptr; // the caller's record may not outlive the texture
}

std::unique_ptr<trelm::RenderTextureView>
RecordingTexture::createTextureView(const trelm::RenderTextureViewDesc& viewDesc) {
    // Buffer and texture views draw their names from the one counter for "view", so numbers go up
    // across both kinds in order of creation.
    auto view = std::make_unique<RecordingTextureView>(device, device->nextName("view"), true);
    device->log.add(format("%s createTextureView %s format=%u dimension=%u mips=%u+%u layers=%u+%u", name.c_str(),
                           view->name.c_str(), uint32_t(viewDesc.format), uint32_t(viewDesc.dimension),
                           viewDesc.mipSlice, viewDesc.mipLevels, viewDesc.arrayIndex, viewDesc.arraySize));
    return view;
}

void RecordingTexture::setName(const std::string& debugName) { device->log.add(name + " setName " + debugName); }

// --- Queue ---

RecordingCommandQueue::RecordingCommandQueue(RecordingDevice* owner, const std::string& objectName,
                                             trelm::RenderCommandListType listType)
    : RecordingObject(owner, objectName, true), type(listType) {}

// The list is returned as its constructor leaves it, and the caller has to begin it itself. The
// log line names queue and list together, which is the one place that ties the two.
std::unique_ptr<trelm::RenderCommandList> RecordingCommandQueue::createCommandList() {
    auto list = std::make_unique<RecordingCommandList>(device, device->nextName("list"));
    device->log.add(name + " createCommandList " + list->name);
    return list;
}

std::unique_ptr<trelm::RenderSwapChain> RecordingCommandQueue::createSwapChain(const trelm::RenderSwapChainDesc& desc) {
    // Swap chains come from a factory that the test may install on the device. Without one the
    // call is refused and gives null, while with one the factory's result is passed on as it is,
    // so it may be an object that does not log.
    if (!device->swapChainFactory) {
        device->log.refuse(name + " createSwapChain: swap chains are not recorded");
        return nullptr;
    }
    device->log.add(name + " createSwapChain");
    return device->swapChainFactory(desc);
}

// Nothing is carried out: the line records which lists were submitted, in order, and the
// semaphores and fence that go with them. Since no work is pending, waitForCommandFence can return
// at once after logging.
void RecordingCommandQueue::executeCommandLists(const trelm::RenderCommandList** commandLists,
                                                uint32_t commandListCount,
                                                trelm::RenderCommandSemaphore** waitSemaphores,
                                                uint32_t waitSemaphoreCount,
                                                trelm::RenderCommandSemaphore** signalSemaphores,
                                                uint32_t signalSemaphoreCount, trelm::RenderCommandFence* signalFence) {
    std::string text = name + " executeCommandLists [";
    for (uint32_t i = 0; i < commandListCount; i++) {
        text += (i > 0 ? " " : "") + nameOf(commandLists[i]);
    }
    text += "] wait=[";
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        text += (i > 0 ? " " : "") + nameOf(waitSemaphores[i]);
    }
    text += "] signal=[";
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        text += (i > 0 ? " " : "") + nameOf(signalSemaphores[i]);
    }
    text += "] fence=" + nameOf(signalFence);
    device->log.add(text);
}

void RecordingCommandQueue::waitForCommandFence(trelm::RenderCommandFence* fence) {
    device->log.add(name + " waitForCommandFence " + nameOf(fence));
}

// --- Device ---

RecordingDevice::RecordingDevice() {
    // Fixed answers that do not depend on the machine the tests run on. getCapabilities returns
    // this record by reference, so a caller that holds the reference sees later changes to it.
    capabilities.dualSourceBlending = true;
    capabilities.resolveModes = true;
    capabilities.preferredSwapChainFormat = trelm::B8G8R8A8_UNORM;
    capabilities.maxTextureSize = 16384;
    description.name = "Recording Device";
}

RecordingDevice::~RecordingDevice() = default;

// The ordinal counts calls from 1 since the device was created, not since this request, so it has
// to be made before the call it is meant for. Several requests for one call add up: 2 and then 3
// make the second and the third fail. A call name that is not passed to countCreation is stored
// without effect.
void RecordingDevice::failCreation(const std::string& call, uint32_t ordinal) {
    std::lock_guard lock(mutex);
    failures[call].push_back(ordinal);
}

// The counter goes up before it is used, so the first of a kind is #1, and numbers are not reused
// after an object is destroyed. Compute, graphics and ray-tracing pipelines share the kind
// "pipeline": a second compute pipeline can be pipeline#3.
std::string RecordingDevice::nextName(const std::string& kind) {
    std::lock_guard lock(mutex);
    return kind + "#" + std::to_string(++kindCounts[kind]);
}

// Counts the call and tells whether it should succeed. With 2 requested for "createShader", the
// first call gives true, the second false and the third true again. The failing call counts too,
// so a retry gets the next ordinal. The result becomes the object's valid flag: the caller still
// gets an object, marked " invalid" in the log, and not null.
bool RecordingDevice::countCreation(const std::string& call) {
    std::lock_guard lock(mutex);
    const uint32_t ordinal = ++callCounts[call];
    const auto found = failures.find(call);
    return found == failures.end() ||
           std::find(found->second.begin(), found->second.end(), ordinal) == found->second.end();
}

std::unique_ptr<trelm::RenderDescriptorSet>
RecordingDevice::createDescriptorSet(const trelm::RenderDescriptorSetDesc& desc) {
    auto set = std::make_unique<RecordingDescriptorSet>(this, nextName("set"), desc);
    log.add("createDescriptorSet " + set->name + " " + describeSet(set->shape));
    return set;
}

std::unique_ptr<trelm::RenderShader> RecordingDevice::createShader(const void* data, uint64_t size,
                                                                   const char* entryPointName,
                                                                   trelm::RenderShaderFormat format) {
    const bool valid = countCreation("createShader");
    auto record = std::make_shared<RecordedShader>();
    record->name = nextName("shader");
    // The address is kept beside a copy of the bytes: it can show that two shaders were made from
    // the same block, while the copy stays readable once the caller frees it. With null data the
    // copy stays empty, although the log line still prints the size passed in.
    record->data = data;
    if (data != nullptr) {
        record->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    // A null entry point becomes an empty string, because constructing a std::string from null is
    // undefined.
    record->entryPoint = entryPointName != nullptr ? entryPointName : "";
    record->format = format;
    log.add(Vexil::test::format("createShader %s entry=%s format=%u bytes=%" PRIu64 "%s", record->name.c_str(),
                                record->entryPoint.c_str(), uint32_t(format), size, valid ? "" : " invalid"));
    return std::make_unique<RecordingShader>(this, std::move(record), valid);
}

std::unique_ptr<trelm::RenderSampler> RecordingDevice::createSampler(const trelm::RenderSamplerDesc& desc) {
    const bool valid = countCreation("createSampler");
    auto sampler = std::make_unique<RecordingSampler>(this, nextName("sampler"), desc, valid);
    log.add("createSampler " + sampler->name + " " + describeSampler(desc) + (valid ? "" : " invalid"));
    return sampler;
}

namespace {

// Gives out shared ownership of the record, so a pipeline can still show its shader's bytes and
// entry point after the shader object is destroyed. Null and foreign shaders both give null, which
// readers of a pipeline's record have to expect; layoutRecord works the same way.
std::shared_ptr<const RecordedShader> shaderRecord(const trelm::RenderShader* shader) {
    const auto* recording = dynamic_cast<const RecordingShader*>(shader);
    return recording != nullptr ? recording->record : nullptr;
}

std::shared_ptr<const RecordedLayout> layoutRecord(const trelm::RenderPipelineLayout* layout) {
    const auto* recording = dynamic_cast<const RecordingPipelineLayout*>(layout);
    return recording != nullptr ? recording->record : nullptr;
}

} // namespace

std::unique_ptr<trelm::RenderPipeline>
RecordingDevice::createComputePipeline(const trelm::RenderComputePipelineDesc& desc) {
    const bool valid = countCreation("createComputePipeline");
    auto record = std::make_shared<RecordedPipeline>();
    record->name = nextName("pipeline");
    record->kind = RecordedPipeline::Kind::Compute;
    record->layout = layoutRecord(desc.pipelineLayout);
    record->computeShader = shaderRecord(desc.computeShader);
    // Copies the description as it stands, with its pointers. Those to the layout and the shader
    // may dangle once the objects are released, so later readers should go through the records
    // stored above, which are kept alive.
    record->computeDesc = desc;
    log.add(format("createComputePipeline %s layout=%s shader=%s groups=%ux%ux%u constants=%u%s", record->name.c_str(),
                   nameOf(desc.pipelineLayout).c_str(), nameOf(desc.computeShader).c_str(), desc.threadGroupSizeX,
                   desc.threadGroupSizeY, desc.threadGroupSizeZ, desc.specConstantsCount, valid ? "" : " invalid"));
    return std::make_unique<RecordingPipeline>(this, std::move(record), valid);
}

std::unique_ptr<trelm::RenderPipeline>
RecordingDevice::createGraphicsPipeline(const trelm::RenderGraphicsPipelineDesc& desc) {
    const bool valid = countCreation("createGraphicsPipeline");
    auto record = std::make_shared<RecordedPipeline>();
    record->name = nextName("pipeline");
    record->kind = RecordedPipeline::Kind::Graphics;
    record->layout = layoutRecord(desc.pipelineLayout);
    record->vertexShader = shaderRecord(desc.vertexShader);
    record->geometryShader = shaderRecord(desc.geometryShader);
    record->pixelShader = shaderRecord(desc.pixelShader);
    record->graphicsDesc = desc;
    // The whole fixed state goes into one line, built in parts, so that two pipelines can be
    // compared by comparing text. Stages that are not used show as "none".
    std::string text =
        format("createGraphicsPipeline %s layout=%s vs=%s gs=%s ps=%s topology=%u cull=%u front=%u depthClip=%d",
               record->name.c_str(), nameOf(desc.pipelineLayout).c_str(), nameOf(desc.vertexShader).c_str(),
               nameOf(desc.geometryShader).c_str(), nameOf(desc.pixelShader).c_str(), uint32_t(desc.primitiveTopology),
               uint32_t(desc.cullMode), uint32_t(desc.frontFace), desc.depthClipEnabled ? 1 : 0);
    text +=
        format(" depth=%d,%d,%u format=%u bias=%d,%g,%g,%d", desc.depthEnabled ? 1 : 0, desc.depthWriteEnabled ? 1 : 0,
               uint32_t(desc.depthFunction), uint32_t(desc.depthTargetFormat), desc.depthBias,
               double(desc.depthBiasClamp), double(desc.slopeScaledDepthBias), desc.dynamicDepthBiasEnabled ? 1 : 0);
    text += format(" stencil=%d", desc.stencilEnabled ? 1 : 0);
    // Masks, reference and faces are added just when the stencil test is on; otherwise the part
    // ends at "stencil=0", and leftover settings have no influence on the line.
    if (desc.stencilEnabled) {
        text += format(",%u,%u,%u front=%s back=%s", desc.stencilReadMask, desc.stencilWriteMask, desc.stencilReference,
                       describeStencilFace(desc.stencilFrontFace).c_str(),
                       describeStencilFace(desc.stencilBackFace).c_str());
    }
    text += format(" samples=%u locations=%d alphaToCoverage=%d logicOp=%d,%u targets=[",
                   desc.multisampling.sampleCount, desc.multisampling.sampleLocationsEnabled ? 1 : 0,
                   desc.alphaToCoverageEnabled ? 1 : 0, desc.logicOpEnabled ? 1 : 0, uint32_t(desc.logicOp));
    // Stops at the library's maximum even when the description claims more targets, so the index
    // does not run past it; targets beyond that are not listed.
    for (uint32_t i = 0; i < desc.renderTargetCount && i < trelm::RenderMaxRenderTargets; i++) {
        text += format("%s%u %s", i > 0 ? "; " : "", uint32_t(desc.renderTargetFormat[i]),
                       describeBlend(desc.renderTargetBlend[i]).c_str());
    }
    text += format("] inputs=%u,%u constants=%u%s", desc.inputSlotsCount, desc.inputElementsCount,
                   desc.specConstantsCount, valid ? "" : " invalid");
    log.add(text);
    return std::make_unique<RecordingPipeline>(this, std::move(record), valid);
}

std::unique_ptr<trelm::RenderPipeline>
RecordingDevice::createRaytracingPipeline(const trelm::RenderRaytracingPipelineDesc& desc,
                                          const trelm::RenderPipeline* previousPipeline) {
    // Takes its ordinal from its own call name but its number from the shared "pipeline" counter.
    // Of the description, the record holds just the layout; the libraries and hit groups appear as
    // counts in the log line.
    const bool valid = countCreation("createRaytracingPipeline");
    auto record = std::make_shared<RecordedPipeline>();
    record->name = nextName("pipeline");
    record->kind = RecordedPipeline::Kind::Raytracing;
    record->layout = layoutRecord(desc.pipelineLayout);
    log.add(format("createRaytracingPipeline %s layout=%s libraries=%u hitGroups=%u previous=%s%s",
                   record->name.c_str(), nameOf(desc.pipelineLayout).c_str(), desc.librariesCount, desc.hitGroupsCount,
                   nameOf(previousPipeline).c_str(), valid ? "" : " invalid"));
    return std::make_unique<RecordingPipeline>(this, std::move(record), valid);
}

std::unique_ptr<trelm::RenderCommandQueue> RecordingDevice::createCommandQueue(trelm::RenderCommandListType type) {
    auto queue = std::make_unique<RecordingCommandQueue>(this, nextName("queue"), type);
    log.add(format("createCommandQueue %s type=%u", queue->name.c_str(), uint32_t(type)));
    return queue;
}

std::unique_ptr<trelm::RenderBuffer> RecordingDevice::createBuffer(const trelm::RenderBufferDesc& desc) {
    auto buffer = std::make_unique<RecordingBuffer>(this, nextName("buffer"), desc);
    log.add(format("createBuffer %s size=%" PRIu64 " heap=%u flags=0x%X committed=%d", buffer->name.c_str(), desc.size,
                   uint32_t(desc.heapType), desc.flags, desc.committed ? 1 : 0));
    return buffer;
}

std::unique_ptr<trelm::RenderTexture> RecordingDevice::createTexture(const trelm::RenderTextureDesc& desc) {
    auto texture = std::make_unique<RecordingTexture>(this, nextName("texture"), desc);
    log.add(format("createTexture %s dimension=%u size=%ux%ux%u mips=%u layers=%u samples=%u format=%u flags=0x%X",
                   texture->name.c_str(), uint32_t(desc.dimension), desc.width, desc.height, desc.depth, desc.mipLevels,
                   desc.arraySize, desc.multisampling.sampleCount, uint32_t(desc.format), desc.flags));
    return texture;
}

std::unique_ptr<trelm::RenderAccelerationStructure>
RecordingDevice::createAccelerationStructure(const trelm::RenderAccelerationStructureDesc& desc) {
    auto structure = std::make_unique<RecordingAccelerationStructure>(this, nextName("as"), true);
    log.add(format("createAccelerationStructure %s type=%u buffer=%s+%" PRIu64 " size=%" PRIu64,
                   structure->name.c_str(), uint32_t(desc.type), nameOf(desc.buffer.ref).c_str(), desc.buffer.offset,
                   desc.size));
    return structure;
}

std::unique_ptr<trelm::RenderPool> RecordingDevice::createPool(const trelm::RenderPoolDesc& desc) {
    auto pool = std::make_unique<RecordingPool>(this, nextName("pool"), true);
    log.add(format("createPool %s heap=%u blocks=%u..%u linear=%d buffersOnly=%d", pool->name.c_str(),
                   uint32_t(desc.heapType), desc.minBlockCount, desc.maxBlockCount, desc.useLinearAlgorithm ? 1 : 0,
                   desc.allowOnlyBuffers ? 1 : 0));
    return pool;
}

std::unique_ptr<trelm::RenderPipelineLayout>
RecordingDevice::createPipelineLayout(const trelm::RenderPipelineLayoutDesc& desc) {
    const bool valid = countCreation("createPipelineLayout");
    auto record = std::make_shared<RecordedLayout>();
    record->name = nextName("layout");
    // Copies the ranges, and the loop below copies the sets, so the caller's arrays may go away
    // after this call. The command list's checks on push constants and sets read these copies.
    record->pushConstantRanges.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        record->sets.emplace_back(desc.descriptorSetDescs[i]);
    }
    record->isLocal = desc.isLocal;
    record->allowInputLayout = desc.allowInputLayout;
    log.add("createPipelineLayout " + record->name + " " + describeLayout(*record) + (valid ? "" : " invalid"));
    return std::make_unique<RecordingPipelineLayout>(this, std::move(record), valid);
}

std::unique_ptr<trelm::RenderCommandFence> RecordingDevice::createCommandFence() {
    auto fence = std::make_unique<RecordingFence>(this, nextName("fence"), true);
    log.add("createCommandFence " + fence->name);
    return fence;
}

std::unique_ptr<trelm::RenderCommandSemaphore> RecordingDevice::createCommandSemaphore() {
    auto semaphore = std::make_unique<RecordingSemaphore>(this, nextName("semaphore"), true);
    log.add("createCommandSemaphore " + semaphore->name);
    return semaphore;
}

std::unique_ptr<trelm::RenderFramebuffer> RecordingDevice::createFramebuffer(const trelm::RenderFramebufferDesc& desc) {
    // The size is that of the first attachment, as the back ends take it.
    const trelm::RenderTexture* first =
        desc.colorAttachmentsCount > 0 ? desc.colorAttachments[0] : desc.depthAttachment;
    // A missing or foreign attachment cannot be asked for its size, so the framebuffer then
    // reports 0 by 0. With colour attachments present the depth attachment has no say in the size,
    // and sizes that differ between attachments are not compared.
    const auto* texture = dynamic_cast<const RecordingTexture*>(first);
    const uint32_t width = texture != nullptr ? texture->desc.width : 0;
    const uint32_t height = texture != nullptr ? texture->desc.height : 0;
    auto framebuffer = std::make_unique<RecordingFramebuffer>(this, nextName("framebuffer"), width, height);
    std::string text = "createFramebuffer " + framebuffer->name + " colors=[";
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        text += (i > 0 ? " " : "") + nameOf(desc.colorAttachments[i]);
    }
    text += "] depth=" + nameOf(desc.depthAttachment) + (desc.depthAttachmentReadOnly ? " readOnly" : "");
    log.add(text);
    return framebuffer;
}

std::unique_ptr<trelm::RenderQueryPool> RecordingDevice::createQueryPool(uint32_t queryCount) {
    auto pool = std::make_unique<RecordingQueryPool>(this, nextName("query"), queryCount);
    log.add(format("createQueryPool %s count=%u", pool->name.c_str(), queryCount));
    return pool;
}

void RecordingDevice::setBottomLevelASBuildInfo(trelm::RenderBottomLevelASBuildInfo& buildInfo,
                                                const trelm::RenderBottomLevelASMesh*, uint32_t meshCount,
                                                bool preferFastBuild, bool preferFastTrace) {
    // Clears the record first, so nothing remains from an earlier use, and then sets just the
    // count and the two preferences. The fields not set here keep their cleared values, and the
    // meshes themselves are not looked at.
    buildInfo = {};
    buildInfo.meshCount = meshCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    log.add(format("setBottomLevelASBuildInfo meshes=%u", meshCount));
}

void RecordingDevice::setTopLevelASBuildInfo(trelm::RenderTopLevelASBuildInfo& buildInfo,
                                             const trelm::RenderTopLevelASInstance*, uint32_t instanceCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    buildInfo = {};
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    log.add(format("setTopLevelASBuildInfo instances=%u", instanceCount));
}

void RecordingDevice::setShaderBindingTableInfo(trelm::RenderShaderBindingTableInfo& tableInfo,
                                                const trelm::RenderShaderBindingGroups&,
                                                const trelm::RenderPipeline* pipeline, trelm::RenderDescriptorSet**,
                                                uint32_t descriptorSetCount) {
    // The table information is handed back cleared whatever groups and sets are passed; the log
    // line is what shows that the call took place, with the pipeline's name and the number of
    // sets.
    tableInfo = {};
    log.add(format("setShaderBindingTableInfo pipeline=%s sets=%u", nameOf(pipeline).c_str(), descriptorSetCount));
}

const trelm::RenderDeviceCapabilities& RecordingDevice::getCapabilities() const { return capabilities; }

const trelm::RenderDeviceDescription& RecordingDevice::getDescription() const { return description; }

// One answer for each format asked about, as the format is ignored.
trelm::RenderSampleCounts RecordingDevice::getSampleCountsSupported(trelm::RenderFormat) const { return sampleCounts; }

// --- Interface and fixture ---

RecordingInterface::RecordingInterface() { capabilities.shaderFormat = trelm::RenderShaderFormat::SPIRV; }

std::unique_ptr<trelm::RenderDevice> RecordingInterface::createDevice(const std::string&) {
    auto device = std::make_unique<RecordingDevice>();
    // Runs before the caller sees the device, which makes it the place to request failures or
    // change capabilities ahead of the first creation. The device name passed in is ignored.
    if (prepareDevice) {
        prepareDevice(*device);
    }
    return device;
}

const std::vector<std::string>& RecordingInterface::getDeviceNames() const { return deviceNames; }

const trelm::RenderInterfaceCapabilities& RecordingInterface::getCapabilities() const { return capabilities; }

void RecordingDeviceTest::TearDown() {
    // Reports each refusal as a failure of its own and does not stop at the first. A test that
    // expects a refusal has to take it from the log before it ends.
    for (const std::string& refusal : device.log.takeRefusals()) {
        ADD_FAILURE() << "The recording device refused: " << refusal;
    }
}

void RecordingCopyListTest::SetUp() {
    queue = device.createCommandQueue(trelm::RenderCommandListType::COPY);
    list = queue->createCommandList();
    list->begin();
    // Drops the lines of the setup itself, so a test sees just what it recorded. The counters are
    // not reset: the queue is queue#1 and the list list#1, and the next list a test creates is
    // list#2.
    device.log.takeLines();
}

void RecordingCopyListTest::TearDown() {
    // Closes the list that SetUp opened, so the test has to leave it open: had it already ended
    // the list, this end would be refused, and the base class, which runs last, would report that
    // as a failure. The list goes before the queue that made it, and both before the check, so
    // that refusals logged up to then are included.
    list->end();
    list.reset();
    queue.reset();
    RecordingDeviceTest::TearDown();
}

} // namespace Vexil::test
