// The abstract drawing interface the engine draws every document through, and the texture
// database keyed by source name.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "markup/types.h"

namespace markup {

// 20 bytes: position in pixels, straight-alpha colour, texture coordinate.
struct Vertex {
    Vector2f position;
    Colour colour;
    Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20);

// 0 means no texture (draw with opaque white).
using TextureHandle = uint64_t;

// Called on the thread that renders the context.
class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual void render_geometry(const Vertex* vertices, int num_vertices, const uint32_t* indices, int num_indices,
                                 TextureHandle texture, Vector2f translation) = 0;
    virtual void enable_scissor_region(bool enable) = 0;
    virtual void set_scissor_region(int x, int y, int width, int height) = 0;
    // Loads the image named `source`; false when it cannot be loaded.
    virtual bool load_texture(TextureHandle& handle, Vector2i& dimensions, const std::string& source) = 0;
    // Makes a texture from straight-alpha RGBA8 pixels, rows of width * 4 bytes.
    virtual bool generate_texture(TextureHandle& handle, const uint8_t* rgba, Vector2i dimensions) = 0;
    virtual void release_texture(TextureHandle handle) = 0;
    // The transform applied to the positions of later geometry; null resets it to identity.
    virtual void set_transform(const Matrix4* transform) = 0;
};

// Textures of image sources, loaded through the render interface on first use.
class TextureDatabase {
public:
    struct Entry {
        TextureHandle handle = 0;
        Vector2i dimensions;
        bool loaded = false; // false: the load failed (kept so it is not retried every frame)
    };
    // The texture of `source`, loading it when needed; null without a render interface.
    const Entry* get(RenderInterface* render, const std::string& source);
    void release(RenderInterface* render, const std::string& source);
    void release_all(RenderInterface* render);
    size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace markup
