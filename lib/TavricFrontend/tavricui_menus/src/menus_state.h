#pragma once
// The menus' state beside the UI framework's, one member per part: the launcher, the prompt, the
// configuration tabs and their modal, the mod menu and a waiting mod install, the mod textures'
// ids, the settings files not written, the controls page's refresh counter, the player-assignment modal, the file
// dialog and what the menus hand the renderer. One MenusContext holds them all, reached through menus_context(); see
// tavricui_menus/menus_context.h.

#include <concurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config_tabs_internal.h"
#include "platform/file_dialog.h"
#include "tavric/mods/mod_install.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/elements/modal.h"
#include "tavricui_menus/launcher.h"
#include "tavricui_menus/mod_menu.h"
#include "tavricui_menus/prompt.h"
#include "tavricui_menus/renderer_services.h"

namespace tavricui {

class AssignPlayersModal;

// The ids of mod textures: a counter that never hands an id out twice and the ids not yet destroyed.
struct ModTextureIds {
    std::mutex mutex;
    uint32_t next = 0;                 // mutex
    std::unordered_set<uint32_t> live; // mutex
};

// One launcher per program. The callbacks and services are stored on the main thread before the
// UI starts and only read afterwards; the context and menu are written on the UI thread at
// init_launcher_menu.
struct LauncherState {
    std::mutex mutex; // guards everything below
    ContextId context;
    LauncherMenu* menu = nullptr;
    LauncherMenuCallback init;
    LauncherMenuCallback update;
    LauncherServices services = default_launcher_services();
};

struct PromptState {
    // The prompt mutex: guards everything below and every change to the prompt's context.
    std::mutex mutex;
    PromptElements elements;
    std::function<void()> confirm_action;
    std::function<void()> cancel_action;
};

struct ModMenuShared {
    std::mutex mutex;        // guards game_mod_id and opener
    std::string game_mod_id; // the menus' game mod id
    FolderOpener opener;     // empty: xdg-open
    // The live menu. Written by the menu's constructor and destructor on the UI thread with the
    // configuration modal's context open, read by request_refresh/request_update with it open.
    std::atomic<ModMenu*> current{nullptr};
    // Made by the first menu, kept until the context ends. UI thread.
    std::atomic<Modal*> option_modal{nullptr};
};

// A mod staging that waits for the player's answer.
struct PendingInstall {
    std::mutex mutex; // guards everything below
    uint64_t next_id = 1;
    uint64_t id = 0; // of `result`; 0: none waits
    std::optional<tavric::mods::ModInstallResult> result;
    std::string unshown_errors;
};

struct FileDialogSlot {
    std::mutex mutex; // guards provider
    std::shared_ptr<platform::FileDialogProvider> provider;
};

struct ConfigTabsState {
    // Guards the option groups' contents; recursive because a group's change callbacks may read
    // other options.
    std::recursive_mutex option_groups_mutex;
    config::TabRegistry registry;
    // Set once by init_modal on the UI thread; read by any thread.
    std::atomic<TabbedModal*> modal{nullptr};
    // Set once at start-up on the main thread; read by any thread afterwards.
    std::atomic<bool> graphics_created{false};
};

// The settings files whose writing failed, until the player has seen them named in a notice.
struct SaveFailures {
    std::mutex mutex; // a leaf lock: guards the members below
    // Reported since the last notice was opened.
    std::vector<std::filesystem::path> files;
    // Named by the last notice, until its button, a closing or a replacing prompt answers it: a
    // notice hidden with every other screen comes back.
    std::vector<std::filesystem::path> unanswered;
    uint64_t last_notice = 0; // counts the notices opened
};

// What the menus hand the render context.
struct RendererServicesState {
    std::atomic<bool> copy_frames_to_ram{false};
    // Written by the render context on the Gfx Thread, read by the graphics options.
    std::atomic<int> max_msaa_level{0};
    // Written by the render context (Gfx Thread, and the thread that closes the inspector), read by
    // the input layer's polls.
    std::atomic<bool> inspector_keyboard{false};
    std::atomic<bool> inspector_mouse{false};
    // Producers enqueue without a token.
    moodycamel::ConcurrentQueue<renderer::TexturePackAction> texture_pack_actions{1024};
};

struct MenusContext {
    LauncherState launcher;
    PromptState prompt;
    ConfigTabsState config_tabs;
    ModMenuShared mod_menu;
    PendingInstall mod_install;
    ModTextureIds mod_textures;
    FileDialogSlot file_dialog;
    RendererServicesState renderer;
    SaveFailures save_failures;
    // Bumped by any thread that wants the controls page rendered anew; the page compares it at
    // each Update.
    std::atomic<int32_t> controls_page_updates{0};
    // The player-assignment modal (set and cleared by the modal itself) and its context: UI
    // thread. The close request: set by any thread, carried out by the modal's next Update.
    AssignPlayersModal* assign_players_modal = nullptr;
    ContextId assign_players_context;
    std::atomic<bool> assign_players_close_requested{false};
};

// The context in use.
MenusContext& menus_context();

// Cancels the mod staging that waits for an answer, if any (its staged files are removed).
void cancel_pending_install();

} // namespace tavricui
