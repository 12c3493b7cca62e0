/*
 * Derives the file paths inside the data folder, loads native libraries from beside the executable
 * and stores the interface's three callbacks. A path has to be set before the folder is created,
 * since creation works on the stored path and does nothing while it is empty. The library loader
 * reports through its result and the log, whereas folder creation throws.
 */
#include "vexil/application_services.h"

#include <cstdio>

#include "platform/log.h"
#include "platform/native_library.h"
#include "platform/paths.h"

namespace Vexil {

std::filesystem::path ApplicationPaths::defaultDataPath(const std::string& appId) {
    return platform::data_folder(appId);
}

void ApplicationPaths::setDataPath(const std::filesystem::path& path) {
    dataPath = path;
    if (dataPath.empty()) {
        return;
    }
    gamesPath = dataPath / GamesFolderName;
    userConfigurationPath = dataPath / UserConfigurationFileName;
    imguiPath = dataPath / ImguiFileName;
    logPath = dataPath / LogFileName;
}

void ApplicationPaths::createDataFolder() const {
    if (!isEmpty()) {
        std::filesystem::create_directories(dataPath);
    }
}

std::vector<DynamicLibrary> companionLibraries() { return {}; }

bool loadDynamicLibraries(const std::vector<DynamicLibrary>& libraries) {
    // Checked before the executable's path is read, so an empty list succeeds even where that path
    // is unavailable.
    if (libraries.empty()) {
        return true;
    }
    const std::filesystem::path executable = platform::executable_path();
    if (executable.empty()) {
        platform::log_error("renderer", "Reading the executable's path failed.");
        return false;
    }
    const std::filesystem::path folder = executable.parent_path();
    for (const DynamicLibrary& library : libraries) {
        const std::filesystem::path path = folder / library.fileName;
        std::string error;
        // The first required failure ends the loop, leaving later entries untried. An optional
        // failure drops its error text and goes on.
        if (!platform::load_native_library(path, error) && library.required) {
            platform::log_error("renderer", "Loading library {} failed: {}", path.c_str(), error.c_str());
            return false;
        }
    }
    return true;
}

void RenderHooks::setRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit) {
    init_ = init;
    draw_ = draw;
    deinit_ = deinit;
}

} // namespace Vexil
