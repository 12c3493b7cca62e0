#pragma once
// Player assignment: the modal that shows one card per player while players take their places
// with their own controller or the keyboard, and the player card in its two kinds (the modal's
// assignment card and the controls page's card with the profile choice and "Edit Profile").
//
// The assignment itself belongs to the input layer; the modal shows it and offers the buttons
// that end it. The modal lives in a UI context of its own, made at UI start-up. Everything runs on
// the UI thread except close_assign_players_modal, which only posts a request that the modal's
// next Update carries out.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "tavricui/core/element.h"
#include "tavricui/core/ui_context.h"
#include "tavricui/elements/basic.h"
#include "tavricui/elements/button.h"
#include "tavricui/elements/clickable.h"

namespace tavricui {

class Document;

// The slots of the rows of player cards for `count` players: rows of four, each slot a player
// index or -1 for an empty spacer that keeps a short last row aligned (only from five players on).
std::vector<std::vector<int32_t>> player_card_rows(uint64_t count);

class PlayerCard : public Element {
public:
    PlayerCard(ResourceId id, Element* parent, int32_t player, bool assignment_card);
    ~PlayerCard() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "PlayerCard"; }

    // Refreshes an assignment card from the input layer.
    void update();
    // Focuses "Edit Profile" at the card's next Update.
    void request_focus() { focus_request_ = true; }

    std::function<void(int32_t player, int32_t profile)> on_profile_change;
    std::function<void(int32_t player)> on_edit_profile;

    int32_t player() const { return player_; }
    int32_t icon_state() const { return icon_state_; }
    Element* square() const { return square_; }
    Svg* device_icon() const { return device_icon_; }
    PillButton* multiplayer_pill() const { return multiplayer_pill_; }
    Button* edit_button() const { return edit_button_; }
    Element* profile_select() const { return profile_select_; }

    // The icon's scale and alpha for an in-progress slot `age_ms` old: a short flash when seated.
    static void seated_flash(int64_t age_ms, float& scale, uint32_t& alpha);

private:
    void update_icon();

    Element* square_ = nullptr;
    Svg* device_icon_ = nullptr;
    PillButton* multiplayer_pill_ = nullptr;
    Button* edit_button_ = nullptr;
    Element* profile_select_ = nullptr;
    int32_t player_ = 0;
    bool assignment_card_ = false;
    int32_t icon_state_ = 0;
    bool was_being_assigned_ = false;
    bool focus_request_ = false;
    bool programmatic_focus_ = false;
};

class AssignPlayersModal : public Element {
public:
    AssignPlayersModal(ResourceId id, Document* root);
    ~AssignPlayersModal() override;

    void process_event(const Event& event) override;
    std::string_view get_type_name() const override { return "AssignPlayersModal"; }

    // Lays the buttons out for the input layer's assignment state.
    void update_buttons();
    // Builds one assignment card per player, for `count` players.
    void rebuild_cards(uint64_t count);

    bool is_open() const { return is_open_; }
    Element* cards_area() const { return cards_area_; }
    Element* focus_sink() const { return focus_sink_; }
    const std::vector<PlayerCard*>& player_cards() const { return player_cards_; }
    Button* keep_button() const { return keep_button_; }
    Button* retry_button() const { return retry_button_; }
    Button* confirm_button() const { return confirm_button_; }

private:
    friend void open_assign_players_modal();

    void retry();

    bool is_open_ = false;
    bool shown_assigning_ = false;
    Element* cards_area_ = nullptr;
    Element* focus_sink_ = nullptr;
    std::vector<PlayerCard*> player_cards_;
    Button* keep_button_ = nullptr;
    Button* retry_button_ = nullptr;
    Button* confirm_button_ = nullptr;
    Element* pending_focus_ = nullptr;
};

// UI start-up (the UI's init table): makes the modal's context and the modal, hidden.
void init_assign_players_modal();
// UI thread: shows the modal over the other screens. Nothing when no modal exists.
void open_assign_players_modal();
// Any thread: asks the modal to hide; its next Update does it.
void close_assign_players_modal();
// The modal, or null before UI start-up and after its end. UI thread.
AssignPlayersModal* get_assign_players_modal();

} // namespace tavricui
