#pragma once
// A fresh game memory per test, and a clean OS emulation around it.

#include <gtest/gtest.h>

#include <vector>

#include "moravex/audio_input.h"
#include "moravex/messages.h"
#include "moravex/tasks.h"
#include "moravex/threads.h"
#include "moravex/timers.h"
#include "moravex/video.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"

class RdramTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_all();
        rdram = tavric::allocate_rdram();
        ASSERT_NE(rdram, nullptr);
    }
    void TearDown() override {
        reset_all();
        tavric::free_rdram(rdram);
    }

    static void reset_all() {
        moravex::reset_threads_for_tests();
        moravex::reset_messages_for_tests();
        moravex::reset_tasks_for_tests();
        moravex::reset_video_for_tests();
        moravex::reset_timers_for_tests();
        moravex::reset_audio_input_for_tests();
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

    uint8_t* rdram = nullptr;
};
