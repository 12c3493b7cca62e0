// The texture and image-view exports and the texture ids. A texture is an image in the UI's image
// store under its name ("?/mod_api/<id>"); the renderers load it when an image element names it.
#include <mutex>
#include <vector>

#include "../menus_state.h"
#include "export_table.h"
#include "guest_call.h"
#include "tavric/overlays.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/basic.h"
#include "tavricui_menus/api/ui_api.h"

namespace tavricui {

namespace {

// Reused by every texture made on this thread; the image store takes its own copy.
std::vector<uint8_t>& staging_buffer() {
    thread_local std::vector<uint8_t> buffer;
    return buffer;
}

api::GuestCall call_of(uint8_t* rdram, CpuContext* ctx, const char* function) {
    return api::GuestCall(rdram, ctx, api::ui_api_images_file, function);
}

void create_texture_rgba32_export(uint8_t* rdram, CpuContext* ctx) {
    const api::GuestCall call = call_of(rdram, ctx, "tavricui_create_texture_rgba32");
    const uint32_t width = call.arg(1);
    const uint32_t height = call.arg(2);
    // In 64 bits: a size that wraps in 32 would queue fewer bytes than the dimensions promise.
    const uint64_t size = uint64_t{width} * height * 4;
    std::vector<uint8_t>& bytes = staging_buffer();
    call.read_block(call.arg(0), size, bytes);
    const uint32_t id = next_mod_texture_id();
    queue_image_from_rgba32(mod_texture_name(id), bytes, static_cast<int32_t>(width), static_cast<int32_t>(height));
    call.set_result(id);
}

void create_texture_image_bytes_export(uint8_t* rdram, CpuContext* ctx) {
    const api::GuestCall call = call_of(rdram, ctx, "tavricui_create_texture_image_bytes");
    std::vector<uint8_t>& bytes = staging_buffer();
    call.read_block(call.arg(0), call.arg(1), bytes);
    const uint32_t id = next_mod_texture_id();
    queue_image_from_bytes(mod_texture_name(id), bytes);
    call.set_result(id);
}

void destroy_texture_export(uint8_t* rdram, CpuContext* ctx) {
    const api::GuestCall call = call_of(rdram, ctx, "release_texture");
    const uint32_t id = call.arg(0);
    const std::string name = mod_texture_name(id);
    ModTextureIds& ids = menus_context().mod_textures;
    {
        std::lock_guard lock(ids.mutex);
        if (ids.live.erase(id) == 0) {
            call.fail("Fatal error in mod - attempted to destroy texture that doesn't exist!", __LINE__);
        }
    }
    // Released after the id lock: releasing takes the UI lock, which a thread with a context open
    // holds while it may wait for the id lock to make a texture. Ids are never handed out again,
    // so nothing can queue this name meanwhile.
    release_image(name);
}

void create_imageview_export(uint8_t* rdram, CpuContext* ctx) {
    const api::GuestCall call = call_of(rdram, ctx, "tavricui_create_imageview");
    ContextId context{call.arg(0)};
    Element* parent = call.parent(context, call.arg(1));
    const std::string name = mod_texture_name(call.arg(2));
    call.set_result(context.create_element<Image>(parent, name)->resource_id().slot_map_key);
}

void set_imageview_texture_export(uint8_t* rdram, CpuContext* ctx) {
    const api::GuestCall call = call_of(rdram, ctx, "tavricui_set_imageview_texture");
    Element* element =
        call.element(call.arg(0), "Fatal error in mod - attempted to set texture of non-element", __LINE__);
    element->set_src(mod_texture_name(call.arg(1)));
}

constexpr api::ExportEntry image_exports[] = {
    {"tavricui_create_texture_rgba32", create_texture_rgba32_export},
    {"tavricui_create_texture_image_bytes", create_texture_image_bytes_export},
    {"tavricui_destroy_texture", destroy_texture_export},
    {"tavricui_create_imageview", create_imageview_export},
    {"tavricui_set_imageview_texture", set_imageview_texture_export},
};

} // namespace

std::string mod_texture_name(uint32_t id) { return "?/mod_api/" + std::to_string(id); }

uint32_t next_mod_texture_id() {
    ModTextureIds& ids = menus_context().mod_textures;
    std::lock_guard lock(ids.mutex);
    const uint32_t id = ids.next++;
    ids.live.insert(id);
    return id;
}

void register_image_exports() {
    for (const api::ExportEntry& entry : image_exports) {
        tavric::overlays::register_base_export(entry.name, entry.function);
    }
}

} // namespace tavricui
