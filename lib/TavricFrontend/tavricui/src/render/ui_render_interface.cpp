// The UI renderer (see the header for how frames, textures and retirement work).
#include "tavricui/render/ui_render_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/log.h"
#include "trelm/render_texture_desc.h"
#include "ui_shader_modules.h"
#include "vexil/image_decoding.h"

namespace tavricui {

namespace {

// Bytes per vertex, used both for the stride in input_slot and for sizing each batch. The
// static_assert further down ties it to the 20-byte layout that input_elements describes.
constexpr uint32_t vertex_stride = sizeof(markup::Vertex);
// Both first capacities are in bytes, not elements: 10240 bytes hold 512 vertices of 20 bytes, and
// 4096 bytes hold 1024 indices of 4 bytes. append() grows a buffer when a batch needs more.
constexpr uint32_t first_vertex_capacity = 10240;
constexpr uint32_t first_index_capacity = 4096;
constexpr uint32_t multisampled_count = 8;
// Rows in the staging buffer start at multiples of this many bytes, so texture_from_pixels() pads
// each row up to it.
constexpr uint64_t row_pitch_alignment = 256;

// The single texels behind the two reserved handles: entry_for() makes handle 0 from the white one
// and handle 1 from the transparent one.
constexpr uint8_t white_texel[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t transparent_texel[4] = {0, 0, 0, 0};

// Has the byte layout that input_elements gives a markup vertex, so the composite draw can share
// the input slot and vertex shader of ordinary geometry.
struct FullscreenVertex {
    float x, y;
    uint8_t rgba[4];
    float u, v;
};
// Compares sizes alone. A reordering of the members of markup::Vertex would pass here and still
// break the offsets 0, 8 and 12 in input_elements.
static_assert(sizeof(FullscreenVertex) == sizeof(markup::Vertex));
// One oversized triangle in clip space that covers the whole target; the parts beyond the edges
// are clipped. Texture coordinates run to 2 so that they reach 1 exactly at the visible edge:
// halfway from x = -1 to x = 3 is x = 1, where u is 1.
constexpr FullscreenVertex fullscreen_triangle[3] = {
    {-1.0f, 1.0f, {0xFF, 0xFF, 0xFF, 0xFF}, 0.0f, 0.0f},
    {-1.0f, -3.0f, {0xFF, 0xFF, 0xFF, 0xFF}, 0.0f, 2.0f},
    {3.0f, 1.0f, {0xFF, 0xFF, 0xFF, 0xFF}, 2.0f, 0.0f},
};

// The last number of each entry is its byte offset in the vertex: two floats of position end at 8,
// four colour bytes end at 12, and two floats of texture coordinates end at 20, the stride.
constexpr trelm::RenderInputElement input_elements[3] = {
    {"POSITION", 0, 0, trelm::R32G32_FLOAT, 0, 0},
    {"COLOR", 0, 1, trelm::R8G8B8A8_UNORM, 0, 8},
    {"TEXCOORD", 0, 2, trelm::R32G32_FLOAT, 0, 12},
};
constexpr trelm::RenderInputSlot input_slot = {0, vertex_stride, trelm::RenderInputSlotClassification::PER_VERTEX_DATA};

// Writes 16 floats. In a 4 x 4 matrix stored flat, the diagonal is at 0, 5, 10 and 15, the
// multiples of 5.
void identity(float* m) {
    for (int i = 0; i < 16; ++i) {
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
}

void warn(const std::string& text) { platform::log_warning("ui", "[WARN] UI renderer: {}", text); }

} // namespace

// Descriptor sets and framebuffers refer to textures, so they are destroyed before the textures
// they point at.
void UiRenderInterface::Retired::release() {
    sets.clear();
    framebuffers.clear();
    textures.clear();
    buffers.clear();
}

// Appends to what is already held here, so earlier retired objects keep waiting along with the new
// ones.
void UiRenderInterface::Retired::take(Retired& other) {
    auto move_all = [](auto& to, auto& from) {
        for (auto& object : from) {
            to.push_back(std::move(object));
        }
        // Moving the elements out leaves empty pointers behind in the source; without the clear
        // they would still be counted and be handed over again next time.
        from.clear();
    };
    move_all(sets, other.sets);
    move_all(framebuffers, other.framebuffers);
    move_all(textures, other.textures);
    move_all(buffers, other.buffers);
}

// The device, the render interface and the image store are borrowed and must outlive this object.
// At least one slot is made even for zero frames in flight, because release_texture() takes a
// remainder by the number of slots.
UiRenderInterface::UiRenderInterface(trelm::RenderInterface* render_interface, trelm::RenderDevice* device,
                                     ImageStore& images, uint32_t frames_in_flight)
    : render_interface_(render_interface), device_(device), images_(images),
      slots_(std::max<uint32_t>(frames_in_flight, 1)) {
    identity(projection_);
    identity(transform_);
    identity(pushed_.transform);
    create_objects();
}

// Buffers are still mapped here if the renderer is destroyed between start() and end(). Nothing in
// this destructor waits for the GPU, so the caller must have let submitted frames finish first.
UiRenderInterface::~UiRenderInterface() {
    for (FrameSlot& slot : slots_) {
        for (DynamicBuffer* buffer : {&slot.vertices, &slot.indices}) {
            if (buffer->mapped != nullptr) {
                buffer->buffer->unmap();
            }
        }
        slot.retired.release();
    }
    pending_.release();
    textures_.clear();
    // The set and the framebuffer go before the targets they refer to, which are left to the
    // member destructors.
    resolve_set_.reset();
    multisampled_framebuffer_.reset();
}

// Builds what does not depend on the window size; the multisampled targets wait for start(), which
// knows the size. The outcome is gathered in valid_, which start(), load_texture() and
// texture_from_pixels() test before they touch the device.
void UiRenderInterface::create_objects() {
    render_format_ = device_->getCapabilities().preferredSwapChainFormat;
    // The supported counts come as a bit mask. Without the 8-sample bit for this format, the frame
    // is drawn straight into the caller's framebuffer and no composite pass is needed.
    if ((device_->getSampleCountsSupported(render_format_) & trelm::RenderSampleCount_8) != 0) {
        sample_count_ = multisampled_count;
    }
    for (FrameSlot& slot : slots_) {
        slot.vertices.flags = trelm::RenderBufferFlag::VERTEX;
        slot.indices.flags = trelm::RenderBufferFlag::INDEX;
        for (DynamicBuffer* buffer : {&slot.vertices, &slot.indices}) {
            trelm::RenderBufferDesc desc;
            desc.size = buffer == &slot.vertices ? first_vertex_capacity : first_index_capacity;
            desc.heapType = trelm::RenderHeapType::UPLOAD;
            desc.flags = buffer->flags;
            buffer->buffer = device_->createBuffer(desc);
            // Capacity 0 records a failed creation; the loop at the end of this method turns it
            // into an invalid renderer.
            buffer->capacity = buffer->buffer && buffer->buffer->isValid() ? static_cast<uint32_t>(desc.size) : 0;
        }
    }

    trelm::RenderSamplerDesc sampler_desc;
    sampler_desc.minFilter = trelm::RenderFilter::LINEAR;
    sampler_desc.magFilter = trelm::RenderFilter::LINEAR;
    sampler_desc.mipmapMode = trelm::RenderMipmapMode::LINEAR;
    sampler_desc.addressU = trelm::RenderTextureAddressMode::CLAMP;
    sampler_desc.addressV = trelm::RenderTextureAddressMode::CLAMP;
    sampler_desc.addressW = trelm::RenderTextureAddressMode::CLAMP;
    sampler_desc.mipLODBias = -0.5f;
    sampler_desc.maxAnisotropy = 16;
    sampler_desc.anisotropyEnabled = false;
    sampler_desc.comparisonEnabled = false;
    sampler_desc.borderColor = trelm::RenderBorderColor::OPAQUE_BLACK;
    sampler_desc.minLOD = 0.0f;
    sampler_desc.maxLOD = std::numeric_limits<float>::max();
    sampler_ = device_->createSampler(sampler_desc);

    // Only SPIR-V is built on this platform; a back end that wants another format gets no shaders.
    if (render_interface_->getCapabilities().shaderFormat != trelm::RenderShaderFormat::SPIRV) {
        warn("no UI shaders in the render interface's shader format");
        return;
    }
    vertex_shader_ =
        device_->createShader(kUiVertexShader, kUiVertexShaderSize, "VSMain", trelm::RenderShaderFormat::SPIRV);
    pixel_shader_ =
        device_->createShader(kUiPixelShader, kUiPixelShaderSize, "PSMain", trelm::RenderShaderFormat::SPIRV);

    // Descriptor set 0 holds the sampler at binding 1 and set 1 holds the texture at binding 2.
    // The sampler is shared by all draws, so set 0 is bound once per pass while set 1 changes with
    // the texture.
    const trelm::RenderSampler* samplers[] = {sampler_.get()};
    sampler_set_builder_.begin();
    sampler_set_builder_.addImmutableSampler(1, samplers, 1);
    sampler_set_builder_.end();
    sampler_set_ = device_->createDescriptorSet(sampler_set_builder_.getDesc());
    // The builder is a member because make_texture_set() uses its description again for each
    // texture, which keeps those sets compatible with the pipeline layout.
    texture_set_builder_.begin();
    texture_index_ = texture_set_builder_.addTexture(2);
    texture_set_builder_.end();

    trelm::RenderPipelineLayoutBuilder layout_builder;
    layout_builder.begin(false, true);
    layout_builder.addPushConstant(0, 0, 0, sizeof(UiPushConstants), trelm::RenderShaderStageFlag::VERTEX);
    // The order of these two calls fixes the set numbers 0 and 1 that start(), render_geometry()
    // and end() pass when binding.
    layout_builder.addDescriptorSet(sampler_set_builder_);
    layout_builder.addDescriptorSet(texture_set_builder_);
    layout_builder.end();
    layout_ = device_->createPipelineLayout(layout_builder.getDesc());
    pipeline_ = create_pipeline(1, false);

    // Multisampling needs two more pipelines: one that draws geometry into the 8-sample target,
    // and a single-sample one that lays the resolved picture over the caller's framebuffer.
    if (sample_count_ > 1) {
        multisampled_pipeline_ = create_pipeline(sample_count_, false);
        composite_pipeline_ = create_pipeline(1, true);
        trelm::RenderBufferDesc desc;
        desc.size = sizeof(fullscreen_triangle);
        desc.heapType = trelm::RenderHeapType::UPLOAD;
        desc.flags = trelm::RenderBufferFlag::VERTEX;
        fullscreen_buffer_ = device_->createBuffer(desc);
        if (fullscreen_buffer_ && fullscreen_buffer_->isValid()) {
            if (void* mapped = fullscreen_buffer_->map()) {
                std::memcpy(mapped, fullscreen_triangle, sizeof(fullscreen_triangle));
                fullscreen_buffer_->unmap();
            }
        }
    }

    // Texture uploads have a queue, list and fence of their own, so a texture can be made in the
    // middle of a frame without recording into the frame's list.
    copy_queue_ = device_->createCommandQueue(trelm::RenderCommandListType::COPY);
    copy_list_ = copy_queue_->createCommandList();
    copy_fence_ = device_->createCommandFence();

    // The multisampled objects count only when multisampling is in use, since otherwise they were
    // not created.
    valid_ = sampler_->isValid() && vertex_shader_->isValid() && pixel_shader_->isValid() && layout_->isValid() &&
             pipeline_->isValid() && copy_queue_->isValid() && copy_list_->isValid() && copy_fence_->isValid() &&
             (sample_count_ == 1 || (multisampled_pipeline_->isValid() && composite_pipeline_->isValid() &&
                                     fullscreen_buffer_ && fullscreen_buffer_->isValid()));
    for (const FrameSlot& slot : slots_) {
        valid_ = valid_ && slot.vertices.capacity != 0 && slot.indices.capacity != 0;
    }
}

// Makes a variant of the one UI pipeline. `samples` must match the sample count of the framebuffer
// drawn into; `composite` changes nothing but the colour source factor.
std::unique_ptr<trelm::RenderPipeline> UiRenderInterface::create_pipeline(uint32_t samples, bool composite) {
    trelm::RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout_.get();
    desc.vertexShader = vertex_shader_.get();
    desc.pixelShader = pixel_shader_.get();
    desc.primitiveTopology = trelm::RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = trelm::RenderCullMode::NONE;
    desc.depthEnabled = false;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = render_format_;
    trelm::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    // Straight-alpha "source over"; the composite of a multisampled frame takes colours already
    // weighted by their alpha.
    blend.srcBlend = composite ? trelm::RenderBlend::ONE : trelm::RenderBlend::SRC_ALPHA;
    blend.dstBlend = trelm::RenderBlend::INV_SRC_ALPHA;
    blend.blendOp = trelm::RenderBlendOperation::ADD;
    // Alpha is added unweighted so that the target ends up with true coverage. Red at alpha 0.5
    // over the cleared target gives colour 0.5 and alpha 0.5, already weighted; the composite
    // therefore uses ONE, as weighting again would darken the red to 0.25.
    blend.srcBlendAlpha = trelm::RenderBlend::ONE;
    blend.dstBlendAlpha = trelm::RenderBlend::INV_SRC_ALPHA;
    blend.blendOpAlpha = trelm::RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = trelm::RenderColorWriteEnable::ALL;
    desc.multisampling.sampleCount = samples;
    desc.inputSlots = &input_slot;
    desc.inputSlotsCount = 1;
    desc.inputElements = input_elements;
    desc.inputElementsCount = 3;
    return device_->createGraphicsPipeline(desc);
}

// In bytes, for the current slot alone. Slots grow separately, so the value can change from one
// frame to the next.
uint32_t UiRenderInterface::vertex_capacity() const { return slot().vertices.capacity; }

uint32_t UiRenderInterface::index_capacity() const { return slot().indices.capacity; }

// Counts the objects waiting in the pending list as well as those already assigned to a slot.
size_t UiRenderInterface::retired_count() const {
    size_t count = pending_.size();
    for (const FrameSlot& slot : slots_) {
        count += slot.retired.size();
    }
    return count;
}

// Copies the encoded bytes, so the caller's span may end after the call. Nothing is decoded until
// load_texture() asks for the name, and a name already stored keeps its first image.
void UiRenderInterface::queue_image_from_bytes(const std::string& name, std::span<const uint8_t> bytes) {
    ImageFromBytes image;
    image.kind = ImageFromBytes::Kind::Encoded;
    image.name = name;
    image.bytes.assign(bytes.begin(), bytes.end());
    images_.push(std::move(image));
}

// Negative sizes become 0, which load_texture() rejects with a warning. The match between size and
// byte count is also checked there, not here.
void UiRenderInterface::queue_image_from_rgba32(const std::string& name, std::span<const uint8_t> pixels, int32_t width,
                                                int32_t height) {
    ImageFromBytes image;
    image.kind = ImageFromBytes::Kind::Rgba;
    image.width = static_cast<uint32_t>(std::max(width, 0));
    image.height = static_cast<uint32_t>(std::max(height, 0));
    image.name = name;
    image.bytes.assign(pixels.begin(), pixels.end());
    images_.push(std::move(image));
}

// Must run after a change to either matrix, as draws send only the product. Vectors are rows, with
// translation in elements 12 to 14: at width 1280, a transform moving x by 640 gives element 12
// the value 640 * 2 / 1280 - 1 = 0, the middle of the screen.
void UiRenderInterface::update_product() {
    // Each row of the product is the transform's row moved by the projection.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += transform_[i * 4 + k] * projection_[k * 4 + j];
            }
            pushed_.transform[i * 4 + j] = sum;
        }
    }
}

// A null transform means identity. The change affects later draws only, because each draw records
// its own copy of the product.
void UiRenderInterface::set_transform(const markup::Matrix4* transform) {
    if (transform == nullptr) {
        identity(transform_);
    } else {
        std::memcpy(transform_, transform->m, sizeof(transform_));
    }
    update_product();
}

// Only stores the rectangle; render_geometry() applies it to the next draws, and only while the
// scissor is enabled.
void UiRenderInterface::set_scissor_region(int x, int y, int width, int height) {
    scissor_.x = x;
    scissor_.y = y;
    scissor_.width = width;
    scissor_.height = height;
}

// Called from start() on the first multisampled frame and after a change of size. Old objects move
// to the pending list, which end() hands to the current slot.
void UiRenderInterface::recreate_targets(uint32_t width, uint32_t height) {
    // The old targets may still be read by frames in flight.
    if (resolve_set_) {
        pending_.sets.push_back(std::move(resolve_set_));
    }
    if (multisampled_framebuffer_) {
        pending_.framebuffers.push_back(std::move(multisampled_framebuffer_));
    }
    if (resolve_target_) {
        pending_.textures.push_back(std::move(resolve_target_));
    }
    if (multisampled_target_) {
        pending_.textures.push_back(std::move(multisampled_target_));
    }
    trelm::RenderTextureDesc desc =
        trelm::texture2DDesc(width, height, render_format_, trelm::RenderTextureFlag::RENDER_TARGET);
    // Created before the sample count is set, so this target has one sample. The same description
    // then makes the multisampled target, which keeps size and format equal, as a resolve
    // requires.
    resolve_target_ = device_->createTexture(desc);
    desc.multisampling.sampleCount = sample_count_;
    multisampled_target_ = device_->createTexture(desc);
    const trelm::RenderTexture* colors[] = {multisampled_target_.get()};
    trelm::RenderFramebufferDesc framebuffer_desc;
    framebuffer_desc.colorAttachments = colors;
    framebuffer_desc.colorAttachmentsCount = 1;
    multisampled_framebuffer_ = device_->createFramebuffer(framebuffer_desc);
    resolve_set_ = make_texture_set(resolve_target_.get());
}

// Opens a frame: render_geometry() calls follow, then end() with the same list. A null list_ marks
// that no frame is open, so after a refused start, for example for a minimised window of size 0,
// draws and end() do nothing.
void UiRenderInterface::start(trelm::RenderCommandList* list, uint32_t width, uint32_t height) {
    if (!valid_ || list == nullptr || width == 0 || height == 0) {
        list_ = nullptr;
        return;
    }
    list_ = list;
    // The present loop has finished the frame that last used this slot.
    FrameSlot& frame = slot();
    frame.retired.release();

    const bool resized = width != width_ || height != height_;
    width_ = width;
    height_ = height;
    if (multisampled() && (resized || !multisampled_target_)) {
        recreate_targets(width, height);
    }
    // Without multisampling no framebuffer is bound here, so the caller must have bound its own
    // before the draws.
    list->setPipeline(multisampled() ? multisampled_pipeline_.get() : pipeline_.get());
    list->setGraphicsPipelineLayout(layout_.get());
    list->setGraphicsDescriptorSet(sampler_set_.get(), 0);

    // Maps pixels with the origin at the top left to clip space. At 1280 x 720, (0, 0) becomes
    // (-1, 1) and (1280, 720) becomes (1, -1); the negative y scale turns the picture upright.
    identity(projection_);
    projection_[0] = 2.0f / static_cast<float>(width);
    projection_[5] = -2.0f / static_cast<float>(height);
    projection_[10] = 0.0001f;
    projection_[12] = -1.0f;
    projection_[13] = 1.0f;
    projection_[14] = -0.0f;
    // The transform is not reset by a new frame; the last one set stays in force until
    // set_transform() replaces it.
    update_product();

    // The slot's buffers are filled again from the beginning and stay mapped until end(). That is
    // allowed only because the GPU has finished with this slot.
    for (DynamicBuffer* buffer : {&frame.vertices, &frame.indices}) {
        buffer->used = 0;
        buffer->mapped = static_cast<uint8_t*>(buffer->buffer->map());
    }

    if (multisampled()) {
        // The target must be writable as colour before the clear. It is cleared to fully
        // transparent so that, in the composite, untouched pixels leave the caller's picture as it
        // was.
        const trelm::RenderTextureBarrier to_color = {multisampled_target_.get(),
                                                      trelm::RenderTextureLayout::COLOR_WRITE};
        list->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
        list->setFramebuffer(multisampled_framebuffer_.get());
        const trelm::RenderRect whole = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
        list->clearColor(0, trelm::RenderColor{0.0f, 0.0f, 0.0f, 0.0f}, &whole, 1);
    }
}

// Copies one batch into a mapped buffer and returns its byte offset in `offset`. If the batch does
// not fit, a larger buffer replaces the old one: with 10000 bytes used, 2000 more exceed 10240, so
// 12000 are needed and 18000 are allocated.
bool UiRenderInterface::append(DynamicBuffer& buffer, const void* bytes, uint64_t size, uint32_t& offset) {
    const uint64_t needed = uint64_t(buffer.used) + size;
    if (needed > buffer.capacity) {
        const uint64_t capacity = needed + needed / 2;
        // Offsets and capacities are kept in 32 bits. Refusing here leaves the current buffer in
        // place, so smaller batches can still be added.
        if (capacity > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        // This frame's earlier draws still read the old buffer.
        if (buffer.mapped != nullptr) {
            buffer.buffer->unmap();
            buffer.mapped = nullptr;
        }
        // Held until the frame's slot comes round again. Its contents need no copying, since
        // earlier draws were recorded with a reference to this buffer.
        pending_.buffers.push_back(std::move(buffer.buffer));
        trelm::RenderBufferDesc desc;
        desc.size = capacity;
        desc.heapType = trelm::RenderHeapType::UPLOAD;
        desc.flags = buffer.flags;
        buffer.buffer = device_->createBuffer(desc);
        // The new buffer starts empty, so the batch goes to offset 0. Capacity stays 0 until
        // creation succeeds, which makes a later append() try again after a failure.
        buffer.used = 0;
        buffer.capacity = 0;
        if (!buffer.buffer || !buffer.buffer->isValid()) {
            return false;
        }
        buffer.capacity = static_cast<uint32_t>(capacity);
        buffer.mapped = static_cast<uint8_t*>(buffer.buffer->map());
    }
    if (buffer.mapped == nullptr) {
        return false;
    }
    offset = buffer.used;
    std::memcpy(buffer.mapped + offset, bytes, size);
    buffer.used = offset + static_cast<uint32_t>(size);
    return true;
}

// Finds the texture to draw with, making the two reserved ones on first use. Returns null only
// when a reserved texture cannot be made.
UiRenderInterface::TextureEntry* UiRenderInterface::entry_for(markup::TextureHandle handle) {
    auto it = textures_.find(handle);
    if (it != textures_.end()) {
        return &it->second;
    }
    if (handle > 1) {
        // Released, or never made: drawn as an image that was never queued.
        if (warned_handles_.insert(handle).second) {
            // The set of warned handles limits this to one message per handle, instead of one per
            // draw.
            warn("texture handle " + std::to_string(handle) + " has no texture; drawn transparent");
        }
        // Recurses once at most, since handle 1 does not enter this branch.
        return entry_for(1);
    }
    if (!texture_from_pixels(handle, handle == 0 ? white_texel : transparent_texel, 1, 1)) {
        return nullptr;
    }
    return &textures_.at(handle);
}

// Records one batch into the open frame. The geometry is copied into the slot's buffers at once,
// so the caller's arrays need not outlive the call.
void UiRenderInterface::render_geometry(const markup::Vertex* vertices, int num_vertices, const uint32_t* indices,
                                        int num_indices, markup::TextureHandle texture, markup::Vector2f translation) {
    trelm::RenderCommandList* list = list_;
    if (list == nullptr || num_vertices <= 0 || num_indices <= 0) {
        return;
    }
    TextureEntry* entry = entry_for(texture);
    if (entry == nullptr) {
        return;
    }
    FrameSlot& frame = slot();
    uint32_t vertex_offset = 0;
    uint32_t index_offset = 0;
    // Widened before multiplying, so a large batch cannot wrap around 32 bits and pass the
    // capacity check in append().
    const uint64_t vertex_bytes = uint64_t(num_vertices) * vertex_stride;
    const uint64_t index_bytes = uint64_t(num_indices) * sizeof(uint32_t);
    if (!append(frame.vertices, vertices, vertex_bytes, vertex_offset) ||
        !append(frame.indices, indices, index_bytes, index_offset)) {
        warn("a batch of " + std::to_string(num_vertices) + " vertices did not fit the geometry buffers");
        return;
    }

    const trelm::RenderViewport viewport = {0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_),
                                            0.0f, 1.0f};
    list->setViewports(&viewport, 1);
    if (scissor_enabled_) {
        // The stored region is position and size, while the rectangle wants edges: x = 10 with
        // width 100 gives left 10 and right 110.
        last_scissor_ = {scissor_.x, scissor_.y, scissor_.x + scissor_.width, scissor_.y + scissor_.height};
    } else {
        last_scissor_ = {0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
    }
    list->setScissors(&last_scissor_, 1);
    trelm::RenderIndexBufferView index_view;
    // Both views begin at this batch's own offset, so its indices count from its first vertex and
    // the draw needs no base index or base vertex.
    index_view.buffer = trelm::RenderBufferReference(frame.indices.buffer.get(), index_offset);
    index_view.size = static_cast<uint32_t>(index_bytes);
    index_view.format = trelm::R32_UINT;
    list->setIndexBuffer(&index_view);
    trelm::RenderVertexBufferView vertex_view;
    vertex_view.buffer = trelm::RenderBufferReference(frame.vertices.buffer.get(), vertex_offset);
    vertex_view.size = static_cast<uint32_t>(vertex_bytes);
    list->setVertexBuffers(0, &vertex_view, 1, &input_slot);

    // The change of layout is recorded once per texture, just before its first draw; later draws
    // find the flag set.
    if (!entry->transitioned) {
        const trelm::RenderTextureBarrier to_read = {entry->texture.get(), trelm::RenderTextureLayout::SHADER_READ};
        list->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
        entry->transitioned = true;
    }
    list->setGraphicsDescriptorSet(entry->set.get(), 1);
    // Translation travels beside the matrix in the push constants, so moving a batch does not need
    // the matrix product again.
    pushed_.translation[0] = translation.x;
    pushed_.translation[1] = translation.y;
    list->setGraphicsPushConstants(0, &pushed_, 0, sizeof(pushed_));
    list->drawIndexedInstanced(static_cast<uint32_t>(num_indices), 1, 0, 0, 0);
}

// Closes the frame. A list other than the one given to start() closes it without recording
// anything or advancing frame_index_. `framebuffer` is used only with multisampling, where the
// resolved picture is drawn into it.
void UiRenderInterface::end(trelm::RenderCommandList* list, trelm::RenderFramebuffer* framebuffer) {
    if (list_ == nullptr || list != list_) {
        list_ = nullptr;
        return;
    }
    if (multisampled()) {
        // Resolving averages the samples into the single-sample target; both textures must be in
        // their resolve layouts first, and the result must become readable before the composite
        // samples it.
        const trelm::RenderTextureBarrier to_resolve[] = {
            {multisampled_target_.get(), trelm::RenderTextureLayout::RESOLVE_SOURCE},
            {resolve_target_.get(), trelm::RenderTextureLayout::RESOLVE_DEST},
        };
        list->barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, to_resolve, 2);
        list->resolveTexture(resolve_target_.get(), multisampled_target_.get());
        const trelm::RenderTextureBarrier to_read = {resolve_target_.get(), trelm::RenderTextureLayout::SHADER_READ};
        list->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);

        list->setFramebuffer(framebuffer);
        // Binding starts afresh for the composite: pipeline, sampler set, viewport and scissor.
        // The last batch may have left a small scissor that would cut the picture.
        list->setPipeline(composite_pipeline_.get());
        list->setGraphicsPipelineLayout(layout_.get());
        list->setGraphicsDescriptorSet(sampler_set_.get(), 0);
        list->setGraphicsDescriptorSet(resolve_set_.get(), 1);
        const trelm::RenderViewport viewport = {0.0f, 0.0f, static_cast<float>(width_), static_cast<float>(height_),
                                                0.0f, 1.0f};
        list->setViewports(&viewport, 1);
        const trelm::RenderRect whole = {0, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_)};
        list->setScissors(&whole, 1);
        trelm::RenderVertexBufferView view;
        view.buffer = trelm::RenderBufferReference(fullscreen_buffer_.get(), 0);
        view.size = sizeof(fullscreen_triangle);
        list->setVertexBuffers(0, &view, 1, &input_slot);
        // The triangle is already in clip space, so it needs an identity matrix and the zero
        // translation that the braces give.
        UiPushConstants constants{};
        identity(constants.transform);
        list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
        list->drawInstanced(3, 1, 0, 0);
    }
    FrameSlot& frame = slot();
    for (DynamicBuffer* buffer : {&frame.vertices, &frame.indices}) {
        if (buffer->mapped != nullptr) {
            buffer->buffer->unmap();
            buffer->mapped = nullptr;
        }
    }
    // `frame` was taken before the counter moves, so the objects wait with the frame that may use
    // them. With two slots, what frame 5 retires is released when frame 7 starts.
    frame.retired.take(pending_);
    ++frame_index_;
    list_ = nullptr;
}

// The set promises that the texture is in the shader-read layout when drawn; render_geometry() and
// end() record the barrier that makes this true.
std::unique_ptr<trelm::RenderDescriptorSet> UiRenderInterface::make_texture_set(const trelm::RenderTexture* texture) {
    std::unique_ptr<trelm::RenderDescriptorSet> set = device_->createDescriptorSet(texture_set_builder_.getDesc());
    set->setTexture(texture_index_, texture, trelm::RenderTextureLayout::SHADER_READ);
    return set;
}

// Records with the given function, submits, and blocks until the GPU is done. The wait is what
// lets callers reuse or free staging memory straight after, and lets the one list and fence serve
// each upload; calls must not overlap or nest.
template <typename Record>
void UiRenderInterface::upload(const Record& record) {
    copy_list_->begin();
    record(*copy_list_);
    copy_list_->end();
    const trelm::RenderCommandList* lists[] = {copy_list_.get()};
    copy_queue_->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, copy_fence_.get());
    copy_queue_->waitForCommandFence(copy_fence_.get());
}

// Uploads tightly packed RGBA rows and stores the texture under `handle`. Callers pass a handle
// that has no entry yet, so no texture a frame still reads is replaced.
bool UiRenderInterface::texture_from_pixels(markup::TextureHandle handle, const uint8_t* rgba, uint32_t width,
                                            uint32_t height) {
    if (!valid_) {
        return false;
    }
    std::unique_ptr<trelm::RenderTexture> texture =
        device_->createTexture(trelm::texture2DDesc(width, height, trelm::R8G8B8A8_UNORM));
    if (!texture) {
        return false;
    }
    const uint64_t row_bytes = uint64_t(width) * 4;
    // Rounds up to the alignment: a width of 100 gives 400 bytes, padded to 512, while a width of
    // 64 gives exactly 256 and stays so.
    const uint64_t pitch = (row_bytes + row_pitch_alignment - 1) / row_pitch_alignment * row_pitch_alignment;
    const uint64_t size = pitch * height;
    // The staging buffer is kept between calls and grows with half as much again to spare.
    // Capacity is zeroed first, so a failed creation is not mistaken for a usable buffer.
    if (staging_capacity_ < size) {
        staging_.reset();
        staging_capacity_ = 0;
        trelm::RenderBufferDesc buffer_desc;
        buffer_desc.size = size * 3 / 2;
        buffer_desc.heapType = trelm::RenderHeapType::UPLOAD;
        staging_ = device_->createBuffer(buffer_desc);
        if (!staging_ || !staging_->isValid()) {
            staging_.reset();
            return false;
        }
        staging_capacity_ = buffer_desc.size;
    }
    auto* mapped = static_cast<uint8_t*>(staging_->map());
    if (mapped == nullptr) {
        return false;
    }
    // With no padding the image is one block. Otherwise each row is copied to its own padded
    // start, leaving the gap bytes unset.
    if (row_bytes == pitch) {
        std::memcpy(mapped, rgba, size);
    } else {
        for (uint64_t row = 0; row < height; ++row) {
            std::memcpy(mapped + row * pitch, rgba + row * row_bytes, row_bytes);
        }
    }
    staging_->unmap();
    // The footprint gives its row length in texels, hence the pitch divided by 4: 512 bytes are
    // 128 texels for an image 100 wide.
    upload([&](trelm::RenderCommandList& list) {
        const trelm::RenderTextureBarrier to_copy = {texture.get(), trelm::RenderTextureLayout::COPY_DEST};
        list.barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
        list.copyTextureRegion(trelm::RenderTextureCopyLocation::Subresource(texture.get(), 0),
                               trelm::RenderTextureCopyLocation::PlacedFootprint(staging_.get(), trelm::R8G8B8A8_UNORM,
                                                                                 width, height, 1,
                                                                                 static_cast<uint32_t>(pitch / 4), 0));
    });
    TextureEntry entry;
    entry.set = make_texture_set(texture.get());
    entry.texture = std::move(texture);
    textures_[handle] = std::move(entry);
    return true;
}

// An unknown name or pixels of the wrong size still count as success and give the transparent
// handle 1 with size 1 x 1. False is returned only when the renderer is not valid or the image
// could not be loaded.
bool UiRenderInterface::load_texture(markup::TextureHandle& handle, markup::Vector2i& dimensions,
                                     const std::string& source) {
    // Holding the shared pointer keeps the bytes alive through the upload, even if the store
    // releases the name meanwhile.
    const std::shared_ptr<const ImageFromBytes> stored = images_.find(source);
    const auto not_found = [&] {
        handle = 1;
        dimensions = {1, 1};
        return true;
    };
    if (stored == nullptr) {
        return not_found();
    }
    const ImageFromBytes& image = *stored;
    if (image.kind == ImageFromBytes::Kind::Rgba &&
        (image.width == 0 || image.height == 0 || uint64_t(image.width) * image.height * 4 != image.bytes.size())) {
        warn("the pixels of image '" + source + "' do not hold " + std::to_string(image.width) + " x " +
             std::to_string(image.height) + " x 4 bytes; drawn transparent");
        return not_found();
    }
    if (!valid_) {
        return false;
    }
    Vexil::ImageTexture loaded;
    bool made = false;
    // Declared outside the recording function because the copy runs after that function returns;
    // it may be freed only once upload() has waited.
    std::unique_ptr<trelm::RenderBuffer> staging;
    upload([&](trelm::RenderCommandList& list) {
        if (image.kind == ImageFromBytes::Kind::Encoded) {
            made = Vexil::loadImageFromBytes(loaded, device_, &list, image.bytes, staging);
            return;
        }
        made = Vexil::loadImageFromRGBA8(loaded, device_, &list, image.bytes.data(), image.bytes.size(), image.width,
                                         image.height, image.width * 4, staging);
    });
    staging.reset();
    if (!made || !loaded.texture) {
        return false;
    }
    // A handle is taken only after the load succeeded, so failed loads use up no numbers.
    handle = next_handle_++;
    dimensions = {static_cast<int>(loaded.width), static_cast<int>(loaded.height)};
    TextureEntry entry;
    entry.set = make_texture_set(loaded.texture.get());
    entry.texture = std::move(loaded.texture);
    textures_[handle] = std::move(entry);
    return true;
}

// An empty image gets the white handle 0 and counts as success; a negative size or null pixels
// fail. If the upload fails, the handle already given out has no texture, and drawing with it
// falls back to the transparent one.
bool UiRenderInterface::generate_texture(markup::TextureHandle& handle, const uint8_t* rgba,
                                         markup::Vector2i dimensions) {
    if (dimensions.x == 0 || dimensions.y == 0) {
        handle = 0;
        return true;
    }
    if (dimensions.x < 0 || dimensions.y < 0 || rgba == nullptr) {
        return false;
    }
    handle = next_handle_++;
    return texture_from_pixels(handle, rgba, static_cast<uint32_t>(dimensions.x), static_cast<uint32_t>(dimensions.y));
}

// The reserved handles 0 and 1 are shared and stay. For others the entry goes at once, but the GPU
// objects wait for their slot: with two slots and frame_index_ at 5, the last frame ended was 4,
// so slot 0 holds them until it is started again.
void UiRenderInterface::release_texture(markup::TextureHandle handle) {
    if (handle < 2) {
        return;
    }
    auto it = textures_.find(handle);
    if (it == textures_.end()) {
        return;
    }
    // Inside a frame, that frame may still draw with it; between frames, the last one ended is the
    // last that may have.
    Retired& retired =
        list_ == nullptr && frame_index_ > 0 ? slots_[(frame_index_ - 1) % slots_.size()].retired : pending_;
    retired.sets.push_back(std::move(it->second.set));
    retired.textures.push_back(std::move(it->second.texture));
    textures_.erase(it);
}

// The first image under a name wins; a later one is dropped and not counted in bytes_. The shared
// object is built before the lock is taken, which keeps the allocation out of it.
void ImageStore::push(ImageFromBytes image) {
    auto stored = std::make_shared<const ImageFromBytes>(std::move(image));
    std::lock_guard lock(mutex_);
    if (images_.try_emplace(stored->name, stored).second) {
        bytes_ += stored->bytes.size();
    }
}

// Null when the name is unknown. The image returned stays valid after release(), because the
// caller shares ownership of it.
std::shared_ptr<const ImageFromBytes> ImageStore::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = images_.find(name);
    return it == images_.end() ? nullptr : it->second;
}

void ImageStore::release(const std::string& name) {
    // Declared before the lock guard because locals are destroyed in reverse order: the mutex is
    // unlocked first, then the image is let go.
    std::shared_ptr<const ImageFromBytes> dropped;
    std::lock_guard lock(mutex_);
    const auto it = images_.find(name);
    if (it != images_.end()) {
        // The size has to be read before the move, which leaves the stored pointer null.
        bytes_ -= it->second->bytes.size();
        // Freed after the lock, unless a renderer still reads it.
        dropped = std::move(it->second);
        images_.erase(it);
    }
}

// Counts images still in the store; one that was released but is still being read elsewhere is no
// longer included.
uint64_t ImageStore::bytes_held() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

size_t ImageStore::size() const {
    std::lock_guard lock(mutex_);
    return images_.size();
}

} // namespace tavricui
