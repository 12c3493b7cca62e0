// Task routing, the Gfx Thread's steps with a fake render context, the SP Task Thread's step and
// the start-up errors.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_render_context.h"
#include "moravex/os_records.h"
#include "moravex/replacements.h"
#include "moravex/tasks.h"
#include "rdram_fixture.h"

namespace {

namespace rd = tavric::rdram;
using namespace moravex;

// The fixture installs a render hook that builds a FakeRenderContext and keeps a pointer to it in
// made, so a test can submit work, run gfx_thread_step by hand on its own thread and then read the
// calls the fake recorded. The make_ variables shape the next context and must be set before
// gfx_thread_setup or start_event_threads. Messages land in a queue in game memory that the tests
// empty with drain. Paths that end the program run inside EXPECT_EXIT, and the SP test puts its
// own microcode hook and task runner in place.
constexpr uint32_t task_addr = 0x80006000;
constexpr uint32_t data_addr = 0x80007000;
constexpr uint32_t mq = 0x80003000, ring = 0x80003100;

// The context the render hook makes next; the test keeps a view of it.
FakeRenderContext* made = nullptr;
// make_fake copies these three into each context it builds. SetUp puts them back to true, 0 and 2,
// so one test's failure settings do not reach the next.
bool make_valid = true;
uint32_t make_result = 0;
uint32_t make_api = 2;

// made is set before the move, because context is empty afterwards. The pointer does not own the
// object: it may be read only while the test still holds the context it received through out.
void make_fake(std::unique_ptr<renderer::RendererContext>& out, uint8_t*, WindowHandle, bool) {
    auto context = std::make_unique<FakeRenderContext>();
    context->is_valid = make_valid;
    context->setup_result = make_result;
    context->api = make_api;
    made = context.get();
    out = std::move(context);
}

class Tasks : public RdramTest {
protected:
    void SetUp() override {
        RdramTest::SetUp();
        make_valid = true;
        make_result = 0;
        make_api = 2;
        RendererHooks hooks;
        hooks.create_render_context = make_fake;
        set_renderer_callbacks(hooks);
        create_mesg_queue(rdram, mq, ring, 8);
    }
    // Gives the 16 words distinct values, 0x100 to 0x10F, so a field read at the wrong offset
    // shows up, and then overwrites the three that matter. The filler must come first or it would
    // wipe them.
    void write_task(uint32_t type) {
        for (uint32_t i = 0; i < 16; ++i) {
            rd::write_u32(rdram, task_addr + i * 4, 0x100 + i);
        }
        rd::write_u32(rdram, task_addr, type);
        rd::write_u32(rdram, task_addr + 0x18, data_addr);  // ucode_data
        rd::write_u32(rdram, task_addr + 0x30, 0x80123450); // data_ptr
    }
};

TEST_F(Tasks, GraphicsTaskReachesTheRendererThenSPAndDPMessagesArriveInOrder) {
    set_event_message(4, mq, 0x5); // SP
    set_event_message(9, mq, 0xD); // DP
    renderer::GraphicsConfig applied;
    auto context = gfx_thread_setup(rdram, {}, applied);
    ASSERT_TRUE(context);
    write_task(1);
    CpuContext ctx;
    tavric_init_context(&ctx);
    // A 32-bit address sits sign-extended in a 64-bit MIPS register, hence the upper ones above
    // 0x80006000.
    ctx.r4 = 0xFFFFFFFF80006000ull;
    osSpTaskStartGo_host(rdram, &ctx);
    rd::write_u32(rdram, task_addr + 0x30, 0); // the task was copied when it was submitted
    // The result tells whether an action was waiting. This one step sends the display list and
    // leaves both messages posted; the second call below finds nothing and returns false.
    EXPECT_TRUE(gfx_thread_step(*context, applied, 0));
    EXPECT_EQ(made->calls, (std::vector<std::string>{"send_dl 80123450"}));
    EXPECT_EQ(drain(mq), (std::vector<uint32_t>{0x5, 0xD}));
    EXPECT_FALSE(gfx_thread_step(*context, applied, 0));
}

TEST_F(Tasks, ATaskRecordOutsideGameMemoryIsNotSubmitted) {
    set_event_message(4, mq, 0x5);
    renderer::GraphicsConfig applied;
    auto context = gfx_thread_setup(rdram, {}, applied);
    ASSERT_TRUE(context);
    // 0 is null, 0xA0000000 is the first address past the 0x80000000 segment, and 0x9FFFFFF0
    // starts inside it but leaves only 16 bytes, fewer than the 64 that write_task fills.
    for (uint32_t bad : {0u, 0xA0000000u, 0x9FFFFFF0u}) {
        submit_rsp_task(rdram, bad);
    }
    EXPECT_FALSE(gfx_thread_step(*context, applied, 0));
    EXPECT_TRUE(made->calls.empty());
    EXPECT_TRUE(drain(mq).empty());
}

TEST_F(Tasks, AnEqualConfigurationIsNotAppliedAgain) {
    renderer::GraphicsConfig applied;
    auto context = gfx_thread_setup(rdram, {}, applied);
    renderer::GraphicsConfig config;
    config.res_option = 2;
    config.rr_manual_value = 144;
    set_graphics_config(config);
    EXPECT_TRUE(gfx_thread_step(*context, applied, 0));
    EXPECT_EQ(applied, config);
    // Setting an equal configuration still queues an action, so the next step returns true and
    // calls update_config again. Only the comparison with applied keeps configs_applied at 1.
    set_graphics_config(config);
    EXPECT_TRUE(gfx_thread_step(*context, applied, 0));
    EXPECT_EQ(made->calls, (std::vector<std::string>{"update_config", "update_config"}));
    EXPECT_EQ(made->configs_applied, 1);
    EXPECT_EQ(get_graphics_config(), config);
}

TEST_F(Tasks, SetupOfAnInvalidContextSkipsTheStartUpCalls) {
    // Static, so the lambda can count without a capture. It is set to 0 separately because a
    // static keeps its value if the test runs again in the same process.
    static int gfx_inits;
    gfx_inits = 0;
    VideoHooks video;
    video.on_gfx_init = [] { ++gfx_inits; };
    set_vi_callback(video);
    make_valid = false;
    make_result = 3;
    renderer::GraphicsConfig applied;
    auto context = gfx_thread_setup(rdram, {}, applied);
    EXPECT_EQ(gfx_inits, 0);
    // make_result stays 3 here, so the on_gfx_init call that follows depends on validity alone and
    // not on the setup result.
    make_valid = true;
    context = gfx_thread_setup(rdram, {}, applied);
    EXPECT_EQ(gfx_inits, 1);
}

TEST(StartupErrorText, NamesTheFailureAndTheGraphicsApi) {
    const std::string suffix = "\nPlease make sure your GPU drivers and your OS are up to date.";
    struct Case {
        uint32_t result, api;
        std::string text;
    };
    // Results 1 and 2 have texts without the driver advice, while 3 names the API and falls back
    // to a placeholder for the unknown number 9. A result without a text, such as 7, gives an
    // empty string.
    const Case cases[] = {
        {1, 2, "Failed to load dynamic libraries. Make sure the DLLs are next to the tavric executable."},
        {2, 3, "Metal is not supported on this platform. Please select a different graphics API."},
        {3, 1, "Unable to initialize D3D12." + suffix},
        {3, 9, "Unable to initialize [Unknown graphics API]." + suffix},
        {4, 2, "Unable to find compatible graphics device." + suffix},
        {7, 2, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startup_error_text(c.result, c.api), c.text) << c.result;
    }
}

TEST_F(Tasks, RendererThatFailsToStartEndsTheProgramWithItsStartUpText) {
    make_valid = false;
    make_result = 3;
    make_api = 1;
    // EXPECT_EXIT runs the call in a child process, so the exit leaves the test program running.
    // The pattern is a regular expression: the dots are escaped, and the group before the last
    // message lets other output stand between the two.
    EXPECT_EXIT(start_event_threads(rdram, {}), ::testing::ExitedWithCode(1),
                "An error has been encountered on startup: Unable to initialize D3D12\\.\nPlease make sure your GPU "
                "drivers and your OS are up to date\\.\n(.|\n)*Failed to initialize the renderer");
}

TEST_F(Tasks, MissingRenderHookEndsTheProgram) {
    set_renderer_callbacks({});
    std::unique_ptr<renderer::RendererContext> context;
    EXPECT_EXIT(create_render_context(context, rdram, {}, false), ::testing::ExitedWithCode(1),
                "\\[Error\\] The mandatory render callback `create_render_context` was not registered");
}

// Only the address counts: recording_runner stores the pointer without calling it.
int some_ucode(uint8_t*, uint32_t) { return 1; }
RspMicrocode chosen_ucode = nullptr;

// A task runner that records what the SP Task Thread hands it.
const OSTask* ran_task = nullptr;
RspMicrocode ran_ucode = nullptr;
bool runner_result = true;
bool recording_runner(uint8_t*, const OSTask* task, RspMicrocode ucode) {
    ran_task = task;
    ran_ucode = ucode;
    return runner_result;
}

TEST_F(Tasks, AudioTaskRunsTheHooksMicrocodeThenPostsSPAndAFailedTaskEndsTheProgram) {
    set_event_message(4, mq, 0x5);
    RspHooks hooks;
    // Reads chosen_ucode at each call, so the test can change the answer later without registering
    // the hooks again.
    hooks.get_rsp_microcode = [](const OSTask*) { return chosen_ucode; };
    set_rsp_microcode_callback(hooks);
    set_rsp_callbacks({nullptr, recording_runner});
    write_task(2);
    // The host view of the record in game memory. The runner must receive this very pointer, which
    // the comparison with ran_task checks.
    auto* task = reinterpret_cast<OSTask*>(rdram + rd::offset(task_addr));
    chosen_ucode = some_ucode;
    runner_result = true;
    EXPECT_TRUE(sp_task_step(rdram, task));
    EXPECT_EQ(ran_task, task);
    EXPECT_EQ(ran_ucode, &some_ucode);
    EXPECT_EQ(drain(mq), (std::vector<uint32_t>{0x5}));
    EXPECT_FALSE(sp_task_step(rdram, nullptr));

    runner_result = false;
    EXPECT_EXIT(sp_task_step(rdram, task), ::testing::ExitedWithCode(1), "^Failed to execute task type: 2\n");

    chosen_ucode = nullptr;
    // The runner would now report success, so the exit below can come only from the missing
    // microcode.
    runner_result = true;
    write_task(3);
    EXPECT_EXIT(sp_task_step(rdram, task), ::testing::ExitedWithCode(1),
                "No registered RSP ucode for 3 \\(returned `nullptr`\\)\nFailed to execute task type: 3\n");
}

} // namespace
