#pragma once
// A fresh game memory per test, and a fresh OS emulation context around it.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "moravex/audio_input.h"
#include "moravex/messages.h"
#include "moravex/os_context.h"
#include "moravex/tasks.h"
#include "moravex/threads.h"
#include "moravex/timers.h"
#include "moravex/video.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"

class RdramTest : public ::testing::Test {
protected:
    void SetUp() override {
        os_context.emplace();
        rdram = tavric::allocate_rdram();
        ASSERT_NE(rdram, nullptr);
    }
    void TearDown() override {
        os_context.reset();
        tavric::free_rdram(rdram);
    }

    // Delivers the pending external messages and returns what the queue at `mq` holds.
    std::vector<uint32_t> drain(uint32_t mq) {
        moravex::dequeue_external_messages(rdram);
        std::vector<uint32_t> got;
        while (moravex::message_queue_receive(rdram, mq, scratch, false)) {
            got.push_back(tavric::rdram::read_u32(rdram, scratch));
        }
        return got;
    }
    static constexpr uint32_t scratch = 0x80000F00;

    // A fixture may put another one in its place (one with its own clock, say).
    std::optional<moravex::ScopedOsContext> os_context;
    uint8_t* rdram = nullptr;
};
