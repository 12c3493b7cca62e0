/*
 * Checks the in-memory side of option groups: defaults, current and pending values, notifications,
 * dependencies and the list of recorded updates. The fixture's tests run twice. With confirmation
 * a set value waits in a pending set until apply or commit makes it current; without it the value
 * is current at once and nothing pending is kept. A callback on one option collects notifications,
 * and several tests clear that record after their setup so that just the step under test is
 * compared. The tests after the fixture's cover errors, ids added twice, and the rules for
 * dependencies and enum choices.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tavric/config.h"
#include "tavric/config_path.h"
#include "temp_folder.h"

using namespace tavric::config;

namespace {

// The defaulted comparison lets a test compare the whole record with one expected list, which
// checks count, order and contents together.
struct Notification {
    ConfigValue new_value;
    ConfigValue old_value;
    OptionChangeContext context;
    bool operator==(const Notification&) const = default;
};

const std::vector<ConfigOptionEnumOption> quality_choices = {
    {0, "Low", "Low"}, {1, "Medium", "Medium"}, {2, "High", "High"}};

// A group of five options; `apply` writes into a temporary config folder.
class ConfigModel : public ::testing::TestWithParam<bool> {
protected:
    // Declared before the config and so destroyed after it: the folder outlives the group that
    // writes into it.
    test_support::TempFolder folder;
    Config config{"Graphics", "graphics", GetParam()};
    std::vector<Notification> seen;

    void SetUp() override {
        tavric::set_config_path(folder.path());
        // The order of these calls gives the indexes that the tests rely on: quality 0, fov 1,
        // vsync 2, volume 3, name 4. An option put in between would shift them.
        config.add_enum_option("quality", "Quality", "", quality_choices, 1);
        config.add_number_option("fov", "Field of view", "", 40, 120, 1, 0, false, 60);
        config.add_bool_option("vsync", "V-Sync", "", true);
        config.add_percent_option("volume", "Volume", "", 50);
        config.add_option({"name", "Name", "", false, ConfigOptionType::String, StringOptionDetails{"player"}});
        // Watches fov alone, so changes to other options do not show up in `seen`.
        config.add_option_change_callback("fov", [this](ConfigValue n, ConfigValue o, OptionChangeContext c) {
            seen.push_back({std::move(n), std::move(o), c});
        });
    }
};

} // namespace

TEST_P(ConfigModel, ValuesStartAtTheirDefaults) {
    // ConfigValue compares the kind of value as well as its content, so the expected values carry
    // the exact type: uint32_t for a choice, double for a number.
    EXPECT_EQ(config.get_option_value("quality"), ConfigValue(uint32_t{1}));
    EXPECT_EQ(config.get_option_value("fov"), ConfigValue(60.0));
    EXPECT_EQ(config.get_option_value("vsync"), ConfigValue(true));
    EXPECT_EQ(config.get_option_value("name"), ConfigValue(std::string("player")));
    // Reading the value of an unknown id gives an empty value, while get_option_by_id throws for
    // one.
    EXPECT_EQ(config.get_option_value("unknown"), ConfigValue{});
    EXPECT_EQ(config.get_temp_option_value("unknown"), ConfigValue{});
    // A percent option is a number option with a fixed shape, from 0 to 100 in whole steps.
    // std::get would throw if the details were of another kind.
    const auto& volume = std::get<NumberOptionDetails>(config.get_option_by_id("volume").details);
    EXPECT_EQ(volume.min, 0.0);
    EXPECT_EQ(volume.max, 100.0);
    EXPECT_EQ(volume.step, 1.0);
    EXPECT_EQ(volume.precision, 0);
    EXPECT_TRUE(volume.percent);
    EXPECT_EQ(config.get_file_name(), "graphics.json");
    EXPECT_FALSE(config.is_mod_config());
}

TEST_P(ConfigModel, AChangeNotifiesOnceAndLandsInTheRightSet) {
    const bool confirm = GetParam();
    config.set_option_value("fov", 90.0);
    // Sets what is already set. It must not notify again, so a single record from 60 to 90 is
    // expected in both modes.
    config.set_option_value("fov", 90.0);
    const auto context = confirm ? OptionChangeContext::Pending : OptionChangeContext::Applied;
    ASSERT_EQ(seen, (std::vector<Notification>{{90.0, 60.0, context}}));
    if (confirm) {
        EXPECT_EQ(config.get_temp_option_value("fov"), ConfigValue(90.0));
        EXPECT_EQ(config.get_option_value("fov"), ConfigValue(60.0));
        EXPECT_TRUE(config.is_dirty());
        // Setting the pending value back to the current one clears the modified state.
        config.set_option_value("fov", 60.0);
        EXPECT_FALSE(config.is_dirty());
    } else {
        EXPECT_EQ(config.get_option_value("fov"), ConfigValue(90.0));
        EXPECT_EQ(config.get_temp_option_value("fov"), ConfigValue(60.0)) << "no pending set: the default";
        EXPECT_FALSE(config.is_dirty());
    }
    config.set_option_value("no_such_option", 1.0); // ignored
}

TEST_P(ConfigModel, ApplyAndCommitMakePendingValuesCurrent) {
    config.set_option_value("fov", 100.0);
    config.set_option_value("quality", uint32_t{2});
    seen.clear();
    config.apply();
    EXPECT_EQ(config.get_option_value("fov"), ConfigValue(100.0));
    EXPECT_EQ(config.get_option_value("quality"), ConfigValue(uint32_t{2}));
    EXPECT_FALSE(config.is_dirty());
    if (GetParam()) {
        // The old value is the current 60, not the pending 100 that apply puts in its place. The
        // change of quality is missing here because it has no callback.
        EXPECT_EQ(seen, (std::vector<Notification>{{100.0, 60.0, OptionChangeContext::Applied}}));
    } else {
        EXPECT_TRUE(seen.empty()) << "values were already current";
    }
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "graphics.json"));

    config.set_option_value("fov", 110.0);
    seen.clear();
    // Without confirmation the pending side answers with the default, 60. Commit must leave 110
    // standing instead of copying that 60 over it.
    config.commit_option_value("fov");
    config.commit_option_value("no_such_option");
    EXPECT_EQ(config.get_option_value("fov"), ConfigValue(110.0)) << "never the default over the player's value";
    EXPECT_FALSE(config.is_dirty());
    if (GetParam()) {
        // The old value, 100, is the one made current by the apply above.
        EXPECT_EQ(seen, (std::vector<Notification>{{110.0, 100.0, OptionChangeContext::Applied}}));
    }
}

TEST_P(ConfigModel, RevertRestoresPendingValuesAndRecordsEveryOptionInOrder) {
    config.set_option_value("fov", 75.0);
    // Records an update before the revert, so that the revert has to extend an existing entry as
    // well as add new ones.
    config.set_option_disabled("vsync", true);
    seen.clear();
    config.revert_temp_config();
    if (!GetParam()) {
        EXPECT_TRUE(seen.empty());
        ASSERT_EQ(config.option_updates.size(), 1u) << "only the disabled change; no revert without confirmation";
        return;
    }
    EXPECT_EQ(config.get_temp_option_value("fov"), ConfigValue(60.0));
    EXPECT_FALSE(config.is_dirty());
    // The context is Pending because the current value was 60 throughout; just the pending one
    // moves, from 75 back to 60.
    EXPECT_EQ(seen, (std::vector<Notification>{{60.0, 75.0, OptionChangeContext::Pending}}));
    // vsync keeps its first entry (disabled), with the revert appended; the others follow in index order.
    ASSERT_EQ(config.option_updates.size(), 5u);
    EXPECT_EQ(config.option_updates[0].option_index, 2u);
    EXPECT_EQ(config.option_updates[0].kinds,
              (std::vector{OptionUpdateKind::DisabledChanged, OptionUpdateKind::ValueReverted}));
    const size_t order[] = {2, 0, 1, 3, 4};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(config.option_updates[i].option_index, order[i]);
        // This holds for options whose value was never touched too: a revert marks every option,
        // not just fov.
        EXPECT_EQ(config.option_updates[i].kinds.back(), OptionUpdateKind::ValueReverted);
    }
}

TEST_P(ConfigModel, AnEnumDependencyDisablesWhileTheValueMatches) {
    config.add_option_disabled_dependency("fov", "quality", uint32_t{2});
    const size_t fov = 1;
    // Starting from the default 1, the values 2, 0, 2, 1 turn the disabled state on, off, on and
    // off, so each step is a real change. With confirmation these values are merely pending, and
    // the dependent option follows them all the same.
    for (uint32_t value : {2u, 0u, 2u, 1u}) {
        config.set_option_value("quality", value);
        EXPECT_EQ(config.is_option_disabled(fov), value == 2) << value;
    }
    // Four state changes, one entry for the option.
    ASSERT_EQ(config.option_updates.size(), 1u);
    EXPECT_EQ(config.option_updates[0].kinds, std::vector<OptionUpdateKind>(4, OptionUpdateKind::DisabledChanged));
}

TEST_P(ConfigModel, AnOptionHiddenByItsOwnFlagIgnoresItsHiddenDependency) {
    config.add_bool_option("secret", "Secret", "", false, /*hidden=*/true);
    // Both options are to be hidden while quality is 0 or 1, and quality starts at 1. They differ
    // in that "secret" was also added with its own hidden flag.
    config.add_option_hidden_dependency("secret", "quality", 0, 1);
    config.add_option_hidden_dependency("name", "quality", 0, 1);
    const size_t secret = 5, name = 4;
    // Going to 2 first makes the return to 0 a real change, which has to hide "name" again.
    config.set_option_value("quality", uint32_t{2});
    config.set_option_value("quality", uint32_t{0});
    EXPECT_TRUE(config.is_option_hidden(secret));
    EXPECT_TRUE(config.is_option_hidden(name));
    config.set_option_value("quality", uint32_t{2});
    EXPECT_TRUE(config.is_option_hidden(secret));
    EXPECT_FALSE(config.is_option_hidden(name));
    for (const auto& update : config.option_updates) {
        EXPECT_NE(update.option_index, secret) << "no HiddenChanged for an option hidden by its own flag";
    }
}

TEST_P(ConfigModel, RecordsOneEntryPerOptionInOrderOfFirstUpdate) {
    config.set_option_details("quality", "Needs a restart");
    config.set_enum_option_value_disabled("quality", 2, true);
    config.set_option_description("vsync", "Wait for the display");
    config.set_option_disabled("vsync", false); // no change: nothing recorded
    config.set_option_details("quality", "again");
    // There is one entry per option but one kind per recorded call: quality lists three in call
    // order, with DetailsChanged twice, because repeats are not merged.
    ASSERT_EQ(config.option_updates.size(), 2u);
    EXPECT_EQ(config.option_updates[0].option_index, 0u);
    EXPECT_EQ(config.option_updates[0].kinds,
              (std::vector{OptionUpdateKind::DetailsChanged, OptionUpdateKind::EnumValuesChanged,
                           OptionUpdateKind::DetailsChanged}));
    EXPECT_EQ(config.option_updates[1].kinds, (std::vector{OptionUpdateKind::DescriptionChanged}));
    // The first argument is the option's index, 0 for quality, and the second is the choice's
    // value.
    EXPECT_TRUE(config.is_enum_option_value_disabled(0, 2));
    EXPECT_FALSE(config.is_enum_option_value_disabled(0, 1));
    EXPECT_EQ(config.get_option_details("quality"), "again");
    EXPECT_EQ(config.get_option_by_id("vsync").description, "Wait for the display");
    config.set_enum_option_value_disabled("quality", 2, false);
    EXPECT_FALSE(config.is_enum_option_value_disabled(0, 2));
}

// Bool() supplies false and true. The returned text becomes part of the test name, so it must be
// unique and made of characters googletest accepts there.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutConfirmation, ConfigModel, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Confirmed" : "Immediate"; });

TEST(ConfigErrors, UnknownIndexOrIdThrowsWithItsText) {
    Config config("General", "general", false);
    // The ids b0 to b4 take the indexes 0 to 4, which makes 5 the first index out of range.
    for (int i = 0; i < 5; ++i) {
        config.add_bool_option("b" + std::to_string(i), "B", "", false);
    }
    try {
        config.get_option(5);
        // Without this the test would pass when nothing is thrown, since the checks sit in the
        // catch block.
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option index out of range: 5");
    }
    try {
        config.get_option_by_id("missing");
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option ID not found: missing");
    }
    EXPECT_THROW(config.set_option_disabled("missing", true), std::out_of_range);
    EXPECT_THROW(config.add_option_disabled_dependency("b0", "missing", 1u), std::out_of_range);
    // The two refused calls above must stop before they record anything, and adding options
    // records nothing either.
    EXPECT_TRUE(config.option_updates.empty());
    // A default of the wrong kind for the option's type.
    EXPECT_THROW(config.add_option({"x", "X", "", false, ConfigOptionType::Enum, BoolOptionDetails{true}}),
                 std::bad_variant_access);
    // The add that threw must not leave its id behind, or later lookups would find an option that
    // was never completed.
    EXPECT_FALSE(config.has_option("x"));
}

TEST(ConfigSchemaRules, AnIdAddedTwiceKeepsBothAndFindsTheLater) {
    // A group made without arguments is a mod's. It has a general name, and its file name follows
    // from the id set afterwards.
    Config config;
    EXPECT_EQ(config.get_name(), "Mod Config");
    EXPECT_TRUE(config.is_mod_config());
    config.set_id("my_mod");
    EXPECT_EQ(config.get_file_name(), "my_mod.json");
    config.add_bool_option("x", "First", "", false);
    config.add_bool_option("x", "Second", "", true);
    // Both options stay in the schema, while a lookup by id leads to the later one; the value true
    // is that option's default, not the false of the first.
    EXPECT_EQ(config.get_config_schema().options.size(), 2u);
    EXPECT_EQ(config.get_option_by_id("x").name, "Second");
    EXPECT_EQ(config.get_option_value("x"), ConfigValue(true));
}

// The value of an id added twice is the later option's, which may be of another type: the
// stored member is that option's, and the earlier option writes none.
TEST(ConfigSchemaRules, AnIdAddedTwiceWithAnotherTypeIsStoredAsTheLater) {
    // `stored` is the later option's default in its stored form: the key "B" for choice 1, or 3
    // for the number.
    struct Case {
        const char* name;
        ConfigOptionType first;
        ConfigOptionType second;
        nlohmann::json stored;
    };
    const Case cases[] = {
        {"a choice, then a switch", ConfigOptionType::Enum, ConfigOptionType::Bool, true},
        {"a switch, then a number", ConfigOptionType::Bool, ConfigOptionType::Number, 3},
        {"a number, then a text", ConfigOptionType::Number, ConfigOptionType::String, "t"},
        {"a text, then a choice", ConfigOptionType::String, ConfigOptionType::Enum, "B"},
    };
    // Each type brings the same default wherever it is used, so the expected member depends on the
    // second type alone.
    const auto add = [](Config& config, ConfigOptionType type, const std::string& name) {
        switch (type) {
        case ConfigOptionType::Enum: config.add_enum_option("x", name, "", {{0, "A", "A"}, {1, "B", "B"}}, 1); break;
        case ConfigOptionType::Bool: config.add_bool_option("x", name, "", true); break;
        case ConfigOptionType::Number: config.add_number_option("x", name, "", 0, 9, 1, 0, false, 3); break;
        default: config.add_option({"x", name, "", false, ConfigOptionType::String, StringOptionDetails{"t"}}); break;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.set_id("my_mod");
        add(config, c.first, "First");
        add(config, c.second, "Second");
        nlohmann::json json;
        ASSERT_NO_THROW(json = config.to_json());
        // Comparing the whole object also catches a second member, which a look at "x" alone would
        // miss.
        EXPECT_EQ(json["storage"], nlohmann::json({{"x", c.stored}}));
    }
}

TEST(ConfigSchemaRules, DependencyEvaluationComparesAlternativeAndContents) {
    OptionDependencies deps;
    // The arguments are the dependent's index, the controller's index and the trigger values,
    // which may be of different kinds.
    ConfigSchema::add_dependency(deps, 3, 0, {ConfigValue(uint32_t{1}), ConfigValue(true)});
    ConfigSchema::add_dependency(deps, 4, 0, {ConfigValue(std::string("on"))});
    struct Case {
        ConfigValue value;
        bool three, four;
    };
    // A value matches when both kind and content are equal: 1.0 is neither the uint32_t 1 nor
    // true, and "ON" is not "on".
    const Case cases[] = {
        {uint32_t{1}, true, false},
        {true, true, false},
        {1.0, false, false},
        {std::string("on"), false, true},
        {std::string("ON"), false, false},
        {ConfigValue{}, false, false},
    };
    for (const auto& c : cases) {
        auto result = ConfigSchema::evaluate_dependency(deps, 0, c.value);
        // Both dependents are answered whether they match or not, so a caller also learns when a
        // state has to be switched off again.
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[3], c.three);
        EXPECT_EQ(result[4], c.four);
    }
    EXPECT_TRUE(ConfigSchema::evaluate_dependency(deps, 7, true).empty());
    // A second controller replaces the trigger list and adds the dependent to its own set.
    ConfigSchema::add_dependency(deps, 3, 1, {ConfigValue(false)});
    // Triggers belong to the dependent and not to the pair. After the second call the list for 3
    // is just {false}, so the value 1 from controller 0 no longer matches.
    EXPECT_FALSE(ConfigSchema::evaluate_dependency(deps, 0, uint32_t{1})[3]);
    EXPECT_TRUE(ConfigSchema::evaluate_dependency(deps, 1, false)[3]);
}

TEST(ConfigSchemaRules, EnumChoiceIsNewUnlessKeyOrValueRepeats) {
    const std::vector<ConfigOptionEnumOption> choices = {{0, "Low", "Low"}, {1, "High", "High"}};
    EXPECT_TRUE(enum_option_is_new({}, "Low", 0));
    EXPECT_TRUE(enum_option_is_new(choices, "Medium", 2));
    // The key repeats "Low" once case is ignored, although the value 2 is free; the next line has
    // a new key but the taken value 1. Either clash is enough, since stored keys are read back
    // without regard to case.
    EXPECT_FALSE(enum_option_is_new(choices, "LOW", 2));
    EXPECT_FALSE(enum_option_is_new(choices, "Medium", 1));
    EXPECT_TRUE(equal_ignoring_ascii_case("High", "hIGH"));
    // The bytes are the UTF-8 forms of a capital and a small accented e. They differ in the last
    // byte, lie outside A to Z and are compared as they are.
    EXPECT_FALSE(equal_ignoring_ascii_case("Hi\xC3\x89", "hi\xC3\xA9")) << "only A to Z fold";
}
