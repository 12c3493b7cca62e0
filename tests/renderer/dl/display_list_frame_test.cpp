// A synthetic F3DEX2 display list (images, viewport, matrices, a call to a list of vertices and a
// triangle, the return, the end) walked through a planted microcode gives the expected workload
// dump, in process and through the dlwalk tool run on files written here; and dlwalk's errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>

#include "child_process.h"
#include "display_list_writer.h"
#include "game_memory.h"
#include "temp_folder.h"
#include "vexil/display_list_interpreter.h"
#include "vexil/state.h"
#include "vexil/workload.h"
#include "vexil/workload_dump.h"

namespace Vexil::test {
namespace {

// A fixed-point matrix takes 64 bytes, so the projection at 0x1000, the model matrix at 0x1040 and
// the viewport at 0x1080 adjoin without overlapping.
constexpr uint32_t ProjectionAddress = 0x1000;
constexpr uint32_t ModelAddress = 0x1040;
constexpr uint32_t ViewportAddress = 0x1080;
constexpr uint32_t VertexAddress = 0x2000;
constexpr uint32_t MainList = 0x30000;
constexpr uint32_t SubList = 0x31000;
// The planted text is 0x1390 bytes and ends at 0x41390, below the data at 0x42000. A larger text
// size would need the data moved up.
constexpr uint32_t TextAddress = 0x40000;
constexpr uint32_t DataAddress = 0x42000;
// Length of the memory image written for the tool. It must lie past every block above: the
// highest, the microcode data, ends at 0x42420. The colour and depth images at 0x100000 and
// 0x200000 are outside it, and the tool's dump is still expected to be the same.
constexpr uint32_t ImageBytes = 0x50000;

// What the walk records: the pair of the two images, one projection (an identity projection is
// orthographic) with its transforms, the model matrix, three vertices and one visible triangle.
constexpr const char* ExpectedDump =
    R"(workload stamp=1 pairs=1 submittedPairs=0 drawCalls=1 loadsAtUpdate=0 vertices=3 id=0 present=0 repeatedForVI=0 paused=0
presentation frameRate=0 viRectangle=(0,0,0,0) offscreen=0 viFramebufferDrawn=0 viFramebufferAddress=0x00000000 ditherNoise=1.0000 wrapPeriod=(8092.0000,8092.0000) secondIndexCount=0
debugger limits=(0,0,0,0) pausedWeight=0.0000 cameraOverride=0x0000000000000000 camera64=0x0000000000000000 camera32=0x00000000
pair 0 color=0x00100000/fmt0/siz2/w320 depth=0x00200000 flush=0 colorChanged=0 depthChanged=0 clearsDepth=0 depthRead=0 depthWrite=0 syncRequired=0 fillRectsOnly=0 projections=1 drawCalls=1 dither=(1,0,0,0) scissor=(0,0,8192,8192) colorArea=(320,240,960,720) viewport=(0,0,1280,960) depthArea=null displayList=0x00000000/0 discards=() startOperations=0 endOperations=0
projection 0.0 type=Orthographic transform=1 drawCalls=1 lights=0 area=(0,0,8192,8192) flag=0 ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0
drawcall 0.0.0 index=0 triangles=1 faceStart=0 rdpVertexStart=0 world=1..1 tiles=0+0 loads=0+0 combiner=0x00000000,0x00000000 otherMode=0x00000000,0x00000000 geometry=0x00800400 flags=0x00000000 scissor=(0,0,8192,8192) scissorOrigins=0x800,0x800 scissorMode=0 rect=null rectOrigins=0x800,0x800 rectSteps=0,0 rectFlag=0 textureOn=0 textureTile=0 textureLevels=0 fill=0x00000000 prim=(0.0000,0.0000,0.0000,0.0000) primLOD=(0.0000,0.0000) primDepth=(0.0000,0.0000) env=(0.0000,0.0000,0.0000,0.0000) fog=(0.0000,0.0000,0.0000,0.0000) blend=(0.0000,0.0000,0.0000,0.0000) keyCenter=(0.0000,0.0000,0.0000,0.0000) keyScale=(0.0000,0.0000,0.0000,0.0000) convertK=(0,0,0,0,0,0) objRenderMode=0x00000000 cullBoth=0x00000600 smooth=0x00200000 noNearClipping=0 vertexTest=0/0 extendedRDP=0x00000000 changes=0x00000000 highlight=0x00000000 interpolation=0
vertex 0 pos=(0.0000,0.0000,0.0000) vel=(0.0000,0.0000,0.0000) tc=(0.0000,0.0000) tcVel=(0.0000,0.0000) col=(255,0,0,255) viewProj=1 world=1 fog=0 light=0+0 lookAt=0 clip=(-0.5000,-0.5000,0.0000,1.0000) screen=(80.0000,180.0000,0.5000,1.0000)
vertex 1 pos=(1.0000,0.0000,0.0000) vel=(0.0000,0.0000,0.0000) tc=(0.0000,0.0000) tcVel=(0.0000,0.0000) col=(0,255,0,255) viewProj=1 world=1 fog=0 light=0+0 lookAt=0 clip=(0.5000,-0.5000,0.0000,1.0000) screen=(240.0000,180.0000,0.5000,1.0000)
vertex 2 pos=(0.0000,1.0000,0.0000) vel=(0.0000,0.0000,0.0000) tc=(0.0000,0.0000) tcVel=(0.0000,0.0000) col=(0,0,255,255) viewProj=1 world=1 fog=0 light=0+0 lookAt=0 clip=(-0.5000,0.5000,0.0000,1.0000) screen=(80.0000,60.0000,0.5000,1.0000)
face 0 0 1 2
projectiontransform 0 group=0 origin=0x000 clip=(1,1,-1,-1) viewportScale=(1.0000,1.0000,1.0000) viewportTranslate=(0.0000,0.0000,0.0000)
view 0 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
proj 0 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
viewproj 0 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
projectiontransform 1 group=0 origin=0x800 clip=(2,2,-2,-2) viewportScale=(160.0000,120.0000,0.4990) viewportTranslate=(160.0000,120.0000,0.5000)
view 1 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
proj 1 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
viewproj 1 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
world 0 group=0 address=0x00000000/0x00000000 firstVertex=0 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
world 1 group=0 address=0x00001040/0x00001040 firstVertex=0 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (-0.5000,-0.5000,0.0000,1.0000)
transformgroup 0 0xFFFFFFFF decompose=1 POS 2 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 0 TC 0 TILE 2 LOOKAT 2 ORDER 1 ASPECT 0 EDIT 0
matrixaddress 0x00001000 -> 1
matrixaddress 0x00001040 -> 1
)";

// Builds the whole scene in game memory in its constructor, so the in-process walk and the dlwalk
// runs derived from it start from identical bytes.
class SyntheticListTest : public ::testing::Test {
protected:
    SyntheticListTest() {
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        // The translation sits in the last row, as vertices are row vectors. Vertex 0 at the
        // origin becomes clip (-0.5, -0.5), and the viewport takes it to x = 160 - 0.5 * 160 = 80
        // and y = 120 + 0.5 * 120 = 180, the screen position in the dump.
        const float model[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.5f, -0.5f, 0, 1}};
        writeFixedPointMatrix(rdram, ProjectionAddress, identity);
        writeFixedPointMatrix(rdram, ModelAddress, model);
        // X and Y are in quarter pixels and Z in 1/1024ths: 640 / 4 = 160, 480 / 4 = 120, 511 /
        // 1024 = 0.4990 and 512 / 1024 = 0.5, the scale and translation of projection transform 1.
        writeViewport(rdram, ViewportAddress, {640, 480, 511}, {640, 480, 512});
        // Two vertices carry a texture coordinate of 1024, but no command in the list turns
        // texturing on and the dump shows tc as zero for all three.
        writeVertices(rdram, VertexAddress,
                      {TestVertex{0, 0, 0, 0, 0, 0, {255, 0, 0, 255}},
                       TestVertex{1, 0, 0, 0, 1024, 0, {0, 255, 0, 255}},
                       TestVertex{0, 1, 0, 0, 0, 1024, {0, 0, 255, 255}}});
        // State comes first and the call last, because the triangle in the called list is recorded
        // with the images, matrices and geometry mode in force at that moment. The geometry
        // command clears nothing and adds 0x400, so the dumped 0x00800400 also keeps a bit that
        // this list never set.
        DisplayListWriter(rdram, MainList, Layout::F3DEX2)
            .colorImage(0, 2, 320, 0x100000)
            .depthImage(0x200000)
            .viewport(ViewportAddress)
            .matrix(ProjectionAddress, true, true, false)
            .matrix(ModelAddress, false, true, false)
            .geometryMode(0, 0x00000400)
            .call(SubList)
            .end();
        // The end of this list returns to the main list, whose own end then stops the walk.
        DisplayListWriter(rdram, SubList, Layout::F3DEX2).vertices(VertexAddress, 3, 0).triangle(0, 1, 2).end();
        microcode = plantMicrocode(rdram, nullptr, "planted F3DEX2", GBIFamily::F3DEX2, TextAddress, 0x1390,
                                   DataAddress, 0x420, 5);
    }

    TestRDRAM rdram;
    // Keeps the name, sizes and hashes of the planted blocks; the database rows in process and the
    // row file for the tool are both made from it.
    PlantedMicrocode microcode;
};

TEST_F(SyntheticListTest, TheWalkRecordsTheExpectedWorkload) {
    // Declared before the state, which is given its address, so that it outlives it.
    uint32_t miWord = 0;
    State state(rdram, &miWord, {});
    Workload workload;
    // The stamp given here is the stamp=1 at the head of the expected dump.
    workload.begin(1);
    state.setCurrentWorkload(&workload);
    DisplayListInterpreter interpreter;
    GBIDatabase& database = interpreter.registry.database();
    // Both rows below name this one entry, so the text hash and the data hash identify the same
    // microcode.
    const uint32_t entry = database.addEntry(GBIEntry{microcode.name, GBIFamily::F3DEX2});
    database.addTextRow(GBIHashRow{microcode.textSize, microcode.textHash, {entry}});
    database.addDataRow(GBIHashRow{microcode.dataSize, microcode.dataHash, {entry}});
    interpreter.setState(&state);
    state.rsp->reset();
    interpreter.loadMicrocode(TextAddress, DataAddress, true);
    // Stops the test here if the planted microcode was not recognised, since the walk below
    // depends on the F3DEX2 command table.
    ASSERT_EQ(interpreter.currentGBI, &interpreter.registry.table(GBIFamily::F3DEX2));
    // The same place is passed twice, as a game address and as a host pointer to it; the two must
    // agree.
    interpreter.processDisplayList(MainList, reinterpret_cast<const DisplayList*>(rdram.get() + MainList));
    // The triangle is still in the open draw call when the list ends. Without this flush it would
    // not be among the workload's draw calls.
    state.flushDrawCall();
    // The call pushed a return position and the end of the sub-list must have taken it off again.
    EXPECT_TRUE(state.displayListStack.empty());
    EXPECT_EQ(dumpWorkload(workload), ExpectedDump);
}

// Writes the base fixture's memory to files and runs the tool on them. The base constructor has
// finished before this one starts, so the image holds the complete scene.
class DlwalkTest : public SyntheticListTest {
protected:
    DlwalkTest() {
        // The length is given explicitly because the image is full of zero bytes, at which a plain
        // C string would end.
        write("image.bin", std::string(reinterpret_cast<const char*>(rdram.get()), ImageBytes));
        // Addresses go in as the console's cached virtual addresses: the list at 0x30000 is
        // written as 0x80030000, and the tool has to bring it back to an offset in the image.
        const auto task = taskRecord(0x80000000 | TextAddress, 0x80000000 | DataAddress, 0x80000000 | MainList);
        write("task.bin", std::string(task.begin(), task.end()));
        write("rows.txt", rowFileLines(microcode));
    }

    std::string path(const std::string& name) const { return (folder.path() / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        // Binary mode keeps the bytes as they are, and the stream closes on return, so the file is
        // complete before the tool opens it.
        std::ofstream out(folder.path() / name, std::ios::binary);
        out << bytes;
    }
    // Runs the tool; its exit status and everything it printed.
    std::pair<int, std::string> dlwalk(const std::vector<std::string>& args) {
        test_support::ChildProcess child = test_support::ChildProcess::exec(DLWALK_PROGRAM, args, {});
        bool timedOut = false;
        // The limit keeps a walk that does not end from hanging the test run.
        const int status = child.wait_for_exit(std::chrono::seconds(120), &timedOut);
        EXPECT_FALSE(timedOut);
        // A tool killed by a signal gives -1, so a crash cannot be taken for the exit status 2 of
        // a reported error.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, child.output()};
    }

    // Members are constructed before the constructor body runs, so the folder is there when the
    // body writes its files.
    test_support::TempFolder folder{"dlwalk"};
};

TEST_F(DlwalkTest, PrintsTheMicrocodeAndTheWorkload) {
    const auto [status, output] = dlwalk({path("image.bin"), path("task.bin"), path("rows.txt")});
    EXPECT_EQ(status, 0);
    // Compares the entire output, so a successful run may print nothing besides the microcode line
    // and the dump.
    EXPECT_EQ(output, std::string("microcode \"planted F3DEX2\" family F3DEX2\n") + ExpectedDump);
}

TEST_F(DlwalkTest, BadFilesGiveOneLineAndStatus2) {
    // One byte short of the console's 64-byte task record.
    write("short-task.bin", std::string(63, '\0'));
    // The list starts at 0x4FFFC, inside the image, but a command is 8 bytes long and its second
    // word would lie past the end. A check of the start address alone would let it through.
    const auto outside = taskRecord(TextAddress, DataAddress, ImageBytes - 4);
    write("outside-task.bin", std::string(outside.begin(), outside.end()));
    write("empty.bin", "");
    // The third column has a word where a number belongs.
    write("bad-rows.txt", "text 0x1390 zero 7 0 0 0 name\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"no task", {path("image.bin")}},
        {"a missing image", {path("missing.bin"), path("task.bin")}},
        {"an empty image", {path("empty.bin"), path("task.bin")}},
        {"a short task", {path("image.bin"), path("short-task.bin")}},
        {"a display list outside the image", {path("image.bin"), path("outside-task.bin")}},
        {"a malformed row", {path("image.bin"), path("task.bin"), path("bad-rows.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, output] = dlwalk(c.args);
        EXPECT_EQ(status, 2);
        // Searching backwards from position 0 can match at the very start alone, so this asks for
        // output that begins with the prefix.
        EXPECT_EQ(output.rfind("dlwalk: ", 0), 0u) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
}

TEST_F(DlwalkTest, AnUnknownMicrocodeWalksNothing) {
    const auto [status, output] = dlwalk({path("image.bin"), path("task.bin")});
    // Without the row file the planted hashes match no known microcode. That is reported in the
    // output, yet the run still counts as a success.
    EXPECT_EQ(status, 0);
    EXPECT_NE(output.find("Unable to find a matching GBI"), std::string::npos) << output;
    EXPECT_NE(output.find("microcode not identified\n"), std::string::npos) << output;
    // The leading newline ties the match to the start of a line, as face records are dumped one to
    // a line; finding none shows that no triangle was recorded.
    EXPECT_EQ(output.find("\nface "), std::string::npos) << output;
}

} // namespace
} // namespace Vexil::test
