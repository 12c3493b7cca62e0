// The workload's text dump: a golden dump of a small hand-built frame, and arrays that disagree
// in length are printed with placeholders instead of being read past their end.
#include <memory>

#include <gtest/gtest.h>

#include "vexil/workload_dump.h"

namespace Vexil {
namespace {

// One pair with one perspective projection holding one draw call of one triangle over three
// vertices, as a frame's recording would leave it.
std::unique_ptr<Workload> makeFrame() {
    auto w = std::make_unique<Workload>();
    // No matrices or transform groups are added in this function; the golden text shows identity
    // matrices and one group at index 0, which is what the zero indices below refer to.
    w->begin(42);
    // The arguments appear in the pair's line as the colour address, format 0, size 2, width 320
    // and the depth address.
    w->addFramebufferPair(0x00100000, 0, 2, 320, 0x00200000);
    // The reference is taken after the pair is added, so the settings below go to that pair.
    FramebufferPair& pair = w->fbPairs.current();
    pair.displayListAddress = 0x80123450;
    pair.displayListCounter = 7;
    // The projection comes before the draw call, which the dump then lists beneath it as 0.0.0.
    pair.appendProjection(0, ProjectionType::Perspective);

    DrawCall d;
    d.index = 0;
    d.minWorldMatrix = 0;
    d.maxWorldMatrix = 0;
    d.triangleCount = 1;
    // The RDP counts scissor edges in quarter pixels, so 1280 by 960 is a screen of 320 by 240
    // pixels.
    d.scissorRect = FixedRect(0, 0, 1280, 960);
    d.scissorLeftOrigin = 0x800;
    d.scissorRightOrigin = 0x800;
    d.rectLeftOrigin = 0x800;
    d.rectRightOrigin = 0x800;
    // The high word goes in the upper 32 bits. The dump prints the low word first, so this appears
    // as 0x00127E24,0xFFFCF279.
    d.colorCombiner = uint64_t(0xFFFCF279u) << 32 | 0x00127E24u;
    d.otherMode = uint64_t(0xEF182C00u) << 32 | 0x00552078u;
    d.primColor[0] = 1.0f;
    d.primColor[3] = 0.5f;
    d.fillColor = 0xFFFEFFFE;
    d.geometryMode = 0x00220405;
    d.tileIndex = 0;
    d.tileCount = 1;
    d.loadIndex = 0;
    d.loadCount = 1;
    d.textureOn = 1;
    d.textureLevels = 1;
    d.changes = 0x0000FFFF;
    // These are the same combiner and other-mode words as above, low word before high word; the
    // last value is what the dump prints as flags.
    d.shaderDescription = ShaderDescription{0x00127E24u, 0xFFFCF279u, 0x00552078u, 0xEF182C00u, 0x0000000Eu};
    d.faceIndicesStart = 0;
    d.interpolationEnabled = true;
    pair.mergeScissor(d.scissorRect);
    pair.appendDrawCall(d);
    pair.drawColorArea = FixedRect(40, 40, 400, 300);
    pair.flushReason = FlushReason::ListsProcessed;
    // The header's drawCalls count is a field of its own, so it is set by hand to agree with the
    // one call appended.
    w->drawCallCount = 1;

    // The arrays are flat: three floats per vertex for positions and velocities, two for texture
    // coordinates and four bytes for colours. Three vertices therefore need 9, 6 and 12 entries.
    w->srcPos = {-10.0f, 0.0f, -20.0f, 10.0f, 0.0f, -20.0f, 0.0f, 15.5f, -20.0f};
    w->srcVel.assign(9, 0.0f);
    w->srcTc = {0.0f, 0.0f, 32.0f, 0.0f, 16.0f, 31.25f};
    w->srcTcVel.assign(6, 0.0f);
    w->srcCol = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128};
    w->srcViewProjIndices.assign(3, 0);
    w->srcWorldIndices.assign(3, 0);
    w->srcFogIndices.assign(3, 0);
    w->srcLightIndices.assign(3, 0);
    w->srcLightCounts.assign(3, 0);
    w->srcLookAtIndices.assign(3, 0);
    w->srcFaceIndices = {0, 1, 2};
    // An entry is a pair of slot and value, with the slot packed as vertex * 4 + kind. 2 * 4 + 1 =
    // 9 therefore means vertex 2 and kind 1, which the dump names ScreenZ.
    w->srcModifyPos = {2 * 4 + 1, 0x00008000};

    LoadOperation load;
    load.type = LoadOperationType::Block;
    load.tile.siz = 2;
    load.tile.tmem = 0;
    load.tile.lrs = 1023;
    load.tile.lrt = 256;
    load.texture = ImageDescriptor{0x00300000, 0, 2, 1};
    load.tileIndex = 7;
    // The corner is stored twice, in the load and in its tile. The dump prints them separately, as
    // coords and as lr, so both have to be filled in.
    load.lrs = 1023;
    load.lrt = 256;
    w->loadOperations.push_back(load);

    TextureTile tile;
    tile.tile.siz = 2;
    // The line length counts 64-bit words: 8 words are 64 bytes, one row of 32 texels at 16 bits
    // each. The stride of the RDP tile below holds the same length in bytes.
    tile.tile.line = 8;
    // Here the mask is an exponent, 2^5 = 32, while the RDP tile below stores the size 32 itself.
    tile.tile.masks = 5;
    tile.tile.maskt = 5;
    // Tile corners are in quarter texels, so 124 is texel 31, the last of 32.
    tile.tile.lrs = 124;
    tile.tile.lrt = 124;
    tile.hash = 0x0123456789ABCDEFull;
    tile.sampleWidth = 32;
    tile.sampleHeight = 32;
    tile.lineWidth = 32;
    tile.minS = 0;
    tile.minT = 0;
    tile.maxS = 32;
    tile.maxT = 32;
    tile.valid = 1;
    w->textureTiles.push_back(tile);
    RDPTile rdpTile;
    rdpTile.siz = 2;
    rdpTile.stride = 64;
    rdpTile.masks = 32;
    rdpTile.maskt = 32;
    // The RDP tile holds a scale factor instead of a shift count, so the tile's shift of 0
    // corresponds to 1.0 here.
    rdpTile.shifts = 1.0f;
    rdpTile.shiftt = 1.0f;
    rdpTile.lrs = 124.0f;
    rdpTile.lrt = 124.0f;
    rdpTile.nativeSampler = 1;
    w->rdpTiles.push_back(rdpTile);
    w->dynamicRenderParams.push_back(RenderParams{0x00127E24u, 0xFFFCF279u, 0x00552078u, 0xEF182C00u, 0x0000000Eu});
    return w;
}

// The text begins right after the opening bracket and ends with a line break, and both count in
// the comparison. Clip and screen show dashes because the frame fills no arrays for them. Any
// change to a printed field, its order or its number format has to be repeated here.
const char* const goldenFrame =
    R"(workload stamp=42 pairs=1 submittedPairs=0 drawCalls=1 loadsAtUpdate=0 vertices=3 id=0 present=0 repeatedForVI=0 paused=0
presentation frameRate=0 viRectangle=(0,0,0,0) offscreen=0 viFramebufferDrawn=0 viFramebufferAddress=0x00000000 ditherNoise=1.0000 wrapPeriod=(8092.0000,8092.0000) secondIndexCount=0
debugger limits=(0,0,0,0) pausedWeight=0.0000 cameraOverride=0x0000000000000000 camera64=0x0000000000000000 camera32=0x00000000
pair 0 color=0x00100000/fmt0/siz2/w320 depth=0x00200000 flush=5 colorChanged=0 depthChanged=0 clearsDepth=0 depthRead=1 depthWrite=1 syncRequired=0 fillRectsOnly=0 projections=1 drawCalls=1 dither=(1,0,0,0) scissor=(0,0,1280,960) colorArea=(40,40,400,300) viewport=null depthArea=null displayList=0x80123450/7 discards=() startOperations=0 endOperations=0
projection 0.0 type=Perspective transform=0 drawCalls=1 lights=0 area=(0,0,1280,960) flag=0 ambient=(0.0000,0.0000,0.0000,0.0000)/0 directional=0
drawcall 0.0.0 index=0 triangles=1 faceStart=0 rdpVertexStart=0 world=0..0 tiles=0+1 loads=0+1 combiner=0x00127E24,0xFFFCF279 otherMode=0x00552078,0xEF182C00 geometry=0x00220405 flags=0x0000000E scissor=(0,0,1280,960) scissorOrigins=0x800,0x800 scissorMode=0 rect=null rectOrigins=0x800,0x800 rectSteps=0,0 rectFlag=0 textureOn=1 textureTile=0 textureLevels=1 fill=0xFFFEFFFE prim=(1.0000,0.0000,0.0000,0.5000) primLOD=(0.0000,0.0000) primDepth=(0.0000,0.0000) env=(0.0000,0.0000,0.0000,0.0000) fog=(0.0000,0.0000,0.0000,0.0000) blend=(0.0000,0.0000,0.0000,0.0000) keyCenter=(0.0000,0.0000,0.0000,0.0000) keyScale=(0.0000,0.0000,0.0000,0.0000) convertK=(0,0,0,0,0,0) objRenderMode=0x00000000 cullBoth=0x00000000 smooth=0x00000000 noNearClipping=0 vertexTest=0/0 extendedRDP=0x00000000 changes=0x0000FFFF highlight=0x00000000 interpolation=1
vertex 0 pos=(-10.0000,0.0000,-20.0000) vel=(0.0000,0.0000,0.0000) tc=(0.0000,0.0000) tcVel=(0.0000,0.0000) col=(255,0,0,255) viewProj=0 world=0 fog=0 light=0+0 lookAt=0 clip=(-,-,-,-) screen=(-,-,-,-)
vertex 1 pos=(10.0000,0.0000,-20.0000) vel=(0.0000,0.0000,0.0000) tc=(32.0000,0.0000) tcVel=(0.0000,0.0000) col=(0,255,0,255) viewProj=0 world=0 fog=0 light=0+0 lookAt=0 clip=(-,-,-,-) screen=(-,-,-,-)
vertex 2 pos=(0.0000,15.5000,-20.0000) vel=(0.0000,0.0000,0.0000) tc=(16.0000,31.2500) tcVel=(0.0000,0.0000) col=(0,0,255,128) viewProj=0 world=0 fog=0 light=0+0 lookAt=0 clip=(-,-,-,-) screen=(-,-,-,-)
face 0 0 1 2
modifypos 0 vertex=2 kind=ScreenZ value=0x00008000
projectiontransform 0 group=0 origin=0x000 clip=(1,1,-1,-1) viewportScale=(1.0000,1.0000,1.0000) viewportTranslate=(0.0000,0.0000,0.0000)
view 0 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
proj 0 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
viewproj 0 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
world 0 group=0 address=0x00000000/0x00000000 firstVertex=0 (1.0000,0.0000,0.0000,0.0000) (0.0000,1.0000,0.0000,0.0000) (0.0000,0.0000,1.0000,0.0000) (0.0000,0.0000,0.0000,1.0000)
transformgroup 0 0xFFFFFFFF decompose=1 POS 2 ROT 2 SCA 2 SKEW 2 PERSP 2 VERT 0 TC 0 TILE 2 LOOKAT 2 ORDER 1 ASPECT 0 EDIT 0
loadop 0 type=Block tileIndex=7 coords=(0,0,1023,256) image=0x00300000/fmt0/siz2/w1 tile fmt=0 siz=2 line=0 tmem=0 palette=0 cm=(0,0) mask=(0,0) shift=(0,0) ul=(0,0) lr=(1023,256)
texturetile 0 valid=1 hash=0x0123456789ABCDEF sample=(32,32) lineWidth=32 tlut=0x00000000 min=(0,0) max=(32,32) fromFramebuffer=0 fastPath=0 loaded=(0,0) reinterpret=0 framebuffer=siz0/fmt0 rawTMEM=0 tile fmt=0 siz=2 line=8 tmem=0 palette=0 cm=(0,0) mask=(5,5) shift=(0,0) ul=(0,0) lr=(124,124)
rdptile 0 fmt=0 siz=2 stride=64 address=0 palette=0 mask=(32,32) shift=(1.0000,1.0000) ul=(0.0000,0.0000) lr=(124.0000,124.0000) cm=(0,0) sampler=1
renderparams 0 combiner=0x00127E24,0xFFFCF279 otherMode=0x00552078,0xEF182C00 flags=0x0000000E
)";

TEST(WorkloadDump, GoldenFrame) {
    const auto w = makeFrame();
    EXPECT_EQ(dumpWorkload(*w), goldenFrame);
}

// All the changes go into one frame and a single dump. The expectations look for separate pieces
// of text, so one damaged array does not hide the result of another.
TEST(WorkloadDump, ArraysOfUnequalLengthsArePrintedWithPlaceholders) {
    auto w = makeFrame();
    w->srcPos.resize(4);                              // vertex 1 lacks its y and z
    w->srcFaceIndices.push_back(1);                   // a partial triangle
    w->srcModifyPos.push_back(3);                     // a slot without its value
    w->rdpPositions = {1.0f, 2.0f, 3.0f, 1.0f, 5.0f}; // a second vertex with one component
    // The default ratios print as (1,1,-1,-1) in the golden text; with two left, the missing ones
    // become dashes.
    w->viewportClipRatios.resize(2);
    w->fbPairs.current().endOperations.push_back(
        FramebufferOperation{FramebufferOperationType::WriteChanges, 0x00100000, 4, {}, {}});
    // The message holds a line break and quotes to show that they are escaped, which keeps the
    // entry on one line of the dump.
    w->warnings.push_back(WorkloadMessage{WorkloadMessageKind::DrawCall, "two\nlines \"quoted\"", {0, 0, 0}});
    const std::string text = dumpWorkload(*w);
    EXPECT_NE(text.find("vertex 1 pos=(10.0000,-,-)"), std::string::npos);
    // Vertex 2 still gets a line although no position is left for it, so the number of vertex
    // lines does not follow the position array alone.
    EXPECT_NE(text.find("vertex 2 pos=(-,-,-)"), std::string::npos);
    EXPECT_NE(text.find("face 1 partial=(1)\n"), std::string::npos);
    // An incomplete entry here is left out altogether, unlike a vertex, which is printed with
    // dashes.
    EXPECT_EQ(text.find("modifypos 1"), std::string::npos);
    // The fifth float is the x of the second position, since four floats make one. The texture
    // coordinates and colours were never filled, so they are dashes throughout.
    EXPECT_NE(text.find("rdpvertex 1 pos=(5.0000,-,-,-) tc=(-,-) col=(-,-,-,-)\n"), std::string::npos);
    EXPECT_NE(text.find("clip=(1,1,-,-)"), std::string::npos);
    // The label reads as pair 0, its end operations, entry 0.
    EXPECT_NE(text.find("operation 0.end.0 type=WriteChanges address=0x00100000 tileId=4\n"), std::string::npos);
    // The doubled backslashes are C++ escapes: the dump itself contains a backslash followed by n,
    // and a backslash before each inner quote.
    EXPECT_NE(text.find("message 0 kind=2 indices=(0,0,0) text=\"two\\nlines \\\"quoted\\\"\"\n"), std::string::npos);
}

} // namespace
} // namespace Vexil
