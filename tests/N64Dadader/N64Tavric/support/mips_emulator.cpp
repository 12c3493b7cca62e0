/*
 * Runs big-endian MIPS code in the Unicorn engine, on one block of host memory mapped at two
 * addresses. The constructor picks the CPU model before it opens the engine, clears the status
 * register and writes the FPU stubs near the end of memory. After that a caller writes code, sets
 * registers, runs and reads the results back, and both run variants go through run_limited. FPU
 * state passes through a data block that the stubs load and store. The two probes return an empty
 * string when the engine behaves as needed, or else a message.
 */
#include "mips_emulator.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

namespace n64tavric_test {

namespace {

constexpr uint64_t segment_base = 0xFFFFFFFF80000000ull;
// The bound of a short run: more than any stub or single case runs.
constexpr uint64_t short_run_instructions = 1000;

// A 64-bit MIPS CPU holds 32-bit addresses sign-extended: 0x80001234 becomes 0xFFFFFFFF80001234,
// while 0x00001234 keeps a zero upper half.
uint64_t sign_extend(uint32_t address) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(address)));
}

// Copies the R4000's entry of the library's model table over the default (first) entry, which
// 64-bit engines use. Empty on success or when done already.
std::string select_r4000_model() {
    // The change is made to the loaded library's own table, so it holds for the whole process and
    // must come before an engine is opened.
    void* table = dlsym(RTLD_DEFAULT, "mips_defs_mips64");
    const auto* count = static_cast<const int*>(dlsym(RTLD_DEFAULT, "mips_defs_number_mips64"));
    Dl_info info;
    void* symbol_entry = nullptr;
    if (table == nullptr || count == nullptr || *count <= 0 ||
        dladdr1(table, &info, &symbol_entry, RTLD_DL_SYMENT) == 0 || symbol_entry == nullptr) {
        return "the emulator's CPU model table is not visible";
    }
    auto* entries = static_cast<uint8_t*>(table);
    // The library gives no entry size, so it is worked out from the symbol's size in the dynamic
    // symbol table: a table of 4800 bytes with 10 models would have entries of 480 bytes.
    const size_t entry_size = static_cast<const ElfW(Sym)*>(symbol_entry)->st_size / static_cast<size_t>(*count);
    const auto name_of = [&](int i) {
        const char* name;
        // The model's name pointer is the first field of an entry. It is copied out with memcpy
        // because the table is handled as raw bytes here.
        std::memcpy(&name, entries + i * entry_size, sizeof(name));
        return std::string(name != nullptr ? name : "");
    };
    if (name_of(0) == "R4000") {
        return "";
    }
    int r4000 = -1;
    for (int i = 0; i < *count; i++) {
        if (name_of(i) == "R4000") {
            r4000 = i;
        }
    }
    if (r4000 < 0 || entry_size < sizeof(char*)) {
        return "the emulator's CPU model table has no R4000";
    }
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Protection works on whole pages, so the range is widened to page bounds. With 4096-byte
    // pages, an entry of 0x100 bytes at 0x5F80 crosses a boundary and needs 0x5000 to 0x7000.
    const uintptr_t start = reinterpret_cast<uintptr_t>(entries) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(entries) + entry_size + page - 1) & ~(page - 1);
    if (mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE) != 0) {
        return "the emulator's CPU model table cannot be changed";
    }
    std::memcpy(entries, entries + r4000 * entry_size, entry_size);
    mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ);
    return "";
}

void put_be32(std::vector<uint8_t>& out, uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(word >> shift));
    }
}

// Each byte shifts the earlier ones up, so the bytes 12 34 (hex) give 0x1234. Sizes up to 8 fit
// the result.
uint64_t get_be(const uint8_t* bytes, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; i++) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Filling from the last byte backwards keeps the low part of the value: with size 4, the upper 32
// bits are dropped.
void set_be(uint8_t* bytes, int size, uint64_t value) {
    for (int i = size - 1; i >= 0; i--) {
        bytes[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

// Registers and encodings the FPU stubs use.
constexpr uint32_t reg_k0 = 26;
constexpr uint32_t reg_k1 = 27;
// Bit 29 of Status makes the FPU usable. Bit 26 selects thirty-two 64-bit registers instead of the
// 32-bit layout in which doubles use pairs.
constexpr uint32_t status_cu1 = 1u << 29;
constexpr uint32_t status_fr = 1u << 26;

// Packs an immediate-form instruction. lw(27, 4, 26), which loads k1 from 4(k0), becomes
// 0x8F5B0004. The mask keeps a negative offset from spilling into the register fields.
constexpr uint32_t i_type(uint32_t opcode, uint32_t base, uint32_t rt, uint32_t offset) {
    return (opcode << 26) | (base << 21) | (rt << 16) | (offset & 0xFFFF);
}
constexpr uint32_t lw(uint32_t rt, uint32_t offset, uint32_t base) { return i_type(0x23, base, rt, offset); }
constexpr uint32_t sw(uint32_t rt, uint32_t offset, uint32_t base) { return i_type(0x2B, base, rt, offset); }
constexpr uint32_t lwc1(uint32_t ft, uint32_t offset, uint32_t base) { return i_type(0x31, base, ft, offset); }
constexpr uint32_t ldc1(uint32_t ft, uint32_t offset, uint32_t base) { return i_type(0x35, base, ft, offset); }
constexpr uint32_t swc1(uint32_t ft, uint32_t offset, uint32_t base) { return i_type(0x39, base, ft, offset); }
constexpr uint32_t sdc1(uint32_t ft, uint32_t offset, uint32_t base) { return i_type(0x3D, base, ft, offset); }
constexpr uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000u | (rt << 16) | (rd << 11); }
constexpr uint32_t cfc1(uint32_t rt, uint32_t fs) { return 0x44400000u | (rt << 16) | (fs << 11); }
constexpr uint32_t ctc1(uint32_t rt, uint32_t fs) { return 0x44C00000u | (rt << 16) | (fs << 11); }
constexpr uint32_t jr_ra = 0x03E00008;
constexpr uint32_t nop = 0;

// The FPU area, 8 KiB near the end of memory: a page of stubs, then a page with the data block
// they read and write (the control word, the status word, then the registers: 8 bytes each in
// the 64-bit mode, 4 in the 32-bit mode). Apart, so that writing the data never discards the
// emulator's translation of the stubs.
constexpr uint32_t fpu_area_size = 8192;
// Both offset tables are indexed by the register mode, 0 for 32-bit and 1 for 64-bit. The slots
// are 256 bytes apart; the longest stub is 39 words, or 156 bytes.
constexpr uint32_t set_stub_offset[2] = {0, 256};
constexpr uint32_t get_stub_offset[2] = {512, 768};
constexpr uint32_t fpu_probe_offset = 1024;
constexpr uint32_t fpu_data_offset = 4096;
constexpr uint32_t data_registers = 8;

// The FPU area's console address: below the last page, which holds the probe's code.
uint32_t fpu_area(uint32_t memory_size) { return 0x80000000u + memory_size - fpu_area_size - 4096; }

// Builds a leaf routine that expects k0 to point at the data block and uses k1 as scratch. The set
// form moves the block into the FPU, the other form stores the FPU into the block.
std::vector<uint8_t> fpu_stub(bool set, bool fr) {
    std::vector<uint8_t> code;
    if (set) {
        put_be32(code, lw(reg_k1, 4, reg_k0));
        // Status is written before any FPU instruction, since those trap while the coprocessor is
        // disabled and the mode bit decides how the loads below fill the registers.
        put_be32(code, mtc0(reg_k1, 12));
        put_be32(code, nop);
        put_be32(code, lw(reg_k1, 0, reg_k0));
        put_be32(code, ctc1(reg_k1, 31));
    }
    for (uint32_t n = 0; n < 32; n++) {
        // Register 3 sits at byte 32 of the block in the 64-bit mode and at byte 20 in the 32-bit
        // mode.
        const uint32_t offset = data_registers + (fr ? 8 * n : 4 * n);
        if (set) {
            put_be32(code, fr ? ldc1(n, offset, reg_k0) : lwc1(n, offset, reg_k0));
        } else {
            put_be32(code, fr ? sdc1(n, offset, reg_k0) : swc1(n, offset, reg_k0));
        }
    }
    if (!set) {
        put_be32(code, cfc1(reg_k1, 31));
        put_be32(code, sw(reg_k1, 0, reg_k0));
    }
    put_be32(code, jr_ra);
    // The instruction after a jump runs in its delay slot before control leaves, so it must be
    // harmless.
    put_be32(code, nop);
    return code;
}

} // namespace

// State behind the public class. The interrupt hook receives a pointer to it, so it must stay at
// one address while the engine is open. The memory belongs to it and is shared with the engine,
// not copied.
struct MipsEmulator::Engine {
    uc_engine* uc = nullptr;
    uint8_t* memory = nullptr;
    uint32_t size = 0;
    uc_hook hook = 0;
    std::string setup_error;
    // The run in progress.
    uint64_t start = 0;
    // Counts the interrupts of the current run, so that the start address is restored at most
    // once.
    int restarts = 0;
    // Stays -1 until an interrupt stops the run, and then holds its number.
    int exception = -1;
};

namespace {

// The emulator's number of the address error on a load or fetch.
constexpr uint32_t exception_address_load = 12;

// The first interrupt of a run, if it is an address error, puts the full start address back and
// lets execution go on. Any other interrupt, or a second one, is recorded and stops the run, which
// also keeps a bad address from looping here.
void on_interrupt(uc_engine* uc, uint32_t number, void* user) {
    auto* engine = static_cast<MipsEmulator::Engine*>(user);
    if (engine->restarts++ == 0 && number == exception_address_load) {
        // The start address lost its upper half on the way in: give it back.
        uc_reg_write(uc, UC_MIPS_REG_PC, &engine->start);
        return;
    }
    engine->exception = static_cast<int>(number);
    uc_emu_stop(uc);
}

} // namespace

MipsEmulator::MipsEmulator(uint32_t memory_size) : engine_(std::make_unique<Engine>()) {
    Engine& e = *engine_;
    e.setup_error = select_r4000_model();
    // Mappings need whole pages, so 0x10001 bytes become 0x11000. Three pages are the least that
    // works, two for the FPU area and one for the last page; with fewer, the stub writes below
    // throw.
    e.size = (memory_size + 0xFFF) & ~0xFFFu;
    e.memory = static_cast<uint8_t*>(std::aligned_alloc(0x1000, e.size));
    if (e.memory == nullptr) {
        throw std::runtime_error("no memory for the emulator");
    }
    std::memset(e.memory, 0, e.size);
    if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS64 | UC_MODE_BIG_ENDIAN), &e.uc) != UC_ERR_OK) {
        throw std::runtime_error("the emulator does not open");
    }
    // Both mappings use the same host block, so bytes written at offset 0x100 are what code sees
    // at 0x80000100. In the hook call, a begin above the end means no address limit.
    if (uc_mem_map_ptr(e.uc, 0, e.size, UC_PROT_ALL, e.memory) != UC_ERR_OK ||
        uc_mem_map_ptr(e.uc, segment_base, e.size, UC_PROT_ALL, e.memory) != UC_ERR_OK ||
        uc_hook_add(e.uc, &e.hook, UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), &e, 1, 0) != UC_ERR_OK) {
        throw std::runtime_error("the emulator's memory or hooks cannot be set up");
    }
    // Kernel mode with the error level cleared: status 0, written by the CPU itself so that it
    // takes effect. The stub sits in the last bytes of memory.
    std::vector<uint8_t> stub;
    put_be32(stub, 0x40806000); // mtc0 $zero, $12
    put_be32(stub, 0x00000000);
    put_be32(stub, 0x03E00008); // jr $ra
    put_be32(stub, 0x00000000);
    // The stub's four words fill the last 16 bytes, so its return address is just past the end of
    // memory. The run stops on reaching that address.
    const uint32_t stub_address = 0x80000000u + e.size - 16;
    write(stub_address, stub.data(), stub.size());
    const EmulatorRun setup = run(stub_address, stub_address + 16);
    // A failure is kept for probe() to report instead of thrown, and an earlier model error is not
    // overwritten.
    if (!setup.completed && e.setup_error.empty()) {
        e.setup_error = "the emulator does not run the status set-up";
    }
    const uint32_t area = fpu_area(e.size);
    // All four stubs are written once here, and later calls only rewrite the data block.
    for (int fr = 0; fr < 2; fr++) {
        const std::vector<uint8_t> set_code = fpu_stub(true, fr != 0);
        const std::vector<uint8_t> get_code = fpu_stub(false, fr != 0);
        write(area + set_stub_offset[fr], set_code.data(), set_code.size());
        write(area + get_stub_offset[fr], get_code.data(), get_code.size());
    }
}

namespace {

// Runs one of the FPU area's stubs with k0 pointing at the data block.
bool run_fpu_stub(MipsEmulator& emulator, uc_engine* uc, uint32_t area, uint32_t offset) {
    const uint64_t data = sign_extend(area + fpu_data_offset);
    // This overwrites k0, and the stubs may change k1 and ra as well, so general registers a test
    // depends on are best set after the FPU state.
    uc_reg_write(uc, UC_MIPS_REG_0 + reg_k0, &data);
    const uint32_t entry = area + offset;
    // The return address is 240 bytes into the stub's 256-byte slot, past its last instruction, so
    // reaching it means that the stub returned.
    return emulator.run_short(entry, entry + 240).completed;
}

} // namespace

// Lays the state out as the stub expects and runs the stub for the wanted mode. The Status
// register is replaced as a whole, leaving just the FPU enable bit and, if asked for, the 64-bit
// mode bit.
void MipsEmulator::set_fpu(const FpuState& state) {
    const uint32_t area = fpu_area(engine_->size);
    uint8_t data[data_registers + 8 * 32] = {};
    set_be(data, 4, state.control);
    set_be(data + 4, 4, status_cu1 | (state.fr ? status_fr : 0));
    for (int n = 0; n < 32; n++) {
        if (state.fr) {
            set_be(data + data_registers + 8 * n, 8, state.registers[n]);
        } else {
            // In the 32-bit mode the lower half of each value is used and the upper half is
            // ignored.
            set_be(data + data_registers + 4 * n, 4, static_cast<uint32_t>(state.registers[n]));
        }
    }
    write(area + fpu_data_offset, data, sizeof(data));
    if (!run_fpu_stub(*this, engine_->uc, area, set_stub_offset[state.fr ? 1 : 0])) {
        throw std::runtime_error("the emulator does not run the FPU set-up");
    }
}

// The read stub does not write Status, so the FPU must already be enabled and in the mode passed
// here, as after set_fpu with the same fr. In the 32-bit mode the upper half of each returned
// value is zero.
FpuState MipsEmulator::get_fpu(bool fr) {
    const uint32_t area = fpu_area(engine_->size);
    if (!run_fpu_stub(*this, engine_->uc, area, get_stub_offset[fr ? 1 : 0])) {
        throw std::runtime_error("the emulator does not run the FPU read-back");
    }
    uint8_t data[data_registers + 8 * 32];
    read(area + fpu_data_offset, data, sizeof(data));
    FpuState state;
    state.fr = fr;
    state.control = static_cast<uint32_t>(get_be(data, 4));
    for (int n = 0; n < 32; n++) {
        state.registers[n] = fr ? get_be(data + data_registers + 8 * n, 8) : get_be(data + data_registers + 4 * n, 4);
    }
    return state;
}

// Checks both register modes by writing distinct values and reading them back. It leaves the FPU
// in the 64-bit mode with its test values, so a caller must set its own state afterwards.
std::string MipsEmulator::probe_fpu() {
    const uint32_t area = fpu_area(engine_->size);
    // 32-bit mode: words in the single registers; the double of $f2 is the pair ($f3, $f2).
    FpuState narrow;
    narrow.control = 2;
    for (int n = 0; n < 32; n++) {
        narrow.registers[n] = 0x3F800000u + static_cast<uint32_t>(n);
    }
    set_fpu(narrow);
    std::vector<uint8_t> code;
    // k0 points at this probe code, not at the data block, so the distance is 4096 - 1024 + 512 =
    // 3584 bytes. That lands 512 bytes into the data page, past the 264 bytes of the block.
    put_be32(code, sdc1(2, fpu_data_offset - fpu_probe_offset + 512, reg_k0));
    put_be32(code, jr_ra);
    put_be32(code, nop);
    write(area + fpu_probe_offset, code.data(), code.size());
    const uint64_t base = sign_extend(area + fpu_probe_offset);
    uc_reg_write(engine_->uc, UC_MIPS_REG_0 + reg_k0, &base);
    if (!run_short(area + fpu_probe_offset, area + fpu_probe_offset + 64).completed) {
        return "the emulator does not store a double in the 32-bit register mode";
    }
    uint8_t pair[8];
    read(area + fpu_data_offset + 512, pair, sizeof(pair));
    // The odd register holds the upper half: 0x3F800003 from $f3 and 0x3F800002 from $f2 give
    // 0x3F8000033F800002.
    if (get_be(pair, 8) != ((uint64_t{narrow.registers[3]} << 32) | narrow.registers[2])) {
        return "the emulator's 32-bit register mode does not pair the registers";
    }
    const FpuState narrow_back = get_fpu(false);
    for (int n = 0; n < 32; n++) {
        if (narrow_back.registers[n] != narrow.registers[n]) {
            return "the emulator's 32-bit register mode does not keep register " + std::to_string(n);
        }
    }
    // The low two bits of the control word are the rounding mode, so other bits do not affect this
    // check.
    if ((narrow_back.control & 3) != 2) {
        return "the emulator does not keep the rounding mode";
    }
    // 64-bit mode: every register keeps 64 bits, the odd ones included.
    FpuState wide;
    wide.fr = true;
    for (int n = 0; n < 32; n++) {
        // The multiples differ in both halves, so a lost upper half or two registers sharing
        // storage shows up.
        wide.registers[n] = 0x0123456789ABCDEFull * static_cast<uint64_t>(n + 1);
    }
    set_fpu(wide);
    const FpuState wide_back = get_fpu(true);
    for (int n = 0; n < 32; n++) {
        if (wide_back.registers[n] != wide.registers[n]) {
            return "the emulator's 64-bit register mode does not keep register " + std::to_string(n);
        }
    }
    return "";
}

MipsEmulator::~MipsEmulator() {
    if (engine_->uc != nullptr) {
        uc_close(engine_->uc);
    }
    std::free(engine_->memory);
}

// Reports a stored set-up error first, because the checks below depend on that set-up. A pass
// overwrites the general registers and part of the last page of memory.
std::string MipsEmulator::probe() {
    Engine& e = *engine_;
    if (!e.setup_error.empty()) {
        return e.setup_error;
    }
    // v0 = 0xFFFFFFFF80001234 through a 64-bit add, stored and loaded back as a doubleword at
    // t0, all from the segment at 0x80000000.
    const uint32_t code = 0x80000000u + e.size - 64;
    // The six instructions take 24 bytes, so the doubleword at offset 32 overlaps neither them nor
    // the status stub in the last 16 bytes.
    const uint32_t data = code + 32;
    std::vector<uint8_t> words;
    put_be32(words, 0x3C028000); // lui v0, 0x8000
    put_be32(words, 0x64421234); // daddiu v0, v0, 0x1234
    put_be32(words, 0xFD020000); // sd v0, 0(t0)
    put_be32(words, 0xDD030000); // ld v1, 0(t0)
    put_be32(words, 0x03E00008); // jr ra
    put_be32(words, 0x00000000);
    write(code, words.data(), words.size());
    uint64_t gprs[32] = {};
    gprs[8] = sign_extend(data);
    set_gprs(gprs);
    const EmulatorRun result = run(code, code + 64);
    get_gprs(gprs);
    uint8_t stored[8] = {};
    read(data, stored, sizeof(stored));
    // The bytes in memory are compared as well as the registers, because a store and load with the
    // same wrong byte order would cancel out.
    const uint8_t expected[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x12, 0x34};
    if (!result.completed) {
        return "the emulator does not run code from the 0x80000000 segment (exception " +
               std::to_string(result.exception) + ")";
    }
    if (gprs[2] != 0xFFFFFFFF80001234ull || gprs[3] != gprs[2] || std::memcmp(stored, expected, 8) != 0) {
        return "the emulator's 64-bit operations or its memory at 0x80000000 give wrong results";
    }
    return "";
}

void MipsEmulator::write(uint32_t address, const uint8_t* bytes, size_t size) {
    // The subtraction is done in 32 bits, so an address below the segment wraps to a large offset:
    // 0x7FFFFFFF gives 0xFFFFFFFF. Widening to 64 bits then keeps offset + size from wrapping in
    // the check.
    const uint64_t offset = address - 0x80000000u;
    if (offset + size > engine_->size || uc_mem_write(engine_->uc, offset, bytes, size) != UC_ERR_OK) {
        throw std::runtime_error("a write outside the emulator's memory");
    }
}

void MipsEmulator::read(uint32_t address, uint8_t* bytes, size_t size) const {
    const uint64_t offset = address - 0x80000000u;
    if (offset + size > engine_->size || uc_mem_read(engine_->uc, offset, bytes, size) != UC_ERR_OK) {
        throw std::runtime_error("a read outside the emulator's memory");
    }
}

void MipsEmulator::set_gprs(const uint64_t (&values)[32]) {
    // Register 0 is wired to zero, so values[0] is ignored. The value for register 31 does not
    // survive to the code, since a run puts its return address there.
    for (int i = 1; i < 32; i++) {
        uc_reg_write(engine_->uc, UC_MIPS_REG_0 + i, &values[i]);
    }
}

void MipsEmulator::get_gprs(uint64_t (&values)[32]) const {
    for (int i = 0; i < 32; i++) {
        values[i] = 0;
        uc_reg_read(engine_->uc, UC_MIPS_REG_0 + i, &values[i]);
    }
}

EmulatorRun MipsEmulator::run(uint32_t entry, uint32_t return_address, std::chrono::microseconds watchdog) {
    // Bounded by time alone; the zero means no instruction limit.
    return run_limited(entry, return_address, static_cast<uint64_t>(watchdog.count()), 0);
}

EmulatorRun MipsEmulator::run_short(uint32_t entry, uint32_t return_address) {
    // Bounded by instruction count alone, so the outcome does not depend on how fast the host is.
    return run_limited(entry, return_address, 0, short_run_instructions);
}

EmulatorRun MipsEmulator::run_limited(uint32_t entry, uint32_t return_address, uint64_t timeout_us,
                                      uint64_t instructions) {
    Engine& e = *engine_;
    const uint64_t ra = sign_extend(return_address);
    // The return address doubles as the stop address, so code that ends with jr ra halts the
    // engine there without executing anything at that address.
    uc_reg_write(e.uc, UC_MIPS_REG_RA, &ra);
    e.start = sign_extend(entry);
    e.restarts = 0;
    e.exception = -1;
    const uc_err err = uc_emu_start(e.uc, e.start, ra, timeout_us, static_cast<size_t>(instructions));
    uint64_t pc = 0;
    uc_reg_read(e.uc, UC_MIPS_REG_PC, &pc);
    EmulatorRun result;
    result.exception = e.exception;
    // The engine also reports success when a time or instruction limit ends the run, so the
    // program counter must be at the return address before the run counts as completed.
    result.completed = err == UC_ERR_OK && e.exception < 0 && pc == ra;
    return result;
}

} // namespace n64tavric_test
