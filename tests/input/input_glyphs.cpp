// input-glyphs: prints the default bindings of both devices as the texts the controls page
// shows, then attaches one SDL virtual game controller and prints its identity and profile key.
// Lines are tab-separated: device, stored key, display name, the binding texts (UTF-8, one space
// between bindings); then "identity" and "profile key" lines for the virtual pad.
//
// input-glyphs --events: runs the event pump instead. It attaches a virtual pad, pumps (the
// pump prints the pad's arrival), presses A, pumps and polls, prints the game's answer for
// player 0 as "n64 input\tbuttons 0x....\tx ...\ty ...", detaches the pad and pumps again (the
// pump prints the removal).
//
// Run it with SDL_VIDEODRIVER=dummy; it needs no display. Exits with 1 when SDL cannot make the
// virtual pad.

#include <SDL2/SDL.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "tavricinput/controller_state.h"
#include "tavricinput/default_mappings.h"
#include "tavricinput/input.h"
#include "tavricinput/input_profiles.h"
#include "tavricinput/input_texts.h"

namespace {

void print_defaults(const char* label, tavricinput::InputDevice device) {
    for (uint32_t i = 0; i < tavricinput::game_input_count; ++i) {
        const auto input = static_cast<tavricinput::GameInput>(i);
        std::string texts;
        for (const tavricinput::InputField& field : tavricinput::get_default_mapping(device, input)) {
            texts += (texts.empty() ? "" : " ") + field.to_string();
        }
        std::printf("%s\t%s\t%s\t%s\n", label, tavricinput::get_game_input_enum_name(input).c_str(),
                    tavricinput::get_game_input_name(input).c_str(), texts.c_str());
    }
}

int print_virtual_pad() {
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.name = "input-glyphs virtual pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_GameController* pad = index < 0 ? nullptr : SDL_GameControllerOpen(index);
    if (pad == nullptr) {
        std::fprintf(stderr, "virtual game controller: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    const tavricinput::ControllerGUID id = tavricinput::get_controller_identity(pad);
    std::printf("identity\thash 0x%016" PRIx64 "\tserial \"%s\"\tvendor %" PRIu32 "\tproduct %" PRIu32
                "\tversion %" PRIu32 "\tcrc16 %" PRIu32 "\n",
                id.hash, id.serial.c_str(), id.vendor, id.product, id.version, id.crc16);
    std::printf("profile key\t%s\n", tavricinput::get_controller_profile_key(id).c_str());
    SDL_GameControllerClose(pad);
    SDL_JoystickDetachVirtual(index);
    SDL_Quit();
    return 0;
}

int run_events() {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    tavricinput::set_single_player_mode(true);
    tavricinput::create_builtin_profiles();
    tavricinput::reset_profile_bindings(tavricinput::get_sp_keyboard_profile_index(),
                                        tavricinput::InputDevice::Keyboard);
    tavricinput::reset_profile_bindings(tavricinput::get_sp_controller_profile_index(),
                                        tavricinput::InputDevice::Controller);

    SDL_VirtualJoystickDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "input-glyphs virtual pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        std::fprintf(stderr, "virtual game controller: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    tavricinput::handle_events();
    SDL_GameController* pad = tavricinput::get_controller_by_instance_id(id);
    if (pad == nullptr) {
        std::fprintf(stderr, "the pump did not open the virtual pad\n");
        SDL_Quit();
        return 1;
    }
    SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(pad), SDL_CONTROLLER_BUTTON_A, 1);
    tavricinput::handle_events();
    tavricinput::poll_input();
    uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    tavricinput::get_n64_input(0, buttons, x, y);
    std::printf("n64 input\tbuttons 0x%04X\tx %.2f\ty %.2f\n", buttons, x, y);

    SDL_JoystickDetachVirtual(index);
    tavricinput::handle_events();
    tavricinput::poll_input();
    std::fflush(stdout);
    SDL_Quit();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--events") == 0) {
        return run_events();
    }
    print_defaults("keyboard", tavricinput::InputDevice::Keyboard);
    print_defaults("controller", tavricinput::InputDevice::Controller);
    std::fflush(stdout);
    return print_virtual_pad();
}
