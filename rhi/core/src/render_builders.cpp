/*
 * Gathers descriptor ranges, push constants and root descriptors one call at a time and turns them
 * into the pointer-and-count descriptions that the render interface takes. A builder is begun,
 * filled and ended in that order; beginning again empties it for reuse. The finished description
 * points into the builder's own lists, so it holds only while the builder lives and until it is
 * begun or added to again. Arrays of immutable samplers are copied, so the caller's arrays may go
 * once the call returns; the samplers themselves are not copied.
 */
#include "trelm/render_builders.h"

namespace trelm {

void RenderDescriptorSetBuilder::begin() {
    samplerCopies_.clear();
    ranges_.clear();
    // A fresh description drops the pointers into the lists just cleared.
    desc_ = RenderDescriptorSetDesc();
    descriptorCount_ = 0;
    open_ = true;
}

// Returns the index of the range's first descriptor within the set, which is the sum of the
// earlier counts: ranges of 1, 4 and 2 descriptors return 0, 1 and 5.
uint32_t RenderDescriptorSetBuilder::addRange(RenderDescriptorRangeType type, uint32_t count, uint32_t binding) {
    RenderDescriptorRange range;
    range.type = type;
    range.count = count;
    range.binding = binding;
    ranges_.push_back(range);
    const uint32_t first = descriptorCount_;
    descriptorCount_ += count;
    return first;
}

uint32_t RenderDescriptorSetBuilder::addImmutableSampler(uint32_t binding, const RenderSampler* const* samplers,
                                                         uint32_t count) {
    // The copy lives in a list node, which never moves, so the range may point at it.
    const std::vector<const RenderSampler*>& copy = samplerCopies_.emplace_back(samplers, samplers + count);
    const uint32_t first = addRange(RenderDescriptorRangeType::SAMPLER, count, binding);
    // addRange has just appended this range, so back() is the one to patch.
    ranges_.back().immutableSampler = copy.data();
    return first;
}

// The boundless flag speaks of the last range, so that range has to be added last. An empty list
// is passed on as null.
void RenderDescriptorSetBuilder::end(bool lastRangeIsBoundless, uint32_t boundlessRangeSize) {
    desc_.descriptorRanges = ranges_.empty() ? nullptr : ranges_.data();
    desc_.descriptorRangesCount = static_cast<uint32_t>(ranges_.size());
    desc_.lastRangeIsBoundless = lastRangeIsBoundless;
    desc_.boundlessRangeSize = boundlessRangeSize;
    open_ = false;
}

void RenderPipelineLayoutBuilder::begin(bool isLocal, bool allowInputLayout) {
    pushConstantRanges_.clear();
    samplerCopies_.clear();
    ranges_.clear();
    setDescs_.clear();
    setFirstRange_.clear();
    rootDescriptors_.clear();
    desc_ = RenderPipelineLayoutDesc();
    desc_.isLocal = isLocal;
    desc_.allowInputLayout = allowInputLayout;
    open_ = true;
}

void RenderPipelineLayoutBuilder::addPushConstant(uint32_t binding, uint32_t set, uint32_t offset, uint32_t size,
                                                  RenderShaderStageFlags stageFlags) {
    pushConstantRanges_.push_back({binding, set, offset, size, stageFlags});
}

// Flattens the ranges of all sets into one vector and notes where each set begins: sets with 3 and
// 2 ranges begin at 0 and 3. Returns the index of the set. The caller's description is not needed
// afterwards.
uint32_t RenderPipelineLayoutBuilder::addDescriptorSet(const RenderDescriptorSetDesc& desc) {
    setFirstRange_.push_back(ranges_.size());
    setDescs_.push_back(desc);
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        // A copy, so that pointing it at the builder's own sampler list leaves the caller's range
        // alone.
        RenderDescriptorRange range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            range.immutableSampler =
                samplerCopies_.emplace_back(range.immutableSampler, range.immutableSampler + range.count).data();
        }
        ranges_.push_back(range);
    }
    return static_cast<uint32_t>(setDescs_.size() - 1);
}

void RenderPipelineLayoutBuilder::addRootDescriptor(uint32_t shaderRegister, uint32_t registerSpace,
                                                    RenderRootDescriptorType type) {
    rootDescriptors_.push_back({shaderRegister, registerSpace, type});
}

void RenderPipelineLayoutBuilder::end() {
    desc_.pushConstantRanges = pushConstantRanges_.empty() ? nullptr : pushConstantRanges_.data();
    desc_.pushConstantRangesCount = static_cast<uint32_t>(pushConstantRanges_.size());
    // The range vector may have moved while it grew, so the sets learn their ranges only now.
    for (size_t i = 0; i < setDescs_.size(); i++) {
        // Until this runs, the stored set still points at the caller's ranges.
        setDescs_[i].descriptorRanges =
            setDescs_[i].descriptorRangesCount > 0 ? ranges_.data() + setFirstRange_[i] : nullptr;
    }
    desc_.descriptorSetDescs = setDescs_.empty() ? nullptr : setDescs_.data();
    desc_.descriptorSetDescsCount = static_cast<uint32_t>(setDescs_.size());
    desc_.rootDescriptorDescs = rootDescriptors_.empty() ? nullptr : rootDescriptors_.data();
    desc_.rootDescriptorDescsCount = static_cast<uint32_t>(rootDescriptors_.size());
    open_ = false;
}

} // namespace trelm
