// The workload's reset: every array emptied in place with its defaults put back, the pair list
// left with one reset pair in storage, counters and marks cleared; the RAM buffer and the change
// texture pool it resets.
#include <cstring>
#include <iterator>
#include <memory>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "vexil/workload.h"

namespace Vexil {
namespace {

// The 52 draw data arrays, listed here apart from the record's own enumeration.
constexpr auto drawArrays = std::make_tuple(
    &Workload::srcPos, &Workload::srcVel, &Workload::srcTc, &Workload::srcTcVel, &Workload::srcCol,
    &Workload::srcViewProjIndices, &Workload::srcWorldIndices, &Workload::srcFogIndices, &Workload::srcLightIndices,
    &Workload::srcLightCounts, &Workload::srcLookAtIndices, &Workload::srcFaceIndices, &Workload::srcModifyPos,
    &Workload::instanceRDPParams, &Workload::materials, &Workload::dynamicRenderParams, &Workload::viewProjTransforms,
    &Workload::worldTransforms, &Workload::rdpTiles, &Workload::gpuTiles, &Workload::textureTiles,
    &Workload::rspViewports, &Workload::rspFogs, &Workload::rspLights, &Workload::rspLookAts, &Workload::loadOperations,
    &Workload::rdpPositions, &Workload::rdpTexCoords, &Workload::rdpColors, &Workload::viewTransforms,
    &Workload::projTransforms, &Workload::viewportClipRatios, &Workload::viewportOrigins, &Workload::transformGroups,
    &Workload::projGroupIndices, &Workload::modelGroupIndices, &Workload::modelSegmentedAddresses,
    &Workload::modelPhysicalAddresses, &Workload::worldFirstVertices, &Workload::clipPositions,
    &Workload::screenPositions, &Workload::interpolatedRDPTiles, &Workload::interpolatedLookAts,
    &Workload::prevWorldTransforms, &Workload::invTWorldTransforms, &Workload::curWorldTransforms,
    &Workload::interpolatedViewTransforms, &Workload::interpolatedProjTransforms,
    &Workload::interpolatedViewProjTransforms, &Workload::prevViewTransforms, &Workload::prevProjTransforms,
    &Workload::prevViewProjTransforms);
// Adding or dropping a name above fails the build until this count changes too. It cannot notice
// an array added to the record alone; ForEachDrawArrayVisitsEveryArrayOnce compares the two lists
// at run time.
static_assert(std::tuple_size_v<decltype(drawArrays)> == 52);

// The callback must be generic, since the arrays hold different element types. The comma fold
// calls it from left to right, so the order is that of drawArrays; the tests below rely on this
// when they match arrays by position.
template <typename F>
void eachArray(Workload& w, F&& f) {
    std::apply([&](auto... members) { (f(w.*members), ...); }, drawArrays);
}

// Fills every list and counter of a workload as a recorded frame would.
void fill(Workload& w) {
    // Forty elements force each array to own storage, which gives the reset test a pointer and a
    // capacity to compare afterwards.
    eachArray(w, [](auto& array) { array.resize(40); });
    w.timeStamp = 3;
    // Three pairs at different color addresses, each with a projection, a draw call and a flush
    // reason. The calls through current() must follow the add, because they edit the pair just
    // added.
    for (int i = 0; i < 3; i++) {
        w.addFramebufferPair(0x100000 + i, 0, 2, 320, 0x200000);
        w.fbPairs.current().appendProjection(0, ProjectionType::Rectangle);
        DrawCall d;
        // The cast to 64 bits comes before the second shift: 3 << 20 is 0x300000, and moving it up
        // by 32 sets bits 52 and 53. Shifting the 32-bit value by 32 would be undefined.
        d.otherMode = uint64_t(3u << 20) << 32;
        w.fbPairs.current().appendDrawCall(d);
        w.fbPairs.current().flushReason = FlushReason::ColorImageChanged;
    }
    w.warnings.push_back(WorkloadMessage{WorkloadMessageKind::TextureTile, "warning", {1, 2, 3}});
    w.spriteCommands.resize(2);
    w.drawCallGroups.resize(2);
    w.lights.resize(2);
    // The counters from here on get values unlike their reset ones, so a counter that begin()
    // forgets keeps a visible value.
    w.submittedPairCount = 2;
    w.drawCallCount = 3;
    w.loadOperationsAtLastUpdate = 5;
    w.gameFrameRate = 30;
    w.workloadId = 12;
    w.secondIndexCount = 9;
    w.ditherNoiseStrength = 0.5f;
    w.paused = 1;
    // Subscripting creates the entry when it is not there yet, so the pool needs no setup first.
    w.fbChangePool.entries[4].inUse = true;
    const uint8_t bytes[8] = {};
    w.ramBuffer.append(0, 0x100000, bytes, sizeof(bytes));
    w.matrixAddressMap.emplace(0x1000, 1);
    w.groupMap.emplace(7, 0);
    for (DrawRange& range : w.drawRanges) {
        range = DrawRange{10, 20};
    }
    // The seventh buffer is marked as well, though begin() leaves it alone; the reset test needs
    // the 64 there to tell the two groups apart.
    for (OutputBuffer& buffer : w.outputBuffers) {
        buffer.writtenBytes = 64;
    }
    // Differs from the constructed 8092, so the reset test can see that begin() does not write it.
    w.texcoordWrapPeriod[0] = 512.0f;
}

TEST(Workload, ConstructedWithTheDefaultsOfAnUnstampedFrame) {
    const auto w = std::make_unique<Workload>();
    EXPECT_EQ(w->ditherNoiseStrength, 1.0f);
    EXPECT_EQ(w->texcoordWrapPeriod[0], 8092.0f);
    EXPECT_EQ(w->texcoordWrapPeriod[1], 8092.0f);
    // The OR of the two paddings is zero exactly when both are zero.
    EXPECT_EQ(w->texcoordWrapPadding[0] | w->texcoordWrapPadding[1], 0u);
    EXPECT_EQ(w->secondIndexCount, 0u);
    EXPECT_EQ(w->fbPairs.count, 0u);
}

TEST(Workload, BeginEmptiesEverythingInPlace) {
    auto w = std::make_unique<Workload>();
    fill(*w);
    // The data pointers are kept as void pointers because the element types differ. Equal pointers
    // after begin() mean that the storage was reused and not allocated again.
    std::vector<const void*> storage;
    eachArray(*w, [&](auto& array) { storage.push_back(array.data()); });
    // Taken after fill(), since adding pairs may move the list.
    const FramebufferPair* pairs = w->fbPairs.pairs.data();

    // The stamp 77 differs from the 3 that fill() left, so the check of timeStamp below proves
    // that the argument was stored.
    w->begin(77);

    size_t i = 0;
    eachArray(*w, [&](auto& array) {
        // The index advances with the same visiting order that filled the pointer list. On a
        // failure the printed number is the position in drawArrays.
        EXPECT_EQ(static_cast<const void*>(array.data()), storage[i]) << "array " << i;
        EXPECT_GE(array.capacity(), 40u) << "array " << i;
        i++;
    });
    // The arrays with defaults hold exactly them; every other one is empty.
    EXPECT_EQ(w->viewportClipRatios, (std::vector<int16_t>{1, 1, -1, -1}));
    // ASSERT stops the test here if the array is empty, before element 0 is read.
    ASSERT_EQ(w->rspViewports.size(), 1u);
    EXPECT_EQ(w->rspViewports[0].scale[1], 1.0f);
    EXPECT_EQ(w->rspViewports[0].translate[0], 0.0f);
    for (const std::vector<Matrix4>* matrices :
         {&w->viewProjTransforms, &w->worldTransforms, &w->viewTransforms, &w->projTransforms}) {
        ASSERT_EQ(matrices->size(), 1u);
        EXPECT_EQ((*matrices)[0], IdentityMatrix);
    }
    ASSERT_EQ(w->transformGroups.size(), 1u);
    EXPECT_EQ(w->transformGroups[0], TransformGroup());
    // The comparison above would still pass if the default of TransformGroup changed, so the id is
    // also checked as a literal.
    EXPECT_EQ(w->transformGroups[0].matrixId, 0xFFFFFFFFu);
    for (const std::vector<uint32_t>* indices :
         {&w->projGroupIndices, &w->modelGroupIndices, &w->modelSegmentedAddresses, &w->modelPhysicalAddresses,
          &w->worldFirstVertices}) {
        EXPECT_EQ(*indices, std::vector<uint32_t>{0});
    }
    EXPECT_EQ(w->viewportOrigins, std::vector<uint16_t>{0});
    size_t nonEmpty = 0;
    eachArray(*w, [&](auto& array) { nonEmpty += array.empty() ? 0 : 1; });
    // The 13 are the clip ratios, the viewport, four matrix arrays, the transform group, five
    // index and address arrays and the viewport origins: 1 + 1 + 4 + 1 + 5 + 1. The other 39 must
    // be empty.
    EXPECT_EQ(nonEmpty, 13u);

    EXPECT_EQ(w->timeStamp, 77u);
    EXPECT_EQ(w->fbPairs.count, 0u);
    EXPECT_EQ(w->fbPairs.pairs.data(), pairs);
    // The count is 0 while the storage still holds at least one entry: count says how many pairs
    // belong to the frame, and the vector's size does not. Entry 0 must look reset, without the
    // projection and flush reason from fill().
    ASSERT_GE(w->fbPairs.pairs.size(), 1u);
    EXPECT_TRUE(w->fbPairs.pairs[0].isEmpty());
    EXPECT_EQ(w->fbPairs.pairs[0].projectionCount, 0u);
    EXPECT_EQ(w->fbPairs.pairs[0].flushReason, FlushReason::None);
    EXPECT_TRUE(w->warnings.empty());
    EXPECT_TRUE(w->spriteCommands.empty());
    EXPECT_TRUE(w->drawCallGroups.empty());
    EXPECT_TRUE(w->lights.empty());
    EXPECT_EQ(w->submittedPairCount, 0u);
    EXPECT_EQ(w->drawCallCount, 0u);
    EXPECT_EQ(w->loadOperationsAtLastUpdate, 0u);
    EXPECT_EQ(w->gameFrameRate, 0u);
    EXPECT_EQ(w->workloadId, 0u);
    EXPECT_EQ(w->secondIndexCount, 0u);
    EXPECT_EQ(w->ditherNoiseStrength, 1.0f);
    EXPECT_EQ(w->paused, 0);
    EXPECT_FALSE(w->fbChangePool.entries[4].inUse);
    EXPECT_EQ(w->ramBuffer.usedSize, 0u);
    EXPECT_TRUE(w->ramBuffer.entries.empty());
    EXPECT_TRUE(w->matrixAddressMap.empty());
    EXPECT_TRUE(w->groupMap.empty());
    for (const DrawRange& range : w->drawRanges) {
        EXPECT_EQ(range.start, 0u);
        EXPECT_EQ(range.end, 0u);
    }
    for (uint32_t b = 0; b < OutputBufferCount; b++) {
        // The seventh buffer's count is not one of the two sets of transform counters.
        EXPECT_EQ(w->outputBuffers[b].writtenBytes, b < 6 ? 0u : 64u) << b;
    }
    // The wrap period is stamped by the full sync, not reset.
    EXPECT_EQ(w->texcoordWrapPeriod[0], 512.0f);

    // The first pair of the new frame is appended (counted), not the uncounted storage entry reused.
    EXPECT_TRUE(w->addFramebufferPair(0x100000, 0, 2, 320, 0x200000));
    // Had the leftover storage entry been counted, this would be 2 and the current index 1.
    EXPECT_EQ(w->fbPairs.count, 1u);
    EXPECT_EQ(w->fbPairs.currentIndex(), 0u);
}

TEST(Workload, ForEachDrawArrayVisitsEveryArrayOnce) {
    auto w = std::make_unique<Workload>();
    std::vector<const void*> visited;
    // Addresses of the members are recorded, not of their data, so arrays that hold no storage can
    // still be told apart.
    w->forEachDrawArray([&](auto& array) { visited.push_back(&array); });
    std::vector<const void*> listed;
    eachArray(*w, [&](auto& array) { listed.push_back(&array); });
    // Comparing the whole sequences catches a missing, doubled or extra array and also a changed
    // order.
    EXPECT_EQ(visited, listed);
}

TEST(RAMBuffer, AppendsRangesAndResetsInPlace) {
    RAMBuffer buffer;
    const uint8_t first[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t second[4] = {9, 8, 7, 6};
    buffer.append(0, 0x1000, first, sizeof(first));
    // Six bytes are needed, and 6 * 3 / 2 gives 9.
    EXPECT_EQ(buffer.bytes.size(), 9u); // 1.5 times the need
    buffer.append(2, 0x2000, second, sizeof(second));
    EXPECT_EQ(buffer.usedSize, 10u);
    // The second range raises the need to 10, past the 9 bytes held, so the buffer grows to 10 * 3
    // / 2 = 15.
    EXPECT_EQ(buffer.bytes.size(), 15u);
    ASSERT_EQ(buffer.entries.size(), 2u);
    EXPECT_EQ(buffer.entries[1].pairIndex, 2u);
    EXPECT_EQ(buffer.entries[1].address, 0x2000u);
    // A range starts where the bytes used before it end, here after the 6 of the first range.
    EXPECT_EQ(buffer.entries[1].offset, 6u);
    EXPECT_EQ(buffer.entries[1].length, 4u);
    EXPECT_EQ(std::memcmp(buffer.bytes.data() + 6, second, 4), 0);
    // The first range must survive the growth caused by the second.
    EXPECT_EQ(buffer.bytes[0], 1);

    const uint8_t* storage = buffer.bytes.data();
    buffer.reset();
    EXPECT_EQ(buffer.usedSize, 0u);
    EXPECT_TRUE(buffer.entries.empty());
    buffer.append(1, 0x3000, second, sizeof(second));
    // The 15 bytes kept by reset() are more than the 4 needed, so nothing moves, and the new range
    // starts again at offset 0.
    EXPECT_EQ(buffer.bytes.data(), storage);
    EXPECT_EQ(buffer.entries[0].offset, 0u);
}

TEST(TexturePool, UseMarks) {
    TexturePool pool;
    pool.entries[0].inUse = true;
    pool.entries[5].inUse = true;
    pool.release(5);
    // Releasing an unknown index must neither fail nor add an entry; the size check below would
    // then count three.
    pool.release(99); // never handed out
    EXPECT_TRUE(pool.entries[0].inUse);
    EXPECT_FALSE(pool.entries[5].inUse);
    // The entries are found by key, not by position: touching 0 and 5 makes two entries, not six.
    EXPECT_EQ(pool.entries.size(), 2u);
    // Marked again so that resetUse() has two marks to clear, one of them on an entry that was
    // released before.
    pool.entries[5].inUse = true;
    pool.resetUse();
    EXPECT_FALSE(pool.entries[0].inUse);
    EXPECT_FALSE(pool.entries[5].inUse);
}

// Edit `which` of the container test, written once for both containers.
template <typename Array>
void editArray(int which, Array& array) {
    // The case numbers are positions in the edits table of the test below, so a new case needs a
    // name at the same place. A name without a case falls to the default, where both containers
    // stay unedited and the comparison passes without testing anything.
    switch (which) {
    case 0: // past the capacity: the values before the new end stay
        // Grows from 10 to 110 elements. The loop then writes each new element from index 10 on,
        // so the comparison does not depend on what a plain resize leaves in them.
        array.resize(array.size() + 100);
        for (size_t i = 10; i < array.size(); i++) {
            array[i] = uint16_t(i * 7);
        }
        array.resize(50);
        break;
    // The ten old values stay and thirty nines follow; the fill value must not touch existing
    // elements.
    case 1: array.resize(40, uint16_t(9)); break;
    case 2: array.assign(5, uint16_t(3)); break;
    case 3: array.insert(array.end(), {uint16_t(80), uint16_t(81), uint16_t(82)}); break; // reallocating
    case 4:
        // Reserving must come before begin() is taken, since it moves the storage. With 64 places
        // the three values fit, and the eight elements from index 2 on shift up by three in place.
        array.reserve(64);
        array.insert(array.begin() + 2, {uint16_t(60), uint16_t(61), uint16_t(62)}); // the tail moving
        break;
    // An insert in the middle of full storage: 1, 70, 71, 2 and so on, twelve values in all.
    case 5: array.insert(array.begin() + 1, {uint16_t(70), uint16_t(71)}); break;
    // The argument refers into the storage that the growth replaces, so the container must read
    // the value 2 before it lets the old storage go.
    case 6: array.push_back(array[1]); break; // own element, reallocating
    // Again an argument inside the array: the last value, 10, must arrive at the front although
    // the insert moves the elements.
    case 7: array.insert(array.begin(), array.back()); break;
    case 8: // spare storage given back, then grown again from the values kept
        array.reserve(64);
        array.resize(4);
        // Four values are left in storage for 64. After the shrink, the append must still give 1,
        // 2, 3, 4, 90.
        array.shrink_to_fit();
        array.push_back(uint16_t(90));
        break;
    default: break;
    }
}

// The per-vertex arrays' container against the standard vector doing the same edits, each from
// ten values in full storage.
TEST(VertexArray, EditsMatchTheStandardVector) {
    const char* const edits[] = {"resize past the capacity and back",
                                 "resize with a fill",
                                 "assign a count",
                                 "append a list",
                                 "insert a list in spare storage",
                                 "insert a list",
                                 "push back its own element",
                                 "insert its last element first",
                                 "shrink, then append"};
    for (int which = 0; which < int(std::size(edits)); which++) {
        SCOPED_TRACE(edits[which]);
        VertexArray<uint16_t> array;
        std::vector<uint16_t> vector;
        for (uint16_t i = 1; i <= 10; i++) {
            vector.push_back(i);
        }
        array.assign(vector.begin(), vector.end());
        // The edits marked as reallocating depend on there being no spare place. The vector's
        // capacity may differ, as it grew by push_back, so the loop compares values alone.
        ASSERT_EQ(array.capacity(), 10u);
        editArray(which, array);
        editArray(which, vector);
        EXPECT_EQ(std::vector<uint16_t>(array.begin(), array.end()), vector);
    }

    // Clearing keeps the storage; copies do not share it.
    VertexArray<float> positions{1.0f, 2.0f, 3.0f};
    // Copied before the clearing and refilling below; the last check on it would fail if the two
    // shared storage.
    VertexArray<float> copy = positions;
    const float* storage = positions.data();
    positions.clear();
    EXPECT_TRUE(positions.empty());
    EXPECT_EQ(positions.data(), storage);
    // Two elements fit in the storage kept for three, and both must be the fill value, not the old
    // 1 and 2.
    positions.resize(2, 5.0f);
    EXPECT_EQ(positions, (VertexArray<float>{5.0f, 5.0f}));
    positions.clear();
    positions.shrink_to_fit();
    // This container gives up its storage completely when shrunk while empty; the standard vector
    // does not promise that.
    EXPECT_EQ(positions.data(), nullptr);
    EXPECT_EQ(positions.capacity(), 0u);
    EXPECT_EQ(copy, (VertexArray<float>{1.0f, 2.0f, 3.0f}));

    // Growing to exactly the storage keeps it; one element more moves to larger storage.
    VertexArray<uint32_t> exact;
    exact.reserve(8);
    const uint32_t* held = exact.data();
    // Capacity 8 and size 8 is the boundary: a growth test that is off by one would move the
    // storage here.
    exact.resize(8);
    EXPECT_EQ(exact.data(), held);
    EXPECT_EQ(exact.capacity(), 8u);
    exact.resize(9);
    EXPECT_EQ(exact.size(), 9u);
    EXPECT_GE(exact.capacity(), 9u);
}

} // namespace
} // namespace Vexil
