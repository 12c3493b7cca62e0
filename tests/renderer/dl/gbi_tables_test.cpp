// The families' command tables: every slot of each family against the published command tables
// (written out here slot by slot), the common RDP commands in both layouts, the constants, and
// the reset callbacks.
#include <gtest/gtest.h>

#include <map>

#include "vexil/gbi.h"
#include "vexil/gbi_handlers.h"

namespace Vexil::test {
namespace {

using Slots = std::map<uint32_t, CommandHandler>;

// The RDP commands of every display-list family, image commands with segmented addresses.
Slots commonSlots() {
    // There is no entry for 0xF1: the F3DEX2 layout adds it as G_RDPHALF_2, and in the F3D layout
    // it stays empty. Several families replace entries from this set, such as 0x00, 0xE4 or 0xEF.
    return {{0x00, GBI::noop},
            {0xE4, RDPCommands::texRect},
            {0xE5, RDPCommands::texRectFlip},
            {0xE6, RDPCommands::loadSync},
            {0xE7, RDPCommands::pipeSync},
            {0xE8, RDPCommands::tileSync},
            {0xE9, RDPCommands::fullSync},
            {0xEA, RDPCommands::setKeyGB},
            {0xEB, RDPCommands::setKeyR},
            {0xEC, RDPCommands::setConvert},
            {0xED, RDPCommands::setScissor},
            {0xEE, RDPCommands::setPrimDepth},
            {0xEF, RDPCommands::setOtherMode},
            {0xF0, RDPCommands::loadTLUT},
            {0xF2, RDPCommands::setTileSize},
            {0xF3, RDPCommands::loadBlock},
            {0xF4, RDPCommands::loadTile},
            {0xF5, RDPCommands::setTile},
            {0xF6, RDPCommands::fillRect},
            {0xF7, RDPCommands::setFillColor},
            {0xF8, RDPCommands::setFogColor},
            {0xF9, RDPCommands::setBlendColor},
            {0xFA, RDPCommands::setPrimColor},
            {0xFB, RDPCommands::setEnvColor},
            {0xFC, RDPCommands::setCombine},
            {0xFD, F3D::setTextureImage},
            {0xFE, F3D::setDepthImage},
            {0xFF, F3D::setColorImage}};
}

// Takes the base table by value and edits that copy, so one base can serve several families. A
// handler in changes adds or replaces an entry, and nullptr removes one.
Slots with(Slots slots, const Slots& changes) {
    for (const auto& [opcode, handler] : changes) {
        if (handler == nullptr) {
            // Erasing makes the opcode count as empty in expectSlots. F3DWaveRace uses this for
            // 0xB4, because its two G_RDPHALF commands sit one opcode lower than in F3D.
            slots.erase(opcode);
        } else {
            slots[opcode] = handler;
        }
    }
    return slots;
}

Slots f3dSlots() {
    // The last entry replaces the no-op that commonSlots gives 0x00, while 0xC0 stays a no-op.
    return with(commonSlots(), {{0x01, F3D::matrix},
                                {0x03, F3D::moveMem},
                                {0x04, F3D::vertex},
                                {0x06, F3D::displayList},
                                {0x09, F3D::sprite2DBase},
                                {0xB3, F3D::rdpHalf2},
                                {0xB4, F3D::rdpHalf1},
                                {0xB5, F3D::quad},
                                {0xB6, F3D::clearGeometryMode},
                                {0xB7, F3D::setGeometryMode},
                                {0xB8, F3D::endDisplayList},
                                {0xB9, F3D::setOtherModeL},
                                {0xBA, F3D::setOtherModeH},
                                {0xBB, F3D::texture},
                                {0xBC, F3D::moveWord},
                                {0xBD, F3D::popMatrix},
                                {0xBE, F3D::cullDisplayList},
                                {0xBF, F3D::tri1},
                                {0xC0, GBI::noop},
                                // The extension's control command rides on G_SPNOOP.
                                {0x00, handleExtensionHook}});
}

Slots f3dexSlots() {
    // Four entries replace F3D's: the vertex, quad, cull and single triangle commands. The other
    // four, 0xAF to 0xB2, are opcodes that F3D leaves empty.
    return with(f3dSlots(), {{0x04, F3DEX::vertex},
                             {0xAF, F3DEX::loadUcode},
                             {0xB0, F3DEX::branchZ},
                             {0xB1, F3DEX::tri2},
                             {0xB2, F3DEX::modifyVertex},
                             {0xB5, F3DEX::quad},
                             {0xBE, F3DEX::cullDisplayList},
                             {0xBF, F3DEX::tri1}});
}

Slots f3dex2Slots() {
    // Starts from the common commands and not from F3D, because the opcodes moved: 0x04 is a
    // vertex load in F3D and a branch here. Handlers from F3D and F3DEX appear again where a
    // command kept its fields. 0x00 stays a no-op since the extension hook sits at 0xE0, and 0xEF
    // goes to the RSP's form instead of the RDP's.
    return with(commonSlots(),
                {{0x01, F3DEX2::vertex},        {0x02, F3DEX::modifyVertex},   {0x03, F3DEX::cullDisplayList},
                 {0x04, F3DEX::branchZ},        {0x05, F3DEX2::tri1},          {0x06, F3DEX2::tri2},
                 {0x07, F3DEX2::quad},          {0x08, F3DEX2::line3DSlot},    {0xE0, handleExtensionHook},
                 {0xD5, F3DEX2::special1},      {0xD6, F3DEX2::dmaIO},         {0xD7, F3DEX2::texture},
                 {0xD8, F3DEX2::popMatrix},     {0xD9, F3DEX2::geometryMode},  {0xDA, F3DEX2::matrix},
                 {0xDB, F3DEX2::moveWord},      {0xDC, F3DEX2::moveMem},       {0xDD, F3DEX::loadUcode},
                 {0xDE, F3D::displayList},      {0xDF, F3D::endDisplayList},   {0xE1, F3D::rdpHalf1},
                 {0xE2, F3DEX2::setOtherModeL}, {0xE3, F3DEX2::setOtherModeH}, {0xEF, F3DEX2::rdpSetOtherMode},
                 {0xF1, F3D::rdpHalf2}});
}

// Builds a table from a pointer to one of the setup methods, so the tests can list the families as
// data.
GBI build(void (GBI::*setup)()) {
    GBI gbi;
    // This has to come before the setup, which puts the family's own handlers over some of the RDP
    // slots, for example 0xEF in F3DEX2 or 0xE4 in S2DEX. The argument true selects the
    // display-list opcodes with segmented image addresses.
    gbi.fillRDPCommands(true);
    (gbi.*setup)();
    return gbi;
}

void expectSlots(const GBI& gbi, const Slots& expected) {
    // Walks all 256 opcodes and not just the expected ones, so a handler in a slot that should be
    // empty fails as well as a missing one.
    for (uint32_t opcode = 0; opcode < 256; opcode++) {
        const auto found = expected.find(opcode);
        // An opcode that the expected table does not name must hold a null handler.
        const CommandHandler want = found != expected.end() ? found->second : nullptr;
        EXPECT_EQ(gbi.handlers[opcode], want) << "opcode 0x" << std::hex << opcode;
    }
}

// Most families are written as their base table plus the differences. F3DGE007 takes 0xBD as a
// move word where F3D pops a matrix, and the two line families each change a single slot of F3DEX
// or F3DEX2.
TEST(CommandTableTest, EverySlotOfEachFamily) {
    struct Case {
        const char* name;
        void (GBI::*setup)();
        Slots slots;
    } cases[] = {
        {"F3D", &GBI::setupF3D, f3dSlots()},
        {"F3DGE007", &GBI::setupF3DGE007, with(f3dSlots(), {{0xB1, F3DGE007::tri4}, {0xBD, F3D::moveWord}})},
        {"F3DPD", &GBI::setupF3DPD,
         with(f3dSlots(), {{0x04, F3DPD::vertex}, {0x07, F3DPD::setVertexColorBase}, {0xB1, F3DGE007::tri4}})},
        {"F3DWaveRace", &GBI::setupF3DWaveRace,
         with(f3dSlots(), {{0x04, F3DWaveRace::vertex},
                           {0xB1, F3DWaveRace::tri2},
                           {0xB2, F3D::rdpHalf2},
                           {0xB3, F3D::rdpHalf1},
                           {0xB4, nullptr},
                           {0xB5, F3DWaveRace::quad},
                           {0xBF, F3DWaveRace::tri1}})},
        {"F3DEX", &GBI::setupF3DEX, f3dexSlots()},
        {"L3DEX", &GBI::setupL3DEX, with(f3dexSlots(), {{0xB5, L3DEX::line3D}})},
        {"F3DEX2", &GBI::setupF3DEX2, f3dex2Slots()},
        {"F3DZEX2", &GBI::setupF3DZEX2, with(f3dex2Slots(), {{0x04, F3DZEX2::branchW}})},
        {"L3DEX2", &GBI::setupL3DEX2, with(f3dex2Slots(), {{0x08, L3DEX2::line3D}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is built anew for each case, so no slot can be left over from another family.
        expectSlots(build(c.setup), c.slots);
    }
}

// Only the listed slots are compared here, unlike the test above, so a further slot in either
// table would not fail. The object and background handlers are the same functions in both families
// at different opcodes: objLoadTxtr is at 0xC1 in S2DEX and at 0x05 in S2DEX2.
TEST(CommandTableTest, TheTwoDimensionalFamiliesShareTheirLayoutsFlowAndModeCommands) {
    struct Case {
        const char* name;
        void (GBI::*setup)();
        Slots slots;
    } cases[] = {
        {"S2DEX",
         &GBI::setupS2DEX,
         {{0x00, handleExtensionHook},
          {0x01, S2DEX::bg1Cyc},
          {0x02, S2DEX::bgCopy},
          {0xB1, S2DEX::objRenderMode},
          {0xC1, S2DEX::objLoadTxtr},
          {0xC2, S2DEX::objLdtxSprite},
          {0xC3, S2DEX::objLdtxRect},
          {0xC4, S2DEX::objLdtxRectR},
          {0x06, F3D::displayList},
          {0xAF, F3DEX::loadUcode},
          {0xB3, F3D::rdpHalf2},
          {0xB4, F3D::rdpHalf1},
          {0xB8, F3D::endDisplayList},
          {0xB9, F3D::setOtherModeL},
          {0xBA, F3D::setOtherModeH},
          {0xBC, S2DEX::moveWord},
          {0xE4, S2DEX::texRect},
          {0xFD, F3D::setTextureImage}}},
        {"S2DEX2",
         &GBI::setupS2DEX2,
         {{0x00, GBI::noop},
          {0xE0, handleExtensionHook},
          {0x05, S2DEX::objLoadTxtr},
          {0x06, S2DEX::objLdtxSprite},
          {0x07, S2DEX::objLdtxRect},
          {0x08, S2DEX::objLdtxRectR},
          {0x09, S2DEX::bg1Cyc},
          {0x0A, S2DEX::bgCopy},
          {0x0B, S2DEX::objRenderMode},
          {0xDB, S2DEX2::moveWord},
          {0xDD, F3DEX::loadUcode},
          {0xDE, F3D::displayList},
          {0xDF, F3D::endDisplayList},
          {0xE1, F3D::rdpHalf1},
          {0xE2, F3DEX2::setOtherModeL},
          {0xE3, F3DEX2::setOtherModeH},
          {0xE4, S2DEX2::texRect},
          {0xEF, F3DEX2::rdpSetOtherMode},
          {0xF1, F3D::rdpHalf2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GBI gbi = build(c.setup);
        for (const auto& [opcode, handler] : c.slots) {
            EXPECT_EQ(gbi.handlers[opcode], handler) << "opcode 0x" << std::hex << opcode;
        }
        // Neither has G_VTX or G_MTX of its layout.
        EXPECT_EQ(gbi.handlers[0x04], nullptr);
        // 0xDA is the matrix opcode of the F3DEX2 layout, and 0x04 above is the vertex opcode of
        // the F3D layout. Both are checked in both families.
        EXPECT_EQ(gbi.handlers[0xDA], nullptr);
    }
}

// The expected table is derived from the display-list one by moving the opcodes down, and then the
// entries that differ in a raw list are replaced.
TEST(CommandTableTest, TheRawTableHasTheRDPCommandsAtTheirOwnOpcodes) {
    GBI raw;
    raw.fillRDPCommands(false);
    Slots expected;
    for (const auto& [opcode, handler] : commonSlots()) {
        // Opcode 0 has no counterpart at or above 0xC0, and the unsigned subtraction would wrap to
        // 0xFFFFFF40. It is entered by hand after the loop.
        if (opcode != 0) {
            // 0xE4 becomes 0x24 and 0xFF becomes 0x3F.
            expected[opcode - 0xC0] = handler;
        }
    }
    expected[0x00] = GBI::noop;
    // Texture rectangles have separate raw handlers. The display-list ones take their texture
    // operands from the two commands that follow.
    expected[0x24] = RDPCommands::rawTexRect;
    expected[0x25] = RDPCommands::rawTexRectFlip;
    // No segment translation in a raw list.
    expected[0x3D] = RDPCommands::setTextureImage;
    expected[0x3E] = RDPCommands::setDepthImage;
    expected[0x3F] = RDPCommands::setColorImage;
    // Eight opcodes, 0x08 to 0x0F, share one triangle handler. The display-list tables have no
    // such entries from commonSlots, so they are added here.
    for (uint32_t opcode = 0x08; opcode <= 0x0F; opcode++) {
        expected[opcode] = RDPCommands::rawTriangle;
    }
    expectSlots(raw, expected);
}

// Every family uses one of two constant maps, and its reset callbacks are compared as function
// pointers without being called.
TEST(CommandTableTest, ConstantsAndResetsOfEachLayout) {
    const std::map<uint32_t, uint32_t> f3dLayout = {{0, 0x0},    {1, 0x1},    {2, 0x0},    {3, 0x2},
                                                    {4, 0x0},    {5, 0x4},    {6, 0x2},    {7, 0x200},
                                                    {8, 0x1000}, {9, 0x2000}, {10, 0x3000}};
    // Ids 0, 2, 3 and 4 have the same values in both layouts. Ids 1 and 5 exchange 0x1 and 0x4, id
    // 6 loses its bit, and ids 7 to 10 move to other bits, so a table that took the wrong layout's
    // map would fail.
    const std::map<uint32_t, uint32_t> f3dex2Layout = {{0, 0x0},   {1, 0x4},   {2, 0x0},   {3, 0x2},
                                                       {4, 0x0},   {5, 0x1},   {6, 0x0},   {7, 0x200000},
                                                       {8, 0x200}, {9, 0x400}, {10, 0x600}};
    using Reset = void (*)(State&);
    struct Case {
        const char* name;
        void (GBI::*setup)();
        // Points to one of the two maps above, so families of the same layout share one expected
        // map.
        const std::map<uint32_t, uint32_t>* constants;
        Reset fromTask;
        // Null for the four families whose tables have no G_LOAD_UCODE slot at 0xAF. The families
        // that do have such a command expect a callback here. S2DEX2 alone has different callbacks
        // for the two ways in.
        Reset fromDisplayList;
    } cases[] = {
        {"F3D", &GBI::setupF3D, &f3dLayout, F3D::reset, nullptr},
        {"F3DGE007", &GBI::setupF3DGE007, &f3dLayout, F3D::reset, nullptr},
        {"F3DPD", &GBI::setupF3DPD, &f3dLayout, F3D::reset, nullptr},
        {"F3DWaveRace", &GBI::setupF3DWaveRace, &f3dLayout, F3D::reset, nullptr},
        {"F3DEX", &GBI::setupF3DEX, &f3dLayout, F3D::reset, F3D::reset},
        {"L3DEX", &GBI::setupL3DEX, &f3dLayout, F3D::reset, F3D::reset},
        {"S2DEX", &GBI::setupS2DEX, &f3dLayout, S2DEX::reset, S2DEX::reset},
        {"F3DEX2", &GBI::setupF3DEX2, &f3dex2Layout, F3DEX2::reset, F3DEX2::reset},
        {"F3DZEX2", &GBI::setupF3DZEX2, &f3dex2Layout, F3DEX2::reset, F3DEX2::reset},
        {"L3DEX2", &GBI::setupL3DEX2, &f3dex2Layout, F3DEX2::reset, F3DEX2::reset},
        {"S2DEX2", &GBI::setupS2DEX2, &f3dex2Layout, S2DEX2::resetFromTask, S2DEX2::resetFromDisplayList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GBI gbi = build(c.setup);
        // Copied into an ordered map, so the comparison doesn't depend on the order in which the
        // table keeps its constants.
        const std::map<uint32_t, uint32_t> constants(gbi.constants.begin(), gbi.constants.end());
        EXPECT_EQ(constants, *c.constants);
        EXPECT_EQ(gbi.resetFromTask, c.fromTask);
        EXPECT_EQ(gbi.resetFromDisplayList, c.fromDisplayList);
        // Storing the constants replaces the map.
        gbi.constants[99] = 1;
        (gbi.*c.setup)();
        // The setup has now run twice on the same table. Id 99 lies outside the ids 0 to 10 that
        // the layouts use, so finding it would mean the second run had merged its constants into
        // the old ones.
        EXPECT_EQ(gbi.constants.count(99), 0u);
    }
}

} // namespace
} // namespace Vexil::test
