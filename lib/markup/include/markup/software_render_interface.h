// A render interface that rasterises into an RGBA image in memory and writes PNG files: lets
// tests and markup-dump look at a document without a GPU.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "markup/render_interface.h"

namespace markup {

// One thread at a time.
class SoftwareRenderInterface final : public RenderInterface {
public:
    SoftwareRenderInterface(int width, int height);

    void clear(Colour colour);
    // Images that load_texture finds by name, before looking at files.
    void add_image(const std::string& name, std::vector<uint8_t> rgba, int width, int height);
    // An image another store holds under a name: encoded file bytes (PNG), or RGBA pixels of
    // width x height.
    struct SourceImage {
        bool encoded = false;
        std::vector<uint8_t> bytes;
        int width = 0, height = 0;
    };
    using ImageSource = std::function<std::optional<SourceImage>(const std::string& name)>;
    // Asked by load_texture after the added images and before files; null removes it.
    void set_image_source(ImageSource source) { image_source_ = std::move(source); }
    // Lets load_texture read PNG files below `root`; names that are absolute or climb out with
    // ".." are refused.
    void set_image_root(std::filesystem::path root) { image_root_ = std::move(root); }

    Colour pixel(int x, int y) const;
    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    // False (with a log message) when the file cannot be written.
    bool write_png(const std::filesystem::path& path) const;

    size_t texture_count() const { return textures_.size(); }
    size_t triangles_drawn() const { return triangles_; }

    void render_geometry(const Vertex* vertices, int num_vertices, const uint32_t* indices, int num_indices,
                         TextureHandle texture, Vector2f translation) override;
    void enable_scissor_region(bool enable) override { scissor_enabled_ = enable; }
    void set_scissor_region(int x, int y, int width, int height) override { scissor_ = {x, y, width, height}; }
    bool load_texture(TextureHandle& handle, Vector2i& dimensions, const std::string& source) override;
    bool generate_texture(TextureHandle& handle, const uint8_t* rgba, Vector2i dimensions) override;
    void release_texture(TextureHandle handle) override { textures_.erase(handle); }
    void set_transform(const Matrix4* transform) override;

private:
    struct Texture {
        int width = 0, height = 0;
        std::vector<uint8_t> rgba;
    };
    struct Image {
        std::vector<uint8_t> rgba;
        int width = 0, height = 0;
    };
    void raster_triangle(const Vertex& a, const Vertex& b, const Vertex& c, Vector2f pa, Vector2f pb, Vector2f pc,
                         const Texture* texture);
    // The two triangles of an axis-aligned quad of one colour (text, images, plain rectangles)
    // as one rectangle; false when the quad is not of that kind.
    bool raster_quad(const Vertex* quad, const Vector2f* placed, const Texture* texture);
    // The clip rectangle: the canvas, narrowed by the scissor region when it is on.
    void clip_bounds(int& x0, int& y0, int& x1, int& y1) const;

    int width_, height_;
    std::vector<uint8_t> pixels_;
    bool scissor_enabled_ = false;
    struct {
        int x, y, w, h;
    } scissor_{0, 0, 0, 0};
    Matrix4 transform_;
    bool has_transform_ = false;
    std::unordered_map<TextureHandle, Texture> textures_;
    std::unordered_map<std::string, Image> images_;
    std::filesystem::path image_root_;
    ImageSource image_source_;
    TextureHandle next_handle_ = 1;
    size_t triangles_ = 0;
};

} // namespace markup
