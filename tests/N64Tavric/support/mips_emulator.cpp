/*
 * Runs MIPS code for tests on a Unicorn engine in 64-bit big-endian mode. The constructor edits
 * the library's CPU model table, opens the engine, and maps one host buffer both at address 0 and
 * at the sign-extended 0x80000000 segment. probe shows the usual order of calls: write, set_gprs,
 * run, get_gprs, read. The hooks and run share the Engine record: run resets its per-run fields,
 * the hooks change them while code executes, and run condenses them into an EmulatorRun.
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
constexpr uint64_t run_timeout_us = 2'000'000;

// Widens an address the way a 64-bit MIPS CPU holds it, by copying bit 31 upward: 0x80001000
// becomes 0xFFFFFFFF80001000, while 0x00001000 keeps its value.
uint64_t sign_extend(uint32_t address) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(address)));
}

// Copies the R4000's entry of the library's model table over the default (first) entry, which
// 64-bit engines use. Empty on success or when done already.
std::string select_r4000_model() {
    void* table = dlsym(RTLD_DEFAULT, "mips_defs_mips64");
    const auto* count = static_cast<const int*>(dlsym(RTLD_DEFAULT, "mips_defs_number_mips64"));
    Dl_info info;
    void* symbol_entry = nullptr;
    if (table == nullptr || count == nullptr || *count <= 0 ||
        dladdr1(table, &info, &symbol_entry, RTLD_DL_SYMENT) == 0 || symbol_entry == nullptr) {
        return "the emulator's CPU model table is not visible";
    }
    auto* entries = static_cast<uint8_t*>(table);
    // No struct for an entry is declared here, so the stride comes from the ELF symbol: st_size
    // covers the whole array, and dividing it by the model count gives the bytes of one entry.
    const size_t entry_size = static_cast<const ElfW(Sym)*>(symbol_entry)->st_size / static_cast<size_t>(*count);
    // Relies on each entry beginning with a pointer to its model name.
    const auto name_of = [&](int i) {
        const char* name;
        std::memcpy(&name, entries + i * entry_size, sizeof(name));
        return std::string(name != nullptr ? name : "");
    };
    // The table belongs to the loaded library, so a second MipsEmulator in the same process finds
    // the first one's copy here and changes nothing.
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
    // mprotect works on whole pages, so the range grows outward to page bounds. With 0x1000-byte
    // pages, a 0x200-byte entry at 0x5F00 gives 0x5000 to 0x7000, both pages it touches.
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

} // namespace

// Both hooks receive its address as their user pointer, so it must not move while the engine is
// open; engine_ keeps it on the heap.
struct MipsEmulator::Engine {
    uc_engine* uc = nullptr;
    uint8_t* memory = nullptr;
    uint32_t size = 0;
    uc_hook hooks[2] = {};
    std::string setup_error;
    // The run in progress.
    uint64_t start = 0;
    bool entered = false;
    int restarts = 0;
    int exception = -1;
};

namespace {

// Tells the lost start address from a real exception. Only the first interrupt of a run, and only
// before on_block has seen a block, is answered by rewriting PC. A second one, or one after entry,
// is recorded and stops the run, so a bad start cannot loop.
void on_interrupt(uc_engine* uc, uint32_t number, void* user) {
    auto* engine = static_cast<MipsEmulator::Engine*>(user);
    if (!engine->entered && engine->restarts++ == 0) {
        // The start address lost its upper half on the way in: give it back.
        uc_reg_write(uc, UC_MIPS_REG_PC, &engine->start);
        return;
    }
    engine->exception = static_cast<int>(number);
    uc_emu_stop(uc);
}

void on_block(uc_engine*, uint64_t, uint32_t, void* user) {
    static_cast<MipsEmulator::Engine*>(user)->entered = true;
}

} // namespace

MipsEmulator::MipsEmulator(uint32_t memory_size) : engine_(std::make_unique<Engine>()) {
    Engine& e = *engine_;
    e.setup_error = select_r4000_model();
    // Rounded up to whole 4 KiB pages, as aligned_alloc and the engine's mapping call need: 0x1001
    // becomes 0x2000.
    e.size = (memory_size + 0xFFF) & ~0xFFFu;
    e.memory = static_cast<uint8_t*>(std::aligned_alloc(0x1000, e.size));
    if (e.memory == nullptr) {
        throw std::runtime_error("no memory for the emulator");
    }
    std::memset(e.memory, 0, e.size);
    if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS64 | UC_MODE_BIG_ENDIAN), &e.uc) != UC_ERR_OK) {
        throw std::runtime_error("the emulator does not open");
    }
    // Both mappings share the buffer, so bytes that write puts in at a low offset are what the CPU
    // sees in the segment. The hooks' range of 1 to 0, with begin above end, makes them apply at
    // every address.
    if (uc_mem_map_ptr(e.uc, 0, e.size, UC_PROT_ALL, e.memory) != UC_ERR_OK ||
        uc_mem_map_ptr(e.uc, segment_base, e.size, UC_PROT_ALL, e.memory) != UC_ERR_OK ||
        uc_hook_add(e.uc, &e.hooks[0], UC_HOOK_INTR, reinterpret_cast<void*>(&on_interrupt), &e, 1, 0) != UC_ERR_OK ||
        uc_hook_add(e.uc, &e.hooks[1], UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), &e, 1, 0) != UC_ERR_OK) {
        throw std::runtime_error("the emulator's memory or hooks cannot be set up");
    }
    // Kernel mode with the error level cleared: status 0, written by the CPU itself so that it
    // takes effect. The stub sits in the last bytes of memory.
    std::vector<uint8_t> stub;
    put_be32(stub, 0x40806000); // mtc0 $zero, $12
    put_be32(stub, 0x00000000);
    put_be32(stub, 0x03E00008); // jr $ra
    put_be32(stub, 0x00000000);
    // The four words fill the last 16 bytes, so the return address passed to run is the first one
    // past the memory. It only marks where to stop; no code has to lie there.
    const uint32_t stub_address = 0x80000000u + e.size - 16;
    write(stub_address, stub.data(), stub.size());
    const EmulatorRun setup = run(stub_address, stub_address + 16);
    // A message from the model selection is kept in preference to this one, and probe reports it.
    if (!setup.completed && e.setup_error.empty()) {
        e.setup_error = "the emulator does not run the status set-up";
    }
}

MipsEmulator::~MipsEmulator() {
    if (engine_->uc != nullptr) {
        uc_close(engine_->uc);
    }
    std::free(engine_->memory);
}

std::string MipsEmulator::probe() {
    Engine& e = *engine_;
    if (!e.setup_error.empty()) {
        return e.setup_error;
    }
    // v0 = 0xFFFFFFFF80001234 through a 64-bit add, stored and loaded back as a doubleword at
    // t0, all from the segment at 0x80000000.
    const uint32_t code = 0x80000000u + e.size - 64;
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
    // The subtraction wraps in 32 bits, so an address below the segment turns into a huge offset:
    // 0x7FFFFFFC gives 0xFFFFFFFC, which a memory of a few megabytes rejects. The sum below is
    // 64-bit and does not wrap there.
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
    // Starts at 1 because MIPS register 0 is hardwired to zero; values[0] is ignored.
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

EmulatorRun MipsEmulator::run(uint32_t entry, uint32_t return_address) {
    Engine& e = *engine_;
    const uint64_t ra = sign_extend(return_address);
    // Replaces whatever set_gprs put in register 31, so that a final jr $ra lands on the stop
    // address.
    uc_reg_write(e.uc, UC_MIPS_REG_RA, &ra);
    e.start = sign_extend(entry);
    e.entered = false;
    e.restarts = 0;
    e.exception = -1;
    const uc_err err = uc_emu_start(e.uc, e.start, ra, run_timeout_us, 0);
    uint64_t pc = 0;
    uc_reg_read(e.uc, UC_MIPS_REG_PC, &pc);
    EmulatorRun result;
    result.exception = e.exception;
    // The engine also returns UC_ERR_OK after a timeout or uc_emu_stop, so the error code alone
    // proves nothing. Only a PC equal to the return address shows that the code came back.
    result.completed = err == UC_ERR_OK && e.exception < 0 && pc == ra;
    return result;
}

} // namespace n64tavric_test
