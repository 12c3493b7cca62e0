/*
 * Stands in for a real renderer: work requests append a line of text to one log in call order,
 * while the plain queries return preset values and leave no trace. Nothing here locks, so a test
 * should read the records only once the calling thread is done with the context.
 */
#pragma once
// A render context that records what the Gfx Thread asks of it.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "moravex/renderer_context.h"
#include "moravex/tasks.h"

class FakeRenderContext : public moravex::renderer::RendererContext {
public:
    bool is_valid = true;
    uint32_t setup_result = 0;
    uint32_t api = 2;
    std::vector<std::string> calls;
    // Grows in step with screen_intervals: entry i of both describes the same update.
    std::vector<moravex::ViRegisters> screens;
    std::vector<uint32_t> screen_intervals; // the VI intervals each screen update stands for
    int configs_applied = 0;

    bool valid() override { return is_valid; }
    uint32_t get_setup_result() override { return setup_result; }
    uint32_t get_chosen_api() override { return api; }
    bool update_config(const moravex::renderer::GraphicsConfig& old_config,
                       const moravex::renderer::GraphicsConfig& new_config) override {
        calls.push_back("update_config");
        // The call is logged even when nothing changed, but only a real difference counts as
        // applied.
        if (old_config == new_config) {
            return false;
        }
        ++configs_applied;
        return true;
    }
    void enable_instant_present() override { calls.push_back("enable_instant_present"); }
    void send_dl(const moravex::OSTask* task) override {
        // Eight uppercase hex digits, so a data_ptr of 0x80200000 logs "send_dl 80200000".
        calls.push_back(fmt::format("send_dl {:08X}", task->data_ptr));
    }
    void send_dummy_workload(uint32_t framebuffer) override {
        calls.push_back(fmt::format("dummy {:08X}", framebuffer));
    }
    void update_screen() override {
        calls.push_back("update_screen");
        // Stores a copy, so later register changes leave this entry alone.
        screens.push_back(*moravex::get_vi_registers());
        screen_intervals.push_back(moravex::get_vi_interval_count());
    }
    void shutdown() override { calls.push_back("shutdown"); }
    uint32_t get_display_framerate() override { return 60; }
    float get_resolution_scale() override { return 1.0f; }
};
