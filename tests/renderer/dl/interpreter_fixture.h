#pragma once
// The interpreter over the display-list state and a fresh test rdram, with microcodes planted in
// game memory and registered with the interpreter's own database, so that loading one runs the
// real detection. Commands are recorded by a test handler (the extension dispatcher, or a table
// slot) into a log the fixture clears.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_list_writer.h"
#include "geometry_fixture.h"
#include "vexil/display_list_interpreter.h"

namespace Vexil::test {

class InterpreterTest : public GeometryTest {
protected:
    static constexpr uint32_t TextAddress = 0x40000;
    static constexpr uint32_t DataAddress = 0x42000;
    static constexpr uint32_t ListAddress = 0x50000;
    static constexpr uint8_t RecordOpcode = 0x64;

    InterpreterTest() {
        interpreter.setState(state.get());
        recorded().clear();
    }

    // Plants a microcode of `family` at the default addresses (or others) and registers it.
    PlantedMicrocode plant(GBIFamily family, uint32_t seed = 1, uint32_t text = TextAddress,
                           uint32_t data = DataAddress, const std::string& name = "test microcode") {
        return plantMicrocode(rdram, &interpreter.registry.database(), name + " " + std::to_string(seed), family, text,
                              0x1390, data, 0x420, seed);
    }
    // Plants and loads, as a task does.
    void loadFamily(GBIFamily family, uint32_t seed = 1) {
        plant(family, seed);
        interpreter.loadMicrocode(TextAddress, DataAddress, true);
        ASSERT_NE(interpreter.currentGBI, nullptr);
    }

    const DisplayList* at(uint32_t offset) const { return reinterpret_cast<const DisplayList*>(rdram.get() + offset); }
    void walk(uint32_t address = ListAddress) { interpreter.processDisplayList(address, at(address)); }
    DisplayListWriter list(uint32_t address = ListAddress, Layout layout = Layout::F3DEX2) {
        return DisplayListWriter(rdram, address, layout);
    }

    // Commands with the record opcode go to `record`, which logs their word 1.
    void recordExtensionCommands() {
        interpreter.extendedOpcode = RecordOpcode;
        interpreter.extendedDispatcher = record;
    }
    static void record(State&, const DisplayList*& cursor) { recorded().push_back(cursor->word1); }
    static std::vector<uint32_t>& recorded() {
        static std::vector<uint32_t> log;
        return log;
    }

    DisplayListInterpreter interpreter;
};

} // namespace Vexil::test
