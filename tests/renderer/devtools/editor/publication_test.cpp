// How the game editor publishes one frame's changes to the shared resources: validation, the
// flags the workload thread acts on (a pending target discard survives a later change), the
// records copied whole, and the sample count's own path.

#include <gtest/gtest.h>

#include <vector>

#include "vexil/configuration_publication.h"
#include "vexil/emulator_configuration.h"
#include "vexil/shared_resources.h"
#include "vexil/user_configuration.h"

namespace Vexil {
namespace {

using Antialiasing = UserConfiguration::Antialiasing;
using GraphicsAPI = UserConfiguration::GraphicsAPI;

// Published state with every flag down, as after the workload thread took the last change.
struct Published {
    Published() {
        // The three flags start at the opposite of what publishing a user change with a new size
        // leaves behind, so no expectation can pass on a value that was there from the start.
        shared.userConfigChanged = false;
        shared.discardFramebuffers = false;
        shared.userConfigApplied = true;
    }
    SharedResources shared;
    UserConfiguration user;
    EnhancementConfiguration enhancement;
    EmulatorConfiguration emulator;
    bool savePending = false;
    // Counts runs of the callback handed to publishConfiguration, which stands in for the real
    // multisampling update.
    int multisamplingCalls = 0;

    // The edited records and savePending are members of this struct, so whatever the publication
    // writes back, such as a clamped multiplier, can be read from them afterwards.
    void publish(Inspector::EditorChanges changes) {
        Inspector::publishConfiguration(changes, user, enhancement, emulator, shared, savePending,
                                        [this] { multisamplingCalls++; });
    }
    // Takes the sample count from the user record at the moment of the call. A test that edits
    // antialiasing must therefore call this before the edit, or the before and after counts are
    // equal and no change is seen.
    Inspector::EditorChanges unchanged() {
        Inspector::EditorChanges changes;
        changes.samplesBefore = user.msaaSampleCount();
        return changes;
    }
};

TEST(Publication, UserChangesAreValidatedAndPublished) {
    struct Case {
        const char* name;
        GraphicsAPI api;
        int32_t downsample;
        GraphicsAPI publishedApi;
        int32_t publishedDownsample;
    };
    const std::vector<Case> cases = {
        {"Metal becomes Automatic", GraphicsAPI::Metal, 1, GraphicsAPI::Automatic, 1},
        {"Vulkan stays", GraphicsAPI::Vulkan, 1, GraphicsAPI::Vulkan, 1},
        {"downsample 0", GraphicsAPI::Automatic, 0, GraphicsAPI::Automatic, 1},
        {"downsample 40", GraphicsAPI::Automatic, 40, GraphicsAPI::Automatic, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, because the flags stay as the last publication left them
        // and would otherwise satisfy the next case.
        Published p;
        Inspector::EditorChanges changes = p.unchanged();
        p.user.graphicsAPI = c.api;
        p.user.downsampleMultiplier = c.downsample;
        changes.user = true;
        p.publish(changes);
        EXPECT_TRUE(p.savePending);
        EXPECT_EQ(p.user.graphicsAPI, c.publishedApi); // the edited record shows the clamped value next frame
        EXPECT_EQ(p.shared.userConfig.graphicsAPI, c.publishedApi);
        EXPECT_EQ(p.shared.userConfig.downsampleMultiplier, c.publishedDownsample);
        EXPECT_TRUE(p.shared.userConfigChanged);
        EXPECT_FALSE(p.shared.userConfigApplied);
        // The size flag was left down, so a new downsample multiplier by itself does not ask for
        // the targets to be discarded.
        EXPECT_FALSE(p.shared.discardFramebuffers);
    }
}

TEST(Publication, DiscardFollowsSizeChangesAndSurvivesALaterChange) {
    struct Case {
        const char* name;
        std::vector<bool> sizeChanges; // one publication each, the workload thread not running between
        bool discard;
    };
    const std::vector<Case> cases = {
        {"Filtering alone", {false}, false},
        {"Resolution Mode", {true}, true},
        {"Resolution Mode then Filtering", {true, false}, true},
        {"Filtering then Resolution Mode", {false, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Published p;
        // For {true, false} the first pass raises the discard flag and the second publishes with
        // size down. Assigning the flag instead of accumulating it would lose the discard here.
        for (bool size : c.sizeChanges) {
            Inspector::EditorChanges changes = p.unchanged();
            changes.user = true;
            changes.size = size;
            p.publish(changes);
        }
        EXPECT_EQ(p.shared.discardFramebuffers, c.discard);
        EXPECT_EQ(p.multisamplingCalls, 0);
    }
}

TEST(Publication, NothingChangedPublishesNothing) {
    Published p;
    p.user.resolutionMultiplier = 3.0; // edited in place but reported by no widget
    p.enhancement.forceBranch = !p.enhancement.forceBranch;
    p.publish(p.unchanged());
    EXPECT_FALSE(p.savePending);
    EXPECT_FALSE(p.shared.userConfigChanged);
    // The shared copy still has its own default, which must differ from 3.0 for this check to mean
    // anything.
    EXPECT_NE(p.shared.userConfig.resolutionMultiplier, 3.0);
    EXPECT_NE(p.shared.enhancementConfig.forceBranch, p.enhancement.forceBranch);
}

TEST(Publication, EnhancementAndEmulatorRecordsArePublishedWhole) {
    Published p;
    // Flipped together with scaleLOD under one flag for the whole record. A publication that
    // copied field by field would leave this one behind.
    p.enhancement.forceBranch = !p.enhancement.forceBranch; // not reported itself
    p.enhancement.scaleLOD = !p.enhancement.scaleLOD;
    p.emulator.copyWithGPU = !p.emulator.copyWithGPU;
    Inspector::EditorChanges changes = p.unchanged();
    changes.enhancement = true;
    changes.emulator = true;
    p.publish(changes);
    EXPECT_EQ(p.shared.enhancementConfig.forceBranch, p.enhancement.forceBranch);
    EXPECT_EQ(p.shared.enhancementConfig.scaleLOD, p.enhancement.scaleLOD);
    EXPECT_EQ(p.shared.emulatorConfig.copyWithGPU, p.emulator.copyWithGPU);
    // Saving and the user-change flag belong to the user record; changes to the other two records
    // touch neither.
    EXPECT_FALSE(p.savePending);
    EXPECT_FALSE(p.shared.userConfigChanged);
}

TEST(Publication, ASampleCountChangeUpdatesMultisamplingOnce) {
    Published p;
    // Set before unchanged() so that samplesBefore is the count for None; the switch to MSAA4X
    // below then gives a different count and one callback.
    p.user.antialiasing = Antialiasing::None;
    Inspector::EditorChanges changes = p.unchanged();
    p.user.antialiasing = Antialiasing::MSAA4X;
    changes.user = true;
    p.publish(changes);
    EXPECT_EQ(p.multisamplingCalls, 1);
    EXPECT_EQ(p.shared.userConfig.antialiasing, Antialiasing::MSAA4X);
    // Choosing the current value again reports a change but no new count.
    changes = p.unchanged();
    // samplesBefore was taken again with MSAA4X already chosen, so the counts agree and the
    // callback total stays at 1.
    changes.user = true;
    p.publish(changes);
    EXPECT_EQ(p.multisamplingCalls, 1);
}

} // namespace
} // namespace Vexil
