/*
 * Finds the jump tables of a function by following what its registers and stack slots hold, one
 * instruction after another in the order given, without following branches. apply_instruction
 * moves this knowledge along: a lui starts an address, an addu adds the index, an lw turns the sum
 * into a table entry, and a jr through that entry records a JumpTable. The register and slot state
 * must be carried from each instruction to the next. analyze_function runs the pass, then sorts
 * the tables it found, because size_table needs the address of the next table to know where one
 * has to end.
 */
#include "n64tavric/function_analysis.h"
#include "platform/log.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <memory_resource>

#include <fmt/format.h>

namespace N64Tavric {
namespace {

constexpr int reg_sp = 29;
constexpr int reg_ra = 31;

// The stack slot of an lw or sw relative to sp, or false with its message printed.
bool stack_slot_index(const Instruction& instruction, bool store, size_t& slot) {
    const uint16_t imm = instruction.immediate();
    const int32_t imm_s = instruction.signed_immediate();
    // Alignment is tested on the unsigned bits and before the sign, so -2 (0xFFFE) is reported as
    // misaligned, while -4 (0xFFFC) passes here and fails as negative.
    if (imm % 4 != 0) {
        if (store) {
            platform::log_error("translator", "Invalid alignment on offset for sw to stack: {}", imm_s);
        } else {
            platform::log_error("translator", "Invalid alignment on offset for lw from stack: {}", imm_s);
        }
        return false;
    }
    if (imm_s < 0) {
        if (store) {
            platform::log_error("translator", "Negative offset for sw to stack: {}", imm_s);
        } else {
            platform::log_error("translator", "Negative offset for lw from stack: {}", imm_s);
        }
        return false;
    }
    // Slots are counted in words from sp: an offset of 0x18 is slot 6.
    slot = imm / 4;
    return true;
}

// Slots added by the growth are empty, so a load from a slot that was not stored to yields a
// register about which nothing is known. The reference holds only until the next growth.
template <typename Slots>
TrackedRegister& slot_at(Slots& stack_slots, size_t slot) {
    if (slot >= stack_slots.size()) {
        stack_slots.resize(slot + 1);
    }
    return stack_slots[slot];
}

// rd (or rt) = the operand that is not r0, when one of them is.
void copy_move(TrackedRegisters& regs, int destination, int rs, int rt) {
    if (rs == 0) {
        regs[destination] = regs[rt];
    } else if (rt == 0) {
        regs[destination] = regs[rs];
    } else {
        regs[destination] = {};
    }
}

void analyze_addu(const Instruction& instruction, TrackedRegisters& regs) {
    const int rs = instruction.rs();
    const int rt = instruction.rt();
    const int rd = instruction.rd();
    // Exactly one operand with an upper half means base plus index, in either operand order.
    if (regs[rs].has_upper != regs[rt].has_upper) {
        const bool base_is_rs = regs[rs].has_upper;
        // A copy, since rd may be the same register as rs or rt.
        const TrackedRegister base = regs[base_is_rs ? rs : rt];
        regs[rd] = base;
        regs[rd].index_add_address = instruction.address();
        regs[rd].index_register = static_cast<uint8_t>(base_is_rs ? rt : rs);
        regs[rd].has_index = true;
        return;
    }
    // A loaded table entry has no upper half, so moving it by an addu with r0 comes through here
    // and it stays tracked.
    copy_move(regs, rd, rs, rt);
}

void analyze_table_load(const Instruction& instruction, TrackedRegisters& regs) {
    // Copied before dest is cleared: in the usual lw of a register through itself, both are the
    // same entry.
    const TrackedRegister base = regs[instruction.rs()];
    TrackedRegister& dest = regs[instruction.rt()];
    const uint16_t imm = instruction.immediate();
    dest = {};
    if (!base.has_upper || !base.has_index) {
        return;
    }
    if (imm != 0 && base.has_low_addend) {
        return; // an offset on top of a low addend is not a shape we know
    }
    dest.entry_load_address = instruction.address();
    dest.entry_index_add_address = base.index_add_address;
    // The signed offset is added modulo 2^32: an upper of 0x80100000 with an offset of -0x7FF0
    // gives 0x800F8010.
    dest.table_address =
        imm == 0 ? base.upper + base.low_addend : base.upper + static_cast<uint32_t>(instruction.signed_immediate());
    dest.entry_index_register = base.index_register;
    dest.holds_table_entry = true;
}

// What the scan of analyze_function looks at in an id: jr, lw and sw.
enum class ScanKind : uint8_t { none, jump, load, store };
constexpr std::array<ScanKind, instr_id_count> make_scan_kinds() {
    // Ids not set below keep the zero value, ScanKind::none.
    std::array<ScanKind, instr_id_count> kinds{};
    kinds[static_cast<size_t>(InstrId::jr)] = ScanKind::jump;
    kinds[static_cast<size_t>(InstrId::lw)] = ScanKind::load;
    kinds[static_cast<size_t>(InstrId::sw)] = ScanKind::store;
    return kinds;
}
constexpr std::array<ScanKind, instr_id_count> scan_kinds = make_scan_kinds();

bool range_contains(uint32_t start, uint32_t size, uint32_t address) {
    // The end is computed in 64 bits: a range of 0x1000 bytes at 0xFFFFF000 ends at 0x100000000,
    // which would wrap to 0 in 32.
    return address >= start && uint64_t(address) < uint64_t(start) + size;
}

bool ranges_overlap(const CodeSection& a, const CodeSection& b) {
    return uint64_t(a.address) < uint64_t(b.address) + b.size && uint64_t(b.address) < uint64_t(a.address) + a.size;
}

// The caller must have checked that offset + 4 lies within the image.
uint32_t read_be32(const std::vector<uint8_t>& image, uint64_t offset) {
    return (uint32_t(image[offset]) << 24) | (uint32_t(image[offset + 1]) << 16) | (uint32_t(image[offset + 2]) << 8) |
           uint32_t(image[offset + 3]);
}

// Finds the table's section and image offset and reads its entries up to the bound.
void size_table(const CodeContext& context, const CodeFunction& function, JumpTable& table, uint32_t bound) {
    const CodeSection& own = context.sections[function.section_index];
    table.section_index = function.section_index;
    // This difference may wrap, and adding an address wraps it back: image offset 0x1000 for
    // address 0x80000400 puts a table at 0x80000500 at offset 0x1100.
    uint32_t address_to_image = function.image_offset - function.address;
    if (!range_contains(own.address, own.size, table.address)) {
        for (size_t i = 0; i < context.sections.size(); i++) {
            const CodeSection& other = context.sections[i];
            // A section that shares addresses with the function's own is passed over, as its bytes
            // would stand in the same place. The first match in section order wins; without one,
            // the function's own mapping stays in use.
            if (!ranges_overlap(other, own) && range_contains(other.address, other.size, table.address)) {
                table.section_index = static_cast<uint16_t>(i);
                address_to_image = other.image_offset - other.address;
                break;
            }
        }
    }
    table.image_offset = table.address + address_to_image;

    const uint64_t function_end = uint64_t(function.address) + 4 * uint64_t(function.words.size());
    for (uint64_t k = 0;; k++) {
        const uint64_t entry_address = uint64_t(table.address) + 4 * k;
        // With this table at 0x80001000 and the next at 0x80001010, at most four entries are read.
        if (entry_address >= bound) {
            break;
        }
        const uint64_t offset = uint64_t(table.image_offset) + 4 * k;
        if (offset + 4 > context.image.size()) {
            break;
        }
        const uint32_t target = read_be32(context.image, offset);
        // The table carries no length, so the first word that does not point into this function
        // ends it.
        if (target < function.address || target >= function_end) {
            break;
        }
        table.targets.push_back(target);
    }
}

// Shared by the public single step and the pass, which keeps its slots in a stack buffer.
template <typename Slots>
inline bool apply_instruction(const Instruction& instruction, std::vector<JumpTable>& tables, TrackedRegisters& regs,
                              Slots& stack_slots) {
    const int rs = instruction.rs();
    const int rt = instruction.rt();
    const int rd = instruction.rd();
    switch (instruction.id()) {
    case InstrId::lui:
        regs[rt] = {};
        regs[rt].upper = uint32_t(instruction.immediate()) << 16;
        regs[rt].has_upper = true;
        return true;
    case InstrId::addiu:
        regs[rt] = regs[rs];
        // rt already holds the copy of rs here, so this also works where both are the same
        // register.
        if (regs[rt].has_low_addend) {
            regs[rt] = {}; // a second addend is not a table address we know
        } else {
            regs[rt].low_addend = static_cast<uint32_t>(instruction.signed_immediate());
            regs[rt].has_low_addend = true;
        }
        return true;
    case InstrId::addu: analyze_addu(instruction, regs); return true;
    case InstrId::or_:
    case InstrId::daddu: copy_move(regs, rd, rs, rt); return true;
    case InstrId::lw:
        if (rs == reg_sp) {
            size_t slot = 0;
            if (!stack_slot_index(instruction, false, slot)) {
                return false;
            }
            // Brings back whatever was known of the register when it was spilled, a table entry
            // included.
            regs[rt] = slot_at(stack_slots, slot);
        } else {
            analyze_table_load(instruction, regs);
        }
        return true;
    case InstrId::sw:
        if (rs == reg_sp) {
            size_t slot = 0;
            if (!stack_slot_index(instruction, true, slot)) {
                return false;
            }
            slot_at(stack_slots, slot) = regs[rt];
        }
        return true;
    case InstrId::jr:
        // A jump through a register with no known table entry is no failure; it just records no
        // table.
        if (rs != reg_ra && regs[rs].holds_table_entry) {
            JumpTable table;
            table.address = regs[rs].table_address;
            table.index_register = regs[rs].entry_index_register;
            table.load_address = regs[rs].entry_load_address;
            table.index_add_address = regs[rs].entry_index_add_address;
            table.jump_address = instruction.address();
            tables.push_back(std::move(table));
        }
        return true;
    default:
        // A register written by any other instruction must be forgotten, or a later jr could be
        // matched to a stale table entry.
        if (instruction.modifies_rd()) {
            regs[rd] = {};
        }
        if (instruction.modifies_rt()) {
            regs[rt] = {};
        }
        return true;
    }
}

} // namespace

// The caller keeps regs and stack_slots between calls. False means a rejected stack offset.
bool analyze_instruction(const Instruction& instruction, std::vector<JumpTable>& tables, TrackedRegisters& regs,
                         std::vector<TrackedRegister>& stack_slots) {
    return apply_instruction(instruction, tables, regs, stack_slots);
}

bool analyze_function(const CodeContext& context, const CodeFunction& function,
                      std::span<const Instruction> instructions, std::vector<JumpTable>& tables) {
    // Only a jump through a register other than ra can be a table jump. Without one, the pass
    // would find no table: what remains of it is the check of the stack offsets, in the same
    // order and with the same messages.
    bool register_jump = false;
    for (const Instruction& instruction : instructions) {
        // One lookup passes over every other id.
        const ScanKind kind = scan_kinds[static_cast<size_t>(instruction.id())];
        if (kind == ScanKind::none) {
            continue;
        }
        if (kind == ScanKind::jump && instruction.rs() != reg_ra) {
            register_jump = true;
            // The rest needs no check here, since the full pass checks the stack offsets from the
            // start.
            break;
        }
        if (kind != ScanKind::jump && instruction.rs() == reg_sp) {
            size_t slot = 0;
            // Called for its check and message only; the slot is not used.
            if (!stack_slot_index(instruction, kind == ScanKind::store, slot)) {
                return false;
            }
        }
    }
    if (!register_jump) {
        return true;
    }

    TrackedRegisters regs{};
    // Most frames fit the buffer, so the pass allocates nothing for them.
    std::array<std::byte, 64 * sizeof(TrackedRegister)> slot_buffer;
    // Growth past the buffer takes heap memory, released with the resource, which must outlive the
    // vector.
    std::pmr::monotonic_buffer_resource slot_memory(slot_buffer.data(), slot_buffer.size());
    std::pmr::vector<TrackedRegister> stack_slots(&slot_memory);
    // The caller's list may already hold tables; only those from here on are sorted and sized.
    const size_t first_new = tables.size();
    for (const Instruction& instruction : instructions) {
        if (!apply_instruction(instruction, tables, regs, stack_slots)) {
            return false;
        }
    }
    if (tables.size() == first_new) {
        return true;
    }

    // Taken after the pass, as adding tables may move the list.
    const auto found = tables.begin() + static_cast<std::ptrdiff_t>(first_new);
    std::stable_sort(found, tables.end(), [](const JumpTable& a, const JumpTable& b) { return a.address < b.address; });
    for (size_t i = first_new; i < tables.size(); i++) {
        JumpTable& table = tables[i];
        // The next table in address order ends this one.
        const uint64_t bound = i + 1 < tables.size() ? tables[i + 1].address : 0xFFFFFFFFu;
        size_table(context, function, table, bound);
        // One table without a single valid entry fails the whole function; tables already added
        // stay in the list.
        if (table.targets.empty()) {
            platform::log_info("translator",
                               "Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}",
                               table.address, table.jump_address);
            return false;
        }
    }
    return true;
}

} // namespace N64Tavric
