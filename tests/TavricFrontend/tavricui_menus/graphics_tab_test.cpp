// The graphics options: fresh defaults and their file, the downsampling details while changes are
// pending, the manual framerate row, what the device offers for MSAA, the full-screen key with
// changes pending, the display's refresh rate, and the reader of the stored downsampling factor.
// Also the groups' lock: the renderer's reports, the full-screen key and the getters on their own
// threads while the UI thread draws the Graphics page (repeat it under ThreadSanitizer:
// TAVRIC_SANITIZE=thread).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "menu_test_support.h"
#include "moravex/renderer_context.h"
#include "moravex/tasks.h"
#include "tavricui_menus/config_options_menu.h"
#include "tavricui_menus/config_tabs.h"
#include "tavricui_menus/renderer_services.h"

namespace {

namespace config = tavricui::config;
using tavric::config::ConfigValue;
using tavricui::ConfigOptionEnum;
using tavricui::ConfigOptionNumber;

// The page's rows of the graphics group, in schema order.
enum Row { DevMode, Resolution, Downsampling, Aspect, Window, Framerate, Manual, Msaa, Hud };

// Graphics options are followed through the places that hold them: the rows on the page, the
// pending and applied values of the config group, the JSON file and the renderer's own record.
// Tests call start() to open the page, change it with choose(), and call frame() so that the rows
// catch up before they are read. Clicks on the page stay pending, while the full-screen key and
// the renderer's reports act on the group directly. A derived fixture repeats one test for several
// MSAA capabilities, and the last tests check how a stored downsampling factor is read.
class GraphicsTabTest : public menu_test::MenuFixture {
protected:
    // Called by the tests instead of SetUp, so that a test can write graphics.json first and have
    // it loaded here. The helpers below that use the modal need this call before them.
    void start() {
        register_program_tabs();
        start_ui();
        config::set_tab("graphics");
        config::open();
        frame();
        modal = config::get_modal();
    }
    tavricui::ConfigPageOptionsMenu* page() {
        return dynamic_cast<tavricui::ConfigPageOptionsMenu*>(modal->body()->child_elements().at(0));
    }
    template <typename T = ConfigOptionEnum>
    T* row(Row which) {
        // The enumerator is the row's index, so Manual reads rows()[6]. The enum must keep the
        // schema's order, and the cast gives null when T is not the row's kind, which is why
        // Manual is asked for as ConfigOptionNumber.
        return dynamic_cast<T*>(page()->rows().at(static_cast<size_t>(which)));
    }
    void choose(Row which, size_t position) {
        // Raises the click on the option itself, without going through the pointer. The applied
        // value stays as it was: after choosing a resolution, get_option_value still gives the old
        // one.
        raise(modal->context(), row(which)->radio()->options().at(position), tavricui::Event::click(0.0f, 0.0f));
    }
    std::vector<bool> choices_enabled(Row which) {
        std::vector<bool> out;
        for (tavricui::RadioOption* option : row(which)->radio()->options()) {
            out.push_back(option->is_enabled());
        }
        return out;
    }
    tavric::config::Config& graphics() { return config::get_config("graphics"); }

    tavricui::TabbedModal* modal = nullptr;
};

TEST_F(GraphicsTabTest, AFreshStartWritesTheDefaults) {
    start();
    tavric::config::Config& g = graphics();
    const std::pair<const char*, uint32_t> defaults[] = {{"res_option", 2}, {"ds_option", 0},  {"ar_option", 1},
                                                         {"wm_option", 0},  {"rr_option", 1},  {"msaa_option", 1},
                                                         {"hr_option", 1},  {"api_option", 0}, {"hpfb_option", 2}};
    for (const auto& [id, value] : defaults) {
        EXPECT_EQ(g.get_option_value(id), ConfigValue(value)) << id;
    }
    EXPECT_EQ(g.get_option_value("rr_manual_value"), ConfigValue(60.0));
    const size_t ds = g.get_config_schema().options_by_id.at("ds_option");
    const size_t manual = g.get_config_schema().options_by_id.at("rr_manual_value");
    // The default resolution is Auto, which makes downsampling unavailable, and the default
    // framerate choice is not Manual, which hides the manual rate.
    EXPECT_TRUE(g.is_option_disabled(ds));
    EXPECT_TRUE(g.is_option_hidden(manual));
    EXPECT_EQ(g.get_option_details("ds_option"), "");

    // Nothing has been applied by hand, so the file must come from the start alone. If it were
    // missing, the parse would throw.
    const nlohmann::json file = nlohmann::json::parse(std::ifstream(config_file("graphics.json")));
    EXPECT_EQ(file["ds_option"], 0);
    // The comparison with 0 above also accepts a signed number, so the stored type is checked
    // separately. Unlike its neighbours, this option is stored as a number and not as a name.
    EXPECT_TRUE(file["ds_option"].is_number_unsigned());
    EXPECT_EQ(file["res_option"], "Auto");
    EXPECT_EQ(file["msaa_option"], "MSAA2X");
    EXPECT_EQ(moravex::get_graphics_config().res_option, 2u);

    EXPECT_EQ(row(Downsampling)->radio()->index(), 0u);
    // All three choices are disabled, yet the first stays selected.
    EXPECT_EQ(choices_enabled(Downsampling), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(row<ConfigOptionNumber>(Manual)->get_display(), tavricui::Display::None);
}

TEST_F(GraphicsTabTest, TheDownsamplingDetailsFollowPendingChoicesAndTheDiscard) {
    start();
    choose(Resolution, 0);   // Original
    frame();                 // the downsampling choices become available
    choose(Downsampling, 2); // 4x
    frame();
    // Four times 240p gives the 960p in the text, although neither choice has been applied. At
    // Original 2x the target doubles to 480p.
    EXPECT_EQ(text_of(row(Downsampling)->details_label()), "Rendered in 960p and scaled to 240p");
    choose(Resolution, 1); // Original 2x
    frame();
    EXPECT_EQ(text_of(row(Downsampling)->details_label()), "Rendered in 4K and scaled to 480p");
    EXPECT_EQ(graphics().get_option_value("res_option"), ConfigValue(2u));

    // Discarding brings back the text of the applied values: Auto resolution.
    graphics().revert_temp_config();
    frame();
    EXPECT_EQ(text_of(row(Downsampling)->details_label()), "Downsampling is not available at auto resolution");
    EXPECT_EQ(row(Resolution)->radio()->index(), 2u);
    EXPECT_EQ(choices_enabled(Downsampling), (std::vector<bool>{false, false, false}));
}

TEST_F(GraphicsTabTest, TheManualFramerateRowShowsOnlyForManual) {
    start();
    ConfigOptionNumber* manual = row<ConfigOptionNumber>(Manual);
    // Position 2 is Manual. The steps leave it once for each of the other two choices, so both
    // have to hide the row again.
    const std::pair<size_t, bool> steps[] = {{2, true}, {0, false}, {2, true}, {1, false}};
    for (const auto& [position, shown] : steps) {
        choose(Framerate, position);
        frame();
        EXPECT_EQ(manual->get_display() == tavricui::Display::Flex, shown) << position;
        // The slider's navigation setting is checked apart from the row's display: 1 while shown,
        // 2 while hidden.
        EXPECT_EQ(manual->slider()->get_nav_visibility(), shown ? 1 : 2) << position;
    }
    EXPECT_EQ(manual->slider()->value(), 60.0);
}

// One device and one stored choice. The flags in enabled follow the order of the choices, and
// stored is the selected index: 1 for MSAA2X, 2 for MSAA4X. With sample positions, choice n is
// enabled when n is at most level, so level 1 gives {true, true, false}; without them nothing is
// enabled, even at level 3.
struct MsaaCase {
    const char* name;
    bool sample_positions;
    int level;
    uint32_t stored;
    std::vector<bool> enabled;
    std::string details;
};

class MsaaTest : public GraphicsTabTest, public ::testing::WithParamInterface<MsaaCase> {
protected:
    void TearDown() override {
        // The level is kept outside the fixture, so it would otherwise carry over into later
        // tests.
        tavricui::renderer::set_max_msaa_level(0);
        GraphicsTabTest::TearDown();
    }
};

TEST_P(MsaaTest, ChoicesFollowWhatTheDeviceOffersAndTheStoredValueStays) {
    const MsaaCase& c = GetParam();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // start() loads it.
    std::ofstream(config_file("graphics.json")) << nlohmann::json{{"msaa_option", c.stored == 2 ? "MSAA4X" : "MSAA2X"}};
    start();
    // The level has to be set first, because the update below receives only the sample-position
    // flag.
    tavricui::renderer::set_max_msaa_level(c.level);
    config::update_msaa_availability(c.sample_positions);
    frame();
    EXPECT_EQ(choices_enabled(Msaa), c.enabled);
    EXPECT_EQ(text_of(row(Msaa)->details_label()), c.details);
    // A choice the device lacks stays stored and selected: with MSAA4X stored and level 1, the
    // third choice is disabled but the index is still 2.
    EXPECT_EQ(graphics().get_option_value("msaa_option"), ConfigValue(c.stored));
    EXPECT_EQ(row(Msaa)->radio()->index(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(Devices, MsaaTest,
                         ::testing::Values(MsaaCase{"NoSamplePositions",
                                                    false,
                                                    3,
                                                    1,
                                                    {false, false, false},
                                                    "Not available (missing sample positions support)"},
                                           MsaaCase{"No2x", true, 0, 1, {true, false, false}, ""},
                                           MsaaCase{"At2xWith4xStored", true, 1, 2, {true, true, false}, ""},
                                           MsaaCase{"At4x", true, 2, 1, {true, true, true}, ""}),
                         [](const ::testing::TestParamInfo<MsaaCase>& test) { return std::string(test.param.name); });

TEST_F(GraphicsTabTest, TheFullScreenKeyAppliesTheWindowModeAloneAndWritesNoFile) {
    start();
    choose(Aspect, 0);
    // With the file gone, any write by the full-screen key would bring it back and be noticed
    // below.
    std::filesystem::remove(config_file("graphics.json"));
    config::toggle_fullscreen();
    EXPECT_EQ(graphics().get_option_value("wm_option"), ConfigValue(1u));
    EXPECT_EQ(moravex::get_graphics_config().wm_option, 1u);
    // The aspect ratio clicked above is still pending, so the renderer keeps the applied one while
    // the window mode changes.
    EXPECT_EQ(moravex::get_graphics_config().ar_option, moravex::renderer::AspectRatio::Expand);
    EXPECT_TRUE(graphics().is_dirty());
    EXPECT_EQ(graphics().get_option_value("ar_option"), ConfigValue(1u));
    EXPECT_FALSE(std::filesystem::exists(config_file("graphics.json")));
    frame();
    EXPECT_EQ(row(Window)->radio()->index(), 1u);
    // The page shows both at once: the new window mode and the pending aspect ratio, which the key
    // did not discard.
    EXPECT_EQ(row(Aspect)->radio()->index(), 0u);
    config::toggle_fullscreen();
    EXPECT_EQ(moravex::get_graphics_config().wm_option, 0u);
}

TEST_F(GraphicsTabTest, TheFramerateTextsNameTheDisplaysRate) {
    start();
    // Hovering puts this row's text into the page's description, so the later update has to
    // refresh a text already on screen.
    raise(modal->context(), row(Framerate), tavricui::Event::hover(true));
    frame();
    config::update_refresh_rate_option(144);
    const std::string ending = "Detected display refresh rate: 144hz</tavric-color>";
    for (const char* id : {"rr_option", "rr_manual_value"}) {
        const std::string& text = graphics().get_option_by_id(id).description;
        EXPECT_TRUE(text.ends_with(ending)) << id;
    }
    EXPECT_EQ(config::build_refresh_rate_description(144), graphics().get_option_by_id("rr_option").description);
    frame();
    // The label's text carries no markup, so the closing tag that ends the stored description is
    // left out here.
    EXPECT_TRUE(text_of(page()->description()).ends_with("Detected display refresh rate: 144hz"))
        << text_of(page()->description());
}

// The renderer's reports on a Gfx-like thread, the full-screen key on a main-like thread and the
// option getters on a game-like thread, while the UI thread draws the Graphics page and the player
// changes it: every reader sees whole values, and the page ends up showing the last ones.
TEST_F(GraphicsTabTest, OtherThreadsMeetTheUiThreadUnderTheGroupsLock) {
    start();
    constexpr int rounds = 200;
    std::atomic<bool> stop{false};
    std::atomic<int> bad_reads{0};
    std::thread gfx([&] {
        for (uint32_t i = 0; i < rounds; ++i) {
            config::update_refresh_rate_option(60 + i);
            config::update_msaa_availability(true);
        }
    });
    std::thread main_thread([&] {
        for (int i = 0; i < rounds; ++i) {
            config::toggle_fullscreen();
        }
    });
    std::thread game([&] {
        while (!stop.load()) {
            // No thread changes these options, so their defaults are the only right answers and
            // any other value counts as a bad read.
            const double deadzone = config::get_joystick_deadzone();
            const double volume = config::get_main_volume();
            if (deadzone != 5.0 || volume != 100.0 || !config::get_background_input_mode()) {
                ++bad_reads;
            }
        }
    });
    for (int i = 0; i < rounds; ++i) {
        choose(Aspect, static_cast<size_t>(i % 2));
        frame();
    }
    // The reader is stopped only after both writers have finished, so it keeps reading for as long
    // as they change the group.
    gfx.join();
    main_thread.join();
    stop.store(true);
    game.join();
    frame();
    EXPECT_EQ(bad_reads.load(), 0);
    // An even number of presses leaves the window as it was, and the page shows it.
    EXPECT_EQ(graphics().get_option_value("wm_option"), ConfigValue(0u));
    EXPECT_EQ(row(Window)->radio()->index(), 0u);
    // The last report is 60 + 200 - 1, so the text must end in 259hz.
    EXPECT_TRUE(graphics()
                    .get_option_by_id("rr_option")
                    .description.ends_with(std::to_string(60 + rounds - 1) + "hz</tavric-color>"));
}

TEST(DownsamplingReader, OnlyTheOfferedFactorsReadAsThemselves) {
    struct Case {
        const char* stored; // the member's JSON text; null: no member
        uint32_t read;
    };
    // Fractions are cut off, so 2.9 reads as 2 and 4.5 as 4, and whatever is then neither 2 nor 4
    // reads as 0. 18446744073709551618 is 2^64 + 2, which would pass for 2 if it wrapped at 64
    // bits. Strings, booleans and arrays are not converted: "4" in quotes reads as 0.
    const Case cases[] = {
        {"2", 2},     {"2.9", 2}, {"4", 4},   {"true", 0}, {"\"4\"", 0}, {"null", 0}, {nullptr, 0},
        {"-1", 0},    {"3", 0},   {"1e9", 0}, {"0", 0},    {"4.5", 4},   {"-2", 0},   {"18446744073709551618", 0},
        {"1e300", 0}, {"[4]", 0},
    };
    for (const Case& c : cases) {
        const nlohmann::json object = c.stored != nullptr
                                          ? nlohmann::json::parse(std::string("{\"ds_option\":") + c.stored + "}")
                                          : nlohmann::json::object();
        // A missing member reaches the reader as JSON null, the same as a stored null. The check
        // comes first because indexing a const object needs an existing key.
        const nlohmann::json member = object.contains("ds_option") ? object["ds_option"] : nlohmann::json();
        EXPECT_EQ(config::read_downsampling_option(member), ConfigValue(c.read)) << (c.stored ? c.stored : "missing");
    }
}

// The whole path: a stored factor goes through the group's reader into the renderer's record.
TEST_F(GraphicsTabTest, AStoredFactorReachesTheRendererOnlyWhenOffered) {
    for (const auto& [stored, read] : {std::pair{"1e9", 0u}, std::pair{"4", 4u}}) {
        // Each round starts from new menus; otherwise the second would meet the group registered
        // by the first.
        fresh_menus();
        std::ofstream(config_file("graphics.json"))
            << "{\"res_option\": \"Original\", \"ds_option\": " << stored << "}";
        // Registering the tabs is enough to load the file and fill the renderer's record, so no UI
        // is started. The resolution is Original because Auto makes downsampling unavailable.
        register_program_tabs();
        EXPECT_EQ(graphics().get_option_value("ds_option"), ConfigValue(read)) << stored;
        EXPECT_EQ(moravex::get_graphics_config().ds_option, read) << stored;
    }
}

} // namespace
