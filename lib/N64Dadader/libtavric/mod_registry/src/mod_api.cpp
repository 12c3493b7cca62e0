/*
 * Implements the calls a mod makes from guest code to read its options, version, paths and
 * dependency state and to switch its save file. A call brings the guest memory pointer and the CPU
 * context, plus the calling mod's index for exports registered with a mod id. String arguments are
 * copied out of guest memory by read_guest_string; string results go back as heap copies from
 * copy_string_to_heap, with the guest address as the result. Apart from the free call, each export
 * runs its body through guarded. register_mod_api_exports ties the functions to the names mods
 * call them by.
 */
#include "tavric/mods/mod_api.h"

#include <cmath>
#include <exception>
#include <filesystem>
#include <functional>
#include <variant>

#include "platform/log.h"
#include "tavric/host_call.h"
#include "tavric/mod_facade.h"
#include "tavric/mod_heap.h"
#include "tavric/overlays.h"
#include "tavric/rdram.h"
#include "tavric/saves.h"

namespace tavric::mods {

namespace {

using config::ConfigValue;

// The string whose address is in a0.
std::optional<std::string> string_argument(const uint8_t* rdram, const CpuContext* ctx) {
    return read_guest_string(rdram, host_call::arg(ctx, 0));
}

// Runs an export's body; an exception it throws ends as one warning line and the neutral result
// `fallback` sets, since nothing may unwind into the mod's generated code.
template <typename Body, typename Fallback>
void guarded(const char* export_name, Body&& body, Fallback&& fallback) {
    try {
        body();
    } catch (const std::exception& e) {
        platform::log_warning("mods", "[WARN] {} failed: {}", export_name, e.what());
        fallback();
    }
}

// A double option as a 32-bit integer: truncated toward zero; out of range or not a number gives
// the lowest 32-bit integer.
uint32_t double_to_s32(double value) {
    const double truncated = std::trunc(value);
    // The range test is negated so that NaN, which fails both comparisons, lands here too. Testing
    // after truncation keeps 2147483647.5 valid as 2147483647, while 2147483648.0 is refused;
    // casting a value outside the range would be undefined behaviour.
    if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) {
        return 0x80000000u;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(truncated));
}

// Looks up the option named in a0 for the calling mod. An unreadable name gives a default
// ConfigValue, which the numeric getters turn into zero.
ConfigValue option_value(const uint8_t* rdram, const CpuContext* ctx, size_t mod_index) {
    const std::optional<std::string> option_id = string_argument(rdram, ctx);
    if (!option_id) {
        return {};
    }
    return get_mod_config_value(mod_index, *option_id);
}

// A path as an absolute UTF-8 heap string in v0.
void return_path(uint8_t* rdram, CpuContext* ctx, const char* export_name,
                 const std::function<std::filesystem::path()>& get_path) {
    guarded(
        export_name,
        [&] {
            // get_path is called here, inside the guarded body, so an exception from it or from
            // absolute ends as address 0. The view below borrows from this string, which must live
            // until the copy is made.
            const std::u8string text = std::filesystem::absolute(get_path()).u8string();
            const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
            host_call::set_result(ctx, copy_string_to_heap(rdram, bytes));
        },
        [&] { host_call::set_result(ctx, 0); });
}

} // namespace

// Finds the terminator first and copies afterwards, so the result has its exact length. An empty
// guest string gives an empty string; nullopt means a bad address or no terminator within the
// limit.
std::optional<std::string> read_guest_string(const uint8_t* rdram, uint32_t address, uint32_t max_length) {
    if (!rdram::in_range(address, 1)) {
        return std::nullopt;
    }
    // Bytes left before the end of committed memory, and before the limit (terminator included).
    const uint64_t available = rdram::committed_size - rdram::offset(address);
    // With max_length 4, limit is 5: "abcd" is accepted with its terminator at index 4, and
    // "abcde" is refused. The sum is done in 64 bits because a max_length of UINT32_MAX would wrap
    // to 0 in 32.
    const uint64_t limit = std::min<uint64_t>(available, uint64_t{max_length} + 1);
    for (uint64_t length = 0; length < limit; ++length) {
        if (rdram::read_u8(rdram, address + static_cast<uint32_t>(length)) == 0) {
            std::string text(length, '\0');
            for (uint64_t i = 0; i < length; ++i) {
                text[i] = static_cast<char>(rdram::read_u8(rdram, address + static_cast<uint32_t>(i)));
            }
            return text;
        }
    }
    return std::nullopt;
}

// Returns the guest address of a terminated copy, or 0 when the text is too long or the heap has
// no room. The size limit keeps the rounding below from wrapping past 32 bits.
uint32_t copy_string_to_heap(uint8_t* rdram, std::string_view text) {
    if (text.size() > UINT32_MAX - 16) {
        return 0;
    }
    const auto length = static_cast<uint32_t>(text.size());
    // Rounds up to a multiple of 16 with room for the terminator: length 5 or 15 takes 16 bytes,
    // length 16 takes 32.
    void* block = heap_alloc(rdram, (length & ~15u) + 16);
    if (block == nullptr) {
        return 0;
    }
    // heap_alloc returns a host pointer. Its distance from the start of rdram is the offset that
    // becomes a guest address.
    const uint32_t address = rdram::address(static_cast<uint32_t>(static_cast<uint8_t*>(block) - rdram));
    for (uint32_t i = 0; i < length; ++i) {
        rdram::write_u8(rdram, address + i, static_cast<uint8_t>(text[i]));
    }
    rdram::write_u8(rdram, address + length, 0);
    return address;
}

// Converts whatever type the option holds: 2.9 gives 2, -1.5 gives 0xFFFFFFFF, true gives 1. A
// string or a missing value gives 0, so the mod cannot tell that from a stored zero.
void get_config_u32(uint8_t* rdram, CpuContext* ctx, size_t mod_index) {
    guarded(
        "tavric_get_config_u32",
        [&] {
            const ConfigValue value = option_value(rdram, ctx, mod_index);
            uint32_t result = 0;
            if (const auto* u = std::get_if<uint32_t>(&value)) {
                result = *u;
            } else if (const auto* d = std::get_if<double>(&value)) {
                result = double_to_s32(*d);
            } else if (const auto* b = std::get_if<bool>(&value)) {
                result = *b ? 1 : 0;
            }
            host_call::set_result(ctx, result);
        },
        [&] { host_call::set_result(ctx, 0); });
}

// The counterpart of get_config_u32 with a floating-point result: a uint32_t is widened exactly, a
// bool becomes 1.0 or 0.0, and anything else gives 0.0.
void get_config_double(uint8_t* rdram, CpuContext* ctx, size_t mod_index) {
    guarded(
        "tavric_get_config_double",
        [&] {
            const ConfigValue value = option_value(rdram, ctx, mod_index);
            double result = 0.0;
            if (const auto* u = std::get_if<uint32_t>(&value)) {
                result = static_cast<double>(*u);
            } else if (const auto* d = std::get_if<double>(&value)) {
                result = *d;
            } else if (const auto* b = std::get_if<bool>(&value)) {
                result = *b ? 1.0 : 0.0;
            }
            host_call::set_result_f64(ctx, result);
        },
        [&] { host_call::set_result_f64(ctx, 0.0); });
}

// No conversion to text happens here: an option holding a number or a bool gives 0. An empty
// string still gets its own heap block, so its address differs from the 0 of a failure.
void get_config_string(uint8_t* rdram, CpuContext* ctx, size_t mod_index) {
    guarded(
        "tavric_get_config_string",
        [&] {
            const ConfigValue value = option_value(rdram, ctx, mod_index);
            const auto* text = std::get_if<std::string>(&value);
            host_call::set_result(ctx, text == nullptr ? 0 : copy_string_to_heap(rdram, *text));
        },
        [&] { host_call::set_result(ctx, 0); });
}

void free_config_string(uint8_t* rdram, CpuContext* ctx) { tavric_free(rdram, ctx); }

// The three arguments are guest addresses that receive major, minor and patch in that order. The
// version is fetched before the first write, so an exception from the lookup leaves the guest's
// words as they were.
void get_mod_version_export(uint8_t* rdram, CpuContext* ctx, size_t mod_index) {
    guarded(
        "tavric_get_mod_version",
        [&] {
            const Version version = get_mod_version(mod_index);
            const int32_t numbers[3] = {version.major, version.minor, version.patch};
            for (int i = 0; i < 3; ++i) {
                // A word outside committed memory or not aligned is skipped.
                rdram::checked_write_u32(rdram, host_call::arg(ctx, i), static_cast<uint32_t>(numbers[i]));
            }
        },
        [] {});
}

// Does nothing when the name cannot be read or the mod has no id. The guest gets no result value
// in either case.
void change_save_file_export(uint8_t* rdram, CpuContext* ctx, size_t mod_index) {
    guarded(
        "tavric_change_save_file",
        [&] {
            const std::optional<std::string> name = string_argument(rdram, ctx);
            if (!name) {
                return;
            }
            // Without an id there is no folder of the mod's own to put the file in.
            const std::string mod_id = get_mod_id(mod_index);
            if (mod_id.empty()) {
                return;
            }
            change_save_file(mod_id, *name);
        },
        [] {});
}

void get_save_file_path_export(uint8_t* rdram, CpuContext* ctx) {
    return_path(rdram, ctx, "tavric_get_save_file_path", [] { return get_save_file_path(); });
}

// Takes no mod index, because the path is the common mods folder and not one belonging to the
// caller.
void get_mod_folder_path_export(uint8_t* rdram, CpuContext* ctx) {
    return_path(rdram, ctx, "tavric_get_mod_folder_path", [] { return get_mods_path(); });
}

void get_mod_file_path_export(uint8_t* rdram, CpuContext* ctx, size_t mod_index) {
    return_path(rdram, ctx, "tavric_get_mod_file_path", [&] { return get_mod_file_path(mod_index); });
}

// The status goes to the guest as the enum's number. An unreadable id and an exception both report
// NotDeclared.
void is_dependency_met_export(uint8_t* rdram, CpuContext* ctx, size_t mod_index) {
    guarded(
        "tavric_is_dependency_met",
        [&] {
            const std::optional<std::string> id = string_argument(rdram, ctx);
            const ModDependencyStatus status =
                id ? is_dependency_met(mod_index, *id) : ModDependencyStatus::NotDeclared;
            host_call::set_result(ctx, static_cast<uint32_t>(status));
        },
        [&] { host_call::set_result(ctx, static_cast<uint32_t>(ModDependencyStatus::NotDeclared)); });
}

// Functions that take a mod index must use the with_mod_id form; the other three have no such
// parameter. The names here are repeated in the warnings guarded writes, so change both together.
void register_mod_api_exports() {
    overlays::register_base_export_with_mod_id("tavric_get_config_u32", get_config_u32);
    overlays::register_base_export_with_mod_id("tavric_get_config_double", get_config_double);
    overlays::register_base_export_with_mod_id("tavric_get_config_string", get_config_string);
    overlays::register_base_export("tavric_free_config_string", free_config_string);
    overlays::register_base_export_with_mod_id("tavric_get_mod_version", get_mod_version_export);
    overlays::register_base_export_with_mod_id("tavric_change_save_file", change_save_file_export);
    overlays::register_base_export("tavric_get_save_file_path", get_save_file_path_export);
    overlays::register_base_export("tavric_get_mod_folder_path", get_mod_folder_path_export);
    overlays::register_base_export_with_mod_id("tavric_get_mod_file_path", get_mod_file_path_export);
    overlays::register_base_export_with_mod_id("tavric_is_dependency_met", is_dependency_met_export);
}

} // namespace tavric::mods
