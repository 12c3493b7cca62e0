// Render workers and buffer uploaders on a recording device: which buffers are made, what is
// copied and recorded, generations, and failures of the objects they depend on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_render_device.h"
#include "vexil/buffer_uploader.h"
#include "vexil/render_worker.h"
#include "watchdog.h"

namespace {

using Vexil::BufferPair;
using Vexil::BufferUploader;
using Vexil::RenderWorker;
using vexil_test::Failure;
using vexil_test::FakeBuffer;
using vexil_test::FakeCommand;
using vexil_test::FakeCommandList;
using vexil_test::FakeRenderDevice;
using Kind = FakeCommand::Kind;

// Drives buffer uploaders and render workers against a fake device that records commands and keeps
// buffer contents in ordinary memory. A batch is submitted, waited for, and then recorded between
// a worker's begin and end; the tests afterwards read the fake list, the ranges written to the
// upload buffer and the bytes that reached the GPU buffer. Increasing number sequences serve as
// data, so a copy from the wrong offset gives different bytes. Other tests share one generation
// counter between threads, or make the fake device fail and compare the exact text on stderr.
std::vector<uint32_t> sequence(size_t count, uint32_t first) {
    std::vector<uint32_t> values(count);
    std::iota(values.begin(), values.end(), first);
    return values;
}

class BufferUploaderTest : public ::testing::Test {
protected:
    // The worker is built from the device's address, so the device must be declared first; it is
    // then also destroyed after the worker.
    FakeRenderDevice device;
    Vexil::BufferGenerationCounter generations;
    RenderWorker worker{&device, "Workload Graphics", trelm::RenderCommandListType::DIRECT};

    // The cast holds because the worker got its list from the fake device. The worker must be
    // valid, as the pointer is dereferenced unchecked.
    FakeCommandList& list() { return static_cast<FakeCommandList&>(*worker.commandList); }

    // The request holds bare pointers to the pair and the data, so both must outlive the batch.
    // The range counts elements: with the default stride of 4, [10, 20) means bytes 40 to 80.
    static BufferUploader::Upload upload(BufferPair& pair, const void* data, uint64_t begin, uint64_t end,
                                         uint64_t stride = 4) {
        BufferUploader::Upload u;
        u.data = data;
        u.begin = begin;
        u.end = end;
        u.stride = stride;
        u.target = &pair;
        return u;
    }

    // One batch along the documented order; the list is executed so copies land in the fake
    // buffers' memory.
    void runBatch(BufferUploader& uploader, const std::vector<BufferUploader::Upload>& uploads) {
        uploader.submit(&worker, uploads);
        {
            test_support::Watchdog watchdog("an upload batch");
            uploader.wait();
        }
        // Recording starts only after the wait, because the copies depend on the buffers the batch
        // prepared. The execution ends with the function, which runs the list, so callers find the
        // copied bytes in place.
        Vexil::RenderWorkerExecution execution(&worker);
        uploader.barriersBeforeCopy(&worker);
        uploader.copyRanges(&worker);
        uploader.barriersAfterCopy(&worker);
    }

    // Valid only for buffers made by the fake device, and only when the pointer is not null; tests
    // that expect a failure check the pointer first.
    static FakeBuffer& fake(const std::unique_ptr<trelm::RenderBuffer>& buffer) {
        return static_cast<FakeBuffer&>(*buffer);
    }

    // The batch made one copy, of `size` bytes at `offset` from the pair's upload buffer to its GPU
    // buffer, after which the GPU buffer's first `held` bytes are those of `data`.
    void expectOneCopy(const BufferPair& pair, uint64_t offset, uint64_t size, const void* data, size_t held) {
        // The two offsets must agree because the upload buffer and the GPU buffer have the same
        // layout. `held` may be larger than `size`, which lets a caller also check bytes left from
        // an earlier batch. A failed ASSERT here leaves this helper only; the calling test goes
        // on.
        const std::vector<FakeCommand> copies = list().commandsOf(Kind::Copy);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].dst, pair.gpuBuffer.get());
        EXPECT_EQ(copies[0].src, pair.uploadBuffer.get());
        EXPECT_EQ(copies[0].dstOffset, offset);
        EXPECT_EQ(copies[0].srcOffset, offset);
        EXPECT_EQ(copies[0].size, size);
        EXPECT_EQ(std::memcmp(fake(pair.gpuBuffer).memory.data(), data, held), 0);
    }
};

// Names of this process's threads as the system holds them.
std::vector<std::string> threadNames() {
    // Linux keeps one directory per thread under /proc/self/task, with the name in its comm file.
    // The system cuts names to 15 characters, which "Vexil Buffer" fits within.
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(BufferUploaderTest, ThreadIsNamed) {
    BufferUploader uploader(&device, generations);
    uploader.submit(&worker, {}); // once the batch is done, the thread has named itself
    {
        test_support::Watchdog watchdog("an empty batch");
        uploader.wait();
    }
    // The uploader is still in scope here, so its thread exists while the names are read.
    const std::vector<std::string> names = threadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Vexil Buffer"), names.end());
}

// The expected values fit one and a half times the size, rounded up to a multiple of 256 and at
// least 256. For 171 bytes that is 256 after dropping the half, for 172 it is 258 and so 512, and
// for 1000 it is 1500 and so 1536.
TEST_F(BufferUploaderTest, CapacityRule) {
    EXPECT_EQ(BufferUploader::capacityFor(0), 256u);
    EXPECT_EQ(BufferUploader::capacityFor(100), 256u);
    EXPECT_EQ(BufferUploader::capacityFor(171), 256u);
    EXPECT_EQ(BufferUploader::capacityFor(172), 512u);
    EXPECT_EQ(BufferUploader::capacityFor(1000), 1536u);
}

TEST_F(BufferUploaderTest, NewPairGetsBuffersViewsAndAWholeCopy) {
    BufferUploader uploader(&device, generations);
    const std::vector<uint32_t> data = sequence(250, 1); // 1000 bytes
    BufferPair pair;
    // `end` alone decides the size of the buffers: 250 elements of 4 bytes are 1000 bytes,
    // whatever `begin` says.
    BufferUploader::Upload u = upload(pair, data.data(), 100, 250);
    u.bufferFlags = trelm::RenderBufferFlag::STORAGE | trelm::RenderBufferFlag::FORMATTED;
    u.formats = {trelm::R32_UINT, trelm::R16G16_UINT};
    runBatch(uploader, {u});

    ASSERT_TRUE(pair.uploadBuffer && pair.gpuBuffer);
    EXPECT_EQ(pair.capacity, 1536u);
    const FakeBuffer& uploadBuffer = fake(pair.uploadBuffer);
    const FakeBuffer& gpuBuffer = fake(pair.gpuBuffer);
    EXPECT_EQ(uploadBuffer.desc.size, 1536u);
    EXPECT_EQ(uploadBuffer.desc.heapType, trelm::RenderHeapType::UPLOAD);
    // The requested flags belong to the GPU buffer only; the upload buffer is just a source for
    // copies and gets none.
    EXPECT_EQ(uploadBuffer.desc.flags, trelm::RenderBufferFlag::NONE);
    EXPECT_EQ(gpuBuffer.desc.size, 1536u);
    EXPECT_EQ(gpuBuffer.desc.heapType, trelm::RenderHeapType::DEFAULT);
    EXPECT_EQ(gpuBuffer.desc.flags, u.bufferFlags);
    // The views are made on the GPU buffer, one for each requested format and in the requested
    // order.
    EXPECT_EQ(gpuBuffer.viewFormats, u.formats);
    EXPECT_EQ(pair.formattedViews.size(), 2u);

    // The pair was made now, so [0, 250) is copied although [100, 250) was asked for.
    ASSERT_EQ(uploadBuffer.writtenRanges.size(), 1u);
    EXPECT_EQ(uploadBuffer.writtenRanges[0].begin, 0u);
    EXPECT_EQ(uploadBuffer.writtenRanges[0].end, 1000u);
    expectOneCopy(pair, 0, 1000, data.data(), 1000);
}

TEST_F(BufferUploaderTest, LaterBatchesCopyOnlyTheChangedRange) {
    BufferUploader uploader(&device, generations);
    std::vector<uint32_t> data = sequence(100, 1);
    BufferPair pair;
    runBatch(uploader, {upload(pair, data.data(), 0, 100)});
    const trelm::RenderBuffer* gpuBefore = pair.gpuBuffer.get();
    const uint64_t generationBefore = pair.generation;
    for (uint32_t i = 10; i < 20; i++) {
        data[i] = 0xABCD0000 + i;
    }
    // The first batch logged its own write of [0, 400), which has to go before the second batch's
    // range can be checked alone.
    fake(pair.uploadBuffer).writtenRanges.clear();
    runBatch(uploader, {upload(pair, data.data(), 10, 20)});

    EXPECT_EQ(pair.gpuBuffer.get(), gpuBefore) << "enough capacity: the buffers stay";
    // One upload buffer and one GPU buffer from the first batch, and none from the second.
    EXPECT_EQ(device.bufferCount(), 2u);
    ASSERT_EQ(fake(pair.uploadBuffer).writtenRanges.size(), 1u);
    // Elements 10 to 20 at 4 bytes each give bytes 40 to 80, for the write to the upload buffer as
    // well as for the copy.
    EXPECT_EQ(fake(pair.uploadBuffer).writtenRanges[0].begin, 40u);
    EXPECT_EQ(fake(pair.uploadBuffer).writtenRanges[0].end, 80u);
    // Only 40 bytes are copied, but all 400 are compared: the rest must still hold the first
    // batch's values. Two batches used the list and one copy is expected, so the list holds the
    // commands of the latest batch only.
    expectOneCopy(pair, 40, 40, data.data(), 400);
    // The buffers stayed the same, so the generation is what tells a user of the pair that the
    // contents changed.
    EXPECT_GT(pair.generation, generationBefore);
}

TEST_F(BufferUploaderTest, GrowingArrayRecreatesThePairAndCopiesFromZero) {
    BufferUploader uploader(&device, generations);
    const std::vector<uint32_t> data = sequence(200, 7);
    BufferPair pair;
    runBatch(uploader, {upload(pair, data.data(), 0, 40)}); // 160 bytes: capacity 256
    ASSERT_EQ(pair.capacity, 256u);
    // The request names elements 150 to 200 only, but the remade buffers have lost elements 0 to
    // 150 as well, so the copy must begin at zero.
    runBatch(uploader, {upload(pair, data.data(), 150, 200)}); // 800 bytes: capacity 1280
    EXPECT_EQ(pair.capacity, 1280u);
    // Two buffers for each of the two times the pair was made.
    EXPECT_EQ(device.bufferCount(), 4u);
    expectOneCopy(pair, 0, 800, data.data(), 800);
}

TEST_F(BufferUploaderTest, NullDataAndEmptyRangesOnlyCreate) {
    BufferUploader uploader(&device, generations);
    const std::vector<uint32_t> data = sequence(64, 3);
    BufferPair nullData;
    BufferPair emptyArray;
    BufferPair existing;
    runBatch(uploader, {upload(existing, data.data(), 0, 10)});
    // The first batch gave this pair buffers and a generation; both are expected to survive the
    // second batch untouched.
    const uint64_t existingGeneration = existing.generation;
    fake(existing.uploadBuffer).writtenRanges.clear();

    runBatch(uploader, {upload(nullData, nullptr, 0, 64), upload(emptyArray, data.data(), 0, 0),
                        upload(existing, nullptr, 0, 64),      // larger, but nothing to copy: kept
                        upload(existing, data.data(), 7, 7)}); // an empty range of a pair that exists

    ASSERT_TRUE(nullData.gpuBuffer && nullData.uploadBuffer);
    // Null data still counts for the size: 64 elements are 256 bytes, which with the extra half
    // come to 384 and round up to 512.
    EXPECT_EQ(nullData.capacity, 512u);
    ASSERT_TRUE(emptyArray.gpuBuffer);
    EXPECT_EQ(emptyArray.capacity, 256u);
    // 64 elements would call for 512, but without data there is nothing to fill new buffers with,
    // and remaking them would lose the ten elements already there.
    EXPECT_EQ(existing.capacity, 256u);
    // Neither request for this pair leads to a copy, so its generation must not move; a change
    // would announce new contents that do not exist.
    EXPECT_EQ(existing.generation, existingGeneration);
    EXPECT_TRUE(fake(nullData.uploadBuffer).writtenRanges.empty());
    EXPECT_TRUE(fake(emptyArray.uploadBuffer).writtenRanges.empty());
    EXPECT_TRUE(fake(existing.uploadBuffer).writtenRanges.empty());
    EXPECT_TRUE(list().commandsOf(Kind::Copy).empty());
    EXPECT_TRUE(list().commandsOf(Kind::Barriers).empty()) << "no copy, no barrier";
    EXPECT_NE(nullData.generation, 0u) << "new buffers get a generation";
    // Pairs made in the same batch do not share a generation either.
    EXPECT_NE(nullData.generation, emptyArray.generation);
}

TEST_F(BufferUploaderTest, EmptyRangeOfANewPairStillFillsItsBuffers) {
    // New buffers hold nothing yet, so the array up to `end` is copied whatever range was asked.
    BufferUploader uploader(&device, generations);
    const std::vector<uint32_t> data = sequence(5, 40);
    BufferPair pair;
    // Begin and end are both 5, yet 5 elements of 4 bytes are copied. With an end of 0 there would
    // be nothing to copy even for a new pair.
    runBatch(uploader, {upload(pair, data.data(), 5, 5)});
    expectOneCopy(pair, 0, 20, data.data(), 20);
}

TEST_F(BufferUploaderTest, BarriersBracketTheCopies) {
    BufferUploader uploader(&device, generations);
    const std::vector<uint32_t> data = sequence(32, 0);
    BufferPair a;
    BufferPair b;
    BufferPair skipped;
    // The request without data sits between two that copy, so a barrier made for it or a shifted
    // index would show in the lists below.
    runBatch(uploader, {upload(a, data.data(), 0, 32), upload(skipped, nullptr, 0, 8), upload(b, data.data(), 0, 16)});
    const std::vector<FakeCommand>& commands = list().commands;
    // Begin, barriers, two copies, barriers, end: the barriers of both pairs go into one call
    // before the copies and one after.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[0].kind, Kind::Begin);
    EXPECT_EQ(commands[1].kind, Kind::Barriers);
    EXPECT_EQ(commands[1].stages, 4u);
    // Only pairs with a copy get a barrier, in the order of their requests, and the barrier names
    // the GPU buffer.
    ASSERT_EQ(commands[1].bufferBarriers.size(), 2u);
    EXPECT_EQ(commands[1].bufferBarriers[0].buffer, a.gpuBuffer.get());
    EXPECT_EQ(commands[1].bufferBarriers[1].buffer, b.gpuBuffer.get());
    EXPECT_EQ(commands[1].bufferBarriers[0].access, 2u);
    EXPECT_EQ(commands[2].kind, Kind::Copy);
    EXPECT_EQ(commands[3].kind, Kind::Copy);
    EXPECT_EQ(commands[4].kind, Kind::Barriers);
    EXPECT_EQ(commands[4].stages, 7u);
    ASSERT_EQ(commands[4].bufferBarriers.size(), 2u);
    EXPECT_EQ(commands[4].bufferBarriers[1].access, 1u);
    EXPECT_EQ(commands[5].kind, Kind::End);
}

TEST_F(BufferUploaderTest, GenerationsRiseStrictlyUnderFourThreads) {
    constexpr int threads = 4;
    constexpr int batches = 200;
    // Sized before the threads start, so the outer vector never moves; each thread appends only to
    // its own element and needs no lock.
    std::vector<std::vector<uint64_t>> seen(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; t++) {
        // `t` is captured by value because the loop changes it while earlier threads already run.
        // The rest is captured by reference, which the joins below make valid.
        running.emplace_back([&, t] {
            FakeRenderDevice ownDevice;
            RenderWorker ownWorker(&ownDevice, "worker", trelm::RenderCommandListType::DIRECT);
            BufferUploader uploader(&ownDevice, generations); // one counter for all
            const std::vector<uint32_t> data = sequence(1024, 0);
            BufferPair pairs[2];
            for (int i = 0; i < batches; i++) {
                // Every 50th batch grows the first array, which remakes its buffers.
                const uint64_t end = 16 + (i / 50) * 128;
                uploader.submit(&ownWorker,
                                {upload(pairs[0], data.data(), 0, end), upload(pairs[1], data.data(), i % 8, 8)});
                uploader.wait();
                // Taken between the wait and the copy; together with the two values after the copy
                // it makes a group of three per batch.
                seen[t].push_back(pairs[0].generation);
                Vexil::RenderWorkerExecution execution(&ownWorker);
                uploader.copyRanges(&ownWorker);
                seen[t].push_back(pairs[0].generation);
                seen[t].push_back(pairs[1].generation);
            }
        });
    }
    {
        test_support::Watchdog watchdog("four uploading threads");
        // The joins must come before `seen` is read, since nothing else orders the threads' writes
        // with the checks below.
        for (std::thread& thread : running) {
            thread.join();
        }
    }
    std::set<uint64_t> all;
    for (const std::vector<uint64_t>& values : seen) {
        // Values i and i + 1 are the first pair's generation before and after the recorded copy.
        for (size_t i = 0; i + 3 <= values.size(); i += 3) {
            EXPECT_LT(values[i], values[i + 1]) << "a recorded copy moves the pair to a new generation";
        }
        // Starting at 1 takes the two values after the copy and leaves out the one before it,
        // which may repeat the previous batch's value when the buffers were kept.
        for (size_t i = 1; i < values.size(); i += 3) {
            all.insert(values[i]);
            all.insert(values[i + 1]);
        }
    }
    // A set drops duplicates, so the full 4 * 200 * 2 = 1600 values remain only if no two are
    // equal.
    EXPECT_EQ(all.size(), size_t(threads) * batches * 2) << "no two states of any pairs share a generation";
}

TEST_F(BufferUploaderTest, ObjectFailuresAreReportedAndNeverCopied) {
    struct Case {
        const char* name;
        Failure buffer;
        bool failMaps;
        const char* message;
    };
    // The messages give the size of the buffer, not of the data: 16 elements are 64 bytes, for
    // which the capacity is 256.
    const Case cases[] = {
        {"null buffer", Failure::Null, false, "Vexil: createBuffer failed for an upload of 256 bytes.\n"},
        {"buffer without its handle", Failure::Invalid, false,
         "Vexil: createBuffer failed for an upload of 256 bytes.\n"},
        {"mapping fails", Failure::None, true, "Vexil: map failed for an upload buffer of 256 bytes.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device per case keeps failures apart. It is declared before the worker and the
        // uploader and is therefore destroyed after both.
        FakeRenderDevice failing;
        failing.bufferFailure = c.buffer;
        failing.failMaps = c.failMaps;
        RenderWorker ownWorker(&failing, "worker", trelm::RenderCommandListType::DIRECT);
        BufferUploader uploader(&failing, generations);
        const std::vector<uint32_t> data = sequence(16, 0);
        BufferPair pair;
        // Capture begins before the submit, because the message may be printed as soon as the
        // batch is handed over.
        testing::internal::CaptureStderr();
        uploader.submit(&ownWorker, {upload(pair, data.data(), 0, 16)});
        {
            test_support::Watchdog watchdog("a failing batch");
            // A failed batch must still count as finished; otherwise this wait would hang until
            // the watchdog steps in.
            uploader.wait();
        }
        {
            Vexil::RenderWorkerExecution execution(&ownWorker);
            // The usual recording steps run in spite of the failure: callers need not check first,
            // and the steps must cope with a pair that has no buffers.
            uploader.barriersBeforeCopy(&ownWorker);
            uploader.copyRanges(&ownWorker);
            uploader.barriersAfterCopy(&ownWorker);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_FALSE(uploader.valid());
        const auto& commands = static_cast<FakeCommandList&>(*ownWorker.commandList).commands;
        EXPECT_EQ(commands.size(), 2u) << "only begin and end";
        if (c.buffer != Failure::None) {
            EXPECT_FALSE(pair.gpuBuffer);
            // A capacity left over from the failed attempt would make the next batch believe that
            // buffers exist.
            EXPECT_EQ(pair.capacity, 0u);
            // The next batch tries again and, with the device working, copies the whole array.
            failing.bufferFailure = Failure::None;
            // Only the second half is requested, but the pair gets its first buffers now, so the
            // write must start at byte 0.
            uploader.submit(&ownWorker, {upload(pair, data.data(), 8, 16)});
            uploader.wait();
            ASSERT_TRUE(pair.gpuBuffer);
            ASSERT_EQ(fake(pair.uploadBuffer).writtenRanges.size(), 1u);
            EXPECT_EQ(fake(pair.uploadBuffer).writtenRanges[0].begin, 0u);
        }
    }
    // The counter served the failing uploaders too, yet a new uploader starts out valid: failure
    // belongs to the uploader, not to what it shares.
    EXPECT_TRUE(BufferUploader(&device, generations).valid());
}

TEST(RenderWorkerTest, FailedObjectsMakeAnInvalidWorker) {
    struct Case {
        const char* name;
        Failure queue;
        Failure list;
        Failure fence;
        const char* message;
    };
    // One object fails in each case, either as a null pointer or as an object without its native
    // handle, and both must lead to the same message.
    const Case cases[] = {
        {"no queue", Failure::Null, Failure::None, Failure::None,
         "Vexil: createCommandQueue failed for the render worker \"Texture Copy\".\n"},
        {"queue without a hardware queue", Failure::Invalid, Failure::None, Failure::None,
         "Vexil: createCommandQueue failed for the render worker \"Texture Copy\".\n"},
        {"no list", Failure::None, Failure::Null, Failure::None,
         "Vexil: createCommandList failed for the render worker \"Texture Copy\".\n"},
        {"list without its handle", Failure::None, Failure::Invalid, Failure::None,
         "Vexil: createCommandList failed for the render worker \"Texture Copy\".\n"},
        {"no fence", Failure::None, Failure::None, Failure::Null,
         "Vexil: createCommandFence failed for the render worker \"Texture Copy\".\n"},
        {"fence without its handle", Failure::None, Failure::None, Failure::Invalid,
         "Vexil: createCommandFence failed for the render worker \"Texture Copy\".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRenderDevice device;
        device.queueFailure = c.queue;
        device.listFailure = c.list;
        device.fenceFailure = c.fence;
        testing::internal::CaptureStderr();
        RenderWorker worker(&device, "Texture Copy", trelm::RenderCommandListType::COPY);
        // The comparison is exact, so a second message following from the first failure would fail
        // the case too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_FALSE(worker.valid());
        { Vexil::RenderWorkerExecution execution(&worker); } // records and submits nothing
        for (const vexil_test::FakeCommandQueue* queue : device.queues) {
            EXPECT_EQ(queue->executions, 0);
        }
    }
}

TEST(RenderWorkerTest, ExecutionBeginsEndsSubmitsAndWaits) {
    FakeRenderDevice device;
    // Captured around the constructor to show that a worker whose objects were all made prints
    // nothing.
    testing::internal::CaptureStderr();
    RenderWorker worker(&device, "Present Graphics", trelm::RenderCommandListType::DIRECT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(worker.valid());
    EXPECT_EQ(worker.name, "Present Graphics");
    ASSERT_EQ(device.queues.size(), 1u);
    EXPECT_EQ(device.queues[0]->type, trelm::RenderCommandListType::DIRECT);
    {
        Vexil::RenderWorkerExecution execution(&worker);
        // Opening the scope submits nothing; that happens when the execution is destroyed at the
        // closing brace.
        EXPECT_EQ(device.queues[0]->executions, 0);
    }
    const auto& commands = static_cast<FakeCommandList&>(*worker.commandList).commands;
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, Kind::Begin);
    EXPECT_EQ(commands[1].kind, Kind::End);
    EXPECT_EQ(device.queues[0]->executions, 1);
    // One wait for the one submission: after the scope, the list's work is finished and its
    // results can be read.
    EXPECT_EQ(device.queues[0]->waits, 1);
}

} // namespace
