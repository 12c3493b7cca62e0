// The user configuration: defaults, the settings file's exact form, reading with its resets,
// clamping, and the small lookups.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

#include "vexil/user_configuration.h"

namespace {

using Vexil::UserConfiguration;
using Config = UserConfiguration;

// The raw string starts at the brace and ends with a newline, so both belong to the expected
// bytes. The keys are in alphabetical order. 1.7777777910232544 is 16/9 rounded to single
// precision and written with the digits of a double. Whole numbers such as 1 and floating values
// such as 2.0 keep their different forms.
const char* const DefaultFile = R"({
    "configuration": {
        "antialiasing": "None",
        "aspectRatio": "Original",
        "aspectTarget": 1.7777777910232544,
        "developerMode": false,
        "displayBuffering": 0,
        "downsampleMultiplier": 1,
        "extAspectRatio": "Original",
        "extAspectTarget": 1.7777777910232544,
        "filtering": "AntiAliasedPixelScaling",
        "graphicsAPI": "Automatic",
        "hardwareResolve": "Automatic",
        "idleWorkActive": true,
        "internalColorFormat": "Automatic",
        "refreshRate": "Original",
        "refreshRateTarget": 60,
        "resolution": "WindowIntegerScale",
        "resolutionMultiplier": 2.0,
        "threePointFiltering": true,
        "upscale2D": "ScaledOnly"
    }
}
)";

// What one read leaves behind: its return value, the record and the text sent to standard error.
// The record is handed back after a failure too, because the tests check that a failed read resets
// it.
struct ReadResult {
    bool ok;
    Config config;
    std::string errors;
};

// Reads into a record that differs from the defaults everywhere it can, so a reset shows.
ReadResult read(const std::string& text) {
    Config config;
    config.graphicsAPI = Config::GraphicsAPI::Vulkan;
    config.displayBuffering = 1;
    config.resolutionMultiplier = 7.0;
    config.developerMode = true;
    std::istringstream stream(text);
    // The capture must start before the read and is ended by GetCapturedStderr, so the read gets
    // its own statement between them.
    testing::internal::CaptureStderr();
    const bool ok = Vexil::readUserConfiguration(config, stream);
    return {ok, config, testing::internal::GetCapturedStderr()};
}

TEST(UserConfigurationTest, DefaultRecordIsWrittenByteForByte) {
    std::ostringstream out;
    EXPECT_TRUE(Vexil::writeUserConfiguration(Config(), out));
    // One comparison of the whole text covers key order, indentation, number forms and the final
    // newline. A new setting or a changed default has to be entered in DefaultFile as well.
    EXPECT_EQ(out.str(), DefaultFile);
}

TEST(UserConfigurationTest, WrittenRecordReadsBackEqual) {
    Config config;
    // The 19 settings of the default file all get a value other than their default here. A key
    // that is lost in writing or skipped in reading would come back as its default and break the
    // equality at the end. A new setting should be added to this list, or the test will not notice
    // its loss.
    config.graphicsAPI = Config::GraphicsAPI::Vulkan;
    config.resolution = Config::Resolution::Manual;
    config.displayBuffering = 1;
    config.antialiasing = Config::Antialiasing::MSAA4X;
    config.resolutionMultiplier = 3.5;
    config.downsampleMultiplier = 4;
    config.filtering = Config::Filtering::Nearest;
    config.aspectRatio = Config::AspectRatio::Manual;
    // This number has no exact binary form, so the equality below also requires the text to carry
    // enough digits to give the same value back.
    config.aspectTarget = 2.3333333;
    config.extAspectRatio = Config::AspectRatio::Expand;
    config.extAspectTarget = 0.5;
    config.upscale2D = Config::Upscale2D::All;
    config.threePointFiltering = false;
    config.refreshRate = Config::RefreshRate::Manual;
    config.refreshRateTarget = 144;
    config.internalColorFormat = Config::InternalColorFormat::High;
    config.hardwareResolve = Config::HardwareResolve::Disabled;
    config.idleWorkActive = false;
    config.developerMode = true;
    std::stringstream stream;
    ASSERT_TRUE(Vexil::writeUserConfiguration(config, stream));
    // Starts from the defaults, not from a copy of the written record, so equal values can have
    // come from the text alone.
    Config back;
    ASSERT_TRUE(Vexil::readUserConfiguration(back, stream));
    EXPECT_EQ(back, config);
}

TEST(UserConfigurationTest, ValuesOutsideTheTablesWriteTheFirstText) {
    Config config;
    // One value above the table and one below it, so the lookup is tried past both ends.
    config.graphicsAPI = static_cast<Config::GraphicsAPI>(9);
    config.hardwareResolve = static_cast<Config::HardwareResolve>(-1);
    std::ostringstream out;
    Vexil::writeUserConfiguration(config, out);
    // The fallback is the first text of the table, which is not the default: an untouched record
    // would write Automatic for both settings.
    EXPECT_NE(out.str().find(R"("graphicsAPI": "D3D12")"), std::string::npos);
    EXPECT_NE(out.str().find(R"("hardwareResolve": "Disabled")"), std::string::npos);
}

TEST(UserConfigurationTest, ReadTable) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        bool messagePrinted;
        Config expected;
    };
    Config metal;
    metal.graphicsAPI = Config::GraphicsAPI::Metal;
    // The first values of four tables, which all differ from the defaults. The case using them
    // therefore tells a fallback to the first value from a reset to the default.
    Config unknownTexts;
    unknownTexts.graphicsAPI = Config::GraphicsAPI::D3D12;
    unknownTexts.internalColorFormat = Config::InternalColorFormat::Standard;
    unknownTexts.hardwareResolve = Config::HardwareResolve::Disabled;
    unknownTexts.filtering = Config::Filtering::Nearest;
    // Only two fields differ from the defaults. Since read() starts with Vulkan, a multiplier of
    // 7.0 and other changed values, the case passes only if missing keys are reset and not left as
    // they were.
    Config partial;
    partial.refreshRateTarget = 75;
    partial.threePointFiltering = false;
    // Each row gives the name, the text, the expected return value, whether a message is printed,
    // and the expected record. Unknown texts are accepted silently, while a number or bool of the
    // wrong type fails the whole read: in the row with the string "2.0", the valid Vulkan beside
    // it is dropped too.
    const Case cases[] = {
        {"empty configuration", R"({"configuration": {}})", true, false, Config()},
        {"no configuration member", R"({"other": 1})", true, false, Config()},
        {"Metal is read as Metal", R"({"configuration": {"graphicsAPI": "Metal"}})", true, false, metal},
        {"unknown texts and non-strings read as the first value",
         R"({"configuration": {"graphicsAPI": "OpenGL", "internalColorFormat": "Deep", "hardwareResolve": 1, "filtering": null}})",
         true, false, unknownTexts},
        {"missing keys keep their defaults",
         R"({"configuration": {"refreshRateTarget": 75, "threePointFiltering": false}})", true, false, partial},
        {"text after the value is not examined",
         R"({"configuration": {"refreshRateTarget": 75, "threePointFiltering": false}} trailing)", true, false,
         partial},
        {"a string in a number field resets everything",
         R"({"configuration": {"graphicsAPI": "Vulkan", "resolutionMultiplier": "2.0"}})", false, true, Config()},
        {"a number in a bool field resets everything", R"({"configuration": {"developerMode": 1}})", false, true,
         Config()},
        {"malformed text", R"({"configuration": {"graphicsAPI": )", false, true, Config()},
        {"comments are not accepted", "// settings\n{}", false, true, Config()},
        {"a root that is not an object", "[1, 2]", false, true, Config()},
        {"a configuration that is not an object", R"({"configuration": 5})", false, true, Config()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // read() makes a new changed record for each row, so no row sees the result of another.
        const ReadResult result = read(c.text);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.config, c.expected);
        if (c.messagePrinted) {
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // text begins with this prefix. The rest of the message varies with the kind of error
            // and is not compared here.
            EXPECT_EQ(result.errors.rfind("JSON parsing error: [json.exception.", 0), 0u) << result.errors;
            EXPECT_EQ(result.errors.back(), '\n');
        } else {
            // A successful read must print nothing, even when it replaced unknown texts.
            EXPECT_EQ(result.errors, "");
        }
    }
}

TEST(UserConfigurationTest, MistypedNumberMessageCarriesTheLibraryText) {
    const ReadResult result = read(R"({"configuration": {"resolutionMultiplier": "2.0"}})");
    // The table above checks just the beginning of a message; this pins one complete line,
    // including the JSON library's error number and wording. A library update that rewords its
    // errors would show here.
    EXPECT_EQ(result.errors,
              "JSON parsing error: [json.exception.type_error.302] type must be number, but is string\n");
}

TEST(UserConfigurationTest, OutOfRangeFloatInAnIntegerFieldIsClampedThenValidated) {
    // Neither number fits a 32-bit integer, and converting such a floating value directly is
    // undefined in C++, so the reader has to limit it first.
    ReadResult result = read(R"({"configuration": {"displayBuffering": 1e300, "refreshRateTarget": -1e300}})");
    ASSERT_TRUE(result.ok);
    // Reading stops at the limit of the type, 2147483647, and does not apply the setting's own
    // range. That is the work of validate(), which brings the value down to 1 and the refresh rate
    // up to 10.
    EXPECT_EQ(result.config.displayBuffering, std::numeric_limits<int32_t>::max());
    result.config.validate();
    EXPECT_EQ(result.config.displayBuffering, 1);
    EXPECT_EQ(result.config.refreshRateTarget, 10);
}

TEST(UserConfigurationTest, ValidateClampTable) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own edit and check.
        void (*set)(Config&);
        bool (*check)(const Config&);
    };
    // The rows give these ranges: buffering 0 to 1, refresh rate 10 to 1000, downsampling 1 to 32,
    // resolution 0 to 32, aspect targets from 0.1 to 100. The lower aspect bound is 0.1 in single
    // precision, and the exact comparison would fail for the double 0.1. Enum values go to the
    // nearest end of their table, not to the default: upscale2D 9 becomes All, although the
    // default is ScaledOnly. Metal lies inside its table but still becomes Automatic.
    const Case cases[] = {
        {"displayBuffering 5", [](Config& c) { c.displayBuffering = 5; },
         [](const Config& c) { return c.displayBuffering == 1; }},
        {"displayBuffering -3", [](Config& c) { c.displayBuffering = -3; },
         [](const Config& c) { return c.displayBuffering == 0; }},
        {"refreshRateTarget 5", [](Config& c) { c.refreshRateTarget = 5; },
         [](const Config& c) { return c.refreshRateTarget == 10; }},
        {"refreshRateTarget 5000", [](Config& c) { c.refreshRateTarget = 5000; },
         [](const Config& c) { return c.refreshRateTarget == 1000; }},
        {"downsampleMultiplier 0", [](Config& c) { c.downsampleMultiplier = 0; },
         [](const Config& c) { return c.downsampleMultiplier == 1; }},
        {"downsampleMultiplier 99", [](Config& c) { c.downsampleMultiplier = 99; },
         [](const Config& c) { return c.downsampleMultiplier == 32; }},
        {"resolutionMultiplier -1", [](Config& c) { c.resolutionMultiplier = -1.0; },
         [](const Config& c) { return c.resolutionMultiplier == 0.0; }},
        {"resolutionMultiplier 40", [](Config& c) { c.resolutionMultiplier = 40.0; },
         [](const Config& c) { return c.resolutionMultiplier == 32.0; }},
        {"aspectTarget 0", [](Config& c) { c.aspectTarget = 0.0; },
         [](const Config& c) { return c.aspectTarget == 0.10000000149011612; }},
        {"extAspectTarget 500", [](Config& c) { c.extAspectTarget = 500.0; },
         [](const Config& c) { return c.extAspectTarget == 100.0; }},
        {"Metal becomes Automatic", [](Config& c) { c.graphicsAPI = Config::GraphicsAPI::Metal; },
         [](const Config& c) { return c.graphicsAPI == Config::GraphicsAPI::Automatic; }},
        {"graphicsAPI above the table", [](Config& c) { c.graphicsAPI = static_cast<Config::GraphicsAPI>(7); },
         [](const Config& c) { return c.graphicsAPI == Config::GraphicsAPI::Automatic; }},
        {"antialiasing below the table", [](Config& c) { c.antialiasing = static_cast<Config::Antialiasing>(-2); },
         [](const Config& c) { return c.antialiasing == Config::Antialiasing::None; }},
        {"hardwareResolve above the table",
         [](Config& c) { c.hardwareResolve = static_cast<Config::HardwareResolve>(3); },
         [](const Config& c) { return c.hardwareResolve == Config::HardwareResolve::Automatic; }},
        {"upscale2D above the table", [](Config& c) { c.upscale2D = static_cast<Config::Upscale2D>(9); },
         [](const Config& c) { return c.upscale2D == Config::Upscale2D::All; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each row, so that the row's own edit is the one thing out of place.
        Config config;
        c.set(config);
        config.validate();
        EXPECT_TRUE(c.check(config));
    }
    Config defaults;
    defaults.validate();
    // If a default lay outside its range, validating an untouched record would change it.
    EXPECT_EQ(defaults, Config()) << "the defaults lie inside their ranges";
}

TEST(UserConfigurationTest, SampleCountsAndGraphicsAPIs) {
    EXPECT_EQ(Config::sampleCountFor(Config::Antialiasing::None), 1u);
    EXPECT_EQ(Config::sampleCountFor(Config::Antialiasing::MSAA2X), 2u);
    EXPECT_EQ(Config::sampleCountFor(Config::Antialiasing::MSAA4X), 4u);
    EXPECT_EQ(Config::sampleCountFor(Config::Antialiasing::MSAA8X), 8u);
    // A value past the last mode gives one sample; it does not carry the doubling on to 16.
    EXPECT_EQ(Config::sampleCountFor(static_cast<Config::Antialiasing>(4)), 1u);
    Config config;
    config.antialiasing = Config::Antialiasing::MSAA4X;
    // The member form takes the mode from the record itself and must agree with the static lookup.
    EXPECT_EQ(config.msaaSampleCount(), 4u);

    // Matches validate(), which turns Metal into Automatic. D3D12 counts as supported although
    // Automatic does not choose it.
    EXPECT_FALSE(Config::isGraphicsAPISupported(Config::GraphicsAPI::Metal));
    EXPECT_TRUE(Config::isGraphicsAPISupported(Config::GraphicsAPI::Vulkan));
    EXPECT_TRUE(Config::isGraphicsAPISupported(Config::GraphicsAPI::D3D12));
    // No D3D12 back end is built here, so Automatic always starts with Vulkan.
    EXPECT_EQ(Config::resolveGraphicsAPI(Config::GraphicsAPI::Automatic), Config::GraphicsAPI::Vulkan);
    // Asked a second time to show that the first answer does not change the next one.
    EXPECT_EQ(Config::resolveGraphicsAPI(Config::GraphicsAPI::Automatic), Config::GraphicsAPI::Vulkan);
    EXPECT_EQ(Config::resolveGraphicsAPI(Config::GraphicsAPI::D3D12), Config::GraphicsAPI::D3D12);
    // A named choice comes back unchanged, even Metal, which is reported as unsupported. Resolving
    // replaces Automatic but does not filter, so a caller that wants Metal removed must validate
    // first.
    EXPECT_EQ(Config::resolveGraphicsAPI(Config::GraphicsAPI::Metal), Config::GraphicsAPI::Metal);
}

} // namespace
