// The image store the UI renderers read: images queued and released by name.
#include <algorithm>

#include "markup/software_render_interface.h"
#include "tavricui/core/ui_hooks.h"
#include "ui_state.h"

namespace tavricui {

// Replaces the previous observer, under the mutex that tell_image_observer takes to read it. An
// empty one switches the notices off.
void set_image_store_observer(ImageStoreObserver observer) {
    UiRuntime& runtime = ui_runtime();
    std::lock_guard lock(runtime.image_observer_mutex);
    runtime.image_observer = std::move(observer);
}

namespace {

void tell_image_observer(bool queued, const std::string& name) {
    UiRuntime& runtime = ui_runtime();
    // The observer is copied under the lock and called after the lock is released, so it may
    // itself call set_image_store_observer without blocking on the mutex.
    ImageStoreObserver observer;
    {
        std::lock_guard lock(runtime.image_observer_mutex);
        observer = runtime.image_observer;
    }
    if (observer) {
        observer(queued, name);
    }
}

} // namespace

// The observer hears of the image before it is in the store. The bytes are copied, so the caller's
// buffer is needed only during the call.
void queue_image_from_bytes(const std::string& name, std::span<const uint8_t> bytes) {
    tell_image_observer(true, name);
    ImageFromBytes image;
    image.kind = ImageFromBytes::Kind::Encoded;
    image.name = name;
    image.bytes.assign(bytes.begin(), bytes.end());
    ui_runtime().images.push(std::move(image));
}

void queue_image_from_rgba32(const std::string& name, std::span<const uint8_t> pixels, int32_t width, int32_t height) {
    tell_image_observer(true, name);
    ImageFromBytes image;
    image.kind = ImageFromBytes::Kind::Rgba;
    // A negative size becomes 0. Converted directly, -5 would turn into 4294967291.
    image.width = static_cast<uint32_t>(std::max(width, 0));
    image.height = static_cast<uint32_t>(std::max(height, 0));
    image.name = name;
    image.bytes.assign(pixels.begin(), pixels.end());
    ui_runtime().images.push(std::move(image));
}

ImageStore& image_store() { return ui_runtime().images; }

void use_image_store(markup::SoftwareRenderInterface& render) {
    render.set_image_source([](const std::string& name) -> std::optional<markup::SoftwareRenderInterface::SourceImage> {
        const std::shared_ptr<const ImageFromBytes> image = image_store().find(name);
        // An unknown name gives no image at all, which the renderer can tell apart from an image
        // with no bytes.
        if (image == nullptr) {
            return std::nullopt;
        }
        markup::SoftwareRenderInterface::SourceImage source;
        source.encoded = image->kind == ImageFromBytes::Kind::Encoded;
        source.bytes = image->bytes;
        source.width = static_cast<int>(image->width);
        source.height = static_cast<int>(image->height);
        return source;
    });
}

// The image leaves the store before its texture is released, so a texture asked for again
// afterwards does not find the old image there.
void release_image(const std::string& name) {
    tell_image_observer(false, name);
    ui_runtime().images.release(name);
    // The current context is closed before the UI mutex is taken, and opened again only after the
    // inner scope has let go of the mutex.
    const ContextId reopen = try_close_current_context();
    {
        std::lock_guard lock(ui_mutex());
        // The markup context the UI builds in draws through one of the render interfaces that read
        // the image store.
        if (markup::Context* context = get_markup_context()) {
            context->textures().release(context->render_interface(), name);
        }
    }
    if (!reopen.is_null()) {
        ContextId(reopen).open();
    }
}

} // namespace tavricui
