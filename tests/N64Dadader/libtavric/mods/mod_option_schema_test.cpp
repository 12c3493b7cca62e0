/*
 * Checks how the option list of a mod manifest becomes a config group: which errors broken options
 * give, what a valid option turns into, and how one option can disable or hide another. The option
 * helper builds the JSON of a single option. The tests then either pass it straight to
 * parse_config_option or send a list through read_options, which wraps it in a whole manifest for
 * parse_manifest. The resulting group is examined through its schema, its values and its disabled
 * and hidden states.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "manifest_fixtures.h"
#include "tavric/config.h"
#include "tavric/mods/mod_manifest.h"
#include "tavric/mods/mod_option_schema.h"

using namespace tavric::mods;
using namespace tavric::config;
using manifest_fixtures::bytes;
using manifest_fixtures::with_options;
using nlohmann::json;

namespace {

// Fills in the three basic keys and then merges extra over them, so a key given in extra replaces
// the one set here.
json option(const char* id, const char* type, json extra = json::object()) {
    json o = {{"id", id}, {"name", std::string("Name of ") + id}, {"type", type}};
    o.update(extra);
    return o;
}

// Choices are stored by position, so Off is 0, Low is 1 and High is 2 in the tests below.
const json levels = {"Off", "Low", "High"};

// The error code and the name of the key it concerns.
struct Read {
    ModOpeningError code;
    std::string param;
};

// Reads `options` as a manifest's "config_schema" into `config`.
Read read_options(const json& options, Config& config) {
    // The manifest is needed for the call but dropped afterwards, as these tests look just at the
    // code, the parameter and the group.
    ModManifest manifest;
    std::string param;
    const ModOpeningError code = parse_manifest(manifest, bytes(with_options(options)), param, &config);
    return {code, param};
}

} // namespace

TEST(ModOptionSchema, BrokenOptionsGiveTheirCodeAndKey) {
    using E = ModOpeningError;
    struct Row {
        const char* label;
        json option;
        ModOpeningError code;
        const char* param;
    };
    // Two kinds of text are compared differently. Type names are case-sensitive, so "enum" is
    // refused, while choices ignore case, so "Low" and "low" count as duplicates. An enum default
    // has to be text that names a declared choice: a number is a wrong type, and an unknown name
    // is an invalid default.
    const Row rows[] = {
        {"no id", {{"name", "N"}, {"type", "Bool"}}, E::MissingConfigSchemaField, "id"},
        {"id as a number", {{"id", 1}, {"name", "N"}, {"type", "Bool"}}, E::IncorrectConfigSchemaType, "id"},
        {"no name", {{"id", "a"}, {"type", "Bool"}}, E::MissingConfigSchemaField, "name"},
        {"description as a list", option("a", "Bool", {{"description", {"x"}}}), E::IncorrectConfigSchemaType,
         "description"},
        {"no type", {{"id", "a"}, {"name", "N"}}, E::MissingConfigSchemaField, "type"},
        {"type enum in lower case", option("a", "enum"), E::IncorrectConfigSchemaType, "type"},
        {"type Integer", option("a", "Integer"), E::IncorrectConfigSchemaType, "type"},
        {"type as a number", {{"id", "a"}, {"name", "N"}, {"type", 1}}, E::IncorrectConfigSchemaType, "type"},
        {"choices Low and low", option("a", "Enum", {{"options", {"Low", "low"}}}), E::DuplicateEnumStrings, "options"},
        {"choices as a text", option("a", "Enum", {{"options", "Low"}}), E::IncorrectConfigSchemaType, "options"},
        {"a choice that is no text", option("a", "Enum", {{"options", {"Low", 2}}}), E::IncorrectConfigSchemaType,
         "options"},
        {"default without choices", option("a", "Enum", {{"default", "Low"}}), E::InvalidConfigSchemaDefault,
         "default"},
        {"default naming no choice", option("a", "Enum", {{"options", levels}, {"default", "Medium"}}),
         E::InvalidConfigSchemaDefault, "default"},
        {"enum default as a number", option("a", "Enum", {{"options", levels}, {"default", 1}}),
         E::IncorrectConfigSchemaType, "default"},
        {"min as a text", option("a", "Number", {{"min", "1"}}), E::IncorrectConfigSchemaType, "min"},
        {"max as a boolean", option("a", "Number", {{"max", true}}), E::IncorrectConfigSchemaType, "max"},
        {"precision as a text", option("a", "Number", {{"precision", "2"}}), E::IncorrectConfigSchemaType, "precision"},
        {"percent as a number", option("a", "Number", {{"percent", 1}}), E::IncorrectConfigSchemaType, "percent"},
        {"string default as a number", option("a", "String", {{"default", 5}}), E::IncorrectConfigSchemaType,
         "default"},
        {"bool default as a text", option("a", "Bool", {{"default", "true"}}), E::IncorrectConfigSchemaType, "default"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string param;
        // Without a group the option is checked but stored nowhere, and the result must be the
        // same as with one.
        EXPECT_EQ(parse_config_option(row.option, nullptr, param), row.code);
        EXPECT_EQ(param, row.param);
        // Through the manifest the same code ends the reading, and nothing reaches the group.
        Config config;
        // json::array keeps the single option inside a list, where plain braces around one value
        // could be taken as a copy of it.
        const Read read = read_options(json::array({row.option}), config);
        EXPECT_EQ(read.code, row.code);
        EXPECT_EQ(read.param, row.param);
        EXPECT_TRUE(config.get_config_schema().options.empty());
    }
}

TEST(ModOptionSchema, OptionsReachTheGroupInManifestOrder) {
    // Keys of other types ("options" of a Number, "min" of a String, "hidden") are ignored.
    Config good;
    // The default "HIGH" matches the choice "High" without regard to case, and a precision of 2.7
    // is cut to 2. The key "hidden" on the last option has no effect, so the loop below finds no
    // hidden option.
    ASSERT_EQ(read_options({option("mode", "Enum", {{"options", {"Low", "High"}}, {"default", "HIGH"}}),
                            option("empty", "Enum"), option("bare", "Number", {{"description", "plain"}}),
                            option("scale", "Number",
                                   {{"min", -1},
                                    {"max", 2.5},
                                    {"step", 0.5},
                                    {"precision", 2.7},
                                    {"percent", true},
                                    {"default", 1.5},
                                    {"options", 7}}),
                            option("name", "String", {{"default", "abc"}, {"min", "ignored"}}), option("on", "Bool"),
                            option("on2", "Bool", {{"default", true}, {"hidden", true}})},
                           good)
                  .code,
              ModOpeningError::Good);
    const auto& options = good.get_config_schema().options;
    // Later lines index into this list, so a wrong count has to stop the test here.
    ASSERT_EQ(options.size(), 7u);
    std::vector<std::string> ids;
    for (const auto& o : options) {
        ids.push_back(o.id);
        EXPECT_FALSE(o.hidden) << o.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"mode", "empty", "bare", "scale", "name", "on", "on2"}));

    const auto& mode = std::get<EnumOptionDetails>(options[0].details);
    ASSERT_EQ(mode.options.size(), 2u);
    // The value of a choice is its position in the list, so High, the second one, is 1.
    EXPECT_EQ(mode.options[1].value, 1u);
    EXPECT_EQ(mode.options[1].key, "High");
    EXPECT_EQ(mode.options[1].name, "High");
    EXPECT_EQ(good.get_option_value("mode"), ConfigValue(uint32_t{1})) << "HIGH names High";
    // An enum may be declared without choices as long as it gives no default, and its value is
    // then 0.
    EXPECT_TRUE(std::get<EnumOptionDetails>(options[1].details).options.empty());
    EXPECT_EQ(good.get_option_value("empty"), ConfigValue(uint32_t{0}));

    EXPECT_EQ(options[2].description, "plain");
    EXPECT_EQ(options[0].description, "");
    const auto& bare = std::get<NumberOptionDetails>(options[2].details);
    // Number settings left out of the manifest read as zero, so a minimum and maximum of 0 are
    // also what an option without limits has.
    EXPECT_EQ(bare.min, 0.0);
    EXPECT_EQ(bare.max, 0.0);
    EXPECT_EQ(bare.step, 0.0);
    EXPECT_EQ(bare.precision, 0);
    EXPECT_FALSE(bare.percent);
    EXPECT_EQ(bare.default_value, 0.0);

    const auto& scale = std::get<NumberOptionDetails>(options[3].details);
    EXPECT_EQ(scale.min, -1.0);
    EXPECT_EQ(scale.max, 2.5);
    EXPECT_EQ(scale.step, 0.5);
    EXPECT_EQ(scale.precision, 2);
    EXPECT_TRUE(scale.percent);
    EXPECT_EQ(good.get_option_value("scale"), ConfigValue(1.5));
    EXPECT_EQ(good.get_option_value("name"), ConfigValue(std::string("abc")));
    EXPECT_EQ(good.get_option_value("on"), ConfigValue(false));
    EXPECT_EQ(good.get_option_value("on2"), ConfigValue(true));
}

// Truncated toward zero, then held to 0 to 9 digits: a larger one would cost the mod menu minutes
// and gigabytes to show as text.
TEST(ModOptionSchema, PrecisionIsTruncatedAndRefusedOutside0To9) {
    struct Row {
        json precision;
        // Refused rows use -1, which cannot be mistaken for an accepted precision, as those run
        // from 0 to 9.
        int32_t expected; // -1: refused
    };
    // Truncation comes before the range check, so -0.5 becomes 0 and 9.9 becomes 9, both accepted,
    // while -2.7 becomes -2 and is refused. The large values lie at or beyond the limits of 32-bit
    // and 64-bit integers. Converting a double such as 1e12 straight to int32_t is undefined in
    // C++, so the range has to be checked before narrowing.
    const Row rows[] = {
        {2.7, 2},
        {0, 0},
        {-0.5, 0},
        {9, 9},
        {9.9, 9},
        {10, -1},
        {-1, -1},
        {-2.7, -1},
        {1e12, -1},
        {-1e12, -1},
        {3000000000u, -1},
        {-3000000000, -1},
        {2147483647, -1},
        {-2147483648LL, -1},
        {1.7e308, -1},
        {2147483647.9, -1},
        {uint64_t{18446744073709551615u}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.precision.dump());
        Config config;
        std::string param;
        const ModOpeningError code =
            parse_config_option(option("n", "Number", {{"precision", row.precision}}), &config, param);
        // A refused precision rejects the whole option, so the group must stay empty.
        if (row.expected < 0) {
            EXPECT_EQ(code, ModOpeningError::IncorrectConfigSchemaType);
            EXPECT_EQ(param, "precision");
            EXPECT_TRUE(config.get_config_schema().options.empty());
            continue;
        }
        ASSERT_EQ(code, ModOpeningError::Good);
        EXPECT_EQ(std::get<NumberOptionDetails>(config.get_option(0).details).precision, row.expected);
    }
}

TEST(ModOptionSchema, TypeNamesMatchExactly) {
    EXPECT_EQ(config_option_type_from_name("Enum"), ConfigOptionType::Enum);
    EXPECT_EQ(config_option_type_from_name("Number"), ConfigOptionType::Number);
    EXPECT_EQ(config_option_type_from_name("String"), ConfigOptionType::String);
    EXPECT_EQ(config_option_type_from_name("Bool"), ConfigOptionType::Bool);
    // Other case, a trailing space and an empty name must all give no type, with no trimming or
    // guessing.
    for (const char* other : {"bool", "BOOL", "Bool ", "", "None", "Integer"}) {
        EXPECT_FALSE(config_option_type_from_name(other).has_value()) << other;
    }
}

TEST(ModOptionSchema, ABoolDependencyDisablesWhileTheValueMatches) {
    // Option 0 names option 1 before that one has been read, so a dependency can be resolved only
    // once the whole list is known.
    Config config;
    // The controlling option is declared after the one that depends on it.
    ASSERT_EQ(read_options({option("speed", "Number", {{"disabled_from", {{"id", "turbo"}, {"matches", true}}}}),
                            option("turbo", "Bool")},
                           config)
                  .code,
              ModOpeningError::Good);
    config.set_option_value("turbo", true);
    EXPECT_TRUE(config.is_option_disabled(0));
    // A disabled_from entry affects the disabled state alone and does not hide the option.
    EXPECT_FALSE(config.is_option_hidden(0));
    config.set_option_value("turbo", false);
    EXPECT_FALSE(config.is_option_disabled(0));
    // Going back to true must disable the option again, which shows that the state follows the
    // value both ways.
    config.set_option_value("turbo", true);
    EXPECT_TRUE(config.is_option_disabled(0));
    // The controlling option is not affected by its own value.
    EXPECT_FALSE(config.is_option_disabled(1));
}

TEST(ModOptionSchema, AnEnumDependencyKeepsTheChoicesBeforeTheFirstUnknownKey) {
    Config config;
    // Matches are looked up in order and without regard to case. Here "off" gives 0, "Unknown"
    // ends the lookup, and "Low" after it is not reached.
    ASSERT_EQ(read_options({option("quality", "Enum", {{"options", levels}}),
                            option("detail", "Bool",
                                   {{"hidden_from", {{"id", "quality"}, {"matches", {"off", "Unknown", "Low"}}}}})},
                           config)
                  .code,
              ModOpeningError::Good);
    const auto& hidden = config.get_config_schema().hidden_dependencies;
    // The trigger values are stored under the dependent option, index 1, and hold just the value 0
    // for Off.
    EXPECT_EQ(hidden.trigger_values.at(1), std::vector<ConfigValue>{ConfigValue(uint32_t{0})});
    // The other direction is stored under the controlling option: index 0 lists the options that
    // depend on it.
    EXPECT_EQ(hidden.dependents.at(0), std::set<size_t>{1});
    EXPECT_TRUE(config.get_config_schema().disabled_dependencies.dependents.empty());

    config.set_option_value("quality", uint32_t{1});
    EXPECT_FALSE(config.is_option_hidden(1)) << "Low came after an unknown key";
    // Off is the one trigger that was kept, so it hides the option and leaves it enabled.
    config.set_option_value("quality", uint32_t{0});
    EXPECT_TRUE(config.is_option_hidden(1));
    EXPECT_FALSE(config.is_option_disabled(1));
}

TEST(ModOptionSchema, InvalidDependenciesNameTheirKey) {
    using E = ModOpeningError;
    // One option of each type. The Bool and the Enum can control another option, while the Number
    // and the String rows below are refused.
    const json controllers = {option("on", "Bool"), option("quality", "Enum", {{"options", levels}}),
                              option("count", "Number"), option("label", "String")};
    struct Row {
        const char* label;
        json dependency; // of option "x"
        ModOpeningError code;
        const char* param;
    };
    const json valid = {{"id", "on"}, {"matches", true}};
    // The form of "matches" depends on the controlling option: a single boolean for a Bool, a list
    // of choices for an Enum. With "Ultra" first in the list, the lookup ends before "Low" and
    // keeps no choice, which makes the dependency invalid. In the row with both keys, the valid
    // disabled_from does not cover up the broken hidden_from.
    const Row rows[] = {
        {"matches as a list of one boolean",
         {{"disabled_from", {{"id", "on"}, {"matches", {true}}}}},
         E::InvalidDisableOptionDependency,
         "disabled_from"},
        {"valid disable, invalid hide",
         {{"disabled_from", valid}, {"hidden_from", {{"id", "on"}, {"matches", "yes"}}}},
         E::InvalidHiddenOptionDependency,
         "hidden_from"},
        {"on a Number option",
         {{"disabled_from", {{"id", "count"}, {"matches", 1}}}},
         E::InvalidDisableOptionDependency,
         "disabled_from"},
        {"on a String option",
         {{"hidden_from", {{"id", "label"}, {"matches", {"a"}}}}},
         E::InvalidHiddenOptionDependency,
         "hidden_from"},
        {"unknown option",
         {{"hidden_from", {{"id", "nope"}, {"matches", true}}}},
         E::InvalidHiddenOptionDependency,
         "hidden_from"},
        {"no matches", {{"disabled_from", {{"id", "on"}}}}, E::InvalidDisableOptionDependency, "disabled_from"},
        {"no id", {{"disabled_from", {{"matches", true}}}}, E::InvalidDisableOptionDependency, "disabled_from"},
        {"not an object", {{"disabled_from", "on"}}, E::InvalidDisableOptionDependency, "disabled_from"},
        {"no choice matches",
         {{"disabled_from", {{"id", "quality"}, {"matches", {"Ultra", "Low"}}}}},
         E::InvalidDisableOptionDependency,
         "disabled_from"},
        {"choices not a list",
         {{"hidden_from", {{"id", "quality"}, {"matches", "Low"}}}},
         E::InvalidHiddenOptionDependency,
         "hidden_from"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Copies the controllers for each row and adds "x" behind them, so the options it refers
        // to are already declared and an unknown id is the fault of the row alone.
        json options = controllers;
        options.push_back(option("x", "Bool", row.dependency));
        Config config;
        const Read read = read_options(options, config);
        EXPECT_EQ(read.code, row.code);
        EXPECT_EQ(read.param, row.param);
    }
}

// A repeated id is not an error. Both options stay in the list, but a lookup by id reaches the
// second one, here the Number, and the first can then be reached by index.
TEST(ModOptionSchema, ARepeatedOptionIdFindsTheLaterOption) {
    Config config;
    ASSERT_EQ(read_options({option("a", "Bool"), option("a", "Number", {{"default", 3}})}, config).code,
              ModOpeningError::Good);
    EXPECT_EQ(config.get_config_schema().options.size(), 2u);
    EXPECT_EQ(config.get_option_by_id("a").type, ConfigOptionType::Number);
}
