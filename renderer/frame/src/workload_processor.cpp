// The start of a batch on the workload thread: its slots, its scenes, its scene values and lights,
// and empty interpolation records.
#include "vexil/workload_processor.h"

#include <algorithm>

#include "vexil/workload.h"

namespace Vexil {

namespace {

// Scenes are told apart by cameras more than this far apart (L1 over the sixteen values).
constexpr float SameCameraDistance = 1e-6f;

// Follows the three indices without a range check, so a reference is good only while its slot
// still holds the workload it was made from.
const Projection& projectionOf(const WorkloadRing& ring, const ProjectionRef& ref) {
    return ring[ref.slot]->fbPairs.pairs[ref.pairIndex].projections[ref.projectionIndex];
}

bool usesDepth(const FramebufferPair& pair) { return pair.depthRead || pair.depthWrite; }

// Appends the reference to the first scene of the list it belongs to, or opens a scene.
void addToScenes(const WorkloadProcessor& processor, const WorkloadRing& ring, std::vector<Scene>& scenes,
                 const ProjectionRef& ref) {
    for (Scene& scene : scenes) {
        if (processor.isSameScene(ring, scene, ref)) {
            scene.push_back(ref);
            return;
        }
    }
    // A scene is born with one reference and none is removed singly, so it is not empty when
    // isSameScene reads its front.
    scenes.push_back(Scene{ref});
}

} // namespace

// Regroups the batch from nothing: the scene lists are filled first, because the light pass walks
// the finished perspective scenes.
void WorkloadProcessor::processScene(const WorkloadRing& ring, std::span<const uint32_t> batchSlots) {
    processed = 0;
    perspectiveScenes.clear();
    orthographicScenes.clear();
    slots.assign(batchSlots.begin(), batchSlots.end());

    for (uint32_t slot : slots) {
        const Workload& workload = *ring[slot];
        for (uint32_t p = 0; p < workload.fbPairs.count; p++) {
            const FramebufferPair& pair = workload.fbPairs.pairs[p];
            for (uint32_t j = 0; j < pair.projectionCount; j++) {
                const ProjectionRef ref{slot, p, j};
                switch (pair.projections[j].type) {
                // The two kinds are kept in separate lists, so a perspective and an orthographic
                // projection do not share a scene; a projection of another type joins neither.
                case ProjectionType::Perspective: addToScenes(*this, ring, perspectiveScenes, ref); break;
                case ProjectionType::Orthographic: addToScenes(*this, ring, orthographicScenes, ref); break;
                default: break;
                }
            }
        }
    }

    sceneValues = PresetScene();

    for (const Scene& scene : perspectiveScenes) {
        for (const ProjectionRef& ref : scene) {
            Workload& workload = *ring[ref.slot];
            Projection& projection = workload.fbPairs.pairs[ref.pairIndex].projections[ref.projectionIndex];
            // The first run notes how many lights the projection had; a later run goes back to
            // that count before adding the workload's lights. With 2 lights at first, a repeat
            // starts adding at 2 again, not after those the earlier run added.
            if (projection.sceneLightsFrom == Projection::NoSceneLights) {
                projection.sceneLightsFrom = projection.lightCount;
            } else {
                projection.lightCount = projection.sceneLightsFrom;
            }
            for (const LightDescription& light : workload.lights) {
                projection.addLight(light);
            }
        }
    }

    // Emptied, keeping their storage for the next pairing.
    for (WorkloadInterpolation& interpolation : interpolations) {
        interpolation.projectionStates.clear();
        interpolation.transformStates.clear();
        interpolation.tileStates.clear();
        interpolation.lookAtStates.clear();
        interpolation.usedPreviousTransforms.clear();
        interpolation.usedPreviousTiles.clear();
        interpolation.usedPreviousLookAts.clear();
        interpolation.previousSlot = 0;
        interpolation.valid = 0;
    }
    // The records stay in the vector and are marked as not ready, so their storage serves the next
    // batch.
    for (SceneDraws& draws : sceneDraws) {
        draws.ready = 0;
        draws.traitsInUse = 0;
        draws.renewTraits();
    }
}

// Finds the record by the scene's address, so the argument must be an element of one of the two
// lists; a copy gives null. Perspective scenes come first: with 3 of them, orthographic scene 1
// has record 4.
SceneDraws* WorkloadProcessor::sceneDrawsOf(const Scene& scene) const {
    size_t index = 0;
    if (!perspectiveScenes.empty() && &scene >= perspectiveScenes.data() &&
        &scene < perspectiveScenes.data() + perspectiveScenes.size()) {
        index = size_t(&scene - perspectiveScenes.data());
    } else if (!orthographicScenes.empty() && &scene >= orthographicScenes.data() &&
               &scene < orthographicScenes.data() + orthographicScenes.size()) {
        index = perspectiveScenes.size() + size_t(&scene - orthographicScenes.data());
    } else {
        return nullptr;
    }
    // Grows to the full number of scenes at once, so further calls for the same scenes do not move
    // the records and pointers already handed out stay good.
    if (sceneDraws.size() <= index) {
        sceneDraws.resize(perspectiveScenes.size() + orthographicScenes.size());
    }
    return &sceneDraws[index];
}

// Counts reserved room, by the vector's capacity, where sceneDrawsUsedBytes counts its size.
size_t WorkloadProcessor::sceneDrawsBytes() const {
    size_t bytes = sceneDraws.capacity() * sizeof(SceneDraws);
    for (const SceneDraws& draws : sceneDraws) {
        bytes += draws.retainedBytes();
    }
    return bytes;
}

size_t WorkloadProcessor::sceneDrawsUsedBytes() const {
    size_t bytes = sceneDraws.size() * sizeof(SceneDraws);
    for (const SceneDraws& draws : sceneDraws) {
        bytes += draws.usedBytes();
    }
    return bytes;
}

// Gives memory back by swapping in newly built records; the old ones are freed with the local
// vector on return. Pointers from sceneDrawsOf do not survive this. Without keepContents the list
// ends up empty.
void WorkloadProcessor::releaseSceneDraws(bool keepContents) const {
    std::vector<SceneDraws> kept;
    if (keepContents) {
        kept.resize(sceneDraws.size());
        for (size_t i = 0; i < sceneDraws.size(); i++) {
            const SceneDraws& draws = sceneDraws[i];
            SceneDraws& copy = kept[i];
            // Keys and draws of a record that is not ready are left behind; its traits in use are
            // still copied.
            if (draws.ready != 0) {
                copy.keys.assign(draws.keys.begin(), draws.keys.end());
                copy.draws.assign(draws.draws.begin(), draws.draws.end());
            }
            // The count in use is held to the vector's size, so the copied range cannot run past
            // its end.
            const size_t traits = std::min<size_t>(draws.traits.size(), draws.traitsInUse);
            copy.traits.assign(draws.traits.begin(), draws.traits.begin() + ptrdiff_t(traits));
            copy.traitsStamp = draws.traitsStamp;
            copy.traitsInUse = uint32_t(traits);
            copy.ready = draws.ready;
        }
    }
    sceneDraws.swap(kept);
}

// Compares with the scene's first reference alone, so small camera differences cannot add up along
// a scene. Both must come from the same workload and draw to the same colour image.
bool WorkloadProcessor::isSameScene(const WorkloadRing& ring, const Scene& scene, const ProjectionRef& ref) const {
    const ProjectionRef& first = scene.front();
    if (first.slot != ref.slot) {
        return false;
    }
    const Workload& workload = *ring[ref.slot];
    if (first.pairIndex != ref.pairIndex) {
        const FramebufferPair& a = workload.fbPairs.pairs[first.pairIndex];
        const FramebufferPair& b = workload.fbPairs.pairs[ref.pairIndex];
        if (a.colorAddress != b.colorAddress || a.colorFmt != b.colorFmt || a.colorSiz != b.colorSiz ||
            a.colorWidth != b.colorWidth) {
            return false;
        }
        // The depth address counts only when both pairs use depth; otherwise it says nothing about
        // what they share.
        if (usesDepth(a) && usesDepth(b) && a.depthAddress != b.depthAddress) {
            return false;
        }
    }
    const uint32_t t = projectionOf(ring, first).transformIndex;
    const uint32_t u = projectionOf(ring, ref).transformIndex;
    const size_t transforms = std::min(workload.viewTransforms.size(), workload.projTransforms.size());
    // An index must be inside both matrix lists, as each camera is read from both below.
    if (t >= transforms || u >= transforms) {
        return false;
    }
    // View and projection must each be within the limit. A NaN difference fails the comparison and
    // keeps the two apart.
    return matrixAbsDifference(workload.viewTransforms[t], workload.viewTransforms[u]) <= SameCameraDistance &&
           matrixAbsDifference(workload.projTransforms[t], workload.projTransforms[u]) <= SameCameraDistance;
}

// Asks the slots stored by the last processScene, so it answers for that batch, and gives false
// for an empty one.
bool WorkloadProcessor::hasCameraOverride(const WorkloadRing& ring) const {
    for (uint32_t slot : slots) {
        if (ring[slot]->hasCameraOverride()) {
            return true;
        }
    }
    return false;
}

} // namespace Vexil
