#pragma once
// The console OS records that the runtime reads and writes inside game memory, by offset from
// the record's console address. Words and halfwords follow the rdram rules; the host additions
// (the thread's host context, a timer's interval and expiry) are plain 8-byte host values at
// the record's host location.

#include <cstdint>
#include <cstring>

#include "tavric/rdram.h"

namespace moravex {

struct UltraThreadContext;

// OSThread
namespace os_thread {
inline constexpr uint32_t next = 0x00;     // u32: next thread on the same thread queue
inline constexpr uint32_t priority = 0x04; // s32
inline constexpr uint32_t queue = 0x08;    // u32: the queue last inserted into
inline constexpr uint32_t state = 0x10;    // u16: 0 until first started or queued, then 1
inline constexpr uint32_t id = 0x14;       // s32
inline constexpr uint32_t context = 0x20;  // host pointer to the UltraThreadContext
inline constexpr uint32_t start_sp = 0x28; // u32
inline constexpr uint32_t size = 0x2C;     // the bytes of the record the runtime reads and writes
} // namespace os_thread

// OSMesgQueue
namespace os_mesg_queue {
inline constexpr uint32_t receivers = 0x00;
inline constexpr uint32_t senders = 0x04;
inline constexpr uint32_t valid_count = 0x08;
inline constexpr uint32_t first = 0x0C;
inline constexpr uint32_t msg_count = 0x10;
inline constexpr uint32_t msg_array = 0x14;
inline constexpr uint32_t size = 0x18;
} // namespace os_mesg_queue

// The queue value that names the host run queue.
inline constexpr uint32_t run_queue_id = 0xFFFFFFFFu;

inline int32_t read_s32(const uint8_t* rdram, uint32_t addr) {
    return static_cast<int32_t>(tavric::rdram::read_u32(rdram, addr));
}
inline void write_s32(uint8_t* rdram, uint32_t addr, int32_t v) {
    tavric::rdram::write_u32(rdram, addr, static_cast<uint32_t>(v));
}

// An 8-byte host value kept at the host location of a record field.
template <typename T>
inline T read_host_value(const uint8_t* rdram, uint32_t addr) {
    static_assert(sizeof(T) == 8);
    T v;
    std::memcpy(&v, rdram + tavric::rdram::offset(addr), sizeof(T));
    return v;
}
template <typename T>
inline void write_host_value(uint8_t* rdram, uint32_t addr, T v) {
    static_assert(sizeof(T) == 8);
    std::memcpy(rdram + tavric::rdram::offset(addr), &v, sizeof(T));
}

inline UltraThreadContext* thread_context(const uint8_t* rdram, uint32_t thread) {
    return read_host_value<UltraThreadContext*>(rdram, thread + os_thread::context);
}
inline void set_thread_context(uint8_t* rdram, uint32_t thread, UltraThreadContext* context) {
    write_host_value<UltraThreadContext*>(rdram, thread + os_thread::context, context);
}

} // namespace moravex
