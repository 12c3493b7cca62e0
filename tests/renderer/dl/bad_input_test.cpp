// Display lists are outside input. Indices, counts, offsets and shifts from command words that
// would reach past a table or shift past a word, and addresses outside the committed range of
// game memory, leave the RSP and RDP records as they were (every byte of them). The program runs
// under AddressSanitizer in tools/sanitizer-tests.sh (`tools/sanitizer-tests.sh -L dl`).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "state_fixture.h"
#include "tavric/rdram.h"

namespace Vexil::test {
namespace {

std::vector<uint8_t> bytesOf(const void* object, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(object);
    return std::vector<uint8_t>(bytes, bytes + size);
}

TEST_F(StateTest, BadInputLeavesTheStateUnchanged) {
    RSP& rsp = *state->rsp;
    // Game memory around the end of the committed range holds records that would be read if the
    // checks let them through.
    const uint32_t lastBlock = uint32_t(tavric::rdram::committed_size) - 16;
    writeLight(rdram, lastBlock, {1, 2, 3}, {4, 5, 6});
    writeLight(rdram, 0x1000, {9, 9, 9}, {1, 1, 1});

    struct Case {
        const char* name;
        uint8_t extendedAddressing;
        std::function<void()> apply;
    } cases[] = {
        {"light index 8", 0, [&] { rsp.setLight(8, 0x1000); }},
        {"light index 255", 0, [&] { rsp.setLight(255, 0x1000); }},
        {"light word index 8", 0, [&] { rsp.setLightWord(8, 0, 0xFFFFFFFF); }},
        {"light word index 255", 0, [&] { rsp.setLightWord(0x1FF, 0, 0xFFFFFFFF); }},
        {"clip index 255", 0, [&] { rsp.setClipRatio(255, 9); }},
        {"clip index 4", 0, [&] { rsp.setClipRatio(4, 9); }},
        // The count is clamped to 7: the ambient light is at most the eighth record.
        {"light count 255", 0, [&] { rsp.setLightCount(255); }},
        {"matrix offset 2", 0, [&] { rsp.setMatrixElement(2, 0x12345678); }},
        {"matrix offset 62 in the combined matrix", 0, [&] { rsp.setMatrixElement(62, 0x12345678); }},
        {"matrix offset 0xFFFE in the projection", 0, [&] { rsp.setMatrixElement(0xFFFE, 0x12345678); }},
        // Clamped to length 32 at shift 31: only bit 31 may change, and it is clear.
        {"shift 64 with length 255, low word", 0, [&] { rsp.setOtherModeL(255, 64, 0); }},
        {"shift 64 with length 255, high word", 0, [&] { rsp.setOtherModeH(255, 64, 0); }},
        {"segment 16", 0, [&] { rsp.setSegment(16, 0x1000); }},
        {"a physical address past 512 MiB: matrix", 1, [&] { rsp.matrix(0xA0000000, 0); }},
        {"a physical address past 512 MiB: float matrix", 1, [&] { rsp.matrixFloat(0xA0000000, 0); }},
        {"a physical address past 512 MiB: combined matrix", 1, [&] { rsp.loadMatrix(0xA0000000); }},
        {"a physical address past 512 MiB: extra matrix", 1, [&] { rsp.loadExtraMatrixA(0xC0000000); }},
        {"a physical address past 512 MiB: viewport", 1, [&] { rsp.setViewport(0xFFFFFFF8, 0x800, 0, 0); }},
        {"a physical address past 512 MiB: light", 1, [&] { rsp.setLight(0, 0xA0000000); }},
        {"a physical address past 512 MiB: look-at", 1, [&] { rsp.setLookAt(false, 0xA0000000); }},
        {"a matrix that runs past the end", 1, [&] { rsp.matrix(0x80000000 + lastBlock, 0); }},
        {"a light just past the end", 1, [&] { rsp.setLight(0, 0x80000000 + lastBlock + 16); }},
    };

    // A state the cases can disturb: a light count of 7 already, other-mode words with bit 31 clear.
    rsp.setLightCount(7);
    rsp.setOtherMode(0x00380CFF, 0x0C184240);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->setExtendedAddressing(c.extendedAddressing);
        state->drawStatusChanges = 0;
        const std::vector<uint8_t> rspBefore = bytesOf(&rsp, sizeof(RSP));
        const std::vector<uint8_t> rdpBefore = bytesOf(state->rdp.get(), sizeof(RDP));
        c.apply();
        EXPECT_TRUE(bytesOf(&rsp, sizeof(RSP)) == rspBefore) << "the RSP record changed";
        EXPECT_TRUE(bytesOf(state->rdp.get(), sizeof(RDP)) == rdpBefore) << "the RDP record changed";
        EXPECT_EQ(state->drawStatusChanges, 0u);
    }
}

TEST_F(StateTest, BlocksInsideTheCommittedRangeAreStillRead) {
    RSP& rsp = *state->rsp;
    const uint32_t lastBlock = uint32_t(tavric::rdram::committed_size) - 16;
    writeLight(rdram, lastBlock, {1, 2, 3}, {4, 5, 6});
    state->setExtendedAddressing(1);
    rsp.setLight(3, 0x80000000 + lastBlock);
    EXPECT_EQ(rsp.lights[3][0], 1);
    EXPECT_EQ(rsp.lights[3][10], 6);
    const uint32_t lastMatrix = uint32_t(tavric::rdram::committed_size) - 64;
    const float scale[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
    writeFixedPointMatrix(rdram, lastMatrix, scale);
    rsp.loadMatrix(0x80000000 + lastMatrix);
    EXPECT_EQ(rsp.modelViewProjMatrix.m[1][1], 2.0f);
}

} // namespace
} // namespace Vexil::test
