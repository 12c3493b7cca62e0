// The colour parser every colour property goes through, and the "tavric-color" element.
#include <gtest/gtest.h>

#include <optional>

#include "markup/document.h"
#include "markup/element.h"
#include "tavricui/core/color_parser.h"
#include "ui_test_support.h"

namespace {

using tavricui::Color;

// One input text and the colour it must give.
struct ColorCase {
    const char* text;
    std::optional<Color> expected; // nothing: the value is refused
};

// Short hex forms double each digit, so "#0008" has alpha 0x88. An rgba alpha is a fraction held
// between 0 and 1, so 0.5 gives 127, 128 gives 255 and -1 gives 0. Channels are held between 0 and
// 255 and truncated: 300 becomes 255, 2.9 becomes 2, and an unreadable "x" counts as 0.
TEST(ColorParser, ReadsEveryFormAndRefusesMalformedValues) {
    // The number of arguments must fit the function, but a missing closing bracket is accepted.
    // Colour names match in any case, whereas "RGB(" in capitals is refused. A suffix such as A50
    // sets the alpha in percent and gives 128, not the 127 that rgba makes of 0.5.
    const ColorCase cases[] = {
        {"#FFF", Color{255, 255, 255, 255}},
        {"#0008", Color{0, 0, 0, 0x88}},
        {"#1d5de2", Color{0x1D, 0x5D, 0xE2, 255}},
        {"#1D5DE280", Color{0x1D, 0x5D, 0xE2, 0x80}},
        {"#12345", std::nullopt},
        {"#GG0000", std::nullopt},
        {"#", std::nullopt},
        {"", std::nullopt},
        {"rgba(10, 20, 30, 0.5)", Color{10, 20, 30, 127}},
        {"rgba(10, 20, 30, 50%)", Color{10, 20, 30, 127}},
        {"rgba(10, 20, 30, 128)", Color{10, 20, 30, 255}},
        {"rgba(10, 20, 30, -1)", Color{10, 20, 30, 0}},
        {"rgb(10, 20, 30)", Color{10, 20, 30, 255}},
        {"rgb(10,20,30)", Color{10, 20, 30, 255}},
        {"rgb(10, 20)", std::nullopt},
        {"rgba(10, 20, 30)", std::nullopt},
        {"rgb(10, 20, 30, 40)", std::nullopt},
        {"rgb 10, 20, 30", std::nullopt},
        {"rgb(300, -5, 50%)", Color{255, 0, 127, 255}},
        {"rgb(1, 2, 3", Color{1, 2, 3, 255}},
        {"rgb(x, 2.9, 3)", Color{0, 2, 3, 255}},
        {"RGB(1, 2, 3)", std::nullopt},
        {"Primary", Color{0x1D, 0x5D, 0xE2, 255}},
        {"primary", Color{0x1D, 0x5D, 0xE2, 255}},
        {"PRIMARY", Color{0x1D, 0x5D, 0xE2, 255}},
        {"PrimaryA50", Color{0x1D, 0x5D, 0xE2, 128}},
        {"grey", Color{128, 128, 128, 255}},
        {"gray", Color{128, 128, 128, 255}},
        {"bw50", Color{0x80, 0x80, 0x80, 255}},
        {"whitesmoke", Color{0xF5, 0xF5, 0xF5, 255}},
        {"transparent", Color{0, 0, 0, 0}},
        {"Transparent", Color{0, 0, 0, 0}},
        {"ModalOverlay", Color{0x02, 0x07, 0x12, 0xE5}},
        {"player8", Color{0xFF, 0xBA, 0x76, 255}},
        {"aa80", Color{0x33, 0x33, 0xFF, 0xCC}},
        {"notacolour", std::nullopt},
    };
    tavricui::PropertyParserColorHack parser;
    for (const ColorCase& c : cases) {
        // A plain number serves as a marker: if its unit is still Number after a refusal, the
        // parser has not written to the property.
        markup::Property out = markup::Property::make_number(7.0f);
        const bool ok = parser.parse_value(out, c.text, {});
        // Stops the test on a mismatch, since the code below reads the expected colour and may do
        // so only when there is one.
        ASSERT_EQ(ok, c.expected.has_value()) << c.text;
        if (!ok) {
            EXPECT_EQ(out.unit, markup::Unit::Number) << c.text << ": a refused value leaves the property alone";
            continue;
        }
        ASSERT_EQ(out.unit, markup::Unit::Colour) << c.text;
        const Color got{out.colour.red, out.colour.green, out.colour.blue, out.colour.alpha};
        EXPECT_EQ(got, *c.expected) << c.text;
    }
}

// Installed, it reads every colour property of style sheets, shorthands included.
TEST(ColorParser, InstalledParserReadsStyleSheetColours) {
    // Must come before the declarations are parsed, as "dangerA20" is a theme name that the
    // installed parser understands.
    tavricui::install_color_parser();
    std::vector<std::pair<markup::PropertyId, markup::Property>> out;
    ASSERT_TRUE(markup::parse_declaration("background-color", "dangerA20", out));
    ASSERT_TRUE(markup::parse_declaration("border", "1px solid rgba(255, 0, 0, 0.5)", out));
    // Both calls append to the same list. The background gives one entry and the border shorthand
    // the other eight, so entry 0 is the background and entry 2 the top border's colour.
    ASSERT_EQ(out.size(), 9u);
    // A20 means 20 percent: 0.2 * 255 = 51.
    EXPECT_EQ(out[0].second.colour, (markup::Colour{0xFF, 0x35, 0x1F, 51}));
    EXPECT_EQ(out[2].first, markup::PropertyId::BorderTopColor);
    EXPECT_EQ(out[2].second.colour, (markup::Colour{255, 0, 0, 127}));
}

class ColorElementTest : public ui_test::UiFixture {};

// Either change of an accent attribute, adding or removing it, writes the accent's colour as a
// local property. Removing the attribute therefore does not clear the colour.
TEST_F(ColorElementTest, EachAccentAttributeSetsItsColourWhenAddedOrRemoved) {
    tavricui::ContextId context = make_shown_context();
    // Held to the end of the test, which is why the markup context is updated directly here and
    // not through frame, which takes this lock itself.
    std::lock_guard ui(tavricui::ui_mutex());
    markup::ElementDocument* document = context.get_document();
    document->set_inner_markup(R"(<p>a <tavric-color id="c">word</tavric-color></p>)");
    markup::Element* e = document->find_by_id("c");
    ASSERT_NE(e, nullptr);
    // Confirms that the tag creates the UI's own element class, which the fixture registered in
    // SetUp.
    ASSERT_NE(dynamic_cast<tavricui::ElementColor*>(e), nullptr);
    markup_context->update();
    EXPECT_EQ(e->computed().display, markup::keyword::DisplayInline);

    const std::pair<const char*, markup::Colour> accents[] = {
        {"primary", {0x1D, 0x5D, 0xE2, 255}}, {"secondary", {0xF7, 0x9E, 0x08, 255}},
        {"warning", {0xFF, 0xFE, 0x00, 255}}, {"danger", {0xFF, 0x35, 0x1F, 255}},
        {"success", {0x28, 0xEE, 0x20, 255}},
    };
    for (const auto& [attribute, colour] : accents) {
        // Clears the colour left by the previous accent, so the value found next can only come
        // from setting this attribute.
        e->remove_property(markup::PropertyId::Color);
        e->set_attribute(attribute, "");
        const markup::Property* local = e->get_local_property(markup::PropertyId::Color);
        ASSERT_NE(local, nullptr) << attribute;
        EXPECT_EQ(local->colour, colour) << attribute;
        markup_context->update();
        EXPECT_EQ(e->computed().colour, colour) << attribute;

        // Cleared again before the removal. Otherwise the colour set a moment ago would still be
        // there and the check would prove nothing.
        e->remove_property(markup::PropertyId::Color);
        e->remove_attribute(attribute);
        local = e->get_local_property(markup::PropertyId::Color);
        ASSERT_NE(local, nullptr) << attribute << " removed";
        EXPECT_EQ(local->colour, colour) << attribute << " removed";
    }
    e->remove_property(markup::PropertyId::Color);
    e->set_attribute("info", "");
    // An attribute that is not an accent writes no colour, so the property cleared just before
    // stays absent.
    EXPECT_EQ(e->get_local_property(markup::PropertyId::Color), nullptr);
}

} // namespace
