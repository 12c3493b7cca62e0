// The ubershader on the recording device: its layout, the variant lists of its pipeline threads,
// variant 0 created first and alone, the post-blend pipelines, waiting once, the variant lookup and
// the destruction order. Pipeline creation is made slow so that the threads overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "recording_device.h"
#include "vexil/descriptor_sets.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/shader_constants.h"
#include "vexil/shader_library.h"
#include "watchdog.h"

namespace Vexil::test {
namespace {

// A recording device whose graphics pipelines take a while, and which notes when each variant's
// creation starts and ends, on which thread.
class SlowPipelineDevice : public RecordingDevice {
public:
    // Each pipeline leaves two of these, a start and an end. Their positions in the list show
    // which creations overlapped.
    struct Event {
        bool start;
        int variant; // -1 for the post-blend pipelines
        std::thread::id thread;
        std::string threadName; // as the operating system has it
    };

    // Works out from the description alone which variant is being made, so the tests see what the
    // device was really asked for and not what the ubershader says it asked for. It runs on
    // several pipeline threads at once.
    std::unique_ptr<trelm::RenderPipeline>
    createGraphicsPipeline(const trelm::RenderGraphicsPipelineDesc& desc) override {
        const trelm::RenderBlendDesc& blend = desc.renderTargetBlend[0];
        int variant = -1;
        // The post-blend pipelines use a source blend of ONE and the variants use SRC1_ALPHA, so
        // this factor is enough to tell them apart.
        if (blend.srcBlend != trelm::RenderBlend::ONE) {
            // The same bits as in variantLists and getPipeline: 1 for depth test, 2 for depth
            // write, 4 for added alpha. For example, LESS without depth writes and with a
            // destination alpha blend of ONE gives 1 + 0 + 4 = 5.
            variant = (desc.depthFunction == trelm::RenderComparisonFunction::LESS ? 1 : 0) +
                      (desc.depthWriteEnabled ? 2 : 0) + (blend.dstBlendAlpha == trelm::RenderBlend::ONE ? 4 : 0);
        }
        note({true, variant, std::this_thread::get_id(), platform::current_os_thread_name()});
        // Variant 0 takes much longer than the others. A thread that failed to wait for it would
        // very likely note its own start within those 40 ms, before the end of variant 0 is noted.
        std::this_thread::sleep_for(std::chrono::milliseconds(variant == 0 ? 40 : 5));
        std::unique_ptr<trelm::RenderPipeline> pipeline = RecordingDevice::createGraphicsPipeline(desc);
        note({false, variant, std::this_thread::get_id(), platform::current_os_thread_name()});
        return pipeline;
    }

    // Hands over the events and leaves the list empty, so each call returns only what was noted
    // since the last one. The lock is held until the move is done.
    std::vector<Event> takeEvents() {
        std::lock_guard<std::mutex> lock(eventMutex);
        return std::move(events);
    }

private:
    // Taking the lock for each event gives all threads one common order, which the tests read from
    // the positions in the list.
    void note(const Event& event) {
        std::lock_guard<std::mutex> lock(eventMutex);
        events.push_back(event);
    }

    std::mutex eventMutex;
    std::vector<Event> events; // guarded by eventMutex
};

trelm::RenderMultisampling samples(uint32_t count) {
    trelm::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// Gives each test a device and a library with the common shaders already set up. Members are
// destroyed in reverse order, the library before the device, and an ubershader made inside a test
// is gone before either of them.
class RasterShaderUberTest : public ::testing::Test {
protected:
    // Set-up makes the device log lines and possibly events of its own. Both are dropped at the
    // end, so that a test sees only what its ubershader causes.
    void SetUp() override {
        library = std::make_unique<ShaderLibrary>(false, false);
        ASSERT_TRUE(library->setupCommonShaders(&renderInterface, &device));
        device.log.takeLines();
        device.takeEvents();
    }

    // Runs after the test body, when its local ubershaders have been destroyed, so a refusal
    // recorded during their destruction counts as well.
    void TearDown() override { EXPECT_EQ(device.log.takeRefusals(), std::vector<std::string>{}); }

    // Turns the descriptions for each thread into variant numbers. It has to be called before
    // waitForPipelineCreation, which empties threadDescs.
    static std::vector<std::vector<uint32_t>> variantLists(const RasterShaderUber& uber) {
        std::vector<std::vector<uint32_t>> lists;
        for (const std::vector<RasterPipelineDesc>& list : uber.threadDescs) {
            lists.emplace_back();
            for (const RasterPipelineDesc& desc : list) {
                lists.back().push_back((desc.depthTest ? 1 : 0) + (desc.depthWrite ? 2 : 0) + (desc.addAlpha ? 4 : 0));
            }
        }
        return lists;
    }

    RecordingInterface renderInterface;
    SlowPipelineDevice device;
    std::unique_ptr<ShaderLibrary> library;
};

TEST_F(RasterShaderUberTest, VariantZeroFirstAndAloneThenTheThreadsLists) {
    // Variant v belongs to list v % threadCount: with three threads, 7 goes to list 1 and 5 to
    // list 2. Twelve threads give only eight lists, as no thread is made without a variant to
    // create.
    const struct {
        uint32_t threadCount;
        std::vector<std::vector<uint32_t>> lists;
    } cases[] = {
        {1, {{0, 1, 2, 3, 4, 5, 6, 7}}},
        {3, {{0, 3, 6}, {1, 4, 7}, {2, 5}}},
        {12, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threadCount << " threads");
        // Declared before the ubershader and so destroyed after it, which means its lifetime also
        // takes in the ubershader's destructor.
        test_support::Watchdog watchdog("the ubershader's pipeline threads");
        RasterShaderUber uber(&device, trelm::RenderShaderFormat::SPIRV, samples(1), *library, c.threadCount);
        // Checked before the wait, while the lists still exist.
        EXPECT_EQ(variantLists(uber), c.lists);
        EXPECT_EQ(uber.pipelineThreads.size(), c.lists.size());
        uber.waitForPipelineCreation();
        EXPECT_NE(uber.postBlendDitherNoiseAddPipeline, nullptr);
        EXPECT_NE(uber.postBlendDitherNoiseSubPipeline, nullptr);
        EXPECT_NE(uber.postBlendDitherNoiseSubNegativePipeline, nullptr);

        const std::vector<SlowPipelineDevice::Event> events = device.takeEvents();
        // Starts as an index that no event can exceed. Until the end of variant 0 has been seen,
        // the start of another variant therefore fails the check below.
        size_t zeroEnd = events.size();
        std::map<int, std::thread::id> creators;
        std::vector<int> startOrder;
        for (size_t i = 0; i < events.size(); i++) {
            const SlowPipelineDevice::Event& event = events[i];
            // The order of the post-blend pipelines relative to variant 0 is not checked here.
            if (event.variant < 0) {
                continue;
            }
            if (event.start) {
                startOrder.push_back(event.variant);
                creators[event.variant] = event.thread;
                if (event.variant != 0) {
                    EXPECT_GT(i, zeroEnd) << "variant " << event.variant << " started before variant 0 existed";
                }
            } else if (event.variant == 0) {
                zeroEnd = i;
            }
        }
        // Fatal, because the next line reads the first element.
        ASSERT_EQ(startOrder.size(), 8u);
        EXPECT_EQ(startOrder[0], 0);
        // Each list is one thread's, in its order; different lists are different threads.
        std::set<std::thread::id> threads;
        for (const std::vector<uint32_t>& list : c.lists) {
            for (uint32_t variant : list) {
                EXPECT_EQ(creators[int(variant)], creators[int(list[0])]) << "variant " << variant;
            }
            // Picks this list's variants out of the overall start order. If that order is 0, 2, 1,
            // 3, 5, 4, 6, 7, the list {1, 4, 7} yields 1, 4, 7 however the threads interleave.
            std::vector<int> order;
            for (int started : startOrder) {
                if (std::find(list.begin(), list.end(), uint32_t(started)) != list.end()) {
                    order.push_back(started);
                }
            }
            EXPECT_EQ(order, std::vector<int>(list.begin(), list.end()));
            threads.insert(creators[int(list[0])]);
        }
        EXPECT_EQ(threads.size(), c.lists.size());
        // The thread that constructs and waits creates no variant itself.
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }
}

// The pipeline threads carry a name of their own, not that of the thread that made the ubershader
// (the Gfx Thread, whose name a new thread would otherwise inherit).
TEST_F(RasterShaderUberTest, PipelineThreadsHaveANameOfTheirOwn) {
    test_support::Watchdog watchdog("the ubershader's pipeline threads");
    // The ubershader is built on a thread with a known name, so that an inherited name would show
    // up in the events. The join has to come before the events are read.
    std::thread maker = platform::start_thread("Gfx Thread", [this] {
        RasterShaderUber uber(&device, trelm::RenderShaderFormat::SPIRV, samples(1), *library, 3);
        uber.waitForPipelineCreation();
    });
    maker.join();
    // Without this count the test would also pass if no variant had been created at all.
    uint32_t variants = 0;
    for (const SlowPipelineDevice::Event& event : device.takeEvents()) {
        if (event.start && event.variant >= 0) {
            variants++;
            EXPECT_EQ(event.threadName, "Vexil Pipeline") << "variant " << event.variant;
        }
    }
    EXPECT_EQ(variants, 8u);
}

// Made to start later, the ubershader makes no pipeline (variant or post-blend) until it is started
// or waited for; started twice, it starts its threads once; destroyed without being started, it
// makes none.
TEST_F(RasterShaderUberTest, ADeferredStartMakesThePipelinesOnlyWhenStartedOrAwaited) {
    test_support::Watchdog watchdog("the ubershader's pipeline threads");
    // Counts end events, so a variant counts once and only when it is finished. Each call also
    // empties the device's list, so the next count starts from zero.
    const auto variantsMade = [this] {
        uint32_t made = 0;
        for (const SlowPipelineDevice::Event& event : device.takeEvents()) {
            made += !event.start && event.variant >= 0 ? 1 : 0;
        }
        return made;
    };
    {
        // The last argument, false, holds back the start. The tests above leave it out and find
        // the threads already running after construction.
        RasterShaderUber uber(&device, trelm::RenderShaderFormat::SPIRV, samples(1), *library, 3, false);
        EXPECT_TRUE(uber.pipelineThreads.empty());
        EXPECT_EQ(uber.postBlendDitherNoiseAddPipeline, nullptr);
        EXPECT_TRUE(device.takeEvents().empty()) << "a pipeline was made before the start";
    }
    // Taken after the block has closed, so it covers anything the destructor might have created.
    EXPECT_EQ(variantsMade(), 0u) << "destroyed without a start";

    {
        RasterShaderUber uber(&device, trelm::RenderShaderFormat::SPIRV, samples(1), *library, 3, false);
        uber.startPipelineCreation();
        uber.startPipelineCreation();
        // A second start that was not ignored would show here as more than three threads, and
        // below as more than eight variants.
        EXPECT_EQ(uber.pipelineThreads.size(), 3u);
        uber.waitForPipelineCreation();
        EXPECT_EQ(variantsMade(), 8u);
    }

    RasterShaderUber awaited(&device, trelm::RenderShaderFormat::SPIRV, samples(1), *library, 2, false);
    // No explicit start comes before this: the wait has to start the threads itself and then join
    // them.
    awaited.waitForPipelineCreation();
    EXPECT_TRUE(awaited.pipelinesCreated);
    // The eight variants and the three post-blend pipelines, all on the pipeline threads.
    uint32_t variants = 0, postBlend = 0;
    for (const SlowPipelineDevice::Event& event : device.takeEvents()) {
        if (!event.start) {
            (event.variant >= 0 ? variants : postBlend)++;
            // Waiting must not be done by creating the pipelines on the calling thread.
            EXPECT_NE(event.thread, std::this_thread::get_id()) << "variant " << event.variant;
        }
    }
    EXPECT_EQ(variants, 8u);
    EXPECT_EQ(postBlend, 3u);
    EXPECT_NE(awaited.postBlendDitherNoiseAddPipeline, nullptr);
    EXPECT_NE(awaited.postBlendDitherNoiseSubPipeline, nullptr);
    EXPECT_NE(awaited.postBlendDitherNoiseSubNegativePipeline, nullptr);
    // Events only show that pipelines were made. This checks that each one was also stored in its
    // slot.
    for (uint32_t variant = 0; variant < RasterShaderUber::VariantCount; variant++) {
        EXPECT_NE(awaited.pipelines[variant], nullptr) << variant;
    }
}

TEST_F(RasterShaderUberTest, WaitsOnceAndFindsEachVariant) {
    test_support::Watchdog watchdog("the ubershader's pipeline threads");
    auto uber = std::make_unique<RasterShaderUber>(&device, trelm::RenderShaderFormat::SPIRV, samples(1), *library, 3);
    uber->waitForPipelineCreation();
    // After the wait, what only the creation needed is released: the lists, the threads and both
    // shader objects. The pipelines and the layout stay.
    EXPECT_TRUE(uber->pipelinesCreated);
    EXPECT_TRUE(uber->threadDescs.empty());
    EXPECT_TRUE(uber->pipelineThreads.empty());
    EXPECT_EQ(uber->vertexShader, nullptr);
    EXPECT_EQ(uber->pixelShader, nullptr);
    // Empties the log, so that any line found after the second wait comes from that wait.
    const std::vector<std::string> afterFirst = device.log.takeLines();
    uber->waitForPipelineCreation();
    EXPECT_EQ(device.log.takeLines(), std::vector<std::string>{});

    for (uint32_t variant = 0; variant < RasterShaderUber::VariantCount; variant++) {
        // Splits the number back into the three options: variant 5 asks for depth test and added
        // alpha, but no depth write.
        const trelm::RenderPipeline* pipeline =
            uber->getPipeline((variant & 1) != 0, (variant & 2) != 0, (variant & 4) != 0);
        EXPECT_EQ(pipeline, uber->pipelines[variant].get());
        // Looks at the description the pipeline was really built from. Comparing pointers alone
        // would not notice a pipeline stored in the wrong slot. The cast to a reference throws if
        // the pipeline is not a recording one.
        const auto& desc = dynamic_cast<const RecordingPipeline&>(*pipeline).record->graphicsDesc;
        EXPECT_EQ(desc.depthFunction == trelm::RenderComparisonFunction::LESS, (variant & 1) != 0) << variant;
        EXPECT_EQ(desc.depthWriteEnabled, (variant & 2) != 0) << variant;
        EXPECT_EQ(desc.renderTargetBlend[0].dstBlendAlpha == trelm::RenderBlend::ONE, (variant & 4) != 0) << variant;
        EXPECT_TRUE(desc.renderTargetBlend[0].blendEnabled);
        EXPECT_EQ(desc.renderTargetBlend[0].srcBlend, trelm::RenderBlend::SRC1_ALPHA);
        EXPECT_EQ(desc.cullMode, trelm::RenderCullMode::NONE);
        EXPECT_FALSE(desc.depthClipEnabled);
    }
    EXPECT_EQ(uber->getPipeline(true, true, true), uber->pipelines[7].get());

    // The layout, the post-blend pipelines, then the variants from the highest.
    const std::string layout = dynamic_cast<const RecordingPipelineLayout&>(*uber->pipelineLayout).name;
    std::vector<std::string> expected = {"destroy " + layout};
    for (const trelm::RenderPipeline* pipeline :
         {uber->postBlendDitherNoiseAddPipeline.get(), uber->postBlendDitherNoiseSubPipeline.get(),
          uber->postBlendDitherNoiseSubNegativePipeline.get()}) {
        expected.push_back("destroy " + dynamic_cast<const RecordingPipeline&>(*pipeline).name);
    }
    // The test comes before the decrement, so the body sees 7 down to 0 and the unsigned counter
    // is never compared after wrapping.
    for (uint32_t variant = RasterShaderUber::VariantCount; variant-- > 0;) {
        expected.push_back("destroy " + dynamic_cast<const RecordingPipeline&>(*uber->pipelines[variant]).name);
    }
    uber.reset();
    // Exactly twelve lines: one layout, three post-blend pipelines and eight variants. The shaders
    // don't appear because the wait has already released them.
    EXPECT_EQ(device.log.takeLines(), expected);
}

// The destructor waits for threads nobody joined.
TEST_F(RasterShaderUberTest, DestructionWaitsForThePipelineThreads) {
    test_support::Watchdog watchdog("the ubershader's pipeline threads");
    { RasterShaderUber uber(&device, trelm::RenderShaderFormat::SPIRV, samples(4), *library, 2); }
    // Read only after the ubershader's block has closed. Had the destructor returned early,
    // threads could still be asleep inside a creation.
    const std::vector<SlowPipelineDevice::Event> events = device.takeEvents();
    // Counts ends and not starts, since a start alone would not prove that the destructor waited
    // for the pipeline to be finished.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const auto& event) { return !event.start && event.variant >= 0; }),
              8);
}

TEST_F(RasterShaderUberTest, LayoutAndPostBlendPipelines) {
    // The two cases turn all three switches together, so they cover both layouts of sets 1 and 2
    // and both target formats.
    const struct {
        bool descriptorIndexing;
        bool raytracing;
        bool usesHDR;
    } cases[] = {{false, false, false}, {true, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "indexing " << c.descriptorIndexing << ", ray tracing " << c.raytracing);
        // The capabilities are set before the library and the ubershader are made, because the
        // expected sets and shader modules below depend on them.
        device.capabilities.descriptorIndexing = c.descriptorIndexing;
        device.capabilities.raytracing = c.raytracing;
        // The fixture's own library is always made without HDR, so each case needs one of its own.
        ShaderLibrary hdrLibrary(c.usesHDR, false);
        ASSERT_TRUE(hdrLibrary.setupCommonShaders(&renderInterface, &device));
        test_support::Watchdog watchdog("the ubershader's pipeline threads");
        RasterShaderUber uber(&device, trelm::RenderShaderFormat::SPIRV, samples(2), hdrLibrary, 1);
        uber.waitForPipelineCreation();
        const RecordedLayout& layout = *dynamic_cast<const RecordingPipelineLayout&>(*uber.pipelineLayout).record;
        ASSERT_EQ(layout.pushConstantRanges.size(), 1u);
        EXPECT_EQ(layout.pushConstantRanges[0].size, sizeof(RasterParams));
        EXPECT_EQ(layout.pushConstantRanges[0].stageFlags,
                  trelm::RenderShaderStageFlag::VERTEX | trelm::RenderShaderStageFlag::PIXEL);
        EXPECT_TRUE(layout.allowInputLayout);
        ASSERT_EQ(layout.sets.size(), 4u);
        // Expected shapes come from the descriptor set classes themselves, so the test checks
        // which set stands at which index, not the bindings inside it.
        EXPECT_EQ(describeSet(layout.sets[0]),
                  describeSet(RecordedSetShape(RasterDescriptorSet(hdrLibrary, c.raytracing).getDesc())));
        if (c.descriptorIndexing) {
            // With descriptor indexing, sets 1 and 2 are both texture arrays of the same shape.
            // Without it, set 1 holds a texture with its samplers and set 2 a byte address buffer.
            const TextureCacheDescriptorSet::textureArray array(0);
            EXPECT_EQ(describeSet(layout.sets[1]), describeSet(RecordedSetShape(array.getDesc())));
            EXPECT_EQ(describeSet(layout.sets[2]), describeSet(RecordedSetShape(array.getDesc())));
        } else {
            EXPECT_EQ(describeSet(layout.sets[1]),
                      describeSet(RecordedSetShape(TextureCacheDescriptorSet::textureAndSamplers().getDesc())));
            EXPECT_EQ(describeSet(layout.sets[2]),
                      describeSet(RecordedSetShape(TextureCacheDescriptorSet::byteAddressBuffer().getDesc())));
        }
        EXPECT_EQ(describeSet(layout.sets[3]),
                  describeSet(RecordedSetShape(RasterFramebufferDescriptorSet().getDesc())));

        // Runs parallel to the operations below: index i in both arrays means the same pipeline.
        const trelm::RenderPipeline* posts[] = {uber.postBlendDitherNoiseAddPipeline.get(),
                                                uber.postBlendDitherNoiseSubPipeline.get(),
                                                uber.postBlendDitherNoiseSubNegativePipeline.get()};
        // With both factors at ONE, ADD gives destination plus source and REV_SUBTRACT destination
        // minus source. A destination of 0.5 and a source of 0.1 give 0.6 and 0.4.
        const trelm::RenderBlendOperation operations[] = {trelm::RenderBlendOperation::ADD,
                                                          trelm::RenderBlendOperation::REV_SUBTRACT,
                                                          trelm::RenderBlendOperation::REV_SUBTRACT};
        for (int i = 0; i < 3; i++) {
            const RecordedPipeline& made = *dynamic_cast<const RecordingPipeline&>(*posts[i]).record;
            const trelm::RenderGraphicsPipelineDesc& desc = made.graphicsDesc;
            const trelm::RenderBlendDesc& blend = desc.renderTargetBlend[0];
            EXPECT_TRUE(blend.blendEnabled);
            EXPECT_EQ(blend.srcBlend, trelm::RenderBlend::ONE);
            EXPECT_EQ(blend.dstBlend, trelm::RenderBlend::ONE);
            EXPECT_EQ(blend.blendOp, operations[i]);
            // Source alpha times zero and destination alpha times one: the alpha already in the
            // target is kept.
            EXPECT_EQ(blend.srcBlendAlpha, trelm::RenderBlend::ZERO);
            EXPECT_EQ(blend.dstBlendAlpha, trelm::RenderBlend::ONE);
            EXPECT_FALSE(desc.depthEnabled);
            EXPECT_FALSE(desc.depthClipEnabled);
            EXPECT_EQ(desc.renderTargetFormat[0], c.usesHDR ? trelm::R16G16B16A16_UNORM : trelm::R8G8B8A8_UNORM);
            EXPECT_EQ(desc.multisampling.sampleCount, 2u);
            EXPECT_EQ(desc.inputElementsCount, 3u);
            // The post-blend pipelines share the ubershader's vertex shader, in the version that
            // fits descriptor indexing.
            EXPECT_EQ(made.vertexShader->data, rasterModules(c.descriptorIndexing).uberVertex.data);
        }
        // The multisample ubershader pixel shader for two samples.
        const RecordedPipeline& variant = *dynamic_cast<const RecordingPipeline&>(*uber.pipelines[0]).record;
        EXPECT_EQ(variant.pixelShader->data, rasterModules(c.descriptorIndexing).uberPixelMultisample.data);
        // The variants have to use the same target format as the post-blend pipelines checked
        // above.
        EXPECT_EQ(variant.graphicsDesc.renderTargetFormat[0],
                  c.usesHDR ? trelm::R16G16B16A16_UNORM : trelm::R8G8B8A8_UNORM);
    }
}

} // namespace
} // namespace Vexil::test
