#pragma once
// The program's hooks for the runtime: the pieces of the game module, the input layer, the UI and
// the renderer that the runtime reaches through its startup record.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "moravex/hooks.h"
#include "moravex/renderer_context.h"
#include "tavric/runtime.h"
#include "tavriciled/command_line.h"
#include "tavricinput/ui_services.h"

namespace tavriciled {

// The translated microcode for a task: the audio microcode for type 2; anything else prints
// "Unknown task: <type>" and gives none.
moravex::RspMicrocode get_rsp_microcode(const moravex::OSTask* task);

// "[Game] <id> (priority <priority>)" from the thread's OSThread record (host location).
void get_game_thread_name(std::string& out, const uint8_t* thread_record);

// Which ports hold a controller: only port 0, and in multiplayer mode only once player 0 is
// assigned.
moravex::ConnectedDeviceInfo get_connected_device_info(int port);

// Once the window is up (the main loop follows at once), asks the program to quit at the next
// pump of the window system and answers true; before that it answers false, and the caller ends
// the program itself. Safe in a signal handler.
bool request_quit_from_signal();

// What the input layer asks of the menus: the general options' rumble strength, mouse
// sensitivity and joystick deadzone. The UI's entries (capture and cursor queries, event queue,
// quit prompt, full screen, dropped files, mod menu, assign-players screen, controls page) stay
// empty until the UI has them: events then go nowhere, a window close during a game quits at
// once, and the rest does nothing. Installed by main before the runtime starts.
tavricinput::UiServices input_ui_services();

// Called on the Gfx Thread with the render context the program has just made, before any task
// reaches it; it may add to the context or wrap it. A program built with a translation of its own
// registers its microcode there (the fixture program does). Set before the runtime starts; none by
// default.
using RenderContextHook = void (*)(std::unique_ptr<moravex::renderer::RendererContext>& context, uint8_t* rdram);
void set_render_context_hook(RenderContextHook hook);

// The startup record with every hook of this program, for a window of the command line's size and
// its input playback script.
tavric::StartupConfig make_startup_config(const tavric::Version& version, const CommandLine& command_line);

} // namespace tavriciled
