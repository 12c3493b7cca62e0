/*
 * Checks that version text is split into three numbers and an optional suffix, that malformed text
 * is refused without touching the output, and that accepted text prints back unchanged.
 */
#include <gtest/gtest.h>

#include "tavric/version.h"

namespace {

struct Parsed {
    const char* text;
    int32_t major, minor, patch;
    const char* suffix;
};

} // namespace

TEST(Version, ParsesNumbersAndSuffix) {
    const Parsed cases[] = {
        {"1.2.3", 1, 2, 3, ""},     {"1.2.3-beta", 1, 2, 3, "-beta"},
        {"1.2.3+7", 1, 2, 3, "+7"}, {"01.002.3", 1, 2, 3, ""},
        {"0.2.6", 0, 2, 6, ""},     {"65535.65535.65535-rc.1", 65535, 65535, 65535, "-rc.1"},
    };
    for (const auto& c : cases) {
        tavric::Version v;
        ASSERT_TRUE(tavric::Version::from_string(c.text, v)) << c.text;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
        EXPECT_EQ(v.suffix, c.suffix) << c.text;
    }
}

TEST(Version, RejectsMalformedTextAndLeavesTheRecord) {
    // Each number is limited to 65535: that value parses in the test above, while 65536 is refused
    // here in every position.
    const char* cases[] = {"",          "1.2",  "1..3",   "1.2.",  "a.2.3",   "1.2.3x", "65536.0.0", "0.65536.0",
                           "0.0.65536", ".1.2", "1.2.-3", "1.a.3", "1.2.3.4", " 1.2.3", "1.2. 3"};
    for (const char* text : cases) {
        // No case contains these values, so a parser that stored some fields before failing, say
        // the 1 of "1.2.3x", would be caught.
        tavric::Version v{9, 8, 7, "-keep"};
        EXPECT_FALSE(tavric::Version::from_string(text, v)) << '"' << text << '"';
        EXPECT_EQ(v, (tavric::Version{9, 8, 7, "-keep"})) << '"' << text << '"';
    }
}

TEST(Version, TextFormRoundTrips) {
    for (const char* text : {"0.2.6", "10.0.1-beta", "1.2.3+build.5"}) {
        tavric::Version v;
        ASSERT_TRUE(tavric::Version::from_string(text, v));
        EXPECT_EQ(v.to_string(), text);
    }
}
