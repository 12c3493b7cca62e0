// The raster shader on the software Vulkan driver (no descriptor indexing, one sample): small draws
// for a table of combiner, blender, coverage, depth and texture cases, each drawn once with the
// ubershader variant and once with the specialised shader of its description, with hand-built draw
// buffers, decoded tile textures and a TMEM buffer bound to the raster layout (draws that are not
// upscaled on a grid of their own, narrower than the pair's scale, too). Every compared pixel
// lies well inside its triangles; the two results must be equal byte for byte and within one step
// per 8-bit channel of the CPU reference (raster_reference.h, texel_reference.h).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "combiner_words.h"
#include "pass_test.h"
#include "raster_reference.h"
#include "texel_reference.h"
#include "vexil/descriptor_sets.h"
#include "vexil/raster_shader.h"
#include "vexil/raster_shader_uber.h"
#include "vexil/render_flags.h"
#include "vexil/shader_constants.h"

namespace Vexil::test {
namespace {

// Each case is rendered twice into a fresh 16 x 16 target, once with an ubershader pipeline and
// once with a RasterShader built from the same description, and both images are checked against
// referencePixel. The suite set-up creates the ubershader and the specialisers once, and all cases
// share them; buffers, textures and descriptor sets are built anew in each render call. RasterCase
// is the single source for both sides: render turns it into GPU data and referencePixel evaluates
// the same fields on the CPU, so a new field has to be handled in both. The ubershader's pipeline
// layout serves both pipelines, which is why it must exist before a specialised shader is built.
constexpr uint32_t Size = 16; // the target, console pixels at scale 1

// Combiner cycles beyond the shared ones.
constexpr Cycle PrimEnvByShadeAlpha{3, 5, 11, 5, 3, 5, 4, 5};
constexpr Cycle OneMinusK4ByK5PlusEnv{6, 7, 15, 5, 6, 7, 7, 5};
constexpr Cycle TexelLerpByPrimLOD{2, 1, 14, 1, 2, 1, 6, 1};
constexpr Cycle CombinedMinusTexelsByShade{0, 1, 4, 2, 0, 7, 4, 7};
constexpr Cycle CombinedWithPrimAlpha{15, 15, 31, 0, 7, 7, 7, 3};
constexpr Cycle TextureOnly{15, 15, 31, 1, 7, 7, 7, 1};

// The cycle type sits in bits 20 and 21 of omH, and referencePixel reads it as (omH >> 20) & 3.
// One-cycle cases leave it at 0.
constexpr uint32_t TwoCycle = 1U << 20;
constexpr uint32_t CopyCycle = 2U << 20;
// Bits 12 and 13 of omH select the filter: 0 is point sampling, 2 is Bilinear and 3 is Average.
// Bilinear gives three-point filtering unless the TrueBilinear flag is set too.
constexpr uint32_t Bilinear = 2U << 12;
constexpr uint32_t Average = 3U << 12;
constexpr uint32_t PaletteRGBA16 = 0x8000;
constexpr uint32_t AlphaCompare = 1;
constexpr uint32_t PrimitiveDepth = 1U << 2;
constexpr uint32_t DepthCompare = 1U << 4;
constexpr uint32_t DepthUpdate = 1U << 5;
// Coverage is a two-bit field, not independent flags: wrap is 1, full is 2 and save is 3, so a
// test for the CoverageWrap bit is also true for CoverageSave.
constexpr uint32_t CoverageWrap = 1U << 8;
constexpr uint32_t CoverageFull = 2U << 8;
constexpr uint32_t CoverageSave = 3U << 8;
// Decal fills both bits of its field, so code has to compare the masked value with DecalMode; a
// plain non-zero test would also accept the values 1 and 2.
constexpr uint32_t DecalMode = 3U << 10;
constexpr uint32_t CoverageTimesAlpha = 1U << 12;
constexpr uint32_t AlphaFromCoverage = 1U << 13;
constexpr uint32_t ForceBlend = 1U << 14;
constexpr uint32_t PassPixel = blender(0, 0, 1, 0, 0, 0, 1, 0); // no force blend: P passes

// A tile of the case: its address modes and fields, and where its texels come from.
struct TileCase {
    uint32_t cms = 0;
    uint32_t cmt = 0;
    // The default of 3 gives a period of 1 << 3 = 8 texels, the size of the decoded textures. A
    // field of 0 means no mask.
    uint32_t mask = 3; // the mask field for both axes
    uint32_t shiftS = 0;
    uint32_t shiftT = 0;
    uint32_t uls = 0; // 10.2
    uint32_t ult = 0;
    // The corners are in quarter texels like uls and ult, so 7 << 2 = 28 is texel 7, the last of
    // an 8-texel tile.
    uint32_t lrs = 7 << 2;
    uint32_t lrt = 7 << 2;
    bool raw = false; // TMEM bytes instead of the decoded texture
    uint32_t fmt = 0;
    uint32_t siz = 0;
};

// An aggregate filled by position in the table: name, the two cycles, omL, omH and, for some rows,
// extraFlags. Moving or inserting a field among these would silently shift the values. The later
// fields keep their defaults unless one of the helpers below sets them.
struct RasterCase {
    const char* name;
    Cycle cycle0;
    Cycle cycle1;
    uint32_t omL;
    uint32_t omH;
    uint32_t extraFlags = 0;
    std::array<uint8_t, 4> shade = {200, 100, 50, 128};
    std::array<uint8_t, 4> primitive = {240, 30, 90, 64};
    std::array<uint8_t, 4> environment = {20, 180, 60, 200};
    std::array<uint8_t, 4> blendColor = {10, 250, 130, 100};
    std::array<uint8_t, 4> fogColor = {90, 90, 220, 150};
    std::array<uint8_t, 4> memory = {60, 120, 200, 96}; // the target's colour before the draw
    uint32_t tileCount = 0;
    TileCase tiles[2] = {};
    float z = 0.3f;          // the draw's vertex depth
    bool background = false; // a depth-writing quad at z 0.5 first
    bool partial = false;    // the draw covers only the triangle x + y < 14
    float primitiveZ = 0.0f;
    uint32_t primitiveLODFraction = 77;
    // The value is kept unsigned here: 0x1F0 is 496 and stands for 496 - 512 = -16. The GPU
    // receives the raw field, while referencePixel extends the sign itself.
    int32_t convertK4 = 0x1F0; // 9-bit fields as the command gives them
    int32_t convertK5 = 0x040;
    // A draw that is not upscaled reads its texels at the centres of its console pixels, on the
    // horizontal grid its push constants give (scale 0: the pair's resolution scale, pairScaleX).
    bool notUpscaled = false;
    float pairScaleX = 1.0f;
    float gridScaleX = 0.0f;
    float gridOriginX = 0.0f;
};

// GoogleTest finds this function when it prints a parameter; without it a failure would show the
// bytes of the structure instead of the case's name.
void PrintTo(const RasterCase& row, std::ostream* out) { *out << row.name; }

// Builds the description from which the specialised shader, the ubershader's draw record and the
// CPU reference all take their state. Smooth shading is set for every case, and Upscale unless the
// case asks to be drawn without it.
ShaderDescription descriptionOf(const RasterCase& c) {
    const auto [low, high] = combinerWords(c.cycle0, c.cycle1);
    uint32_t flags = (c.notUpscaled ? 0 : RenderFlags::Upscale) | RenderFlags::SmoothShade | c.extraFlags;
    flags |= RenderFlags::tileAddressModes(RenderFlags::Tile0AddressShift, c.tiles[0].cms, c.tiles[0].cmt);
    flags |= RenderFlags::tileAddressModes(RenderFlags::Tile1AddressShift, c.tiles[1].cms, c.tiles[1].cmt);
    // The description has one raw flag for both tiles, set when either is raw. Which of the two
    // really reads TMEM bytes is marked per tile in GPUTile::flags.
    if (c.tiles[0].raw || c.tiles[1].raw) {
        flags |= RenderFlags::RawTMEM;
    }
    return {low, high, c.omL, c.omH, flags};
}

// Texture coordinates at console position p: s = 0.75 p + 1.015625, t = 1.25 p + 0.078125, so that
// every pixel centre lies half a 1/32 texel away from a step.
double coordinateS(double x) { return 0.75 * x + 1.015625; }
// In units of 1/32 texel this is 40 y + 2.5, with the same half-step distance. The slope differs
// from that of s, so swapped axes would show up.
double coordinateT(double y) { return 1.25 * y + 0.078125; }

float channel(uint8_t byte) { return float(byte) / 255.0f; }

// Adds the shared raster pipelines to the pass fixture and holds both sides of the comparison:
// render for the GPU and the static referencePixel for the CPU.
class RasterLavapipeTest : public PassLavapipeTest, public testing::WithParamInterface<RasterCase> {
protected:
    // Hides the base class's function of the same name, so it has to call that one itself, and
    // first, because the device and the library are used right after. Without dual-source blending
    // nothing is created here, and SetUp skips each test.
    static void SetUpTestSuite() {
        PassLavapipeTest::SetUpTestSuite();
        if (device() == nullptr || !device()->getCapabilities().dualSourceBlending) {
            return;
        }
        uber() = std::make_unique<RasterShaderUber>(device(), trelm::RenderShaderFormat::SPIRV,
                                                    trelm::RenderMultisampling{}, library(), 4);
        // Pipeline creation must be finished before the tests ask for pipelines with getPipeline.
        uber()->waitForPipelineCreation();
        specializers() = std::make_unique<RasterSpecializers>();
        // If loading fails the pointer is cleared, which SetUp reports as a failed assertion in
        // every test rather than letting half-loaded specialisers be used.
        if (!loadSpecializationShaders(*specializers(), device()->getCapabilities())) {
            specializers().reset();
        }
    }

    static void TearDownTestSuite() {
        // Released before the base fixture is torn down, because the ubershader was created from
        // that fixture's device and library.
        specializers().reset();
        uber().reset();
        PassLavapipeTest::TearDownTestSuite();
    }

    void SetUp() override {
        PassLavapipeTest::SetUp();
        // The capability is tested before the pointers: without it they are null by design and the
        // test is skipped, whereas with it a null pointer means that the set-up failed.
        if (!device()->getCapabilities().dualSourceBlending) {
            GTEST_SKIP() << "the device has no dual-source blending";
        }
        ASSERT_NE(uber(), nullptr);
        ASSERT_NE(specializers(), nullptr);
        ASSERT_FALSE(device()->getCapabilities().descriptorIndexing)
            << "the driver is expected to lack descriptor indexing";
    }

    // Returns a reference to the owning pointer, so that the suite's set-up can fill it and its
    // teardown can empty it. A function-local static lets all tests of the suite share one object.
    static std::unique_ptr<RasterShaderUber>& uber() {
        static std::unique_ptr<RasterShaderUber> object;
        return object;
    }

    static std::unique_ptr<RasterSpecializers>& specializers() {
        static std::unique_ptr<RasterSpecializers> object;
        return object;
    }

    struct Resources {
        TmemImage tmem{};
        std::vector<std::vector<uint8_t>> texels; // the decoded tile textures, 8 x 8 RGBA8 each
    };

    // Fills TMEM and both tile textures from one generator, in a fixed order. The same seed thus
    // gives the same bytes, and both renders and the reference see one set of texels.
    static Resources makeResources(uint32_t seed) {
        Resources resources;
        std::mt19937 random(seed);
        for (uint8_t& byte : resources.tmem) {
            byte = uint8_t(random());
        }
        for (int tile = 0; tile < 2; tile++) {
            std::vector<uint8_t> texels(8 * 8 * 4);
            for (size_t i = 0; i < texels.size(); i++) {
                texels[i] = uint8_t(random());
                // A few fully transparent texels for copy mode's alpha test.
                if (i % 4 == 3 && (i / 4) % 5 == 0) {
                    texels[i] = 0;
                }
            }
            resources.texels.push_back(std::move(texels));
        }
        return resources;
    }

    // Draws the case with `pipeline` (after the optional background quad) and reads the target back.
    std::vector<uint8_t> render(const RasterCase& c, const Resources& resources,
                                const trelm::RenderPipeline* pipeline) {
        const ShaderDescription description = descriptionOf(c);
        // The background is described as a case of its own: plain shade colour, compared and
        // written to depth, one cycle and no tile. It goes through descriptionOf so that its flags
        // are built like those of any other draw.
        const ShaderDescription backgroundDescription =
            descriptionOf(RasterCase{"", Shade, Shade, PassPixel | DepthCompare | DepthUpdate, 0});

        // Draw records: 0 the background, 1 the case.
        RDPParams params[2] = {};
        // Both records carry the case's colours. That does not disturb the background, whose
        // combiner passes the shade colour through.
        for (RDPParams& p : params) {
            for (int i = 0; i < 4; i++) {
                p.primColor[i] = channel(c.primitive[i]);
                p.envColor[i] = channel(c.environment[i]);
                p.fogColor[i] = channel(c.fogColor[i]);
                p.blendColor[i] = channel(c.blendColor[i]);
            }
            p.primLOD[0] = float(c.primitiveLODFraction) / 255.0f;
            p.primDepth[0] = c.primitiveZ;
            // The raw 9-bit fields go to the GPU without sign extension, so extending them is left
            // to the shader and is part of what the test checks.
            p.convertK[4] = c.convertK4;
            p.convertK[5] = c.convertK5;
        }
        const RenderParams renderParams[2] = {
            {backgroundDescription.ccL, backgroundDescription.ccH, backgroundDescription.omL, backgroundDescription.omH,
             backgroundDescription.flags},
            {description.ccL, description.ccH, description.omL, description.omH, description.flags}};
        // One row of five words for each draw, selected by the renderIndex push constant. The
        // background's row has a tile count of 0; the case's row refers to record 1 and carries
        // the case's tile count.
        const uint32_t renderIndices[2][5] = {{0, 0, 0, 0, 0}, {1, 0, 0, c.tileCount, 0}};
        RDPTile rdpTiles[2] = {};
        GPUTile gpuTiles[2] = {};
        for (uint32_t i = 0; i < 2; i++) {
            const TileCase& t = c.tiles[i];
            RDPTile& r = rdpTiles[i];
            r.fmt = t.fmt;
            r.siz = t.siz;
            // Stride 8, address 0 and palette 3 are repeated in referencePixel's raw branch;
            // changing them in one place alone would make the raw cases disagree.
            r.stride = 8;
            r.address = 0;
            r.palette = 3;
            // The mask is handed over as a period in texels: 3 becomes 8. A field of 0 must stay
            // 0, as 1U << 0 would mean a period of one texel.
            r.masks = t.mask != 0 ? 1U << t.mask : 0;
            r.maskt = r.masks;
            // Shifts up to 10 divide by a power of two, and 11 to 15 multiply by 2 to the power 16
            // - n. So 1 gives 0.5, 10 gives 1/1024 and 15 gives 2.
            r.shifts = t.shiftS <= 10 ? std::ldexp(1.0f, -int(t.shiftS)) : std::ldexp(1.0f, 16 - int(t.shiftS));
            r.shiftt = t.shiftT <= 10 ? std::ldexp(1.0f, -int(t.shiftT)) : std::ldexp(1.0f, 16 - int(t.shiftT));
            // The corners stay in quarter texels and are merely converted to float: a uls of 4 is
            // stored as 4.0, not as 1.0.
            r.uls = float(t.uls);
            r.ult = float(t.ult);
            r.lrs = float(t.lrs);
            r.lrt = float(t.lrt);
            r.cms = t.cms;
            r.cmt = t.cmt;
            GPUTile& g = gpuTiles[i];
            g.ulScale[0] = g.ulScale[1] = 1.0f;
            g.tcScale[0] = g.tcScale[1] = 1.0f;
            g.texelMask[0] = g.texelMask[1] = -1;
            g.textureDimensions[0] = g.textureDimensions[1] = 8.0f;
            g.textureDimensions[2] = 1.0f;
            // The indices are 1 and 2, not 0 and 1. They line up with the two copies of TMEM
            // placed at 1 * 4096 and 2 * 4096 bytes in the pool below.
            g.textureIndex = i + 1;
            g.flags = t.raw ? (1U << 3) : 0;
        }
        const float frameParams[4] = {0.0f, 0.0f, 1.0f, 0.0f};
        // Only the first five floats are given values, and these 20 bytes are what FbParams is
        // bound with later; the rest of the array stays zero.
        float framebufferParams[64] = {float(Size), float(Size), c.pairScaleX, 1.0f, 0.0f};

        // Two quads of two triangles: the background over everything at z 0.5, the case's draw
        // over everything (or over the triangle x + y < 14) at its z.
        std::vector<float> positions;
        std::vector<float> coordinates;
        std::vector<float> colors;
        // Appends one vertex to three parallel streams of four, two and four floats. The texture
        // coordinates are computed from the position and w is 1, so linear interpolation yields
        // coordinateS and coordinateT at every pixel.
        auto addVertex = [&](float x, float y, float z, const std::array<uint8_t, 4>& color) {
            positions.insert(positions.end(), {x, y, z, 1.0f});
            coordinates.insert(coordinates.end(), {float(coordinateS(x)), float(coordinateT(y))});
            colors.insert(colors.end(), {channel(color[0]), channel(color[1]), channel(color[2]), channel(color[3])});
        };
        // The quads reach two pixels beyond the target on every side, from -2 to 18, which keeps
        // their outer edges away from the compared pixels.
        const float lo = -2.0f;
        const float hi = float(Size) + 2.0f;
        const std::array<uint8_t, 4> backgroundColor = {30, 40, 50, 60};
        for (const auto& [x, y] : {std::pair{lo, lo}, {hi, lo}, {lo, hi}, {hi, lo}, {hi, hi}, {lo, hi}}) {
            addVertex(x, y, 0.5f, backgroundColor);
        }
        if (c.partial) {
            // The corners are (-2, -2), (16, -2) and (-2, 16), so the long edge is the line x + y
            // = 14.
            for (const auto& [x, y] : {std::pair{lo, lo}, {14.0f - lo, lo}, {lo, 14.0f - lo}}) {
                addVertex(x, y, c.z, c.shade);
            }
        } else {
            for (const auto& [x, y] : {std::pair{lo, lo}, {hi, lo}, {lo, hi}, {hi, lo}, {hi, hi}, {lo, hi}}) {
                addVertex(x, y, c.z, c.shade);
            }
        }
        const uint32_t caseVertices = c.partial ? 3 : 6;

        const trelm::RenderBufferFlags storage = trelm::RenderBufferFlag::STORAGE;
        auto rdpParamsBuffer = uploadBuffer(params, sizeof(params), storage);
        auto renderParamsBuffer = uploadBuffer(renderParams, sizeof(renderParams), storage);
        auto indicesBuffer = uploadBuffer(renderIndices, sizeof(renderIndices), storage);
        auto rdpTilesBuffer = uploadBuffer(rdpTiles, sizeof(rdpTiles), storage);
        auto gpuTilesBuffer = uploadBuffer(gpuTiles, sizeof(gpuTiles), storage);
        auto frameBuffer = uploadBuffer(frameParams, sizeof(frameParams), trelm::RenderBufferFlag::CONSTANT);
        auto framebufferBuffer =
            uploadBuffer(framebufferParams, sizeof(framebufferParams), trelm::RenderBufferFlag::CONSTANT);
        // Three 4096-byte images: the first stays zero and the other two hold the same TMEM
        // contents, one for each tile's textureIndex.
        std::vector<uint8_t> pool(3 * 4096, 0);
        std::memcpy(pool.data() + 4096, resources.tmem.data(), 4096);
        std::memcpy(pool.data() + 2 * 4096, resources.tmem.data(), 4096);
        auto tmemPool = uploadBuffer(pool.data(), pool.size(), storage);
        auto positionBuffer = uploadBuffer(positions.data(), positions.size() * 4, trelm::RenderBufferFlag::VERTEX);
        auto coordinateBuffer =
            uploadBuffer(coordinates.data(), coordinates.size() * 4, trelm::RenderBufferFlag::VERTEX);
        auto colorBuffer = uploadBuffer(colors.data(), colors.size() * 4, trelm::RenderBufferFlag::VERTEX);

        trelm::RenderTextureDesc tileDesc;
        tileDesc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        tileDesc.width = 8;
        tileDesc.height = 8;
        tileDesc.format = trelm::R8G8B8A8_UNORM;
        auto tile0 = uploadTexture(tileDesc, resources.texels[0].data());
        auto tile1 = uploadTexture(tileDesc, resources.texels[1].data());
        // A 1 x 1 texture fills the six tile bindings that no case uses, so that all eight have a
        // valid descriptor.
        trelm::RenderTextureDesc dummyDesc = tileDesc;
        dummyDesc.width = dummyDesc.height = 1;
        const uint8_t dummyTexel[4] = {0, 0, 0, 0};
        auto dummy = uploadTexture(dummyDesc, dummyTexel);
        trelm::RenderTextureDesc depthDummyDesc;
        depthDummyDesc.dimension = trelm::RenderTextureDimension::TEXTURE_2D;
        depthDummyDesc.width = depthDummyDesc.height = 4;
        depthDummyDesc.format = trelm::D32_FLOAT;
        depthDummyDesc.flags = trelm::RenderTextureFlag::DEPTH_TARGET;
        const std::vector<float> depthZeros(16, 0.0f);
        auto depthDummy = uploadTexture(depthDummyDesc, depthZeros.data());

        trelm::RenderTextureDesc colorDesc;
        auto color =
            createTexture(Size, Size, trelm::R8G8B8A8_UNORM, trelm::RenderTextureFlag::RENDER_TARGET, &colorDesc);
        auto depth = createTexture(Size, Size, trelm::D32_FLOAT, trelm::RenderTextureFlag::DEPTH_TARGET);
        const trelm::RenderTexture* colorAttachments[] = {color.get()};
        trelm::RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colorAttachments;
        framebufferDesc.colorAttachmentsCount = 1;
        framebufferDesc.depthAttachment = depth.get();
        auto framebuffer = device()->createFramebuffer(framebufferDesc);
        // Decal draws read the background depth from a copy of the depth target: the read-only depth
        // attachment the renderer binds for them is the render interface's business, not the shader's.
        auto depthCopy = createTexture(Size, Size, trelm::D32_FLOAT, trelm::RenderTextureFlag::DEPTH_TARGET);

        const RasterDescriptorSet rasterSet(library(), false, device());
        // Element sizes in bytes for the structured views, which must follow the structures'
        // layout. A row of renderIndices, for instance, is five 32-bit words, hence 20.
        const trelm::RenderBufferStructuredView view144 = {144, 0}, view64 = {64, 0}, view20 = {20, 0};
        rasterSet.descriptorSet->setBuffer(rasterSet.FrParams, frameBuffer.get(), 12);
        rasterSet.descriptorSet->setBuffer(rasterSet.instanceRDPParams, rdpParamsBuffer.get(), sizeof(params),
                                           &view144);
        rasterSet.descriptorSet->setBuffer(rasterSet.RDPTiles, rdpTilesBuffer.get(), sizeof(rdpTiles), &view64);
        rasterSet.descriptorSet->setBuffer(rasterSet.GPUTiles, gpuTilesBuffer.get(), sizeof(gpuTiles), &view64);
        rasterSet.descriptorSet->setBuffer(rasterSet.instanceRenderIndices, indicesBuffer.get(), sizeof(renderIndices),
                                           &view20);
        rasterSet.descriptorSet->setBuffer(rasterSet.DynamicRenderParams, renderParamsBuffer.get(),
                                           sizeof(renderParams), &view20);
        const TextureCacheDescriptorSet::textureAndSamplers tileSet(device());
        for (uint32_t j = 0; j < 8; j++) {
            const trelm::RenderTexture* texture = j == 0 ? tile0.get() : j == 1 ? tile1.get() : dummy.get();
            tileSet.descriptorSet->setTexture(tileSet.gTileTexture[j], texture,
                                              trelm::RenderTextureLayout::SHADER_READ);
            tileSet.descriptorSet->setSampler(tileSet.gTileSampler[j], library().linearSamplers.clampClamp.get());
        }
        const TextureCacheDescriptorSet::byteAddressBuffer poolSet(device());
        poolSet.descriptorSet->setBuffer(poolSet.gTMEMPool, tmemPool.get(), pool.size());
        const RasterFramebufferDescriptorSet setA(device());
        const RasterFramebufferDescriptorSet setB(device());
        for (const RasterFramebufferDescriptorSet* set : {&setA, &setB}) {
            set->descriptorSet->setBuffer(set->FbParams, framebufferBuffer.get(), 20);
        }
        // Set A shows the shader the copied depth and set B a dummy. A is bound for decal draws
        // alone, because depthCopy receives its contents and its read layout in the decal branch
        // below.
        setA.descriptorSet->setTexture(setA.gBackgroundDepth, depthCopy.get(), trelm::RenderTextureLayout::DEPTH_READ);
        setB.descriptorSet->setTexture(setB.gBackgroundDepth, depthDummy.get(), trelm::RenderTextureLayout::DEPTH_READ);

        // Decal mode matters here only together with DepthCompare. referencePixel uses the same
        // condition, and the two have to stay alike.
        const bool decal = (description.omL & DecalMode) == DecalMode && (description.omL & DepthCompare) != 0;
        run([&](trelm::RenderCommandList& list) {
            const trelm::RenderTextureBarrier setup[] = {{color.get(), trelm::RenderTextureLayout::COLOR_WRITE},
                                                         {depth.get(), trelm::RenderTextureLayout::DEPTH_WRITE},
                                                         {tile0.get(), trelm::RenderTextureLayout::SHADER_READ},
                                                         {tile1.get(), trelm::RenderTextureLayout::SHADER_READ},
                                                         {dummy.get(), trelm::RenderTextureLayout::SHADER_READ},
                                                         {depthDummy.get(), trelm::RenderTextureLayout::DEPTH_READ}};
            const trelm::RenderBufferBarrier buffers[] = {{rdpParamsBuffer.get(), trelm::RenderBufferAccess::READ},
                                                          {renderParamsBuffer.get(), trelm::RenderBufferAccess::READ},
                                                          {indicesBuffer.get(), trelm::RenderBufferAccess::READ},
                                                          {rdpTilesBuffer.get(), trelm::RenderBufferAccess::READ},
                                                          {gpuTilesBuffer.get(), trelm::RenderBufferAccess::READ},
                                                          {frameBuffer.get(), trelm::RenderBufferAccess::READ},
                                                          {framebufferBuffer.get(), trelm::RenderBufferAccess::READ},
                                                          {tmemPool.get(), trelm::RenderBufferAccess::READ},
                                                          {positionBuffer.get(), trelm::RenderBufferAccess::READ},
                                                          {coordinateBuffer.get(), trelm::RenderBufferAccess::READ},
                                                          {colorBuffer.get(), trelm::RenderBufferAccess::READ}};
            // Every resource is moved to the state its first use needs before the framebuffer is
            // set; depthCopy is left out and gets its barriers in the decal branch.
            list.barriers(trelm::RenderBarrierStage::GRAPHICS, buffers, uint32_t(std::size(buffers)), setup,
                          uint32_t(std::size(setup)));
            list.setFramebuffer(framebuffer.get());
            // The clear colour is the memory colour the blender reads, so referencePixel starts
            // from the same c.memory.
            list.clearColor(0,
                            {channel(c.memory[0]), channel(c.memory[1]), channel(c.memory[2]), channel(c.memory[3])});
            // The far depth 1.0 lets the first depth-tested draw pass and equals the starting
            // belowDepth in referencePixel.
            list.clearDepthStencil(true, false, 1.0f, 0);

            // The specialised shader is created with this same layout, so the descriptor sets
            // bound here remain usable whichever of the two pipelines draws the case.
            list.setGraphicsPipelineLayout(uber()->pipelineLayout.get());
            list.setGraphicsDescriptorSet(rasterSet.descriptorSet.get(), 0);
            list.setGraphicsDescriptorSet(tileSet.descriptorSet.get(), 1);
            list.setGraphicsDescriptorSet(poolSet.descriptorSet.get(), 2);
            list.setGraphicsDescriptorSet(setB.descriptorSet.get(), 3);
            const trelm::RenderVertexBufferView views[] = {{positionBuffer.get(), uint32_t(positions.size() * 4)},
                                                           {coordinateBuffer.get(), uint32_t(coordinates.size() * 4)},
                                                           {colorBuffer.get(), uint32_t(colors.size() * 4)}};
            list.setVertexBuffers(0, views, 3, rasterInputSlots.data());
            trelm::RenderViewport viewport;
            viewport.width = float(Size);
            viewport.height = float(Size);
            list.setViewports(&viewport, 1);
            const trelm::RenderRect scissor = {0, 0, int32_t(Size), int32_t(Size)};
            list.setScissors(&scissor, 1);
            RasterParams constants;
            constants.screenScale[0] = constants.screenScale[1] = 1.0f;
            // The 16 pixels span two clip units, so 1/16 of a unit is half a pixel. Console
            // position x thereby lands on the centre of pixel x, which is why the reference can
            // evaluate the coordinates at whole numbers. The sign is reversed for y.
            constants.screenOffset[0] = 1.0f / float(Size);
            constants.screenOffset[1] = -1.0f / float(Size);
            constants.gridScaleX = c.gridScaleX;
            constants.gridOriginX = c.gridOriginX;
            if (c.background) {
                constants.renderIndex = 0;
                // The background is drawn by the ubershader in both renders, with depth test and
                // depth write on. A difference between the two images can then come from the
                // case's draw alone.
                list.setPipeline(uber()->getPipeline(true, true, false));
                list.setGraphicsPushConstants(0, &constants);
                list.drawInstanced(6, 1, 0, 0);
            }
            if (decal) {
                const trelm::RenderTextureBarrier toCopy[] = {{depth.get(), trelm::RenderTextureLayout::COPY_SOURCE},
                                                              {depthCopy.get(), trelm::RenderTextureLayout::COPY_DEST}};
                // The copy has to wait until the background has written its depth, and Vulkan
                // allows no copy inside a render pass, so it stands between the two draws with its
                // own barriers.
                list.barriers(trelm::RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
                list.copyTexture(depthCopy.get(), depth.get());
                const trelm::RenderTextureBarrier toDraw[] = {
                    {depth.get(), trelm::RenderTextureLayout::DEPTH_WRITE},
                    {depthCopy.get(), trelm::RenderTextureLayout::DEPTH_READ}};
                list.barriers(trelm::RenderBarrierStage::GRAPHICS, nullptr, 0, toDraw, 2);
                // Drawing resumes in the same framebuffer after the copy, without a clear, so the
                // background's colour and depth are kept. Binding set A replaces the dummy depth
                // at index 3.
                list.setFramebuffer(framebuffer.get());
                list.setGraphicsDescriptorSet(setA.descriptorSet.get(), 3);
            }
            constants.renderIndex = 1;
            list.setPipeline(pipeline);
            list.setGraphicsPushConstants(0, &constants);
            // The first six vertices belong to the background even when it is not drawn, so the
            // case's draw always starts at vertex 6.
            list.drawInstanced(caseVertices, 1, 6, 0);
        });
        return readRenderTarget(*color, colorDesc);
    }

    // The pixel at console (x, y) as the reference has it; false when the pixel is too close to an
    // edge of the case's triangle to be compared.
    static bool referencePixel(const RasterCase& c, const Resources& resources, int x, int y, std::array<int, 4>& out) {
        const ShaderDescription d = descriptionOf(c);
        const std::array<int, 4> memory = {c.memory[0], c.memory[1], c.memory[2], c.memory[3]};
        // The colour a rejected pixel keeps and the one the blender reads as memory: the clear
        // colour, or the background's where one was drawn.
        std::array<int, 4> below = memory;
        double belowDepth = 1.0;
        if (c.background) {
            // The background pass's shade colour, depth-written at 0.5.
            below = {30, 40, 50, 255};
            // The alpha set above is 255 rather than the vertex's 60, because the background uses
            // coverage mode 0, which stores the full coverage of 1.0 as alpha.
            belowDepth = 0.5;
        }
        if (c.partial) {
            // Pixel centres at console (x, y) + 0.5 after the draws' half-pixel offset: inside when
            // x + y + 1 < 14 by a margin.
            const int sum = x + y;
            // Sums from 11 to 14 lie around the long edge and are left out. Pixels up to 10 count
            // as drawn, and those from 15 on must still show what was there before.
            if (sum >= 11 && sum <= 14) {
                return false;
            }
            if (sum > 14) {
                out = below;
                return true;
            }
        }
        const uint32_t cycleType = (d.omH >> 20) & 3;
        // Primitive depth replaces the vertex depth for the whole draw. PrimitiveDepthInFront has
        // vertices at 0.9, which would fail against 0.5, and passes through its primitive depth of
        // 0.25.
        const double depth = (d.omL & PrimitiveDepth) != 0 ? c.primitiveZ : c.z;
        const bool decal = (d.omL & DecalMode) == DecalMode && (d.omL & DepthCompare) != 0;
        // Copy mode skips all depth tests, so CopyDropsTransparentTexels is drawn in full although
        // its omL has DepthCompare set.
        if (cycleType != 2) {
            // A decal is drawn only where its depth matches the surface, within 1/65536: at 0.5 it
            // appears on the background, and at 0.4 it is dropped although it is nearer.
            if (decal && std::abs(depth - belowDepth) > 1.0 / 65536.0) {
                out = below;
                return true;
            }
            // The comparison is strict, so equal depth is rejected. Writing it as a negated
            // less-than would reject an unordered value too.
            if (!decal && (d.omL & DepthCompare) != 0 && !(depth < belowDepth)) {
                out = below;
                return true;
            }
        }

        const double s = coordinateS(x);
        const double t = coordinateT(y);
        // Samples one tile with the case's address fields. The filter and addressing work is done
        // by referenceSampleTile, which calls the inner function for each texel it needs.
        auto sample = [&](uint32_t index) {
            const TileCase& tile = c.tiles[index];
            ReferenceTileAddressing addressing;
            addressing.shiftS = tile.shiftS;
            addressing.shiftT = tile.shiftT;
            addressing.uls = tile.uls;
            addressing.ult = tile.ult;
            addressing.lrs = tile.lrs;
            addressing.lrt = tile.lrt;
            addressing.cms = tile.cms;
            addressing.cmt = tile.cmt;
            // The same conversion as for RDPTile in render: a period in texels, or 0 for no mask.
            addressing.maskS = addressing.maskT = tile.mask != 0 ? 1U << tile.mask : 0;
            // Copy mode is point sampled whatever the filter bits in omH say.
            const uint32_t filter = cycleType == 2 ? 0 : (d.omH >> 12) & 3;
            return referenceSampleTile(
                addressing, s, t, filter, (d.flags & RenderFlags::TrueBilinear) != 0, [&](int ts, int tt) -> Channels {
                    if (tile.raw) {
                        ReferenceTile raw;
                        raw.fmt = tile.fmt;
                        raw.siz = tile.siz;
                        raw.address = 0;
                        raw.stride = 8;
                        // Both palette bits of omH are passed on; PaletteRGBA16 sets the upper
                        // one, and 0 means that no palette is used.
                        raw.tlut = d.omH & 0xC000;
                        raw.palette = 3;
                        const Rgba8 texel = referenceTexel(resources.tmem, raw, uint32_t(ts), uint32_t(tt));
                        return {texel[0], texel[1], texel[2], texel[3]};
                    }
                    // Texels outside the 8 x 8 texture count as transparent black, which also
                    // keeps the index below within the array.
                    if (ts < 0 || tt < 0 || ts >= 8 || tt >= 8) {
                        return {0, 0, 0, 0};
                    }
                    const uint8_t* texel = &resources.texels[index][(size_t(tt) * 8 + size_t(ts)) * 4];
                    return {texel[0], texel[1], texel[2], texel[3]};
                });
        };

        // Copy mode takes the texel as it is, alpha included, and passes by the combiner, the
        // coverage and the blender. Its alpha compare drops texels of alpha 0 and ignores the
        // blend colour's threshold.
        if (cycleType == 2) {
            const Channels texel = sample(0);
            if ((d.omL & AlphaCompare) != 0 && texel[3] == 0) {
                out = below;
                return true;
            }
            out = texel;
            return true;
        }

        ReferenceCombinerInputs inputs;
        // A tile is sampled only if the combiner words refer to its texel. Cases without tiles
        // therefore need no meaningful tile fields.
        if (referenceCombinerUsesTexel(d.ccL, d.ccH, cycleType, 0)) {
            inputs.texel0 = sample(0);
        }
        if (referenceCombinerUsesTexel(d.ccL, d.ccH, cycleType, 1)) {
            inputs.texel1 = sample(1);
        }
        for (int i = 0; i < 4; i++) {
            inputs.primitive[i] = c.primitive[i];
            inputs.shade[i] = c.shade[i];
            inputs.environment[i] = c.environment[i];
        }
        inputs.primitiveLODFraction = int(c.primitiveLODFraction);
        // Bit 8 is the sign of the 9-bit field: 0x1F0 becomes 496 - 512 = -16, while 0x040 stays
        // 64.
        inputs.convertK4 = (c.convertK4 & 0x100) != 0 ? c.convertK4 - 0x200 : c.convertK4;
        inputs.convertK5 = (c.convertK5 & 0x100) != 0 ? c.convertK5 - 0x200 : c.convertK5;
        const Channels combined = referenceCombine(d.ccL, d.ccH, cycleType, inputs);

        // Coverage starts at 1 because the compared pixels lie inside the triangles; multiplying
        // by alpha is the one thing that lowers it here.
        double coverage = 1.0;
        if ((d.omL & CoverageTimesAlpha) != 0) {
            coverage = combined[3] / 255.0;
        }
        double alpha = combined[3] / 255.0;
        int compared = combined[3];
        // From here on the coverage stands in for the combined alpha, both in the compare and in
        // the blender. It has to be computed first, since CoverageTimesAlpha may already have put
        // the alpha into it: an alpha of 128 gives 128 / 255 and is compared as 128.
        if ((d.omL & AlphaFromCoverage) != 0) {
            alpha = coverage;
            compared = int(std::floor(coverage * 255.0 + 0.5));
        }
        // The threshold is the blend colour's alpha, 100 by default. A pixel with exactly that
        // alpha is kept, and a rejected one leaves colour and alpha untouched.
        if ((d.omL & AlphaCompare) != 0 && compared < c.blendColor[3]) {
            out = below;
            return true;
        }
        ReferenceBlenderInputs blend;
        for (int i = 0; i < 3; i++) {
            blend.pixel[i] = combined[i] / 255.0;
            // Memory is what lies below this draw, so with a background the blender sees the
            // background's colour and not the clear colour.
            blend.memory[i] = below[i] / 255.0;
            blend.blendColor[i] = c.blendColor[i] / 255.0;
            blend.fogColor[i] = c.fogColor[i] / 255.0;
        }
        blend.alpha = alpha;
        blend.fogAlpha = c.fogColor[3] / 255.0;
        blend.shadeAlpha = c.shade[3] / 255.0;
        const Color blended = referenceBlend(d.omL, cycleType, blend);
        for (int i = 0; i < 3; i++) {
            // Blending is done in doubles and rounded to the nearest byte once, at the end, so
            // intermediate rounding does not use up the tolerance of one step.
            out[i] = int(std::floor(blended[i] * 255.0 + 0.5));
        }
        // The coverage mode decides the stored alpha: 0 writes the coverage, 1 adds it to the old
        // alpha, 2 writes 255 and 3 keeps the old value. The sum stops at 255: with memory alpha
        // 96 and a coverage of 128 / 255 it is 224.
        switch ((d.omL >> 8) & 3) {
        case 0: out[3] = int(std::floor(coverage * 255.0 + 0.5)); break;
        case 1: out[3] = std::min(255, below[3] + int(std::floor(coverage * 255.0 + 0.5))); break;
        case 2: out[3] = 255; break;
        default: out[3] = below[3]; break;
        }
        return true;
    }
};

TEST_P(RasterLavapipeTest, UbershaderAndSpecialisedShaderMatchTheReference) {
    const RasterCase& c = GetParam();
    const ShaderDescription description = descriptionOf(c);
    // The seed comes from the name, so each case has texels of its own and renaming a case changes
    // them. Both renders and the reference use this one object.
    const Resources resources = makeResources(uint32_t(std::hash<std::string>()(c.name)));

    const uint32_t cycleType = (description.omH >> 20) & 3;
    const bool copy = cycleType == 2;
    // A decal draw runs without the fixed depth test, which would compare with less-than
    // semantics; its surface match depends on the depth copy bound to the shader. Copy mode
    // neither tests nor writes depth.
    const bool depthTest = !copy && (description.omL & DepthCompare) != 0 && (description.omL & DecalMode) != DecalMode;
    const bool depthWrite = !copy && (description.omL & DepthUpdate) != 0;
    // Bit 8 is set for coverage wrap (1) and for coverage save (3), so both modes select the
    // alpha-adding pipeline.
    const bool addAlpha = (description.omL & CoverageWrap) != 0;
    const std::vector<uint8_t> byUber = render(c, resources, uber()->getPipeline(depthTest, depthWrite, addAlpha));

    // The shader is built from the same description that render turns into draw record 1, and
    // against the ubershader's layout, so that render can use either pipeline unchanged.
    const RasterShader shader(device(), description, uber()->pipelineLayout.get(), trelm::RenderShaderFormat::SPIRV,
                              trelm::RenderMultisampling{}, nullptr, nullptr, specializers().get());
    ASSERT_TRUE(shader.pipeline != nullptr && shader.pipeline->isValid());
    const std::vector<uint8_t> bySpecialised = render(c, resources, shader.pipeline.get());

    ASSERT_EQ(byUber.size(), size_t(Size * Size * 4));
    ASSERT_EQ(bySpecialised.size(), byUber.size());
    int compared = 0;
    for (int y = 0; y < int(Size); y++) {
        for (int x = 0; x < int(Size); x++) {
            std::array<int, 4> expected{};
            if (!referencePixel(c, resources, x, y, expected)) {
                continue;
            }
            compared++;
            const uint8_t* uberPixel = &byUber[(size_t(y) * Size + size_t(x)) * 4];
            const uint8_t* specialisedPixel = &bySpecialised[(size_t(y) * Size + size_t(x)) * 4];
            for (int i = 0; i < 4; i++) {
                // The two GPU results must match exactly, as they run the same draw. The reference
                // gets a tolerance of one step for rounding, and checking one of the two images
                // against it is then enough.
                ASSERT_EQ(uberPixel[i], specialisedPixel[i]) << "pixel (" << x << ", " << y << ") channel " << i;
                ASSERT_LE(std::abs(int(uberPixel[i]) - expected[i]), 1)
                    << "pixel (" << x << ", " << y << ") channel " << i << ": GPU " << int(uberPixel[i])
                    << ", reference " << expected[i];
            }
        }
    }
    // Guards against a case that skips nearly everything. A partial draw leaves out 12 + 13 + 14 +
    // 15 = 54 of the 256 pixels, so 202 are compared.
    EXPECT_GT(compared, 100);
}

// The defaults wrap on both axes: mode 0 with a mask of 3 repeats the tile every 8 texels.
TileCase wrapTile() { return TileCase{}; }

// Mirrors s and clamps t. The lower edge is texel 5, short of the mask's period of 8, so clamping
// takes effect inside the target: t is already 6.328125 at y = 5.
TileCase mirrorClampTile() {
    TileCase tile;
    tile.cms = 1;
    tile.cmt = 2;
    tile.lrt = 5 << 2;
    return tile;
}

// Covers both shift directions and an offset origin. Shift 1 halves s and 15 doubles t, and the
// origin of 4 and 6 quarter texels is 1 and 1.5 texels, so t begins at a fraction.
TileCase shiftedTile() {
    TileCase tile;
    tile.shiftS = 1;
    tile.shiftT = 15; // times two
    tile.uls = 4;
    tile.ult = 6;
    tile.cmt = 1;
    return tile;
}

// Keeps the default wrap addressing and changes only where the texels come from: they are decoded
// from the random TMEM bytes with the given format and size.
TileCase rawTile(uint32_t fmt, uint32_t siz) {
    TileCase tile;
    tile.raw = true;
    tile.fmt = fmt;
    tile.siz = siz;
    return tile;
}

// Takes the case by value and returns the changed copy, so the helpers can be nested in the table.
// The count goes into the draw's index row and must cover the tiles the combiner reads.
RasterCase withTiles(RasterCase c, uint32_t count, TileCase first, TileCase second = TileCase{}) {
    c.tileCount = count;
    c.tiles[0] = first;
    c.tiles[1] = second;
    return c;
}

// Not upscaled, in a pair whose resolution scale is wider than the draw's own grid of one target pixel
// a console pixel (a rectangle in a target wider than the game's aspect).
RasterCase onOwnGrid(RasterCase c, float originX) {
    // referencePixel ignores the grid fields. With one target pixel to a console pixel and the
    // whole-number origins used in the table, the sample points remain the pixel centres; sampling
    // on the pair's 1.5 scale would not give the reference's texels.
    c.notUpscaled = true;
    c.pairScaleX = 1.5f;
    c.gridScaleX = 1.0f;
    c.gridOriginX = originX;
    return c;
}

// Always adds the background, so z is judged against 0.5. The partial triangle leaves part of the
// background visible, which checks that the draw stays inside its edges.
RasterCase withDepth(RasterCase c, float z, bool partial) {
    c.background = true;
    c.z = z;
    c.partial = partial;
    return c;
}

// Has an effect only if the case's omL contains PrimitiveDepth, since z is used otherwise.
RasterCase withPrimitiveDepth(RasterCase c, float z) {
    c.primitiveZ = z;
    return c;
}

// The same blender inputs as PassPixel with ForceBlend added, so the pixel is really mixed with
// memory by its alpha instead of passing through.
constexpr uint32_t Standard = blender(0, 0, 1, 0, 0, 0, 1, 0) | ForceBlend;

// The names become test names as well as seeds, so they must be unique and consist of letters and
// digits. Cases that read texels go through withTiles, and the depth cases through withDepth,
// which supplies the surface they are tested against.
INSTANTIATE_TEST_SUITE_P(
    Cases, RasterLavapipeTest,
    testing::Values(
        // Combiner.
        RasterCase{"ShadeOnly", Shade, Shade, PassPixel, 0},
        withTiles(RasterCase{"TextureTimesShadeWrapped", TextureTimesShade, TextureTimesShade, PassPixel, 0}, 1,
                  wrapTile()),
        RasterCase{"PrimitiveEnvironmentByShadeAlpha", PrimEnvByShadeAlpha, PrimEnvByShadeAlpha, PassPixel, 0},
        RasterCase{"ConvertConstants", OneMinusK4ByK5PlusEnv, OneMinusK4ByK5PlusEnv, PassPixel, 0},
        withTiles(RasterCase{"TwoCyclesTradeTheTexels", TexelLerpByPrimLOD, CombinedMinusTexelsByShade, PassPixel,
                             TwoCycle},
                  2, wrapTile(), mirrorClampTile()),
        // Texture unit.
        withTiles(RasterCase{"MirrorAndClampBilinear", TextureOnly, TextureOnly, PassPixel, Bilinear,
                             RenderFlags::TrueBilinear},
                  1, mirrorClampTile()),
        withTiles(RasterCase{"ShiftedThreePoint", TextureOnly, TextureOnly, PassPixel, Bilinear}, 1, shiftedTile()),
        withTiles(RasterCase{"Average", TextureOnly, TextureOnly, PassPixel, Average}, 1, wrapTile()),
        withTiles(RasterCase{"RawColorIndexed4BitWithPalette", TextureTimesShade, TextureTimesShade, PassPixel,
                             PaletteRGBA16},
                  1, rawTile(2, 0)),
        withTiles(RasterCase{"RawIntensityAlpha8Bit", TextureOnly, TextureOnly, PassPixel, Bilinear}, 1, rawTile(3, 1)),
        // Blender and coverage.
        RasterCase{"ForceBlendStandard", Shade, Shade, Standard, 0},
        RasterCase{"BlendWeightOne", Shade, Shade, blender(0, 2, 1, 2) | ForceBlend, 0},
        RasterCase{"MemoryAsPWithoutForceBlend", Shade, Shade, blender(1, 0, 0, 0), 0},
        RasterCase{"BlendColorOverPixel", Shade, Shade, blender(2, 0, 0, 0) | ForceBlend, 0},
        RasterCase{"TwoCycleFog", Shade, CombinedWithPrimAlpha, blender(0, 2, 3, 0, 0, 0, 1, 0) | ForceBlend, TwoCycle},
        RasterCase{"CoverageFull", Shade, Shade, PassPixel | CoverageFull, 0},
        RasterCase{"CoverageSaveKeepsTheAlpha", Shade, Shade, PassPixel | CoverageSave, 0},
        RasterCase{"CoverageWrapTimesAlphaAdds", Shade, Shade, PassPixel | CoverageWrap | CoverageTimesAlpha, 0},
        withTiles(RasterCase{"AlphaCompareThreshold", TextureTimesShade, TextureTimesShade, PassPixel | AlphaCompare,
                             0},
                  1, wrapTile()),
        RasterCase{"AlphaFromCoverageCompared", Shade, Shade,
                   Standard | AlphaCompare | AlphaFromCoverage | CoverageTimesAlpha, 0},
        withTiles(RasterCase{"CopyDropsTransparentTexels", TextureOnly, TextureOnly, AlphaCompare | DepthCompare,
                             CopyCycle},
                  1, wrapTile()),
        onOwnGrid(withTiles(RasterCase{"CopyNotUpscaledOnItsOwnGrid", TextureOnly, TextureOnly, AlphaCompare,
                                       CopyCycle},
                            1, wrapTile()),
                  5.0f),
        onOwnGrid(withTiles(RasterCase{"PointSampledNotUpscaledOnItsOwnGrid", TextureTimesShade, TextureTimesShade,
                                       PassPixel, 0},
                            1, shiftedTile()),
                  -3.0f),
        // Depth.
        withDepth(RasterCase{"DepthInFront", Shade, Shade, PassPixel | DepthCompare | DepthUpdate, 0}, 0.3f, true),
        withDepth(RasterCase{"DepthBehind", Shade, Shade, PassPixel | DepthCompare | DepthUpdate, 0}, 0.7f, true),
        withPrimitiveDepth(withDepth(RasterCase{"PrimitiveDepthInFront", Shade, Shade,
                                                PassPixel | DepthCompare | PrimitiveDepth, 0},
                                     0.9f, true),
                           0.25f),
        withDepth(RasterCase{"DecalOnTheSurface", Shade, Shade, Standard | DepthCompare | DecalMode, 0}, 0.5f, true),
        withDepth(RasterCase{"DecalAboveTheSurface", Shade, Shade, Standard | DepthCompare | DecalMode, 0}, 0.4f,
                  true)),
    [](const testing::TestParamInfo<RasterCase>& test) { return std::string(test.param.name); });

} // namespace
} // namespace Vexil::test
