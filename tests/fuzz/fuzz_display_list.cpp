// Display lists in game memory, walked as the renderer walks a graphics task's list and then
// closed by a full sync (with no GPU objects, the CPU steps alone). The input is a mode byte and
// the list, which lies at offset 0x100000 of game memory in host word order: mode 0xFF walks it as
// a raw RDP list, any other mode picks the microcode family (F3D to L3DEX2, and the flags) of a
// microcode planted at 0x40000 and identified through the real detection. The list's commands may
// point anywhere in game memory, the list itself included. A list that does not end itself ends
// at the family's end command placed after it; memory past that reads as zeros (no-operations).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "display_list_writer.h"
#include "tavric/rdram.h"
#include "tavric/rdram_block.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/gbi.h"
#include "vexil/state.h"
#include "vexil/workload.h"

namespace {

constexpr uint32_t TextAddress = 0x40000;
constexpr uint32_t DataAddress = 0x42000;
constexpr uint32_t ListAddress = 0x100000;
// The largest list taken, 1 MiB.
constexpr size_t MaxList = size_t(1) << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t* const rdram = tavric::allocate_rdram();
    if (rdram == nullptr || size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    const size_t listSize = std::min(size - 1, MaxList);
    std::memcpy(rdram + ListAddress, data + 1, listSize);
    std::memset(rdram + ListAddress + listSize, 0, 64);
    const auto family = Vexil::GBIFamily(uint32_t(Vexil::GBIFamily::F3D) + mode % 11);
    if (mode != 0xFF) {
        // Without it, such a list would walk the zeros of game memory up to the command budget, tens
        // of milliseconds for each input. The opcode is the top byte of the host-order first word.
        if (const auto opcodes = Vexil::displayListOpcodes(family)) {
            const uint32_t end = uint32_t(opcodes->end) << 24;
            const size_t commands = (listSize + sizeof(Vexil::DisplayList) - 1) / sizeof(Vexil::DisplayList);
            std::memcpy(rdram + ListAddress + commands * sizeof(Vexil::DisplayList), &end, sizeof(end));
        }
    }
    {
        Vexil::DisplayListInterpreter interpreter;
        uint32_t miInterrupts = 0;
        Vexil::State state(rdram, &miInterrupts, {});
        Vexil::Workload workload;
        workload.begin(1);
        state.setCurrentWorkload(&workload);
        interpreter.setState(&state);
        state.rsp->reset();
        const auto* first = reinterpret_cast<const Vexil::DisplayList*>(rdram + ListAddress);
        if (mode == 0xFF) {
            interpreter.processRDPList(ListAddress, first, first + listSize / sizeof(Vexil::DisplayList));
        } else {
            Vexil::test::plantMicrocode(rdram, &interpreter.registry.database(), "fuzz", family, TextAddress, 0x1390,
                                        DataAddress, 0x420, 1, (mode >> 4) & 1, (mode >> 5) & 1, (mode >> 6) & 1);
            interpreter.loadMicrocode(TextAddress, DataAddress, true);
            interpreter.processDisplayList(ListAddress, first);
        }
        state.fullSync();
    }
    std::memset(rdram + ListAddress, 0, listSize + 64);
    return 0;
}
