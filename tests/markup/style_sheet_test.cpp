/*
 * Feeds style sheets to the markup library and checks what comes out: the rules kept, the warnings
 * logged, the selectors that match and the rule that wins. The parser tests fill a
 * StyleSheetContainer directly and read its rules and the fixture's log. The cascade tests go
 * through the fixture's load, then read computed values or laid-out boxes of elements found by id.
 * Warnings from either path gather in the same log, so a test that counts them counts everything
 * reported since it began. Changes made after loading show up only after another context update.
 */
#include <filesystem>
#include <fstream>

#include "markup_test_util.h"

namespace markup_test {
namespace {

using markup::Colour;
using markup::PropertyId;

// The UI installs a colour parser that knows its theme's names; this stands in for it.
class ThemeColourParser final : public markup::PropertyParser {
public:
    // Compares the two theme names exactly, upper and lower case included, and hands every other
    // value to fallback with the same arguments. The fallback must therefore be set before any
    // other colour is parsed, since it is called without a null check.
    bool parse_value(markup::Property& out, std::string_view value, const std::vector<std::string>& k) override {
        if (value == "Text")
            out = markup::Property::make_colour({242, 242, 242, 255});
        else if (value == "PrimaryL")
            out = markup::Property::make_colour({167, 191, 241, 255});
        else
            return fallback->parse_value(out, value, k);
        return true;
    }
    // The parser that was registered for "color" before this one. Sharing ownership keeps it alive
    // for as long as this parser delegates to it.
    std::shared_ptr<markup::PropertyParser> fallback;
};

// Builds one sheet from adjacent literals, which the language joins into a single string. It mixes
// comma lists, descendant selectors, pseudo-classes with :not, pseudo-elements, bare zeros and
// theme colours, so one load exercises much of the grammar.
std::string base_style_sheet() {
    return "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: 20dp;\n  letter-spacing: 0dp;\n"
           "  line-height: 20dp;\n  font-style: normal;\n  font-weight: 400;\n  font-family: \"Sans\";\n}\n"
           "\n"
           "\n*, *:before, *:after {\n  box-sizing: border-box;\n}\n\n"
           "div, p, h1 {\n  display: block;\n}\n\n"
           "em {\n  font-style: italic;\n}\n\n"
           "strong {\n  font-weight: bold;\n}\n\n"
           "select {\n  text-align: left;\n}\n\n"
           "p {\n  text-align: left;\n}\n\n"
           "input.text,\ninput.password,\nselect,\ntextarea {\n  height: auto;\n}\n\n"
           "input.radio {\n  flex: 0;\n  width: 0dp;\n  nav-up: auto;\n  nav-right: auto;\n  nav-down: auto;\n"
           "  nav-left: auto;\n  tab-index: auto;\n  focus: auto;\n}\n\n"
           "input.checkbox {\n  width: 20dp;\n  height: 20dp;\n  nav-up: auto;\n  nav-right: auto;\n"
           "  nav-down: auto;\n  nav-left: auto;\n  tab-index: auto;\n  focus: auto;\n}\n\n"
           "scrollbarvertical,\nscrollbarhorizontal {\n  margin: 0;\n  border: 0;\n}\n\n"
           "scrollbarvertical slidertrack,\nscrollbarhorizontal slidertrack {\n  background: PrimaryL;\n"
           "  opacity: 0.05;\n}\n\n"
           "scrollbarvertical sliderbar,\nscrollbarhorizontal sliderbar {\n  border-radius: 5dp;\n"
           "  background: PrimaryL;\n  opacity: 0.1;\n}\n\n"
           "scrollbarvertical sliderbar:hover:not(:active),\nscrollbarhorizontal sliderbar:hover:not(:active) {\n"
           "  opacity: 0.2;\n}\n\n"
           "scrollbarvertical sliderbar:active,\nscrollbarhorizontal sliderbar:active {\n  opacity: 0.3;\n}\n\n"
           "scrollbarvertical sliderarrowdec,\nscrollbarvertical sliderarrowinc,\n"
           "scrollbarhorizontal sliderarrowdec,\nscrollbarhorizontal sliderarrowinc {\n  width: 0;\n  height: 0;\n}\n\n"
           "scrollbarvertical {\n  width: 12dp;\n}\n\nscrollbarvertical slidertrack {\n  width: 12dp;\n}\n\n"
           "scrollbarvertical sliderbar {\n  width: 12dp;\n}\n\n"
           "scrollbarhorizontal {\n  height: 12dp;\n}\n\nscrollbarhorizontal slidertrack {\n  height: 12dp;\n}\n\n"
           "scrollbarhorizontal sliderbar {\n  height: 12dp;\n}\n";
}

TEST_F(DocumentFixture, BaseStyleSheetParsesWithoutWarnings) {
    // Two references to the parser exist from here on: this one, used to fill in the fallback, and
    // the one given to the registry.
    auto theme = std::make_shared<ThemeColourParser>();
    // Registration hands back the parser it displaces, and that becomes the fallback. Both have to
    // happen before the sheet is loaded, because the sheet uses the names Text and PrimaryL, which
    // the theme parser is there to resolve.
    theme->fallback = markup::register_parser("color", theme);
    markup::StyleSheetContainer sheet;
    ASSERT_TRUE(sheet.load_from_memory(base_style_sheet(), "base styles"));
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty log. The same form is used in the other checks for an empty log.
    EXPECT_TRUE(log->texts().empty()) << log->texts().front();
    EXPECT_EQ(sheet.warning_count(), 0u);
    // The sheet has 22 blocks but 37 selectors once the comma lists are split, so reaching 30
    // requires each selector of a list to become a rule of its own.
    EXPECT_GE(sheet.rules().size(), 30u);
}

TEST_F(DocumentFixture, ReplacedColourParserServesEveryColourProperty) {
    auto theme = std::make_shared<ThemeColourParser>();
    theme->fallback = markup::register_parser("color", theme);
    load("div { display: block; color: Text; background-color: PrimaryL; border-top-color: red; }",
         R"(<div id="a"></div>)");
    const auto& c = by_id("a")->computed();
    EXPECT_EQ(c.colour, (Colour{242, 242, 242, 255}));
    EXPECT_EQ(c.background_colour, (Colour{167, 191, 241, 255}));
    // The name red is not one the theme knows, so this value arrives through the fallback. Index 0
    // is the top border.
    EXPECT_EQ(c.border_colour[0], (Colour{255, 0, 0, 255}));
}

TEST_F(DocumentFixture, BrokenRulesAreSkippedAndReportedWithTheirLine) {
    markup::StyleSheetContainer sheet;
    const char* text = "div { width: 10px; }\n"               // 1
                       "/* a comment\n spanning */\n"         // 2-3
                       "div:frobnicate { width: 1px; }\n"     // 4: unknown pseudo-class, whole rule skipped
                       "#a { height: banana; color: red; }\n" // 5: one bad declaration
                       "p { width: 30px; }\n";                // 6
    sheet.load_from_memory(text, "broken.rcss");
    ASSERT_EQ(log->texts().size(), 2u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The wording after the line number is left free, and the full report is printed if the
    // prefix differs.
    EXPECT_EQ(log->texts()[0].rfind("markup: broken.rcss:4: ", 0), 0u) << log->texts()[0];
    EXPECT_EQ(log->texts()[1].rfind("markup: broken.rcss:5: ", 0), 0u) << log->texts()[1];
    // The rules left are div, #a and p. The skipped rule leaves no empty slot behind, so p is
    // found at index 2.
    ASSERT_EQ(sheet.rules().size(), 3u);
    EXPECT_EQ(sheet.rules()[1].declarations.size(), 1u); // color survives
    EXPECT_EQ(sheet.rules()[2].selector.compounds[0].tag, "p");
}

TEST_F(DocumentFixture, SheetFullOfBrokenDeclarationsReportsEveryLine) {
    // Each report names its line; finding it must not recount the sheet from the top every time.
    constexpr int lines = 200000;
    std::string text;
    // Each line is 11 characters, so the sheet is about 2.2 million characters long. Counting
    // newlines from the top for each report would read roughly 220 thousand million characters in
    // total.
    for (int i = 0; i < lines; ++i) text += "p { nope }\n";
    markup::StyleSheetContainer sheet;
    sheet.load_from_memory(text, "many.rcss");
    const std::vector<std::string> reports = log->texts();
    ASSERT_EQ(reports.size(), static_cast<size_t>(lines));
    // The second and the last report are checked by number, which shows that lines are counted
    // from 1 and that reports come in sheet order.
    EXPECT_EQ(reports[1].rfind("markup: many.rcss:2: ", 0), 0u) << reports[1];
    EXPECT_EQ(reports.back().rfind("markup: many.rcss:" + std::to_string(lines) + ": ", 0), 0u) << reports.back();
}

TEST_F(DocumentFixture, UnclosedBlockIsReportedAndEarlierRulesKept) {
    markup::StyleSheetContainer sheet;
    sheet.load_from_memory("a { width: 1px; }\nb { width: 2px;\n", "open.rcss");
    ASSERT_EQ(log->texts().size(), 1u);
    EXPECT_EQ(log->texts()[0].rfind("markup: open.rcss:2: ", 0), 0u);
    EXPECT_EQ(sheet.rules().size(), 1u);
}

TEST_F(DocumentFixture, MissingFileIsReportedAndChangesNothing) {
    markup::StyleSheetContainer sheet;
    // A file that cannot be opened gives both a false result and one log entry, and the container
    // stays empty.
    EXPECT_FALSE(sheet.load_from_file("/nonexistent/markup/sheet.rcss"));
    EXPECT_EQ(log->texts().size(), 1u);
    EXPECT_TRUE(sheet.rules().empty());
}

TEST_F(DocumentFixture, FileLoadUsesTheFileNameAsSource) {
    // The folder object has to stay in scope until the load is done, as the sheet is read from
    // inside it.
    test_support::TempFolder folder{"markup"};
    folder.write("markup_test_sheet.rcss", "div { width: 1px; }\nspan { width: nope; }\n");
    markup::StyleSheetContainer sheet;
    // A bad declaration does not make the load fail: the result is still true and the problem
    // appears only in the log.
    EXPECT_TRUE(sheet.load_from_file(folder.path() / "markup_test_sheet.rcss"));
    ASSERT_EQ(log->texts().size(), 1u);
    // The source is the bare file name, without the folder in front of it.
    EXPECT_EQ(log->texts()[0].rfind("markup: markup_test_sheet.rcss:2: ", 0), 0u);
}

TEST_F(DocumentFixture, GarbageSheetsAndMarkupNeverThrow) {
    // Deterministic noise drawn from the characters the parsers treat specially.
    const std::string alphabet = "{}[]():;,.#*>=~|^$\"'/\\@!-_ \n\tadivpx%0123456789&<>";
    uint32_t seed = 12345;
    auto next = [&]() {
        // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits. The
        // low eight bits are shifted away because in such a generator they repeat after short
        // periods. With the fixed seed, a failing round comes up again on each run.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        // Lengths run from 0 to 199, so empty input can occur too.
        const uint32_t length = next() % 200;
        for (uint32_t i = 0; i < length; ++i) text += alphabet[next() % alphabet.size()];
        markup::StyleSheetContainer sheet;
        EXPECT_NO_THROW(sheet.load_from_memory(text, "noise.rcss"));
        // The same noise is used a second time as markup, in a context of its own, so nothing
        // carries over from one round to the next.
        markup::Context c("noise", {100, 100});
        markup::ElementDocument* d = c.create_document();
        EXPECT_NO_THROW(d->set_inner_markup(text));
        d->show(markup::FocusFlag::None);
        // Updating after the document is shown takes whatever tree the noise produced through
        // styling and layout as well as parsing.
        EXPECT_NO_THROW(c.update());
    }
}

// Which of two rules wins: the later of equal specificity, else the more specific.
struct SpecificityCase {
    // Also becomes the name of the generated test, so it must be unique and made of letters and
    // digits only.
    const char* name;
    const char* sheet;
    const char* body;
    // The width expected for the element #t, which tells the two rules apart because they set
    // different values.
    float width;
};

class Specificity : public DocumentFixture, public ::testing::WithParamInterface<SpecificityCase> {};

TEST_P(Specificity, WinningWidth) {
    // The leading rule sets only display, so it takes no part in the contest over width.
    load(std::string("div { display: block; }\n") + GetParam().sheet, GetParam().body);
    EXPECT_FLOAT_EQ(box("t").width, GetParam().width);
}

// Where specificity should decide, the stronger rule mostly stands first, so that order alone
// would give the wrong width. In ClassBeatsTag, div.c counts a class and a tag against one tag: 30
// wins although 20 comes later. LaterWinsOnTie has one class on each side, so the later 20 wins.
const SpecificityCase specificity_cases[] = {
    {"IdBeatsClass", "#t { width: 10px; } .c { width: 20px; }", R"(<div id="t" class="c"></div>)", 10},
    {"ClassBeatsTag", "div.c { width: 30px; } div { width: 20px; }", R"(<div id="t" class="c"></div>)", 30},
    {"LaterWinsOnTie", ".c { width: 10px; } .d { width: 20px; }", R"(<div id="t" class="c d"></div>)", 20},
    {"TwoClassesBeatOne", ".c.d { width: 10px; } .d { width: 20px; }", R"(<div id="t" class="c d"></div>)", 10},
    {"PseudoClassCountsAsClass", "div:not(:active) { width: 40px; } div { width: 20px; }", R"(<div id="t"></div>)", 40},
    {"NotFailsWhileActive", "div:not(.c) { width: 40px; } div { width: 20px; }", R"(<div id="t" class="c"></div>)", 20},
    {"AttributeCountsAsClass", "div[data-x] { width: 50px; } div { width: 20px; }", R"(<div id="t" data-x=""></div>)",
     50},
    {"LocalStyleSheetOrderAfterUniversal", "* { width: 5px; } div { width: 7px; }", R"(<div id="t"></div>)", 7},
};

INSTANTIATE_TEST_SUITE_P(Markup, Specificity, ::testing::ValuesIn(specificity_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DocumentFixture, SpecificityOfAVeryLongSelectorSaturates) {
    // Each :not(#x) counts as an id: 2200 of them add up to more than a 32-bit int holds, and the
    // rule must still outrank a plain tag.
    std::string selector = "#t";
    // No element has the id x, so each :not holds and the selector still matches #t. If the sum
    // wrapped to a negative number, the rule would fall below the plain div and the width would be
    // 20.
    for (int i = 0; i < 2200; ++i) selector += ":not(#x)";
    load(selector + " { width: 60px; } div { display: block; width: 20px; }", R"(<div id="t"></div>)");
    EXPECT_FLOAT_EQ(box("t").width, 60);
}

// Does the selector match the element #t of the document below?
struct SelectorCase {
    const char* selector;
    bool matches;
};

class SelectorMatch : public DocumentFixture, public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(SelectorMatch, Matches) {
    // The div rule sets no height and #t is empty, so #t is 77 high only if the tested selector
    // matched it. The nesting gives child and descendant selectors different answers: #mid stands
    // between .panel and .item.
    load(std::string(GetParam().selector) + " { height: 77px; } div { display: block; }",
         R"(<div id="outer" class="panel"><div id="mid"><div id="t" class="item big" lang="en-GB" data-k="alpha beta"
             href="https://x/y.png"></div></div></div>)");
    // A selector the parser rejected would look just like one that does not match, so the log must
    // be empty before the height means anything.
    EXPECT_TRUE(log->texts().empty()) << log->texts().front();
    EXPECT_EQ(box("t").height == 77.0f, GetParam().matches) << GetParam().selector;
}

// The attribute cases separate the operators on the same values: lang is en-GB, so =en fails while
// |=en accepts the part before the hyphen, and ~=beta finds a whole word of data-k where ~=bet
// finds only a piece. A rule for #t::before styles generated content, not #t itself.
const SelectorCase selector_cases[] = {
    {".panel .item", true},
    {".panel > .item", false},
    {"#mid > .item", true},
    {"#outer > #mid > #t", true},
    {"#outer > #t", false},
    {".panel div div", true},
    {"*", true},
    {"div.item.big", true},
    {"div.item.small", false},
    {"[lang]", true},
    {"[lang=en-GB]", true},
    {"[lang=\"en\"]", false},
    {"[lang|=en]", true},
    {"[data-k~=beta]", true},
    {"[data-k~=bet]", false},
    {"[href^=https]", true},
    {"[href$='.png']", true},
    {"[href*=\"/y\"]", true},
    {"[missing]", false},
    {":not(.item)", false},
    {".item:not(.small)", true},
    {"#t:hover", false},
    {".panel :not(:active)", true},
    {"#t::before", false},
};

// No name generator is given, as selectors are not valid test names. The cases are numbered, and
// the failure message prints the selector.
INSTANTIATE_TEST_SUITE_P(Markup, SelectorMatch, ::testing::ValuesIn(selector_cases));

TEST_F(DocumentFixture, InheritedPropertiesFlowDownUnlessSet) {
    load("div { display: block; } #outer { color: #102030; font-size: 20px; line-height: 1.5; width: 300px; }"
         "#b { font-size: 10px; }",
         R"(<div id="outer"><div id="a"></div><div id="b"></div></div>)");
    EXPECT_EQ(by_id("a")->computed().colour, (Colour{16, 32, 48, 255}));
    EXPECT_FLOAT_EQ(by_id("a")->computed().font_size, 20.0f);
    // A unitless line height inherits as a factor.
    EXPECT_FLOAT_EQ(by_id("b")->computed().line_height, 15.0f);
    // Width is not inherited.
    EXPECT_FLOAT_EQ(box("a").width, 300.0f);
}

TEST_F(DocumentFixture, LocalPropertiesOverrideTheSheet) {
    load("div { display: block; } #t { width: 10px; }", R"(<div id="t"></div>)");
    markup::Element* t = by_id("t");
    // A property set on the element outranks any rule of the sheet, here even one selected by id.
    // The box changes only at the next update.
    t->set_property(PropertyId::Width, markup::Property::length(25, markup::Unit::Px));
    context->update();
    EXPECT_FLOAT_EQ(box("t").width, 25.0f);
    // Removing the local value uncovers the sheet's 10px again, so setting it did not overwrite
    // the rule.
    t->remove_property(PropertyId::Width);
    context->update();
    EXPECT_FLOAT_EQ(box("t").width, 10.0f);
}

TEST_F(DocumentFixture, MergedSheetsWinOnEqualSpecificity) {
    markup::StyleSheetContainer base, file;
    base.load_from_memory("div { display: block; width: 10px; } #t { height: 5px; }", "base");
    file.load_from_memory("div { width: 20px; }", "file");
    // The argument's rules count as coming later, so its div width of 20 beats the 10 in base at
    // equal specificity, while the height from #t is kept.
    auto combined = base.combine(file);
    // The document is built by hand because the sheet is a ready container and not text. The
    // document pointer is taken anew as soon as the context is replaced.
    context = std::make_unique<markup::Context>("test", markup::Vector2i{800, 600});
    document = context->create_document();
    document->set_style_sheet_container(combined);
    document->set_inner_markup(R"(<div id="t"></div>)");
    document->show(markup::FocusFlag::None);
    context->update();
    // The numbers are x, y, width and height.
    expect_boxes({{"t", 0, 0, 20, 5}});
    EXPECT_EQ(base.rules().size(), 2u); // combine leaves its inputs alone
}

} // namespace
} // namespace markup_test
