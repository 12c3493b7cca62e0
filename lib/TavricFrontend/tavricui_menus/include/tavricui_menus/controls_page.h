#pragma once
// The configuration modal's "controls" page: one row per game input with two binding buttons. In
// single-player mode it edits the single-player profile of the device chosen with the footer's
// controller/keyboard toggle; in multiplayer mode it first shows one card per player, and a card's
// "Edit Profile" shows the mappings of that player's profile.
//
// Everything here runs on the UI thread, except ConfigPageControls::update, which any thread may
// call: it only bumps a counter the live page compares at its next Update, so no other thread
// ever reaches a page that a tab switch may be destroying.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavricinput/input_types.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/elements/config_page.h"
#include "tavricui/elements/toggle.h"
#include "tavricui_menus/assign_players.h"
#include "tavricui_menus/binding_rows.h"

namespace tavricui {

struct InputGroup {
    std::string title;
    std::vector<GameInputContext> inputs;
};

class ConfigPageControls : public ConfigPage {
public:
    ConfigPageControls(ResourceId id, Element* parent);
    ~ConfigPageControls() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "ConfigPageControls"; }

    // Marks the live page, if any, for a full render at its next Update. Any thread.
    static void update();

    bool keyboard_selected() const { return keyboard_selected_; }
    int32_t edited_profile() const { return edited_profile_; }
    const std::vector<GameInputRowsWrapper*>& row_wrappers() const { return row_wrappers_; }
    const std::vector<GameInputRow*>& rows() const { return rows_; }
    IconToggle* device_toggle() const { return device_toggle_; }
    Button* reset_button() const { return reset_button_; }
    Element* description_text() const { return description_text_; }
    bool editing() const { return editing_; }
    const std::vector<PlayerCard*>& player_cards() const { return player_cards_; }
    Button* go_back_button() const { return go_back_button_; }
    Button* assign_players_button() const { return assign_players_button_; }

private:
    void sync_mode();
    void render_header();
    void render_body();
    void render_body_players();
    void edit_player(int32_t player);
    void render_control_mappings();
    void render_footer();
    void refresh_bindings();
    void build_input_groups();
    tavricinput::InputDevice edited_device() const;
    const GameInputContext* find_context(tavricinput::GameInput input) const;

    int32_t rendered_counter_ = 0;
    int32_t selected_player_ = 0;
    int32_t edited_profile_ = -1;
    uint64_t num_players_ = 1;
    bool multiplayer_ = false;
    bool editing_ = true;
    bool focus_first_binding_ = false;
    bool focus_selected_card_ = false;
    bool keyboard_selected_ = false;
    bool awaiting_scan_ = false;
    bool scan_is_menu_input_ = false;
    InputGroup main_group_;
    InputGroup menu_group_{"Menu Inputs", {}};
    std::vector<GameInputRowsWrapper*> row_wrappers_;
    std::vector<GameInputRow*> rows_;
    std::vector<PlayerCard*> player_cards_;
    Label* editing_label_ = nullptr;
    std::string editing_label_text_;
    Button* go_back_button_ = nullptr;
    Button* assign_players_button_ = nullptr;
    IconToggle* device_toggle_ = nullptr;
    Button* reset_button_ = nullptr;
    Element* description_text_ = nullptr;
};

namespace config {
// The Controls tab's page.
void build_controls_page(ContextId context, Element* parent);
} // namespace config

} // namespace tavricui
