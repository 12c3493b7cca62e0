/*
 * Turns a set of color textures and an optional depth texture into a Vulkan render pass and a
 * framebuffer that matches it. The constructor fills lists of attachment descriptions, color
 * references and image views, and their order ties them together: entry i of the render pass must
 * describe view i of the framebuffer, with colors first and depth last. The render pass has to be
 * created first because the framebuffer names it. Failures are logged and leave a null handle
 * instead of throwing, so callers must test the handles.
 */
#include "vulkan_private.h"

namespace trelm {

VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* owner, const RenderFramebufferDesc& desc)
    : device(owner), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    // These scratch lists keep their capacity from one construction to the next, and each thread
    // has its own set. Their old contents survive too, so they must be cleared before use.
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    thread_local std::vector<VkImageView> imageViews;
    attachments.clear();
    colorReferences.clear();
    imageViews.clear();

    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const auto* texture = static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
        const auto* view = desc.colorAttachmentViews != nullptr
                               ? static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i])
                               : nullptr;
        // An explicit view wins over the texture's own. The format passed to keptAttachment below
        // follows the same choice, because Vulkan requires the attachment format to equal the
        // format of the view bound to it.
        imageViews.push_back(view != nullptr ? view->vk : texture->imageView);
        colorAttachments.push_back(texture);
        // The first color attachment alone sets the framebuffer size. Vulkan requires the other
        // attachments to be at least that large.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        const VkAttachmentDescription attachment =
            keptAttachment(view != nullptr ? toVk(view->desc.format) : texture->imageFormat,
                           VkSampleCountFlagBits(texture->desc.multisampling.sampleCount),
                           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, false);
        // Each pass of the loop pushes one description and one view, so i is also the attachment's
        // position in both lists.
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(attachment);
    }

    VkAttachmentReference depthReference = {};
    const auto* depthTextureView = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
    // A depth view takes precedence over desc.depthAttachment and supplies the texture it was made
    // from.
    depthAttachment = depthTextureView != nullptr ? depthTextureView->texture
                                                  : static_cast<const VulkanTexture*>(desc.depthAttachment);
    if (depthAttachment != nullptr) {
        // In a depth-only pass no color attachment has set the size, so depth does. Otherwise the
        // color size stands.
        if (desc.colorAttachmentsCount == 0) {
            width = depthAttachment->desc.width;
            height = depthAttachment->desc.height;
        }
        VkImageView attachedView = depthTextureView != nullptr ? depthTextureView->vk : depthAttachment->imageView;
        VkFormat format =
            depthTextureView != nullptr ? toVk(depthTextureView->desc.format) : depthAttachment->imageFormat;
        if (depthAttachment->desc.format == R32G8X24_TYPELESS) {
            // The texture's own view holds the depth aspect only; the attachment needs both aspects.
            RenderTextureViewDesc viewDesc;
            // A given view keeps its own description and just gains the stencil aspect. Without
            // one, the view is described from the texture, and the cast needs both dimension enums
            // to agree numerically.
            if (depthTextureView != nullptr) {
                viewDesc = depthTextureView->desc;
            } else {
                viewDesc.format = depthAttachment->desc.format;
                viewDesc.dimension = RenderTextureViewDimension(uint32_t(depthAttachment->desc.dimension));
            }
            const VkImageViewCreateInfo viewInfo =
                makeTextureViewInfo(depthAttachment->vk, depthAttachment->desc,
                                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, viewDesc);
            // This is the one view the object creates and therefore owns; the other views in the
            // list are borrowed.
            const VkResult result = vkCreateImageView(device->vk, &viewInfo, nullptr, &this->depthView);
            if (result != VK_SUCCESS) {
                printVulkanError("vkCreateImageView", result);
                this->depthView = VK_NULL_HANDLE;
            }
            attachedView = this->depthView;
            format = viewInfo.format;
        }
        imageViews.push_back(attachedView);
        const bool none = desc.depthAttachmentReadOnly && device->loadStoreOpNoneSupported;
        const VkImageLayout layout = desc.depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                                  : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        VkAttachmentDescription attachment = keptAttachment(
            format, VkSampleCountFlagBits(depthAttachment->desc.multisampling.sampleCount), layout, true);
        if (none) {
            // A read-only depth attachment neither loads nor stores when the device allows it.
            attachment.loadOp = attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_NONE_EXT;
            attachment.storeOp = attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_NONE_EXT;
        }
        // True just for read-only depth on a device without the NONE operations, where the
        // operations chosen by keptAttachment stay in force.
        storesReadOnlyDepth = desc.depthAttachmentReadOnly && !none;
        // The index is taken before the push. With two color attachments the size is 2, so depth
        // becomes attachment 2, the same place its view has in imageViews.
        depthReference = {static_cast<uint32_t>(attachments.size()), layout};
        attachments.push_back(attachment);
    }

    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorReferences.size());
    // Nothing is pushed to the lists after this point, so the pointers taken from them stay valid
    // through both create calls.
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    subpass.pDepthStencilAttachment = depthAttachment != nullptr ? &depthReference : nullptr;
    VkRenderPassCreateInfo passInfo = {};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    passInfo.attachmentCount = static_cast<uint32_t>(attachments.size());
    passInfo.pAttachments = attachments.empty() ? nullptr : attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    // Vulkan accepts a pipeline barrier inside a render pass only if the subpass declares a
    // dependency on itself.
    const VkSubpassDependency selfDependency = sampledDepthSelfDependency();
    passInfo.dependencyCount = 1;
    passInfo.pDependencies = &selfDependency;
    VkResult result = vkCreateRenderPass(device->vk, &passInfo, nullptr, &renderPass);
    // The framebuffer cannot be created without a pass, so construction stops here. The handle is
    // reset so that the destructor skips it.
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateRenderPass", result);
        renderPass = VK_NULL_HANDLE;
        return;
    }

    VkFramebufferCreateInfo framebufferInfo = {};
    framebufferInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebufferInfo.renderPass = renderPass;
    framebufferInfo.attachmentCount = static_cast<uint32_t>(imageViews.size());
    framebufferInfo.pAttachments = imageViews.empty() ? nullptr : imageViews.data();
    framebufferInfo.width = width;
    framebufferInfo.height = height;
    framebufferInfo.layers = 1;
    result = vkCreateFramebuffer(device->vk, &framebufferInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        printVulkanError("vkCreateFramebuffer", result);
        vk = VK_NULL_HANDLE;
    }
}

// Each handle is tested because construction may have stopped halfway. The framebuffer goes before
// the depth view it refers to. The GPU must have finished with all of them by now, as Vulkan does
// not wait on destruction.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
    if (depthView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, depthView, nullptr);
    }
}

uint32_t VulkanFramebuffer::getWidth() const { return width; }

uint32_t VulkanFramebuffer::getHeight() const { return height; }

} // namespace trelm
