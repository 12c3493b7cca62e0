#pragma once
// The UI renderer: the markup engine's render interface recorded on the present thread's command
// list through the render hardware interface.
//
// How it works. A UI frame is start (the frame's list and size), the engine's draw calls, then
// end. Each draw call appends its vertices (20 bytes each) and 32-bit indices to two mapped
// upload-heap buffers and records one indexed draw that reads its own slice of them, with the
// product of the projection and the engine's transform pushed as constants. Textures live on the
// GPU under handles handed to the engine: 0 draws a 1 x 1 opaque white texture, 1 a 1 x 1
// transparent one (both made at their first use), 2 and up count textures made from named images
// (load_texture) or engine pixels (generate_texture); numbers are never reused. Pixels are
// uploaded at once on a copy queue of the renderer's own, whose fence the call waits for; the move
// to the shader-read layout is recorded on the frame's list at the texture's first draw.
//
// Frames in flight. The present loop records frame n only after frame n - frames_in_flight has
// finished on the GPU. So the renderer keeps one set of geometry buffers per frame in flight and
// reuses a set only when its frame comes round again; a buffer that grows, a released texture and
// multisampled targets of an old size are retired into the set of the frame that last may use them
// and destroyed when that set comes round again, never while a submitted frame may still read them.
//
// Multisampling. When the device offers 8 samples for the render colour format, the UI is drawn
// into an 8-sample target of its own, cleared to transparent at start; end resolves it and lays it
// over the caller's framebuffer with one full-screen triangle. The resolved picture holds colours
// already weighted by their alpha, so that triangle is blended as such (one, one minus source
// alpha): the frame looks as it would drawn straight in. Otherwise the UI is drawn straight into
// the framebuffer the caller bound on the list before start.
//
// Threads. queue_image_from_bytes and queue_image_from_rgba32 may be called on any thread (the
// image store has its own lock); everything else runs on the present thread, under the UI lock
// while the UI runs.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "markup/render_interface.h"
#include "trelm/render_builders.h"
#include "trelm/render_interface.h"

namespace tavricui {

// An image handed in by name: encoded file bytes (PNG or DDS) or raw RGBA8 pixels, rows of
// width x 4 bytes without padding.
struct ImageFromBytes {
    enum class Kind : uint32_t { Encoded = 0, Rgba = 1 };
    Kind kind = Kind::Encoded;
    uint32_t width = 0; // raw pixels only
    uint32_t height = 0;
    std::string name;
    std::vector<uint8_t> bytes;
};

// The images handed to the UI by name, kept until released, for every render interface that draws
// the UI (the GPU renderer and the software one of snapshots). The first image stored under a name
// stays; a later one of that name is dropped until the name is released. Any thread.
class ImageStore {
public:
    // An image the store already holds under its name is dropped.
    void push(ImageFromBytes image);
    // The image stored under `name`, or null.
    std::shared_ptr<const ImageFromBytes> find(const std::string& name) const;
    // Forgets the image of that name: a later push of the name is stored anew.
    void release(const std::string& name);
    // The pixel and file bytes the store holds.
    uint64_t bytes_held() const;
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const ImageFromBytes>> images_; // mutex_
    uint64_t bytes_ = 0;                                                            // mutex_
};

// The vertex shader's push constants: the transform (four rows of four floats; a point is the row
// vector (x, y, 0, 1) times it) and the engine's translation.
struct UiPushConstants {
    float transform[16];
    float translation[2];
};
static_assert(sizeof(UiPushConstants) == 72);

class UiRenderInterface final : public markup::RenderInterface {
public:
    // Builds the shaders, sampler, layout and pipelines on `device` and its upload path. Objects
    // that could not be made are reported by the render interface; `valid` then says false and
    // frames draw nothing. `images` (outliving the renderer) is the store load_texture reads.
    // `frames_in_flight` (at least 1) is the present loop's bound described at the top.
    UiRenderInterface(trelm::RenderInterface* render_interface, trelm::RenderDevice* device, ImageStore& images,
                      uint32_t frames_in_flight);
    // Destroys everything at once: the caller has waited for every submitted frame.
    ~UiRenderInterface() override;
    UiRenderInterface(const UiRenderInterface&) = delete;
    UiRenderInterface& operator=(const UiRenderInterface&) = delete;

    bool valid() const { return valid_; }

    // Begins a UI frame of width x height pixels on `list`, which is being recorded and, in
    // single-sample mode, has the target framebuffer bound.
    void start(trelm::RenderCommandList* list, uint32_t width, uint32_t height);
    // Finishes the frame; in multisampled mode the UI is laid over `framebuffer` here.
    void end(trelm::RenderCommandList* list, trelm::RenderFramebuffer* framebuffer);

    // Copies the image into the image store. Any thread.
    void queue_image_from_bytes(const std::string& name, std::span<const uint8_t> bytes);
    void queue_image_from_rgba32(const std::string& name, std::span<const uint8_t> pixels, int32_t width,
                                 int32_t height);

    // markup::RenderInterface.
    void render_geometry(const markup::Vertex* vertices, int num_vertices, const uint32_t* indices, int num_indices,
                         markup::TextureHandle texture, markup::Vector2f translation) override;
    void enable_scissor_region(bool enable) override { scissor_enabled_ = enable; }
    void set_scissor_region(int x, int y, int width, int height) override;
    // The image stored under `source`: handle 1 and 1 x 1 (drawn transparent) when none is stored,
    // and when raw pixels do not hold width x height x 4 bytes; false when the bytes are no image
    // the loaders read.
    bool load_texture(markup::TextureHandle& handle, markup::Vector2i& dimensions, const std::string& source) override;
    bool generate_texture(markup::TextureHandle& handle, const uint8_t* rgba, markup::Vector2i dimensions) override;
    // Handles 2 and up: the texture is retired into the set of the frame being recorded, or
    // between frames of the frame that ended last (see the top); 0 and 1 stay.
    void release_texture(markup::TextureHandle handle) override;
    void set_transform(const markup::Matrix4* transform) override;

    // State the frame records with, for tests.
    bool multisampled() const { return sample_count_ > 1; }
    trelm::RenderFormat render_format() const { return render_format_; }
    const UiPushConstants& pushed() const { return pushed_; }
    const float* projection() const { return projection_; }
    // The capacity of the geometry buffers of the frame being recorded (between frames: of the
    // next frame).
    uint32_t vertex_capacity() const;
    uint32_t index_capacity() const;
    // The scissor rectangle the last draw used.
    const trelm::RenderRect& last_scissor() const { return last_scissor_; }
    size_t texture_count() const { return textures_.size(); }
    // Objects retired and not yet destroyed.
    size_t retired_count() const;

private:
    struct TextureEntry {
        std::unique_ptr<trelm::RenderTexture> texture;
        std::unique_ptr<trelm::RenderDescriptorSet> set;
        bool transitioned = false;
    };
    struct DynamicBuffer {
        std::unique_ptr<trelm::RenderBuffer> buffer;
        uint32_t capacity = 0;
        uint32_t used = 0;
        uint8_t* mapped = nullptr;
        trelm::RenderBufferFlags flags = trelm::RenderBufferFlag::NONE;
    };
    // GPU objects kept until the frame that may still read them has finished; destroyed sets and
    // framebuffers first, then what they point at.
    struct Retired {
        std::vector<std::unique_ptr<trelm::RenderDescriptorSet>> sets;
        std::vector<std::unique_ptr<trelm::RenderFramebuffer>> framebuffers;
        std::vector<std::unique_ptr<trelm::RenderTexture>> textures;
        std::vector<std::unique_ptr<trelm::RenderBuffer>> buffers;
        void release();
        size_t size() const { return sets.size() + framebuffers.size() + textures.size() + buffers.size(); }
        void take(Retired& other);
    };
    // What one frame in flight owns.
    struct FrameSlot {
        DynamicBuffer vertices;
        DynamicBuffer indices;
        Retired retired;
    };

    void create_objects();
    std::unique_ptr<trelm::RenderPipeline> create_pipeline(uint32_t samples, bool composite);
    // The entry of `handle`, making the textures of handles 0 and 1 on first use; null when it
    // cannot be made.
    TextureEntry* entry_for(markup::TextureHandle handle);
    bool texture_from_pixels(markup::TextureHandle handle, const uint8_t* rgba, uint32_t width, uint32_t height);
    // Runs the copy list recorded by `record` on the copy queue and waits for it.
    template <typename Record>
    void upload(const Record& record);
    std::unique_ptr<trelm::RenderDescriptorSet> make_texture_set(const trelm::RenderTexture* texture);
    // Appends `bytes` to the buffer (growing it); the offset they start at, or false when the
    // buffer could not take them.
    bool append(DynamicBuffer& buffer, const void* bytes, uint64_t size, uint32_t& offset);
    void recreate_targets(uint32_t width, uint32_t height);
    void update_product();
    FrameSlot& slot() { return slots_[frame_index_ % slots_.size()]; }
    const FrameSlot& slot() const { return slots_[frame_index_ % slots_.size()]; }

    trelm::RenderInterface* render_interface_;
    trelm::RenderDevice* device_;
    ImageStore& images_;
    bool valid_ = false;
    trelm::RenderFormat render_format_ = trelm::UNKNOWN;
    trelm::RenderRect last_scissor_;
    struct {
        int32_t x = 0, y = 0, width = 0, height = 0;
    } scissor_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t sample_count_ = 1;
    float projection_[16];
    float transform_[16];
    UiPushConstants pushed_{};

    std::unordered_map<markup::TextureHandle, TextureEntry> textures_;
    markup::TextureHandle next_handle_ = 2;
    std::unordered_set<markup::TextureHandle> warned_handles_;

    std::vector<FrameSlot> slots_;
    uint64_t frame_index_ = 0;
    Retired pending_; // retired since the last end; joins that frame's slot there

    std::unique_ptr<trelm::RenderSampler> sampler_;
    std::unique_ptr<trelm::RenderShader> vertex_shader_;
    std::unique_ptr<trelm::RenderShader> pixel_shader_;
    trelm::RenderDescriptorSetBuilder sampler_set_builder_;
    trelm::RenderDescriptorSetBuilder texture_set_builder_;
    uint32_t texture_index_ = 0;
    std::unique_ptr<trelm::RenderDescriptorSet> sampler_set_;
    std::unique_ptr<trelm::RenderPipelineLayout> layout_;
    std::unique_ptr<trelm::RenderPipeline> pipeline_;
    std::unique_ptr<trelm::RenderPipeline> multisampled_pipeline_;
    std::unique_ptr<trelm::RenderPipeline> composite_pipeline_;

    std::unique_ptr<trelm::RenderTexture> multisampled_target_;
    std::unique_ptr<trelm::RenderTexture> resolve_target_;
    std::unique_ptr<trelm::RenderFramebuffer> multisampled_framebuffer_;
    std::unique_ptr<trelm::RenderDescriptorSet> resolve_set_;
    std::unique_ptr<trelm::RenderBuffer> fullscreen_buffer_;

    std::unique_ptr<trelm::RenderCommandQueue> copy_queue_;
    std::unique_ptr<trelm::RenderCommandList> copy_list_;
    std::unique_ptr<trelm::RenderCommandFence> copy_fence_;
    std::unique_ptr<trelm::RenderBuffer> staging_;
    uint64_t staging_capacity_ = 0;

    trelm::RenderCommandList* list_ = nullptr; // the frame being recorded
    bool scissor_enabled_ = false;
};

} // namespace tavricui
