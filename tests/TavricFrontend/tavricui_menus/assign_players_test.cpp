// Multiplayer screens: the rows of player cards, the assignment modal's buttons through an
// assignment, the seated flash on the input layer's clock, the controls page's players view, the
// close request posted from another thread, and that thread hammering the page while the UI
// thread opens and closes the tab.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "manual_clock.h"
#include "markup/element.h"
#include "menu_test_support.h"
#include "tavricinput/input_state.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/elements/modal.h"
#include "tavricui_menus/assign_players.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/controls_page.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;
using tavricui::AssignPlayersModal;
using tavricui::ConfigPageControls;
using tavricui::Display;
using tavricui::Element;
using tavricui::Event;
namespace config = tavricui::config;

// Exercises the player assignment modal and the controls page through the real input layer. A test
// changes the assignment with tavricinput calls or raised click events, runs frame() so the UI
// catches up, and then reads buttons, cards and focus; looking before the frame would show the
// earlier state. Time comes from a manual clock, so animation values can be checked at exact
// moments. The requests that may come from another thread take effect only when the UI thread runs
// a frame, and the last test repeats that under load.
bool shown(const Element* element) { return element->get_display() != Display::None; }

// Reads a value set on the element itself. A missing property gives NAN, which equals nothing, so
// a check against 0 fails instead of passing by accident.
float number(const Element* element, markup::PropertyId id) {
    const markup::Property* p = element->markup()->get_local_property(id);
    return p != nullptr ? p->number : NAN;
}

// Returns the first component of the first 2D scale in the element's own transform. Without one
// the answer is NAN, which makes EXPECT_NEAR fail.
float scale_of(const Element* element) {
    const markup::Property* t = element->markup()->get_local_property(markup::PropertyId::Transform);
    if (t != nullptr && t->transform) {
        for (const auto& p : t->transform->primitives) {
            if (p.kind == markup::TransformPrimitive::Scale2D) {
                return p.values[0];
            }
        }
    }
    return NAN;
}

TEST(PlayerCardRows, FourToARowWithSpacersOnlyFromFivePlayersOn) {
    using Rows = std::vector<std::vector<int32_t>>;
    struct Case {
        uint64_t players;
        Rows rows;
    };
    // -1 marks a spacer. Three players give one short row with no padding, while six fill a row
    // and leave 4 and 5 followed by two spacers, so that every row is four wide.
    const Case cases[] = {
        {0, {}},
        {3, {{0, 1, 2}}},
        {4, {{0, 1, 2, 3}}},
        {6, {{0, 1, 2, 3}, {4, 5, -1, -1}}},
        {13, {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, -1, -1, -1}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tavricui::player_card_rows(c.players), c.rows) << c.players;
    }
}

class AssignPlayersTest : public menu_test::MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the rest
        // would run on a fixture that was not set up.
        if (IsSkipped()) {
            return;
        }
        // The player assignment reads the test's clock.
        input_context.reset();
        input_context.emplace(&input_clock);
        register_program_tabs();
        tavricinput::set_single_player_mode(false);
        start_ui();
        modal = tavricui::get_assign_players_modal();
        ASSERT_NE(modal, nullptr);
    }
    tavricui::ContextId modal_context() {
        return tavricui::find_context_of_document(modal->markup()->owner_document());
    }
    void send(tavricui::ContextId context, Element* element, const Event& event) { raise(context, element, event); }
    // Opening works on the UI directly and so holds the UI lock; the tests call the closing
    // function without it, even from another thread, because that only leaves a request.
    void open_modal() {
        std::lock_guard ui(tavricui::ui_mutex());
        tavricui::open_assign_players_modal();
    }
    Element* focused() {
        tavricui::ContextId context = modal_context();
        Element* out = nullptr;
        in_context(context, [&] { out = context.get_focused_element(); });
        return out;
    }
    // Depth-first search that returns the first match, or null when no controls page is in the
    // tree, as can happen while another tab is shown.
    static ConfigPageControls* find_page(Element* element) {
        if (auto* found = dynamic_cast<ConfigPageControls*>(element)) {
            return found;
        }
        for (Element* child : element->child_elements()) {
            if (ConfigPageControls* found = find_page(child)) {
                return found;
            }
        }
        return nullptr;
    }
    // The tab is chosen before the modal opens, and the frame lets the page be built before the
    // search. The result can be null, so a caller that uses it checks first.
    ConfigPageControls* open_controls() {
        config::set_tab("controls");
        config::open();
        frame();
        return find_page(config::get_modal());
    }

    test_support::ManualClock input_clock{platform::Clock::time_point{10s}};
    AssignPlayersModal* modal = nullptr;
};

TEST_F(AssignPlayersTest, ButtonsFollowTheAssignmentState) {
    tavricinput::start_player_assignment();
    open_modal();
    frame();
    // Each focus check in this test follows two frames, while the button states after seating a
    // player are read after one.
    frame();
    ASSERT_TRUE(tavricui::is_context_shown(modal_context()));
    // Assigning, nobody seated yet.
    EXPECT_FALSE(shown(modal->keep_button()));
    // Hidden and disabled are separate properties, so both are checked: a later step has this
    // button shown but still disabled.
    EXPECT_FALSE(modal->keep_button()->is_enabled());
    EXPECT_EQ(text_of(modal->retry_button()), "Retry");
    EXPECT_FALSE(modal->retry_button()->is_enabled());
    EXPECT_TRUE(shown(modal->confirm_button()));
    EXPECT_FALSE(modal->confirm_button()->is_enabled());
    // No button is enabled at this point, so the focus rests on the sink instead of a button.
    EXPECT_EQ(focused(), modal->focus_sink());

    // Assigning, the required count reached.
    tavricinput::assign_keyboard_player();
    frame();
    EXPECT_FALSE(shown(modal->keep_button()));
    EXPECT_TRUE(modal->retry_button()->is_enabled());
    EXPECT_TRUE(shown(modal->confirm_button()));
    EXPECT_TRUE(modal->confirm_button()->is_enabled());

    // Not assigning (ended without committing): "Reassign" takes the focus, nobody to keep.
    tavricinput::stop_player_assignment();
    frame();
    frame();
    EXPECT_TRUE(shown(modal->keep_button()));
    EXPECT_FALSE(modal->keep_button()->is_enabled());
    EXPECT_EQ(text_of(modal->retry_button()), "Reassign");
    EXPECT_TRUE(modal->retry_button()->is_enabled());
    EXPECT_FALSE(shown(modal->confirm_button()));
    EXPECT_EQ(focused(), modal->retry_button());

    // Committed: "Keep players" is enabled and focused.
    send(modal_context(), modal->retry_button(), Event::click(0.0f, 0.0f));
    // Checked without a frame in between: the click handler itself starts the new assignment, and
    // the confirm click below ends it in the same way.
    EXPECT_TRUE(tavricinput::is_assigning_players());
    tavricinput::assign_keyboard_player();
    frame();
    send(modal_context(), modal->confirm_button(), Event::click(0.0f, 0.0f));
    EXPECT_FALSE(tavricinput::is_assigning_players());
    frame();
    frame();
    EXPECT_TRUE(modal->keep_button()->is_enabled());
    EXPECT_EQ(focused(), modal->keep_button());
}

TEST_F(AssignPlayersTest, ThirteenPlayersScrollBetweenBorders) {
    struct Case {
        uint64_t players;
        float max_height;
        float border;
        size_t rows;
        size_t last_row_children;
    };
    // The largest count comes first, so the later cases also prove that a rebuild removes old rows
    // and takes the border and height limit back. Thirteen players need four rows, and the last
    // has four children because three spacers join the single card; player_cards() leaves the
    // spacers out.
    for (const Case c : {Case{13, 528.0f, 1.1f, 4, 4}, Case{6, 1080.0f, 0.0f, 2, 4}, Case{3, 1080.0f, 0.0f, 1, 3}}) {
        SCOPED_TRACE(c.players);
        // Rebuilds the cards directly, with no assignment running and the modal not opened, so
        // only the layout is tested.
        in_context(modal_context(), [&] { modal->rebuild_cards(c.players); });
        Element* area = modal->cards_area();
        EXPECT_FLOAT_EQ(number(area, markup::PropertyId::MaxHeight), c.max_height);
        EXPECT_FLOAT_EQ(number(area, markup::PropertyId::BorderTopWidth), c.border);
        EXPECT_FLOAT_EQ(number(area, markup::PropertyId::BorderBottomWidth), c.border);
        EXPECT_EQ(modal->player_cards().size(), c.players);
        ASSERT_EQ(area->child_elements().size(), c.rows);
        EXPECT_EQ(area->child_elements().back()->child_elements().size(), c.last_row_children);
    }
}

TEST_F(AssignPlayersTest, ASeatedPlayersIconFlashesOnTheInputClock) {
    tavricinput::start_player_assignment();
    open_modal();
    tavricinput::assign_keyboard_player();
    // The clock moves only here, so the frame sees the player as seated exactly 100 ms ago; the
    // second advance makes it 300 ms, when the scale is back to 1.
    input_clock.advance(100ms);
    frame();
    tavricui::PlayerCard* card = modal->player_cards().at(0);
    EXPECT_EQ(card->icon_state(), 1);
    EXPECT_NEAR(scale_of(card->device_icon()), 1.09f, 1e-4f);
    input_clock.advance(200ms);
    frame();
    EXPECT_NEAR(scale_of(card->device_icon()), 1.0f, 1e-6f);
    // The next player to be seated spins and is tinted; the others wait.
    EXPECT_EQ(modal->player_cards().at(1)->icon_state(), 4);
    EXPECT_NEAR(scale_of(modal->player_cards().at(1)->device_icon()), 1.1f, 1e-6f);
    EXPECT_EQ(modal->player_cards().at(2)->icon_state(), 3);
}

TEST_F(AssignPlayersTest, CloseRequestedFromAnotherThreadIsCarriedOutByTheModal) {
    tavricinput::start_player_assignment();
    open_modal();
    frame();
    std::thread main_thread([] { tavricui::close_assign_players_modal(); });
    main_thread.join();
    // The other thread has already been joined, so its request is in place, yet the modal stays
    // open until the next frame carries it out.
    EXPECT_TRUE(modal->is_open());
    frame();
    EXPECT_FALSE(modal->is_open());
    EXPECT_FALSE(tavricui::is_context_shown(modal_context()));
    EXPECT_FALSE(shown(modal));
    // A request left over from before does not close the modal when it opens again.
    tavricui::close_assign_players_modal();
    open_modal();
    frame();
    EXPECT_TRUE(modal->is_open());
}

TEST_F(AssignPlayersTest, PlayersViewEditsOnlyPlayersWithADevice) {
    ConfigPageControls* page = open_controls();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->editing());
    EXPECT_TRUE(shown(page->get_header()));
    ASSERT_NE(page->assign_players_button(), nullptr);
    EXPECT_EQ(text_of(page->assign_players_button()), "Assign players");
    EXPECT_FALSE(shown(page->get_footer()));
    ASSERT_EQ(page->player_cards().size(), 4u);
    for (tavricui::PlayerCard* card : page->player_cards()) {
        EXPECT_FALSE(card->edit_button()->is_enabled());
    }
    // Nobody has a device: "Edit Profile" changes nothing.
    page->player_cards()[1]->on_edit_profile(1);
    frame();
    EXPECT_FALSE(page->editing());
    EXPECT_EQ(page->player_cards().size(), 4u);

    // Seat the keyboard as player 0; the page rebuilds when told the assignment ended.
    tavricinput::start_player_assignment();
    tavricinput::assign_keyboard_player();
    tavricinput::commit_player_assignment();
    // Only asks for a rebuild, which the next frame performs. The cards are fetched from the page
    // again afterwards rather than kept, since a rebuild may replace them.
    ConfigPageControls::update();
    frame();
    ASSERT_EQ(page->player_cards().size(), 4u);
    EXPECT_TRUE(page->player_cards()[0]->edit_button()->is_enabled());
    EXPECT_EQ(page->player_cards()[0]->icon_state(), 1);
    tavricui::ContextId context = config::get_modal()->context();
    send(context, page->player_cards()[0]->edit_button(), Event::click(0.0f, 0.0f));
    frame();
    EXPECT_TRUE(page->editing());
    EXPECT_EQ(page->rows().size(), 24u);
    EXPECT_TRUE(shown(page->go_back_button()));
    EXPECT_FALSE(shown(page->assign_players_button()));
    send(context, page->go_back_button(), Event::click(0.0f, 0.0f));
    frame();
    EXPECT_FALSE(page->editing());
    EXPECT_EQ(page->player_cards().size(), 4u);
}

TEST_F(AssignPlayersTest, AnotherThreadRequestingUpdatesAndClosesWhileTheTabComesAndGoes) {
    test_support::Watchdog watchdog("controls tab race");
    // The returned page is not kept, because switching tabs can remove it; the test looks it up
    // again at the end.
    open_controls();
    std::atomic<bool> done{false};
    std::thread main_thread([&] {
        for (int i = 0; i < 10000; ++i) {
            // Both calls are made without the UI lock, 10000 times each, while the loop below
            // builds and drops the page they concern.
            ConfigPageControls::update();
            tavricui::close_assign_players_modal();
        }
        done.store(true);
    });
    int switches = 0;
    // At least four switches (sound, controls, sound, controls) happen even if the other thread
    // finishes first, so the page goes and returns twice.
    while (!done.load() || switches < 4) {
        config::set_tab(switches % 2 == 0 ? "sound" : "controls");
        frame();
        ++switches;
    }
    main_thread.join();
    // The loop can stop on either tab: after five switches, for example, it is on "sound".
    // Choosing "controls" again makes the final lookup independent of timing.
    config::set_tab("controls");
    frame();
    EXPECT_NE(find_page(config::get_modal()), nullptr);
}

} // namespace
