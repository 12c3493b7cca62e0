#pragma once
// The table-driven VR4300 instruction decoder of the live translator.
//
// An Instruction is built from one big-endian instruction word (already in host order) and the
// console address it sits at. Decoding is a few table lookups on the opcode fields; the pseudo
// forms (b, beqz, bnez, move, not, bal, negu) are applied afterwards according to a set of
// switches, process-wide by default or given explicitly. The all-zero word is always nop.
// Decoding with explicit switches and the flag queries compile inline from constant tables; only
// the text form and the process-wide switches are out of line.
// Register fields are returned raw; whether a field names a general register, an FPR or a
// coprocessor register depends on the id.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "n64tavric/instruction_id.h"
#include "n64tavric/instruction_table.h"

namespace N64Tavric {

enum class PseudoForm : uint8_t {
    b,    // beq r0, r0, target
    beqz, // beq rs, r0, target
    bnez, // bne rs, r0, target
    move, // or / addu / daddu rd, rs, r0
    not_, // nor rd, rs, r0
    bal,  // bgezal r0, target
    negu, // subu rd, r0, rt
    count
};

// A set of switched-on pseudo forms.
class DecoderOptions {
public:
    constexpr DecoderOptions() = default;
    static constexpr DecoderOptions all() {
        return DecoderOptions((1u << static_cast<unsigned>(PseudoForm::count)) - 1);
    }
    static constexpr DecoderOptions none() { return DecoderOptions(0); }

    constexpr bool enabled(PseudoForm form) const { return (bits_ >> static_cast<unsigned>(form)) & 1u; }
    constexpr DecoderOptions with(PseudoForm form, bool on) const {
        const uint32_t bit = 1u << static_cast<unsigned>(form);
        return DecoderOptions(on ? (bits_ | bit) : (bits_ & ~bit));
    }
    constexpr bool operator==(const DecoderOptions&) const = default;

    // One bit per PseudoForm, for storing a set in an atomic.
    constexpr uint32_t bits() const { return bits_; }
    static constexpr DecoderOptions from_bits(uint32_t bits) { return DecoderOptions(bits & all().bits_); }

private:
    constexpr explicit DecoderOptions(uint32_t bits) : bits_(bits) {}
    uint32_t bits_ = 0;
};

// Process-wide switches, all on until changed. Any thread; meant to be set once at start-up,
// before anything is decoded (the atomics only keep a late change from being a data race).
void set_pseudo_form_enabled(PseudoForm form, bool enabled);
DecoderOptions process_decoder_options();
void set_process_decoder_options(DecoderOptions options);

// Mnemonic of an id as the text form prints it ("addiu", "c.eq.s", "invalid"). Any thread.
constexpr std::string_view instr_id_name(InstrId id) { return detail::instr_info(id).name; }

namespace detail {

// One pseudo form a base id may be reported as: when the fields under `zero_fields` are zero
// and the form is switched on, the id becomes `to`. An id without one points at itself.
struct PseudoRule {
    uint32_t zero_fields = 0;
    uint8_t form = 0;
    InstrId to = InstrId::invalid;
};

// Two rules per base id, tried in order (beq is b before it is beqz).
using PseudoRules = std::array<std::array<PseudoRule, 2>, instr_id_count>;

constexpr PseudoRules make_pseudo_rules() {
    PseudoRules r{};
    for (size_t i = 0; i < instr_id_count; i++) {
        const auto id = static_cast<InstrId>(i);
        r[i] = {PseudoRule{0, 0, id}, PseudoRule{0, 0, id}};
    }
    constexpr uint32_t rs = 0x1Fu << 21, rt = 0x1Fu << 16;
    const auto form = [](PseudoForm f) { return static_cast<uint8_t>(f); };
    r[static_cast<size_t>(InstrId::beq)] = {PseudoRule{rs | rt, form(PseudoForm::b), InstrId::b},
                                            PseudoRule{rt, form(PseudoForm::beqz), InstrId::beqz}};
    r[static_cast<size_t>(InstrId::bne)][0] = {rt, form(PseudoForm::bnez), InstrId::bnez};
    for (InstrId id : {InstrId::or_, InstrId::addu, InstrId::daddu}) {
        r[static_cast<size_t>(id)][0] = {rt, form(PseudoForm::move), InstrId::move};
    }
    r[static_cast<size_t>(InstrId::nor)][0] = {rt, form(PseudoForm::not_), InstrId::not_};
    r[static_cast<size_t>(InstrId::bgezal)][0] = {rs, form(PseudoForm::bal), InstrId::bal};
    r[static_cast<size_t>(InstrId::subu)][0] = {rs, form(PseudoForm::negu), InstrId::negu};
    return r;
}

inline constexpr PseudoRules pseudo_rules = make_pseudo_rules();

constexpr bool pseudo_forms_keep_flags() {
    for (size_t i = 0; i < instr_id_count; i++) {
        for (const PseudoRule& rule : pseudo_rules[i]) {
            if (instr_info(rule.to).flags != instr_info(static_cast<InstrId>(i)).flags) {
                return false;
            }
        }
    }
    return true;
}
// An Instruction keeps the flags of its base id, whatever form it is reported as.
static_assert(pseudo_forms_keep_flags());

// The reported id of a word whose base id is `id`, without a branch (see pseudo_rules).
constexpr InstrId apply_pseudo_forms(InstrId id, uint32_t word, DecoderOptions options) {
    const auto& rules = pseudo_rules[static_cast<size_t>(id)];
    const auto applies = [&](const PseudoRule& rule) {
        return static_cast<bool>(((word & rule.zero_fields) == 0) & ((options.bits() >> rule.form) & 1u));
    };
    const InstrId second = applies(rules[1]) ? rules[1].to : id;
    return applies(rules[0]) ? rules[0].to : second;
}

// One rule per base id, for a set of switches under which no id has two of its forms switched
// on: the reported id is `to` when the fields under `zero_fields` are zero. An id without a
// form switched on names itself under no field, so that its rule always applies.
struct SingleRule {
    uint32_t zero_fields = 0;
    InstrId to = InstrId::invalid;
};
using SingleRules = std::array<SingleRule, instr_id_count>;

constexpr bool has_single_rules(DecoderOptions options) {
    for (const auto& rules : pseudo_rules) {
        int on = 0;
        for (const PseudoRule& rule : rules) {
            on += rule.zero_fields != 0 && ((options.bits() >> rule.form) & 1u) != 0 ? 1 : 0;
        }
        if (on > 1) {
            return false;
        }
    }
    return true;
}

constexpr SingleRules make_single_rules(DecoderOptions options) {
    SingleRules single{};
    for (size_t i = 0; i < instr_id_count; i++) {
        single[i] = {0, static_cast<InstrId>(i)};
        for (const PseudoRule& rule : pseudo_rules[i]) {
            if (rule.zero_fields != 0 && ((options.bits() >> rule.form) & 1u) != 0) {
                single[i] = {rule.zero_fields, rule.to};
            }
        }
    }
    return single;
}

template <uint32_t options_bits>
inline constexpr SingleRules single_rules = make_single_rules(DecoderOptions::from_bits(options_bits));

} // namespace detail

// A decoded instruction: a small value, immutable once built. Any thread.
class Instruction {
public:
    // Decodes under the process-wide switches.
    Instruction(uint32_t word, uint32_t address);
    constexpr Instruction(uint32_t word, uint32_t address, DecoderOptions options)
        : Instruction(word, address, detail::decode_leaf(word), options) {}

    // The same instruction as the constructor gives with the switches `options_bits`, through
    // one rule per id made for them at compile time; only for switches under which no id has
    // two forms on.
    template <uint32_t options_bits>
    static constexpr Instruction decode_with(uint32_t word, uint32_t address) {
        static_assert(detail::has_single_rules(DecoderOptions::from_bits(options_bits)));
        const detail::DecodeNode& leaf = detail::decode_leaf(word);
        const InstrId base = word == 0 ? InstrId::nop : leaf.id;
        const detail::SingleRule rule = detail::single_rules<options_bits>[static_cast<size_t>(base)];
        return Instruction(word, address, (word & rule.zero_fields) == 0 ? rule.to : base,
                           word == 0 ? uint8_t{0} : leaf.flags);
    }

    InstrId id() const { return id_; }
    uint32_t word() const { return word_; }
    uint32_t address() const { return address_; }

    int rs() const { return (word_ >> 21) & 0x1F; }
    int rt() const { return (word_ >> 16) & 0x1F; }
    int rd() const { return (word_ >> 11) & 0x1F; }
    int sa() const { return (word_ >> 6) & 0x1F; }
    int fs() const { return rd(); }
    int ft() const { return rt(); }
    int fd() const { return sa(); }
    // The FPU control register of cfc1 and ctc1.
    int fcr() const { return rd(); }
    uint16_t immediate() const { return static_cast<uint16_t>(word_ & 0xFFFF); }
    int32_t signed_immediate() const { return static_cast<int16_t>(word_ & 0xFFFF); }

    // The instruction writes the general register named by its rd (rt) field.
    bool modifies_rd() const { return (flags_ & detail::modifies_rd) != 0; }
    bool modifies_rt() const { return (flags_ & detail::modifies_rt) != 0; }
    // A PC-relative branch (conditional branches, b, bal and the coprocessor branches).
    bool is_branch() const { return (flags_ & detail::branch) != 0; }
    // j or jal.
    bool is_jump() const { return (flags_ & detail::jump) != 0; }
    // address + 4 + (signed immediate << 2): the target of a branch.
    uint32_t branch_target() const { return address_ + 4 + (static_cast<uint32_t>(signed_immediate()) << 2); }
    // The 256 MiB region of the delay slot with the 26-bit index: the target of j and jal.
    uint32_t jump_target() const { return ((address_ + 4) & 0xF0000000u) | ((word_ & 0x03FFFFFFu) << 2); }

    std::string_view mnemonic() const { return instr_id_name(id_); }

    // "mnemonic operands" with register names as the usual assembler ABI names. A non-empty
    // override replaces the immediate operand: the target of a branch or jump, the immediate of
    // an immediate instruction, the offset of a load or store.
    std::string text(std::string_view immediate_override = {}) const;

private:
    // A pseudo form has the flags of its base id (checked with the rows), so the leaf's flags
    // are the instruction's, and a flag query reads no table.
    constexpr Instruction(uint32_t word, uint32_t address, const detail::DecodeNode& leaf, DecoderOptions options)
        : word_(word), address_(address),
          id_(detail::apply_pseudo_forms(word == 0 ? InstrId::nop : leaf.id, word, options)),
          flags_(word == 0 ? uint8_t{0} : leaf.flags) {}
    constexpr Instruction(uint32_t word, uint32_t address, InstrId id, uint8_t flags)
        : word_(word), address_(address), id_(id), flags_(flags) {}

    uint32_t word_;
    uint32_t address_;
    InstrId id_;
    uint8_t flags_; // the id's flags (detail::Flag), as instr_info gives them
};

} // namespace N64Tavric
