/*
 * Puts a render context hook in place and then starts the program. When the hook runs, it first
 * adds the fixture's microcode to the renderer's database and then replaces the context with a
 * wrapper that owns it. From then on calls pass through the wrapper unchanged, except that each
 * display list is followed by a reading of the renderer's resource counts for the frame reports.
 */
#include "fixture_program.h"

#include "fixture_report.h"
#include "scene.h"
#include "tavriciled/program.h"
#include "tavriciled/program_hooks.h"
#include "vexil/gbi_database.h"
#include "vexil/vexil_context.h"

namespace fixture {

namespace {

// The program's render context, which after each graphics task hands the renderer's counts to
// the frame reports. Every call comes from the Gfx Thread.
class CountingContext final : public moravex::renderer::RendererContext {
public:
    explicit CountingContext(std::unique_ptr<moravex::renderer::RendererContext> real) : real_(std::move(real)) {}

    bool valid() override { return real_->valid(); }
    uint32_t get_setup_result() override { return real_->get_setup_result(); }
    uint32_t get_chosen_api() override { return real_->get_chosen_api(); }
    bool update_config(const moravex::renderer::GraphicsConfig& old_config,
                       const moravex::renderer::GraphicsConfig& new_config) override {
        return real_->update_config(old_config, new_config);
    }
    void enable_instant_present() override { real_->enable_instant_present(); }
    void send_dl(const moravex::OSTask* task) override {
        // The counts are read after the real context has taken the task, so they include what this
        // task made it create. They are asked of the wrapped context, not of this wrapper.
        real_->send_dl(task);
        const tavricui::renderer::ResourceCounts counts = tavricui::renderer::resource_counts(*real_);
        set_renderer_counts(counts.renderTargets, counts.textures, counts.framebuffers);
    }
    void send_dummy_workload(uint32_t framebuffer) override { real_->send_dummy_workload(framebuffer); }
    void update_screen() override { real_->update_screen(); }
    void shutdown() override { real_->shutdown(); }
    uint32_t get_display_framerate() override { return real_->get_display_framerate(); }
    float get_resolution_scale() override { return real_->get_resolution_scale(); }

private:
    std::unique_ptr<moravex::renderer::RendererContext> real_;
};

} // namespace

void set_up_render_context(std::unique_ptr<moravex::renderer::RendererContext>& context, uint8_t*) {
    // Asked before the context is wrapped below, while it is still the renderer's own. With no
    // database the rows are skipped, but the context is wrapped all the same.
    if (Vexil::GBIDatabase* database = tavricui::renderer::microcode_database(*context)) {
        const scene::MicrocodeRows rows = scene::microcode_rows();
        // Both rows name the index that addEntry returned, so the entry has to be added first.
        const uint32_t entry = database->addEntry(Vexil::GBIEntry{scene::kMicrocodeName, Vexil::GBIFamily::F3DEX2});
        database->addTextRow(Vexil::GBIHashRow{scene::kUcodeTextSize, rows.text_hash, {entry}});
        database->addDataRow(Vexil::GBIHashRow{scene::kUcodeDataSize, rows.data_hash, {entry}});
    }
    context = std::make_unique<CountingContext>(std::move(context));
}

int run_program(int argc, char** argv) {
    tavriciled::set_render_context_hook(set_up_render_context);
    return tavriciled::run_program(argc, argv);
}

} // namespace fixture
