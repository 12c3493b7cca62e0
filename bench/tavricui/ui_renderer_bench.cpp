// The UI renderer's cost on the CPU against the software render interface, on the markup
// benchmarks' 1920 x 1080 screen (2,000 elements, 400 rows of text), in the same run.
//
// BM_RenderScreenThroughEachInterface: the whole frame, context.render() between start and end
// of a UI frame on a command list ("ms_record", the CPU time to record a frame), against a clear
// and context.render() of the same screen through the software interface ("ms_software"), as the
// program draws an unchanged screen: the engine keeps its draw list between renders, so both
// sides hand the kept list to their interface. Goal: "x_software" (software over record) at
// least 10.
//
// BM_RecordUiFrameAgainstSoftwareDraw: the interfaces alone. One render of the screen is captured
// as the stream of draw calls the engine makes (geometry, scissor, transform), once through each
// interface, so that each stream holds that interface's own texture handles; the streams are
// replayed into the UI renderer and into the software interface after a clear.
//
// BM_RenderScreenAfterHoverChange: as the first, with a row on screen hovered and left in turn
// before each frame on both sides (the update outside the timed part), so every frame makes that
// row's drawing again; for reference.
//
// Runs on whatever Vulkan device the loader offers (the software driver with
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json). Times are the thread's CPU time;
// each UI frame is submitted and waited for outside the timed part, so the renderer's buffers come
// round as in the program.
#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bench_screen.h"
#include "markup/font_engine.h"
#include "markup/software_render_interface.h"
#include "tavricui/render/ui_render_interface.h"

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Vulkan {
    std::unique_ptr<trelm::RenderInterface> render_interface;
    std::unique_ptr<trelm::RenderDevice> device;
    Vulkan() {
        render_interface = trelm::createVulkanInterface();
        if (render_interface) {
            device = render_interface->createDevice("");
        }
    }
};

// Passes every call on to `inner` and keeps the drawing calls for replay.
class CallCapture final : public markup::RenderInterface {
public:
    explicit CallCapture(markup::RenderInterface& inner) : inner_(inner) {}

    void render_geometry(const markup::Vertex* vertices, int num_vertices, const uint32_t* indices, int num_indices,
                         markup::TextureHandle texture, markup::Vector2f translation) override {
        Call call;
        call.vertices.assign(vertices, vertices + num_vertices);
        call.indices.assign(indices, indices + num_indices);
        call.texture = texture;
        call.translation = translation;
        calls_.push_back(std::move(call));
        inner_.render_geometry(vertices, num_vertices, indices, num_indices, texture, translation);
    }
    void enable_scissor_region(bool enable) override {
        Call call;
        call.kind = Call::Kind::EnableScissor;
        call.enable = enable;
        calls_.push_back(std::move(call));
        inner_.enable_scissor_region(enable);
    }
    void set_scissor_region(int x, int y, int width, int height) override {
        Call call;
        call.kind = Call::Kind::ScissorRegion;
        call.region = {x, y, width, height};
        calls_.push_back(std::move(call));
        inner_.set_scissor_region(x, y, width, height);
    }
    bool load_texture(markup::TextureHandle& handle, markup::Vector2i& dimensions, const std::string& source) override {
        return inner_.load_texture(handle, dimensions, source);
    }
    bool generate_texture(markup::TextureHandle& handle, const uint8_t* rgba, markup::Vector2i dimensions) override {
        return inner_.generate_texture(handle, rgba, dimensions);
    }
    void release_texture(markup::TextureHandle handle) override { inner_.release_texture(handle); }
    void set_transform(const markup::Matrix4* transform) override {
        Call call;
        call.kind = Call::Kind::Transform;
        if (transform != nullptr) {
            call.transform = *transform;
        }
        calls_.push_back(std::move(call));
        inner_.set_transform(transform);
    }

    void clear() { calls_.clear(); }
    size_t draws() const {
        size_t count = 0;
        for (const Call& call : calls_) {
            count += call.kind == Call::Kind::Geometry ? 1 : 0;
        }
        return count;
    }
    // The captured calls, made again on `target`.
    void replay(markup::RenderInterface& target) const {
        for (const Call& call : calls_) {
            switch (call.kind) {
            case Call::Kind::Geometry:
                target.render_geometry(call.vertices.data(), int(call.vertices.size()), call.indices.data(),
                                       int(call.indices.size()), call.texture, call.translation);
                break;
            case Call::Kind::EnableScissor: target.enable_scissor_region(call.enable); break;
            case Call::Kind::ScissorRegion:
                target.set_scissor_region(call.region[0], call.region[1], call.region[2], call.region[3]);
                break;
            case Call::Kind::Transform: target.set_transform(call.transform ? &*call.transform : nullptr); break;
            }
        }
    }

private:
    struct Call {
        enum class Kind { Geometry, EnableScissor, ScissorRegion, Transform };
        Kind kind = Kind::Geometry;
        std::vector<markup::Vertex> vertices;
        std::vector<uint32_t> indices;
        markup::TextureHandle texture = 0;
        markup::Vector2f translation;
        bool enable = false;
        std::array<int, 4> region = {0, 0, 0, 0};
        std::optional<markup::Matrix4> transform;
    };
    markup::RenderInterface& inner_;
    std::vector<Call> calls_;
};

// A 1920 x 1080 target of the swap chain's format, and a list and fence to record frames on.
struct Frame {
    std::unique_ptr<trelm::RenderTexture> target;
    std::unique_ptr<trelm::RenderFramebuffer> framebuffer;
    std::unique_ptr<trelm::RenderCommandQueue> queue;
    std::unique_ptr<trelm::RenderCommandList> list;
    std::unique_ptr<trelm::RenderCommandFence> fence;

    Frame(trelm::RenderDevice& device, trelm::RenderFormat format) {
        trelm::RenderTextureDesc desc;
        desc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        desc.width = 1920;
        desc.height = 1080;
        desc.format = format;
        desc.flags = trelm::RenderTextureFlag::RENDER_TARGET;
        target = device.createTexture(desc);
        const trelm::RenderTexture* colors[] = {target.get()};
        trelm::RenderFramebufferDesc framebuffer_desc;
        framebuffer_desc.colorAttachments = colors;
        framebuffer_desc.colorAttachmentsCount = 1;
        framebuffer = device.createFramebuffer(framebuffer_desc);
        queue = device.createCommandQueue(trelm::RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        fence = device.createCommandFence();
    }

    // Records one UI frame with `draw` between start and end, submits it and waits; answers the
    // CPU time from start to end.
    double record(tavricui::UiRenderInterface& ui, const std::function<void()>& draw) {
        list->begin();
        const trelm::RenderTextureBarrier to_color = {target.get(), trelm::RenderTextureLayout::COLOR_WRITE};
        list->barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
        const double start = cpu_seconds();
        ui.start(list.get(), 1920, 1080);
        draw();
        ui.end(list.get(), framebuffer.get());
        const double end = cpu_seconds();
        list->end();
        const trelm::RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
        return end - start;
    }
};

// Both interfaces with the screen on each, the glyph atlases made and one render captured.
struct Bench {
    Vulkan vulkan;
    std::shared_ptr<markup::FontEngine> fonts = std::make_shared<markup::FontEngine>();
    std::shared_ptr<markup::FontEngine> software_fonts = std::make_shared<markup::FontEngine>();
    tavricui::ImageStore images;
    std::unique_ptr<tavricui::UiRenderInterface> ui;
    markup::SoftwareRenderInterface canvas{1920, 1080};
    std::unique_ptr<CallCapture> ui_capture;
    std::unique_ptr<CallCapture> software_capture;
    std::unique_ptr<markup_bench::Screen> screen;
    std::unique_ptr<markup_bench::Screen> software_screen;
    std::unique_ptr<Frame> frame;

    // Empty when ready, else why not.
    std::string set_up() {
        if (!vulkan.device) {
            return "no Vulkan device";
        }
        if (!fonts->load_face(markup_bench::dejavu, false) || !software_fonts->load_face(markup_bench::dejavu, false)) {
            return "fonts-dejavu-core is not installed";
        }
        ui = std::make_unique<tavricui::UiRenderInterface>(vulkan.render_interface.get(), vulkan.device.get(), images,
                                                           1);
        if (!ui->valid()) {
            return "the UI renderer could not be made";
        }
        ui_capture = std::make_unique<CallCapture>(*ui);
        software_capture = std::make_unique<CallCapture>(canvas);
        screen = std::make_unique<markup_bench::Screen>(fonts);
        software_screen = std::make_unique<markup_bench::Screen>(software_fonts);
        screen->context.set_font_engine(fonts.get());
        screen->context.set_render_interface(ui_capture.get());
        software_screen->context.set_font_engine(software_fonts.get());
        software_screen->context.set_render_interface(software_capture.get());
        screen->context.update();
        software_screen->context.update();
        frame = std::make_unique<Frame>(*vulkan.device, ui->render_format());
        // Twice, untimed: the atlases are made, the geometry buffers reach their size, and the
        // second render is the one kept.
        for (int i = 0; i < 2; ++i) {
            ui_capture->clear();
            software_capture->clear();
            frame->record(*ui, [&] { screen->context.render(); });
            canvas.clear({0, 0, 0, 255});
            software_screen->context.render();
        }
        return {};
    }

    ~Bench() {
        // The engine's textures go back to their interfaces while those live.
        screen.reset();
        software_screen.reset();
    }
};

constexpr int batch = 8;

void BM_RecordUiFrameAgainstSoftwareDraw(benchmark::State& state) {
    Bench bench;
    if (const std::string why = bench.set_up(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    double record_time = 0.0;
    double software_time = 0.0;
    for (auto _ : state) {
        double recorded = 0.0;
        for (int i = 0; i < batch; ++i) {
            recorded += bench.frame->record(*bench.ui, [&] { bench.ui_capture->replay(*bench.ui); });
        }
        const double start = cpu_seconds();
        for (int i = 0; i < batch; ++i) {
            bench.canvas.clear({0, 0, 0, 255});
            bench.software_capture->replay(bench.canvas);
        }
        software_time += cpu_seconds() - start;
        record_time += recorded;
        state.SetIterationTime(recorded / batch);
    }
    const double frames = static_cast<double>(state.iterations()) * batch;
    state.counters["ms_record"] = record_time * 1e3 / frames;
    state.counters["ms_software"] = software_time * 1e3 / frames;
    state.counters["x_software"] = software_time / record_time;
    state.counters["draws"] = static_cast<double>(bench.ui_capture->draws());
}
BENCHMARK(BM_RecordUiFrameAgainstSoftwareDraw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(250);

void BM_RenderScreenThroughEachInterface(benchmark::State& state) {
    Bench bench;
    if (const std::string why = bench.set_up(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    // The engine talks to the interfaces straight, without the capture.
    bench.screen->context.set_render_interface(bench.ui.get());
    bench.software_screen->context.set_render_interface(&bench.canvas);
    double record_time = 0.0;
    double software_time = 0.0;
    for (auto _ : state) {
        double recorded = 0.0;
        for (int i = 0; i < batch; ++i) {
            recorded += bench.frame->record(*bench.ui, [&] { bench.screen->context.render(); });
        }
        const double start = cpu_seconds();
        for (int i = 0; i < batch; ++i) {
            bench.canvas.clear({0, 0, 0, 255});
            bench.software_screen->context.render();
        }
        software_time += cpu_seconds() - start;
        record_time += recorded;
        state.SetIterationTime(recorded / batch);
    }
    const double frames = static_cast<double>(state.iterations()) * batch;
    state.counters["ms_record"] = record_time * 1e3 / frames;
    state.counters["ms_software"] = software_time * 1e3 / frames;
    state.counters["x_software"] = software_time / record_time;
    bench.screen->context.set_render_interface(bench.ui_capture.get());
    bench.software_screen->context.set_render_interface(bench.software_capture.get());
}
BENCHMARK(BM_RenderScreenThroughEachInterface)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_RenderScreenAfterHoverChange(benchmark::State& state) {
    Bench bench;
    if (const std::string why = bench.set_up(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    bench.screen->context.set_render_interface(bench.ui.get());
    bench.software_screen->context.set_render_interface(&bench.canvas);
    markup::Element* row = bench.screen->document->find_by_id("r5");
    markup::Element* software_row = bench.software_screen->document->find_by_id("r5");
    bool hovered = false;
    uint32_t drawn = 0;
    double record_time = 0.0;
    double software_time = 0.0;
    for (auto _ : state) {
        double recorded = 0.0;
        double software = 0.0;
        for (int i = 0; i < batch; ++i) {
            hovered = !hovered;
            row->set_pseudo_class("hover", hovered);
            software_row->set_pseudo_class("hover", hovered);
            bench.screen->context.update();
            bench.software_screen->context.update();
            recorded += bench.frame->record(*bench.ui, [&] { bench.screen->context.render(); });
            drawn = bench.screen->context.last_render_stats().elements_drawn;
            const double start = cpu_seconds();
            bench.canvas.clear({0, 0, 0, 255});
            bench.software_screen->context.render();
            software += cpu_seconds() - start;
        }
        software_time += software;
        record_time += recorded;
        state.SetIterationTime(recorded / batch);
    }
    const double frames = static_cast<double>(state.iterations()) * batch;
    state.counters["ms_record"] = record_time * 1e3 / frames;
    state.counters["ms_software"] = software_time * 1e3 / frames;
    state.counters["x_software"] = software_time / record_time;
    state.counters["elements_drawn"] = static_cast<double>(drawn);
    bench.screen->context.set_render_interface(bench.ui_capture.get());
    bench.software_screen->context.set_render_interface(bench.software_capture.get());
}
BENCHMARK(BM_RenderScreenAfterHoverChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace
