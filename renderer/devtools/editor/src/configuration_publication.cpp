#include "vexil/configuration_publication.h"

#include <mutex>

#include "vexil/emulator_configuration.h"
#include "vexil/shared_resources.h"
#include "vexil/user_configuration.h"

namespace Vexil::Inspector {

void publishConfiguration(const EditorChanges& changes, UserConfiguration& user,
                          const EnhancementConfiguration& enhancement, const EmulatorConfiguration& emulator,
                          SharedResources& shared, bool& savePending,
                          const std::function<void()>& updateMultisampling) {
    if (user.msaaSampleCount() != changes.samplesBefore && updateMultisampling) {
        updateMultisampling();
    }
    if (changes.user) {
        savePending = true;
        user.validate();
        std::lock_guard lock(shared.configurationMutex);
        shared.userConfig = user;
        shared.userConfigChanged = true;
        // The workload thread clears the flag once it has dropped its targets; a change that
        // follows before then must not take the drop back.
        shared.discardFramebuffers = shared.discardFramebuffers || changes.size;
        shared.userConfigApplied = false;
    }
    if (changes.enhancement) {
        std::lock_guard lock(shared.configurationMutex);
        shared.enhancementConfig = enhancement;
    }
    if (changes.emulator) {
        std::lock_guard lock(shared.configurationMutex);
        shared.emulatorConfig = emulator;
    }
}

} // namespace Vexil::Inspector
