// The per-frame cost of a shown option page that has nothing to refresh, against an empty modal,
// in the same run.
//
// BM_GraphicsPageFrameAgainstEmptyModal: the configuration modal (the program's tabs, option files
// in a temporary config folder) on its Graphics tab with an empty update list, and the same modal
// on a tab whose page is the empty frame (Mods, until the mod menu exists), so both carry the same
// header, tab strip and icons. Each iteration switches the tab and lets it settle untimed, then
// times a batch of frames. A frame is the UI thread's work for a shown context that does not
// change: applying its queued updates (the page's update pass, which queues the next one, and the
// elements' own per-frame checks) and the markup context's update (style and layout,
// incremental). Drawing is left out: it grows with what a page shows, not with its update pass.
// "us_page" and "us_empty" are the thread's CPU time per frame in microseconds; goal: "x_page"
// (page over empty) at most 1.1. With an empty update list the page's pass is not woken, and a
// focus border pulses only while its parent is focused, so neither arm runs them per frame; both
// still handle the modal's own Update.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "markup/context.h"
#include "markup/document.h"
#include "markup/font_engine.h"
#include "tavric/config_path.h"
#include "tavricui/core/color_parser.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/program_config.h"
#include "tavricui_menus/config_tabs.h"

namespace {

namespace fs = std::filesystem;

const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Bench {
    fs::path config_folder;
    std::shared_ptr<markup::FontEngine> fonts = std::make_shared<markup::FontEngine>();
    std::unique_ptr<markup::Context> context;
    tavricui::ContextId modal;

    // Empty when ready, else why not.
    std::string set_up() {
        if (!fs::exists(dejavu) || !fonts->load_face(dejavu, false)) {
            return "fonts-dejavu-core is not installed";
        }
        std::string pattern = (fs::temp_directory_path() / "config-page-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return "no temporary config folder";
        }
        config_folder = pattern;
        tavric::set_config_path(config_folder);
        tavricui::install_color_parser();
        tavricui::register_primary_font(dejavu.string(), "DejaVu Sans");
        context = std::make_unique<markup::Context>("main", markup::Vector2i{1920, 1080}, fonts);
        context->set_font_engine(fonts.get());
        tavricui::register_color_element(*context);
        tavricui::set_markup_context(context.get(), TAVRIC_BENCH_ASSETS "/");

        namespace config = tavricui::config;
        config::create_general_tab({true, true, true}, "General");
        config::create_controls_tab("Controls");
        config::create_graphics_tab("Graphics");
        config::create_sound_tab("Sound");
        config::create_mods_tab("Mods");
        config::finalize();
        config::init_modal();
        modal = config::get_modal_context();
        modal.get_document()->show(markup::FocusFlag::None);
        config::open();
        show_tab("graphics");
        if (!config::get_config("graphics").option_updates.empty()) {
            return "the graphics group's update list did not drain";
        }
        return {};
    }

    void frame() {
        std::lock_guard ui(tavricui::ui_mutex());
        modal.open();
        modal.process_updates();
        modal.close();
        context->update();
    }

    // The tab's page is built at the Update after the switch; a few frames settle it.
    void show_tab(const std::string& id) {
        tavricui::config::set_tab(id);
        for (int i = 0; i < 4; ++i) {
            frame();
        }
    }

    ~Bench() {
        tavricui::destroy_all_contexts();
        tavricui::set_markup_context(nullptr, "");
        std::error_code ignored;
        if (!config_folder.empty()) {
            fs::remove_all(config_folder, ignored);
        }
    }
};

constexpr int batch = 32;

// The option groups load once per process, so every repetition shares one set-up.
Bench& shared_bench(std::string& why) {
    static Bench bench;
    static const std::string error = bench.set_up();
    why = error;
    return bench;
}

void BM_GraphicsPageFrameAgainstEmptyModal(benchmark::State& state) {
    std::string why;
    Bench& bench = shared_bench(why);
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    double page_time = 0.0;
    double empty_time = 0.0;
    for (auto _ : state) {
        bench.show_tab("graphics");
        const double start = cpu_seconds();
        for (int i = 0; i < batch; ++i) {
            bench.frame();
        }
        const double middle = cpu_seconds();
        bench.show_tab("mods");
        const double empty_start = cpu_seconds();
        for (int i = 0; i < batch; ++i) {
            bench.frame();
        }
        const double end = cpu_seconds();
        page_time += middle - start;
        empty_time += end - empty_start;
        state.SetIterationTime((middle - start) / batch);
    }
    const double frames = static_cast<double>(state.iterations()) * batch;
    state.counters["us_page"] = page_time * 1e6 / frames;
    state.counters["us_empty"] = empty_time * 1e6 / frames;
    state.counters["x_page"] = page_time / empty_time;
}
BENCHMARK(BM_GraphicsPageFrameAgainstEmptyModal)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

} // namespace
