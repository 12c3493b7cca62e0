#pragma once
// How the game editor hands the settings a developer changed in one inspector frame to the
// renderer's other threads: after the frame, outside the inspector lock, each changed record is
// copied whole into the shared resources under their configuration mutex.
//
// Gfx Thread.

#include <cstdint>
#include <functional>

namespace Vexil {

struct EmulatorConfiguration;
struct EnhancementConfiguration;
struct SharedResources;
struct UserConfiguration;

namespace Inspector {

// What the widgets of one frame reported.
struct EditorChanges {
    bool user = false;          // any persistent setting
    bool size = false;          // resolution mode or multiplier, aspect ratio mode or value
    bool enhancement = false;   // presentation mode, black borders, rectangle fix, LOD scaling
    bool emulator = false;      // any of the four emulator switches
    uint32_t samplesBefore = 0; // the user configuration's sample count when the frame began
};

// 1. A changed sample count calls updateMultisampling. 2. A user change sets savePending,
// validates the record (clamped fields, Metal turned into Automatic) and publishes it with the
// changed and not-applied flags; a size change asks the workload thread to drop its render
// targets, and a discard already asked for stays asked for until the workload thread has done it.
// 3. and 4. A changed enhancement or emulator record is published whole.
void publishConfiguration(const EditorChanges& changes, UserConfiguration& user,
                          const EnhancementConfiguration& enhancement, const EmulatorConfiguration& emulator,
                          SharedResources& shared, bool& savePending, const std::function<void()>& updateMultisampling);

} // namespace Inspector

} // namespace Vexil
