// A document drawn through the UI renderer on the software Vulkan driver next to the same document
// drawn by the markup engine's software render interface: text, rounded borders, an SVG icon, an
// image and a rotated box must come out alike.
//
// Tolerance. The two rasterise edges differently (the GPU samples pixel centres, the software
// interface weighs exact edge crossings) and the GPU filters textures linearly, so the pictures
// may differ along edges and glyph outlines. A pixel counts as differing when one of its channels
// is more than 16 apart: at most 1% of the pixels may differ, and at most 0.2% by more than 64. A
// wrong colour, a missing or misplaced element, a wrong blend or a texture of the wrong rows fails
// far beyond that.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "lavapipe_test.h"
#include "markup/context.h"
#include "markup/document.h"
#include "markup/font_engine.h"
#include "markup/software_render_interface.h"
#include "markup/style_sheet.h"
#include "tavricui/render/ui_render_interface.h"
#include "ui_test_support.h"

namespace {

constexpr int width = 320;
constexpr int height = 200;
const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const char* const sheet_text =
    "div { display: block; }"
    "body { width: 100%; height: 100%; background-color: #182030; color: #f0f0f0;"
    " font-family: \"DejaVu Sans\"; font-size: 20px; }"
    "#title { position: absolute; left: 16px; top: 10px; }"
    "#card { position: absolute; left: 16px; top: 48px; width: 150px; height: 80px; box-sizing: border-box;"
    " background-color: #2050d0; border: 5px #ffc000; border-radius: 24px; }"
    "#icon { position: absolute; left: 190px; top: 48px; width: 32px; height: 32px; color: #40e060; }"
    "#pic { position: absolute; left: 240px; top: 48px; width: 64px; height: 32px; }"
    "#turned { position: absolute; left: 200px; top: 110px; width: 50px; height: 50px; background-color: #d03030;"
    " transform: rotate(30deg); }"
    "#faint { position: absolute; left: 16px; top: 150px; width: 120px; height: 30px; background-color: #ffffff;"
    " opacity: 0.4; border-radius: 8px; }";

const char* const body_text =
    R"(<div id="title">Settings: Ag 123</div><div id="card"></div><svg id="icon" src="icons/star.svg"/>)"
    R"(<img id="pic" src="pic"/><div id="turned"></div><div id="faint"></div>)";

const char* const star_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">)"
    R"(<polygon points="16,2 20,12 30,12 22,19 25,30 16,23 7,30 10,19 2,12 12,12" fill="currentColor"/></svg>)";

// 16 x 8 pixels: a red-to-blue ramp across, the lower half half-transparent.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            rgba.push_back(uint8_t(255 - x * 16));
            rgba.push_back(uint8_t(y * 30));
            rgba.push_back(uint8_t(x * 16));
            rgba.push_back(y < 4 ? 255 : 128);
        }
    }
    return rgba;
}

// One markup context over its own fonts, drawing through `render`.
struct Screen {
    std::shared_ptr<markup::FontEngine> fonts = std::make_shared<markup::FontEngine>();
    std::unique_ptr<markup::Context> context;

    Screen(markup::RenderInterface& render, const std::filesystem::path& folder) {
        fonts->load_face(dejavu, false);
        context = std::make_unique<markup::Context>("compare", markup::Vector2i{width, height}, fonts);
        context->set_font_engine(fonts.get());
        context->set_render_interface(&render);
        auto sheet = std::make_shared<markup::StyleSheetContainer>();
        sheet->load_from_memory(sheet_text, "compare.rcss");
        markup::ElementDocument* document = context->create_document();
        document->set_source_url((folder / "screen.markup").string());
        document->set_style_sheet_container(sheet);
        document->set_inner_markup(body_text);
        document->show(markup::FocusFlag::None);
        context->update();
    }
    ~Screen() {
        // The engine's textures go back to the interface that made them while it is alive.
        context.reset();
    }
};

class UiDocumentLavapipeTest : public Vexil::test::LavapipeTest {};

TEST_F(UiDocumentLavapipeTest, ADocumentMatchesTheSoftwareRendering) {
    if (!std::filesystem::exists(dejavu)) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    test_support::TempFolder folder{"tavricui"};
    std::filesystem::create_directories(folder.path() / "icons");
    folder.write("icons/star.svg", star_svg);
    const std::vector<uint8_t> pic = picture();
    const std::array<uint8_t, 4> clear = {0, 0, 0, 255};

    markup::SoftwareRenderInterface canvas(width, height);
    canvas.add_image("pic", pic, 16, 8);
    canvas.clear({clear[0], clear[1], clear[2], clear[3]});
    {
        Screen screen(canvas, folder.path());
        ASSERT_TRUE(screen.context->render());
    }

    tavricui::ImageStore images;
    auto ui = std::make_unique<tavricui::UiRenderInterface>(renderInterface(), device(), images, 1);
    ASSERT_TRUE(ui->valid());
    if (ui->multisampled()) {
        GTEST_SKIP() << "compares the single-sample path of a device without 8-sample render targets";
    }
    ui->queue_image_from_rgba32("pic", pic, 16, 8);
    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.format = ui->render_format();
    desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
    std::unique_ptr<trelm::RenderTexture> target = device()->createTexture(desc);
    const trelm::RenderTexture* colors[] = {target.get()};
    trelm::RenderFramebufferDesc framebuffer_desc;
    framebuffer_desc.colorAttachments = colors;
    framebuffer_desc.colorAttachmentsCount = 1;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer = device()->createFramebuffer(framebuffer_desc);
    {
        Screen screen(*ui, folder.path());
        run([&](trelm::RenderCommandList& list) {
            const trelm::RenderTextureBarrier to_color = {target.get(), trelm::RenderTextureLayout::COLOR_WRITE};
            list.barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
            ui->start(&list, width, height);
            EXPECT_TRUE(screen.context->render());
            ui->end(&list, framebuffer.get());
        });
    }
    const std::vector<uint8_t> gpu = readRenderTarget(*target, desc);
    ASSERT_EQ(gpu.size(), canvas.pixels().size());
    const bool bgra = desc.format == trelm::B8G8R8A8_UNORM;

    size_t differing = 0;
    size_t far_apart = 0;
    for (size_t i = 0; i < gpu.size(); i += 4) {
        const int got[3] = {gpu[i + (bgra ? 2 : 0)], gpu[i + 1], gpu[i + (bgra ? 0 : 2)]};
        int worst = 0;
        for (int k = 0; k < 3; ++k) {
            worst = std::max(worst, std::abs(got[k] - int(canvas.pixels()[i + k])));
        }
        differing += worst > 16 ? 1 : 0;
        far_apart += worst > 64 ? 1 : 0;
    }
    const size_t pixels = gpu.size() / 4;
    RecordProperty("differing_pixels", int(differing));
    EXPECT_LE(differing, pixels / 100) << differing << " of " << pixels << " pixels differ by more than 16";
    EXPECT_LE(far_apart, pixels * 2 / 1000) << far_apart << " of " << pixels << " pixels differ by more than 64";
    if (HasFailure()) {
        const auto out = std::filesystem::temp_directory_path() / "ui_document_software.png";
        canvas.write_png(out);
        ADD_FAILURE() << "the software rendering is in " << out;
    }

    // The picture is worth little if the document drew nothing: the parts are where they belong.
    const auto software = [&](int x, int y) {
        const markup::Colour c = canvas.pixel(x, y);
        return std::array<int, 3>{c.red, c.green, c.blue};
    };
    EXPECT_EQ(software(90, 88), (std::array<int, 3>{0x20, 0x50, 0xD0})) << "card";
    EXPECT_EQ(software(206, 70), (std::array<int, 3>{0x40, 0xE0, 0x60})) << "icon";
    EXPECT_EQ(software(300, 5), (std::array<int, 3>{0x18, 0x20, 0x30})) << "background";
}

} // namespace
