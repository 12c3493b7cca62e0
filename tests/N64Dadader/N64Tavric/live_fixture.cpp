/*
 * Backs the live tests with game memory, logs kept inside that memory, and a mod that can be
 * translated and called. Constructing a LiveMod copies the sections into memory, translate() then
 * fills the result and registers the functions, and only after that can run() find an entry by
 * name. Translated code and host callbacks share the one memory block, so a test reads back what
 * hooks and events recorded there.
 */
#include "live_fixture.h"

#include "n64tavric/translator.h"

#include <stdexcept>

#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"

namespace n64tavric_test {

namespace rd = tavric::rdram;

GameMemory::GameMemory() : rdram_(tavric::allocate_rdram()) {
    if (rdram_ == nullptr) {
        throw std::runtime_error("no game memory");
    }
}

GameMemory::~GameMemory() { tavric::free_rdram(rdram_); }

// The count word doubles as the write index: with a count of 2, the value goes to log_address + 12
// and the count becomes 3. The hook and event logs each have 0x400 bytes before the next log, room
// for 255 values after the count.
void append_log(uint8_t* rdram, uint32_t log_address, uint32_t value) {
    const uint32_t count = rd::read_u32(rdram, log_address);
    rd::write_u32(rdram, log_address + 4 + 4 * count, value);
    rd::write_u32(rdram, log_address, count + 1);
}

std::vector<uint32_t> read_log(const uint8_t* rdram, uint32_t log_address) {
    std::vector<uint32_t> values(rd::read_u32(rdram, log_address));
    for (size_t i = 0; i < values.size(); i++) {
        values[i] = rd::read_u32(rdram, log_address + 4 + 4 * static_cast<uint32_t>(i));
    }
    return values;
}

namespace {

// The slot is cut to 32 bits, since a log entry is one word.
void record_hook(uint8_t* rdram, CpuContext*, uint64_t slot) {
    append_log(rdram, hook_log_address, static_cast<uint32_t>(slot));
}

void record_event(uint8_t* rdram, CpuContext*, uint32_t event_index) {
    append_log(rdram, event_log_address, event_index);
}

// Addresses sit sign-extended in 64-bit registers: 0x80F00000 becomes 0xFFFFFFFF80F00000.
constexpr gpr sign_extend(uint32_t value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

} // namespace

N64Tavric::LiveGeneratorSetup runtime_setup() {
    N64Tavric::LiveGeneratorSetup setup;
    setup.cop0_status_write = &cop0_status_write;
    setup.cop0_status_read = &cop0_status_read;
    setup.switch_error = &switch_error;
    setup.do_break = &do_break;
    setup.get_function = &get_function;
    setup.trigger_event = &record_event;
    setup.run_hook = &record_hook;
    return setup;
}

LiveMod::LiveMod(LoadedMod loaded, N64Tavric::LiveGeneratorSetup setup) : mod(std::move(loaded)), setup_(setup) {
    const N64Tavric::CodeContext& context = mod.context;
    for (const N64Tavric::CodeSection& section : context.sections) {
        section_addresses.push_back(static_cast<int32_t>(section.address));
        if (!rd::copy_to_rdram(memory.rdram(), section.address, context.image.data() + section.image_offset,
                               section.size)) {
            throw std::runtime_error("a section lies outside game memory");
        }
    }
    // Taken only after the loop, because push_back may move the table while it grows.
    setup_.local_section_addresses = section_addresses.data();
    setup_.local_section_count = section_addresses.size();
}

bool LiveMod::translate(std::initializer_list<uint64_t> indexes) {
    const N64Tavric::CodeContext& context = mod.context;
    // Sized for the whole mod even when a few functions are asked for, as results are looked up by
    // function index.
    N64Tavric::LiveGenerator generator(context.functions.size(), setup_);
    std::vector<uint64_t> order(indexes);
    if (order.empty()) {
        for (uint64_t i = 0; i < context.functions.size(); i++) {
            order.push_back(i);
        }
    }
    N64Tavric::TranslateOptions unplanned;
    unplanned.fuse_delay_slots = true;
    unplanned.fuse_compare_branches = true;
    for (uint64_t index : order) {
        const bool translated = plan_registers ? N64Tavric::translate_function_live(generator, context, index)
                                               : N64Tavric::translate_function(generator, context, index, unplanned);
        if (!translated) {
            return false;
        }
    }
    // Read before finish(), so a test can tell a generator failure from a bad result.
    generator_failed = generator.failed();
    generator.finish(result);
    if (!result.good()) {
        return false;
    }
    for (size_t i = 0; i < context.functions.size(); i++) {
        // Functions left out of the request have a null entry and are not registered.
        if (result.functions()[i] != nullptr) {
            tavric::overlays::set_function_address(context.functions[i].address, result.functions()[i]);
        }
    }
    return true;
}

GameFunction* LiveMod::function(const std::string& name) const { return result.functions().at(mod.function(name)); }

CpuContext LiveMod::run(const std::string& name, std::initializer_list<uint64_t> arguments) {
    return run(function(name), arguments);
}

CpuContext LiveMod::run(GameFunction* entry, std::initializer_list<uint64_t> arguments) {
    CpuContext ctx;
    tavric_init_context(&ctx);
    ctx.r29 = sign_extend(stack_top);
    // Arguments fill a0 to a3 in order, so four is the limit; registers not given keep their
    // initial value.
    gpr* registers[4] = {&ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7};
    size_t i = 0;
    for (uint64_t argument : arguments) {
        *registers[i++] = argument;
    }
    entry(memory.rdram(), &ctx);
    return ctx;
}

} // namespace n64tavric_test
