#pragma once
// One call of a UI export as it sees the game: the arguments decoded from the registers and the
// stack, guest strings, colours and byte blocks read through the checked forms, the results
// written back, the three rules that turn ids into elements and styles, and the failure path.

#include <cstdint>
#include <string>
#include <vector>

#include "tavric/contract.h"
#include "tavricui/core/element.h"
#include "tavricui/core/theme.h"
#include "tavricui/core/ui_context.h"

namespace tavricui::api {

// The names a failing export reports as its source.
inline constexpr const char* ui_api_file = "ui_api";
inline constexpr const char* ui_api_images_file = "ui_api_images";

inline constexpr uint32_t id_none = 0xFFFFFFFFu;
inline constexpr uint32_t id_root = 0xFFFFFFFEu;

inline constexpr const char* outside_memory_text =
    "Fatal error in mod - attempted to read a guest argument outside game memory";

class GuestCall {
public:
    // `file` and `function` are what the fatal exit names.
    GuestCall(uint8_t* rdram, CpuContext* ctx, const char* file, const char* function)
        : rdram_(rdram), ctx_(ctx), file_(file), function_(function) {}

    uint8_t* rdram() const { return rdram_; }
    CpuContext* context() const { return ctx_; }

    // Argument `index` (0 to 6): a0 to a3, then the words at sp + 16, 20 and 24.
    uint32_t arg(int index) const;
    bool flag(int index) const { return arg(index) != 0; }
    // The float whose bit pattern the argument carries.
    float float_arg(int index) const;
    // The guest string whose address the argument carries.
    std::string string_arg(int index) const { return string_at(arg(index)); }
    std::string string_at(uint32_t address) const;
    Color color_arg(int index) const;
    // The word at `address` of a guest list.
    uint32_t word_at(uint32_t address) const;
    // `size` bytes from `address` in address order into `out` (resized to `size`). A size of 0
    // reads nothing.
    void read_block(uint32_t address, uint64_t size, std::vector<uint8_t>& out) const;

    void set_result(uint32_t value) const;
    void set_float_result(float value) const;

    // Element rule: -1 fails with `message`, -2 is the open context's root, anything else a live
    // resource of the open context that must be an element (`message` otherwise). With
    // `none_is_lookup`, -1 is looked up like any other value.
    Element* element(uint32_t raw, const char* message, int line, bool none_is_lookup = false) const;
    // Target rule: -2 the open context's root, anything else a live resource of the open context.
    Style* target(uint32_t raw) const;
    // Parent rule: -1 none, -2 the root of `context`, anything else an element of the open context.
    Element* parent(ContextId context, uint32_t raw) const;
    // Fails with `message` when the calling thread has no context open.
    void require_open_context(const char* message, int line) const;

    // The message through the error box, then the fatal exit naming this export.
    [[noreturn]] void fail(const char* message, int line) const;
    // Same, for a name other than the export's own.
    [[noreturn]] void fail_as(const char* function, const char* message, int line) const;

private:
    uint8_t* rdram_;
    CpuContext* ctx_;
    const char* file_;
    const char* function_;
};

// Whether the calling thread has a context open.
bool has_open_context();

} // namespace tavricui::api
