#pragma once
// The state of the function the live emitter is emitting (LiveEmitterCore::fn_): where it lies,
// its register plan and what is known of the guest registers at this point of its code, its
// labels and jumps, and the branch it has open; and the frame every function body runs in. Its
// buffers are reused from function to function. The register flags follow each write and each
// entry into a label through the state's own members.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asmjit/x86.h>

#include "live_register_plan.h"

namespace N64Tavric::detail {

// The frame every function body runs in: the registers the prologue pushes, in push order, and
// the bytes it reserves below them.
inline constexpr int frame_saved_count = 6;
inline constexpr int32_t frame_reserved = 8;
// The distance from the frame address (the caller's rsp before the call) to rsp in the body.
inline constexpr uint32_t frame_size = 8 + 8 * frame_saved_count + frame_reserved;
// Where the unused 8 bytes of the frame are: scratch for an operation.
inline const asmjit::x86::Mem frame_scratch = asmjit::x86::qword_ptr(asmjit::x86::rsp);

// Where a function lies in .text: its entry, and its epilogue and end from the entry.
struct FunctionFrame {
    uint32_t entry = 0;
    uint32_t epilogue = 0;
    uint32_t end = 0;
};

struct NamedLabel {
    std::string name;
    uint32_t label = 0;   // a local label
    uint32_t slot = 0;    // its place in label_table
    uint32_t allowed = 0; // see allowed_at
};
// A label as gotos and definitions use it: its local label and the registers it allows as
// bare words.
struct LabelRef {
    uint32_t label = 0;
    uint32_t allowed = 0;
};
// The label of an instruction of the planned function, by its index: made on first use
// (label UINT32_MAX until then).
struct AddressLabel {
    uint32_t label = UINT32_MAX;
    uint32_t allowed = 0;
};
// A jump target inside the current function: its offset in .text once bound, and the jumps
// still waiting for that, a chain through fixups (each the place of a 32-bit displacement).
struct LocalLabel {
    int64_t offset = -1;
    int32_t first_fixup = -1;
};
struct Fixup {
    uint32_t field = 0;
    int32_t next = -1;
};
// The last jump emitted, while nothing follows it: a jump to the very next instruction is
// taken back, and a branch whose body is only a goto becomes one conditional jump.
struct LastJump {
    size_t start = 0;
    size_t end = 0;
    uint32_t label = 0;
    bool forward = false; // its displacement waits in the label's chain
};
// The open conditional branch: the jump around its body, taken when the comparison fails.
struct PendingBranch {
    uint32_t skip = 0;
    asmjit::x86::CondCode skip_condition = asmjit::x86::CondCode::kE;
    size_t jump_end = 0;
    bool dead = false;  // opened in unreachable code: nothing was emitted
    bool fused = false; // its body became the conditional jump itself
    // dirty, extended and zext on the jump around the body.
    uint32_t dirty = 0;
    uint32_t extended = 0;
    uint32_t zext = 0;
};
// Left by a compare that set a general register (slt and its kind): the register is 1
// exactly when `condition` holds on the host flags, which stay valid while the code ends at
// `offset` (nothing emitted since) and no label was bound there. A branch on that register
// against zero jumps on the flags.
struct FlagState {
    int guest = 0;
    asmjit::x86::CondCode condition = asmjit::x86::CondCode::kE;
    size_t offset = 0;
};

// A host jump table entry that waits for its label: its offset in .rodata.
struct TableEntry {
    uint32_t rodata_offset = 0;
    uint32_t label = 0;
};

struct FunctionState {
    bool in_function = false;
    std::string name;
    uint64_t index = 0;
    FunctionFrame frame;
    RegisterPlan plan;
    uint32_t narrow_xmm = 0; // by host register number: the plan's narrow slots
    // The guest registers known to hold a value in 0 to 2^31 - 1 at this point of the code.
    uint32_t nonnegative = 0;
    // The guest registers known to hold a sign-extended word (r0 among them), and the held ones
    // whose host register may hold a bare word: the guest value's low 32 bits, anything above.
    // Such a register is sign-extended in place before anything reads it whole (load64,
    // emit_op64 and store64 do so themselves) and before it is written back.
    uint32_t extended = 1;
    uint32_t dirty = 0;
    // The held guest registers whose host register holds exactly the guest value's low word,
    // zero-extended: such a register is the index of a word access (game_word).
    uint32_t zext = 0;
    uint32_t held_mask = 0;
    uint32_t held_fpr_mask = 0; // the FPR slots held, by slot
    int8_t guest_of_host[16] = {};
    // The plan's bare-word places of the current function, by instruction (may be empty).
    const std::vector<uint32_t>* word_places = nullptr;
    std::optional<FlagState> flags;
    // The current function's named labels: the first label_count entries of labels (whose
    // strings and buffers are reused from function to function), found by name through an
    // open-addressed table of their indexes (-1: free).
    std::vector<NamedLabel> labels;
    size_t label_count = 0;
    std::vector<int32_t> label_table;
    // The labels of the current function's instruction addresses, by instruction index, and the
    // indexes made so far. The first address_label_count entries are the function's, by its
    // plan (none without one).
    std::vector<AddressLabel> address_labels;
    size_t address_label_count = 0; // the planned function's length: the entries in use
    std::vector<uint32_t> used_address_labels;
    std::vector<LocalLabel> local_labels;
    std::vector<Fixup> fixups;
    uint32_t epilogue_label = 0;
    // The entries of the function's host jump tables, filled in at its end.
    std::vector<TableEntry> table_entries;
    std::optional<LastJump> last_jump;
    // Where the code stands right after an unconditional jump, until a label is bound: code
    // placed there is unreachable.
    std::optional<size_t> after_jump;
    std::optional<PendingBranch> pending_branch;

    // What is known of guest register n (1 to 31) kept in step with a write to it, as
    // LiveEmitterCore::note_write describes the value written.
    [[gnu::always_inline]] void note_register_write(int n, bool value_nonnegative, bool sign_extended = false,
                                                    bool word = false, bool zero_extended = false) {
        const uint32_t bit = 1u << n;
        if (flags && flags->guest == n) {
            flags.reset(); // the register no longer holds what the flags say
        }
        nonnegative = value_nonnegative ? (nonnegative | bit) : (nonnegative & ~bit);
        extended = value_nonnegative || sign_extended || word ? (extended | bit) : (extended & ~bit);
        dirty = word && (held_mask & bit) != 0 ? (dirty | bit) : (dirty & ~bit);
        // A whole value from 0 to 2^31 - 1 is its own zero extension.
        const bool zero = zero_extended || (value_nonnegative && !word);
        zext = zero && (held_mask & bit) != 0 ? (zext | bit) : (zext & ~bit);
    }
    // The state right after a label that allows `allowed`.
    void enter_label(uint32_t allowed) {
        dirty = allowed & held_mask;
        extended = allowed | 1u;
        zext = allowed & plan.address_gpr & held_mask;
    }
};

} // namespace N64Tavric::detail
