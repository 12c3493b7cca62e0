// The mod menu on the Mods tab of the configuration modal, over the real mod registry (quiet
// period 50 ms) in the temporary config folder's "mods" folder, with a manual UI clock, a scripted
// file dialog and a recording folder opener. What an operation queued for saving is read from the
// disk after the registry's shutdown, which writes everything queued. Also the list's own
// elements on a shown context, and the drop position.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "manual_clock.h"
#include "markup/context.h"
#include "menu_test_support.h"
#include "platform/thread.h"
#include "tavric/config_path.h"
#include "tavric/game_start.h"
#include "tavric/mod_facade.h"
#include "tavric/mods/mod_list_file.h"
#include "tavric/mods/mod_registry.h"
#include "tavricui/core/ui_hooks.h"
#include "tavricui/render/ui_render_interface.h"
#include "tavricui_menus/config_options_menu.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/file_dialog.h"
#include "tavricui_menus/mod_install.h"
#include "tavricui_menus/mod_menu.h"
#include "tavricui_menus/prompt.h"
#include "tavricui_menus/renderer_services.h"
#include "temp_folder.h"
#include "watchdog.h"
#include "zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tavricui::ContextId;
using tavricui::Display;
using tavricui::Element;
using tavricui::Event;
using tavricui::ModMenu;
namespace config = tavricui::config;
namespace mods = tavric::mods;

using menu_test::game_id;

// Everything queued for the render context so far, in queue order.
std::vector<tavricui::renderer::TexturePackAction> drain_pack_actions() {
    // The loop empties the queue, so a second drain straight afterwards returns an empty list.
    // Tests that count actions rely on this by draining leftovers before the step they check.
    std::vector<tavricui::renderer::TexturePackAction> actions;
    tavricui::renderer::TexturePackAction action;
    while (tavricui::renderer::take_texture_pack_action(action)) {
        actions.push_back(action);
    }
    return actions;
}

// ---- The list's own elements and the drop position ----

TEST(ModMenuTexts, AuthorsAndLockWarnings) {
    using V = std::vector<std::string>;
    // With no author the label ends at the colon; the space after it belongs to the first name,
    // not to the prefix.
    EXPECT_EQ(tavricui::mod_authors_text(V{}), "Authors:");
    EXPECT_EQ(tavricui::mod_authors_text(V{"a"}), "Authors: a");
    EXPECT_EQ(tavricui::mod_authors_text(V{"a", "b"}), "Authors: a, b");
    EXPECT_EQ(tavricui::mod_authors_text(V{"a", "b", "c"}), "Authors: a, b, c");

    using R = mods::ModKnownIssueReason;
    // None still has a text: a mod that is locked with no known issue is locked because an enabled
    // mod depends on it.
    EXPECT_EQ(tavricui::mod_lock_warning_text(R::None), "A currently enabled mod requires this mod");
    EXPECT_EQ(tavricui::mod_lock_warning_text(R::Integrated), "This mod has already been integrated into the game");
    EXPECT_EQ(tavricui::mod_lock_warning_text(R::VersionCausesIssues),
              "This version of the mod is known to cause issues. Please update it");
    EXPECT_EQ(tavricui::mod_lock_warning_text(R::CausesIssues),
              "This mod is known to cause issues. Please uninstall it");
}

// Each y is matched against row tops 130 apart, and a tie stays with the earlier row. At 65 the
// distances to 0 and 130 are both 65, so the result is 0; at 65.5 they are 65.5 and 64.5, so it is
// 1. At 195 the tie between 130 and 260 keeps 1.
TEST(ModMenuDrop, PositionIsTheFirstLocalMinimum) {
    const std::vector<float> tops{0.0f, 130.0f, 260.0f};
    struct Case {
        const char* name;
        std::vector<float> positions;
        float y;
        uint32_t expected;
    };
    // An infinite pointer is equally far from every top and a NaN compares as false with
    // everything, so neither can be nearer to a later row. Both cases must give 0, a valid index,
    // rather than run past the end.
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases{
        {"on the first", tops, 0.0f, 0},
        {"above the first", tops, -500.0f, 0},
        {"nearer the first", tops, 60.0f, 0},
        {"halfway keeps the lower", tops, 65.0f, 0},
        {"just past halfway", tops, 65.5f, 1},
        {"on the second", tops, 130.0f, 1},
        {"halfway between the last two", tops, 195.0f, 1},
        {"on the last", tops, 260.0f, 2},
        {"below the last", tops, 10000.0f, 2},
        {"no positions", {}, 100.0f, 0},
        {"one position", {50.0f}, 400.0f, 0},
        {"an infinite pointer", tops, inf, 0},
        {"a pointer that is no number", tops, std::nanf(""), 0},
    };
    // The case name goes into the failure text, since the loop would otherwise report just two
    // numbers.
    for (const Case& c : cases) {
        EXPECT_EQ(tavricui::mod_drop_position(c.positions, c.y), c.expected) << c.name;
    }
}

// A spacer that counts the Updates it receives.
class CountingSpacer : public tavricui::ModEntrySpacer {
public:
    using ModEntrySpacer::ModEntrySpacer;
    // Counts first and then hands the event on, so that the spacer still animates as its base
    // class does.
    void process_event(const tavricui::Event& event) override {
        if (event.type == tavricui::EventType::Update) {
            ++updates;
        }
        ModEntrySpacer::process_event(event);
    }
    int updates = 0;
};

// Fixture for single list elements: it starts the UI with a manual clock and one shown context,
// but without a mod registry or a menu.
class ModEntryElementsTest : public menu_test::MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        // A skip in the base SetUp returns from that function alone, so every derived SetUp has to
        // check for it and stop before touching a UI that was not prepared.
        if (IsSkipped()) {
            return;
        }
        // The clock is installed before the UI starts, so UI time moves by what a test advances
        // and by nothing else.
        tavricui::set_ui_clock(&clock);
        start_ui();
        context = make_shown_context();
    }
    void TearDown() override {
        // The UI ends first and the clock is taken away afterwards, because the UI holds a pointer
        // to a member of this fixture and may still read it while shutting down.
        MenuFixture::TearDown();
        tavricui::set_ui_clock(nullptr);
    }

    test_support::ManualClock clock;
    ContextId context;
};

TEST_F(ModEntryElementsTest, SpacerOpensAt1000DpPerSecondThenStops) {
    CountingSpacer* spacer = nullptr;
    in_context(context, [&] { spacer = context.create_element<CountingSpacer>(context.get_root_element()); });
    frame(); // the Update every new element receives
    // Drops the creation Update from the count, so that what follows counts the animation alone.
    spacer->updates = 0;
    in_context(context, [&] { spacer->set_target_height(128.0f); });
    int frames = 0;
    // The frame limit keeps a spacer that never reaches its target from hanging the test; the
    // count check below then fails instead.
    while (spacer->current_height() < 128.0f && frames < 100) {
        clock.advance(8ms);
        frame();
        ++frames;
    }
    // Each frame advances 8 ms, which is 8 dp at 1000 dp/s, so 128 dp need exactly 16 frames.
    // Fewer would mean a jump, more a late start.
    EXPECT_EQ(frames, 16) << "128 dp at 1000 dp/s take 128 ms";
    EXPECT_FLOAT_EQ(spacer->current_height(), 128.0f);
    // The count is taken once the target is reached. Three more frames with the clock running must
    // leave it unchanged, or an idle list would keep the UI busy.
    const int updates = spacer->updates;
    for (int i = 0; i < 3; ++i) {
        clock.advance(8ms);
        frame();
    }
    EXPECT_EQ(spacer->updates, updates) << "an open spacer queues no further Update";

    // Within 0.01 of the current height: set at once, nothing queued.
    in_context(context, [&] { spacer->set_target_height(128.005f); });
    // The new target differs by 0.005, under the limit of 0.01, so the height is already there
    // before another frame is drawn.
    EXPECT_FLOAT_EQ(spacer->current_height(), 128.005f);
    frame();
    EXPECT_EQ(spacer->updates, updates);
}

// A row selects when it takes the focus and when it is clicked; losing the focus selects nothing,
// since the focus may go to a part of another row that the player clicked.
TEST_F(ModEntryElementsTest, RowSelectsOnGainingFocusAndOnAClickButNotOnLosingFocus) {
    tavricui::ModEntryButton* row = nullptr;
    // The row is built with index 3, a value that no default would give, so the callback shows
    // that it reports the row's own index.
    in_context(context,
               [&] { row = context.create_element<tavricui::ModEntryButton>(context.get_root_element(), 3u); });
    std::vector<uint32_t> selected;
    row->selected_callback = [&](uint32_t index) { selected.push_back(index); };
    // The focus event both turns on the "focus" style and selects; the style is checked on the
    // view, the part of the row that is drawn.
    raise(context, row, Event::focus(true));
    EXPECT_TRUE(row->view()->is_style_enabled("focus"));
    raise(context, row, Event::focus(false));
    EXPECT_FALSE(row->view()->is_style_enabled("focus"));
    // Still a single entry after the focus was gained and lost, so the loss reported nothing.
    EXPECT_EQ(selected, (std::vector<uint32_t>{3}));
    raise(context, row, Event::click(0, 0));
    // The click selects again although the row was already selected: the callback runs per click
    // and does not filter repeats.
    EXPECT_EQ(selected, (std::vector<uint32_t>{3, 3}));
}

// ---- The menu over a mods folder ----

struct ModSpec {
    // The defaults let a test name a mod with as little as {"B"}, or {"A", {"B"}} for one that
    // needs B. The options are initialised with parentheses, because braces around a json value
    // would wrap it in another array.
    ModSpec(std::string mod_id, std::vector<std::string> required = {}, json option_list = json::array())
        : id(std::move(mod_id)), dependencies(std::move(required)), options(std::move(option_list)) {}
    std::string id;
    std::vector<std::string> dependencies;
    json options;
    std::string description = "About it";
};

// Builds the manifest that loose mods and packages share. An empty name becomes "Mod " plus the
// id, which is the text the row checks expect, and enabled_by_default is false so that every test
// starts with nothing switched on by the manifest.
json manifest_of(const ModSpec& spec, const std::string& version = "1.0.0", const std::string& name = "") {
    json m = {{"game_id", game_id},
              {"id", spec.id},
              {"display_name", name.empty() ? "Mod " + spec.id : name},
              {"version", version},
              {"authors", {"Ann"}},
              {"minimum_tavric_version", "0.0.0"},
              {"description", spec.description},
              {"short_description", "Short " + spec.id},
              {"enabled_by_default", false}};
    // The key is left out for a mod without dependencies, rather than written as an empty list;
    // config_schema below is treated the same way.
    if (!spec.dependencies.empty()) {
        m["dependencies"] = spec.dependencies;
    }
    if (!spec.options.empty()) {
        // The double braces make an object with the one key "options", not a two-element array.
        m["config_schema"] = {{"options", spec.options}};
    }
    return m;
}

void write_loose_mod(const fs::path& folder, const ModSpec& spec) {
    // A loose mod is a folder named after its id with a mod.json inside; it gets version 1.0.0 and
    // the default display name.
    fs::create_directories(folder / spec.id);
    test_support::write_text(folder / spec.id / "mod.json", manifest_of(spec).dump());
}

// Returns the opacity set on the element itself. When none is set the result is NaN, which equals
// no number, so a comparison with 1.0 fails instead of passing by accident.
float opacity_of(const Element* element) {
    const auto found = element->properties().find(markup::PropertyId::Opacity);
    return found == element->properties().end() ? NAN : found->second.number;
}

// A package file (".kzp") holding a manifest and, when given, a thumbnail.
void write_package(const fs::path& path, const ModSpec& spec, const std::string& version, const std::string& name,
                   const std::string& thumbnail = "") {
    // The manifest lies at the root of the zip as mod.json. The thumbnail is plain text under an
    // image name, which is enough for tests that compare its bytes.
    std::vector<zip_fixtures::Member> members{
        {"mod.json", zip_fixtures::text(manifest_of(spec, version, name).dump())}};
    if (!thumbnail.empty()) {
        members.push_back({"thumb.png", zip_fixtures::text(thumbnail)});
    }
    zip_fixtures::write_zip(path, members);
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Keys are paths relative to the folder, and folders are entered with a marker text. Two equal
    // snapshots therefore mean the same files, the same bytes and the same folders, including
    // empty ones.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        files[name] = entry.is_regular_file() ? test_support::read_text(entry.path()) : "<folder>";
    }
    return files;
}

// Fixture for the whole menu. It holds three loose mods, A, B and C, where A depends on B, a
// registry of its own made the global one, and a scripted dialog. Tests drive it through
// open_mods_tab, click and frames, and read results from the rows, the prompt or the disk.
class ModMenuTest : public menu_test::MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        tavricui::set_ui_clock(&clock);
        // The mods are written before the scan further down, which is what makes the registry know
        // them.
        fs::create_directories(mods_folder());
        write_loose_mod(mods_folder(), {"A", {"B"}});
        write_loose_mod(mods_folder(), {"B"});
        write_loose_mod(mods_folder(), {"C"});
        // The quiet period delays each save by 50 ms, so a test that reads a stored file has to
        // wait for it or stop the registry first.
        registry = std::make_unique<mods::ModRegistry>(50ms);
        registry->set_mod_list_path(config_file("mods.json"));
        registry->set_mod_config_directory(config_file("mod_config"));
        fs::create_directories(config_file("mod_config"));
        // The game id is registered before the scan, since the manifests name that game.
        registry->register_mod_game_id(game_id);
        // scan_mods and the functions in the mods namespace take no registry argument, so this one
        // has to be set as the global registry before they are called.
        mods::set_mod_registry(registry.get());
        tavric::scan_mods();
        // Moving each mod in turn to the last place gives A, B, C whatever order the scan found
        // them in. From C, A, B the steps are C, B, A, then C, A, B, then A, B, C.
        for (const char* id : {"A", "B", "C"}) {
            mods::set_mod_index(game_id, id, 2);
        }
        // The menu has to know its game before the Mods tab is built, because its rows are that
        // game's mods.
        ModMenu::update_game_mod_id(game_id);
        // Records the folder instead of starting a file manager, and returns folder_opens so that
        // a test can act out a failure.
        ModMenu::set_folder_opener([this](const fs::path& folder) {
            opened_folders.push_back(folder);
            return folder_opens;
        });
        // The fixture and the UI share this dialog, so a test can push an answer and later ask how
        // the dialog was opened.
        dialog = std::make_shared<platform::ScriptedFileDialog>();
        tavricui::set_file_dialog_provider(dialog);
        // The tabs are registered before the UI starts; open_mods_tab later selects "mods" by
        // name.
        register_program_tabs();
        start_ui();
    }

    void TearDown() override {
        // Ending the menus' context cancels a staging that still waits.
        MenuFixture::TearDown();
        // The dialog provider and the clock are withdrawn once the UI has ended, when nothing in
        // it can ask for them any more.
        tavricui::set_file_dialog_provider(nullptr);
        tavricui::set_ui_clock(nullptr);
        (void)drain_pack_actions();
        // The registry goes last, since the menus that were just ended work on it. If a test has
        // already stopped it, this call does nothing.
        stop_registry();
    }

    fs::path mods_folder() const { return config_file("mods"); }

    // Ends the registry and thereby writes what was queued. The global pointer is cleared before
    // the object is destroyed, so it never points at a dead registry. The null check makes a
    // second call harmless, which TearDown relies on.
    void stop_registry() {
        if (registry) {
            test_support::run_with_watchdog("the registry's shutdown", [&] { registry->shutdown(); });
            mods::set_mod_registry(nullptr);
            registry.reset();
        }
    }

    // The stored list after the registry wrote everything queued.
    struct StoredList {
        // Holds the mods stored as enabled. A mod that is on merely because another needs it is
        // absent: enabling A stores A and not B.
        std::set<std::string> enabled;
        std::vector<std::string> order;
    };
    // Stops the registry to get everything onto the disk, so it has to come after a test's last
    // use of the registry or the menu. A missing or unreadable file fails the test here.
    StoredList stored_list() {
        stop_registry();
        StoredList list;
        std::string game_mode;
        EXPECT_TRUE(mods::load_mod_list(config_file("mods.json"), game_mode, list.enabled, list.order));
        return list;
    }

    // Shows the Mods tab and draws until its menu is built.
    ModMenu* open_mods_tab() {
        // The tab is chosen before the modal opens, so the Mods tab is the one that gets built.
        // The result is null if no menu came to life, hence the ASSERT_NE in the tests.
        config::set_tab("mods");
        config::open();
        for (int i = 0; i < 3; ++i) {
            frame();
        }
        return ModMenu::get_live_menu();
    }

    // Unlike a bare frame(), this moves the clock as well, 16 ms per frame, so animations go on:
    // frames(2) lets 32 ms pass.
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            clock.advance(16ms);
            frame();
        }
    }

    ContextId modal_context() { return config::get_modal_context(); }

    // Reads the names from the labels on screen in row order, so a list that was reordered in the
    // registry but not redrawn is noticed.
    std::vector<std::string> row_names(ModMenu* menu) {
        std::vector<std::string> names;
        for (tavricui::ModEntryButton* row : menu->entry_buttons()) {
            names.push_back(text_of(row->view()->name_label()));
        }
        return names;
    }

    // Several contexts exist side by side: the configuration modal, a mod's option modal and the
    // prompt. The click is raised in the one that owns the element, which saves the tests from
    // naming it.
    void click(Element* element) { raise(element_context(element), element, Event::click(0, 0)); }

    ContextId element_context(Element* element) {
        ContextId found;
        // An element knows its document and the document leads to the context; this is the way
        // back from a bare element pointer.
        const markup::ElementDocument* document = element->markup()->owner_document();
        found = tavricui::find_context_of_document(document);
        return found;
    }

    std::string prompt_header() { return text_of(tavricui::get_prompt_elements().header_label); }
    std::string prompt_content() { return text_of(tavricui::get_prompt_elements().content_label); }
    // Header and content are read from the labels whether or not the prompt is shown, so tests
    // check this where its visibility matters.
    bool prompt_shown() { return tavricui::is_context_shown(tavricui::get_prompt_elements().context); }

    test_support::ManualClock clock;
    // Null once stop_registry or stored_list has run.
    std::unique_ptr<mods::ModRegistry> registry;
    std::shared_ptr<platform::ScriptedFileDialog> dialog;
    std::vector<fs::path> opened_folders;
    // Set to false to make the folder opener report a failure.
    bool folder_opens = true;
};

TEST_F(ModMenuTest, ListsTheModsInLoadOrderWithTheFirstSelected) {
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    // The rows follow the order that SetUp gave the registry.
    EXPECT_EQ(row_names(menu), (std::vector<std::string>{"Mod A", "Mod B", "Mod C"}));
    EXPECT_EQ(menu->selected_index(), 0);
    tavricui::ModDetailsPanel* panel = menu->details_panel();
    EXPECT_EQ(text_of(panel->title_label()), "Mod A");
    EXPECT_EQ(text_of(panel->version_label()), "1.0.0");
    EXPECT_EQ(text_of(panel->authors_label()), "Authors: Ann");
    EXPECT_EQ(text_of(panel->description_label()), "About it");
    // Rows show the manifest's short description, while the details panel shows the long one.
    EXPECT_EQ(text_of(menu->entry_buttons()[1]->view()->description_label()), "Short B");
    EXPECT_FALSE(panel->configure_button()->is_enabled()) << "no options";
    EXPECT_EQ(menu->spacers().size(), 5u);

    click(menu->open_folder_button());
    // Comparing the whole list checks two things: the right folder was asked for, and it was asked
    // for once.
    EXPECT_EQ(opened_folders, (std::vector<fs::path>{mods_folder()}));
}

TEST_F(ModMenuTest, AnEmptyFolderShowsTheEmptyStateWithTheBodyHidden) {
    // The folders are removed and scanned again before the tab opens, so the menu is built empty
    // rather than emptied later.
    for (const char* id : {"A", "B", "C"}) {
        fs::remove_all(mods_folder() / id);
    }
    tavric::scan_mods();
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->entry_buttons().empty());
    // With no rows there is no valid index, and -1 stands for no selection.
    EXPECT_EQ(menu->selected_index(), -1);
    EXPECT_EQ(menu->body()->get_display(), Display::None);
    EXPECT_EQ(menu->empty_state()->get_display(), Display::Flex);
    EXPECT_EQ(text_of(menu->empty_state()), "You have no mods. Go get some!");
    // Installing has to stay possible here, since it is how a player gets a first mod.
    EXPECT_TRUE(menu->install_button()->is_enabled());
}

TEST_F(ModMenuTest, EnablingAModLocksItsDependencyAndStoresTheList) {
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    tavricui::ModDetailsPanel* panel = menu->details_panel();
    ASSERT_TRUE(panel->enable_toggle()->is_enabled());
    // The first row, A, is selected when the tab opens, so the panel's toggle acts on A.
    click(panel->enable_toggle());
    EXPECT_TRUE(mods::is_mod_enabled("A"));
    // B was never clicked; the registry turned it on because A depends on it.
    EXPECT_TRUE(mods::is_mod_auto_enabled("B"));
    // C is off and drawn at half opacity. B is drawn in full, so a mod that was enabled as a
    // dependency looks enabled.
    EXPECT_EQ(opacity_of(menu->entry_buttons()[2]->view()), 0.5f);
    EXPECT_EQ(opacity_of(menu->entry_buttons()[1]->view()), 1.0f);

    // Focus selects the row, as the arrow keys would, and the panel then shows B.
    raise(modal_context(), menu->entry_buttons()[1], Event::focus(true));
    EXPECT_EQ(menu->selected_index(), 1);
    frame();
    // Turning B off would leave A without what it needs, so the toggle is locked and the warning
    // gives the reason.
    EXPECT_FALSE(panel->enable_toggle()->is_enabled());
    EXPECT_EQ(panel->warning_label()->get_display(), Display::Block);
    EXPECT_EQ(text_of(panel->warning_label()), "A currently enabled mod requires this mod");

    EXPECT_EQ(stored_list().enabled, (std::set<std::string>{"A"}));
}

// Drags a row with the pointer, as the player does: press on its middle, move in steps to `to_y`
// (px), release.
void drag_row(Element* row, float to_y) {
    // The pointer events go straight into the markup context instead of through raise, so the lock
    // is taken here and held for the whole drag.
    std::lock_guard ui(tavricui::ui_mutex());
    markup::Context* context = tavricui::get_markup_context();
    // The press point is computed once, before anything moves, because the row can change its
    // place during the drag.
    const int x = static_cast<int>(row->get_absolute_left() + row->get_client_width() / 2.0f);
    const int from_y = static_cast<int>(row->get_absolute_top() + row->get_client_height() / 2.0f);
    context->process_mouse_move(x, from_y, 0);
    context->process_mouse_button_down(0, 0);
    // Several small moves stand for a real drag. From 100 to 340 they are 30 px each: 130, 160 and
    // so on, with the eighth landing on 340.
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        context->process_mouse_move(x, from_y + static_cast<int>((to_y - float(from_y)) * float(i) / steps), 0);
    }
    // The release carries no position, so the drop happens where the last move left the pointer.
    context->process_mouse_button_up(0, 0);
}

TEST_F(ModMenuTest, DraggingTheFirstRowBelowTheLastStoresTheNewOrder) {
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    // Positions are read from the layout, so the rows must have been drawn before they are
    // measured.
    frames(2);
    Element* last = menu->entry_buttons()[2];
    float below_last = 0.0f;
    {
        std::lock_guard ui(tavricui::ui_mutex());
        // One and a half row heights below the top of the last row is half a row below its lower
        // edge, clearly past every row.
        below_last = last->get_absolute_top() + last->get_client_height() * 1.5f;
    }
    drag_row(menu->entry_buttons()[0], below_last);
    frames(2);
    EXPECT_EQ(row_names(menu), (std::vector<std::string>{"Mod B", "Mod C", "Mod A"}));
    // The selection follows the moved mod: A was selected at index 0 and is still selected at
    // index 2.
    EXPECT_EQ(menu->selected_index(), 2);
    // After the drop the floating copy is hidden, the rows are shown as blocks again and the last
    // spacer is closed, so nothing of the drag stays on screen.
    EXPECT_EQ(menu->drag_view()->get_display(), Display::None);
    EXPECT_EQ(menu->entry_buttons()[0]->get_display(), Display::Block);
    EXPECT_FLOAT_EQ(menu->spacers().back()->current_height(), 0.0f);
    EXPECT_EQ(stored_list().order, (std::vector<std::string>{"B", "C", "A"}));
}

TEST_F(ModMenuTest, ADropInPlaceKeepsTheOrderAndStillStoresIt) {
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    frames(2);
    // The list is written again only when the drop moves the mod through the registry.
    test_support::poll_with_watchdog([&] { return fs::exists(config_file("mods.json")); }, "the first save");
    // With the first file gone, the one that stored_list reads can only come from the drop;
    // without a new save, loading it would fail.
    fs::remove(config_file("mods.json"));

    Element* middle = menu->entry_buttons()[1];
    float a_little_lower = 0.0f;
    {
        std::lock_guard ui(tavricui::ui_mutex());
        // The drag starts at half the row's height and ends at 0.6 of it, so the pointer travels a
        // tenth of a row and the row's own place stays the nearest.
        a_little_lower = middle->get_absolute_top() + middle->get_client_height() * 0.6f;
    }
    drag_row(middle, a_little_lower);
    frames(2);
    EXPECT_EQ(row_names(menu), (std::vector<std::string>{"Mod A", "Mod B", "Mod C"}));
    EXPECT_EQ(menu->selected_index(), 1);
    EXPECT_EQ(stored_list().order, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(ModMenuTest, ARescanWithoutTheSelectedModSelectsTheFirstRow) {
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    raise(modal_context(), menu->entry_buttons()[2], Event::focus(true));
    ASSERT_EQ(menu->selected_index(), 2);
    // The mod is deleted behind the menu's back while its row is selected, so the rescan finds the
    // old index 2 beyond the two rows that are left.
    fs::remove_all(mods_folder() / "C");
    click(menu->refresh_button());
    frame();
    EXPECT_EQ(row_names(menu), (std::vector<std::string>{"Mod A", "Mod B"}));
    // The details panel is checked together with the index, since a panel that still showed C
    // would offer actions on a mod that is gone.
    EXPECT_EQ(menu->selected_index(), 0);
    EXPECT_EQ(text_of(menu->details_panel()->title_label()), "Mod A");
}

TEST_F(ModMenuTest, AfterAGameStartInstallAndRefreshAreDisabled) {
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->install_button()->is_enabled());
    tavric::start_game(game_id, "");
    ASSERT_TRUE(tavric::is_game_started());
    // The menu does not notice the game start by itself in this test; the request marks it for an
    // update, which the next frame carries out.
    ModMenu::request_update();
    frame();
    EXPECT_FALSE(menu->install_button()->is_enabled());
    EXPECT_FALSE(menu->refresh_button()->is_enabled());
    // Opening the folder changes nothing in the registry, so it stays allowed while a game runs.
    EXPECT_TRUE(menu->open_folder_button()->is_enabled());
}

// ---- Configure ----

class ModConfigureTest : public ModMenuTest {
protected:
    void SetUp() override {
        ModMenuTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // D carries a Number from 0 to 10 and the texture pack option in its proper form, a Bool.
        // The number's description contains tags so that a test can see whether they are shown as
        // text.
        const json options = json::array(
            {{{"id", "n"},
              {"name", "Number"},
              {"description", "Has <b>no</b> markup"},
              {"type", "Number"},
              {"min", 0},
              {"max", 10},
              {"step", 1},
              {"default", 1}},
             {{"id", "_tavric_texture_pack_enabled"}, {"name", "Pack"}, {"type", "Bool"}, {"default", false}}});
        write_loose_mod(mods_folder(), {"D", {}, options});
        // E declares the same special option id as an Enum with three values, which cannot be read
        // as on or off.
        const json bad = json::array({{{"id", "_tavric_texture_pack_enabled"},
                                       {"name", "Pack"},
                                       {"type", "Enum"},
                                       {"options", {"Off", "Low", "High"}},
                                       {"default", "Off"}}});
        write_loose_mod(mods_folder(), {"E", {}, bad});
        tavric::scan_mods();
        // D goes to the first place, so it is the mod selected when the tab opens, and E becomes
        // the second row.
        mods::set_mod_index(game_id, "D", 0);
        mods::set_mod_index(game_id, "E", 1);
        menu = open_mods_tab();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(text_of(menu->details_panel()->title_label()), "Mod D");
        (void)drain_pack_actions();
    }

    tavricui::ConfigPageOptionsMenu* open_options() {
        EXPECT_TRUE(menu->details_panel()->configure_button()->is_enabled());
        click(menu->details_panel()->configure_button());
        frame();
        tavricui::Modal* modal = ModMenu::get_mod_option_modal();
        EXPECT_NE(modal, nullptr);
        EXPECT_TRUE(modal->is_open());
        EXPECT_TRUE(tavricui::is_context_shown(modal->context()));
        // The page is found by its type among the children of the modal's body. If there is none,
        // the failure is recorded here and the caller gets null, which it has to check before
        // using the page.
        for (Element* child : modal->body()->child_elements()) {
            if (auto* page = dynamic_cast<tavricui::ConfigPageOptionsMenu*>(child)) {
                return page;
            }
        }
        ADD_FAILURE() << "no option page";
        return nullptr;
    }

    // The "Back" button in the modal's header.
    tavricui::Button* back_button() {
        // Takes the first button in the left part of the header.
        for (Element* child : ModMenu::get_mod_option_modal()->header()->get_left()->child_elements()) {
            if (auto* button = dynamic_cast<tavricui::Button*>(child)) {
                return button;
            }
        }
        return nullptr;
    }

    ModMenu* menu = nullptr;
};

TEST_F(ModConfigureTest, AChangedNumberIsStoredThroughTheRegistryWhenTheModalCloses) {
    tavricui::ConfigPageOptionsMenu* page = open_options();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->rows().size(), 2u);
    ContextId options = ModMenu::get_mod_option_modal()->context();
    in_context(options, [&] {
        // The focus makes the page show this option's description, and the value change follows as
        // if the player had edited the field.
        page->on_option_focus("n");
        page->on_option_value_changed("n", 7.0);
    });
    frame();
    EXPECT_EQ(text_of(page->description()), "Has <b>no</b> markup") << "mod descriptions are plain text";
    // The registry has the new value as soon as the page reports it, before the modal closes;
    // closing is what the file check further down depends on.
    EXPECT_EQ(std::get<double>(mods::get_mod_config_value("D", "n")), 7.0);

    tavricui::Button* back = back_button();
    ASSERT_NE(back, nullptr);
    click(back);
    frame();
    EXPECT_FALSE(ModMenu::get_mod_option_modal()->is_open());
    // The pack option stays off, which the close hands on as well.
    const auto actions = drain_pack_actions();
    // Closing hands on the pack option even when it was not touched. Its default is false, so
    // exactly one disable action for D is queued.
    ASSERT_EQ(actions.size(), 1u);
    const auto* action = std::get_if<tavricui::renderer::TexturePackSecondaryDisableAction>(&actions[0]);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->mod_id, "D");
    // The option file is complete on the disk only after the registry has written its queue.
    stop_registry();
    const json stored = json::parse(test_support::read_text(config_file("mod_config") / "D.json"));
    EXPECT_EQ(stored["storage"]["n"], 7.0) << stored.dump();
}

// Quitting with a mod's options shown stores them first, as closing their modal does.
TEST_F(ModConfigureTest, AChangedNumberIsStoredWhenTheProgramQuitsWithItsModalOpen) {
    tavricui::ConfigPageOptionsMenu* page = open_options();
    ASSERT_NE(page, nullptr);
    // The modal is left open on purpose; no back button is pressed before the program quits.
    in_context(ModMenu::get_mod_option_modal()->context(), [&] { page->on_option_value_changed("n", 9.0); });
    frame();
    // No game is running, so this quits at once instead of asking, and it has to close the option
    // modal on the way.
    tavricui::config::quit_or_ask();
    EXPECT_TRUE(tavric::exit_requested());
    EXPECT_FALSE(ModMenu::get_mod_option_modal()->is_open());
    (void)drain_pack_actions();
    stop_registry();
    const json stored = json::parse(test_support::read_text(config_file("mod_config") / "D.json"));
    EXPECT_EQ(stored["storage"]["n"], 9.0) << stored.dump();
}

// A mod that declares one option id twice, with two types: the value is the later option's, so
// its page shows that option alone, and the changed value reaches the option file.
TEST_F(ModConfigureTest, AnOptionIdDeclaredTwiceShowsAndStoresTheLaterOption) {
    // The first "x" is an Enum and the second a Bool, so the type of the row that is built shows
    // which declaration won.
    const json options = json::array({{{"id", "x"}, {"name", "First"}, {"type", "Enum"}, {"options", {"A", "B"}}},
                                      {{"id", "x"}, {"name", "Second"}, {"type", "Bool"}, {"default", true}}});
    write_loose_mod(mods_folder(), {"R", {}, options});
    tavric::scan_mods();
    mods::set_mod_index(game_id, "R", 0);
    // The menu is already on screen, so it is told to rebuild its rows; otherwise R would not be
    // there to select.
    ModMenu::request_refresh(false);
    frame();
    ASSERT_EQ(text_of(menu->details_panel()->title_label()), "Mod R");
    tavricui::ConfigPageOptionsMenu* page = open_options();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->rows().size(), 1u);
    EXPECT_NE(dynamic_cast<tavricui::ConfigOptionBool*>(page->rows()[0]), nullptr);
    in_context(ModMenu::get_mod_option_modal()->context(), [&] { page->on_option_value_changed("x", false); });
    click(back_button());
    frame();
    (void)drain_pack_actions();
    stop_registry();
    const json stored = json::parse(test_support::read_text(config_file("mod_config") / "R.json"));
    // The whole storage is compared, so a leftover value from the first declaration would be
    // noticed too.
    EXPECT_EQ(stored["storage"], json({{"x", false}})) << stored.dump();
}

TEST_F(ModConfigureTest, TheTexturePackOptionQueuesOneSecondaryEnable) {
    tavricui::ConfigPageOptionsMenu* page = open_options();
    ASSERT_NE(page, nullptr);
    in_context(ModMenu::get_mod_option_modal()->context(),
               [&] { page->on_option_value_changed("_tavric_texture_pack_enabled", true); });
    // "Back" has the focus since the modal opened: the back action closes it.
    raise(ModMenu::get_mod_option_modal()->context(), ModMenu::get_mod_option_modal(),
          Event::menu_action(tavricui::MenuAction::Back));
    // Checked without drawing a frame in between: the back action closes the modal at once.
    EXPECT_FALSE(ModMenu::get_mod_option_modal()->is_open());
    const auto actions = drain_pack_actions();
    // One action in all, and it is the enable. Changing the option did not queue one of its own in
    // addition to the one from the close.
    ASSERT_EQ(actions.size(), 1u);
    const auto* action = std::get_if<tavricui::renderer::TexturePackSecondaryEnableAction>(&actions[0]);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->mod_id, "D");
    EXPECT_TRUE(take_boxes().empty());
}

TEST_F(ModConfigureTest, AThreeValueTexturePackOptionIsReportedOnClose) {
    // E is the second row; focusing it selects it, so the configure button now opens E's options.
    raise(modal_context(), menu->entry_buttons()[1], Event::focus(true));
    frame();
    ASSERT_EQ(text_of(menu->details_panel()->title_label()), "Mod E");
    ASSERT_NE(open_options(), nullptr);
    click(back_button());
    EXPECT_EQ(take_boxes(),
              (std::vector<std::string>{"Mod has the special config option id for enabling an HD texture pack "
                                        "(\"_tavric_texture_pack_enabled\"), but the config option doesn't have "
                                        "exactly 2 values."}));
    // The misuse is reported in a message box, and no guess about on or off reaches the renderer.
    EXPECT_TRUE(drain_pack_actions().empty());
}

// Another thread asks the menu to refresh and update while the UI thread switches between the
// Mods tab, which builds and destroys a menu each time, and another tab.
TEST_F(ModMenuTest, RequestsFromAnotherThreadWhileTabsSwitch) {
    // The menu exists before the thread starts, so the first switch already has one to destroy.
    ASSERT_NE(open_mods_tab(), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    std::thread ui = platform::start_thread("Test UI", [&] {
        for (int i = 0; !stop.load(std::memory_order_acquire); ++i) {
            // Even rounds leave the Mods tab and odd rounds return to it, beginning with a leave,
            // so menus are destroyed and built in turn while requests arrive.
            config::set_tab(i % 2 == 0 ? "general" : "mods");
            frame();
            switches.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 10000; ++i) {
        // Every hundredth request passes true, 100 of the 10000, so both forms of the request are
        // mixed.
        ModMenu::request_refresh(i % 100 == 0);
        ModMenu::request_update();
    }
    // At least one switch each way happened beside the requests.
    test_support::poll_with_watchdog([&] { return switches.load() >= 2; }, "two tab switches");
    stop.store(true, std::memory_order_release);
    test_support::join_with_watchdog(ui, "the UI thread");
    // The thread may have stopped on either tab, so the Mods tab is chosen again before the menu
    // is looked up.
    config::set_tab("mods");
    frames(2);
    ASSERT_NE(ModMenu::get_live_menu(), nullptr);
    EXPECT_EQ(row_names(ModMenu::get_live_menu()), (std::vector<std::string>{"Mod A", "Mod B", "Mod C"}));
}

// A game thread reads the option while the page writes it and the close applies it.
TEST_F(ModConfigureTest, AGameThreadReadsWhileThePageWritesAndApplies) {
    tavricui::ConfigPageOptionsMenu* page = open_options();
    ASSERT_NE(page, nullptr);
    std::atomic<bool> stop{false};
    // The reader counts bad values instead of asserting on its own thread; the test checks the
    // count after the join.
    std::atomic<int> bad{0};
    std::thread game = platform::start_thread("Test Game", [&] {
        while (!stop.load(std::memory_order_acquire)) {
            const tavric::config::ConfigValue value = mods::get_mod_config_value("D", "n");
            const double* n = std::get_if<double>(&value);
            // Whatever the timing, a read has to give a double within the option's range of 0 to
            // 10. Another type or a value outside it would mean that the reader saw a half-made
            // state.
            if (n == nullptr || *n < 0.0 || *n > 10.0) {
                bad.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 200; ++i) {
        in_context(ModMenu::get_mod_option_modal()->context(),
                   [&] { page->on_option_value_changed("n", double(i % 11)); });
        // Frames are drawn at i = 0, 50, 100 and 150, which mixes page updates into the writes
        // without slowing them much.
        if (i % 50 == 0) {
            frame();
        }
    }
    // The modal closes while the reader is still running, so the apply step is covered by the
    // check as well.
    click(back_button());
    stop.store(true, std::memory_order_release);
    test_support::join_with_watchdog(game, "the game thread");
    EXPECT_EQ(bad.load(), 0);
    stop_registry();
    const json stored = json::parse(test_support::read_text(config_file("mod_config") / "D.json"));
    // The last write is the one stored: 199 is 18 times 11 plus 1, so the file holds 1.
    EXPECT_EQ(stored["storage"]["n"], double(199 % 11));
}

// ---- Installation ----

class ModInstallTest : public ModMenuTest {
protected:
    void SetUp() override {
        ModMenuTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // The package installed beforehand, which most of these tests replace. File name, mod id
        // and display name all differ, so a message shows which of them it used.
        write_package(mods_folder() / "old.kzp", {"Old"}, "1.0.0", "Old Name", "old thumbnail");
        tavric::scan_mods();
        menu = open_mods_tab();
        ASSERT_NE(menu, nullptr);
    }

    void drop(const std::vector<fs::path>& paths) {
        // drop_files starts the installation, and the two frames after it let the menu and the
        // prompt show the outcome.
        tavricui::drop_files(std::list<fs::path>(paths.begin(), paths.end()));
        frames(2);
    }

    void press_prompt(bool confirm) {
        const tavricui::PromptElements e = tavricui::get_prompt_elements();
        // The cast gives both arms of the choice the common type Element*, since the two are
        // written as separate members. True confirms and false cancels.
        raise(e.context, confirm ? static_cast<Element*>(e.confirm_button) : e.cancel_button, Event::click(0, 0));
        frames(2);
    }

    std::vector<std::string> staged_files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(mods_folder())) {
            // A package waiting to be installed lies in the mods folder under its name plus
            // ".new", for example old.kzp.new. The search goes through subfolders too, because a
            // zip can bring files for them.
            if (entry.path().extension() == ".new") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    // The dropped files come from here, outside the mods folder, so writing them does not show up
    // in a snapshot of that folder.
    test_support::TempFolder downloads{"mod_downloads"};
    ModMenu* menu = nullptr;
};

TEST_F(ModInstallTest, NothingHappensWhileAGameRuns) {
    write_package(downloads.path() / "new.kzp", {"New"}, "1.0.0", "New");
    // Comparing snapshots from before and after the drop catches staged files and changed bytes,
    // not just new packages.
    const auto before = snapshot(mods_folder());
    tavric::start_game(game_id, "");
    drop({downloads.path() / "new.kzp"});
    EXPECT_EQ(snapshot(mods_folder()), before);
    EXPECT_FALSE(prompt_shown());
}

TEST_F(ModInstallTest, AnErrorRemovesEverythingStaged) {
    write_package(downloads.path() / "good.kzp", {"Good"}, "1.0.0", "Good");
    test_support::write_text(downloads.path() / "readme.txt", "hello");
    const auto before = snapshot(mods_folder());
    // The valid package comes first, so it is already dealt with when the text file fails and has
    // to be taken back.
    drop({downloads.path() / "good.kzp", downloads.path() / "readme.txt"});
    EXPECT_TRUE(prompt_shown());
    EXPECT_EQ(prompt_header(), "Error Installing Mods");
    EXPECT_EQ(prompt_content(), "readme.txt is not a valid zip or mod.");
    EXPECT_EQ(snapshot(mods_folder()), before);
}

TEST_F(ModInstallTest, ANewPackageIsCommittedWithoutAPromptAndListedAfterTheNextUpdate) {
    write_package(downloads.path() / "new.kzp", {"New"}, "1.0.0", "New Mod");
    drop({downloads.path() / "new.kzp"});
    EXPECT_FALSE(prompt_shown()) << prompt_header();
    EXPECT_TRUE(fs::exists(mods_folder() / "new.kzp"));
    EXPECT_TRUE(staged_files().empty());
    // The rows are read after the frames inside drop, by which time the menu has been rebuilt with
    // the new mod.
    const std::vector<std::string> names = row_names(menu);
    EXPECT_NE(std::find(names.begin(), names.end(), "New Mod"), names.end());
}

TEST_F(ModInstallTest, TheOverwritePromptNamesEachReplacedPackage) {
    // An installed file the registry did not open.
    test_support::write_text(mods_folder() / "broken.kzp", "not a zip");
    tavric::scan_mods();
    struct Case {
        const char* name;
        std::string file;
        std::string mod_id;
        std::string version;
        std::string display_name;
        std::string expected;
    };
    // The unknown package holds a mod of its own: one of "Old" would stand beside old.kzp.
    const std::vector<Case> cases{
        {"the same name", "old.kzp", "Old", "1.1.0", "Old Name", "Old Name (1.0.0 -> 1.1.0)"},
        {"another name", "old.kzp", "Old", "2.0.0", "New Name", "Old Name (1.0.0) -> New Name (2.0.0)"},
        {"an unknown package", "broken.kzp", "New", "1.0.0", "New", "? (0.0.0) -> New (1.0.0)"},
    };
    // Each case ends with Cancel, so the next one starts from the same folder and the same pending
    // state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(mods_folder());
        write_package(downloads.path() / c.file, {c.mod_id}, c.version, c.display_name);
        drop({downloads.path() / c.file});
        EXPECT_EQ(prompt_header(), "Overwrite Mods?");
        // The form of the text depends on the display name. Unchanged, it appears once with both
        // versions; changed, both names appear with their versions. A file that the registry has
        // not opened counts as "?" with version 0.0.0.
        EXPECT_EQ(prompt_content(), c.expected);
        EXPECT_TRUE(tavricui::has_pending_mod_install());
        press_prompt(false);
        EXPECT_FALSE(tavricui::has_pending_mod_install());
        EXPECT_EQ(snapshot(mods_folder()), before) << "Cancel leaves the folder as it was";
    }
}

// A package of a mod that stays installed under another file name, or two packages of one mod in
// one drop, would leave two packages of one id in the folder, one of them never opened: the drop
// is refused and says why. A package whose installed file the same drop replaces is no such case,
// nor is one that a zip keeps in a folder below the mods folder, which no scan opens.
TEST_F(ModInstallTest, APackageOfAnInstalledModUnderAnotherNameIsRefused) {
    struct Package {
        const char* file;
        const char* mod_id;
    };
    struct Case {
        const char* name;
        std::vector<Package> packages;
        std::string header;
        std::string content;
    };
    const std::vector<Case> cases{
        {"a newer version under another name",
         {{"old-1.1.kzp", "Old"}},
         "Error Installing Mods",
         "old-1.1.kzp holds the mod \"Old\", which is already installed as old.kzp."},
        {"two packages of one new mod",
         {{"new-1.kzp", "New"}, {"new-2.kzp", "New"}},
         "Error Installing Mods",
         "new-2.kzp holds the mod \"New\", which new-1.kzp holds too."},
        {"the installed file replaced in the same drop",
         {{"old.kzp", "Renamed"}, {"old-1.1.kzp", "Old"}},
         "Overwrite Mods?",
         "Old Name (1.0.0) -> Mod Renamed (1.1.0)"},
        {"a zip that keeps the package in a folder, which no scan opens",
         {{"bundle.zip", "Old"}},
         "Overwrite Mods?",
         "? (0.0.0) -> Mod Old (1.1.0)"},
    };
    // This copy in a subfolder is never opened by a scan, so it does not count as an installed
    // "Old", and replacing it is shown as "?".
    fs::create_directories(mods_folder() / "kept");
    write_package(mods_folder() / "kept" / "old.kzp", {"Old"}, "1.0.0", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(mods_folder());
        std::vector<fs::path> paths;
        for (const Package& package : c.packages) {
            paths.push_back(downloads.path() / package.file);
            // The empty name gives "Mod " plus the id, which is where "Mod Renamed" and "Mod Old"
            // in the expected texts come from.
            write_package(paths.back(), {package.mod_id}, "1.1.0", "");
            if (paths.back().extension() == ".zip") {
                // The package just written is read back and wrapped as the single member of a zip
                // at the same path, so the dropped file holds a package inside a folder instead of
                // being one.
                const std::string inner = test_support::read_text(paths.back());
                zip_fixtures::write_zip(paths.back(),
                                        {{"kept/old.kzp", zip_fixtures::Bytes(inner.begin(), inner.end())}});
            }
        }
        drop(paths);
        EXPECT_EQ(prompt_header(), c.header);
        EXPECT_EQ(prompt_content(), c.content);
        // A refused drop leaves nothing pending. Only the overwrite cases wait for an answer and
        // have to be cancelled before the folder is compared.
        if (tavricui::has_pending_mod_install()) {
            press_prompt(false);
        }
        EXPECT_EQ(snapshot(mods_folder()), before) << "nothing is installed";
    }
}

TEST_F(ModInstallTest, OverwriteListsTheNewVersionAndItsNewThumbnail) {
    write_package(downloads.path() / "old.kzp", {"Old"}, "1.1.0", "Old Name", "new thumbnail");
    drop({downloads.path() / "old.kzp"});
    ASSERT_EQ(prompt_header(), "Overwrite Mods?");
    press_prompt(true);
    EXPECT_FALSE(prompt_shown());
    EXPECT_TRUE(staged_files().empty());
    // The size of the list stands for "not found", and the ASSERT_LT after the loop stops the test
    // before that index is used.
    size_t row = menu->mods().size();
    for (size_t i = 0; i < menu->mods().size(); ++i) {
        if (menu->mods()[i].mod_id == "Old") {
            row = i;
        }
    }
    ASSERT_LT(row, menu->mods().size());
    EXPECT_EQ(menu->mods()[row].version.to_string(), "1.1.0");
    // The image is looked up by the mod's id, and the key is the same for both versions. The bytes
    // show that the old thumbnail was replaced and not kept under that key.
    const auto image = tavricui::image_store().find("?/mods/Old/thumb");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::string(image->bytes.begin(), image->bytes.end()), "new thumbnail");
}

TEST_F(ModInstallTest, ASecondDropCancelsTheFirstPendingStaging) {
    write_package(downloads.path() / "old.kzp", {"Old"}, "1.1.0", "Old Name");
    drop({downloads.path() / "old.kzp"});
    // The first drop waits at its prompt, with its package staged and not yet in place.
    ASSERT_EQ(staged_files(), (std::vector<std::string>{"old.kzp.new"}));
    write_package(downloads.path() / "other.kzp", {"Other"}, "1.0.0", "Other");
    drop({downloads.path() / "other.kzp"});
    EXPECT_EQ(staged_files(), std::vector<std::string>{}) << "the first drop's staged file is gone";
    // The second package replaces nothing, so it is installed at once, without a prompt.
    EXPECT_TRUE(fs::exists(mods_folder() / "other.kzp"));
    // Installing the first package again works.
    drop({downloads.path() / "old.kzp"});
    EXPECT_EQ(prompt_header(), "Overwrite Mods?");
    press_prompt(true);
    EXPECT_TRUE(staged_files().empty());
}

TEST_F(ModInstallTest, AFailedRenameIsShown) {
    write_package(downloads.path() / "old.kzp", {"Old"}, "1.1.0", "Old Name");
    // The installed package cannot be kept aside: its ".old" name is a folder that is not empty.
    fs::create_directories(mods_folder() / "old.kzp.old" / "inside");
    test_support::write_text(mods_folder() / "old.kzp.old" / "inside" / "f", "x");
    // The bytes are kept for the last check: a failed replacement must leave the old package as it
    // was, not half moved.
    const std::string installed = test_support::read_text(mods_folder() / "old.kzp");
    drop({downloads.path() / "old.kzp"});
    ASSERT_EQ(prompt_header(), "Overwrite Mods?");
    // The staging itself went well; the failure comes when the confirmed files are moved into
    // place.
    press_prompt(true);
    EXPECT_TRUE(prompt_shown());
    EXPECT_EQ(prompt_header(), "Error Installing Mods");
    EXPECT_EQ(prompt_content(), "Unable to rename old.kzp.");
    EXPECT_TRUE(staged_files().empty());
    EXPECT_EQ(test_support::read_text(mods_folder() / "old.kzp"), installed) << "the installed package stays";
}

TEST_F(ModInstallTest, AnEmptyListStagesNothingAndRescans) {
    // Written after the last scan, so its row can only appear if the empty drop scans the folder
    // again.
    write_loose_mod(mods_folder(), {"Late"});
    const auto before = snapshot(mods_folder());
    drop({});
    EXPECT_FALSE(prompt_shown());
    EXPECT_EQ(snapshot(mods_folder()), before);
    const std::vector<std::string> names = row_names(menu);
    EXPECT_NE(std::find(names.begin(), names.end(), "Mod Late"), names.end()) << "the folder was scanned again";
}

// The player clicks the second row with the pointer while the first has the focus, as the arrow
// keys or the tab's opening leave it: the click lands on a part of the row (its thumbnail), which
// takes the focus from the first row, and the second mod is shown.
TEST_F(ModMenuTest, AClickOnAnotherRowSelectsIt) {
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    frames(2);
    tavricui::ModEntryButton* first = menu->entry_buttons()[0];
    tavricui::ModEntryButton* second = menu->entry_buttons()[1];
    // Puts the focus on the first row explicitly, so the click that follows has to take it away
    // from there.
    in_context(modal_context(), [&] { first->focus(); });
    ASSERT_EQ(menu->selected_index(), 0);
    {
        std::lock_guard ui(tavricui::ui_mutex());
        markup::Context* context = tavricui::get_markup_context();
        // The thumbnail is the first child of the row's view. The click is aimed at its middle,
        // not at the row itself.
        Element* thumbnail = second->view()->child_elements().front();
        const int x = static_cast<int>(thumbnail->get_absolute_left() + thumbnail->get_client_width() / 2.0f);
        const int y = static_cast<int>(thumbnail->get_absolute_top() + thumbnail->get_client_height() / 2.0f);
        // The button events carry no coordinates, so the move has to come first to place the
        // pointer on the thumbnail.
        context->process_mouse_move(x, y, 0);
        context->process_mouse_button_down(0, 0);
        context->process_mouse_button_up(0, 0);
    }
    frame();
    EXPECT_EQ(menu->selected_index(), 1);
    EXPECT_EQ(text_of(menu->details_panel()->title_label()), "Mod B");
    // The mark has to move from one row to the other; checking both catches a list with two rows
    // marked.
    EXPECT_TRUE(second->view()->is_style_enabled("checked"));
    EXPECT_FALSE(first->view()->is_style_enabled("checked"));
}

// Without a dialog program on PATH, "Install Mods" says so on screen; a folder that could not be
// shown is told too.
TEST_F(ModMenuTest, FailuresOfTheFooterButtonsAreShownInAPrompt) {
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    test_support::TempFolder empty_bin{"no_dialog"};
    // PATH may be unset, and building a string from a null pointer is not allowed, so that case
    // becomes an empty text.
    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // With PATH pointing at an empty folder no dialog program can be found, even on a machine that
    // has one installed.
    setenv("PATH", empty_bin.path().c_str(), 1);
    tavricui::set_file_dialog_provider(std::make_shared<platform::ZenityFileDialog>());
    click(menu->install_button());
    // Restored before the first assertion that can end the test, so a failure does not leave the
    // changed PATH to later tests.
    setenv("PATH", saved.c_str(), 1);
    frame();
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(prompt_header(), "Install Mods");
    EXPECT_EQ(prompt_content(),
              "No file dialog program was found. Install zenity to choose mods, or drop their files on the window.");
    // The first prompt is closed before the second failure, so what is read afterwards belongs to
    // the folder button.
    raise(tavricui::get_prompt_elements().context, tavricui::get_prompt_elements().cancel_button, Event::click(0, 0));
    frame();
    EXPECT_FALSE(prompt_shown());

    folder_opens = false;
    click(menu->open_folder_button());
    frame();
    ASSERT_TRUE(prompt_shown());
    EXPECT_EQ(prompt_header(), "Open Mods Folder");
    EXPECT_EQ(prompt_content(), "The mods folder could not be shown in a file manager:\n" + mods_folder().string());
}

TEST_F(ModMenuTest, InstallingFromTheDialog) {
    ModMenu* menu = open_mods_tab();
    ASSERT_NE(menu, nullptr);
    test_support::TempFolder downloads{"mod_downloads"};
    write_package(downloads.path() / "picked.kzp", {"Picked"}, "1.0.0", "Picked");
    // The scripted answer that the next opening returns: one chosen file.
    dialog->push({platform::FileDialogStatus::Chosen, {downloads.path() / "picked.kzp"}});
    click(menu->install_button());
    frames(2);
    // The install button asks for a dialog that accepts several files, even though one was picked
    // here.
    EXPECT_TRUE(dialog->last_was_multiple());
    EXPECT_TRUE(fs::exists(mods_folder() / "picked.kzp"));
    const std::vector<std::string> names = row_names(menu);
    EXPECT_NE(std::find(names.begin(), names.end(), "Picked"), names.end());
    click(menu->install_button()); // a cancelled dialog changes nothing
    // Two openings show that the second click reached the dialog and was not swallowed by a
    // disabled button.
    EXPECT_EQ(dialog->openings(), 2);
}

// Before the menus exist a drop changes nothing and says so once.
TEST(ModInstallBeforeTheMenus, ADropWarnsOnce) {
    // Capturing starts before the drop, so the warning cannot be missed.
    test_support::LogCapture log;
    tavricui::drop_files({"/nowhere/x.kzp"});
    int warnings = 0;
    for (const auto& line : log.lines()) {
        // Counts the lines that carry the warning mark instead of comparing their text, so the
        // wording may change while a repeated warning still fails the test.
        warnings += line.text.find("[WARN]") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(warnings, 1);
}

} // namespace
