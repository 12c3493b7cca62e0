// The recording device: what it logs and what it refuses.
#include <gtest/gtest.h>

#include "recording_device.h"
#include "trelm/render_builders.h"

namespace Vexil::test {
namespace {

// Tests the recording device itself: the log text that calls leave, the refusals for calls that
// break a layout's or a list's rules, and creations told to fail. SetUp builds one layout, shader,
// pipeline, set, queue and list for the tests to call on. Each kind of object is numbered on its
// own, so SetUp's are layout#1, set#1 and so on, and the next set or shader a test makes is number
// 2. The tests drive the list or the device and then compare what device.log holds, so a change to
// SetUp's creations changes the expected names.
class RecordingDeviceSelfTest : public RecordingDeviceTest {
protected:
    // A layout with one 8-byte compute range and one set of a texture (binding 1) and a buffer (2).
    void SetUp() override {
        setBuilder.begin();
        setBuilder.addTexture(1);
        // The second argument gives this binding two descriptors, so the set has three: index 0 is
        // the texture, 1 and 2 are buffers. The refusal cases rely on that, with 3 as the first
        // index past the set and 1 as a buffer.
        setBuilder.addStructuredBuffer(2, 2);
        setBuilder.end();
        trelm::RenderPipelineLayoutBuilder layoutBuilder;
        layoutBuilder.begin();
        layoutBuilder.addPushConstant(0, 0, 0, 8, trelm::RenderShaderStageFlag::COMPUTE);
        layoutBuilder.addDescriptorSet(setBuilder);
        layoutBuilder.end();
        layout = device.createPipelineLayout(layoutBuilder.getDesc());
        shader = device.createShader(nullptr, 0, "CSMain", trelm::RenderShaderFormat::SPIRV);
        trelm::RenderComputePipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.computeShader = shader.get();
        pipeline = device.createComputePipeline(desc);
        set = device.createDescriptorSet(setBuilder.getDesc());
        queue = device.createCommandQueue(trelm::RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        // Empties the log of the creations above, so that a test's first line comes from its own
        // first call.
        device.log.takeLines();
    }

    void TearDown() override {
        // Released by hand, because as members they would otherwise live until the fixture's
        // destructor, which runs after the base's TearDown. The list goes before its queue, and
        // the set and pipeline before the layout.
        list.reset();
        queue.reset();
        set.reset();
        pipeline.reset();
        shader.reset();
        layout.reset();
        RecordingDeviceTest::TearDown();
    }

    trelm::RenderDescriptorSetBuilder setBuilder;
    std::unique_ptr<trelm::RenderPipelineLayout> layout;
    std::unique_ptr<trelm::RenderShader> shader;
    std::unique_ptr<trelm::RenderPipeline> pipeline;
    std::unique_ptr<trelm::RenderDescriptorSet> set;
    std::unique_ptr<trelm::RenderCommandQueue> queue;
    std::unique_ptr<trelm::RenderCommandList> list;
};

TEST_F(RecordingDeviceSelfTest, LogsCallsWithTheirArguments) {
    const uint32_t words[2] = {0x11223344u, 7};
    list->begin();
    list->setPipeline(pipeline.get());
    list->setComputePipelineLayout(layout.get());
    // Without an offset and size the push starts at 0 and covers both words, the range's whole 8
    // bytes.
    list->setComputePushConstants(0, words);
    list->setComputeDescriptorSet(set.get(), 0);
    list->dispatch(2, 3, 1);
    list->end();
    std::unique_ptr<trelm::RenderCommandFence> fence = device.createCommandFence();
    const trelm::RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    set->setTexture(0, nullptr, trelm::RenderTextureLayout::SHADER_READ);
    // Destroyed before the comparison, so that the destruction is the last line of the log.
    fence.reset();
    const std::vector<std::string> expected = {
        "list#1 begin",
        "list#1 setPipeline pipeline#1",
        "list#1 setComputePipelineLayout layout#1",
        "list#1 setComputePushConstants 0 +0 [11223344 00000007]",
        "list#1 setComputeDescriptorSet set#1 0",
        "list#1 dispatch 2 3 1",
        "list#1 end",
        "createCommandFence fence#1",
        "queue#1 executeCommandLists [list#1] wait=[] signal=[] fence=fence#1",
        "queue#1 waitForCommandFence fence#1",
        "set#1 setTexture 0 none layout=2 view=none",
        "destroy fence#1",
    };
    // The whole log is compared, so an additional or reordered line fails the test as well as a
    // wrong one.
    EXPECT_EQ(device.log.lines(), expected);
}

TEST_F(RecordingDeviceSelfTest, RefusesWhatARealDeviceWouldNotTake) {
    // Has the same texture binding as the fixture's set but no buffer, so only the shape of the
    // set can be the reason for its refusal.
    trelm::RenderDescriptorSetBuilder otherBuilder;
    otherBuilder.begin();
    otherBuilder.addTexture(1);
    otherBuilder.end();
    std::unique_ptr<trelm::RenderDescriptorSet> otherSet = device.createDescriptorSet(otherBuilder.getDesc());
    const uint32_t words[4] = {};

    const struct {
        const char* name;
        std::function<void()> call;
        const char* refusal;
    } cases[] = {
        {"index past the set", [&] { set->setTexture(3, nullptr, trelm::RenderTextureLayout::SHADER_READ); },
         "set#1 setTexture 3: past the set's 3 descriptors"},
        {"texture into a buffer range", [&] { set->setTexture(1, nullptr, trelm::RenderTextureLayout::SHADER_READ); },
         "set#1 setTexture 1: the binding holds a structuredBuffer"},
        {"dispatch without a pipeline", [&] { list->dispatch(1, 1, 1); },
         "list#1 dispatch 1 1 1: no compute pipeline is bound"},
        {"draw without a pipeline", [&] { list->drawInstanced(3, 1, 0, 0); },
         "list#1 drawInstanced 3 1 0 0: no graphics pipeline is bound"},
        {"set index the layout lacks",
         [&] {
             // The layout is bound first, so that the refusal is about the set index and not about
             // a missing layout.
             list->setComputePipelineLayout(layout.get());
             list->setComputeDescriptorSet(set.get(), 1);
         },
         "list#1 setComputeDescriptorSet set#1 1: layout#1 has 1 sets"},
        {"set of another shape",
         [&] {
             list->setComputePipelineLayout(layout.get());
             list->setComputeDescriptorSet(otherSet.get(), 0);
         },
         "list#1 setComputeDescriptorSet set#2 0: the set {b1 texture} is not the layout's set"},
        {"push past the range",
         [&] {
             list->setComputePipelineLayout(layout.get());
             // Bytes 4 to 12 are asked for, and the range ends at 8.
             list->setComputePushConstants(0, words, 4, 8);
         },
         "list#1 setComputePushConstants 0 +4 size 8: outside the range's 8 bytes"},
        {"push range the layout lacks",
         [&] {
             list->setComputePipelineLayout(layout.get());
             list->setComputePushConstants(1, words);
         },
         "list#1 setComputePushConstants 1 +0: layout#1 has 1 push-constant ranges"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list->begin();
        // Drops the line of begin, and in the first round that of otherSet's creation, so what
        // remains after the call belongs to the case.
        device.log.takeLines();
        c.call();
        const std::vector<std::string> refusals = device.log.takeRefusals();
        ASSERT_EQ(refusals.size(), 1u);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test and the refusal may say more after it.
        EXPECT_EQ(refusals[0].rfind(c.refusal, 0), 0u) << refusals[0];
        // Refusals stand in the log too, behind "refused: ". The one other line allowed is the
        // layout binding that some cases need first.
        for (const std::string& line : device.log.lines()) {
            EXPECT_TRUE(line.rfind("refused: ", 0) == 0 || line.find("setComputePipelineLayout") != std::string::npos)
                << "a refused call records nothing: " << line;
        }
        list->end();
    }
    // The last round has closed the list already, so this second end must be refused. Earlier
    // refusals were taken in the loop, which leaves exactly this one.
    list->end();
    EXPECT_EQ(device.log.takeRefusals(), std::vector<std::string>{"list#1 end: the list is not open"});
}

TEST_F(RecordingDeviceSelfTest, CreationsCanBeMadeToFail) {
    // The count includes SetUp's shader, so the next creation fails and the one after it succeeds
    // again.
    device.failCreation("createShader", 2);
    std::unique_ptr<trelm::RenderShader> second =
        device.createShader(nullptr, 0, "PSMain", trelm::RenderShaderFormat::SPIRV);
    std::unique_ptr<trelm::RenderShader> third =
        device.createShader(nullptr, 0, "PSMain", trelm::RenderShaderFormat::SPIRV);
    EXPECT_FALSE(second->isValid()) << "the first shader was made in SetUp";
    EXPECT_TRUE(third->isValid());
    // A failed creation still returns an object, takes the next number and leaves a log line,
    // marked invalid at its end.
    EXPECT_EQ(device.log.lines().front(), "createShader shader#2 entry=PSMain format=2 bytes=0 invalid");
}

} // namespace
} // namespace Vexil::test
