// ui-gallery: one screen holding every kind of UI element in its main states (buttons of each size
// and colour scheme, a disabled one, icon and pill buttons, labels, an SVG icon and an image, toggles
// on, off and disabled, an icon toggle, a focused text field and a password field, an open select,
// a slider, radios, a tab set, a scroll container) beside a tabbed modal with its header and footer,
// written as a PNG. By default the UI renderer draws it offscreen on the software Vulkan driver;
// with --software the markup engine's software render interface does. The first thing to run to
// see the UI.
//
// Usage: ui-gallery [--software] [--assets FOLDER] [OUTPUT.png]
//   --assets  the folder holding "icons/..." (default: the build's assets folder)
//   OUTPUT    default "ui-gallery.png", or "ui-gallery-software.png" with --software
//
// After the picture it prints one "probe NAME X Y W H" line per landmark (the checked and the
// unchecked toggle with their knobs, the open select's drop-down box, the first glyph of the modal's
// footer) with its box in pixels, so a test can look at the right pixels without knowing the layout.
#include <stb_image_write.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/element.h"
#include "markup/font_engine.h"
#include "markup/form_controls.h"
#include "markup/software_render_interface.h"
#include "platform/clock.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_state.h"
#include "tavricui/core/color_parser.h"
#include "tavricui/core/still_clock.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/basic.h"
#include "tavricui/elements/button.h"
#include "tavricui/elements/clickable.h"
#include "tavricui/elements/containers.h"
#include "tavricui/elements/modal.h"
#include "tavricui/elements/select.h"
#include "tavricui/elements/tabs.h"
#include "tavricui/elements/toggle.h"
#include "tavricui/elements/value_editors.h"
#include "tavricui/program_config.h"
#include "tavricui/render/ui_render_interface.h"
#include "tavricui_menus/program_ui_host.h"

namespace {

namespace fs = std::filesystem;
using namespace tavricui;

// The markup context, the software canvas and the GPU target all take their size from these two
// values, so the probe boxes and the picture share one pixel grid.
constexpr int screen_width = 1280;
constexpr int screen_height = 720;
// Used twice: as the width of the gallery's page and as the left edge of the modal, so the two
// parts meet without overlapping. With a dp equal to a pixel the modal gets 1280 - 720 = 560.
constexpr float gallery_width = 720.0f;
// Given to setenv without overwriting, so a VK_ICD_FILENAMES already in the environment wins. The
// file name is the x86-64 one; on another architecture set the variable yourself.
constexpr const char* software_driver = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
// The key that ties the Image element to its pixels. Each drawing path hands the pixels to its
// render interface under this name before the gallery is built, so keep all the uses on this
// constant.
constexpr const char* picture_name = "gallery-picture";
const fs::path font_folder = "/usr/share/fonts/truetype/dejavu";

// What the command line chose. `output` stays empty while the arguments are read, because its
// default depends on `software`, which may come after it.
struct Options {
    bool software = false;
    fs::path assets = TAVRIC_GALLERY_ASSETS;
    fs::path output;
};

// 32 x 16 pixels: a red-to-blue ramp across, green growing downwards.
std::vector<uint8_t> picture_pixels() {
    // Rows run from the top, four bytes to a pixel, so the result holds 32 * 16 * 4 = 2048 bytes.
    // Both drawing paths pass 32 and 16 on as literals, so a change of size here must be made
    // there too.
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            // The factors keep each channel within a byte: red falls from 255 to 255 - 31 * 8 = 7,
            // blue rises to 31 * 8 = 248 and green to 15 * 16 = 240.
            rgba.push_back(uint8_t(255 - x * 8));
            rgba.push_back(uint8_t(y * 16));
            rgba.push_back(uint8_t(x * 8));
            rgba.push_back(255);
        }
    }
    return rgba;
}

// One landmark to report. A null `element` is allowed and means that it was not found;
// print_probes then says so in place of a box.
struct Probe {
    const char* name;
    const markup::Element* element;
};

// The elements the gallery keeps hold of after building.
struct Built {
    // Plain pointers into the element trees, filled by build_gallery and build. Nothing here frees
    // them, and they may be used just until GalleryScreen's destructor destroys the contexts.
    ContextId gallery;
    TabbedModal* modal = nullptr;
    Toggle* toggle_on = nullptr;
    Toggle* toggle_off = nullptr;
    Select* select = nullptr;
    TextInput* text = nullptr;
};

// Makes a line of vertically centred children that takes its size from them. A caller that wants
// another gap, height or alignment sets it afterwards, as the scroll container's first row does.
Container* row(ContextId context, Element* parent) {
    Container* line = context.create_element<Container>(parent, FlexDirection::Row, JustifyContent::FlexStart, 0u);
    line->set_align_items(AlignItems::Center);
    line->set_gap(12.0f, Unit::Dp);
    line->set_height_auto();
    line->set_width_auto();
    return line;
}

// Expects `context` to be open already; build opens it before the call and closes it after. Of
// `built` it fills the two toggles, the select and the text field, which later steps need again.
void build_gallery(ContextId context, Built& built) {
    Document* root = context.get_root_element();
    Container* page = context.create_element<Container>(root, FlexDirection::Column, JustifyContent::FlexStart, 0u);
    // Takes the page out of the root's flow, so its place and size come from the fixed values
    // below and the modal's left edge can rely on them.
    page->set_position(Position::Absolute);
    page->set_left(0.0f, Unit::Dp);
    page->set_top(0.0f, Unit::Dp);
    page->set_width(gallery_width, Unit::Dp);
    page->set_height(720.0f, Unit::Dp);
    page->set_padding(16.0f, Unit::Dp);
    page->set_gap(12.0f, Unit::Dp);
    page->set_background_color(theme::color::Background1);

    Container* titles = row(context, page);
    context.create_element<Label>(titles, "Gallery", LabelStyle::Header);
    context.create_element<Label>(titles, "Large", LabelStyle::Large);
    context.create_element<Label>(titles, "Normal", LabelStyle::Normal);
    context.create_element<Label>(titles, "Small", LabelStyle::Small);
    Svg* svg = context.create_element<Svg>(titles, "icons/Gear.svg");
    svg->set_width(32.0f, Unit::Dp);
    svg->set_height(32.0f, Unit::Dp);
    Image* image = context.create_element<Image>(titles, picture_name);
    image->set_width(64.0f, Unit::Dp);
    image->set_height(32.0f, Unit::Dp);

    // Every colour scheme at the middle size, then each size and a disabled button.
    Container* schemes = row(context, page);
    // Seven buttons share this line, so the gap is halved: six gaps take 36 instead of 72.
    schemes->set_gap(6.0f, Unit::Dp);
    const std::pair<const char*, ButtonStyle> styles[] = {
        {"Primary", ButtonStyle::Primary}, {"Second", ButtonStyle::Secondary}, {"Third", ButtonStyle::Tertiary},
        {"Success", ButtonStyle::Success}, {"Warning", ButtonStyle::Warning},  {"Danger", ButtonStyle::Danger},
        {"Basic", ButtonStyle::Basic},
    };
    for (const auto& [text, style] : styles) {
        context.create_element<Button>(schemes, text, style, 32);
    }
    Container* sizes = row(context, page);
    context.create_element<Button>(sizes, "Size 32", ButtonStyle::Primary, 32);
    context.create_element<Button>(sizes, "Size 48", ButtonStyle::Secondary, 48);
    context.create_element<Button>(sizes, "Size 72", ButtonStyle::Tertiary, 72);
    Button* disabled = context.create_element<Button>(sizes, "Disabled", ButtonStyle::Primary, 48);
    disabled->set_enabled(false);

    Container* icons = row(context, page);
    context.create_element<IconButton>(icons, "icons/Close.svg", ButtonStyle::Secondary, 32);
    context.create_element<IconButton>(icons, "icons/Plus.svg", ButtonStyle::Primary, 56);
    context.create_element<PillButton>(icons, "Add mod", "icons/Plus.svg", ButtonStyle::Primary, 48);
    context.create_element<PillButton>(icons, "Controller", "icons/Controller.svg", ButtonStyle::Tertiary, 72);

    Container* toggles = row(context, page);
    // This toggle and the next are built alike and differ by set_checked alone, so a test that
    // compares their probes sees the effect of the state and not of size or scheme.
    built.toggle_on = context.create_element<Toggle>(toggles, false);
    built.toggle_on->set_checked(true);
    built.toggle_off = context.create_element<Toggle>(toggles, false);
    Toggle* large = context.create_element<Toggle>(toggles, true);
    large->set_checked(true);
    Toggle* off_disabled = context.create_element<Toggle>(toggles, false);
    off_disabled->set_enabled(false);
    context.create_element<IconToggle>(toggles, "icons/Keyboard.svg", "icons/Controller.svg", true);

    Container* fields = row(context, page);
    // The flag separates the readable field from the password field below, which passes false.
    // This one is kept in `built` so that build can focus it once it is laid out.
    built.text = context.create_element<TextInput>(fields, true);
    built.text->set_width(220.0f, Unit::Dp);
    built.text->set_text("Player name");
    TextInput* password = context.create_element<TextInput>(fields, false);
    password->set_width(160.0f, Unit::Dp);
    password->set_text("secret");

    Container* choices = row(context, page);
    // The select is lower than the column of slider and radios beside it; the centring that row
    // sets would push it halfway down the line.
    choices->set_align_items(AlignItems::FlexStart);
    // The last argument picks the starting option by its value, \"full\", and not by its label,
    // \"Full screen\".
    built.select = context.create_element<Select>(
        choices,
        std::vector<SelectOption>{{"Windowed", "windowed"}, {"Full screen", "full"}, {"Borderless", "borderless"}},
        "full");
    // The width goes on the select's wrapper and not on the select element itself.
    built.select->wrapper()->set_width(220.0f, Unit::Dp);
    Container* column =
        context.create_element<Container>(choices, FlexDirection::Column, JustifyContent::FlexStart, 0u);
    column->set_gap(12.0f, Unit::Dp);
    column->set_width(340.0f, Unit::Dp);
    Slider* slider = context.create_element<Slider>(column, SliderType::Percent);
    // The range and the step come before the value, so 70 is set against 0 to 100 and not against
    // whatever range a new slider has.
    slider->set_min_value(0.0);
    slider->set_max_value(100.0);
    slider->set_step_value(1.0);
    slider->set_value(70.0);
    Radio* radio = context.create_element<Radio>(column);
    for (const char* label : {"Low", "Medium", "High"}) {
        radio->add_option(label);
    }
    // Chosen after the options are added, since an index needs an option to refer to. The tab set
    // below keeps the same order.
    radio->set_index(1);
    TabSet* tabs = context.create_element<TabSet>(page);
    for (const char* label : {"General", "Graphics", "Sound"}) {
        tabs->add_tab(label);
    }
    tabs->set_active_tab(1, false);

    // A scroll container whose rows are pseudo borders and a clickable box.
    ScrollContainer* scroll = context.create_element<ScrollContainer>(page, ScrollDirection::Vertical);
    // Lower than its contents on purpose: the two children are 40 and 80 high, 120 together, so at
    // least 60 lies outside the view and there is something to scroll.
    scroll->set_height(60.0f, Unit::Dp);
    scroll->set_width(680.0f, Unit::Dp);
    Container* bordered = row(context, scroll);
    bordered->set_height(40.0f, Unit::Dp);
    // Makes this box the reference for any absolutely positioned child.
    bordered->set_position(Position::Relative);
    bordered->set_width(200.0f, Unit::Dp);
    context.create_element<PseudoBorder>(bordered, false, 2.0f, 2.0f);
    context.create_element<Label>(bordered, "Pseudo border", LabelStyle::Normal);
    Clickable* clickable = context.create_element<Clickable>(scroll, false);
    clickable->set_height(80.0f, Unit::Dp);
    clickable->set_width(200.0f, Unit::Dp);
    clickable->set_background_color(theme::color::Elevated);
}

// Handed to add_tab for each of the modal's tabs, so it runs later, with the context and body it
// is given, and all three tabs show the same contents. It can't fill `Built`, and no probe looks
// at what it makes.
void build_tab_contents(ContextId context, Element* body) {
    Container* column = context.create_element<Container>(body, FlexDirection::Column, JustifyContent::FlexStart, 0u);
    column->set_padding(24.0f, Unit::Dp);
    column->set_gap(12.0f, Unit::Dp);
    context.create_element<Label>(column, "Tab contents are built when the tab opens", LabelStyle::Normal);
    Container* line = row(context, column);
    context.create_element<Label>(line, "Rumble", LabelStyle::Normal);
    context.create_element<Toggle>(line, false)->set_checked(true);
    context.create_element<Button>(column, "Apply", ButtonStyle::Success, 48);
}

// The modal brings its own context, apart from the gallery's. That context is opened while the
// tabs are added and closed before returning, and build has closed the gallery's by then; update
// has to visit both from now on.
TabbedModal* build_modal() {
    TabbedModal* modal = TabbedModal::create(ModalType::Normal);
    ContextId context = modal->context();
    context.open();
    // The modal covers the right part only, so the gallery stays undimmed beside it.
    modal->set_left(gallery_width, Unit::Dp);
    // The label serves as both of add_tab's text arguments, so the names must stay distinct if a
    // tab is ever looked up by one of them.
    for (const char* label : {"Controls", "Graphics", "Sound"}) {
        modal->add_tab(label, label, build_tab_contents, {}, {});
    }
    modal->set_selected_tab(1);
    modal->open();
    context.close();
    return modal;
}

// The footer's prompts come from player 0's keyboard profile, through the program's host. The
// glyph font is not among the assets yet, so the back and tab actions also get F1-F3, whose
// circled digits the fallback font draws.
void bind_menu_keys() {
    tavricui::set_ui_host(tavricui::program_ui_host());
    // The profiles have to exist before the keyboard profile's index is asked for, and all of this
    // runs before the modal is built, whose footer reads these bindings.
    tavricinput::create_builtin_profiles();
    tavricinput::set_single_player_mode(true);
    const int32_t keyboard = tavricinput::get_sp_keyboard_profile_index();
    const auto key = [](SDL_Scancode scancode) {
        return tavricinput::InputField{static_cast<uint32_t>(tavricinput::InputType::Keyboard), scancode};
    };
    // Slot 1 is written, so a binding the profile has in slot 0 stays as it is and the function
    // key is an addition.
    tavricinput::set_input_binding(keyboard, tavricinput::GameInput::BACK_MENU, 1, key(SDL_SCANCODE_F1));
    tavricinput::set_input_binding(keyboard, tavricinput::GameInput::TAB_LEFT_MENU, 1, key(SDL_SCANCODE_F2));
    tavricinput::set_input_binding(keyboard, tavricinput::GameInput::TAB_RIGHT_MENU, 1, key(SDL_SCANCODE_F3));
}

// One UI frame without drawing: each context's queued updates, then layout.
void update(markup::Context& markup_context, const Built& built) {
    // Takes the UI lock for the whole frame. build takes the same lock in a block of its own that
    // ends before it calls this again.
    std::lock_guard ui(ui_mutex());
    // Each context is opened just for its own turn. Both queues are worked off before the layout
    // below, so that one layout pass sees the changes of the gallery and of the modal.
    for (ContextId id : {built.gallery, built.modal->context()}) {
        id.open();
        id.process_updates();
        id.close();
    }
    markup_context.update();
}

Built build(markup::Context& markup_context) {
    // The gallery comes first, then the modal, then the frames that settle them; opening the
    // select and focusing the field need the elements those frames complete. Expects the clock,
    // the markup context and the style sheet to be in place, as GalleryScreen's constructor
    // arranges.
    Built built;
    built.gallery = create_context();
    built.gallery.open();
    build_gallery(built.gallery, built);
    built.gallery.close();
    // Neither document takes the focus when shown; it is given to the text field by hand further
    // down.
    built.gallery.get_document()->show(markup::FocusFlag::None);
    built.modal = build_modal();
    built.modal->context().get_document()->show(markup::FocusFlag::None);
    // The modal's tab body is built at the Update after its tab switch, the select's parts exist
    // once laid out; a few frames settle everything.
    for (int i = 0; i < 3; ++i) {
        update(markup_context, built);
    }
    {
        std::lock_guard ui(ui_mutex());
        // Opening is a matter for the markup element, not for the Select around it. If the element
        // is of another type the cast gives null and the drop-down stays closed.
        if (auto* select = dynamic_cast<markup::SelectElement*>(built.select->markup())) {
            select->open();
        }
        // Comes after the opening, so the text field has the focus whatever opening the drop-down
        // does to it.
        built.text->focus();
    }
    // The opened box and the focused field need a layout of their own before they are drawn;
    // without it print_probes could find the drop-down not laid out and report it missing.
    for (int i = 0; i < 3; ++i) {
        update(markup_context, built);
    }
    return built;
}

// Walks by position: the footer's first child is a prompt, and the second part of that prompt is
// the glyph. An empty footer, or a prompt with fewer than two parts, gives null and so a
// \"missing\" line. A change to the footer's structure has to be followed here.
const markup::Element* footer_glyph(const Built& built) {
    const Element* footer = built.modal->footer();
    if (footer == nullptr || footer->child_elements().empty()) {
        return nullptr;
    }
    const auto& parts = footer->child_elements().front()->child_elements();
    return parts.size() > 1 ? parts[1]->markup() : nullptr;
}

void print_probes(const Built& built) {
    // The drop-down is no element of the UI library, so it is looked up by its tag among the
    // select's direct children; null if there is none.
    const markup::Element* select_box = built.select->markup()->first_child_by_tag("selectbox");
    const Probe probes[] = {
        {"toggle-on", built.toggle_on->markup()},
        {"toggle-off", built.toggle_off->markup()},
        {"knob-on", built.toggle_on->knob()->markup()},
        {"knob-off", built.toggle_off->knob()->markup()},
        {"select-box", select_box},
        {"footer-glyph", footer_glyph(built)},
    };
    for (const Probe& probe : probes) {
        // A landmark that is absent or has no layout yet still gets a line, so a test can tell it
        // from one that was dropped. It does not change the exit status.
        if (probe.element == nullptr || !probe.element->box().laid_out) {
            std::printf("probe %s missing\n", probe.name);
            continue;
        }
        const markup::Vector2f at = probe.element->absolute_offset();
        const markup::Vector2f size = probe.element->box().size;
        // Adding a half before the cut rounds positions from zero up to the nearest pixel: 10.4
        // gives 10 and 10.5 gives 11. Position and size are rounded apart, so x 10.4 with width
        // 20.4 prints 10 and 20 although the right edge lies at 30.8.
        std::printf("probe %s %d %d %d %d\n", probe.name, int(at.x + 0.5f), int(at.y + 0.5f), int(size.x + 0.5f),
                    int(size.y + 0.5f));
    }
}

// The UI's markup context over `render` with the system's fonts, the UI's style sheet and the
// gallery's own input bindings; taken down again by its destructor.
class GalleryScreen {
public:
    // The order matters: the context needs its fonts and render interface, the elements need the
    // clock, the current context and the style sheet, so build comes last. `render` is kept by
    // address and must outlive this object; both drawing functions declare it first.
    GalleryScreen(markup::RenderInterface& render, const Options& options) {
        fonts_->load_face(font_folder / "DejaVuSans.ttf", false);
        fonts_->load_face(font_folder / "DejaVuSans-Bold.ttf", false);
        context_ = std::make_unique<markup::Context>("main", markup::Vector2i{screen_width, screen_height}, fonts_);
        // Passed as a plain pointer, while `fonts_` holds the engine for as long as the context
        // lives.
        context_->set_font_engine(fonts_.get());
        context_->set_render_interface(&render);
        register_color_element(*context_);
        set_ui_clock(&clock_);
        // Elements name their files relative to the assets folder, as in \"icons/Gear.svg\", so
        // the prefix gets its closing slash here.
        set_markup_context(context_.get(), options.assets.string() + "/");
        load_style_sheet(options.assets / "tavric.rcss");
        built_ = build(*context_);
    }
    ~GalleryScreen() {
        // The elements go first, while the markup context they live in is still registered. The
        // context and the clock are then withdrawn from the library, because both are members and
        // its pointers to them would outlast this object.
        destroy_all_contexts();
        set_markup_context(nullptr, "");
        set_ui_clock(nullptr);
        // The engine's textures go back to the interface that made them while it is alive.
        context_.reset();
    }
    GalleryScreen(const GalleryScreen&) = delete;
    GalleryScreen& operator=(const GalleryScreen&) = delete;

    bool render() {
        // The same lock that update takes. Returns whether the context could draw; with the GPU
        // interface the call has to fall between its start and end.
        std::lock_guard ui(ui_mutex());
        return context_->render();
    }
    const Built& built() const { return built_; }

private:
    // Still at its start, so the focus pulse and the toggles' knobs stand where a test expects.
    StillClock clock_;
    std::shared_ptr<markup::FontEngine> fonts_ = std::make_shared<markup::FontEngine>();
    std::unique_ptr<markup::Context> context_;
    Built built_;
};

// Draws on the CPU from start to finish and touches no Vulkan. Returns the exit status: 0 for a
// written picture, 1 for a failed drawing or file. The probes are printed just on success.
int draw_software(const Options& options, const std::vector<uint8_t>& picture) {
    markup::SoftwareRenderInterface canvas(screen_width, screen_height);
    // The canvas must know the picture before the screen is built, since the Image element asks
    // for it by name. Being declared first, the canvas is also destroyed after the screen that
    // draws on it.
    canvas.add_image(picture_name, picture, 32, 16);
    // Opaque black behind everything, the same ground that draw_gpu clears to, so the two pictures
    // can be compared.
    canvas.clear({0, 0, 0, 255});
    GalleryScreen screen(canvas, options);
    if (!screen.render()) {
        std::fprintf(stderr, "ui-gallery: the software rendering failed\n");
        return 1;
    }
    if (!canvas.write_png(options.output)) {
        std::fprintf(stderr, "ui-gallery: could not write %s\n", options.output.string().c_str());
        return 1;
    }
    std::printf("%s\n", options.output.string().c_str());
    print_probes(screen.built());
    return 0;
}

// Records with `record` on a fresh list of `queue`, submits it and waits for it.
void submit(trelm::RenderDevice& device, trelm::RenderCommandQueue& queue,
            const std::function<void(trelm::RenderCommandList&)>& record) {
    std::unique_ptr<trelm::RenderCommandList> list = queue.createCommandList();
    std::unique_ptr<trelm::RenderCommandFence> fence = device.createCommandFence();
    list->begin();
    // Runs at once and not later, so a caller's lambda may capture its local variables by
    // reference.
    record(*list);
    list->end();
    const trelm::RenderCommandList* lists[] = {list.get()};
    queue.executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The list and the fence die at the end of this function, so the GPU has to be done with them
    // first. It also means that a read-back buffer is filled when submit returns.
    queue.waitForCommandFence(fence.get());
}

// Draws into an offscreen texture, copies that into a buffer the CPU can read and writes the PNG
// from there. The objects are declared so that each one is destroyed before those it was made
// from: the textures and buffers before the device, the device before the interface.
int draw_gpu(const Options& options, const std::vector<uint8_t>& picture) {
    std::unique_ptr<trelm::RenderInterface> render_interface = trelm::createVulkanInterface();
    if (render_interface == nullptr) {
        std::fprintf(stderr, "ui-gallery: no Vulkan interface\n");
        return 1;
    }
    std::unique_ptr<trelm::RenderDevice> device = render_interface->createDevice("");
    if (device == nullptr) {
        std::fprintf(stderr, "ui-gallery: no Vulkan device\n");
        return 1;
    }
    std::unique_ptr<trelm::RenderCommandQueue> queue = device->createCommandQueue(trelm::RenderCommandListType::DIRECT);
    // The UI renderer is given a reference to this store, so the store stands before it and
    // outlives it.
    ImageStore images;
    auto ui = std::make_unique<UiRenderInterface>(render_interface.get(), device.get(), images, 1);
    // The constructor does not report failure through its pointer; this check has to come before
    // any use.
    if (!ui->valid()) {
        std::fprintf(stderr, "ui-gallery: the UI renderer could not be made\n");
        return 1;
    }
    ui->queue_image_from_rgba32(picture_name, picture, 32, 16);

    trelm::RenderTextureDesc desc;
    desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
    desc.width = screen_width;
    desc.height = screen_height;
    // Taken from the renderer, so the target fits what it draws into. The buffer's size, the copy
    // and the channel swap below all follow from this one format.
    desc.format = ui->render_format();
    desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
    std::unique_ptr<trelm::RenderTexture> target = device->createTexture(desc);
    const trelm::RenderTexture* colors[] = {target.get()};
    trelm::RenderFramebufferDesc framebuffer_desc;
    framebuffer_desc.colorAttachments = colors;
    framebuffer_desc.colorAttachmentsCount = 1;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer = device->createFramebuffer(framebuffer_desc);

    // Widened before multiplying. With four bytes to a pixel this is 1280 * 720 * 4 = 3,686,400
    // bytes, with no padding between rows.
    const uint64_t size = uint64_t(screen_width) * screen_height * trelm::RenderFormatSize(desc.format);
    trelm::RenderBufferDesc buffer_desc;
    buffer_desc.size = size;
    buffer_desc.heapType = trelm::RenderHeapType::READBACK;
    std::unique_ptr<trelm::RenderBuffer> readback = device->createBuffer(buffer_desc);

    bool drawn = false;
    {
        // The block ends the screen's life before that of `ui`, which holds its textures, and
        // after submit has waited for the GPU to finish the frame.
        GalleryScreen screen(*ui, options);
        submit(*device, *queue, [&](trelm::RenderCommandList& list) {
            // The texture must be in the colour-writing layout before the framebuffer is cleared
            // or drawn to.
            const trelm::RenderTextureBarrier to_color = {target.get(), trelm::RenderTextureLayout::COLOR_WRITE};
            list.barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
            // From here to the matching end the interface records into this list, so the screen's
            // rendering has to lie between the two.
            ui->start(&list, screen_width, screen_height);
            // A failure is just noted: the list still has to be ended and submitted, and `drawn`
            // is looked at afterwards.
            drawn = screen.render();
            ui->end(&list, framebuffer.get());
            const trelm::RenderTextureBarrier to_copy = {target.get(), trelm::RenderTextureLayout::COPY_SOURCE};
            list.barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
            // The row length given for the buffer is the picture's own width, so rows follow each
            // other without a gap; the single memcpy and the PNG's row stride rely on that.
            list.copyTextureRegion(trelm::RenderTextureCopyLocation::PlacedFootprint(
                                       readback.get(), desc.format, desc.width, desc.height, 1, desc.width),
                                   trelm::RenderTextureCopyLocation::Subresource(target.get()));
            // Makes the copied bytes available for reading before the buffer is mapped.
            const trelm::RenderBufferBarrier to_read = {readback.get(), trelm::RenderBufferAccess::READ};
            list.barriers(trelm::RenderBarrierStage::COPY, &to_read, 1, nullptr, 0);
        });
        if (drawn) {
            // Read inside the block, because the elements are gone once the screen is destroyed.
            print_probes(screen.built());
        }
    }
    if (!drawn) {
        std::fprintf(stderr, "ui-gallery: the UI renderer's frame failed\n");
        return 1;
    }
    std::vector<uint8_t> pixels(size);
    const void* mapped = readback->map();
    if (mapped == nullptr) {
        std::fprintf(stderr, "ui-gallery: the read-back buffer could not be mapped\n");
        return 1;
    }
    // The pixels are copied out, so the swap below works on ordinary memory and the buffer can be
    // unmapped at once.
    std::memcpy(pixels.data(), mapped, size);
    readback->unmap();
    // The PNG writer expects red first, so blue and red change places: bytes 10, 20, 30, 255
    // become 30, 20, 10, 255. Any other format is written as it is.
    if (desc.format == trelm::B8G8R8A8_UNORM) {
        for (size_t i = 0; i < pixels.size(); i += 4) {
            std::swap(pixels[i], pixels[i + 2]);
        }
    }
    // The writer returns 0 on failure. The last argument is the length of a row in bytes, 1280 * 4
    // = 5120.
    if (stbi_write_png(options.output.string().c_str(), screen_width, screen_height, 4, pixels.data(),
                       screen_width * 4) == 0) {
        std::fprintf(stderr, "ui-gallery: could not write %s\n", options.output.string().c_str());
        return 1;
    }
    std::printf("%s\n", options.output.string().c_str());
    return 0;
}

// A wrong command line ends with 2, while the other failures in this program end with 1, so a
// script can tell them apart.
int usage() {
    std::fprintf(stderr, "usage: ui-gallery [--software] [--assets FOLDER] [OUTPUT.png]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    bool have_output = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The options may come in any order. An \"--assets\" with nothing after it, an unknown
        // option and a second output name all fall through to the usage; so does an output name
        // that begins with a dash.
        if (argument == "--software") {
            options.software = true;
        } else if (argument == "--assets" && i + 1 < argc) {
            options.assets = argv[++i];
        } else if (!argument.starts_with("-") && !have_output) {
            options.output = argument;
            have_output = true;
        } else {
            return usage();
        }
    }
    // Settled after the loop, since \"--software\" may stand anywhere on the line.
    if (!have_output) {
        options.output = options.software ? "ui-gallery-software.png" : "ui-gallery.png";
    }
    // Checked before anything is built, so a wrong folder gives one clear message and no picture
    // with its icons gone.
    if (!fs::is_directory(options.assets / "icons")) {
        std::fprintf(stderr, "ui-gallery: %s holds no icons folder (give the assets with --assets)\n",
                     options.assets.string().c_str());
        return 1;
    }
    if (!fs::exists(font_folder / "DejaVuSans.ttf")) {
        std::fprintf(stderr, "ui-gallery: the DejaVu fonts are missing (fonts-dejavu-core)\n");
        return 1;
    }
    // These three set up state that the screen's construction draws on, the colours for the style
    // sheet, the font's name and the footer's keys, so they run ahead of both drawing paths. The
    // font file itself is loaded by GalleryScreen.
    install_color_parser();
    register_primary_font("DejaVuSans.ttf", "DejaVu Sans");
    bind_menu_keys();
    const std::vector<uint8_t> picture = picture_pixels();
    if (options.software) {
        return draw_software(options, picture);
    }
    // Chosen before the Vulkan loader starts, so the software driver is the one device.
    setenv("VK_ICD_FILENAMES", software_driver, 0);
    return draw_gpu(options, picture);
}
