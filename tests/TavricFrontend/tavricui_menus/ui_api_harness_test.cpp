// A test acting as a mod: it builds a screen only through the exports, as guest code would, and
// the software render interface draws it with the texture from the UI's image store.
#include <memory>
#include <string>
#include <vector>

#include "markup/font_engine.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/value_editors.h"
#include "ui_api_fixture.h"

namespace {

using namespace ui_api_test;
using tavricui::ContextId;
using tavricui::ResourceId;

// Builds a screen with a label, a slider and an image view through the exports, draws it in
// software and checks the result by element state and by pixel colour. The fixture supplies a
// font, connects the image store to the renderer and clears the target to black. The order
// matters: build in an open context, close and show it, draw frames, then open it again to look
// the elements up.
constexpr uint32_t root = 0xFFFFFFFEu;

class ModUiHarness : public ApiFixture {
public:
    void SetUp() override {
        ApiFixture::SetUp();
        fonts->load_face("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false);
        markup_context->set_font_engine(fonts.get());
        tavricui::use_image_store(*render);
        // On opaque black, any red or bright pixel must come from the screen being drawn.
        render->clear({0, 0, 0, 255});
    }
    void TearDown() override {
        tavricui::try_close_current_context();
        ApiFixture::TearDown();
    }

    // The pixels inside the element's box whose colour `match` accepts.
    template <typename Match>
    int count_pixels(tavricui::Element* element, Match match) const {
        const int left = static_cast<int>(element->get_absolute_left());
        const int top = static_cast<int>(element->get_absolute_top());
        const int width = static_cast<int>(element->get_client_width());
        const int height = static_cast<int>(element->get_client_height());
        int count = 0;
        // Clamped to the render target, so an element partly off screen is counted only where
        // pixels exist. An empty box gives 0.
        for (int y = std::max(top, 0); y < std::min(top + height, render->height()); ++y) {
            for (int x = std::max(left, 0); x < std::min(left + width, render->width()); ++x) {
                count += match(render->pixel(x, y)) ? 1 : 0;
            }
        }
        return count;
    }

    std::shared_ptr<markup::FontEngine> fonts = std::make_shared<markup::FontEngine>();
};

TEST_F(ModUiHarness, AModScreenShowsItsLabelSliderAndTexture) {
    ContextId context{call_v0("tavricui_create_context", {})};
    call("tavricui_open_context", {context.slot_map_key});
    const uint32_t label =
        call_v0("tavricui_create_label", {context.slot_map_key, root, put_string(scratch, "Hello"), 1u});
    // The colour is passed by address, as four bytes in game memory. White makes the label stand
    // out from the black background.
    call("tavricui_set_color", {label, put_bytes(scratch + 0x40, {0xFF, 0xFF, 0xFF, 0xFF})});
    // The first four arguments go in registers and the other three on the stack from sp + 16.
    const uint32_t slider = call_v0("tavricui_create_slider", {context.slot_map_key, root, 2u, float_bits(0.0f)},
                                    {float_bits(10.0f), float_bits(1.0f), float_bits(4.0f)});

    std::vector<uint8_t> red;
    for (int i = 0; i < 16 * 16; ++i) {
        red.insert(red.end(), {0xFF, 0x00, 0x00, 0xFF});
    }
    // 16 * 16 * 4 = 1024 bytes, placed clear of the label string and the colour written above.
    const uint32_t texture = call_v0("tavricui_create_texture_rgba32", {put_bytes(scratch + 0x1000, red), 16u, 16u});
    const uint32_t view = call_v0("tavricui_create_imageview", {context.slot_map_key, root, texture});
    call("tavricui_set_width", {view, float_bits(64.0f), 0u});
    call("tavricui_set_height", {view, float_bits(64.0f), 0u});
    call("tavricui_close_context", {context.slot_map_key});
    call("tavricui_show_context", {context.slot_map_key});
    {
        // The document is used directly here, not through an export, so the test takes the UI
        // mutex itself.
        std::lock_guard ui(tavricui::ui_mutex());
        context.get_document()->show(markup::FocusFlag::None);
    }
    frame({context});
    frame({context});

    // Ids are looked up in the open context, so it must be open again before the elements are
    // read.
    context.open();
    auto* slider_element = dynamic_cast<tavricui::Slider*>(ResourceId{slider}.get());
    ASSERT_NE(slider_element, nullptr);
    // Value 4 in the range 0 to 10 puts the handle at 40 percent.
    EXPECT_FLOAT_EQ(slider_element->handle_percent(), 40.0f);
    tavricui::Element* view_element = ResourceId{view}.get_element();
    tavricui::Element* label_element = ResourceId{label}.get_element();
    const auto is_red = [](markup::Colour c) { return c.red > 200 && c.green < 40 && c.blue < 40; };
    const auto is_bright = [](markup::Colour c) { return c.red > 128 && c.green > 128 && c.blue > 128; };
    const float view_area = view_element->get_client_width() * view_element->get_client_height();
    EXPECT_GT(view_area, 0.0f);
    // Leaves a tenth of the box for edge pixels: a 64 by 64 box needs 3686 red pixels of 4096.
    EXPECT_GE(count_pixels(view_element, is_red), static_cast<int>(view_area * 0.9f));
    // Glyphs cover only a small part of the label's box, so a low count is enough to show that
    // text was drawn.
    EXPECT_GT(count_pixels(label_element, is_bright), 10);
    context.close();
    call("tavricui_destroy_texture", {texture});
}

} // namespace
