#pragma once
// The UI functions exported to mod code by name ("tavricui_" and the operation): contexts,
// resources, style setters, text and values, navigation, callbacks, textures and image views,
// and the delivery of the callbacks mods register on elements.
//
// Every export is a game function: arguments come from a0 to a3 (low 32 bits) and the stack words
// at sp + 16, 20 and 24 through the host-call contract, results go to v0 (sign-extended) or the
// low half of f0. Strings, colours, string lists and byte blocks are read from game memory
// through the checked forms; one that lies outside committed memory ends the program like every
// other failed check (the error box, then the fatal exit with status 1). docs/mod-ui-api.md
// describes the interface as mods see it.
//
// Threads: the exports run on the game thread that calls them; the UI thread never calls them.

#include <cstdint>
#include <optional>
#include <string>

#include "tavric/contract.h"

namespace tavricui {

// Registers the 98 exports of contexts, resources, styles, values, navigation and callbacks, then
// the five of textures (register_image_exports). Main thread, once, after the game is registered
// and before the runtime starts. A name already registered keeps its first function.
void register_ui_exports();
void register_image_exports();

// The zero-ended string at `address`, byte by byte under the byte rule, without a length limit;
// empty (no value) when it starts or runs on outside committed game memory.
std::optional<std::string> read_mod_string(const uint8_t* rdram, uint32_t address);

// "?/mod_api/" and the id in decimal: the image name a mod texture is known by.
std::string mod_texture_name(uint32_t id);
// Takes the next texture id and marks it live. Any thread.
uint32_t next_mod_texture_id();

// Runs the mod callbacks queued before the call began, in queue order, on this game thread: each
// callback's function (get_function of its address) runs on a copy of `ctx` with a0 = the context
// open at registration, a1 = the element, a2 = the guest address of the event record in the mod
// heap and a3 = the user data; `ctx` is restored after each and the record is freed. Requests
// queued meanwhile wait for the next call. Installed as the screen hand-off hook of the game's
// per-frame buffer swap.
void deliver_mod_callbacks(uint8_t* rdram, CpuContext* ctx);

} // namespace tavricui
