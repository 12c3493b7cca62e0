// Cartridge DMA and the host replacements of the game's cartridge calls.
#include "tavric/pi.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "cartridge_state.h"
#include "moravex/messages.h"
#include "platform/log.h"
#include "tavric/errors.h"
#include "tavric/host_call.h"
#include "tavric/rdram.h"
#include "tavric/saves.h"

namespace tavric {

namespace {

constexpr uint32_t pi_handle_address = 0x80800000u;
constexpr uint32_t cart_rom_physical = 0xB0000000u;

// True when [offset, offset + size) lies inside a buffer of `length` bytes.
bool fits(uint64_t offset, uint64_t size, uint64_t length) { return offset <= length && size <= length - offset; }

bool rdram_range_fits(uint32_t ram_addr, uint32_t size, const char* what) {
    if (rdram::in_range(ram_addr, size)) {
        return true;
    }
    platform::log_warning("cartridge", "[WARN] {}: rdram range 0x{:08X} + 0x{:X} lies outside game memory; refused",
                          what, ram_addr, size);
    return false;
}

void require_sram_save_type() {
    if (!save_type_has_sram(get_save_type())) {
        fatal_error("Attempted to use SRAM saving with other save type", "do_dma");
    }
}

void post_pi_message(uint32_t mq) { moravex::enqueue_external_message(mq, 0, false, moravex::MessageKind::PI); }

} // namespace

void set_rom(std::vector<uint8_t>&& rom) { cartridge().rom = std::move(rom); }

std::span<const uint8_t> get_rom() { return cartridge().rom; }

bool copy_rom_to_rdram(uint8_t* rdram, uint32_t ram_addr, uint32_t cart_addr, uint32_t size) {
    const std::vector<uint8_t>& rom = cartridge().rom;
    if (cart_addr < cart_rom_base || !fits(cart_addr - cart_rom_base, size, rom.size())) {
        platform::log_warning(
            "cartridge",
            "[WARN] ROM copy: cartridge range 0x{:08X} + 0x{:X} lies outside the ROM (0x{:X} bytes); refused",
            cart_addr, size, rom.size());
        return false;
    }
    if (!rdram_range_fits(ram_addr, size, "ROM copy")) {
        return false;
    }
    return rdram::copy_to_rdram(rdram, ram_addr, rom.data() + (cart_addr - cart_rom_base), size);
}

// A transfer that is refused (an unknown region, or a range that does not fit) copies nothing but
// still posts its message, as the console's PI finishes every transfer it starts: the game thread
// waiting for it must not wait for ever.
bool do_dma(uint8_t* rdram, uint32_t mq, gpr rdram_address, uint32_t physical_addr, uint32_t size, uint32_t direction) {
    const uint32_t ram_addr = static_cast<uint32_t>(rdram_address);
    bool copied = false;
    if (direction == 0) {
        if (physical_addr < cart_sram_base) {
            platform::log_warning("cartridge", "[WARN] PI DMA read from unknown region, phys address 0x{:08X}",
                                  physical_addr);
        } else if (physical_addr < cart_rom_base) {
            require_sram_save_type();
            copied = save_read(rdram, ram_addr, physical_addr - cart_sram_base, size);
        } else {
            copied = copy_rom_to_rdram(rdram, ram_addr, physical_addr, size);
        }
        post_pi_message(mq);
        return copied;
    }
    if (physical_addr >= cart_rom_base) {
        throw std::runtime_error("ROM DMA write unimplemented");
    }
    if (physical_addr < cart_sram_base) {
        platform::log_warning("cartridge", "[WARN] PI DMA write to unknown region, phys address 0x{:08X}",
                              physical_addr);
    } else {
        require_sram_save_type();
        copied = save_write(rdram, ram_addr, physical_addr - cart_sram_base, size);
    }
    post_pi_message(mq);
    return copied;
}

} // namespace tavric

extern "C" void osPiStartDma_host(uint8_t* rdram, CpuContext* ctx) {
    using namespace tavric;
    const uint32_t direction = host_call::arg(ctx, 2);
    const uint32_t device_addr = host_call::arg(ctx, 3);
    const auto ram_addr = host_call::checked_stack_arg(rdram, ctx, 0x10);
    const auto size = host_call::checked_stack_arg(rdram, ctx, 0x14);
    const auto mq = host_call::checked_stack_arg(rdram, ctx, 0x18);
    if (!ram_addr || !size || !mq) {
        // Without its queue the transfer's message cannot be posted, and the game thread would wait
        // for it for ever.
        char text[96];
        std::snprintf(text, sizeof(text), "osPiStartDma: the arguments on the game's stack at 0x%08X lie outside RDRAM",
                      host_call::stack_pointer(ctx));
        fatal_error(text, "osPiStartDma_host");
    }
    do_dma(rdram, *mq, host_call::sign_extend(*ram_addr), (device_addr & 0x0FFFFFFFu) | cart_rom_base, *size,
           direction);
    host_call::set_result(ctx, 0);
}

extern "C" void osCartRomInit_host(uint8_t* rdram, CpuContext* ctx) {
    using namespace tavric;
    rdram::write_u8(rdram, pi_handle_address + 4, 0);                    // device type
    rdram::write_u8(rdram, pi_handle_address + 9, 0);                    // domain
    rdram::write_u32(rdram, pi_handle_address + 0xC, cart_rom_physical); // base address
    host_call::set_result(ctx, pi_handle_address);
}

extern "C" void func_8009E260_stub(uint8_t*, CpuContext*) {}
