/*
 * Checks what markup::parse_declaration makes of a property name and its value text, through the
 * vector of id and Property pairs it fills. A table drives the plain declarations and compares
 * only the first pair written. Separate tests cover rejected input, shorthands that write several
 * pairs, transform lists and colour notations. Each call starts with an empty vector, new or
 * cleared, so sizes and indices speak for that one declaration.
 */
#include "markup_test_util.h"

namespace markup_test {
namespace {

using markup::Property;
using markup::PropertyId;
using markup::Unit;

// The unit decides which of number and keyword is compared; the other is filler and left at 0.
struct DeclarationCase {
    const char* name;
    const char* value;
    PropertyId id; // the first property written
    Unit unit;
    float number;
    int keyword;
};

class Declaration : public ::testing::TestWithParam<DeclarationCase> {};

TEST_P(Declaration, Parses) {
    const auto& c = GetParam();
    std::vector<std::pair<PropertyId, Property>> out;
    ASSERT_TRUE(markup::parse_declaration(c.name, c.value, out)) << c.name << ": " << c.value;
    // out[0] is read below, so an empty result has to end the test here.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].first, c.id);
    EXPECT_EQ(out[0].second.unit, c.unit);
    if (c.unit == Unit::Keyword)
        EXPECT_EQ(out[0].second.keyword, c.keyword);
    else
        EXPECT_FLOAT_EQ(out[0].second.number, c.number);
}

// Keyword numbers count per property, so one word can stand for different ones: "auto" is 0 for
// width, 2 for overflow and 1 for tab-index. A font weight is its own keyword number, 700 for
// bold, and "600" is a Keyword too. A bare 0 becomes a Px length, overflow writes OverflowX first,
// and the upper-case name shows that case does not matter.
const DeclarationCase declaration_cases[] = {
    {"width", "12px", PropertyId::Width, Unit::Px, 12, 0},
    {"width", "12dp", PropertyId::Width, Unit::Dp, 12, 0},
    {"width", "50%", PropertyId::Width, Unit::Percent, 50, 0},
    {"width", "auto", PropertyId::Width, Unit::Keyword, 0, 0},
    {"width", "0", PropertyId::Width, Unit::Px, 0, 0},
    {"margin-left", "-6.6dp", PropertyId::MarginLeft, Unit::Dp, -6.6f, 0},
    {"display", "flex", PropertyId::Display, Unit::Keyword, 0, 5},
    {"display", "none", PropertyId::Display, Unit::Keyword, 0, 0},
    {"justify-content", "space-evenly", PropertyId::JustifyContent, Unit::Keyword, 0, 5},
    {"flex-direction", "column", PropertyId::FlexDirection, Unit::Keyword, 0, 2},
    {"position", "absolute", PropertyId::Position, Unit::Keyword, 0, 2},
    {"font-weight", "bold", PropertyId::FontWeight, Unit::Keyword, 0, 700},
    {"font-weight", "600", PropertyId::FontWeight, Unit::Keyword, 0, 600},
    {"opacity", "0.5", PropertyId::Opacity, Unit::Number, 0.5f, 0},
    {"line-height", "1.5", PropertyId::LineHeight, Unit::Number, 1.5f, 0},
    {"overflow", "auto", PropertyId::OverflowX, Unit::Keyword, 0, 2},
    {"tab-index", "auto", PropertyId::TabIndex, Unit::Keyword, 0, 1},
    {"nav-up", "auto", PropertyId::NavUp, Unit::Keyword, 0, 1},
    {"FLEX-GROW", "2", PropertyId::FlexGrow, Unit::Number, 2, 0},
    {"max-width", "none", PropertyId::MaxWidth, Unit::Keyword, 0, 0},
};

// No name generator is given, so the tests are numbered by row from 0; a row inserted in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Markup, Declaration, ::testing::ValuesIn(declaration_cases));

TEST(PropertyParsing, RejectsBadValues) {
    const std::pair<const char*, const char*> bad[] = {
        {"width", "12parsecs"},
        {"width", ""},
        {"display", "grid"},
        {"opacity", "1px"},
        {"color", "#12345"},
        {"color", "#gg0000"},
        {"color", "rgb(1,2)"},
        {"font-weight", "heavy"},
        {"no-such", "1px"},
        {"transform", "skew(3deg)"},
        {"margin", "1px 2px 3px 4px 5px"},
        {"flex", "1 1 1 1"},
        {"border-width", "1%"},
        // Numbers that are not finite would reach layout as its "auto" marker or as endless sizes.
        {"width", "nanpx"},
        {"width", "infpx"},
        {"opacity", "nan"},
        {"border-radius", "-infinitydp"},
        {"transform", "scale(inf)"},
    };
    for (auto [name, value] : bad) {
        std::vector<std::pair<PropertyId, Property>> out;
        EXPECT_FALSE(markup::parse_declaration(name, value, out)) << name << ": " << value;
        // A refused declaration must leave nothing behind, even a shorthand such as the margin
        // whose first four values are good and only the fifth is too many.
        EXPECT_TRUE(out.empty()) << name;
    }
}

TEST(PropertyParsing, BoxShorthandsExpandInCssOrder) {
    std::vector<std::pair<PropertyId, Property>> out;
    ASSERT_TRUE(markup::parse_declaration("padding", "1px 2px 3px", out));
    ASSERT_EQ(out.size(), 4u);
    // With three values the second serves both right and left, hence 1, 2, 3, 2.
    const float expected[] = {1, 2, 3, 2}; // top right bottom left
    for (int i = 0; i < 4; ++i) {
        // Adding the index to PaddingTop relies on the four padding ids being consecutive, in the
        // order top, right, bottom, left.
        EXPECT_EQ(out[static_cast<size_t>(i)].first,
                  static_cast<PropertyId>(static_cast<int>(PropertyId::PaddingTop) + i));
        EXPECT_FLOAT_EQ(out[static_cast<size_t>(i)].second.number, expected[i]);
    }
    out.clear();
    ASSERT_TRUE(markup::parse_declaration("margin", "0 auto", out));
    // "0 auto" gives 0 to top and bottom and auto to right and left: index 1 is the right side,
    // index 2 the bottom.
    EXPECT_EQ(out[1].second.unit, Unit::Keyword);
    EXPECT_EQ(out[2].second.unit, Unit::Px);
}

TEST(PropertyParsing, FlexShorthandForms) {
    struct Case {
        const char* value;
        float grow, shrink;
        Unit basis_unit;
        float basis;
    };
    // A lone number is the grow factor, with shrink 1 and basis 0%; a lone length is the basis,
    // with grow and shrink 1. For "none" and "auto" the basis is a keyword, so its number is not
    // compared.
    const Case cases[] = {
        {"0", 0, 1, Unit::Percent, 0},    {"2", 2, 1, Unit::Percent, 0},    {"1 0 30px", 1, 0, Unit::Px, 30},
        {"none", 0, 0, Unit::Keyword, 0}, {"auto", 1, 1, Unit::Keyword, 0}, {"40dp", 1, 1, Unit::Dp, 40},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<PropertyId, Property>> out;
        ASSERT_TRUE(markup::parse_declaration("flex", c.value, out)) << c.value;
        ASSERT_EQ(out.size(), 3u);
        EXPECT_FLOAT_EQ(out[0].second.number, c.grow) << c.value;
        EXPECT_FLOAT_EQ(out[1].second.number, c.shrink) << c.value;
        EXPECT_EQ(out[2].second.unit, c.basis_unit) << c.value;
        if (c.basis_unit != Unit::Keyword) {
            EXPECT_FLOAT_EQ(out[2].second.number, c.basis) << c.value;
        }
    }
}

TEST(PropertyParsing, BorderShorthandSetsWidthAndColour) {
    std::vector<std::pair<PropertyId, Property>> out;
    ASSERT_TRUE(markup::parse_declaration("border", "2px solid #ff0000", out));
    // Four sides with a width and a colour each; "solid" adds no pair.
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0].first, PropertyId::BorderTopWidth);
    EXPECT_FLOAT_EQ(out[0].second.number, 2);
    EXPECT_EQ(out[1].second.colour, (markup::Colour{255, 0, 0, 255}));
    out.clear();
    ASSERT_TRUE(markup::parse_declaration("border", "0", out));
    EXPECT_EQ(out.size(), 4u);
}

TEST(PropertyParsing, TransformPrimitives) {
    std::vector<std::pair<PropertyId, Property>> out;
    ASSERT_TRUE(markup::parse_declaration("transform", "translate(0, -50%) scale(1.5) rotate(180deg)", out));
    // The whole list is one property, its primitives kept in the order written.
    ASSERT_EQ(out.size(), 1u);
    const auto& prims = out[0].second.transform->primitives;
    ASSERT_EQ(prims.size(), 3u);
    EXPECT_EQ(prims[0].kind, markup::TransformPrimitive::Translate2D);
    // Index 1 is the y axis. The percentage keeps its unit, as no box is known here to resolve it
    // against.
    EXPECT_EQ(prims[0].units[1], Unit::Percent);
    EXPECT_FLOAT_EQ(prims[0].values[1], -50);
    EXPECT_FLOAT_EQ(prims[1].values[0], 1.5f);
    // A single scale factor applies to both axes.
    EXPECT_FLOAT_EQ(prims[1].values[1], 1.5f);
    EXPECT_FLOAT_EQ(prims[2].values[0], 180);
}

TEST(PropertyParsing, ColourForms) {
    // Short hex digits are doubled, so the 8 in "#0008" is 0x88 = 136. Channels are clamped, 300
    // to 255 and -5 to 0, and 50% of 255 is cut from 127.5 to 127. The alpha of rgba() runs from 0
    // to 255 here, not from 0 to 1.
    const std::pair<const char*, markup::Colour> cases[] = {
        {"#fff", {255, 255, 255, 255}},
        {"#0008", {0, 0, 0, 136}},
        {"#11223344", {17, 34, 51, 68}},
        {"rgb(300, -5, 50%)", {255, 0, 127, 255}},
        {"rgba(10, 20, 30, 128)", {10, 20, 30, 128}},
        {"transparent", {0, 0, 0, 0}},
    };
    for (const auto& [text, colour] : cases) {
        std::vector<std::pair<PropertyId, Property>> out;
        ASSERT_TRUE(markup::parse_declaration("color", text, out)) << text;
        EXPECT_EQ(out[0].second.colour, colour) << text;
    }
}

} // namespace
} // namespace markup_test
