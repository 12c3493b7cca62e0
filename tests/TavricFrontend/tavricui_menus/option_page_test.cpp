// The option page over a small fixture group: choices stored by value, unavailable choices,
// disabled and hidden rows, the "Apply" footer, discarded changes, update records without a row,
// and descriptions as mark-up or as plain text. Events reach the page and its rows as the UI
// thread delivers them; the update pass runs at each drawn frame.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "markup/element.h"
#include "menu_test_support.h"
#include "platform/thread.h"
#include "tavricui_menus/config_options_menu.h"
#include "tavricui_menus/config_tabs.h"
#include "watchdog.h"

namespace {

using tavric::config::Config;
using tavric::config::ConfigValue;
using tavricui::ConfigOptionBool;
using tavricui::ConfigOptionEnum;
using tavricui::ConfigOptionNumber;
using tavricui::ConfigOptionString;
using tavricui::ConfigPageOptionsMenu;
using tavricui::Event;

// Rows in schema order: choice, amount, name, flag, extra.
enum Row { Choice, Amount, Name, Flag, Extra };

// "choice" offers the values 0, 2 and 4; "amount" is disabled while "flag" is on; "extra" has no
// name and is hidden unless "choice" is 2.
std::unique_ptr<Config> make_group(bool requires_confirmation) {
    // The id "fixture" also names the saved file, which the Apply tests look for as fixture.json.
    // With confirmation required, a change waits in a pending copy until it is applied; without
    // it, the change is stored at once.
    auto group = std::make_unique<Config>("Fixture", "fixture", requires_confirmation);
    // Positions and values differ here: "two" is position 1 with value 2, and "four" is position 2
    // with value 4. The last argument is the starting value, so a new page shows position 1.
    group->add_enum_option("choice", "Choice", "Pick <b>one</b>",
                           {{0, "zero", "Zero"}, {2, "two", "Two"}, {4, "four", "Four"}}, 2);
    group->add_number_option("amount", "Amount", "How much", 0, 10, 1, 0, false, 5);
    group->add_option({"name", "Name", "Who", false, tavric::config::ConfigOptionType::String,
                       tavric::config::StringOptionDetails{"hello"}});
    group->add_bool_option("flag", "Flag", "On or off", false);
    group->add_number_option("extra", "", "Only for two", 0, 100, 1, 0, false, 50);
    group->add_option_disabled_dependency("amount", "flag", std::vector<ConfigValue>{true});
    // Lists the values of "choice" that hide the row. The group starts with "choice" at 2, so
    // "extra" is visible when a page is first built.
    group->add_option_hidden_dependency("extra", "choice", 0u, 4u);
    return group;
}

// Gives each test one shown context to build pages in. Tests change a group or raise events, then
// call frame() where the result depends on the page draining the group's update records.
class OptionPageTest : public menu_test::MenuFixture {
protected:
    void SetUp() override {
        MenuFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked again
        // here before the UI is started.
        if (IsSkipped()) {
            return;
        }
        start_ui();
        context = make_shown_context();
    }

    // Draws one frame before returning, so tests can read laid-out sizes straight away. The page
    // receives the group by address, so the group has to outlive the page's use of it.
    ConfigPageOptionsMenu* build(Config& group, bool markup = true) {
        ConfigPageOptionsMenu* page = nullptr;
        in_context(context, [&] {
            page = context.create_element<ConfigPageOptionsMenu>(context.get_root_element(), &group, markup);
        });
        frame();
        return page;
    }
    // Row positions follow the order in which make_group adds options, so inserting an option
    // there means changing the Row enum too. The cast checks that the page built the expected kind
    // of row.
    template <typename T>
    T* row(ConfigPageOptionsMenu* page, Row which) {
        T* found = dynamic_cast<T*>(page->rows().at(static_cast<size_t>(which)));
        EXPECT_NE(found, nullptr);
        return found;
    }
    void click(tavricui::Element* element) { raise(context, element, Event::click(0.0f, 0.0f)); }
    // Takes the position in the radio, not the stored value: position 2 picks "Four" and stores 4.
    void choose(ConfigPageOptionsMenu* page, size_t position) {
        click(row<ConfigOptionEnum>(page, Choice)->radio()->options().at(position));
    }
    std::vector<bool> choices_enabled(ConfigPageOptionsMenu* page) {
        std::vector<bool> out;
        for (tavricui::RadioOption* option : row<ConfigOptionEnum>(page, Choice)->radio()->options()) {
            out.push_back(option->is_enabled());
        }
        return out;
    }

    tavricui::ContextId context;
};

// Checks both directions: first a stored value to the selected position, then a click on a
// position to the stored value.
TEST_F(OptionPageTest, ChoicesAreShownByNameAndStoredByValue) {
    struct Case {
        uint32_t stored;
        uint32_t selected; // 3: no choice
    };
    // 1 and 3 are not values of the enum, so the radio reports index 3, one past its last option.
    // Stored 1 would select "Two" if a value were mistaken for a position.
    for (const Case c : {Case{0, 0}, Case{2, 1}, Case{4, 2}, Case{3, 3}, Case{1, 3}}) {
        SCOPED_TRACE(c.stored);
        std::unique_ptr<Config> group = make_group(false);
        group->set_option_value("choice", c.stored);
        ConfigPageOptionsMenu* page = build(*group);
        ConfigOptionEnum* choice = row<ConfigOptionEnum>(page, Choice);
        EXPECT_EQ(choice->radio()->index(), c.selected);
        for (size_t i = 0; i < 3; ++i) {
            // When c.selected is 3, no i matches, so this also requires that no option is drawn as
            // checked.
            EXPECT_EQ(choice->radio()->options()[i]->is_style_enabled("checked"), i == c.selected) << i;
        }
        EXPECT_EQ(text_of(choice->radio()->options()[1]), "Two");
        // The group dies at the end of this iteration, so its page is removed from the tree first.
        in_context(context, [&] { context.get_root_element()->clear_children(); });
    }
    std::unique_ptr<Config> group = make_group(false);
    ConfigPageOptionsMenu* page = build(*group);
    // Starts from position 1, so the order 2, 0, 1 makes each click a real change. Clicking
    // position 1 first would leave the value at 2 and prove nothing.
    for (const auto& [position, value] : {std::pair{2u, 4u}, std::pair{0u, 0u}, std::pair{1u, 2u}}) {
        choose(page, position);
        EXPECT_EQ(group->get_option_value("choice"), ConfigValue(value)) << position;
    }
}

// A choice can be unavailable through its own mark or through the whole option being disabled.
// Enabling the option must lift only the second.
TEST_F(OptionPageTest, AnUnavailableChoiceComesBackExactlyWhenTheOptionIsEnabledAgain) {
    std::unique_ptr<Config> group = make_group(false);
    ConfigPageOptionsMenu* page = build(*group);
    EXPECT_EQ(choices_enabled(page), (std::vector<bool>{true, true, true}));
    struct Step {
        const char* what;
        void (*apply)(Config&);
        std::vector<bool> enabled;
    };
    // The steps build on one another. "Two" is marked in the first step, so after the option is
    // disabled and enabled again the result is {true, false, true}, not all true; only the last
    // step clears the mark.
    const Step steps[] = {
        {"Two unavailable",
         [](Config& g) { g.set_enum_option_value_disabled("choice", 1, true); },
         {true, false, true}},
        {"option disabled", [](Config& g) { g.set_option_disabled("choice", true); }, {false, false, false}},
        {"option enabled", [](Config& g) { g.set_option_disabled("choice", false); }, {true, false, true}},
        {"Two available", [](Config& g) { g.set_enum_option_value_disabled("choice", 1, false); }, {true, true, true}},
    };
    for (const Step& step : steps) {
        step.apply(*group);
        frame();
        EXPECT_EQ(choices_enabled(page), step.enabled) << step.what;
    }
}

TEST_F(OptionPageTest, DisabledRowsStayAndHiddenRowsTakeNoSpaceOrFocusUntilShown) {
    std::unique_ptr<Config> group = make_group(false);
    ConfigPageOptionsMenu* page = build(*group);
    ConfigOptionNumber* amount = row<ConfigOptionNumber>(page, Amount);
    ConfigOptionNumber* extra = row<ConfigOptionNumber>(page, Extra);
    // Takes the UI lock because it reads the laid-out box. The height is current only after a
    // frame has followed the change.
    auto height = [](const tavricui::Element* e) {
        std::lock_guard ui(tavricui::ui_mutex());
        return e->markup()->box().size.y;
    };
    EXPECT_TRUE(amount->slider()->is_enabled());
    EXPECT_GT(height(extra), 0.0f);
    EXPECT_EQ(extra->slider()->get_nav_visibility(), 1);

    // The click stores the flag at once, but the dependent "amount" row follows only when the next
    // frame applies the update.
    click(row<ConfigOptionBool>(page, Flag)->toggle());
    EXPECT_EQ(group->get_option_value("flag"), ConfigValue(true));
    frame();
    EXPECT_FALSE(amount->slider()->is_enabled());
    // Disabling reaches the slider only; the row element stays enabled and keeps its height.
    EXPECT_TRUE(amount->is_enabled());
    EXPECT_GT(height(amount), 0.0f);

    // Position 0 stores the value 0, one of the two that hide "extra". The slider inside must
    // leave navigation as well, or focus could land on a row nobody sees.
    choose(page, 0);
    frame();
    EXPECT_EQ(extra->get_display(), tavricui::Display::None);
    EXPECT_EQ(height(extra), 0.0f);
    EXPECT_EQ(extra->slider()->get_nav_visibility(), 2);

    // Back to value 2. Both the row and its slider are checked, since hiding must not leave either
    // of them disabled.
    choose(page, 1);
    frame();
    EXPECT_EQ(extra->get_display(), tavricui::Display::Flex);
    EXPECT_TRUE(extra->is_enabled());
    EXPECT_TRUE(extra->slider()->is_enabled());
    EXPECT_GT(height(extra), 0.0f);
    EXPECT_EQ(extra->slider()->get_nav_visibility(), 1);
}

TEST_F(OptionPageTest, AnEmptyNameLeavesNoTopPadding) {
    std::unique_ptr<Config> group = make_group(false);
    ConfigPageOptionsMenu* page = build(*group);
    auto padding_top = [](const tavricui::Element* e) {
        // Reads the property set on the row itself. at() needs an entry, so a zero padding has to
        // be set explicitly rather than left out.
        return e->properties().at(markup::PropertyId::PaddingTop).number;
    };
    EXPECT_EQ(padding_top(page->rows()[Extra]), 0.0f);
    EXPECT_EQ(padding_top(page->rows()[Amount]), 12.0f);
    EXPECT_EQ(text_of(page->rows()[Extra]->name_label()), "");
}

TEST_F(OptionPageTest, ApplyIsEnabledExactlyWhileTheGroupIsDirtyAndWritesTheFile) {
    std::unique_ptr<Config> group = make_group(true);
    ConfigPageOptionsMenu* page = build(*group);
    tavricui::Button* apply = page->apply_button();
    ASSERT_NE(apply, nullptr);
    EXPECT_NE(page->get_footer()->get_display(), tavricui::Display::None);
    const std::filesystem::path file = config_file("fixture.json");
    EXPECT_FALSE(apply->is_enabled());

    choose(page, 0);
    EXPECT_TRUE(apply->is_enabled());
    EXPECT_EQ(group->get_option_value("choice"), ConfigValue(2u)); // pending only
    // Position 1 is the applied value 2, so the pending copy equals the applied one again. Dirty
    // means a difference, not that something was touched.
    choose(page, 1);
    EXPECT_FALSE(apply->is_enabled());
    choose(page, 2);
    EXPECT_TRUE(apply->is_enabled());
    // A change from elsewhere reaches the button at the next update.
    group->revert_temp_config();
    frame();
    EXPECT_FALSE(apply->is_enabled());
    // Makes "four" pending again, because the revert has just dropped it and the click below needs
    // something to apply.
    choose(page, 2);

    // Removed first, so that finding the file afterwards proves this click wrote it. Removing a
    // file that does not exist is not an error.
    std::filesystem::remove(file);
    click(apply);
    EXPECT_FALSE(apply->is_enabled());
    ASSERT_TRUE(std::filesystem::exists(file));
    // The file holds the option's text key "four", neither the number 4 nor the shown name "Four".
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(file))["choice"], "four");

    // The apply action writes again even with nothing pending.
    std::filesystem::remove(file);
    // The action goes to the page, not the button, so it works although the button is disabled by
    // now.
    raise(context, page, Event::menu_action(tavricui::MenuAction::Apply));
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(OptionPageTest, AGroupWithoutConfirmationHasNoFooterAndTakesChangesAtOnce) {
    std::unique_ptr<Config> group = make_group(false);
    ConfigPageOptionsMenu* page = build(*group);
    EXPECT_EQ(page->apply_button(), nullptr);
    // The footer element exists even without an Apply button; it is only taken out of the layout.
    EXPECT_EQ(page->get_footer()->get_display(), tavricui::Display::None);
    choose(page, 0);
    EXPECT_EQ(group->get_option_value("choice"), ConfigValue(0u));
    raise(context, page, Event::menu_action(tavricui::MenuAction::Apply));
    EXPECT_FALSE(std::filesystem::exists(config_file("fixture.json")));
}

TEST_F(OptionPageTest, AfterARevertTheRowsShowTheAppliedValuesAtTheNextUpdate) {
    std::unique_ptr<Config> group = make_group(true);
    ConfigPageOptionsMenu* page = build(*group);
    ConfigOptionBool* flag = row<ConfigOptionBool>(page, Flag);
    // Taken before the click as the reference for "off", so the test needs no fixed coordinate.
    const float knob_off = flag->toggle()->knob_position();
    choose(page, 2);
    click(flag->toggle());
    // Calls the page's handler directly instead of moving the slider, so the pending amount
    // becomes 8 while the slider still shows 5.
    in_context(context, [&] { page->on_option_value_changed("amount", 8.0); });
    raise(context, row<ConfigOptionString>(page, Name)->text_input(), Event::text("typed"));
    EXPECT_EQ(group->get_temp_option_value("name"), ConfigValue(std::string("typed")));
    EXPECT_EQ(row<ConfigOptionNumber>(page, Amount)->slider()->value(), 5.0); // the page set it, not the slider

    group->revert_temp_config();
    EXPECT_EQ(row<ConfigOptionEnum>(page, Choice)->radio()->index(), 2u); // nothing polls the group
    frame();
    // Index 1 is the applied value 2; before the frame the radio still showed index 2, the
    // reverted "Four".
    EXPECT_EQ(row<ConfigOptionEnum>(page, Choice)->radio()->index(), 1u);
    EXPECT_EQ(row<ConfigOptionNumber>(page, Amount)->slider()->value(), 5.0);
    EXPECT_EQ(flag->toggle()->knob_position(), knob_off);
    EXPECT_EQ(row<ConfigOptionString>(page, Name)->text_input()->text(), "hello");
    EXPECT_FALSE(group->is_dirty());
}

// The page has no rows for options added after it was built, so their records cannot be applied.
// Each such record gives one log line, and the drain carries on with the rest.
TEST_F(OptionPageTest, RecordsOfOptionsAddedAfterTheBuildAreReportedOncePerRecord) {
    std::unique_ptr<Config> group = make_group(false);
    ConfigPageOptionsMenu* page = build(*group);
    group->add_bool_option("late_a", "Late A", "", false);
    group->add_bool_option("late_b", "Late B", "", false);
    // Both changes to "late_a" share one record, hence a single line for it. The "amount" record
    // lies between the two late ones, so the drain has to get past a failure to reach it.
    group->set_option_disabled("late_a", true);
    group->set_option_details("late_a", "two kinds, one record");
    group->set_option_disabled("amount", true);
    group->set_option_disabled("late_b", true);
    {
        test_support::LogCapture log("ui");
        frame();
        EXPECT_EQ(log.lines(), (std::vector<test_support::LoggedLine>{
                                   {"ui", platform::LogLevel::Info, platform::LogStream::StandardOutput,
                                    "Failed to update conf option: 'late_a'"},
                                   {"ui", platform::LogLevel::Info, platform::LogStream::StandardOutput,
                                    "Failed to update conf option: 'late_b'"}}));
    }
    EXPECT_TRUE(group->option_updates.empty());
    // The record of a shown option in the same drain was applied.
    EXPECT_FALSE(row<ConfigOptionNumber>(page, Amount)->slider()->is_enabled());
    // A second capture shows that the failed records were dropped: a record left in the list would
    // be reported again at this frame.
    test_support::LogCapture log("ui");
    frame();
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(OptionPageTest, DescriptionsAreMarkupOnlyWhereThePageSaysSo) {
    for (const bool markup : {true, false}) {
        SCOPED_TRACE(markup ? "mark-up" : "plain");
        std::unique_ptr<Config> group = make_group(false);
        ConfigPageOptionsMenu* page = build(*group, markup);
        tavricui::Element* description = page->description();
        raise(context, page->rows()[Choice], Event::hover(true));
        frame();
        // As mark-up the tags become elements and vanish from the text; as plain text they are
        // shown literally.
        EXPECT_EQ(text_of(description), markup ? "Pick one" : "Pick <b>one</b>");
        {
            std::lock_guard ui(tavricui::ui_mutex());
            EXPECT_EQ(description->markup()->first_child_by_tag("b") != nullptr, markup);
        }
        // Leaving the page clears the panel but keeps the option whose text a change shows.
        raise(context, page, Event::hover(false));
        frame();
        EXPECT_EQ(text_of(description), "");
        EXPECT_EQ(page->shown_option_id(), "choice");
        // Only "choice" is the remembered option, so its new text fills the cleared panel.
        // "amount" changes after it, so a page that showed just any changed description would end
        // on "Not shown".
        group->set_option_description("choice", "New <b>better</b>");
        group->set_option_description("amount", "Not shown");
        frame();
        EXPECT_EQ(text_of(description), markup ? "New better" : "New <b>better</b>");
        // A row's focus shows its text too.
        raise(context, page->rows()[Flag], Event::focus(true));
        frame();
        EXPECT_EQ(text_of(description), "On or off");
        in_context(context, [&] { context.get_root_element()->clear_children(); });
    }
}

// The page does not ask for an update at each frame. A record added to the group queues one, and
// draining the list lets the page rest again.
TEST_F(OptionPageTest, WithAnEmptyListThePageWaitsAndAnAppendWakesIt) {
    std::unique_ptr<Config> group = make_group(false);
    ConfigPageOptionsMenu* page = build(*group);
    ConfigOptionNumber* amount = row<ConfigOptionNumber>(page, Amount);
    auto queued = [&] {
        bool out = false;
        in_context(context, [&] { out = context.is_update_queued(page->resource_id()); });
        return out;
    };
    frame();
    EXPECT_FALSE(queued());
    // The second idle frame shows that the page does not queue itself again after a pass with
    // nothing to do.
    frame();
    EXPECT_FALSE(queued());
    {
        std::lock_guard lock(tavricui::config::option_groups_mutex());
        group->set_option_disabled("amount", true);
    }
    // Checked before a frame is drawn: the append itself must queue the update.
    EXPECT_TRUE(queued());
    frame();
    EXPECT_FALSE(amount->slider()->is_enabled());
    EXPECT_TRUE(group->option_updates.empty());
    EXPECT_FALSE(queued());
}

// A producer thread appends records under the groups' lock while the UI thread draws frames, so
// appends land before, during and after the page's drains. Whatever the interleaving, the row
// shows the last state at the next frame after the producer stops.
TEST_F(OptionPageTest, RecordsAppendedFromAnotherThreadWhileFramesRunAreNeverLost) {
    // The parity decides the final state: after 400 appends the last one disables the row, after
    // 401 the last one enables it. A page that kept a stale state would fail one of the two.
    for (const int appends : {400, 401}) {
        SCOPED_TRACE(appends);
        std::unique_ptr<Config> group = make_group(false);
        ConfigPageOptionsMenu* page = build(*group);
        ConfigOptionNumber* amount = row<ConfigOptionNumber>(page, Amount);
        // The loop below ends only when the producer finishes, so a deadlock between the threads
        // would otherwise hang the test.
        test_support::Watchdog watchdog("records appended from another thread");
        std::atomic<bool> done{false};
        std::thread producer = platform::start_thread("test producer", [&] {
            for (int i = 1; i <= appends; ++i) {
                {
                    std::lock_guard lock(tavricui::config::option_groups_mutex());
                    group->set_option_disabled("amount", i % 2 == 0);
                }
                std::this_thread::yield();
            }
            // Set after the last append, so once the loop sees it, no more records can arrive.
            done.store(true);
        });
        int frames = 0;
        while (!done.load()) {
            frame();
            ++frames;
        }
        producer.join();
        // The last record may have landed after the loop's final drain; this frame picks it up.
        frame();
        EXPECT_EQ(amount->slider()->is_enabled(), appends % 2 == 1) << frames << " frames";
        {
            std::lock_guard lock(tavricui::config::option_groups_mutex());
            EXPECT_TRUE(group->option_updates.empty());
        }
        in_context(context, [&] { context.get_root_element()->clear_children(); });
    }
}

} // namespace
