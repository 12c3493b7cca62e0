// The interpreter: microcode loads (detection once per address pair, the reset at every load),
// the display-list walk (ends, nested calls, the extension opcode, limits on depth and length,
// commands outside game memory, a failed detection) and the raw RDP walk (commands carried over
// from one list to the next).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "interpreter_fixture.h"
#include "log_capture.h"
#include "tavric/rdram.h"
#include "vexil/display_list_walk.h"
#include "vexil/extended_gbi.h"

namespace Vexil::test {
namespace {

// The renderer's log lines while `action` runs, each with its line break.
std::string logged(const std::function<void()>& action) {
    test_support::LogCapture capture("renderer");
    action();
    return capture.text();
}

size_t count(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        found++;
    }
    return found;
}

constexpr const char* NoMatch =
    "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n";

TEST_F(InterpreterTest, AMicrocodeIsIdentifiedOncePerAddressPairAndResetAtEveryLoad) {
    plant(GBIFamily::F3DEX2);
    interpreter.loadMicrocode(TextAddress, DataAddress, true);
    GBI* const table = interpreter.currentGBI;
    ASSERT_EQ(table, &interpreter.registry.table(GBIFamily::F3DEX2));
    EXPECT_EQ(table->family, GBIFamily::F3DEX2);
    EXPECT_EQ(rsp().pushMask, 0x1u);
    EXPECT_EQ(rsp().clipRatios[0], 2);

    // The text no longer matches any row: only a new detection would notice.
    writeU32(rdram, TextAddress, ~tavric::rdram::read_u32(rdram, tavric::rdram::base_address + TextAddress));
    struct Case {
        const char* name;
        uint32_t text;
        uint32_t data;
        bool fromTask;
    } cases[] = {
        {"the same addresses", TextAddress, DataAddress, true},
        {"bits above 23 and the low three differ", TextAddress | 0x83000005, DataAddress | 0x01000007, true},
        {"a switch inside a list", TextAddress, DataAddress, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rsp().setClipRatios(1);
        EXPECT_EQ(logged([&] { interpreter.loadMicrocode(c.text, c.data, c.fromTask); }), "");
        EXPECT_EQ(interpreter.currentGBI, table);
        EXPECT_EQ(rsp().clipRatios[0], 2) << "F3DEX2's reset runs for tasks and for switches";
    }

    // Other addresses are hashed again: now nothing matches, once per pair.
    EXPECT_EQ(logged([&] {
                  interpreter.loadMicrocode(TextAddress + 8, DataAddress, true);
                  interpreter.loadMicrocode(TextAddress + 8, DataAddress, true);
              }),
              NoMatch);
    EXPECT_EQ(interpreter.currentGBI, nullptr);
}

TEST_F(InterpreterTest, TheResetForATaskAndForASwitchInsideAListAreTheTablesOwn) {
    // F3D resets only for tasks; F3DEX for both.
    plant(GBIFamily::F3D, 1);
    plant(GBIFamily::F3DEX, 2, TextAddress + 0x4000, DataAddress + 0x4000);
    const float lookAtX[3] = {9, 9, 9};
    struct Case {
        uint32_t offset;
        bool fromTask;
        bool reset;
    } cases[] = {{0, true, true}, {0, false, false}, {0x4000, false, true}, {0x4000, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << (c.fromTask ? " task" : " switch"));
        rsp().setLookAtVectors(lookAtX, lookAtX);
        rsp().setFog(1, 1);
        interpreter.loadMicrocode(TextAddress + c.offset, DataAddress + c.offset, c.fromTask);
        EXPECT_EQ(rsp().fogMul, c.reset ? 256.0f : 1.0f);
        EXPECT_EQ(rsp().lookAt[0].y, c.reset ? 1.0f : 9.0f);
    }
}

TEST_F(InterpreterTest, ASwitchInsideAListClosesTheDrawCallFirst) {
    loadFamily(GBIFamily::F3DEX2);
    openPair();
    draw(1);
    interpreter.loadMicrocode(TextAddress, DataAddress, true);
    EXPECT_EQ(state->drawCall.triangleCount, 1u) << "a task keeps the draw call";
    interpreter.loadMicrocode(TextAddress, DataAddress, false);
    EXPECT_EQ(state->drawCall.triangleCount, 0u);
    EXPECT_EQ(lastProjection().drawCallCount, 1u);
}

TEST_F(InterpreterTest, TheWalkEndsAtTheFirstEndWithAnEmptyStack) {
    loadFamily(GBIFamily::F3DEX2);
    list().end().fullSync();
    walk();
    EXPECT_EQ(miWord & 0x20, 0u) << "the full sync after the end did not run";
    list().fullSync().end();
    walk();
    EXPECT_EQ(miWord & 0x20, 0x20u);
    EXPECT_EQ(state->displayListCounter, 2u);
    EXPECT_EQ(state->displayListAddress, ListAddress);
}

TEST_F(InterpreterTest, NestedCallsReturnToTheCommandAfterEachCall) {
    loadFamily(GBIFamily::F3DEX2);
    recordExtensionCommands();
    const uint32_t levels[3] = {ListAddress, ListAddress + 0x100, ListAddress + 0x200};
    list(levels[0]).raw(RecordOpcode << 24, 1).call(levels[1]).raw(RecordOpcode << 24, 5).end();
    list(levels[1]).raw(RecordOpcode << 24, 2).call(levels[2]).raw(RecordOpcode << 24, 4).end();
    list(levels[2]).raw(RecordOpcode << 24, 3).end();
    list(levels[2] + 0x100).raw(RecordOpcode << 24, 99).branch(levels[2] + 0x200);
    list(levels[2] + 0x200).raw(RecordOpcode << 24, 6).end();
    walk(levels[0]);
    EXPECT_EQ(recorded(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(state->displayListStack.empty());

    // A branch does not return: its list's end ends the walk.
    recorded().clear();
    list(ListAddress + 0x800).call(levels[2] + 0x100).raw(RecordOpcode << 24, 7).end();
    walk(ListAddress + 0x800);
    EXPECT_EQ(recorded(), (std::vector<uint32_t>{99, 6, 7}));
}

TEST_F(InterpreterTest, TheExtensionOpcodeWinsOverTheTable) {
    loadFamily(GBIFamily::F3DEX2);
    interpreter.currentGBI->handlers[RecordOpcode] = [](State&, const DisplayList*& cursor) {
        recorded().push_back(cursor->word1 + 1000);
    };
    list().raw(RecordOpcode << 24, 1).end();
    recordExtensionCommands();
    walk();
    interpreter.extendedOpcode = 0;
    walk();
    EXPECT_EQ(recorded(), (std::vector<uint32_t>{1, 1001}));
}

TEST_F(InterpreterTest, CallsNestAtMost64DeepAndEveryWalkHasACommandBudget) {
    loadFamily(GBIFamily::F3DEX2);
    recordExtensionCommands();
    // Lists 0 to depth - 1 each call the next; the last records and ends.
    const auto chain = [this](uint32_t depth) {
        for (uint32_t i = 0; i < depth; i++) {
            list(ListAddress + i * 0x10).call(ListAddress + (i + 1) * 0x10).end();
        }
        list(ListAddress + depth * 0x10).raw(RecordOpcode << 24, depth).end();
    };
    // Five pair commands, which their handler takes as one run, a recorded command and a branch
    // back: seven commands per round.
    const auto pairsInALoop = [this] {
        DisplayListWriter loop = list();
        for (uint32_t i = 0; i < 5; i++) {
            loop.triangles(0, 1, 2, 2, 1, 0);
        }
        loop.raw(RecordOpcode << 24, 0).branch(ListAddress);
    };
    struct Case {
        const char* name;
        std::function<void()> build;
        std::vector<uint32_t> recorded;
        size_t warnings;
        uint32_t roundCommands; // a list that runs until the budget ends it: its commands per round
    } cases[] = {
        {"64 nested calls", [&] { chain(64); }, {64}, 0, 0},
        {"65 nested calls", [&] { chain(65); }, {}, 1, 0},
        {"a list that calls itself", [&] { list().call(ListAddress); }, {}, 1, 0},
        {"a list that branches to itself", [&] { list().raw(RecordOpcode << 24, 0).branch(ListAddress); }, {}, 1, 2},
        {"a run of pair commands that branches back", pairsInALoop, {}, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded().clear();
        c.build();
        const std::string messages = logged([&] { walk(); });
        EXPECT_EQ(count(messages, "Vexil: "), c.warnings) << messages;
        EXPECT_EQ(count(messages, "\n"), c.warnings) << messages;
        if (c.roundCommands != 0) {
            // The budget ends the walk at its last command, inside a round: every command of a run
            // counts.
            const uint64_t budget = DisplayListInterpreter::CommandBudget;
            EXPECT_EQ(recorded().size(), budget / c.roundCommands);
            const uint32_t endsAt = ListAddress + uint32_t(budget % c.roundCommands) * 8;
            char ending[32];
            std::snprintf(ending, sizeof(ending), "it ends at 0x%08X", endsAt);
            EXPECT_EQ(count(messages, ending), 1u) << messages;
        } else {
            EXPECT_EQ(recorded(), c.recorded);
        }
        EXPECT_TRUE(state->displayListStack.empty());
        EXPECT_EQ(state->walkCommandsLeft, 0u);
    }
}

// A branch or call to the command that issues it ends the walk there with one warning naming that
// command, instead of running the whole command budget (or nesting to the depth limit). The
// commands before it ran; none after it does.
TEST_F(InterpreterTest, ABranchOrCallToItselfEndsTheWalkAtOnce) {
    loadFamily(GBIFamily::F3DEX2);
    recordExtensionCommands();
    constexpr uint32_t Self = ListAddress + 0x10;
    // A depth test on vertex 0 that the extension forces to branch.
    const uint32_t branchZ = (0x04u << 24) | (0u << 1);
    struct Case {
        const char* name;
        std::function<void(DisplayListWriter&)> issue; // written at Self
        bool forceBranch;
    } cases[] = {
        {"a branch", [](DisplayListWriter& w) { w.branch(Self); }, false},
        {"a call", [](DisplayListWriter& w) { w.call(Self); }, false},
        {"a forced depth branch", [&](DisplayListWriter& w) { w.raw(branchZ, 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorded().clear();
        state->rsp->setForceBranch(c.forceBranch ? 1 : 0);
        DisplayListWriter writer = list();
        writer.raw(RecordOpcode << 24, 1).rdpHalf1(Self);
        c.issue(writer);
        writer.raw(RecordOpcode << 24, 2).end();
        const std::string messages = logged([&] { walk(); });
        EXPECT_EQ(messages, "Vexil: display-list command at 0x00050010: it branches to itself; the list ends there\n");
        EXPECT_EQ(recorded(), (std::vector<uint32_t>{1}));
        EXPECT_TRUE(state->displayListStack.empty());
    }
    state->rsp->setForceBranch(0);
}

// Runs of every length up to past the longest run: the single triangle after each run is drawn on
// its own, never taken into the run. Both copies of the scan where the CPU has the wide one.
TEST_F(InterpreterTest, RunsOfPairCommandsEndAtTheFirstOtherCommand) {
    loadFamily(GBIFamily::F3DEX2);
    std::vector<bool> wideCopies = {false};
    if (state->rsp->widePairRuns) {
        wideCopies.push_back(true);
    }
    for (uint32_t length = 1; length <= RSP::MaxPairRun + 3; length++) {
        for (const bool wide : wideCopies) {
            SCOPED_TRACE(length);
            SCOPED_TRACE(wide ? "eight commands at a time" : "four commands at a time");
            restart();
            interpreter.setState(state.get());
            rsp().adoptGBI(*interpreter.currentGBI);
            rsp().widePairRuns = wide;
            writeVertices(rdram, VertexAddress,
                          {TestVertex{0, 0, 0, 0, 0, 0}, TestVertex{1, 0, 0, 0, 64, 0}, TestVertex{0, 1, 0, 0, 0, 64},
                           TestVertex{-1, 0, 0, 0, -64, 64}, TestVertex{0, -1, 0, 0, 64, 160},
                           TestVertex{0, 0, 0, 0, 64, 64}});
            DisplayListWriter writer = list();
            writer.vertices(VertexAddress, 6, 0);
            for (uint32_t k = 0; k < length; k++) {
                writer.triangles(0, 1, 2, 3, 4, 5);
            }
            writer.triangle(3, 4, 5).triangles(0, 1, 2, 3, 4, 5).end();
            walk();
            EXPECT_EQ(state->drawCall.triangleCount, 2 * length + 3);
        }
    }
}

TEST_F(InterpreterTest, PairCommandsTakenAsOneRunDrawAsEachOnItsOwn) {
    loadFamily(GBIFamily::F3DEX2);
    writeVertices(rdram, VertexAddress,
                  {TestVertex{0, 0, 0, 0, 0, 0}, TestVertex{1, 0, 0, 0, 64, 0}, TestVertex{0, 1, 0, 0, 0, 64},
                   TestVertex{-1, 0, 0, 0, -64, 64}, TestVertex{0, -1, 0, 0, 64, 160}, TestVertex{0, 0, 0, 0, 64, 64}});
    // G_QUAD has G_TRI2's layout and handler.
    const auto quad = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f) {
        return std::array<uint32_t, 2>{(0x07u << 24) | (a * 2 << 16) | (b * 2 << 8) | c * 2,
                                       (d * 2 << 16) | (e * 2 << 8) | f * 2};
    };
    // The same commands one after the other (runs of pairs, of quads, a single triangle between),
    // or each followed by a G_NOOP, which ends every run after its first command.
    const auto write = [&](bool separated) {
        DisplayListWriter writer = list();
        const auto gap = [&] {
            if (separated) {
                writer.raw(0, 0);
            }
        };
        writer.vertices(VertexAddress, 6, 0);
        gap();
        writer.triangles(0, 1, 2, 3, 4, 5);
        gap();
        writer.triangles(0, 2, 1, 3, 5, 4);
        gap();
        writer.triangles(3, 4, 5, 0, 9, 2);
        gap();
        for (const std::array<uint32_t, 2>& words : {quad(0, 1, 2, 3, 4, 5), quad(3, 4, 5, 0, 2, 1)}) {
            writer.raw(words[0], words[1]);
            gap();
        }
        writer.triangle(0, 1, 2);
        gap();
        writer.triangles(3, 4, 5, 0, 1, 2).triangles(0, 1, 2, 3, 4, 5).end();
    };
    std::string outcomes[2];
    for (int separated = 0; separated < 2; separated++) {
        restart();
        interpreter.setState(state.get());
        rsp().adoptGBI(*interpreter.currentGBI);
        rsp().setGeometryMode(CullBack);
        write(separated != 0);
        walk();
        const uint32_t triangles = state->drawCall.triangleCount;
        state->flushDrawCall();
        outcomes[separated] = dumpWorkload(workload) + "triangles " + std::to_string(triangles) + " used " +
                              std::to_string(rsp().usedVertexBits[0]);
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
    // Not (0, 9, 2): entry 9 was never loaded, so that triangle draws nothing.
    EXPECT_NE(outcomes[0].find("triangles 14 "), std::string::npos) << outcomes[0];
}

// Commands a handler takes after its own lie wholly inside the committed range, on an 8-byte
// boundary; a command below game memory wraps past the range.
TEST_F(InterpreterTest, CommandsInRangeLieWhollyInsideGameMemory) {
    const int64_t committed = int64_t(tavric::rdram::committed_size);
    const struct Case {
        const char* name;
        int64_t offset;
        uint32_t count;
        bool inRange;
    } cases[] = {
        {"the first command", 0, 1, true},
        {"three commands from the first", 0, 3, true},
        {"the last command", committed - 8, 1, true},
        {"two commands from the last", committed - 8, 2, false},
        {"three commands ending at the end", committed - 24, 3, true},
        {"three commands from the next to last", committed - 16, 3, false},
        {"no command at the end", committed, 0, true},
        {"one command at the end", committed, 1, false},
        {"a command off an 8-byte boundary", 4, 1, false},
        {"a command off an 8-byte boundary near the end", committed - 12, 1, false},
        {"a command below game memory", -8, 1, false},
        {"three commands from below game memory into it", -8, 3, false},
        {"more commands than game memory holds", 0, uint32_t(tavric::rdram::committed_size / 8 + 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* command =
            reinterpret_cast<const DisplayList*>(reinterpret_cast<uintptr_t>(rdram.get()) + uintptr_t(c.offset));
        EXPECT_EQ(DisplayListWalk::commandsInRange(*state, command, c.count), c.inRange);
        EXPECT_EQ(DisplayListWalk::commandsInRange(rdram.get(), command, c.count), c.inRange);
    }
}

TEST_F(InterpreterTest, CommandsAndTargetsOutsideGameMemoryEndTheList) {
    loadFamily(GBIFamily::F3DEX2);
    const uint32_t lastCommand = uint32_t(tavric::rdram::committed_size) - 8;
    state->setExtendedAddressing(1);
    struct Case {
        const char* name;
        std::function<void()> build;
        uint32_t start;
    } cases[] = {
        {"a list running off the end of game memory", [&] { list(lastCommand).raw(0, 0); }, lastCommand},
        {"a call past the committed range", [&] { list().call(0xA0000000); }, ListAddress},
        {"a branch past the committed range", [&] { list().branch(0xA0000100); }, ListAddress},
        {"a call off an 8-byte boundary", [&] { list().call(0x80000104); }, ListAddress},
        // Read from the middle, the first command's second word would end the list quietly.
        {"a list starting off an 8-byte boundary", [&] { list().raw(0, 0xDF000000).end(); }, ListAddress + 4},
        {"a texture rectangle whose coordinates lie past the end",
         [&] { list(lastCommand - 8).raw(0xE4000000, 0).raw(0xE1000000, 0); }, lastCommand - 8},
        {"a run of pair commands up to the end",
         [&] { list(lastCommand - 8).triangles(0, 1, 2, 3, 4, 5).triangles(0, 1, 2, 3, 4, 5); }, lastCommand - 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.build();
        const std::string messages = logged([&] { walk(c.start); });
        EXPECT_EQ(count(messages, "Vexil: "), 1u) << messages;
        EXPECT_TRUE(state->displayListStack.empty());
    }
    // The last command of game memory itself is read.
    list(lastCommand).end();
    EXPECT_EQ(logged([&] { walk(lastCommand); }), "");
}

TEST_F(InterpreterTest, WithoutAnIdentifiedMicrocodeNoCommandRunsAndTheTaskCompletes) {
    list().fullSync().end();
    for (int task = 0; task < 2; task++) {
        const std::string messages = logged([&] {
            interpreter.loadMicrocode(TextAddress, DataAddress, true);
            walk();
        });
        // One message for the pair, at its first task.
        EXPECT_EQ(messages, task == 0 ? NoMatch : "");
    }
    EXPECT_EQ(interpreter.currentGBI, nullptr);
    EXPECT_EQ(miWord & 0x20, 0u);
    EXPECT_EQ(state->displayListCounter, 2u);
}

// The game's patches write their control command with the F3D layout's G_SPNOOP opcode, 0x00.
// The microcodes the database knows digests of are of the F3DEX2 layout, where 0x00 is G_NOOP: the
// game's frames reach the F3DEX2 family's table and the extension stays off.
TEST_F(InterpreterTest, TheGamesControlCommandIsAPlainNoOperationInTheF3DEX2Layout) {
    namespace Ext = ExtendedGBI;
    loadFamily(GBIFamily::F3DEX2);
    EXPECT_EQ(interpreter.currentGBI->handlers[Ext::f3dNoopOpcode], &GBI::noop);
    interpreter.extendedDispatcher = record;
    list()
        .raw(Ext::controlWord0(Ext::f3dNoopOpcode), Ext::controlWord1(Ext::Operation::Enable, 0x64))
        .raw(Ext::commandWord0(0x64, Ext::Command::MatrixGroup), 0)
        .raw(2, 0)
        .end();
    walk();
    EXPECT_EQ(interpreter.extendedOpcode, 0);
    EXPECT_TRUE(recorded().empty());
}

class RawListTest : public InterpreterTest {
protected:
    static constexpr uint32_t RawAddress = 0x60000;

    // A shaded, textured, z-buffered triangle (22 commands) covering part of the screen.
    void writeTriangle(uint32_t address) {
        for (uint32_t i = 0; i < 22 * 2; i++) {
            writeU32(rdram, address + i * 4, 0);
        }
        writeU32(rdram, address, 0x0F000000 | (80 << 2));      // YL 80
        writeU32(rdram, address + 4, (60u << 18) | (40 << 2)); // YM 60, YH 40
        writeU32(rdram, address + 8, 100u << 16);              // XL
        writeU32(rdram, address + 16, 50u << 16);              // XH
    }
    void walkRaw(uint32_t start, uint32_t end) { interpreter.processRDPList(start, at(start), at(end)); }
    size_t rawVertices() const { return workload.rdpPositions.size() / 4; }
};

TEST_F(RawListTest, ATriangleSplitOverThreeListsIsDrawnOnceWithItsLastByte) {
    openPair();
    writeTriangle(RawAddress);
    const uint32_t end = RawAddress + 22 * 8;
    walkRaw(RawAddress, RawAddress + 40);
    EXPECT_EQ(rdp().partialCommand.filled, 40u);
    EXPECT_EQ(rdp().partialCommand.remaining, 22u * 8 - 40);
    walkRaw(RawAddress + 40, RawAddress + 120);
    EXPECT_EQ(rawVertices(), 0u);
    walkRaw(RawAddress + 120, end);
    EXPECT_EQ(rawVertices(), 3u);
    EXPECT_EQ(rdp().partialCommand.remaining, 0u);
    EXPECT_EQ(state->displayListCounter, 3u);
    // Whole, it is drawn at once too.
    walkRaw(RawAddress, end);
    EXPECT_EQ(rawVertices(), 6u);
}

TEST_F(RawListTest, ANullEndOnlyCountsTheList) {
    writeTriangle(RawAddress);
    walkRaw(RawAddress, RawAddress + 40);
    const RDP::PartialCommand before = rdp().partialCommand;
    interpreter.processRDPList(RawAddress, at(RawAddress), nullptr);
    EXPECT_EQ(state->displayListCounter, 2u);
    EXPECT_EQ(state->displayListAddress, RawAddress);
    EXPECT_EQ(rdp().partialCommand.filled, before.filled);
    EXPECT_EQ(rdp().partialCommand.remaining, before.remaining);
}

TEST_F(RawListTest, RawCommandsTakeTheirOwnLengthsAndPhysicalAddresses) {
    rsp().setSegment(1, 0x100000);
    // The image command takes a physical address; a raw texture rectangle is two commands, so its
    // second one (which reads like another image command) does not run.
    DisplayListWriter(rdram, RawAddress, Layout::F3DEX2)
        .raw(0x3D100000, 0x01002000)
        .raw(0x24000000, 0)
        .raw(0x3D000000, 0x01000000);
    walkRaw(RawAddress, RawAddress + 24);
    EXPECT_EQ(rdp().textureImage.address, 0x2000u);
    EXPECT_EQ(rdp().textureImage.siz, 2u);
}

} // namespace
} // namespace Vexil::test
