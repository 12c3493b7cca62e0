#pragma once
// Small services around the renderer's application: its data folder and the files in it, the
// companion libraries loaded before anything else, and the hooks through which the user
// interface is set up, drawn and torn down.

#include <filesystem>
#include <string>
#include <vector>

namespace trelm {
struct RenderInterface;
struct RenderDevice;
struct RenderCommandList;
struct RenderFramebuffer;
} // namespace trelm

namespace Vexil {

// File names inside the data folder.
constexpr const char* GamesFolderName = "games";
constexpr const char* UserConfigurationFileName = "vexil.json";
constexpr const char* ImguiFileName = "vexil-imgui.ini";
constexpr const char* LogFileName = "vexil.log";

struct ApplicationPaths {
    std::filesystem::path dataPath;
    std::filesystem::path gamesPath;
    std::filesystem::path userConfigurationPath;
    std::filesystem::path imguiPath;
    std::filesystem::path logPath;

    // The user's data folder ($XDG_DATA_HOME, else ~/.local/share) joined with `appId`; empty
    // when there is none.
    static std::filesystem::path defaultDataPath(const std::string& appId);
    // Stores `path`; when it is not empty, derives the four paths inside it.
    void setDataPath(const std::filesystem::path& path);
    bool isEmpty() const { return dataPath.empty(); }
    // Creates the data folder with every missing parent; an existing one is kept. Throws
    // std::filesystem::filesystem_error when it cannot be made. Nothing happens when empty.
    void createDataFolder() const;
};

struct DynamicLibrary {
    std::string fileName; // UTF-8, beside the executable
    bool required = true;
};

// The companion libraries of this build: none, since shaders are compiled when the program is built.
std::vector<DynamicLibrary> companionLibraries();

// Loads each library from the executable's folder, in order. A required one that fails prints
// "Loading library <path> failed: <reason>" and makes the result false; an optional one is
// skipped. Gfx Thread, during set-up.
bool loadDynamicLibraries(const std::vector<DynamicLibrary>& libraries = companionLibraries());

using RenderHookInit = void (*)(trelm::RenderInterface* renderInterface, trelm::RenderDevice* device);
using RenderHookDraw = void (*)(trelm::RenderCommandList* commandList, trelm::RenderFramebuffer* framebuffer);
using RenderHookDeinit = void (*)();

// The user interface's three hooks, set together before the application exists and only read
// afterwards. The render context owns one and hands it to the application.
class RenderHooks {
public:
    void setRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit);
    RenderHookInit getRenderHookInit() const { return init_; }
    RenderHookDraw getRenderHookDraw() const { return draw_; }
    RenderHookDeinit getRenderHookDeinit() const { return deinit_; }

private:
    RenderHookInit init_ = nullptr;
    RenderHookDraw draw_ = nullptr;
    RenderHookDeinit deinit_ = nullptr;
};

} // namespace Vexil
