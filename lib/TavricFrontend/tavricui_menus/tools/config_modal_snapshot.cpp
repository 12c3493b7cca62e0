// config-modal-snapshot: the configuration modal with the program's tabs, each tab drawn to a PNG
// by the markup engine's software render interface. The option groups live in a temporary config
// folder, so the player's settings are never read or written.
//
// Usage: config-modal-snapshot [--assets FOLDER] OUTPUT_FOLDER
//   --assets  the folder holding "tavric.rcss" and "icons/..." (default: the build's assets folder)
//
// Writes "<tab id>.png" for every tab in tab order, then "graphics-changed.png": the Graphics tab
// after the first choice of its Resolution row was clicked (a pending change). After each picture
// it prints one "probe NAME X Y W H" line per landmark, in pixels (the page of the tab; on the
// Graphics pictures the "Apply" button), so a test can look at the right pixels without knowing
// the layout.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/element.h"
#include "markup/font_engine.h"
#include "markup/software_render_interface.h"
#include "platform/clock.h"
#include "tavric/config_path.h"
#include "tavricui/core/color_parser.h"
#include "tavricui/core/still_clock.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/config_options_menu.h"
#include "tavricui_menus/config_tabs.h"

namespace {

namespace fs = std::filesystem;
using namespace tavricui;

// At 1080 lines a dp is a pixel, so the tests' probes need no scaling.
constexpr int screen_width = 1920;
constexpr int screen_height = 1080;
const fs::path font_folder = "/usr/share/fonts/truetype/dejavu";

struct Options {
    fs::path assets = TAVRIC_SNAPSHOT_ASSETS;
    fs::path output;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "config-modal-snapshot-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        if (!path_.empty()) {
            fs::remove_all(path_, ignored);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The program's tabs, as the game module registers them.
void register_tabs() {
    config::create_general_tab({true, true, true}, "General");
    config::create_controls_tab("Controls");
    config::create_graphics_tab("Graphics");
    config::create_sound_tab("Sound");
    config::create_mods_tab("Mods");
    config::finalize();
}

void print_probe(const char* name, const Element* element) {
    if (element == nullptr || !element->markup()->box().laid_out) {
        std::printf("probe %s missing\n", name);
        return;
    }
    const markup::Vector2f at = element->markup()->absolute_offset();
    const markup::Vector2f size = element->markup()->box().size;
    std::printf("probe %s %d %d %d %d\n", name, int(at.x + 0.5f), int(at.y + 0.5f), int(size.x + 0.5f),
                int(size.y + 0.5f));
}

class Snapshots {
public:
    explicit Snapshots(const Options& options) : options_(options), canvas_(screen_width, screen_height) {
        fonts_->load_face(font_folder / "DejaVuSans.ttf", false);
        fonts_->load_face(font_folder / "DejaVuSans-Bold.ttf", false);
        context_ = std::make_unique<markup::Context>("main", markup::Vector2i{screen_width, screen_height}, fonts_);
        context_->set_font_engine(fonts_.get());
        context_->set_render_interface(&canvas_);
        context_->set_density_independent_pixel_ratio(static_cast<float>(screen_height) / 1080.0f);
        register_color_element(*context_);
        set_ui_clock(&clock_);
        set_markup_context(context_.get(), options.assets.string() + "/");
        load_style_sheet(options.assets / "tavric.rcss");
        config::init_modal();
        modal_ = config::get_modal();
        modal_->context().get_document()->show(markup::FocusFlag::None);
        config::open();
    }
    ~Snapshots() {
        destroy_all_contexts();
        set_markup_context(nullptr, "");
        set_ui_clock(nullptr);
        context_.reset();
    }
    Snapshots(const Snapshots&) = delete;
    Snapshots& operator=(const Snapshots&) = delete;

    // Applies the queued updates (a tab's page is built at the Update after the switch) and lays
    // the document out, a few times so that everything settles.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            std::lock_guard ui(ui_mutex());
            ContextId context = modal_->context();
            context.open();
            context.process_updates();
            context.close();
            context_->update();
        }
    }

    bool write(const std::string& name) {
        settle();
        const fs::path path = options_.output / (name + ".png");
        canvas_.clear({0, 0, 0, 255});
        {
            std::lock_guard ui(ui_mutex());
            if (!context_->render()) {
                std::fprintf(stderr, "config-modal-snapshot: the software rendering of %s failed\n", name.c_str());
                return false;
            }
        }
        if (!canvas_.write_png(path)) {
            std::fprintf(stderr, "config-modal-snapshot: could not write %s\n", path.string().c_str());
            return false;
        }
        std::printf("%s\n", path.string().c_str());
        const ConfigPage* page = current_page();
        print_probe("page", page);
        if (const auto* options = dynamic_cast<const ConfigPageOptionsMenu*>(page);
            options != nullptr && options->apply_button() != nullptr) {
            print_probe("apply", options->apply_button());
        }
        return true;
    }

    // Clicks the first choice of the page's first enumeration row.
    bool change_first_choice() {
        auto* options = dynamic_cast<ConfigPageOptionsMenu*>(current_page());
        if (options == nullptr) {
            return false;
        }
        for (ConfigOptionElement* row : options->rows()) {
            if (auto* choices = dynamic_cast<ConfigOptionEnum*>(row); choices != nullptr && row->is_enabled()) {
                ContextId context = modal_->context();
                std::lock_guard ui(ui_mutex());
                context.open();
                choices->radio()->options().front()->handle_event(Event::click(0.0f, 0.0f));
                context.close();
                return true;
            }
        }
        return false;
    }

    ConfigPage* current_page() const {
        const auto& children = modal_->body()->child_elements();
        return children.empty() ? nullptr : dynamic_cast<ConfigPage*>(children.front());
    }

private:
    const Options& options_;
    markup::SoftwareRenderInterface canvas_;
    // Still at its start, so the focus pulse stands still.
    StillClock clock_;
    std::shared_ptr<markup::FontEngine> fonts_ = std::make_shared<markup::FontEngine>();
    std::unique_ptr<markup::Context> context_;
    TabbedModal* modal_ = nullptr;
};

int run(const Options& options) {
    TemporaryFolder config_folder;
    if (config_folder.path().empty()) {
        std::fprintf(stderr, "config-modal-snapshot: no temporary config folder could be made\n");
        return 1;
    }
    tavric::set_config_path(config_folder.path());
    register_tabs();
    Snapshots snapshots(options);
    for (const config::TabEntry& tab : config::get_tabs()) {
        config::set_tab(tab.id);
        if (!snapshots.write(tab.id)) {
            return 1;
        }
    }
    config::set_tab("graphics");
    snapshots.settle();
    if (!snapshots.change_first_choice()) {
        std::fprintf(stderr, "config-modal-snapshot: the Graphics page has no choice to change\n");
        return 1;
    }
    return snapshots.write("graphics-changed") ? 0 : 1;
}

int usage() {
    std::fprintf(stderr, "usage: config-modal-snapshot [--assets FOLDER] OUTPUT_FOLDER\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--assets" && i + 1 < argc) {
            options.assets = argv[++i];
        } else if (!argument.starts_with("-") && options.output.empty()) {
            options.output = argument;
        } else {
            return usage();
        }
    }
    if (options.output.empty()) {
        return usage();
    }
    if (!fs::is_directory(options.assets / "icons")) {
        std::fprintf(stderr, "config-modal-snapshot: %s holds no icons folder (give the assets with --assets)\n",
                     options.assets.string().c_str());
        return 1;
    }
    if (!fs::exists(font_folder / "DejaVuSans.ttf")) {
        std::fprintf(stderr, "config-modal-snapshot: the DejaVu fonts are missing (fonts-dejavu-core)\n");
        return 1;
    }
    std::error_code ec;
    fs::create_directories(options.output, ec);
    install_color_parser();
    register_primary_font("DejaVuSans.ttf", "DejaVu Sans");
    programconfig::set_program_name("Configuration modal snapshot");
    return run(options);
}
