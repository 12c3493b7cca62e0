// Builders that assemble descriptor-set and pipeline-layout descriptions. Both own every array the
// description points at, so a description stays valid while its builder lives and until its next begin.
#pragma once

#include <list>
#include <vector>

#include "trelm/render_pipeline_types.h"

namespace trelm {

// Collects the ranges of one descriptor set between begin and end, then offers the description
// through getDesc.
class RenderDescriptorSetBuilder {
public:
    void begin();
    // Each returns the descriptor index of the range's first descriptor.
    uint32_t addRange(RenderDescriptorRangeType type, uint32_t count, uint32_t binding);
    // Like the other typed helpers, this takes the binding first and the count second, while
    // addRange expects the count before the binding. Swapping them still compiles, as both are
    // uint32_t.
    uint32_t addConstantBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::CONSTANT_BUFFER, count, binding);
    }
    uint32_t addFormattedBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::FORMATTED_BUFFER, count, binding);
    }
    uint32_t addReadWriteFormattedBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, count, binding);
    }
    uint32_t addTexture(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::TEXTURE, count, binding);
    }
    uint32_t addReadWriteTexture(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_TEXTURE, count, binding);
    }
    uint32_t addSampler(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::SAMPLER, count, binding);
    }
    uint32_t addStructuredBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::STRUCTURED_BUFFER, count, binding);
    }
    uint32_t addReadWriteStructuredBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, count, binding);
    }
    uint32_t addByteAddressBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, count, binding);
    }
    uint32_t addReadWriteByteAddressBuffer(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, count, binding);
    }
    uint32_t addAccelerationStructure(uint32_t binding, uint32_t count = 1) {
        return addRange(RenderDescriptorRangeType::ACCELERATION_STRUCTURE, count, binding);
    }
    uint32_t addImmutableSampler(uint32_t binding, const RenderSampler* const* samplers, uint32_t count);
    void end(bool lastRangeIsBoundless = false, uint32_t boundlessRangeSize = 0);

    // Returns a reference to the builder's own member, so a later begin changes what the caller
    // sees. Copying the description does not copy the arrays it points at.
    const RenderDescriptorSetDesc& getDesc() const { return desc_; }

private:
    // A list, because adding to it does not move the vectors already there, so pointers to earlier
    // sampler arrays stay valid.
    std::list<std::vector<const RenderSampler*>> samplerCopies_;
    // A vector may move its elements as it grows, so a pointer into it holds only once no more
    // ranges are added.
    std::vector<RenderDescriptorRange> ranges_;
    RenderDescriptorSetDesc desc_;
    bool open_ = false;
    uint32_t descriptorCount_ = 0;
};

// Gathers push constants, descriptor sets and root descriptors into one layout description. It has
// its own range and sampler storage, apart from that of the set builders.
class RenderPipelineLayoutBuilder {
public:
    void begin(bool isLocal = false, bool allowInputLayout = false);
    void addPushConstant(uint32_t binding, uint32_t set, uint32_t offset, uint32_t size,
                         RenderShaderStageFlags stageFlags);
    // Returns the set's index.
    uint32_t addDescriptorSet(const RenderDescriptorSetDesc& desc);
    // Forwards the set builder's current description, so that builder should have been ended
    // first.
    uint32_t addDescriptorSet(const RenderDescriptorSetBuilder& builder) { return addDescriptorSet(builder.getDesc()); }
    void addRootDescriptor(uint32_t shaderRegister, uint32_t registerSpace, RenderRootDescriptorType type);
    void end();

    const RenderPipelineLayoutDesc& getDesc() const { return desc_; }

private:
    std::vector<RenderPushConstantRange> pushConstantRanges_;
    std::list<std::vector<const RenderSampler*>> samplerCopies_;
    std::vector<RenderDescriptorRange> ranges_;
    std::vector<RenderDescriptorSetDesc> setDescs_;
    // Positions stay meaningful when the shared range vector reallocates, which pointers into it
    // would not.
    std::vector<size_t> setFirstRange_;
    std::vector<RenderRootDescriptorDesc> rootDescriptors_;
    RenderPipelineLayoutDesc desc_;
    bool open_ = false;
};

} // namespace trelm
