// The software rasteriser as it was before its span-based rewrite, kept as the reference the
// drawing benchmark measures the current one against in the same run: every triangle tests
// every pixel centre of its bounding box, and each covered pixel is blended in floats.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "markup/render_interface.h"

namespace markup_bench {

class BaselineRasteriser final : public markup::RenderInterface {
public:
    BaselineRasteriser(int width, int height);

    void clear(markup::Colour colour);
    size_t triangles_drawn() const { return triangles_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }

    void render_geometry(const markup::Vertex* vertices, int num_vertices, const uint32_t* indices, int num_indices,
                         markup::TextureHandle texture, markup::Vector2f translation) override;
    void enable_scissor_region(bool enable) override { scissor_enabled_ = enable; }
    void set_scissor_region(int x, int y, int width, int height) override { scissor_ = {x, y, width, height}; }
    bool load_texture(markup::TextureHandle&, markup::Vector2i&, const std::string&) override { return false; }
    bool generate_texture(markup::TextureHandle& handle, const uint8_t* rgba, markup::Vector2i dimensions) override;
    void release_texture(markup::TextureHandle handle) override { textures_.erase(handle); }
    void set_transform(const markup::Matrix4* transform) override;

private:
    struct Texture {
        int width = 0, height = 0;
        std::vector<uint8_t> rgba;
    };
    void raster_triangle(const markup::Vertex& a, const markup::Vertex& b, const markup::Vertex& c, markup::Vector2f pa,
                         markup::Vector2f pb, markup::Vector2f pc, const Texture* texture);

    int width_, height_;
    std::vector<uint8_t> pixels_;
    bool scissor_enabled_ = false;
    struct {
        int x, y, w, h;
    } scissor_{0, 0, 0, 0};
    markup::Matrix4 transform_;
    bool has_transform_ = false;
    std::unordered_map<markup::TextureHandle, Texture> textures_;
    markup::TextureHandle next_handle_ = 1;
    size_t triangles_ = 0;
};

} // namespace markup_bench
