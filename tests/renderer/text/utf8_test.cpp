// The strict UTF-8 decoder: what it accepts and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "vexil/utf8.h"

namespace {

using Vexil::win32::Utf8ConversionException;
using Vexil::win32::Utf8ToUtf16;

// The whole UTF-16 text is compared, so a wrong length fails as well as a wrong unit. The pair
// case is U+1F600: less 0x10000 it leaves 0xF600, whose upper ten bits 0x3D give 0xD83D and lower
// ten bits 0x200 give 0xDE00.
TEST(Utf8Test, ValidSequencesOfOneToFourBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::u16string expected;
    };
    // The embedded zero case passes its length because a string built from a plain char pointer
    // would end at the zero.
    const Case cases[] = {
        {"empty", "", u""},
        {"one byte", "Vexil", u"Vexil"},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"largest before the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", std::u16string{char16_t(0xD83D), char16_t(0xDE00)}},
        {"largest code point", "\xF4\x8F\xBF\xBF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
        {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
         std::u16string{u'a', char16_t(0xE9), char16_t(0x20AC), char16_t(0xD83D), char16_t(0xDE00), u'z'}},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.text), c.expected);
    }
}

TEST(Utf8Test, InvalidSequencesThrowWithTheSystemCode) {
    // Several cases sit one step past an accepted one: ED A0 80 would be U+D800, right after
    // U+D7FF, and F4 90 80 80 would be U+110000. C0 AF is overlong because its value 0x2F fits in
    // one byte.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"lone continuation", "a\x80"},
        {"overlong two bytes", "\xC0\xAF"},
        {"overlong two bytes with C1", "\xC1\xBF"},
        {"overlong three bytes", "\xE0\x80\xAF"},
        {"overlong four bytes", "\xF0\x80\x80\xAF"},
        {"high surrogate", "\xED\xA0\x80"},
        {"low surrogate", "\xED\xBF\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"lead byte F5", "\xF5\x80\x80\x80"},
        {"lead byte FF", "\xFF"},
        {"cut two-byte sequence", "\xC3"},
        {"cut four-byte sequence", "\xF0\x9F\x98"},
        {"lead followed by a letter", "\xE2\x82z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand so that the message and code can be checked too; ADD_FAILURE lets the
        // remaining cases run.
        try {
            Utf8ToUtf16(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const Utf8ConversionException& e) {
            EXPECT_STREQ(e.what(), "Invalid UTF-8 sequence found in input string.");
            EXPECT_EQ(e.errorCode(), 1113u);
        }
    }
}

} // namespace
