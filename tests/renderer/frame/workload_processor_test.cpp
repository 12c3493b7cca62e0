// The start of a batch: its scenes (perspective and orthographic projections grouped by workload,
// image and camera), the light estimated from a projection's gathered lights, the scene lights each
// perspective projection receives, the reset of the processor's records, and the camera override.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "interpolation_fixture.h"

namespace Vexil::test {
namespace {

// Colour image addresses for the pairs. The scene cases depend only on whether two pairs have the
// same one.
constexpr uint32_t ImageA = 0x100000;
constexpr uint32_t ImageB = 0x200000;

// A light in the microcode's layout: colour bytes, type byte, direction bytes.
RSPLightBytes& lightBytes(RSPLightBytes& light, uint8_t r, uint8_t g, uint8_t b, int8_t dx, int8_t dy, int8_t dz) {
    // The tests reuse one light for several calls, so bytes from an earlier light have to be
    // cleared before the six used ones are written.
    for (uint8_t& byte : light) {
        byte = 0;
    }
    light[0] = r;
    light[1] = g;
    light[2] = b;
    // A direction component is signed and is stored as its two's complement byte: -127 becomes
    // 129.
    light[8] = uint8_t(dx);
    light[9] = uint8_t(dy);
    light[10] = uint8_t(dz);
    // Returning the argument lets a test fill a light and hand it over in one expression.
    return light;
}

// The estimate's values that do not depend on the light, at intensity 1.5 and distance 25000.
LightDescription estimated(Float4 direction, Float4 color, Float4 position) {
    LightDescription d;
    d.position[0] = position.x;
    d.position[1] = position.y;
    d.position[2] = position.z;
    d.direction[0] = direction.x;
    d.direction[1] = direction.y;
    d.direction[2] = direction.z;
    // The colour is scaled by the intensity, and the specular colour below is half of that: a red
    // of 0.8 gives 1.2 diffuse and 0.6 specular. expectLight compares both exactly, so the
    // constants are floats to keep the rounding in float.
    d.diffuseColor[0] = color.x * 1.5f;
    d.diffuseColor[1] = color.y * 1.5f;
    d.diffuseColor[2] = color.z * 1.5f;
    d.attenuationRadius = 99999997952.0f;
    d.pointRadius = 250.0f;
    d.spotFalloffCosine = 1.0f;
    d.spotMaxCosine = 1.0f;
    d.specularColor[0] = color.x * 1.5f * 0.5f;
    d.specularColor[1] = color.y * 1.5f * 0.5f;
    d.specularColor[2] = color.z * 1.5f * 0.5f;
    d.shadowOffset = 0.0f;
    d.attenuationExponent = 1.0f;
    d.flickerIntensity = 0.0f;
    d.groupBits = 1;
    return d;
}

void expectLight(const LightDescription& actual, const LightDescription& expected) {
    for (int i = 0; i < 3; i++) {
        // The position is a direction over its length: within a few units in the last place.
        EXPECT_FLOAT_EQ(actual.position[i], expected.position[i]) << "position " << i;
        EXPECT_EQ(actual.direction[i], expected.direction[i]) << "direction " << i;
        EXPECT_EQ(actual.diffuseColor[i], expected.diffuseColor[i]) << "diffuse " << i;
        EXPECT_EQ(actual.specularColor[i], expected.specularColor[i]) << "specular " << i;
    }
    EXPECT_EQ(actual.attenuationRadius, expected.attenuationRadius);
    EXPECT_EQ(actual.pointRadius, expected.pointRadius);
    EXPECT_EQ(actual.spotFalloffCosine, expected.spotFalloffCosine);
    EXPECT_EQ(actual.spotMaxCosine, expected.spotMaxCosine);
    EXPECT_EQ(actual.shadowOffset, expected.shadowOffset);
    EXPECT_EQ(actual.attenuationExponent, expected.attenuationExponent);
    EXPECT_EQ(actual.flickerIntensity, expected.flickerIntensity);
    EXPECT_EQ(actual.groupBits, expected.groupBits);
}

// GoogleTest builds a new fixture object for each test, so the ring and the processor start fresh
// in every test but are shared by the cases of a table inside one.
class WorkloadProcessorTest : public ::testing::Test, public InterpolationWorkloads {};

TEST_F(WorkloadProcessorTest, EdgeCasesOfScenesAndTheirLights) {
    // The fallback direction is reported as it stands, with length 1.118, while the position uses
    // it at length 1: 0.5 / 1.118034 x 25000 = 11180.34.
    const Float4 fallbackDirection{0.5f, 1.0f, 0.0f, 0.0f};
    const Float4 fallbackPosition{11180.34f, 22360.68f, 0.0f, 0.0f}; // (0.5, 1, 0) / |(0.5, 1, 0)| x 25000
    const Float4 fallbackColor{0.8f, 0.7f, 0.6f, 0.0f};
    // A scene is a list of projections, each given as workload slot, pair index and projection
    // index. {{0, 0, 0}, {0, 1, 0}} is thus one scene made of the first projections of two pairs
    // in workload 0.
    struct Case {
        const char* name;
        std::function<void()> build;
        std::vector<uint32_t> slots;
        std::vector<Scene> perspective;
        std::vector<Scene> orthographic;
        // The light estimated from the first projection's gathered lights, and the ambient sum and
        // count it gathered; no light: not compared.
        std::function<void(ProjectionLights&)> gather = nullptr;
        LightDescription light = {};
        Float4 ambientSum = {};
        uint32_t ambientCount = 0;
    };
    const std::vector<Case> cases = {
        {"no perspective or orthographic projection: no scenes",
         [&] {
             // Rectangle and triangle projections belong to no scene, so no camera is added for
             // the index 0 they name.
             Workload& w = workload(0);
             FramebufferPair& pair = addPair(w, ImageA);
             addProjection(pair, 0, ProjectionType::Rectangle);
             addProjection(pair, 0, ProjectionType::Triangle);
         },
         {0},
         {},
         {}},
        {"one camera drawing into two colour images: two scenes",
         [&] {
             // The camera index is the same for both projections, so only the colour image can
             // separate them.
             Workload& w = workload(0);
             const uint32_t t = addCamera(w, camera(0.0f), perspective());
             addProjection(addPair(w, ImageA), t, ProjectionType::Perspective);
             addProjection(addPair(w, ImageB), t, ProjectionType::Perspective);
         },
         {0},
         {{{0, 0, 0}}, {{0, 1, 0}}},
         {}},
        {"one camera and one image over two pairs: one scene; orthographic ones apart",
         [&] {
             Workload& w = workload(0);
             const uint32_t t = addCamera(w, camera(0.0f), perspective());
             const uint32_t u = addCamera(w, IdentityMatrix, IdentityMatrix);
             addProjection(addPair(w, ImageA), t, ProjectionType::Perspective);
             FramebufferPair& second = addPair(w, ImageA);
             addProjection(second, t, ProjectionType::Perspective);
             // The projection index counts all types in the pair together: the perspective one is
             // 0, so the orthographic ones are 1 and 2 in the expected scene.
             addProjection(second, u, ProjectionType::Orthographic);
             addProjection(second, u, ProjectionType::Orthographic);
         },
         {0},
         {{{0, 0, 0}, {0, 1, 0}}},
         {{{0, 1, 1}, {0, 1, 2}}}},
        {"two cameras in one pair: two scenes",
         [&] {
             Workload& w = workload(0);
             const uint32_t t = addCamera(w, camera(0.0f), perspective());
             const uint32_t u = addCamera(w, camera(1.0f), perspective());
             FramebufferPair& pair = addPair(w, ImageA);
             // The cameras alternate t, u, t, so projections need not be neighbours to share a
             // scene: 0 and 2 go together around 1. Scenes are listed in the order of their first
             // projection.
             addProjection(pair, t, ProjectionType::Perspective);
             addProjection(pair, u, ProjectionType::Perspective);
             addProjection(pair, t, ProjectionType::Perspective);
         },
         {0},
         {{{0, 0, 0}, {0, 0, 2}}, {{0, 0, 1}}},
         {}},
        {"depth images that differ where both pairs use depth: two scenes",
         [&] {
             Workload& w = workload(0);
             const uint32_t t = addCamera(w, camera(0.0f), perspective());
             FramebufferPair& first = addPair(w, ImageA, 0x300000);
             // One pair only reads depth and the other only writes it; either flag counts as using
             // depth, so the two different addresses keep the scenes apart.
             first.depthRead = true;
             addProjection(first, t, ProjectionType::Perspective);
             FramebufferPair& second = addPair(w, ImageA, 0x340000);
             second.depthWrite = true;
             addProjection(second, t, ProjectionType::Perspective);
         },
         {0},
         {{{0, 0, 0}}, {{0, 1, 0}}},
         {}},
        {"another depth image in a pair without depth: one scene",
         [&] {
             Workload& w = workload(0);
             const uint32_t t = addCamera(w, camera(0.0f), perspective());
             // Only this pair uses depth. The second sets neither flag, so its other address is
             // not a reason to split the scene.
             FramebufferPair& first = addPair(w, ImageA, 0x300000);
             first.depthRead = true;
             addProjection(first, t, ProjectionType::Perspective);
             addProjection(addPair(w, ImageA, 0x340000), t, ProjectionType::Perspective);
         },
         {0},
         {{{0, 0, 0}, {0, 1, 0}}},
         {}},
        {"equal cameras in two workloads: two scenes",
         [&] {
             // Camera and image are equal in both workloads, which leaves the workload as the only
             // difference. The scenes name the ring slots 5 and 6, not the positions 0 and 1 in
             // the batch.
             for (uint32_t slot : {5u, 6u}) {
                 Workload& w = workload(slot);
                 addProjection(addPair(w, ImageA), addCamera(w, camera(0.0f), perspective()),
                               ProjectionType::Perspective);
             }
         },
         {5, 6},
         {{{5, 0, 0}}, {{6, 0, 0}}},
         {}},
        {"an empty accumulator: the light from (0.5, 1, 0) in (0.8, 0.7, 0.6)",
         [&] {
             Workload& w = workload(0);
             addProjection(addPair(w, ImageA), addCamera(w, camera(0.0f), perspective()), ProjectionType::Perspective);
         },
         {0},
         {{{0, 0, 0}}},
         {},
         [](ProjectionLights&) {},
         estimated(fallbackDirection, fallbackColor, fallbackPosition)},
        {"a lit draw with only an ambient light: the ambient sum and count only",
         [&] {
             Workload& w = workload(0);
             addProjection(addPair(w, ImageA), addCamera(w, camera(0.0f), perspective()), ProjectionType::Perspective);
         },
         {0},
         {{{0, 0, 0}}},
         {},
         [](ProjectionLights& lights) {
             RSPLightBytes light;
             // Colour bytes are divided by 255: 51, 102 and 255 become 0.2, 0.4 and 1. An ambient
             // light has no part in choosing the directional one, so the estimate is still the
             // fallback.
             EXPECT_EQ(lights.addAmbientLight(lightBytes(light, 51, 102, 255, 0, 0, 0)), 0.2f);
         },
         estimated(fallbackDirection, fallbackColor, fallbackPosition),
         Float4{0.2f, 0.4f, 1.0f, 0.0f},
         1},
        {"the brightest directional light wins",
         [&] {
             Workload& w = workload(0);
             addProjection(addPair(w, ImageA), addCamera(w, camera(0.0f), perspective()), ProjectionType::Perspective);
         },
         {0},
         {{{0, 0, 0}}},
         {},
         [](ProjectionLights& lights) {
             RSPLightBytes light;
             // The weight is the sum of the colour channels: 0.2 for this light and 1 for the red
             // one after it. The red light wins although it comes second, so the order decides
             // only between equal weights.
             lights.addDirectionalLight(lightBytes(light, 0, 51, 0, 0, 127, 0), false);
             lights.addDirectionalLight(lightBytes(light, 255, 0, 0, 127, 0, 0), false);
         },
         estimated(Float4{1.0f, 0.0f, 0.0f, 0.0f}, Float4{1.0f, 0.0f, 0.0f, 0.0f}, Float4{25000.0f, 0.0f, 0.0f, 0.0f})},
        {"of equal weights the first wins; a shared direction averages by weight",
         [&] {
             Workload& w = workload(0);
             addProjection(addPair(w, ImageA), addCamera(w, camera(0.0f), perspective()), ProjectionType::Perspective);
         },
         {0},
         {{{0, 0, 0}}},
         {},
         [](ProjectionLights& lights) {
             RSPLightBytes light;
             // Red and green share a direction and merge to weight 1 + 1 = 2, with the colour
             // averaged to (0.5, 0.5, 0). The yellow light from elsewhere also has weight 2, and
             // on a tie the direction added first is kept.
             lights.addDirectionalLight(lightBytes(light, 255, 0, 0, 0, 127, 0), false);
             lights.addDirectionalLight(lightBytes(light, 0, 255, 0, 0, 127, 0), false);
             lights.addDirectionalLight(lightBytes(light, 255, 255, 0, 0, 0, -127), false); // weight 2 as well
         },
         estimated(Float4{0.0f, 1.0f, 0.0f, 0.0f}, Float4{0.5f, 0.5f, 0.0f, 0.0f}, Float4{0.0f, 25000.0f, 0.0f, 0.0f})},
        {"a light whose direction bytes are all zero comes from (0.5, 1, 0) in its own colour",
         [&] {
             Workload& w = workload(0);
             addProjection(addPair(w, ImageA), addCamera(w, camera(0.0f), perspective()), ProjectionType::Perspective);
         },
         {0},
         {{{0, 0, 0}}},
         {},
         [](ProjectionLights& lights) {
             RSPLightBytes light;
             // A direction of length 0 cannot be normalized, so the fallback direction stands in
             // for it. The light still counts, and its blue is kept instead of the fallback
             // colour.
             lights.addDirectionalLight(lightBytes(light, 0, 0, 255, 0, 0, 0), false);
         },
         estimated(fallbackDirection, Float4{0.0f, 0.0f, 1.0f, 0.0f}, fallbackPosition)},
    };
    // The cases run one after another on the same ring and processor. Each build begins by asking
    // for its workload, and the expected pair indexes count from 0 again, so nothing of the case
    // before may remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.build();
        current.processScene(ring, c.slots);
        EXPECT_EQ(current.slots, c.slots);
        EXPECT_EQ(current.perspectiveScenes, c.perspective);
        EXPECT_EQ(current.orthographicScenes, c.orthographic);
        if (c.gather) {
            // The lights are gathered after the scenes are built and go straight to
            // estimateLightColors, so this part tests the estimate by itself. It reads ring slot
            // 0, the slot used by each case that gathers lights.
            ProjectionLights& lights = ring[0]->fbPairs.pairs[0].projections[0].lightEstimate;
            c.gather(lights);
            LightDescription light;
            // The intensity and distance have to match the 1.5 and 25000 that estimated() builds
            // its values from.
            estimateLightColors(lights, light, 1.5f, 25000.0f);
            expectLight(light, c.light);
            // Cases with directional lights alone leave the expected sum and count at zero, which
            // checks that such lights do not leak into the ambient part.
            EXPECT_EQ(lights.ambientSum, c.ambientSum);
            EXPECT_EQ(lights.ambientCount, c.ambientCount);
        }
    }
}

TEST_F(WorkloadProcessorTest, PerspectiveProjectionsGetTheirWorkloadsSceneLightsOnce) {
    Workload& w = workload(3);
    const uint32_t t = addCamera(w, camera(0.0f), perspective());
    FramebufferPair& pair = addPair(w, ImageA);
    addProjection(pair, t, ProjectionType::Perspective);
    // This projection has the same camera and pair as the lit one, so its type is the only reason
    // for it to receive no lights.
    addProjection(pair, t, ProjectionType::Orthographic);
    LightDescription estimate; // what the full sync's estimate added
    estimate.groupBits = 7;
    pair.projections[0].addLight(estimate);
    LightDescription first;
    // The point radius serves as a label here, to tell the two scene lights apart and check their
    // order.
    first.pointRadius = 1.0f;
    LightDescription second;
    second.pointRadius = 2.0f;
    w.lights = {first, second};

    // A workload drawn again (a paused frame, a repeat) is processed by every batch it is in.
    for (int batch = 0; batch < 3; batch++) {
        SCOPED_TRACE(batch);
        current.processScene(ring, std::vector<uint32_t>{3});
        const Projection& lit = w.fbPairs.pairs[0].projections[0];
        // One estimated light plus two scene lights. If a batch added to what the last one left,
        // the count would go 3, 5, 7. The assertion stops the test before the indexes below could
        // run past the list.
        ASSERT_EQ(lit.lightCount, 3u);
        EXPECT_EQ(lit.lights[0].groupBits, 7u);
        EXPECT_EQ(lit.lights[1].pointRadius, 1.0f);
        EXPECT_EQ(lit.lights[2].pointRadius, 2.0f);
        EXPECT_EQ(w.fbPairs.pairs[0].projections[1].lightCount, 0u);
    }
}

TEST_F(WorkloadProcessorTest, EachBatchStartsFromEmptyRecordsAndTheDefaultScene) {
    Workload& w = workload(0);
    addProjection(addPair(w, ImageA), addCamera(w, camera(0.0f), perspective()), ProjectionType::Perspective);
    current.processed = 1;
    // Record 9 does not belong to the batch, which holds slot 0 only, so the reset has to cover
    // all the records and not just those of the slots in use.
    current.interpolations[9].valid = 1;
    current.interpolations[9].previousSlot = 4;
    current.interpolations[9].transformStates.resize(5);
    current.interpolations[9].usedPreviousTiles.resize(3, true);
    current.sceneValues.tonemapExposure = 9.0f;
    current.sceneValues.enabled = false;
    // A scene left from an earlier batch. If it were kept, the list would have two entries after
    // the call instead of one.
    current.perspectiveScenes.push_back({{7, 7, 7}});

    current.processScene(ring, std::vector<uint32_t>{0});
    EXPECT_EQ(current.processed, 0);
    for (const WorkloadInterpolation& record : current.interpolations) {
        EXPECT_EQ(record.valid, 0);
        EXPECT_EQ(record.previousSlot, 0u);
        EXPECT_TRUE(record.transformStates.empty());
        EXPECT_TRUE(record.usedPreviousTiles.empty());
    }
    ASSERT_EQ(current.perspectiveScenes.size(), 1u);
    // The exposure of 9 and the cleared enabled flag from above must be gone: every batch puts the
    // default values back before anything else can change them.
    const PresetScene& s = current.sceneValues;
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.estimateAmbientLight);
    EXPECT_EQ(s.ambientLightIntensity, 0.03f);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(s.ambientBaseColor[i], 0.03f);
        EXPECT_EQ(s.ambientNoGIColor[i], 0.03f);
        EXPECT_EQ(s.eyeLightDiffuseColor[i], 0.008f);
        EXPECT_EQ(s.eyeLightSpecularColor[i], 0.004f);
    }
    EXPECT_EQ(s.giDiffuseStrength, 1.5f);
    EXPECT_EQ(s.giBackgroundStrength, 0.5f);
    EXPECT_EQ(s.tonemapExposure, 0.35f);
    EXPECT_EQ(s.tonemapWhite, 1.05f);
    EXPECT_EQ(s.tonemapBlack, 0.0f);
    EXPECT_EQ(s.minLuminance, 0.3f);
    EXPECT_EQ(s.luminanceRange, 0.0f);
    EXPECT_EQ(s.lumaUpdateTime, 1.1f);
}

TEST_F(WorkloadProcessorTest, TheCameraOverrideOfAnyWorkloadOfTheBatchCounts) {
    workload(0);
    workload(1);
    Workload& outside = workload(2);
    // The override sits in slot 2, which is in the ring but not in the batch, so it must not
    // count.
    outside.cameraOverride = 1;
    current.processScene(ring, std::vector<uint32_t>{0, 1});
    EXPECT_FALSE(current.hasCameraOverride(ring));
    // Set after processScene, without running it again: hasCameraOverride reads the workloads in
    // the ring when it is called. Slot 1 is the second of the batch, so the search has to go
    // beyond the first.
    ring[1]->cameraOverride = 1;
    EXPECT_TRUE(current.hasCameraOverride(ring));
}

} // namespace
} // namespace Vexil::test
