// Markup engine costs: restyle and relayout after one change (goal: at most 1 ms each), a full
// layout of a fresh document, and drawing at 1920 x 1080 through the software render interface
// against the baseline rasteriser in the same run (goal: at least 4 times faster), on a
// 2,000-element screen-like tree; and how building a document grows with its size.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "baseline_rasteriser.h"
#include "bench_screen.h"
#include "markup/context.h"
#include "markup/font_engine.h"
#include "markup/software_render_interface.h"
#include "markup/style_sheet.h"

namespace {

using markup_bench::dejavu;
using markup_bench::document_markup;
using markup_bench::Screen;
using markup_bench::sheet_text;

// The goal of both: at most 1 ms per change and update.
void BM_RestyleAfterStateChange(benchmark::State& state) {
    Screen screen;
    screen.context.update();
    markup::Element* row = screen.document->find_by_id("r200");
    bool on = false;
    for (auto _ : state) {
        on = !on;
        row->set_pseudo_class("hover", on);
        row->set_pseudo_class("focus", on);
        screen.context.update();
    }
    state.counters["styles"] = screen.context.last_update_stats().styles_computed;
    state.counters["layouts"] = screen.context.last_update_stats().layouts_computed;
}
BENCHMARK(BM_RestyleAfterStateChange);

void BM_RelayoutAfterSizeChange(benchmark::State& state) {
    Screen screen;
    screen.context.update();
    markup::Element* row = screen.document->find_by_id("r200");
    bool tall = false;
    for (auto _ : state) {
        tall = !tall;
        row->set_property("height", tall ? "80dp" : "56dp");
        screen.context.update();
    }
    state.counters["layouts"] = screen.context.last_update_stats().layouts_computed;
}
BENCHMARK(BM_RelayoutAfterSizeChange);

void BM_FullLayoutFromScratch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto screen = std::make_unique<Screen>(nullptr, false);
        state.ResumeTiming();
        screen->document->show(markup::FocusFlag::None); // styles and lays out the whole document
        benchmark::DoNotOptimize(screen->document->box().size);
        state.PauseTiming();
        screen.reset(); // destroyed outside the timed region
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FullLayoutFromScratch)->Unit(benchmark::kMicrosecond);

// Frames (clear, then draw) of the screen through the baseline rasteriser and through the
// software render interface, a batch of each in every iteration, timed in the thread's CPU time
// so other processes on the machine do not blur the comparison; the iteration's time is one
// software frame. "x_faster" is the baseline's time over the software one's; "pixels_apart"
// counts pixels whose channels differ by more than 3 between the two pictures.
void BM_DrawSoftwareAgainstBaseline(benchmark::State& state) {
    auto fonts = std::make_shared<markup::FontEngine>();
    auto baseline_fonts = std::make_shared<markup::FontEngine>();
    if (!fonts->load_face(dejavu, false) || !baseline_fonts->load_face(dejavu, false)) {
        state.SkipWithError("fonts-dejavu-core is not installed");
        return;
    }
    Screen screen(fonts), baseline_screen(baseline_fonts);
    markup::SoftwareRenderInterface canvas(1920, 1080);
    markup_bench::BaselineRasteriser baseline(1920, 1080);
    screen.context.set_font_engine(fonts.get());
    screen.context.set_render_interface(&canvas);
    baseline_screen.context.set_font_engine(baseline_fonts.get());
    baseline_screen.context.set_render_interface(&baseline);
    screen.context.update();
    baseline_screen.context.update();
    const auto cpu_seconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    constexpr int batch = 8;
    double software_time = 0.0, baseline_time = 0.0;
    for (auto _ : state) {
        const double start = cpu_seconds();
        for (int i = 0; i < batch; ++i) {
            baseline.clear({0, 0, 0, 255});
            baseline_screen.context.render();
        }
        const double middle = cpu_seconds();
        for (int i = 0; i < batch; ++i) {
            canvas.clear({0, 0, 0, 255});
            screen.context.render();
        }
        const double end = cpu_seconds();
        baseline_time += middle - start;
        software_time += end - middle;
        state.SetIterationTime((end - middle) / batch);
    }
    const double frames = static_cast<double>(state.iterations()) * batch;
    state.counters["ms_software"] = software_time * 1e3 / frames;
    state.counters["ms_baseline"] = baseline_time * 1e3 / frames;
    state.counters["x_faster"] = baseline_time / software_time;
    state.counters["triangles/frame"] = static_cast<double>(canvas.triangles_drawn()) / frames;
    size_t apart = 0;
    for (size_t i = 0; i < canvas.pixels().size(); i += 4)
        for (size_t k = 0; k < 3; ++k)
            if (std::abs(canvas.pixels()[i + k] - baseline.pixels()[i + k]) > 3) {
                ++apart;
                break;
            }
    state.counters["pixels_apart"] = static_cast<double>(apart);
}
BENCHMARK(BM_DrawSoftwareAgainstBaseline)->UseManualTime()->Unit(benchmark::kMillisecond);

// 10,000 characters of running text in one paragraph, wrapped at 600 px, with a fresh layout
// each time (the glyph metrics stay cached, as they do in the program).
void BM_TextLayout10k(benchmark::State& state) {
    auto fonts = std::make_shared<markup::FontEngine>();
    if (!fonts->load_face(dejavu, false)) {
        state.SkipWithError("fonts-dejavu-core is not installed");
        return;
    }
    std::string text;
    const char* words[] = {"layout ", "of ", "running ", "text ", "through ", "FreeType ", "metrics "};
    for (size_t i = 0; text.size() < 10000; ++i) text += words[i % 7];
    text.resize(10000);
    markup::Context context("text", {1920, 1080}, fonts);
    auto sheet = std::make_shared<markup::StyleSheetContainer>();
    sheet->load_from_memory("div { display: block; width: 600px; font-family: \"DejaVu Sans\"; font-size: 20px; }",
                            "bench");
    markup::ElementDocument* doc = context.create_document();
    doc->set_style_sheet_container(sheet);
    doc->set_inner_markup("<div id=\"p\"></div>");
    doc->show(markup::FocusFlag::None);
    markup::Element* p = doc->find_by_id("p");
    p->append_child(doc->create_text_node(text));
    context.update();
    auto* node = static_cast<markup::TextElement*>(p->child(0));
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        text[0] = flip ? 'L' : 'l'; // a change that forces the paragraph to be laid out again
        node->set_text(text);
        context.update();
    }
    state.counters["lines"] = static_cast<double>(node->text_fragments().size());
}
BENCHMARK(BM_TextLayout10k)->Unit(benchmark::kMicrosecond);

// Parsing, styling and laying out a fresh document of n elements, for n = 10,000 and 100,000 in
// the same iteration. "x_10k" is the time of the large document over the small one's: 10 when
// the cost grows linearly. The documents come and go in one context, as the program's menus do
// in the UI's: each is unloaded after it is built, outside the timed part.
template <typename Markup>
void build_in_two_sizes(benchmark::State& state, Markup markup) {
    const std::string small = markup(10'000), large = markup(100'000);
    using Clock = std::chrono::steady_clock;
    markup::Context context("bench", {1920, 1080});
    const auto build = [&context](const std::string& text) {
        auto sheet = std::make_shared<markup::StyleSheetContainer>();
        sheet->load_from_memory(sheet_text, "bench");
        markup::ElementDocument* document = context.create_document();
        document->set_style_sheet_container(sheet);
        document->show(markup::FocusFlag::None);
        const auto start = Clock::now();
        document->set_inner_markup(text);
        context.update();
        const auto end = Clock::now();
        benchmark::DoNotOptimize(document->box().size);
        context.unload_document(document); // the teardown stays outside
        return end - start;
    };
    // Once untimed, so that both sizes are then built in memory the process already has.
    build(large);
    Clock::duration small_time{}, large_time{};
    for (auto _ : state) {
        small_time += build(small);
        const Clock::duration large_once = build(large);
        large_time += large_once;
        state.SetIterationTime(std::chrono::duration<double>(large_once).count());
    }
    state.counters["ms_10k"] =
        std::chrono::duration<double, std::milli>(small_time).count() / static_cast<double>(state.iterations());
    state.counters["ms_100k"] =
        std::chrono::duration<double, std::milli>(large_time).count() / static_cast<double>(state.iterations());
    state.counters["x_10k"] = std::chrono::duration<double>(large_time) / std::chrono::duration<double>(small_time);
}

// n unclosed <em> tags: nesting past the cap, the rest siblings of the deepest element.
void BM_BuildNestedDocument(benchmark::State& state) {
    build_in_two_sizes(state, [](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += "<em>";
        return text;
    });
}
BENCHMARK(BM_BuildNestedDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// n spans side by side in one block, each with its own text.
void BM_BuildFlatDocument(benchmark::State& state) {
    build_in_two_sizes(state, [](size_t n) {
        std::string text = "<div>";
        for (size_t i = 0; i < n / 2; ++i) text += "<span>" + std::to_string(i) + "</span>";
        return text + "</div>";
    });
}
BENCHMARK(BM_BuildFlatDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
