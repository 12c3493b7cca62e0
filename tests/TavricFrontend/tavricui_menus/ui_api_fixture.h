#pragma once
// Shared fixture of the mod UI export tests: a real game memory with the mod heap, a UI over the
// software render interface, and calls made the way mod code makes them, through the export
// registry with crafted registers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tavric/cartridge_context.h"
#include "tavric/contract.h"
#include "tavric/host_call.h"
#include "tavric/mod_heap.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tavricui_menus/api/ui_api.h"
#include "tavricui_menus/menus_context.h"
#include "ui_test_support.h"

namespace ui_api_test {

namespace rd = tavric::rdram;

// Game memory for the scratch data the tests write, the stack and the mod heap.
inline constexpr uint32_t scratch = 0x80010000u;
inline constexpr uint32_t stack_top = 0x80100000u;
inline constexpr uint32_t heap_start = 0x80200000u;
inline constexpr uint32_t memory_end = static_cast<uint32_t>(rd::base_address + rd::committed_size);

// High halves that must be ignored by every register argument.
inline constexpr uint64_t high_garbage = 0xA5A5A5A500000000ull;

inline uint32_t float_bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

class ApiFixture : public ui_test::UiFixture {
public:
    static void SetUpTestSuite() {
        rdram_ = tavric::allocate_rdram();
        tavricui::register_ui_exports();
    }
    static void TearDownTestSuite() {
        tavric::free_rdram(rdram_);
        rdram_ = nullptr;
    }

    void SetUp() override {
        UiFixture::SetUp();
        ASSERT_NE(rdram_, nullptr);
        rdram = rdram_;
        cartridge_.emplace();
        tavric::init_mod_heap(rdram, heap_start);
        menus_.emplace();
    }
    void TearDown() override {
        menus_.reset();
        cartridge_.reset();
        UiFixture::TearDown();
    }

    std::optional<tavric::ScopedCartridgeContext> cartridge_;
    std::optional<tavricui::ScopedMenusContext> menus_;

    // Calls the export `name` with the register arguments (high halves filled with garbage) and the
    // stack arguments from sp + 16 on; answers the registers afterwards.
    CpuContext call(const std::string& name, std::initializer_list<uint32_t> args,
                    std::initializer_list<uint32_t> stack = {}) {
        CpuContext ctx;
        tavric_init_context(&ctx);
        int index = 0;
        for (uint32_t value : args) {
            tavric::host_call::arg_register(&ctx, index++) = high_garbage | value;
        }
        tavric::host_call::set_stack_pointer(&ctx, stack_top);
        uint32_t offset = 16;
        for (uint32_t value : stack) {
            rd::write_u32(rdram, stack_top + offset, value);
            offset += 4;
        }
        GameFunction* function = tavric::overlays::find_base_export(name);
        EXPECT_NE(function, nullptr) << name;
        if (function != nullptr) {
            function(rdram, &ctx);
        }
        return ctx;
    }
    uint32_t call_v0(const std::string& name, std::initializer_list<uint32_t> args,
                     std::initializer_list<uint32_t> stack = {}) {
        return static_cast<uint32_t>(call(name, args, stack).r2);
    }

    // Writes the bytes (and, for a string, its zero byte) at `address` under the byte rule.
    uint32_t put_string(uint32_t address, const std::string& text) {
        rd::copy_to_rdram(rdram, address, reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
        return address;
    }
    uint32_t put_bytes(uint32_t address, const std::vector<uint8_t>& bytes) {
        rd::copy_to_rdram(rdram, address, bytes.data(), bytes.size());
        return address;
    }
    std::string guest_string(uint32_t address) const {
        return tavricui::read_mod_string(rdram, address).value_or("<unreadable>");
    }
    tavric::HeapArenaStats heap() const { return tavric::heap_arena_stats(tavric::mod_heap_arena(rdram)); }

    inline static uint8_t* rdram_ = nullptr;
    uint8_t* rdram = nullptr;
};

} // namespace ui_api_test
