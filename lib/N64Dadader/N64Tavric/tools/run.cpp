// Runs one function of a mod's code through the live generator, against game memory from the
// runtime's allocator and the runtime's own lookup and faults, and prints its v0.
//
//   n64tavric_run <mod_syms.bin> <mod_binary.bin> <function> [a0 [a1 [a2 [a3]]]]
//
// <function> is a function's exported name, or else its index. The arguments are 32-bit
// numbers (decimal, possibly negative, or 0x-prefixed hexadecimal), passed sign-extended as the
// game's calling convention keeps them. The mod's sections are copied to their addresses in
// game memory; every function is registered with the runtime's lookup; each import is bound to
// a handler that names it and ends the program with status 1, calls to game functions stay at
// their unbound handler. The stack pointer starts just below the top of committed memory.
//
// The translator's own messages come first. Exit status: 0 after printing "v0 = 0x{:016X}", 1 when the code cannot be
// loaded or translated (or the function ends the program), 2 for a usage error.

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "n64tavric/live_generator.h"
#include "n64tavric/mod_code.h"
#include "n64tavric/mod_symbols.h"
#include "platform/log.h"
#include "platform/process.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "tool_io.h"

using namespace N64Tavric;

namespace {

constexpr uint32_t stack_pointer = 0x9FFFFF00;

struct ImportBinding {
    uint64_t index;
    std::string name;
};

[[noreturn]] void call_missing_import(uint8_t*, CpuContext*, uint64_t binding) {
    const auto* import = reinterpret_cast<const ImportBinding*>(binding);
    std::printf("Call to import %" PRIu64 " (%s), which nothing provides here\n", import->index, import->name.c_str());
    platform::quick_exit(1);
}

void report_event(uint8_t*, CpuContext*, uint32_t event_index) { std::printf("Event %u triggered\n", event_index); }

[[noreturn]] void enter_idle_loop(uint8_t*) {
    std::printf("The function entered the idle loop\n");
    platform::quick_exit(1);
}

std::optional<uint64_t> find_function(const CodeContext& ctx, const std::string& wanted) {
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        if (ctx.functions[i].name == wanted) {
            return i;
        }
    }
    const auto index = tools::parse_u32(wanted);
    if (index && *index < ctx.functions.size()) {
        return *index;
    }
    return std::nullopt;
}

// A 32-bit argument as a general register holds it.
std::optional<gpr> parse_argument(const std::string& text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used, 0);
        if (used != text.size() || value < INT32_MIN || value > static_cast<long long>(UINT32_MAX)) {
            return std::nullopt;
        }
        return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(value))));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 8) {
        std::fprintf(stderr, "usage: %s <mod_syms.bin> <mod_binary.bin> <function> [a0 [a1 [a2 [a3]]]]\n", argv[0]);
        return 2;
    }
    gpr arguments[4] = {};
    for (int i = 4; i < argc; i++) {
        const auto argument = parse_argument(argv[i]);
        if (!argument) {
            std::fprintf(stderr, "Not a 32-bit argument: %s\n", argv[i]);
            return 2;
        }
        arguments[i - 4] = *argument;
    }
    const auto symbols = tools::read_symbol_file(argv[1]);
    const auto image = tools::read_code_file(argv[2]);
    if (!symbols || !image) {
        std::fprintf(stderr, "Cannot read %s\n", !symbols ? argv[1] : argv[2]);
        return 1;
    }
    CodeContext ctx;
    // Refused as the loader refuses it, the placement of a first mod included, though this tool runs
    // the sections where they were linked.
    ModCodePlacement placement;
    const ModSymbolsResult parsed = read_mod_code(*symbols, *image, {}, mod_code_start, ctx, placement);
    if (parsed != ModSymbolsResult::ok) {
        std::fprintf(stderr, "Symbol file refused: %s\n", tools::result_name(parsed));
        return 1;
    }
    ctx.image = *image;
    const auto entry = find_function(ctx, argv[3]);
    if (!entry) {
        std::fprintf(stderr, "No function %s\n", argv[3]);
        return 2;
    }

    uint8_t* rdram = tavric::allocate_rdram();
    if (rdram == nullptr) {
        return 1;
    }
    std::vector<int32_t> section_addresses;
    for (size_t i = 0; i < ctx.sections.size(); i++) {
        const CodeSection& section = ctx.sections[i];
        section_addresses.push_back(static_cast<int32_t>(section.address));
        if (!tavric::rdram::in_range(section.address, uint64_t{section.size} + section.bss_size) ||
            !tavric::rdram::copy_to_rdram(rdram, section.address, ctx.image.data() + section.image_offset,
                                          section.size)) {
            std::fprintf(stderr, "Section %zu does not fit in game memory\n", i);
            return 1;
        }
    }

    LiveGeneratorSetup setup;
    setup.switch_error = &switch_error;
    setup.do_break = &do_break;
    setup.get_function = &get_function;
    setup.cop0_status_read = &cop0_status_read;
    setup.cop0_status_write = &cop0_status_write;
    setup.idle_loop = &enter_idle_loop;
    setup.trigger_event = &report_event;
    const std::span<int32_t> game_sections = tavric::overlays::section_addresses();
    setup.external_section_addresses = game_sections.data();
    setup.external_section_count = game_sections.size();
    setup.local_section_addresses = section_addresses.data();
    setup.local_section_count = section_addresses.size();

    LiveGenerator generator(ctx.functions.size(), setup);
    for (uint64_t i = 0; i < ctx.functions.size(); i++) {
        if (!translate_function_live(generator, ctx, i)) {
            platform::program_log().flush();
            std::fprintf(stderr, "Function %" PRIu64 " could not be translated\n", i);
            return 1;
        }
    }
    // The translator's notices, before the code runs.
    platform::program_log().flush();
    LiveGeneratorResult result;
    generator.finish(result);
    if (!result.good()) {
        std::fprintf(stderr, "The live generator gave no code\n");
        return 1;
    }
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        tavric::overlays::set_function_address(ctx.functions[i].address, result.functions()[i]);
    }
    std::vector<ImportBinding> imports;
    imports.reserve(ctx.imports.size());
    std::vector<Trampoline> trampolines;
    for (size_t i = 0; i < ctx.imports.size(); i++) {
        imports.push_back({i, ctx.imports[i].name});
        trampolines.push_back(build_trampoline(&call_missing_import, reinterpret_cast<uint64_t>(&imports.back())));
        if (trampolines.back().entry == 0) {
            return 1;
        }
        result.populate_import_symbol_jumps(i, trampolines.back().entry);
    }

    CpuContext cpu;
    tavric_init_context(&cpu);
    cpu.r29 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(stack_pointer)));
    cpu.r4 = arguments[0];
    cpu.r5 = arguments[1];
    cpu.r6 = arguments[2];
    cpu.r7 = arguments[3];
    result.functions()[*entry](rdram, &cpu);
    std::printf("v0 = 0x%016llX\n", static_cast<unsigned long long>(cpu.r2));
    return 0;
}
